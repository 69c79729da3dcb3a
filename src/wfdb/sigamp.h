// Signal amplitude of a WFDB record, one robust value per signal in raw ADC
// units, as PhysioNet's sigamp measures it. A record with annotations is
// measured peak to peak within 0.05 s either side of each of up to g_nRunMax
// normal beats; a record without annotations (a noise record) by the RMS of
// up to g_nRunMax consecutive windows of one second of frames. Each signal's
// amplitude is the trimmed mean of the measurements made: with n
// measurements sorted, n / 20 are dropped at each end and the rest averaged,
// then cut (not rounded) to five decimal places. A record with no
// measurement at all measures 0.
//
// Frames are read as the signal readers deliver them (wfdb/signal.h):
// deskewed, a signal's samples of a frame averaged as WFDB's getvec does. A
// sample the record does not have (WFDB_INVALID_SAMPLE: stored as the
// format's invalid value, a gap of a multi-segment record) counts as the
// signal's sample before it, as WFDB's sigamp reads (0 before any).
//
// The noise stress test scales its noise records with these amplitudes.
//
// Threads: the measurement moves the record's signal file and annotation
// stream; one record is measured by one thread at a time.
#pragma once

#include "wfdb/header.h"

#include <cstdint>

// Measurements per signal.
extern const int g_nRunMax;
// Frames per RMS window of a record without a sampling frequency.
extern const int g_nDefaultWindowSize;

// Frames per RMS window: one second (the record's SamplingFrequency; 360
// frames at 360 Hz), g_nDefaultWindowSize without a frequency.
int SigampWindowFrames(const WFDB_HEADER* pHeader);

// Frames either side of a beat that the peak-to-peak window takes: 0.05 s,
// rounded to the nearest frame as WFDB rounds times (18 at 360 Hz, 13 at
// 250 Hz, 50 at 1000 Hz).
int SigampBeatHalfWidth(const WFDB_HEADER* pHeader);
// Beat class per annotation type 0..49; a beat is measured only when its
// entry is 1 (normal beats and their kin).
extern const int wfdb_mp1[50];

// What a measurement may use: the frames [From, To) of the record (To 0: up
// to its end) and at most Runs measurements per signal (1 to g_nRunMax). A
// beat is measured when its whole window lies in the frames; RMS windows
// of Window frames (0: SigampWindowFrames, one second) start at From (From
// 0: where the signal file stands) and end by To.
struct SIGAMP_LIMITS {
    int64_t From = 0;
    int64_t To = 0;
    int Runs = g_nRunMax;
    int Window = 0;
};

// The amplitudes of an opened record (header read, signal file open,
// annotation file optional) as a new array of NumberOfSignals values, which
// the caller releases with WFDBMemFree; *numberOfSignals (when not null)
// receives the count. Null with a count of 0 when the header is not readable
// (IsReadableHeader), has no signal, or memory is short. The record's signal
// file and annotation stream are left where the measurement ended.
double* WFDBSignalAmplitude(WFDB_HEADER* header, int* numberOfSignals);

// The same for the record named by filePath (its header, or any file named
// after the record, e.g. 100.dat): the record is opened from the file's
// directory, with its annotation file R.atr when there is one, measured and
// closed again. Null with a count of 0 when it cannot be opened.
double* WFDBSignalAmplitudeEx(const char* filePath, int* numberOfSignals);

// The measurement behind WFDBSignalAmplitude: *amplitude receives the array
// (or null) and the result is its count (0 when there is none).
int sigamp(WFDB_HEADER* pHeader, double** amplitude);

// The measurement behind WFDBSignalAmplitudeEx, with the same results.
int sigamp(const char* filePath, double** amplitude);

// sigamp by header within limits (see SIGAMP_LIMITS); *measured (may be
// null) receives the number of measurements made, beats or windows. The
// default limits measure as sigamp does.
int sigamp(WFDB_HEADER* pHeader, double** amplitude, const SIGAMP_LIMITS& limits, int* measured);

// Fills pAmplitude[i][run] (NumberOfSignals arrays of g_nRunMax) with the
// peak-to-peak values of the record's first normal beats, from the start of
// its annotation stream: frames Time - h to Time + h, both included, h being
// SigampBeatHalfWidth. A window that would start before frame 0 starts at
// the absolute value of its first frame, as WFDB's sigamp takes it. Beats
// whose window lies outside the limits' frames are skipped; the stream is
// read only from the limits' start (WFDBAnnotationSeekFrame, times not going
// back) to the first annotation whose window ends at their end. Returns the
// number of beats measured; a failed seek or read (a window that runs past
// the end of the data), or annotations that end short (the stream's damage,
// WFDBAnnotationDamage, which callers check), end the measurement.
int sigamp_p2p(WFDB_HEADER* pHeader, double** pAmplitude);
int sigamp_p2p(WFDB_HEADER* pHeader, double** pAmplitude, const SIGAMP_LIMITS& limits);

// Fills pAmplitude[i][run] with the RMS values (about each window's mean) of
// consecutive windows of SigampWindowFrames frames, from where the signal
// file stands (callers set it to the start). Returns the number of whole
// windows measured.
int sigamp_rms(WFDB_HEADER* pHeader, double** pAmplitude);
int sigamp_rms(WFDB_HEADER* pHeader, double** pAmplitude, const SIGAMP_LIMITS& limits);

// Ascending order of two doubles for qsort: 1 when the first is greater, -1
// when the second is, 0 otherwise.
int AmplitudeCompare(const void* first, const void* second);

// Sample readers for WFDB signal files in format 212 (two 12-bit samples in
// three bytes) and format 16 (16-bit samples, low byte first).
//
// A record is a sequence of frames; a frame holds, for every signal in header
// order, SamplesPerFrame consecutive samples of that signal. All signals are
// read from the first signal's file (the header reader keeps only signals of
// that file), in the first signal's format, from the first signal's
// ByteOffset on; positions count from that offset. Each signal's own
// SamplesPerFrame, ADCGain and ADCBaseLine apply to it. Skew, InitialValue,
// Checksum and BlockSize are not applied.
//
// Files are read in blocks of WFDB_BLOCK_SIZE bytes, so reading a record one
// frame per call costs no more system calls than reading it at once.
//
// Multi-segment records (wfdb/segment.h) read through the same functions.
// Where such a record has no sample of a signal (a null segment, a signal
// that a segment lacks), the raw readers (WFDBNextFrameRaw, NextSampleEx)
// give WFDB_INVALID_SAMPLE and the physical readers (WFDBNextSample,
// NextSample, GetNextSampleWithoutDAC) give a quiet NaN; a frame value that
// averages several samples is invalid when any of them is.
//
// Threads: the reader state lives in the header; different headers may be
// read on different threads, one header by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wfdb/header.h"

// Reads count frames as physical values; returns whole frames delivered.
typedef int (*SignalNextSample)(WFDB_HEADER* pHeader, double* values, int count);
// Reads count frames as raw ADC values; returns whole frames delivered.
typedef int (*SignalNextSampleEx)(WFDB_HEADER* pHeader, int32_t* values, int count);
// Positions the record (seconds for Seek, frames for SeekEx); true when set.
typedef bool (*SignalSeek)(WFDB_HEADER* pHeader, int position);

// The raw value of a sample that the record does not have.
#define WFDB_INVALID_SAMPLE (-32768)

// The four operations of one storage format.
struct SIGNAL_HANDLER {
    SignalNextSample NextSample;
    SignalNextSampleEx NextSampleEx;
    SignalSeek Seek;
    SignalSeek SeekEx;
};

// The tables of the two readable formats (read-only).
extern const SIGNAL_HANDLER g_SignalHandler212;
extern const SIGNAL_HANDLER g_SignalHandler16;

// Largest frame (sum of SamplesPerFrame over the signals) the readers accept.
#define WFDB_MAX_FRAME_SAMPLES (1 << 20)

// Opens the record's signal file: pathName (the record's directory), a "/"
// unless pathName is empty or already ends in "/", then the first signal's
// FileName; an empty pathName opens FileName as it stands (relative to the
// current directory). The record is then at its first frame with no sample
// held. A header whose signal file is already open gets the new file, and the
// old one is closed, only when the new one opens.
// False, with the header unchanged, when the header is null or has no signal,
// the frame is larger than WFDB_MAX_FRAME_SAMPLES, the path does not fit in
// PATH_MAX characters, or the file cannot be opened or positioned at its
// byte offset.
bool WFDBLoadSignal(const char* pathName, WFDB_HEADER* pHeader);

// As WFDBLoadSignal, reading the signal file's bytes from data (size bytes,
// kept alive by the caller until the header is released or another signal
// source is loaded). ByteOffset applies as for a file. False when the header
// is null or has no signal, the frame is too large, or data is null.
bool WFDBAttachSignalData(WFDB_HEADER* pHeader, const unsigned char* data, size_t size);

// The table for the first signal's format: &g_SignalHandler16 for 16,
// &g_SignalHandler212 for 212, null for any other format or a header without
// signals; &g_SignalHandlerSegments for a multi-segment record.
const SIGNAL_HANDLER* GetSignalHandler(const WFDB_HEADER* pHeader);

// Samples per frame over all signals; 0 for a null header.
int WFDBFrameSize(const WFDB_HEADER* pHeader);

// Reads count frames into values: frame f, signal i goes to
// values[f * NumberOfSignals + i], the mean of the signal's samples of the
// frame, each converted to (v - ADCBaseLine) / ADCGain (the signal's unit:
// millivolts for ADCUnit 'm', microvolts for 'u').
// Returns the number of whole frames delivered: count, or fewer when the data
// ends (0 once the record is exhausted). Values of an unfinished frame may
// have been written. 0, touching nothing, when the header is not readable
// (IsReadableHeader), values is null or count <= 0.
int WFDBNextSample(WFDB_HEADER* pHeader, double* values, int count);

// Reads every stored sample of count frames, unaveraged, into samples:
// WFDBFrameSize(pHeader) values per frame in frame order (signal 0's samples,
// then signal 1's, ...), sign-extended. Result as for WFDBNextSample.
int WFDBNextFrameRaw(WFDB_HEADER* pHeader, int32_t* samples, int count);

// Reads one frame and returns each signal's value in ADC units as a real
// number (value * ADCGain + ADCBaseLine: the stored sample, or the mean of a
// signal's samples). pSamples holds NumberOfSignals values. True when one
// frame was read; false when the header is not readable or the data ended.
bool GetNextSampleWithoutDAC(WFDB_HEADER* pHeader, double* pSamples);

// Positions the record at position whole seconds from its start; a position
// beyond the record's duration (NumberOfSamplesPerSignal / SamplingFrequency)
// positions at its start, a position equal to it at its end. Clears the held
// sample. False when the header is not readable or the position is negative.
bool WFDBSeek(WFDB_HEADER* pHeader, int position);

// Sample readers for the uncompressed WFDB signal formats, read as
// PhysioNet's WFDB library reads them:
//   8    8-bit first differences: a signal's sample is its previous sample
//        plus the stored byte (two's complement); the first builds on the
//        signal's InitialValue (its ADC zero when the header gives none)
//   16   16-bit two's complement, low byte first
//   24   24-bit two's complement, low byte first
//   32   32-bit two's complement, low byte first
//   61   16-bit two's complement, high byte first
//   80   8-bit offset binary (stored value = sample + 128)
//   160  16-bit offset binary, low byte first (stored value = sample + 32768)
//   212  two 12-bit samples in three bytes
//   310  three 10-bit samples in two 16-bit words, low byte first
//   311  three 10-bit samples in one 32-bit word, low byte first
// A sample stored as the format's invalid value (-128 in 80; -32768 in 16,
// 61 and 160; -2^23 in 24; -2^31 in 32; -2048 in 212; -512 in 310 and 311;
// in format 8, whose differences have none, a running sum of -32768, as WFDB
// takes it) is one the record does not have: the raw readers give
// WFDB_INVALID_SAMPLE for it and the physical readers a quiet NaN.
//
// Formats 212, 310 and 311 pack samples in groups that run on across signals
// and frames; the samples of a group after the one delivered are held by the
// reader until the next read. At the end of the data, a group cut short
// still gives the samples whose bits are all there (212: the last sample of
// an odd count in two bytes; 310: the first sample from the first word;
// 311: one sample from two bytes, two from three).
//
// A record is a sequence of frames; a frame holds, for every signal in header
// order, SamplesPerFrame consecutive samples of that signal. All signals are
// read from the first signal's file (the header reader keeps only signals of
// that file), in the first signal's format, from the first signal's
// ByteOffset on; positions count from that offset. Each signal's own
// SamplesPerFrame, ADCGain and ADCBaseLine apply to it. BlockSize is not
// applied. Skewed signals are deskewed as WFDB deskews them: frame t holds
// each signal's samples of stored frame t + Skew (Skew in whole frames), so
// a record delivers its stored frames less its largest skew, and a seek to
// frame t starts at stored frame t. Reading goes on to the end of the signal
// data, whatever NumberOfSamplesPerSignal says.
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
// Reads count frames as raw ADC values, a signal's samples of a frame
// averaged as WFDB's getvec averages them (rounded half up); returns whole
// frames delivered.
typedef int (*SignalNextSampleEx)(WFDB_HEADER* pHeader, int32_t* values, int count);
// Positions the record (seconds for Seek, frames for SeekEx); true when set.
typedef bool (*SignalSeek)(WFDB_HEADER* pHeader, int position);

// The raw value of a sample that the record does not have (no format
// delivers it as a value: in format 32 it is the invalid value itself).
#define WFDB_INVALID_SAMPLE INT32_MIN

// The four operations of one storage format.
struct SIGNAL_HANDLER {
    SignalNextSample NextSample;
    SignalNextSampleEx NextSampleEx;
    SignalSeek Seek;
    SignalSeek SeekEx;
};

// One table per readable format (read-only).
extern const SIGNAL_HANDLER g_SignalHandler8;
extern const SIGNAL_HANDLER g_SignalHandler16;
extern const SIGNAL_HANDLER g_SignalHandler24;
extern const SIGNAL_HANDLER g_SignalHandler32;
extern const SIGNAL_HANDLER g_SignalHandler61;
extern const SIGNAL_HANDLER g_SignalHandler80;
extern const SIGNAL_HANDLER g_SignalHandler160;
extern const SIGNAL_HANDLER g_SignalHandler212;
extern const SIGNAL_HANDLER g_SignalHandler310;
extern const SIGNAL_HANDLER g_SignalHandler311;

// Largest frame (sum of SamplesPerFrame over the signals) the readers accept.
#define WFDB_MAX_FRAME_SAMPLES (1 << 20)

// Opens the record's signal file: pathName (the record's directory), a "/"
// unless pathName is empty or already ends in "/", then the first signal's
// FileName; an empty pathName opens FileName as it stands (relative to the
// current directory). The record is then at its first frame with no sample
// held and every format-8 signal at its InitialValue. When the record line
// gave no sample count (or 0), NumberOfSamplesPerSignal becomes the whole
// frames the file holds after the byte offset (WFDBStoredFrames; 0 when that
// cannot be told). A header whose signal file is already open gets the new
// file, and the old one is closed, only when the new one opens.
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

// The table for the first signal's format (&g_SignalHandler8 for 8,
// &g_SignalHandler16 for 16, ...), null for any other format or a header
// without signals; &g_SignalHandlerSegments for a multi-segment record.
const SIGNAL_HANDLER* GetSignalHandler(const WFDB_HEADER* pHeader);

// The mean of count samples summing to sum as WFDB's getvec gives it, a
// frame's value of a signal with count samples per frame: floor(mean + 0.5).
int32_t WFDBFrameMean(int64_t sum, int count);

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
// positions at its start, a position equal to it at its end. False when the
// header is not readable or the position is negative.
// Every seek (this, and the tables' Seek and SeekEx, which count frames and
// send a frame beyond NumberOfSamplesPerSignal to the start) delivers next
// the samples a read from the start would deliver at that frame: it drops
// the held samples and, inside a group of 212, 310 or 311, holds the rest of
// the group. Format 8 positions by decoding the differences: on from the
// current position when the frame is at or after it, else from the start; a
// frame beyond the data leaves the record at its end.
bool WFDBSeek(WFDB_HEADER* pHeader, int position);

// Positions the record at frame number frame (0 = first), as a read from the
// start would deliver it (the tables' SeekEx, which a format-8 record pays
// for by decoding). False, with the position unknown, when the header is not
// readable, frame is negative, beyond NumberOfSamplesPerSignal or beyond
// INT_MAX; a reader then reads no frame it was not asked for.
bool WFDBSeekFrame(WFDB_HEADER* pHeader, int64_t frame);

// Whole frames the open signal source (file or memory) holds after the byte
// offset, in the first signal's format, less the largest skew (the frames a
// read delivers); -1 when no source is open, the
// format has no reader, or the file's size cannot be told.
int64_t WFDBStoredFrames(const WFDB_HEADER* pHeader);

// WFDB's checksum of each signal: the sum of all its samples (every sample
// of a frame, from the record's first frame) modulo 2^16, as a signed 16-bit
// value, into pChecksums[0 .. NumberOfSignals). Reads frames frames, or to
// the end of the data when frames is negative; returns the frames read (fewer
// when the data ends first), -1 when the header is not readable, pChecksums
// is null or no memory is left. The record is then at its first frame.
int64_t WFDBComputeChecksums(WFDB_HEADER* pHeader, int16_t* pChecksums, int64_t frames);

// Verifies the header's checksums as WFDB does: the checksums of its first
// NumberOfSamplesPerSignal frames (WFDBComputeChecksums) against the Checksum
// of every signal whose line gave one. True when all agree, and also, with
// nothing read, when the record line gave no sample count (WFDB checks none
// then) or its count is not positive. False when the header is not readable,
// the data holds fewer frames than the header says, or a checksum differs.
// The record is then at its first frame.
bool WFDBVerifyChecksums(WFDB_HEADER* pHeader);

// MIT records: a WFDB record (".hea" header and the signal files of any
// format the toolkit reads, one segment or several) loaded for playing in
// two steps, so that the caller can see the signals and choose their outputs
// before the samples are read.
#pragma once

#include <pulx/pulx.h>

// Stops output, reads the header file at path, opens its signal file (the
// header's directory joined with the first signal's file name), makes the
// record current (WT_MIT at the record's rate, a lead mapping, a new engine
// description, and samples that all read 0 mV, without buffers) and returns
// a copy of the description that the caller owns (PULXFreeECGHeader; it also
// owns the WFDB header and its open file). Null when the header cannot be
// read, the signal file cannot be opened or its format has no reader (see
// wfdb/signal.h); the current record is then as it was. Takes
// g_CriticalSection.
ECG_HEADER* LoadMITHeader(const char* path);

// Stops output and makes the samples of the record described by header (a
// copy from LoadMITHeader, NumberOfSamples possibly lowered) current, in
// millivolts ("u" units divided by 1000), less a first-minute mean of 5 mV or
// more in each signal (the mean of its samples that are not gaps). A sample
// the record does not have (wfdb/signal.h: stored as the format's invalid
// value, or a gap of a multi-segment record) is a gap: NaN, which plays as
// 0 mV (engine/frame_prep.h). The description of the last LoadMITHeader, at a count
// its data has, plays from its files (engine/file_record.h): a second reader
// of the same files decodes the samples on demand, and nothing is read into
// memory. Any other (an older description, a count raised by the caller,
// g_bFileBackedRecords off) is read from its start into buffers of
// g_nSampleCount samples. 1 on success (also when the file ends early: the
// rest reads 0, or when the description has no WFDB header: all 0); 0, with
// the reason traced and no record left current, when the buffers, the file
// record's window or its reader thread cannot be had, or header is null.
// Takes g_CriticalSection.
int LoadMITDatabase(ECG_HEADER* header);

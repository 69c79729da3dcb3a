// MIT records: a WFDB record (".hea" header, format-212 or format-16 signal
// file) loaded for playing in two steps, so that the caller can see the
// signals and choose their outputs before the samples are read.
#pragma once

#include <pulx/pulx.h>

// Stops output, reads the header file at path, opens its signal file (the
// header's directory joined with the first signal's file name), makes the
// record current (WT_MIT at the record's rate, zero-filled buffers, a new
// engine description and lead mapping) and returns a copy of the description that the caller owns
// (PULXFreeECGHeader; it also owns the WFDB header and its open file). Null
// when the header cannot be read, the signal file cannot be opened or its
// format has no reader (see wfdb/signal.h); the
// current record is then as it was. Takes g_CriticalSection.
ECG_HEADER* LoadMITHeader(const char* path);

// Stops output and reads every frame of the record described by header (a
// copy from LoadMITHeader, NumberOfSamples possibly lowered) from its start
// into the sample buffers, in millivolts ("u" units divided by 1000), then
// removes a first-minute mean of 5 mV or more from each signal. 1 on success
// (also when the file ends early: the rest stays 0, or when the description
// has no WFDB header: all 0); 0 when the buffers cannot be allocated or
// header is null. Takes g_CriticalSection.
int LoadMITDatabase(ECG_HEADER* header);

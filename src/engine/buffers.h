// The sample buffers of the current record: one array of doubles (millivolts)
// per signal, g_pECGData[0 .. g_iECGSignalNumber-1] (engine/record.h). A WFDB
// record loaded from files has none: its samples come from its file record
// (engine/file_record.h), and g_pECGData stays null.
//
// Loads and generators (re)allocate them under g_CriticalSection after
// stopping output; frame preparation and the preview read them without a lock.
#pragma once

#include <cstdint>

#include "engine/record.h"

// Samples that every non-null buffer of g_pECGData holds. Frame preparation
// never reads at or beyond it, whatever g_nSampleCount says.
extern uint64_t g_nECGDataSamples;

// Releases every buffer and the pointer array, and closes the file record
// (engine/file_record.h); g_pECGData becomes null and g_iECGSignalNumber,
// g_nECGDataSamples 0.
void FreeECGDataBuffer();

// Frees the old buffers, then makes n null pointers and, when g_nSampleCount
// is above 0, a zero-filled buffer of g_nSampleCount samples for each (for
// WT_AHA only buffers 0 and 1). Set g_WaveformType and g_nSampleCount first.
// true on success; false when an allocation fails, when n is negative or when
// g_nSampleCount cannot be held in memory (what was allocated stays, and the
// next call releases it).
bool ReallocateECGDataBuffer(int n);

// true when the loaded source can be played or previewed: buffers exist for
// what the kind reads (8 for the fixed-order and periodic kinds, 2 for WT_AHA,
// the mapped ones for the WFDB and EDF kinds, at least one of which must be
// mapped; or, for those, a file record with a mapped signal), each holding
// g_nSampleCount samples, and g_nSampleRate is above 0.
bool ValidateECGData();

// The buffer at index, or null when there is none (index out of range or the
// buffer was not allocated).
inline const double* ECGDataBuffer(int index)
{
    if (g_pECGData == nullptr || index < 0 || index >= g_iECGSignalNumber) {
        return nullptr;
    }
    return g_pECGData[index];
}

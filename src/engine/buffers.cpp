// Sample buffers of the current record.
#include "engine/buffers.h"

#include <cstdlib>

#include "engine/file_record.h"
#include "engine/play_scale.h"

// Manages the lifetime of the per-signal sample arrays and decides whether the loaded source can
// be played. Reallocation begins with a full release, which also closes any file record. Freeing
// walks g_iECGSignalNumber entries, so that count must match the pointer array, and validation
// checks g_nSampleCount against the length noted at allocation.
uint64_t g_nECGDataSamples = 0;

namespace {

// Buffers read by a fixed-order source (I, II, V1..V6 in buffer order).
constexpr int kFixedOrderBuffers = 8;
constexpr int kAHABuffers = 2;

bool IsKnownKind(int32_t kind)
{
    return (kind >= WT_CSE && kind <= WT_EDF8) || IsPeriodicWaveform(kind);
}

bool IsMappedKind(int32_t kind)
{
    return kind == WT_MIT || kind == WT_EDF6 || kind == WT_EDF8;
}

// A mapping entry that names an existing buffer, or a signal of the file
// record.
bool IsMappedBuffer(int32_t index)
{
    return ECGDataBuffer(index) != nullptr || IsFileRecordSignal(index);
}

} // namespace

void FreeECGDataBuffer()
{
    CloseFileRecord();
    ResetPlayScale(); // a new source plays as it is
    if (g_pECGData != nullptr) {
        for (int32_t i = 0; i < g_iECGSignalNumber; ++i) {
            std::free(g_pECGData[i]);
        }
        std::free(g_pECGData);
    }
    g_pECGData = nullptr;
    g_iECGSignalNumber = 0;
    g_nECGDataSamples = 0;
}

bool ReallocateECGDataBuffer(int n)
{
    FreeECGDataBuffer();
    if (n < 0) {
        return false;
    }
    if (n > 0) {
        g_pECGData = static_cast<double**>(std::calloc(static_cast<size_t>(n), sizeof(double*)));
        if (g_pECGData == nullptr) {
            return false;
        }
    }
    // Set before the sample buffers exist: if one allocation fails midway, the next release still
    // walks all n entries, and freeing the null ones does nothing.
    g_iECGSignalNumber = n;
    if (g_nSampleCount == 0) {
        return true;
    }
    // Dividing keeps the check itself from overflowing, and a count that passes also fits the cast
    // to size_t below.
    if (g_nSampleCount > SIZE_MAX / sizeof(double)) {
        return false;
    }
    g_nECGDataSamples = g_nSampleCount;
    int count = n;
    // With n = 12, buffers 2 to 11 stay null.
    if (g_WaveformType == WT_AHA && count > kAHABuffers) {
        count = kAHABuffers;
    }
    for (int i = 0; i < count; ++i) {
        // calloc: fresh pages come zeroed from the system without a pass over them.
        g_pECGData[i] = static_cast<double*>(std::calloc(static_cast<size_t>(g_nSampleCount), sizeof(double)));
        if (g_pECGData[i] == nullptr) {
            return false;
        }
    }
    return true;
}

bool ValidateECGData()
{
    int32_t kind = g_WaveformType;
    const bool fileBacked = HasFileRecord();
    if (!IsKnownKind(kind) || (g_pECGData == nullptr && !fileBacked) || g_iECGSignalNumber <= 0) {
        return false;
    }
    // The count can be changed after allocation: 6000 samples over buffers of 5000 are refused.
    if (g_nSampleRate == 0 || g_nSampleCount == 0 || g_nSampleCount > g_nECGDataSamples) {
        return false;
    }
    if (IsMappedKind(kind)) {
        bool anyMapped = false;
        for (int k = 0; k < kOutputLeadCount; ++k) {
            if (IsMappedBuffer(g_ECGMappingLead[k].load(std::memory_order_relaxed))) {
                anyMapped = true;
            }
        }
        if (!anyMapped) {
            return false;
        }
        // A file record has no buffers, so the loop below would reject it at index 0.
        if (fileBacked) {
            return true;
        }
    }
    int needed = g_iECGSignalNumber;
    if (kind == WT_AHA) {
        needed = kAHABuffers;
    } else if (!IsMappedKind(kind)) {
        // A source with 3 signals fails here, since index 3 yields null.
        needed = kFixedOrderBuffers;
    }
    for (int i = 0; i < needed; ++i) {
        if (ECGDataBuffer(i) == nullptr) {
            return false;
        }
    }
    return true;
}

// Samples the caller made, loaded as a fixed-order record.
#include "loaders/output_order.h"

#include <climits>
#include <cstring>

#include "engine/buffers.h"
#include "engine/output.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/trace.h"

// Repeats the caller's block of samples whole into the engine's output-lead buffers and describes
// the result. The length is settled before the first global changes, since the buffers, the copy
// loop and the description all depend on it.
ECG_HEADER* LoadOutputOrderSamples(const double* samples, size_t count, uint32_t rate, uint64_t fill,
                                   const char* name)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    if (samples == nullptr || count == 0 || rate == 0 || rate > INT_MAX) {
        PULX_TRACE_ERROR("no samples to load (%llu at %u Hz)", static_cast<unsigned long long>(count), rate);
        return nullptr;
    }
    // Rounds up to whole blocks: count 300 and fill 1000 give 1299 / 300 = 4 repeats, 1200
    // samples.
    const uint64_t repeats = fill > count ? (fill + count - 1) / count : 1;
    // Dividing avoids overflow in count * repeats. A count above INT_MAX makes the quotient 0, so
    // even one repeat is refused.
    if (repeats > static_cast<uint64_t>(INT_MAX) / count) {
        PULX_TRACE_ERROR("%llu samples repeated %llu times do not fit a record's description",
                         static_cast<unsigned long long>(count), static_cast<unsigned long long>(repeats));
        return nullptr;
    }
    g_WaveformType = WT_CSE;
    g_nSampleRate = rate;
    // Set before the allocation, which is passed only the number of buffers.
    g_nSampleCount = count * repeats;
    if (!ReallocateECGDataBuffer(kOutputLeadCount)) {
        PULX_TRACE_ERROR("cannot allocate %d buffers of %llu samples", kOutputLeadCount,
                         static_cast<unsigned long long>(g_nSampleCount));
        FreeECGDataBuffer();
        return nullptr;
    }
    for (int c = 0; c < kOutputLeadCount; ++c) {
        for (uint64_t r = 0; r < repeats; ++r) {
            // With count 300, c 2 and r 1, samples 600..899 land at 300..599 of buffer 2.
            std::memcpy(g_pECGData[c] + r * count, samples + static_cast<size_t>(c) * count, count * sizeof(double));
        }
    }
    std::memset(g_NoiseData, 0, sizeof g_NoiseData);
    g_NoiseOn = 0;
    ECG_HEADER* header = NewECGHeaderAllChannel(static_cast<int>(rate), static_cast<int>(g_nSampleCount), name);
    if (header == nullptr) {
        PULX_TRACE_ERROR("no memory for the description of '%s'", name != nullptr ? name : "");
        FreeECGDataBuffer();
    }
    return header;
}

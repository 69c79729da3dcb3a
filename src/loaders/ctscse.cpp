// The built-in CTS/CSE atlas loader.
#include "loaders/ctscse.h"

#include <cstring>

#include "atlas/atlas.h"
#include "engine/buffers.h"
#include "engine/output.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/trace.h"

// The noise copy below takes its length from g_NoiseData, so a shorter atlas signal would be read
// past its end.
static_assert(kAtlasNoiseSamples == kNoiseSampleCount, "the noise buffer holds one atlas noise signal");
static_assert(kAtlasChannelCount == kOutputLeadCount, "atlas records carry the eight outputs");

ECG_HEADER* LoadDatabaseCTS_CSE(int record, int noise)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    if (record < 0 || record >= kAtlasRecordCount || noise < 0 || noise > CTSCSE_NOISE_NONE) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(g_Database_CTSCSE_SampleCount[record]);
    g_WaveformType = WT_CSE;
    g_nSampleRate = kAtlasSampleRate;
    // Set before the reallocation, which is passed only the channel count.
    g_nSampleCount = static_cast<uint64_t>(count) * kAtlasRepeat;
    if (!ReallocateECGDataBuffer(kAtlasChannelCount)) {
        PULX_TRACE_ERROR("atlas record %d: cannot allocate %d buffers of %llu samples", record, kAtlasChannelCount,
                         static_cast<unsigned long long>(g_nSampleCount));
        FreeECGDataBuffer();
        return nullptr;
    }
    const double* segment = g_Database_CTSCSE[record];
    for (int c = 0; c < kAtlasChannelCount; ++c) {
        for (int r = 0; r < kAtlasRepeat; ++r) {
            // The leads lie one after another in segment. With count 1000, lead 2 starts at 2000
            // and its repeat r = 3 fills samples 3000..3999 of g_pECGData[2].
            std::memcpy(g_pECGData[c] + r * count, segment + c * count, count * sizeof(double));
        }
    }
    // The noise state is touched only once the buffers exist, so a failed allocation cannot alter
    // it. CTSCSE_NOISE_NONE passes the range check but is no table index, hence its own branch.
    if (noise == CTSCSE_NOISE_NONE) {
        std::memset(g_NoiseData, 0, sizeof g_NoiseData);
        g_NoiseOn = 0;
    } else {
        std::memcpy(g_NoiseData, g_Database_CTSCSE_Noise[noise], sizeof g_NoiseData);
        g_NoiseOn = 1;
    }
    return NewECGHeaderAllChannel(kAtlasSampleRate, static_cast<int>(g_nSampleCount), g_Database_CTSCSE_Name[record]);
}

// The signal preview.
#include "engine/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/buffers.h"
#include "engine/dac.h"
#include "engine/file_record.h"
#include "engine/frame_prep.h"
#include "engine/play_scale.h"
#include "engine/record.h"

namespace {

// What the signal frames of a run depend on: the kind, the file record, the
// output mapping, the play gain, what is added (offset and mains) and the
// samples that may be read. A load, another mapping, gain or addition
// changes it.
struct SOURCE_STAMP {
    int32_t Kind = 0;
    uint64_t Record = 0;
    int32_t Map[kOutputLeadCount] = {};
    double Gain = 0.0;
    double Offset = 0.0;
    double MainsAmplitude = 0.0;
    double MainsFrequency = 0.0;
    uint64_t Samples = 0;
    uint64_t Held = 0;

    void Take()
    {
        Kind = g_WaveformType;
        Record = g_nFileRecordId;
        for (int j = 0; j < kOutputLeadCount; ++j) {
            Map[j] = g_ECGMappingLead[j].load(std::memory_order_relaxed);
        }
        Gain = g_fPlayGain;
        Offset = g_fPlayOffset;
        MainsAmplitude = g_fMainsAmplitude;
        MainsFrequency = g_fMainsFrequency;
        Samples = g_nSampleCount;
        Held = g_nECGDataSamples;
    }
    bool Holds() const
    {
        bool same = Kind == g_WaveformType && Record == g_nFileRecordId && Gain == g_fPlayGain &&
                    Offset == g_fPlayOffset && MainsAmplitude == g_fMainsAmplitude &&
                    MainsFrequency == g_fMainsFrequency && Samples == g_nSampleCount && Held == g_nECGDataSamples;
        for (int j = 0; j < kOutputLeadCount; ++j) {
            same &= Map[j] == g_ECGMappingLead[j].load(std::memory_order_relaxed);
        }
        return same;
    }
};

} // namespace

bool GetWaveformSignal(int startSecond, int seconds, PULX_PREVIEW_CALLBACK cb)
{
    if (cb == nullptr || startSecond < 0 || !ValidateECGData()) {
        return false;
    }
    // A record of 257.5 Hz previews in its own time: sample 515 at 2 s.
    const bool fractional = g_fSourceRate > 0.0;
    const double rate = fractional ? g_fSourceRate : g_nSampleRate;
    int64_t first = static_cast<int64_t>(startSecond) * g_nSampleRate;
    int64_t endSecond = static_cast<int64_t>(startSecond) + seconds;
    int64_t last = endSecond > 0 && static_cast<int64_t>(g_nSampleRate) > INT64_MAX / endSecond
                       ? INT64_MAX
                       : endSecond * static_cast<int64_t>(g_nSampleRate);
    if (fractional) {
        first = static_cast<int64_t>(std::floor(startSecond * rate));
        const double end = std::floor(static_cast<double>(endSecond) * rate);
        last = end >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(end);
    }
    if (g_WaveformType < WT_SINE && last > static_cast<int64_t>(g_nSampleCount)) {
        last = static_cast<int64_t>(g_nSampleCount);
    }
    // With noise on, sample i carries the noise that a run started now at
    // startSecond would play with it: the noise runs on from where the last
    // run left it, one noise sample per frame. (Read only then: a run going
    // on meanwhile moves it.)
    const uint64_t noiseStart = NoiseApplies() ? g_nNoiseCurrent : 0;
    double run[kSignalRunMost][12];
    int64_t i = first;
    while (i < last) {
        // Each sample reads the state of the source as it is when the
        // callback before it returned: the callback may load another source,
        // whose samples past its own end then read 0. A run of samples taken
        // at once is read again from the next sample when it did.
        const int64_t wanted = std::min<int64_t>(last - i, kSignalRunMost);
        const int got = PreviewSignalRun(static_cast<uint64_t>(i), static_cast<int>(wanted), run);
        if (got == 1) {
            const uint64_t noiseIndex = (noiseStart + static_cast<uint64_t>(i - first)) % kNoiseSampleCount;
            AddPlayedNoise(NoiseMicrovoltsAt(noiseIndex) / 1000.0, run[0]);
            cb(static_cast<double>(i) / rate, run[0], false);
            ++i;
            continue;
        }
        // A run comes only from a record played from its files, which plays
        // without the noise (engine/dac.h NoiseApplies).
        SOURCE_STAMP stamp;
        stamp.Take();
        for (int k = 0; k < got; ++k) {
            cb(static_cast<double>(i) / rate, run[k], false);
            ++i;
            if (!stamp.Holds()) {
                break;
            }
        }
    }
    double* values = run[0];
    for (int k = 0; k < 12; ++k) {
        values[k] = 0.0;
    }
    cb(static_cast<double>(i) / rate, values, true);
    return true;
}

// The signal preview.
#include "engine/preview.h"

#include <cmath>
#include <cstdint>

#include "engine/buffers.h"
#include "engine/dac.h"
#include "engine/frame_prep.h"
#include "engine/play_scale.h"
#include "engine/record.h"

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
    double values[12];
    // With noise on, sample i carries the noise that a run started now at
    // startSecond would play with it: the noise runs on from where the last
    // run left it, one noise sample per frame. (Read only then: a run going
    // on meanwhile moves it.)
    const uint64_t noiseStart = NoiseApplies() ? g_nNoiseCurrent : 0;
    int64_t i = first;
    for (; i < last; ++i) {
        // Each sample reads the current state afresh: the callback may load
        // another source, whose samples past its own end then read 0.
        PreviewSignalData(static_cast<uint64_t>(i), values);
        const uint64_t noiseIndex = (noiseStart + static_cast<uint64_t>(i - first)) % kNoiseSampleCount;
        AddPlayedNoise(NoiseMicrovoltsAt(noiseIndex) / 1000.0, values);
        cb(static_cast<double>(i) / rate, values, false);
    }
    for (double& v : values) {
        v = 0.0;
    }
    cb(static_cast<double>(i) / rate, values, true);
    return true;
}

// --gain and --speed of pulx play: the loaded waveform scaled in the
// library's buffers, under its locks as an export would, before output.
#include "source.h"

#include "engine/output.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "interface/api.h"
#include "protocol/stream.h"

#include <cmath>

// For a sampled waveform the new rate is checked before a sample changes, so a refused speed
// leaves the data as loaded, although the output has been stopped by then. A call scales what the
// buffers hold now: two calls with gain 2 give a gain of 4.
bool CLoadedSource::Rescale(double gain, double speed, std::string& error)
{
    if (gain == 1.0 && speed == 1.0) {
        return true;
    }
    CAutoCriticalSection api(g_APICriticalSection);
    CAutoCriticalSection engine(g_CriticalSection);
    StopOutput();
    if (IsPeriodicWaveform(g_WaveformType)) {
        for (double& amplitude : g_fPeriodAmplitude) {
            amplitude *= gain;
        }
        g_fPeriodFrequency *= speed;
        return true;
    }
    // Speed changes the rate at which the same samples play: 500 samples per second at speed 1.5
    // become 750. The limits are tested only when speed is not 1, so a waveform at its own rate is
    // not refused.
    const double rate = std::round(double(g_nSampleRate) * speed);
    if (speed != 1.0 && !(rate >= kLowestOutputRate && rate <= 100000.0)) {
        error = "--speed: '" + m_Name + "' would play at " + std::to_string(long(rate)) +
                " samples per second, which the device cannot (" + std::to_string(kLowestOutputRate) +
                " to 100000)";
        return false;
    }
    if (gain != 1.0) {
        for (int i = 0; i < g_iECGSignalNumber && g_pECGData != nullptr; ++i) {
            if (g_pECGData[i] != nullptr) {
                for (uint64_t n = 0; n < g_nSampleCount; ++n) {
                    g_pECGData[i][n] *= gain;
                }
            }
        }
        for (int32_t& value : g_NoiseData) {
            value = int32_t(std::lround(value * gain));
        }
    }
    g_nSampleRate = uint32_t(rate);
    return true;
}

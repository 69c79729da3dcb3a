// The scale of what plays.
#include "engine/play_scale.h"

#include <cmath>

#include "engine/output.h"
#include "engine/play.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/trace.h"
#include "protocol/stream.h"

double g_fPlayGain = 1.0;
double g_fPlaySpeed = 1.0;
double g_fSourceRate = 0.0;

namespace {

bool IsPositiveFinite(double x)
{
    return x > 0.0 && std::isfinite(x);
}

double ScaledRate(double speed)
{
    return std::round(static_cast<double>(g_nSampleRate) * speed);
}

} // namespace

bool SetPlayScale(double gain, double speed)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    if (!IsPositiveFinite(gain) || !IsPositiveFinite(speed)) {
        PULX_TRACE_ERROR("gain %g and speed %g must be positive finite numbers", gain, speed);
        return false;
    }
    const double rate = ScaledRate(speed);
    // WT_NORDAVIK keeps its clock; every other kind runs it at the scaled rate.
    const bool clocked = g_WaveformType != WT_NORDAVIK;
    if (g_nSampleRate != 0 &&
        (rate < 1.0 || (clocked && (rate < kLowestOutputRate || rate > kHighestOutputRate)))) {
        PULX_TRACE_ERROR("at speed %g the %u samples per second would play at %.0f, which the device's clock "
                         "cannot (%d to %.0f)",
                         speed, g_nSampleRate, rate, kLowestOutputRate, kHighestOutputRate);
        return false;
    }
    g_fPlayGain = gain;
    g_fPlaySpeed = speed;
    return true;
}

void ResetPlayScale()
{
    g_fPlayGain = 1.0;
    g_fPlaySpeed = 1.0;
    g_fSourceRate = 0.0;
}

uint32_t PlaySampleRate()
{
    if (g_fPlaySpeed == 1.0) {
        return g_nSampleRate;
    }
    return static_cast<uint32_t>(ScaledRate(g_fPlaySpeed));
}

uint32_t PlayFrameRate()
{
    return g_WaveformType == WT_NORDAVIK ? kNordavikClock : PlaySampleRate();
}

double PlayRate()
{
    if (g_fSourceRate > 0.0) {
        const double exact = g_fSourceRate * g_fPlaySpeed;
        if (DeviceClockExpresses(exact)) {
            return exact;
        }
    }
    return static_cast<double>(PlaySampleRate());
}

double PlayClockRate()
{
    return g_WaveformType == WT_NORDAVIK ? static_cast<double>(kNordavikClock) : PlayRate();
}

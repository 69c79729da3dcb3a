// Argument checks of the generator exports.
#include "interface/api.h"

#include <cmath>

#include "platform/trace.h"

void ValidateFrequency(double& frequency)
{
    constexpr double kMaxFrequency = 100.0;
    double f = frequency;
    if (!(f == f)) { // NaN: no frequency at all
        PULX_TRACE_INFO("frequency NaN taken as 0 Hz");
        frequency = 0.0;
        return;
    }
    // Two decimals, half away from zero; anything far above the limit stays
    // above it without going through the integer conversion.
    if (f > kMaxFrequency) {
        PULX_TRACE_INFO("frequency %g Hz limited to %g Hz", f, kMaxFrequency);
        frequency = kMaxFrequency;
        return;
    }
    if (f < 0.0) {
        PULX_TRACE_INFO("frequency %g Hz limited to 0 Hz", f);
        frequency = 0.0;
        return;
    }
    f = f > 0.0 ? f + 0.005 : f - 0.005;
    f = std::trunc(f * 100.0) / 100.0;
    if (f < 0.0) {
        f = 0.0;
    }
    if (f > kMaxFrequency) {
        f = kMaxFrequency;
    }
    frequency = f;
}

void ValidateAmplitude(double& amplitude)
{
    constexpr double kMaxAmplitude = 10.0;
    if (amplitude > kMaxAmplitude || amplitude < -kMaxAmplitude || !(amplitude == amplitude)) {
        PULX_TRACE_INFO("amplitude %g mV limited to -%g..%g mV", amplitude, kMaxAmplitude, kMaxAmplitude);
    }
    if (amplitude > kMaxAmplitude) {
        amplitude = kMaxAmplitude;
    } else if (amplitude < -kMaxAmplitude) {
        amplitude = -kMaxAmplitude;
    } else if (!(amplitude == amplitude)) {
        amplitude = 0.0;
    }
}

// Argument checks of the generator exports.
#include "interface/api.h"

#include <cmath>

void ValidateFrequency(double& frequency)
{
    constexpr double kMaxFrequency = 100.0;
    double f = frequency;
    if (!(f == f)) { // NaN: no frequency at all
        frequency = 0.0;
        return;
    }
    // Two decimals, half away from zero; anything far above the limit stays
    // above it without going through the integer conversion.
    if (f > kMaxFrequency) {
        frequency = kMaxFrequency;
        return;
    }
    if (f < 0.0) {
        frequency = 0.0;
        return;
    }
    f = f > 0.0 ? f + 0.005 : f - 0.005;
    f = std::trunc(f * 100.0) / 100.0;
    if (f < 0.0)
        f = 0.0;
    if (f > kMaxFrequency)
        f = kMaxFrequency;
    frequency = f;
}

void ValidateAmplitude(double& amplitude)
{
    constexpr double kMaxAmplitude = 10.0;
    if (amplitude > kMaxAmplitude)
        amplitude = kMaxAmplitude;
    else if (amplitude < -kMaxAmplitude)
        amplitude = -kMaxAmplitude;
    else if (!(amplitude == amplitude))
        amplitude = 0.0;
}

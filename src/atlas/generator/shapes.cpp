/*
 * Builds the wave shapes on a Taylor-series sine, which the cosine, the bumps and the half sine
 * all go through. Each shape maps time to a fraction of its interval and gives 0 at and beyond the
 * ends. The random source is separate: each draw advances its one state, so the order of draws
 * decides the values.
 */
#include "shapes.h"

#include <cmath>

namespace atlasgen {

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
} // namespace

double SinTurns(double turns)
{
    // Reduce to [-1/4, 1/4] turn, where the Taylor series to x^19 is within
    // 3e-16 of the sine.
    double u = turns - std::floor(turns + 0.5);
    // The sine mirrors about a quarter turn: 0.4 turns becomes 0.1 with the same sine.
    if (u > 0.25) {
        u = 0.5 - u;
    } else if (u < -0.25) {
        u = -0.5 - u;
    }
    const double x = u * kTwoPi;
    const double x2 = x * x;
    // Nested from the highest term inward; the divisors run from 18 * 19 = 342 down to 2 * 3 = 6.
    double s = 1.0 - x2 / 342.0;
    s = 1.0 - x2 / 272.0 * s;
    s = 1.0 - x2 / 210.0 * s;
    s = 1.0 - x2 / 156.0 * s;
    s = 1.0 - x2 / 110.0 * s;
    s = 1.0 - x2 / 72.0 * s;
    s = 1.0 - x2 / 42.0 * s;
    s = 1.0 - x2 / 20.0 * s;
    s = 1.0 - x2 / 6.0 * s;
    return x * s;
}

double CosTurns(double turns)
{
    return SinTurns(turns + 0.25);
}

double RoundHalfAway(double value)
{
    // Rounds the magnitude and restores the sign: -2.5 gives -3, where floor(value + 0.5) would
    // give -2.
    return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

double RoundToNanovolt(double millivolts)
{
    const double rounded = RoundHalfAway(millivolts * 1e6) / 1e6;
    return rounded == 0 ? 0.0 : rounded; // no negative zero in the tables
}

double Bump(double t, double begin, double end)
{
    if (t <= begin || t >= end) {
        return 0.0;
    }
    return 0.5 - 0.5 * CosTurns((t - begin) / (end - begin));
}

double SkewedBump(double t, double begin, double end, double peakAt)
{
    if (t <= begin || t >= end) {
        return 0.0;
    }
    const double u = (t - begin) / (end - begin);
    if (u < peakAt) {
        // Each side of the peak spans half a turn: with peakAt 0.6, u = 0.3 is a quarter turn and
        // gives 0.5.
        return 0.5 - 0.5 * CosTurns(u / (2.0 * peakAt));
    }
    return 0.5 + 0.5 * CosTurns((u - peakAt) / (2.0 * (1.0 - peakAt)));
}

double HalfSine(double t, double begin, double end)
{
    if (t <= begin || t >= end) {
        return 0.0;
    }
    return SinTurns((t - begin) / (2.0 * (end - begin)));
}

double PiecewiseLinear(double t, const std::vector<KNOT>& knots)
{
    for (size_t k = 1; k < knots.size(); ++k) {
        const KNOT& a = knots[k - 1];
        const KNOT& b = knots[k];
        if (t >= a.Time && t <= b.Time) {
            // Gives the knot's value without rounding, and keeps two knots at one time from
            // dividing by zero.
            if (t == b.Time) {
                return b.Value;
            }
            return a.Value + (b.Value - a.Value) * (t - a.Time) / (b.Time - a.Time);
        }
    }
    return 0.0;
}

uint64_t CRandom::Next()
{
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double CRandom::Uniform()
{
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

int CRandom::Integer(int low, int high)
{
    // The 1 makes high reachable: 600 to 1250 gives a span of 651 and remainders 0 to 650.
    const uint64_t span = static_cast<uint64_t>(high - low) + 1;
    return low + static_cast<int>(Next() % span);
}

} // namespace atlasgen

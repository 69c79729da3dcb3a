// Building blocks of the atlas models: a sine of our own, wave shapes with
// compact support and a seeded random source.
//
// Everything here uses only +, -, *, / and floor on IEEE doubles (no libm
// transcendental functions, no fused multiply-add: the generator is built with
// -ffp-contract=off and, on 32-bit x86, with SSE2 arithmetic), so the
// generated atlas is the same bit for bit with GCC and Clang, on x86-64 and
// i386.
#pragma once

#include <cstdint>
#include <vector>

namespace atlasgen {

// sin(2 pi turns), accurate to about one unit in the last place.
double SinTurns(double turns);
// cos(2 pi turns).
double CosTurns(double turns);

// Nearest integer, halves away from zero.
double RoundHalfAway(double value);
// The value rounded to a whole nanovolt (1e-6 mV).
double RoundToNanovolt(double millivolts);

// Raised-cosine bump: 0 outside [begin, end], rising smoothly to 1 at the
// middle and back to 0 with zero slope at both ends.
double Bump(double t, double begin, double end);
// As Bump, but with its peak at the fraction peakAt (0 < peakAt < 1) of the
// interval: a slower rise and a faster fall for peakAt > 0.5.
double SkewedBump(double t, double begin, double end, double peakAt);
// Half a sine period over [begin, end]: 0 at both ends with a finite slope,
// 1 at the middle; 0 outside.
double HalfSine(double t, double begin, double end);

// Piecewise-linear curve through (time, value) knots in increasing time; 0
// before the first and after the last knot.
struct KNOT {
    double Time;
    double Value;
};
double PiecewiseLinear(double t, const std::vector<KNOT>& knots);

// splitmix64: a small, well-mixed generator whose sequence is fixed by its
// seed on every platform.
class CRandom {
public:
    explicit CRandom(uint64_t seed) : m_state(seed) {}
    uint64_t Next();
    // Uniform in [0, 1), a multiple of 2^-53.
    double Uniform();
    // Uniform in [low, high).
    double Between(double low, double high) { return low + (high - low) * Uniform(); }
    // Uniform integer in [low, high].
    int Integer(int low, int high);

private:
    uint64_t m_state;
};

} // namespace atlasgen

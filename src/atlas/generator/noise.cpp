// Synthetic noise signals of the atlas, 10 s each, in whole microvolts.
//
// Every signal is made of sines with a whole number of periods in the 10 s,
// so it loops without a seam:
//   50HZ, 60HZ  mains interference, 25 uV peak;
//   BL          baseline wander, 0.3 Hz (three periods), 500 uV peak;
//   HF_nn       the same band-limited noise scaled to exactly nn uV RMS: the
//               sum of equal sines at every multiple of 0.1 Hz from 20 to
//               150 Hz with phases from a fixed seed, which is close to
//               zero-mean Gaussian noise of that band;
//   BL_HF       BL plus HF_25, sample by sample.
#include "models.h"
#include "shapes.h"

#include <cmath>
#include <cstdlib>

namespace atlasgen {

namespace {

constexpr uint64_t kNoiseSeed = 0x4E4F495345484621ull;
constexpr int kLowestHarmonic = 200;  // 20 Hz in steps of 0.1 Hz
constexpr int kHighestHarmonic = 1500; // 150 Hz

// amplitude * sin(2 pi cycles n / kNoiseSamples), rounded to microvolts.
std::vector<int32_t> Sine(int cycles, double amplitude)
{
    std::vector<int32_t> out(kNoiseSamples);
    for (int n = 0; n < kNoiseSamples; ++n) {
        const int phase = static_cast<int>((static_cast<int64_t>(cycles) * n) % kNoiseSamples);
        out[n] = static_cast<int32_t>(RoundHalfAway(amplitude * SinTurns(phase / double(kNoiseSamples))));
    }
    return out;
}

// The band-limited noise before scaling.
std::vector<double> BandNoise()
{
    std::vector<double> sine(kNoiseSamples);
    std::vector<double> cosine(kNoiseSamples);
    for (int m = 0; m < kNoiseSamples; ++m) {
        sine[m] = SinTurns(m / double(kNoiseSamples));
        cosine[m] = CosTurns(m / double(kNoiseSamples));
    }
    std::vector<double> sum(kNoiseSamples, 0.0);
    CRandom random(kNoiseSeed);
    for (int k = kLowestHarmonic; k <= kHighestHarmonic; ++k) {
        // sin(a + phi) = sin a cos phi + cos a sin phi
        const double phase = random.Uniform();
        const double cosPhase = CosTurns(phase);
        const double sinPhase = SinTurns(phase);
        for (int n = 0; n < kNoiseSamples; ++n) {
            const int m = static_cast<int>((static_cast<int64_t>(k) * n) % kNoiseSamples);
            sum[n] += sine[m] * cosPhase + cosine[m] * sinPhase;
        }
    }
    return sum;
}

std::vector<int32_t> HighFrequency(int rms)
{
    static const std::vector<double> band = BandNoise();
    return RoundToExactRms(band, rms);
}

} // namespace

std::vector<int32_t> RoundToExactRms(const std::vector<double>& values, int rms)
{
    const size_t count = values.size();
    if (count < 2 || rms <= 0) {
        return {};
    }
    double energy = 0;
    for (double v : values) {
        energy += v * v;
    }
    if (energy <= 0) {
        return {};
    }
    const double scale = rms * std::sqrt(count / energy);
    std::vector<int32_t> x(count);
    std::vector<double> residual(count); // scaled value minus its integer
    int64_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double y = values[i] * scale;
        x[i] = static_cast<int32_t>(RoundHalfAway(y));
        residual[i] = y - x[i];
        sum += x[i];
    }

    // Mean to exactly 0: move the samples that plain rounding moved most.
    while (sum != 0) {
        const int step = sum > 0 ? -1 : 1;
        size_t best = 0;
        for (size_t i = 1; i < count; ++i) {
            if (step * residual[i] > step * residual[best]) {
                best = i;
            }
        }
        x[best] += step;
        residual[best] -= step;
        sum += step;
    }

    // Energy to exactly count * rms^2 with pairs of opposite unit steps,
    // which keep the sum: raising i and lowering j changes the energy by
    // 2 (x_i - x_j + 1), so two equal values move it up by 2 and two values
    // 2 apart move it down by 2. Each move takes the pair whose residuals
    // suffer least.
    int64_t energyNow = 0;
    for (int32_t v : x) {
        energyNow += static_cast<int64_t>(v) * v;
    }
    const int64_t target = static_cast<int64_t>(count) * rms * rms;
    if ((target - energyNow) % 2 != 0) {
        return {};
    }
    std::vector<int64_t> up, down; // per value: the best sample to raise, to lower
    while (energyNow != target) {
        const bool grow = energyNow < target;
        const size_t gap = grow ? 0 : 2; // value of the lowered sample minus the raised one
        int32_t lowest = x[0], highest = x[0];
        for (int32_t v : x) {
            lowest = v < lowest ? v : lowest;
            highest = v > highest ? v : highest;
        }
        const size_t span = static_cast<size_t>(highest - lowest) + 1;
        up.assign(span, -1);
        down.assign(span, -1);
        for (size_t i = 0; i < count; ++i) {
            int64_t& best = up[static_cast<size_t>(x[i] - lowest)];
            if (best < 0 || residual[i] > residual[best]) {
                best = static_cast<int64_t>(i);
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const size_t v = static_cast<size_t>(x[i] - lowest);
            if (grow && up[v] == static_cast<int64_t>(i)) {
                continue; // raised and lowered samples must differ
            }
            if (down[v] < 0 || residual[i] < residual[down[v]]) {
                down[v] = static_cast<int64_t>(i);
            }
        }
        int64_t bestUp = -1, bestDown = -1;
        for (size_t v = 0; v + gap < span; ++v) {
            const int64_t i = up[v];
            const int64_t j = down[v + gap];
            if (i < 0 || j < 0) {
                continue;
            }
            if (bestUp < 0 || residual[i] - residual[j] > residual[bestUp] - residual[bestDown]) {
                bestUp = i;
                bestDown = j;
            }
        }
        if (bestUp < 0) {
            return {};
        }
        x[bestUp] += 1;
        residual[bestUp] -= 1;
        x[bestDown] -= 1;
        residual[bestDown] += 1;
        energyNow += grow ? 2 : -2;
    }
    return x;
}

std::vector<int32_t> MakeSyntheticNoise(const std::string& name)
{
    if (name == "50HZ") {
        return Sine(500, 25); // 500 periods in 10 s
    }
    if (name == "60HZ") {
        return Sine(600, 25);
    }
    if (name == "BL") {
        return Sine(3, 500);
    }
    if (name == "BL_HF") {
        std::vector<int32_t> out = Sine(3, 500);
        const std::vector<int32_t> hf = HighFrequency(25);
        for (int n = 0; n < kNoiseSamples; ++n) {
            out[n] += hf[n];
        }
        return out;
    }
    if (name.size() == 5 && name.compare(0, 3, "HF_") == 0 && name[3] >= '0' && name[3] <= '9' &&
        name[4] >= '0' && name[4] <= '9') {
        const int rms = (name[3] - '0') * 10 + (name[4] - '0');
        if (rms >= 5 && rms <= 50 && rms % 5 == 0) {
            return HighFrequency(rms);
        }
    }
    return {};
}

} // namespace atlasgen

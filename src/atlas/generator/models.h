// The synthetic models of the atlas: ECG records (ANE, CAL, MA1) and noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace atlasgen {

constexpr int kChannels = 8;           // I, II, V1..V6
constexpr int kNoiseSamples = 10000;   // 10 s at 1000 samples per second

// Samples per channel of the synthetic record called name (one of the atlas
// record names), or 0 for a name the models do not know.
int SyntheticRecordCount(const std::string& name);

// The synthetic record called name: kChannels x count samples in millivolts,
// channel after channel, each rounded to a whole nanovolt. Empty for a name
// the models do not know.
std::vector<double> MakeSyntheticRecord(const std::string& name);

// The synthetic noise signal called name ("50HZ", "BL", "HF_25", ...):
// kNoiseSamples values in microvolts. Empty for an unknown name.
std::vector<int32_t> MakeSyntheticNoise(const std::string& name);

// Rounds values (any real numbers) to integers with a mean of exactly 0 and
// a root mean square of exactly rms, changing as few samples by as little as
// it can beyond the plain rounding. Needs values.size() * rms * rms to be
// even, which holds for an even number of samples. Empty when the values
// cannot be brought there (fewer than two samples, all values equal).
std::vector<int32_t> RoundToExactRms(const std::vector<double>& values, int rms);

} // namespace atlasgen

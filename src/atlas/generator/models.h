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

// The intervals of a synthetic beat, ms.
struct BEAT_TIMING {
    double RR = 0;       // one cycle (the record's segment, or one beat of a rhythm)
    double P = 0;        // P wave duration
    double PR = 0;       // P onset to QRS onset
    double QRS = 0;      // QRS duration
    double QT = 0;       // QRS onset to T end
    double QrsOnset = 0; // where the (first) QRS begins in the segment
};

// The intervals of the synthetic record called name, from its model's
// parameters; false for a name the models do not know.
bool SyntheticRecordTiming(const std::string& name, BEAT_TIMING& timing);

// Rates of the sinus rhythm, beats per minute.
constexpr double kSinusMinRate = 30;
constexpr double kSinusMaxRate = 300;

// A normal sinus rhythm of the ANE leads at beatsPerMinute (30 to 300), the R
// wave of lead II leadIIMillivolts high and the other leads in proportion,
// its intervals following the rate (PR and QT as the MA1 records shorten
// them). kChannels x count samples at 1000 per second, channel after
// channel, count a whole number of beats (fewest that give the rate best,
// at most a minute) that repeat without a seam; timing gets the beat's
// intervals (RR: count / beats). Empty for a rate out of range.
std::vector<double> MakeSinusRhythm(double beatsPerMinute, double leadIIMillivolts, BEAT_TIMING& timing);

// Rounds values (any real numbers) to integers with a mean of exactly 0 and
// a root mean square of exactly rms, changing as few samples by as little as
// it can beyond the plain rounding. Needs values.size() * rms * rms to be
// even, which holds for an even number of samples. Empty when the values
// cannot be brought there (fewer than two samples, all values equal).
std::vector<int32_t> RoundToExactRms(const std::vector<double>& values, int rms);

} // namespace atlasgen

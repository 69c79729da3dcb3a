// The synthetic atlas follows the published definitions: CAL shapes read
// from their names, ANE intervals, a consistent MA1 dipole model and noise
// of the stated size that loops without a seam.
#include "atlas/atlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Channel indexes in storage order. The chest leads must stay consecutive, because the MA1 test
// steps from V1 to V6 by adding 1.
enum { I = 0, II = 1, V1 = 2, V2 = 3, V3 = 4, V4 = 5, V5 = 6, V6 = 7 };

int Count(int record)
{
    return g_Database_CTSCSE_SampleCount[record];
}

const double* Channel(int record, int channel)
{
    // A record is one block, channel after channel, so channel c starts c * Count samples in.
    return g_Database_CTSCSE[record] + static_cast<size_t>(channel) * Count(record);
}

// Compares exactly three characters, so the prefix must have three letters. Licensed records are
// left out, because the model checks hold only for synthetic ones.
std::vector<int> RecordsStartingWith(const char* prefix)
{
    std::vector<int> records;
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        if (std::strncmp(g_Database_CTSCSE_Name[r], prefix, 3) == 0 && g_Database_CTSCSE_Synthetic[r]) {
            records.push_back(r);
        }
    }
    return records;
}

// googletest puts this in the test's name, so record names must be unique and made of letters,
// digits or underscores.
std::string RecordName(const testing::TestParamInfo<int>& info)
{
    return g_Database_CTSCSE_Name[info.param];
}

// ---- CAL ---------------------------------------------------------------------

class CalRecord : public testing::TestWithParam<int> {
protected:
    // Reads the expected shape from the record's name. CAL20000 gives amplitude 20 / 10 = 2.0 mV,
    // type 0, variant 0 and the slow cycle, hence QRS onset 180 and duration 100. A final '2'
    // selects the 500-sample cycle with onset 130. Only variant 1 has a raised ST level, 0.1 mV.
    // Samples are 1 ms apart, so these numbers serve as both milliseconds and indexes.
    void SetUp() override
    {
        const char* name = g_Database_CTSCSE_Name[GetParam()];
        amplitude = ((name[3] - '0') * 10 + (name[4] - '0')) / 10.0;
        type = name[5] - '0';
        variant = name[6] - '0';
        fast = name[7] == '2';
        onset = fast ? 130 : 180;
        duration = type == 0 ? 100 : type == 5 ? 36 : 56;
        st = variant == 1 ? 0.1 : 0.0;
        x = Channel(GetParam(), 0);
    }
    double amplitude = 0;
    int type = 0, variant = 0;
    bool fast = false;
    int onset = 0, duration = 0;
    double st = 0;
    const double* x = nullptr;
};

// Channel 0 is compared byte for byte with the other seven, which is why the remaining CAL tests
// can look at x alone.
TEST_P(CalRecord, SameOnAllEightChannels)
{
    EXPECT_EQ(Count(GetParam()), fast ? 500 : 1000);
    for (int c = 1; c < kAtlasChannelCount; ++c) {
        EXPECT_EQ(std::memcmp(Channel(GetParam(), c), x, sizeof(double) * Count(GetParam())), 0) << "channel " << c;
    }
}

TEST_P(CalRecord, LargestMagnitudeIsTheNamedQrsPeak)
{
    double largest = 0;
    for (int i = 0; i < Count(GetParam()); ++i) {
        largest = std::max(largest, std::fabs(x[i]));
    }
    EXPECT_DOUBLE_EQ(largest, amplitude);
}

// Onset is the last flat sample before the QRS, and onset + duration is the first one at the ST
// level. For CAL20000 samples 165 to 180 are zero, 181 is not, 279 is still off the ST level, and
// 280 to 320 lie on it.
TEST_P(CalRecord, QrsOnsetAndDuration)
{
    for (int i = onset - 15; i <= onset; ++i) {
        ASSERT_EQ(x[i], 0.0) << "before the QRS at " << i;
    }
    EXPECT_NE(x[onset + 1], 0.0);
    const int end = onset + duration;
    EXPECT_NE(x[end - 1], st);
    for (int i = end; i <= end + 40; ++i) {
        ASSERT_DOUBLE_EQ(x[i], st) << "ST segment at " << i;
    }

    const double* qrsBegin = x + onset;
    // One past the first ST sample, so the extremes below include the ST level. That is why a pure
    // QS complex may reach up to st but not above it.
    const double* qrsEnd = x + end + 1;
    const double high = *std::max_element(qrsBegin, qrsEnd);
    const double low = *std::min_element(qrsBegin, qrsEnd);
    switch (type) {
    case 0: // R and S of equal size
    case 5: // narrow RS
        EXPECT_DOUBLE_EQ(high, amplitude);
        EXPECT_DOUBLE_EQ(low, -amplitude);
        // The R peak has to come before the S trough.
        EXPECT_LT(std::max_element(qrsBegin, qrsEnd) - qrsBegin, std::min_element(qrsBegin, qrsEnd) - qrsBegin);
        break;
    case 1: // R only
        EXPECT_DOUBLE_EQ(high, amplitude);
        EXPECT_GE(low, 0.0);
        break;
    case 2: // QS only
        EXPECT_DOUBLE_EQ(low, -amplitude);
        EXPECT_LE(high, st);
        break;
    default:
        FAIL() << "unknown QRS type " << type;
    }
}

TEST_P(CalRecord, SmallPAndT)
{
    // P: 0.1 to 0.15 mV, about 100 ms, before the QRS.
    const double p = *std::max_element(x, x + onset);
    EXPECT_GE(p, 0.1 - 1e-9);
    EXPECT_LE(p, 0.15 + 1e-9);
    // Counts the non-zero samples ahead of the QRS, at 1 ms each. A P wave of about 100 ms may
    // show a few less, as its ends touch zero.
    const long pSamples = std::count_if(x, x + onset, [](double v) { return v != 0; });
    EXPECT_GE(pSamples, 95);
    EXPECT_LE(pSamples, 100);

    // T: 0.2 to 0.3 mV after the ST segment, inverted for variant 6.
    const double* tBegin = x + onset + duration + 40;
    // The search starts 40 samples after the QRS, at the end of the flat stretch checked in
    // QrsOnsetAndDuration, so the QRS cannot be taken for the T wave.
    const double* tEnd = x + Count(GetParam());
    const double high = *std::max_element(tBegin, tEnd);
    const double low = *std::min_element(tBegin, tEnd);
    if (variant == 6) {
        EXPECT_LE(-low, 0.3 + 1e-9);
        EXPECT_GE(-low, 0.2 - 1e-9);
        EXPECT_LE(high, 1e-9);
    } else {
        // The upper limit is measured from the ST level, so with a raised ST of 0.1 the T peak may
        // reach 0.4 mV.
        EXPECT_LE(high - st, 0.3 + 1e-9);
        EXPECT_GE(high, 0.2 - 1e-9);
        EXPECT_GE(low, -1e-9);
    }
    EXPECT_EQ(x[Count(GetParam()) - 1], 0.0) << "the cycle ends on the baseline";
}

INSTANTIATE_TEST_SUITE_P(Atlas, CalRecord, testing::ValuesIn(RecordsStartingWith("CAL")), RecordName);

// The preview of CAL20000 shows a 2 mV QRS on every channel and a flat lead III.
TEST(CalRecordCal20000, TwoMillivoltsAndFlatLeadThree)
{
    if (!g_Database_CTSCSE_Synthetic[CTSCSE_DB_CAL20000]) {
        GTEST_SKIP() << "built with a licensed atlas";
    }
    const int count = Count(CTSCSE_DB_CAL20000);
    for (int c = 0; c < kAtlasChannelCount; ++c) {
        EXPECT_DOUBLE_EQ(*std::max_element(Channel(CTSCSE_DB_CAL20000, c), Channel(CTSCSE_DB_CAL20000, c) + count),
                         2.0);
    }
    // Lead III is II minus I, so equal samples in both leads make it flat.
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(Channel(CTSCSE_DB_CAL20000, II)[i] - Channel(CTSCSE_DB_CAL20000, I)[i], 0.0);
    }
}

// ---- ANE ---------------------------------------------------------------------

struct ANE_CASE {
    CTSCSE_Database Record;
    int Count;
    // The last flat sample before the QRS; the first deflection is at Onset + 1.
    int Onset; // ms
};

// Runs once per ANE case and skips a record that a licensed atlas has replaced. Its helpers treat
// the cycle as a ring, so the wave searches may cross either end of the record.
class AneRecord : public testing::TestWithParam<ANE_CASE> {
protected:
    void SetUp() override
    {
        if (!g_Database_CTSCSE_Synthetic[GetParam().Record]) {
            GTEST_SKIP() << "built with a licensed atlas";
        }
    }
    const double* Lead(int c) const { return Channel(GetParam().Record, c); }
    // Sample i of lead c, taking the cycle as endless.
    double At(int c, int i) const
    {
        const int n = GetParam().Count;
        // The remainder of a negative i is negative in C++, hence the added n. For n = 500 and i =
        // -26, -26 + 500 gives 474.
        return Lead(c)[((i % n) + n) % n];
    }
    bool AllZero(int i) const
    {
        for (int c = 0; c < kAtlasChannelCount; ++c) {
            if (At(c, i) != 0) {
                return false;
            }
        }
        return true;
    }
    // Onset of the first excursion of lead c after sample from.
    int FirstNonZero(int c, int from) const
    {
        // The search includes sample from itself and ends only at a non-zero sample, so the lead
        // must not be flat throughout.
        int i = from;
        while (At(c, i) == 0) {
            ++i;
        }
        return i;
    }
};

// QRS duration in samples of 1 ms, the same for the three ANE records.
constexpr int kAneQrs = 94;

TEST_P(AneRecord, QrsOnsetAndDuration)
{
    const ANE_CASE& k = GetParam();
    EXPECT_EQ(Count(k.Record), k.Count);
    for (int i = k.Onset - 40; i <= k.Onset; ++i) {
        ASSERT_TRUE(AllZero(i)) << "PQ segment at " << i;
    }
    EXPECT_FALSE(AllZero(k.Onset + 1));
    EXPECT_FALSE(AllZero(k.Onset + kAneQrs - 1));
    for (int i = k.Onset + kAneQrs; i <= k.Onset + kAneQrs + 60; ++i) {
        ASSERT_TRUE(AllZero(i)) << "ST segment at " << i;
    }
}

// Checks each pair of channels once: a copied lead would pass the shape tests but not this one.
TEST_P(AneRecord, LeadsAreSimilarButNotEqual)
{
    const int n = GetParam().Count;
    for (int a = 0; a < kAtlasChannelCount; ++a) {
        for (int b = a + 1; b < kAtlasChannelCount; ++b) {
            EXPECT_NE(std::memcmp(Lead(a), Lead(b), sizeof(double) * n), 0) << a << " and " << b;
        }
    }
}

TEST_P(AneRecord, QrsShapes)
{
    const int onset = GetParam().Onset;
    for (int c : {I, II, V4, V5, V6}) { // qRs
        const double* qrs = Lead(c) + onset;
        EXPECT_LT(At(c, FirstNonZero(c, onset)), 0) << "q in lead " << c;
        const double r = *std::max_element(qrs, qrs + kAneQrs);
        const double s = *std::min_element(qrs, qrs + kAneQrs);
        EXPECT_GT(r, 0.5) << c;
        // s is zero or negative, so R must be more than three times as tall as the deepest
        // negative wave: with s = -0.2, r must exceed 0.6.
        EXPECT_GT(r, -3 * s) << c;
    }
    for (int c : {V1, V2, V3}) { // RS
        const double* qrs = Lead(c) + onset;
        EXPECT_GT(At(c, FirstNonZero(c, onset)), 0) << "r in lead " << c;
        EXPECT_LT(*std::min_element(qrs, qrs + kAneQrs), -0.8) << c;
    }
    const double deepest = *std::min_element(Lead(V2) + onset, Lead(V2) + onset + kAneQrs);
    EXPECT_NEAR(deepest, -2.0, 0.1);
}

// PR about 160 ms; QT about 400 ms at 60/min, shorter at a faster rate.
TEST_P(AneRecord, Intervals)
{
    // Measures P and T by walking outwards from the QRS, first across the flat segment and then
    // across the wave, until all eight leads are zero again. In the 500-sample record a PR of 160
    // before onset 134 starts at -26, in the preceding cycle, which At wraps to 474.
    const ANE_CASE& k = GetParam();
    int pOnset = k.Onset - 1;
    while (AllZero(pOnset)) {
        --pOnset;
    }
    while (!AllZero(pOnset)) {
        --pOnset;
    }
    EXPECT_NEAR(k.Onset - pOnset, 160, 5);

    // Starts at the end of the ST stretch that QrsOnsetAndDuration expects to be flat, so the
    // first loop finds the T wave and not the QRS.
    int tEnd = k.Onset + kAneQrs + 60;
    while (AllZero(tEnd)) {
        ++tEnd;
    }
    while (!AllZero(tEnd)) {
        ++tEnd;
    }
    const int qt = tEnd - k.Onset;
    // One sample is 1 ms, so 1000, 1500 and 500 samples give 60, 40 and 120 beats a minute, one
    // for each branch below.
    const int rate = 60000 / k.Count;
    if (rate == 60) {
        EXPECT_NEAR(qt, 400, 20);
    } else if (rate > 60) {
        EXPECT_LT(qt, 380);
    } else {
        EXPECT_GT(qt, 420);
    }
}

INSTANTIATE_TEST_SUITE_P(Atlas, AneRecord,
                         testing::Values(ANE_CASE{CTSCSE_DB_ANE20000, 1000, 180},
                                         ANE_CASE{CTSCSE_DB_ANE20001, 1500, 223},
                                         ANE_CASE{CTSCSE_DB_ANE20002, 500, 134}),
                         [](const testing::TestParamInfo<ANE_CASE>& info) {
                             return std::string(g_Database_CTSCSE_Name[info.param.Record]);
                         });

// ---- seams and MA1 -------------------------------------------------------------

// Played ten times over, each synthetic record's last sample joins its first
// no more steeply than the record moves anywhere else.
TEST(AtlasRecords, LoopWithoutASeam)
{
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        if (!g_Database_CTSCSE_Synthetic[r]) {
            continue;
        }
        const int n = Count(r);
        for (int c = 0; c < kAtlasChannelCount; ++c) {
            const double* x = Channel(r, c);
            double steepest = 0;
            for (int i = 1; i < n; ++i) {
                // The steepest step inside the record sets the limit for the step from its last
                // sample back to its first.
                steepest = std::max(steepest, std::fabs(x[i] - x[i - 1]));
            }
            EXPECT_LE(std::fabs(x[0] - x[n - 1]), steepest + 1e-12)
                << g_Database_CTSCSE_Name[r] << " channel " << c;
        }
    }
}

// Frontal QRS axis in degrees from the net areas of I and aVF.
double FrontalAxis(int r)
{
    double netI = 0, netAvf = 0;
    for (int i = 0; i < Count(r); ++i) {
        netI += Channel(r, I)[i];
        netAvf += Channel(r, II)[i] - Channel(r, I)[i] / 2;
    }
    return std::atan2(netAvf, netI) * 180 / 3.14159265358979;
}

// Checks each MA1 record for plausible size, chest lead shapes and axis, then checks across the
// set that axis and transition really vary, which identical records would fail.
TEST(AtlasMa1, DipoleModelWithVariedAxisAndProgression)
{
    const std::vector<int> records = RecordsStartingWith("MA1");
    if (records.size() < 10) {
        GTEST_SKIP() << "built with a licensed atlas";
    }
    // These starting values lie outside the -180 to 180 degrees that FrontalAxis can return, so
    // the first record replaces both.
    double lowestAxis = 360, highestAxis = -360;
    std::set<int> transitions;
    for (int r : records) {
        const int n = Count(r);
        double largest = 0;
        double high[kAtlasChannelCount], low[kAtlasChannelCount];
        for (int c = 0; c < kAtlasChannelCount; ++c) {
            high[c] = *std::max_element(Channel(r, c), Channel(r, c) + n);
            low[c] = *std::min_element(Channel(r, c), Channel(r, c) + n);
            largest = std::max({largest, high[c], -low[c]});
        }
        const char* name = g_Database_CTSCSE_Name[r];
        EXPECT_GT(largest, 0.8) << name;
        EXPECT_LT(largest, 5.0) << name;
        EXPECT_LT(high[V1], -low[V1]) << name << ": rS in V1";
        EXPECT_GT(high[V6], -low[V6]) << name << ": qR in V6";
        int transition = V1;
        // Finds the first chest lead whose R is at least as large as its S. The walk stops at V6
        // at the latest, which keeps the index inside the arrays.
        while (transition < V6 && high[transition] < -low[transition]) {
            ++transition;
        }
        transitions.insert(transition);
        const double axis = FrontalAxis(r);
        lowestAxis = std::min(lowestAxis, axis);
        highestAxis = std::max(highestAxis, axis);
        EXPECT_GT(axis, -45) << name;
        EXPECT_LT(axis, 110) << name;
    }
    EXPECT_GT(highestAxis - lowestAxis, 45);
    EXPECT_GE(transitions.size(), 2u) << "R-wave progression varies";
}

// ---- noise ---------------------------------------------------------------------

const int32_t* Noise(int n)
{
    return g_Database_CTSCSE_Noise[n];
}

// A single licensed noise table skips all of these tests, since some of them compare tables with
// each other.
class AtlasNoise : public testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 0; n < kAtlasNoiseCount; ++n) {
            if (!g_Database_CTSCSE_NoiseSynthetic[n]) {
                GTEST_SKIP() << "built with a licensed atlas";
            }
        }
    }
};

TEST_F(AtlasNoise, MainsSinesOf25Microvolts)
{
    const struct {
        CTSCSE_Noise Noise;
        // The shortest whole number of samples after which the wave repeats. At 1000 samples a
        // second 50 Hz takes 20, while 60 Hz needs 50 samples for three cycles, as one cycle is
        // 16.67 samples.
        int Period; // samples
    } cases[] = {{CTSCSE_NOISE_50HZ, 20}, {CTSCSE_NOISE_60HZ, 50}};
    for (const auto& k : cases) {
        const int32_t* x = Noise(k.Noise);
        EXPECT_EQ(*std::max_element(x, x + kAtlasNoiseSamples), 25);
        EXPECT_EQ(*std::min_element(x, x + kAtlasNoiseSamples), -25);
        for (int i = 0; i < kAtlasNoiseSamples; ++i) {
            ASSERT_EQ(x[i], x[(i + k.Period) % kAtlasNoiseSamples]) << "period, at " << i;
        }
    }
    const double hz60 = 2 * 3.14159265358979 * 60 / 1000;
    for (int i = 0; i < kAtlasNoiseSamples; ++i) {
        // Samples are whole numbers, so rounding alone may move them up to 0.5 from the sine.
        ASSERT_NEAR(Noise(CTSCSE_NOISE_60HZ)[i], 25 * std::sin(hz60 * i), 0.5 + 1e-9) << i;
    }
}

TEST_F(AtlasNoise, BaselineWanderLoopsSeamlessly)
{
    const int32_t* x = Noise(CTSCSE_NOISE_BL);
    // Angle per 1 ms sample at 0.3 Hz. The 10 seconds hold exactly three cycles, which is why the
    // table can loop.
    const double w = 2 * 3.14159265358979 * 0.3 / 1000;
    for (int i = 0; i < kAtlasNoiseSamples; ++i) {
        ASSERT_NEAR(x[i], 500 * std::sin(w * i), 0.5 + 1e-9) << i;
    }
    EXPECT_EQ(*std::max_element(x, x + kAtlasNoiseSamples), 500);
    int steepest = 0;
    for (int i = 1; i < kAtlasNoiseSamples; ++i) {
        steepest = std::max(steepest, std::abs(x[i] - x[i - 1]));
    }
    EXPECT_LE(std::abs(x[0] - x[kAtlasNoiseSamples - 1]), steepest);
    // The sine climbs at most 500 * w, about 0.94 per sample, so rounded neighbours differ by 1 at
    // most.
    EXPECT_LE(steepest, 1);
}

TEST_F(AtlasNoise, HighFrequencyNoiseHasItsExactRms)
{
    for (int n = CTSCSE_NOISE_HF_05; n <= CTSCSE_NOISE_HF_50; ++n) {
        // The levels rise by 5 from one enumerator to the next: the first is 5, the fifth 25. The
        // enumerators must therefore stay consecutive.
        const int rms = 5 * (n - CTSCSE_NOISE_HF_05 + 1);
        const int32_t* x = Noise(n);
        int64_t sum = 0, energy = 0;
        for (int i = 0; i < kAtlasNoiseSamples; ++i) {
            sum += x[i];
            energy += static_cast<int64_t>(x[i]) * x[i];
        }
        EXPECT_EQ(sum, 0) << g_Database_CTSCSE_NoiseName[n] << ": zero mean";
        // Equality holds in integers: at RMS 5 the 10000 squares must add up to exactly 250000.
        // Together with the zero sum this fixes mean and RMS without a tolerance.
        EXPECT_EQ(energy, int64_t(kAtlasNoiseSamples) * rms * rms) << g_Database_CTSCSE_NoiseName[n];
        // Gaussian: kurtosis near 3, nothing beyond about 5 RMS.
        double fourth = 0;
        for (int i = 0; i < kAtlasNoiseSamples; ++i) {
            fourth += std::pow(double(x[i]) / rms, 4);
        }
        EXPECT_NEAR(fourth / kAtlasNoiseSamples, 3.0, 0.3) << g_Database_CTSCSE_NoiseName[n];
        for (int i = 0; i < kAtlasNoiseSamples; ++i) {
            ASSERT_LE(std::abs(x[i]), 5 * rms) << g_Database_CTSCSE_NoiseName[n];
        }
    }
}

// Power of x at k / 10 Hz.
double Power(const int32_t* x, int k)
{
    // One term of a discrete Fourier transform. The table lasts 10 seconds, so k counts cycles per
    // 10 seconds and k = 230 is 23 Hz. The result is not normalised, which is enough for comparing
    // sums.
    double re = 0, im = 0;
    for (int i = 0; i < kAtlasNoiseSamples; ++i) {
        // Reducing k * i to one period while it is still an integer keeps the angle below a full
        // turn and the sine and cosine accurate.
        const double a = 2 * 3.14159265358979323846 * double((int64_t(k) * i) % kAtlasNoiseSamples) / kAtlasNoiseSamples;
        re += x[i] * std::cos(a);
        im -= x[i] * std::sin(a);
    }
    return re * re + im * im;
}

TEST_F(AtlasNoise, HighFrequencyNoiseIsOneBandLimitedNoise)
{
    for (int n : {CTSCSE_NOISE_HF_05, CTSCSE_NOISE_HF_50}) {
        double inBand = 0, outOfBand = 0;
        for (int k : {230, 400, 777, 1000, 1250, 1490}) { // 23 to 149 Hz
            inBand += Power(Noise(n), k);
        }
        for (int k : {3, 10, 50, 120, 1600, 3000}) { // 0.3 to 12 Hz, 160 and 300 Hz
            outOfBand += Power(Noise(n), k);
        }
        // Both sums take six frequencies, so they compare directly: less than 1 percent of the
        // power may lie outside the band.
        EXPECT_LT(outOfBand, 0.01 * inBand) << g_Database_CTSCSE_NoiseName[n];
    }
    // The same noise at every level: HF_05 is HF_50 scaled down.
    double dot = 0, a2 = 0, b2 = 0;
    for (int i = 0; i < kAtlasNoiseSamples; ++i) {
        dot += double(Noise(CTSCSE_NOISE_HF_05)[i]) * Noise(CTSCSE_NOISE_HF_50)[i];
        a2 += double(Noise(CTSCSE_NOISE_HF_05)[i]) * Noise(CTSCSE_NOISE_HF_05)[i];
        b2 += double(Noise(CTSCSE_NOISE_HF_50)[i]) * Noise(CTSCSE_NOISE_HF_50)[i];
    }
    // The normalised product is 1 for tables that differ only in scale. The margin leaves room for
    // rounding to whole numbers, which weighs most on the quietest level.
    EXPECT_GT(dot / std::sqrt(a2 * b2), 0.99);
}

TEST_F(AtlasNoise, HighFrequencyNoiseLoops)
{
    for (int n = CTSCSE_NOISE_HF_05; n <= CTSCSE_NOISE_HF_50; ++n) {
        const int32_t* x = Noise(n);
        int steepest = 0;
        for (int i = 1; i < kAtlasNoiseSamples; ++i) {
            steepest = std::max(steepest, std::abs(x[i] - x[i - 1]));
        }
        EXPECT_LE(std::abs(x[0] - x[kAtlasNoiseSamples - 1]), steepest) << g_Database_CTSCSE_NoiseName[n];
    }
}

// The sum must match exactly, so the combined table is built from the two rounded tables, not
// rounded once from their unrounded sum.
TEST_F(AtlasNoise, BaselineWanderPlusHighFrequency)
{
    for (int i = 0; i < kAtlasNoiseSamples; ++i) {
        ASSERT_EQ(Noise(CTSCSE_NOISE_BL_HF)[i], Noise(CTSCSE_NOISE_BL)[i] + Noise(CTSCSE_NOISE_HF_25)[i]) << i;
    }
}

} // namespace

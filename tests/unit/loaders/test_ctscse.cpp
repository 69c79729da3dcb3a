// The built-in atlas as the current record: every record and noise signal,
// out-of-range values, and the preview of a calibration record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "atlas/atlas.h"
#include "engine/buffers.h"
#include "engine/record.h"
#include "loaders/ctscse.h"
#include "loader_files.h"

namespace {

// Names in enumeration order, and the counts that are fixed by name.
const char* const kNames[CTSCSE_DB_COUNT] = {
    "ANE20000", "ANE20001", "ANE20002", "CAL05000", "CAL10000", "CAL15000", "CAL20000", "CAL20002", "CAL20100",
    "CAL20110", "CAL20160", "CAL20200", "CAL20210", "CAL20260", "CAL20500", "CAL20502", "CAL30000", "CAL40000",
    "CAL50000", "MA1_001",  "MA1_002",  "MA1_003",  "MA1_004",  "MA1_005",  "MA1_007",  "MA1_008",  "MA1_009",
    "MA1_011",  "MA1_012",  "MA1_013",  "MA1_014",  "MA1_015",  "MA1_016",  "MA1_017",  "MA1_019",  "MA1_021",
    "MA1_022",  "MA1_024",  "MA1_025",  "MA1_026",  "MA1_027",  "MA1_028",  "MA1_029",  "MA1_030",  "MA1_031",
    "MA1_032",  "MA1_033",  "MA1_034",  "MA1_035",  "MA1_036",  "MA1_037",  "MA1_038",  "MA1_039",  "MA1_040",
    "MA1_041",  "MA1_042",  "MA1_043",  "MA1_044",  "MA1_046",  "MA1_047",  "MA1_048",  "MA1_049",  "MA1_051",
    "MA1_053",  "MA1_055",  "MA1_058",  "MA1_059",  "MA1_060",  "MA1_061",  "MA1_062",  "MA1_063",  "MA1_064",
    "MA1_065",  "MA1_066",  "MA1_068",  "MA1_069",  "MA1_071",  "MA1_072",  "MA1_073",  "MA1_074",  "MA1_075",
    "MA1_076",  "MA1_077",  "MA1_078",  "MA1_079",  "MA1_080",  "MA1_081",  "MA1_082",  "MA1_083",  "MA1_084",
    "MA1_085",  "MA1_086",  "MA1_087",  "MA1_088",  "MA1_090",  "MA1_091",  "MA1_095",  "MA1_096",  "MA1_097",
    "MA1_098",  "MA1_099",  "MA1_101",  "MA1_102",  "MA1_103",  "MA1_104",  "MA1_105",  "MA1_106",  "MA1_107",
    "MA1_108",  "MA1_110",  "MA1_112",  "MA1_113",  "MA1_114",  "MA1_115",  "MA1_116",  "MA1_118",  "MA1_123",
    "MA1_124",  "MA1_125"};

// Gives the number of samples per lead that a record name implies, or -1 where the name does not
// fix it. The exact names MA1_015 and MA1_115 must be tested before the MA1 prefix, which would
// otherwise answer -1 for them too.
int ExpectedCount(const std::string& name)
{
    if (name == "ANE20001") {
        return 1500;
    }
    if (name == "ANE20002" || name == "CAL20002" || name == "CAL20502") {
        return 500;
    }
    if (name == "MA1_015") {
        return 1592;
    }
    if (name == "MA1_115") {
        return 520;
    }
    if (name.compare(0, 3, "MA1") == 0) {
        return -1; // anywhere from 520 to 1592
    }
    return 1000;
}

// The fixture resets nothing between tests, so a test that switches noise on or moves the noise
// position has to put these globals back itself.
class AtlasLoad : public ::testing::Test {};

TEST_F(AtlasLoad, EveryRecordLoadsTenTimesOver)
{
    // Starts above the count of every MA1 record, so the first one replaces it.
    int shortest = 1 << 30;
    int longest = 0;
    // The index r serves as enumeration value, as position in kNames and as row of the atlas
    // tables, so the three must keep the same order.
    for (int r = 0; r < CTSCSE_DB_COUNT; ++r) {
        SCOPED_TRACE(kNames[r]);
        HeaderGuard header(PULXLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(r), CTSCSE_NOISE_NONE));
        ASSERT_NE(header.get(), nullptr);
        const int count = g_Database_CTSCSE_SampleCount[r];
        int expected = ExpectedCount(kNames[r]);
        if (expected > 0) {
            EXPECT_EQ(count, expected);
        } else {
            EXPECT_GE(count, 520);
            EXPECT_LE(count, 1592);
        }
        if (std::string(kNames[r]).compare(0, 3, "MA1") == 0) {
            shortest = std::min(shortest, count);
            longest = std::max(longest, count);
        }
        // The loaded length is ten stored segments: the 1592 samples of MA1_015 become 15920 at
        // 1000 Hz.
        ExpectDescription(header.get(), kNames[r], 8, 1000, 10 * count);
        EXPECT_EQ(g_WaveformType, WT_CSE);
        EXPECT_EQ(g_nSampleRate, 1000u);
        ASSERT_EQ(g_nSampleCount, static_cast<uint64_t>(10 * count));
        ASSERT_EQ(g_iECGSignalNumber, 8);
        // Each buffer is its lead's stored segment, ten times in a row.
        const double* segment = g_Database_CTSCSE[r];
        // A stored record holds its leads one after another, count samples each. With a count of
        // 1000, copy 2 of lead 3 compares the buffer from sample 2000 with the segment from sample
        // 3000. The comparison is of bytes, so the values must be copied without any scaling or
        // rounding.
        for (int c = 0; c < 8; ++c) {
            const double* buffer = ECGDataBuffer(c);
            ASSERT_NE(buffer, nullptr);
            for (int k = 0; k < 10; ++k) {
                ASSERT_EQ(std::memcmp(buffer + k * count, segment + c * count, count * sizeof(double)), 0)
                    << "lead " << c << " copy " << k;
            }
        }
        EXPECT_TRUE(ValidateECGData());
    }
    // The range check inside the loop would also pass if all counts lay well within it; these two
    // show that both limits are reached, by MA1_115 and MA1_015.
    EXPECT_EQ(shortest, 520);
    EXPECT_EQ(longest, 1592);
}

TEST_F(AtlasLoad, NoiseSignalGoesToTheNoiseBuffer)
{
    // A value other than 0, so that a load which reset the position would be noticed.
    const uint64_t position = 1234;
    g_nNoiseCurrent = position;
    // CTSCSE_NOISE_NONE follows the real noise signals, so it is the loop's bound and not a row of
    // the noise table.
    for (int n = 0; n < CTSCSE_NOISE_NONE; ++n) {
        SCOPED_TRACE(n);
        HeaderGuard header(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, static_cast<CTSCSE_Noise>(n)));
        ASSERT_NE(header.get(), nullptr);
        EXPECT_TRUE(g_NoiseOn.load());
        EXPECT_EQ(std::memcmp(g_NoiseData, g_Database_CTSCSE_Noise[n], sizeof g_NoiseData), 0);
        // A load does not move the noise position.
        EXPECT_EQ(g_nNoiseCurrent, position);
    }
    HeaderGuard quiet(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_NOISE_NONE));
    ASSERT_NE(quiet.get(), nullptr);
    EXPECT_FALSE(g_NoiseOn.load());
    // The loop above left the last noise signal in the buffer, so the load without noise has to
    // overwrite it as well as switch noise off.
    EXPECT_TRUE(std::all_of(std::begin(g_NoiseData), std::end(g_NoiseData), [](int32_t v) { return v == 0; }));
    // Switching noise on afterwards adds nothing: the buffer holds zeros.
    PULXEnableNoise(true);
    EXPECT_TRUE(std::all_of(std::begin(g_NoiseData), std::end(g_NoiseData), [](int32_t v) { return v == 0; }));
    PULXEnableNoise(false);
    g_nNoiseCurrent = 0;
}

TEST_F(AtlasLoad, ValuesOutOfRangeLoadNothing)
{
    // Loaded with noise, so that the noise switch is on and a refused load that cleared it would
    // show.
    HeaderGuard previous(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_CAL10000, CTSCSE_NOISE_50HZ));
    ASSERT_NE(previous.get(), nullptr);
    ENGINE_SNAPSHOT before = TakeEngineSnapshot();
    EXPECT_EQ(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_COUNT, CTSCSE_NOISE_NONE), nullptr);
    EXPECT_EQ(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, static_cast<CTSCSE_Noise>(15)), nullptr);
    ExpectEngineUnchanged(before);
    // Any 32-bit value a host may pass (the loader takes them as integers).
    const int cases[][2] = {{119, 14}, {0, 15}, {-1, 0}, {0, -1}, {1 << 30, 0}, {0, INT32_MIN}};
    // Each argument is tried below zero as well as above its range, since a check of the upper
    // bound alone would let negative indexes through. The 119 names have indexes 0 to 118, which
    // makes 119 the first record refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + "/" + std::to_string(c[1]));
        EXPECT_EQ(LoadDatabaseCTS_CSE(c[0], c[1]), nullptr);
        ExpectEngineUnchanged(before);
        EXPECT_TRUE(g_NoiseOn.load());
    }
    PULXEnableNoise(false);
}

// The preview's twelve lead values of one second of a record.
std::vector<std::vector<double>> g_previewFrames;

// Preview callback: copies the twelve values of each frame and skips the call that marks the end.
// Frames add up over calls, so a test clears the list before it asks for a preview.
void CollectFrame(double, double* values, bool end)
{
    if (!end) {
        g_previewFrames.emplace_back(values, values + 12);
    }
}

TEST_F(AtlasLoad, PreviewOfCAL20000)
{
    HeaderGuard header(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_CAL20000, CTSCSE_NOISE_NONE));
    ASSERT_NE(header.get(), nullptr);
    g_previewFrames.clear();
    // Starts at second 0 and runs for one second, which at 1000 Hz makes 1000 frames.
    ASSERT_TRUE(PULXGetWaveformSignal(0, 1, CollectFrame));
    ASSERT_EQ(g_previewFrames.size(), 1000u);
    // Order of the values: I, II, III, aVR, aVL, aVF, V1..V6.
    const int played[] = {0, 1, 6, 7, 8, 9, 10, 11};
    // Both extremes start at 0, so a peak cannot fall below 0 nor a low rise above it.
    double peak[12] = {};
    double low[12] = {};
    for (const std::vector<double>& frame : g_previewFrames) {
        for (int k = 0; k < 12; ++k) {
            peak[k] = std::max(peak[k], frame[k]);
            low[k] = std::min(low[k], frame[k]);
        }
    }
    for (int k : played) {
        EXPECT_NEAR(peak[k], 2.0, 1e-6) << "lead value " << k;
    }
    // III is II minus I, and the two are equal here, so it stays at zero. Peak and low are both
    // needed to show a flat line.
    EXPECT_NEAR(peak[2], 0.0, 1e-12) << "III";
    EXPECT_NEAR(low[2], 0.0, 1e-12) << "III";
    EXPECT_NEAR(low[3], -2.0, 1e-6) << "aVR is inverted";
    EXPECT_NEAR(peak[4], 1.0, 1e-6) << "aVL is half";
    EXPECT_NEAR(peak[5], 1.0, 1e-6) << "aVF is half";
}

} // namespace

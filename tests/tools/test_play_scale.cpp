// pulx play --gain and --speed on every kind of source: what the virtual
// simulator captured at a scale against what it captured of the same source
// as recorded. The gain multiplies every played value, the speed the
// device's frame rate; the frames themselves are the same samples.
#include "tool_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

const char* const kOutputs[] = {"I_mV", "II_mV", "V1_mV", "V2_mV", "V3_mV", "V4_mV", "V5_mV", "V6_mV"};

struct CAPTURE {
    double FrameRate = 0;                    // the device's clock, from the capture's header
    std::vector<std::vector<double>> Leads;  // kOutputs' columns
};

// Plays source for a second at --speed/--gain (paper units) and reads the
// capture back.
CAPTURE PlayAt(const std::string& source, const char* speed, const char* gain, const CScratchDir& dir)
{
    const std::string name = dir.File(std::string("cap-") + speed + "-" + gain);
    const TOOL_RESULT result =
        RunTool({"play", source, "--sim", "--seconds", "1", "--speed", speed, "--gain", gain, "--sim-capture", name});
    EXPECT_TRUE(Succeeded(result)) << source << " --speed " << speed << " --gain " << gain;
    CAPTURE capture;
    std::istringstream header(ReadWholeFile(name + ".hea"));
    std::string record, signals;
    header >> record >> signals >> capture.FrameRate;
    CSV_TABLE table;
    EXPECT_TRUE(ParseCsv(ReadWholeFile(name + ".csv"), table));
    for (const char* lead : kOutputs) {
        const int column = ColumnOf(table, lead);
        EXPECT_GE(column, 0) << lead;
        std::vector<double> values;
        for (const auto& row : table.Rows) {
            values.push_back(column >= 0 ? row[size_t(column)] : 0.0);
        }
        capture.Leads.push_back(values);
    }
    return capture;
}

double PeakToPeak(const std::vector<double>& values)
{
    if (values.empty()) {
        return 0.0;
    }
    const auto range = std::minmax_element(values.begin(), values.end());
    return *range.second - *range.first;
}

TEST(PlayScale, GainAndSpeedReachEveryKindOfSource)
{
    // The EDF record converts into the user's cache folder: a scratch one.
    CScratchDir cache;
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    const struct {
        std::string Source;
        double Rate; // the source's samples per second
    } kSources[] = {
        {TestData("wfdb/100.hea"), 360},              // a WFDB record, played from its files
        {TestData("edf/test_generator_2.edf"), 200},  // an EDF file
        {TestData("loaders/aha_1001.txt"), 250},      // an AHA file
        {"atlas:ANE20001", 1000},                     // an atlas record
        {"sine:5:1", 1000},                           // a generator
    };
    const struct {
        const char* Speed; // mm/s
        const char* Gain;  // mm/mV
        double SpeedFactor;
        double GainFactor;
    } kScales[] = {
        {"50", "20", 2.0, 2.0},
        {"12.5", "5", 0.5, 0.5},
        {"100", "10", 4.0, 1.0},
        {"25", "15", 1.0, 1.5},
    };
    for (const auto& source : kSources) {
        SCOPED_TRACE(source.Source);
        CScratchDir dir;
        const CAPTURE asRecorded = PlayAt(source.Source, "25", "10", dir);
        EXPECT_NEAR(asRecorded.FrameRate, source.Rate, source.Rate * 0.01);
        ASSERT_GE(asRecorded.Leads[1].size(), size_t(source.Rate * 0.9));
        for (const auto& scale : kScales) {
            SCOPED_TRACE(std::string("--speed ") + scale.Speed + " --gain " + scale.Gain);
            const CAPTURE scaled = PlayAt(source.Source, scale.Speed, scale.Gain, dir);
            EXPECT_NEAR(scaled.FrameRate, source.Rate * scale.SpeedFactor, source.Rate * scale.SpeedFactor * 0.01);
            // Frame by frame the gain times the value as recorded, within a
            // few DAC steps (of 0.0025 mV) of the two captures, scaled.
            const double within = 0.008 * std::max(1.0, scale.GainFactor);
            for (size_t lead = 0; lead < scaled.Leads.size(); ++lead) {
                const std::vector<double>& a = asRecorded.Leads[lead];
                const std::vector<double>& b = scaled.Leads[lead];
                const size_t frames = std::min(a.size(), b.size());
                double largest = 0;
                for (size_t i = 0; i < frames; ++i) {
                    largest = std::max(largest, std::fabs(b[i] - scale.GainFactor * a[i]));
                }
                EXPECT_LT(largest, within) << kOutputs[lead];
            }
            // Lead II moves in every source: its swing is the gain's.
            const size_t frames = std::min(asRecorded.Leads[1].size(), scaled.Leads[1].size());
            const std::vector<double> a(asRecorded.Leads[1].begin(), asRecorded.Leads[1].begin() + long(frames));
            const std::vector<double> b(scaled.Leads[1].begin(), scaled.Leads[1].begin() + long(frames));
            ASSERT_GT(PeakToPeak(a), 0.05);
            EXPECT_NEAR(PeakToPeak(b) / PeakToPeak(a), scale.GainFactor, 0.15 * scale.GainFactor);
        }
    }
    unsetenv("XDG_CACHE_HOME");
}

TEST(PlayScale, ASpeedTheDeviceCannotPlayFailsBeforeAnyOutput)
{
    // 250 samples per second at a quarter of real time: 63 frames per
    // second, below what the device's clock can be set to.
    const TOOL_RESULT result =
        RunTool({"play", TestData("loaders/aha_1001.txt"), "--sim", "--seconds", "1", "--speed", "6.25"});
    EXPECT_TRUE(FailedWithOneLine(result, 1, "would play at 63, which the device's clock cannot (92 to 100000)"))
        << result.Err;
}

} // namespace

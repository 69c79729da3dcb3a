// The sources of the usual conformance steps: a sine sweep in a plan, played
// as one step per frequency (each measured in what the virtual simulator
// captured), and a DC offset and mains added to a source, refused with the
// reason where the device cannot play them.
#include "tool_checks.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

namespace {

// A sine's frequency, amplitude peak to peak and middle, measured from
// values at rate: its rising crossings of the middle, each placed between
// two samples.
struct SINE_MEASURE {
    double Frequency = 0;
    double PeakToPeak = 0;
    double Middle = 0;
};

SINE_MEASURE MeasureSine(const std::vector<double>& values, double rate)
{
    SINE_MEASURE measure;
    if (values.size() < 2) {
        return measure;
    }
    const auto range = std::minmax_element(values.begin(), values.end());
    measure.PeakToPeak = *range.second - *range.first;
    measure.Middle = (*range.second + *range.first) / 2;
    std::vector<double> crossings;
    for (size_t i = 1; i < values.size(); ++i) {
        const double a = values[i - 1] - measure.Middle, b = values[i] - measure.Middle;
        if (a < 0 && b >= 0) {
            crossings.push_back(double(i - 1) + a / (a - b));
        }
    }
    if (crossings.size() >= 2) {
        measure.Frequency = double(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
    }
    return measure;
}

TEST(Sources, ASweepPlaysEachFrequencyAsAStepOfItsOwn)
{
    CScratchDir dir;
    const double kFrequencies[] = {2, 5, 40, 100};
    std::ofstream(dir.File("sweep.toml")) << "[[step]]\nname = \"Response\"\nsweep = [2, 5, 40, 100]\n"
                                             "amplitude = 1\nseconds = 2\ndc_offset = 0.2\n";
    const TOOL_RESULT result = RunTool(
        {"run", "sweep.toml", "--sim", "--sim-capture", dir.File("cap"), "--report", dir.File("report")}, dir.Path());
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("plan: sweep (4 steps)"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("step 3/4: Response: 40 Hz"), std::string::npos) << result.Out;

    // Each step is a run of its own in the capture: lead II at its frequency,
    // a 1 mV (peak to peak) sine around the offset.
    CSV_TABLE table;
    ASSERT_TRUE(ParseCsv(ReadWholeFile(dir.File("cap.csv")), table));
    const int run = ColumnOf(table, "run"), lead = ColumnOf(table, "II_mV");
    ASSERT_GE(run, 0);
    ASSERT_GE(lead, 0);
    std::vector<std::vector<double>> runs;
    for (const auto& row : table.Rows) {
        const size_t index = size_t(row[size_t(run)]);
        runs.resize(std::max(runs.size(), index + 1));
        runs[index].push_back(row[size_t(lead)]);
    }
    ASSERT_EQ(runs.size(), 4u);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kFrequencies[i]);
        ASSERT_GE(runs[i].size(), 2000u);
        const SINE_MEASURE measure = MeasureSine(runs[i], 1000.0);
        EXPECT_NEAR(measure.Frequency, kFrequencies[i], kFrequencies[i] * 0.005);
        // The peaks of the sine's samples (at 100 Hz ten a period: 0.951 of
        // its amplitude), within a DAC step or two.
        double high = -1, low = 1;
        for (int n = 0; n < 1000; ++n) {
            const double v = std::sin(6.283185307179586 * kFrequencies[i] * n / 1000.0) / 2;
            high = std::max(high, v);
            low = std::min(low, v);
        }
        EXPECT_NEAR(measure.PeakToPeak, high - low, 0.006);
        EXPECT_NEAR(measure.Middle, 0.2, 0.01);
    }

    // The report gives each step the sine's reference values and the offset.
    const nlohmann::json report = nlohmann::json::parse(ReadWholeFile(dir.File("report/report.json")), nullptr, false);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(report["steps"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const nlohmann::json& reference = report["steps"][i]["reference"];
        EXPECT_EQ(reference.value("frequency_hz", 0.0), kFrequencies[i]);
        EXPECT_EQ(reference.value("amplitude_mv", 0.0), 1.0);
        EXPECT_EQ(reference.value("dc_offset_mv", 0.0), 0.2);
    }
}

struct REFUSED {
    const char* Step;   // the [[step]]'s keys
    const char* Reason; // what pulx run --check says
};

const REFUSED kRefusedPlans[] = {
    {"sweep = [1, 150]\namplitude = 1\nseconds = 1\n",
     "line 2: step 1: sweep frequency 150 Hz: the simulator's sine generator plays 0.01 to 100 Hz"},
    {"sweep = [0.005]\namplitude = 1\nseconds = 1\n", "line 2: step 1: sweep frequency 0.005 Hz"},
    {"sweep = [1.234]\namplitude = 1\nseconds = 1\n",
     "line 2: step 1: sweep frequency 1.234 Hz: the simulator's sine generator plays frequencies to 0.01 Hz"},
    {"sweep = []\namplitude = 1\nseconds = 1\n", "line 2: step 1: 'sweep' must be an array of frequencies"},
    {"sweep = [1]\nseconds = 1\n", "line 2: step 1: a 'sweep' needs 'amplitude'"},
    {"sweep = [1]\namplitude = 1\n", "line 2: step 1: a 'sweep' needs 'seconds'"},
    {"sweep = [1]\namplitude = 11\nseconds = 1\n", "line 3: step 1: 'amplitude' must be above 0 and at most 10 mV"},
    {"source = \"atlas:CAL20000\"\nsweep = [1]\namplitude = 1\nseconds = 1\n",
     "line 2: step 1: a step plays a 'sweep' or a 'source', not both"},
    {"source = \"atlas:CAL20000\"\namplitude = 1\n", "line 3: step 1: 'amplitude' belongs to a 'sweep'"},
    {"source = \"atlas:CAL20000\"\ndc_offset = 12\n", "line 3: step 1: the DC offset must be -10 to 10 mV"},
    {"source = \"atlas:CAL20000\"\nmains = \"50\"\n", "line 3: step 1: the mains '50' must be HZ:MV"},
    {"source = \"atlas:CAL20000\"\nmains = { frequency = 50 }\n",
     "line 3: step 1: 'mains' needs both 'frequency' (Hz) and 'amplitude'"},
    {"source = \"atlas:CAL20000\"\nmains = { frequency = 50, amplitude = 0.1, phase = 0 }\n",
     "line 3: step 1: unknown key 'phase' in 'mains'"},
    {"pause = \"plug in\"\ndc_offset = 0.5\n", "line 1: step 1: a pause step takes only 'pause' and 'name'"},
};

class RefusedSourcePlan : public ::testing::TestWithParam<REFUSED> {};

TEST_P(RefusedSourcePlan, NamesTheLineAndTheReason)
{
    CScratchDir dir;
    std::ofstream(dir.File("plan.toml")) << "[[step]]\n" << GetParam().Step;
    EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "plan.toml", "--check"}, dir.Path()), 1,
                                  std::string("pulx: plan.toml ") + GetParam().Reason));
}

INSTANTIATE_TEST_SUITE_P(Plans, RefusedSourcePlan, ::testing::ValuesIn(kRefusedPlans));

TEST(Sources, WhatIsAddedIsRefusedWhereTheDeviceCannotPlayIt)
{
    // 200 Hz has fewer than two samples a period at record 100's 360 per
    // second: refused before any output, in pulx play and in a plan.
    const TOOL_RESULT play =
        RunTool({"play", TestData("wfdb/100.hea"), "--sim", "--seconds", "1", "--mains", "200:0.1"});
    EXPECT_TRUE(FailedWithOneLine(play, 1,
                                  "pulx: '100' cannot be played with mains 200 Hz 0.1 mV: a mains of 200 Hz needs "
                                  "more than two frames a period: the output plays 360 frames per second"));
    CScratchDir dir;
    std::ofstream(dir.File("plan.toml")) << "[[step]]\nsource = \"" << TestData("wfdb/100.hea")
                                         << "\"\nmains = \"200:0.1\"\n";
    const TOOL_RESULT check = RunTool({"run", "plan.toml", "--check"}, dir.Path());
    EXPECT_EQ(check.ExitStatus, 1);
    EXPECT_NE(check.Out.find("cannot be played: '100' cannot be played with mains 200 Hz"), std::string::npos)
        << check.Out;
    const struct {
        std::vector<std::string> Args;
        const char* Reason;
    } kUsage[] = {
        {{"--mains", "50"}, "pulx: --mains: the mains '50' must be HZ:MV"},
        {{"--mains", "50:0"}, "pulx: the mains needs a frequency above 0 Hz and an amplitude above 0"},
        {{"--dc-offset", "11"}, "pulx: the DC offset must be -10 to 10 mV"},
    };
    for (const auto& c : kUsage) {
        std::vector<std::string> args = {"play", "sine:5:1", "--sim", "--seconds", "1"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        EXPECT_TRUE(FailedWithOneLine(RunTool(args), 2, c.Reason)) << c.Args[0];
    }
}

TEST(Sources, FramesThatAnOffsetPushesBeyondTheRangeAreCounted)
{
    // A 1 mV sine around 4.8 mV: its upper half lies beyond the 5 mV range.
    const TOOL_RESULT result = RunTool({"play", "sine:5:1", "--sim", "--seconds", "1", "--dc-offset", "4.8"});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("added: offset 4.8 mV"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(" frames limited to the outputs' range"), std::string::npos) << result.Out;
}

} // namespace

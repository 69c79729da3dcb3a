// pulx play from a start second, and an atlas record with its noise signal:
// what the virtual simulator played, read back as a record, against what
// pulx preview shows of the loaded source.
#include "tool_checks.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kOutputs[] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

CSV_TABLE Preview(std::vector<std::string> args)
{
    args.insert(args.begin(), "preview");
    const TOOL_RESULT result = RunTool(args);
    CSV_TABLE table;
    EXPECT_TRUE(Succeeded(result) && ParseCsv(result.Out, table)) << result.Out.substr(0, 300);
    return table;
}

// Plays args on a virtual simulator and returns its capture as previewed
// through the library (the first `seconds` of it).
CSV_TABLE PlayAndCapture(const CScratchDir& dir, std::vector<std::string> args, const std::string& seconds,
                         TOOL_RESULT* played)
{
    args.insert(args.begin(), "play");
    args.insert(args.end(), {"--sim", "--sim-capture", dir.File("cap")});
    *played = RunTool(args);
    EXPECT_TRUE(Succeeded(*played));
    return Preview({dir.File("cap.hea"), "--seconds", seconds});
}

// The largest difference of the eight outputs over the first rows.
double LargestDifference(const CSV_TABLE& a, const CSV_TABLE& b, size_t rows)
{
    double largest = 0.0;
    for (const char* name : kOutputs) {
        const int ca = ColumnOf(a, name);
        const int cb = ColumnOf(b, name);
        EXPECT_GE(ca, 0) << name;
        EXPECT_GE(cb, 0) << name;
        if (ca < 0 || cb < 0) {
            return 1e9;
        }
        for (size_t i = 0; i < rows; ++i) {
            largest = std::max(largest, std::fabs(a.Rows[i][size_t(ca)] - b.Rows[i][size_t(cb)]));
        }
    }
    return largest;
}

TEST(Play, StartSecondPlaysFromThatSecond)
{
    // ANE20001 repeats every 1.5 s: its second 1 is not its second 0.
    CScratchDir dir;
    TOOL_RESULT played;
    const CSV_TABLE capture = PlayAndCapture(dir, {"atlas:ANE20001", "--start", "1", "--seconds", "1"}, "1", &played);
    EXPECT_TRUE(Contains(played.Out, "record position 0:02.0; the time given was played")) << played.Out;
    EXPECT_TRUE(Contains(played.Out, " 0 underruns, 0 counter gaps")) << played.Out;
    const CSV_TABLE fromOne = Preview({"atlas:ANE20001", "--start", "1", "--seconds", "1"});
    const CSV_TABLE fromZero = Preview({"atlas:ANE20001", "--seconds", "1"});
    ASSERT_GE(capture.Rows.size(), 1000u);
    ASSERT_EQ(fromOne.Rows.size(), 1000u);
    ASSERT_EQ(fromZero.Rows.size(), 1000u);
    EXPECT_LT(LargestDifference(capture, fromOne, 1000), 0.006);
    EXPECT_GT(LargestDifference(capture, fromZero, 1000), 0.5) << "second 0 was played";
}

TEST(Play, OtherTimeFormsStartAtTheirWholeSecond)
{
    // ANE20001 at 1000 Hz: sample 1000, 1.5 s and 0:01.999 all start output
    // at second 1, the fractions with a warning that says so.
    const CSV_TABLE fromOne = Preview({"atlas:ANE20001", "--start", "1", "--seconds", "1"});
    ASSERT_EQ(fromOne.Rows.size(), 1000u);
    for (const std::string start : {"s1000", "1.5", "0:01.999"}) {
        CScratchDir dir;
        TOOL_RESULT played;
        const CSV_TABLE capture =
            PlayAndCapture(dir, {"atlas:ANE20001", "--start", start, "--seconds", "0:01"}, "1", &played);
        ASSERT_GE(capture.Rows.size(), 1000u) << start;
        EXPECT_LT(LargestDifference(capture, fromOne, 1000), 0.006) << start;
        EXPECT_EQ(Contains(played.Err, "warning: --start " + start + ": output starts at whole seconds, from 1 s"),
                  start[0] != 's')
            << played.Err;
    }
}

TEST(Play, AtlasNoiseSignalIsPlayedOnEveryOutput)
{
    // CAL20000 with the 50 Hz noise: what was played is the record plus a
    // 25 microvolt sine of 20 samples' period on every output.
    CScratchDir dir;
    TOOL_RESULT played;
    const CSV_TABLE capture = PlayAndCapture(dir, {"atlas:CAL20000+50HZ", "--seconds", "1"}, "1", &played);
    EXPECT_TRUE(Contains(played.Out, "CAL20000+50HZ: 8 signals at 1000 Hz")) << played.Out;
    const CSV_TABLE clean = Preview({"atlas:CAL20000", "--seconds", "1"});
    ASSERT_GE(capture.Rows.size(), 1000u);
    ASSERT_EQ(clean.Rows.size(), 1000u);
    for (const char* name : kOutputs) {
        SCOPED_TRACE(name);
        const int c = ColumnOf(capture, name);
        ASSERT_GE(c, 0);
        double largest = 0.0;
        for (size_t i = 0; i < 1000; ++i) {
            const double noise = capture.Rows[i][size_t(c)] - clean.Rows[i][size_t(c)];
            const double expected = 0.025 * std::sin(2.0 * M_PI * 50.0 * double(i) / 1000.0);
            ASSERT_NEAR(noise, expected, 0.006) << "sample " << i;
            largest = std::max(largest, std::fabs(noise));
        }
        EXPECT_GT(largest, 0.019);
    }
}

TEST(Play, NoiseOptionAddsTheNamedNoiseToCseAndAtlasRecords)
{
    // A CSE record plays with the noise signal that --noise names; without a
    // name there is nothing to add, which is said.
    const std::string cse = std::string(PULX_TEST_DATA) + "/loaders/cse_mo1_001.dcd";
    CScratchDir dir;
    TOOL_RESULT played;
    const CSV_TABLE capture = PlayAndCapture(dir, {cse, "--noise", "50HZ", "--seconds", "1"}, "1", &played);
    const CSV_TABLE clean = Preview({cse, "--seconds", "1"});
    ASSERT_GE(capture.Rows.size(), 200u);
    ASSERT_GE(clean.Rows.size(), 200u);
    const double largest = LargestDifference(capture, clean, 200);
    EXPECT_GT(largest, 0.019);
    EXPECT_LT(largest, 0.032);

    CScratchDir quiet;
    const CSV_TABLE noiseless = PlayAndCapture(quiet, {cse, "--seconds", "1"}, "1", &played);
    ASSERT_GE(noiseless.Rows.size(), 200u);
    EXPECT_LT(LargestDifference(noiseless, clean, 200), 0.006);

    struct BAD_NOISE {
        std::vector<std::string> Args;
        const char* Fragment;
    };
    const BAD_NOISE cases[] = {
        {{"play", "atlas:CAL20000", "--noise", "--sim"}, "--noise needs a noise signal"},
        {{"play", cse, "--noise", "--sim"}, "--noise needs a noise signal for a CSE record"},
        {{"play", "atlas:CAL20000", "--noise", "NOPE", "--sim"}, "no atlas noise 'NOPE'"},
        {{"play", std::string(PULX_TEST_DATA) + "/wfdb/100s.hea", "--noise", "50HZ", "--sim"},
         "--noise applies to atlas and CSE records"},
    };
    for (const BAD_NOISE& c : cases) {
        const TOOL_RESULT result = RunTool(c.Args);
        EXPECT_EQ(result.ExitStatus, 2) << c.Fragment; // the command line is wrong whatever the files hold
        EXPECT_TRUE(Contains(result.Err, c.Fragment)) << result.Err;
    }
}

} // namespace

// What a plan run may not call passed: a trial that --max-seconds cut (its
// steps say so in the terminal and every report, JUnit skips them), and a
// plan whose step cannot be played, which --check names before any device
// is touched.
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <regex>

namespace {

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

TEST(RunTrial, StepsCutByMaxSecondsAreATrialNeverAPass)
{
    CScratchDir dir;
    // Cut: 3 s asked; not cut: 0.5 s; cut: record 100s to its end (60 s).
    WriteFile(dir.File("plan.toml"), "name = \"trial\"\n[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 3\n"
                                     "[[step]]\nsource = \"sine:5:1\"\nseconds = 0.5\n"
                                     "[[step]]\nsource = \"" + TestData("wfdb/100s.hea") + "\"\n");
    const TOOL_RESULT result =
        RunTool({"run", "plan.toml", "--sim", "--max-seconds", "1", "--report", "out"}, dir.Path(), 120000);
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
    EXPECT_EQ(result.Err, "pulx: a trial, not a pass: 2 of 3 steps cut to 1 s (--max-seconds)\n");
    EXPECT_NE(result.Out.find("step 1/3: trial: cut to 1 s\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("step 2/3: played, not checked\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("step 3/3: trial: cut to 1 s\n"), std::string::npos) << result.Out;
    EXPECT_EQ(result.Out.find("steps passed"), std::string::npos) << result.Out;

    const nlohmann::json report = nlohmann::json::parse(ReadWholeFile(dir.File("out/report.json")), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["passed"], false);
    EXPECT_EQ(report["trial"], true);
    EXPECT_EQ(report["stopped"], false);
    const struct {
        const char* Result;
        const char* Reason;
        double Seconds;
    } kSteps[] = {{"trial", "cut to 1 s", 1.0}, {"played, not checked", "", 0.5}, {"trial", "cut to 1 s", 1.0}};
    ASSERT_EQ(report["steps"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const nlohmann::json& step = report["steps"][i];
        EXPECT_EQ(step["result"], kSteps[i].Result) << step.dump();
        EXPECT_EQ(step["reason"], kSteps[i].Reason) << step.dump();
        EXPECT_EQ(step["cut"], kSteps[i].Reason[0] != '\0') << step.dump();
        EXPECT_NEAR(step["seconds_played"].get<double>(), kSteps[i].Seconds, 0.0015) << step.dump();
    }
    const std::string junit = ReadWholeFile(dir.File("out/report.xml"));
    EXPECT_EQ(Count(junit, "<skipped message=\"cut to 1 s\"/>"), 2u) << junit;
    EXPECT_EQ(Count(junit, "<failure"), 0u) << junit;
    // The step that played whole has no checks: skipped as not checked.
    EXPECT_EQ(Count(junit, "<skipped message=\"played, not checked\"/>"), 1u) << junit;
    EXPECT_NE(junit.find("skipped=\"3\""), std::string::npos) << junit;
    const std::string html = ReadWholeFile(dir.File("out/report.html"));
    EXPECT_NE(html.find("<span class=\"trial\">trial, not a pass</span></h1>"), std::string::npos);
    EXPECT_EQ(Count(html, "cut to 1 s"), 4u) << "in the table and in the section of each cut step";
}

// A plan whose second step cannot be played: --check names it and fails,
// without a device (none is asked for).
struct CHECK_CASE {
    const char* Name;
    const char* Step;   // the second step's lines
    const char* Reason; // in its line and the one line on standard error
};

void PrintTo(const CHECK_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

const CHECK_CASE kCheckCases[] = {
    {"RecordThatDoesNotExist", "source = \"nothere.hea\"", "cannot open './nothere.hea': No such file or directory"},
    {"SignalFileShorterThanItsHeader", "source = \"cut.hea\"",
     "cut.dat holds 360 of 3600 frames that its header promises: the rest would play as 0 mV"},
    {"EmptySignalFile", "source = \"empty.hea\"", "empty.dat holds 0 of 3600 frames that its header promises"},
    // A device is no signal file: the load refuses it.
    {"SignalFileLinkedToDevNull", "source = \"null.hea\"",
     "record './null.hea': its signal file: './null.dat' is not a regular file"},
    {"StartBeyondTheEnd", "source = \"atlas:CAL20000\"\nstart = 100", "start 100 s is beyond the end of 'CAL20000'"},
};

class RunCheck : public ::testing::TestWithParam<CHECK_CASE> {};

TEST_P(RunCheck, NamesAStepThatCannotBePlayed)
{
    const CHECK_CASE& c = GetParam();
    CScratchDir dir;
    // Record 100s's first 360 frames (2 signals, format 212: 1080 bytes)
    // under headers that promise 3600.
    const std::string frames = ReadWholeFile(TestData("wfdb/100s.dat")).substr(0, 1080);
    for (const char* name : {"cut", "empty", "null"}) {
        WriteFile(dir.File(std::string(name) + ".hea"),
                  std::string(name) + " 2 360 3600\n" + name + ".dat 212 200 11 1024 995 0 0 MLII\n" + name +
                      ".dat 212 200 11 1024 1011 0 0 V5\n");
    }
    WriteFile(dir.File("cut.dat"), frames);
    WriteFile(dir.File("empty.dat"), "");
    ASSERT_EQ(symlink("/dev/null", dir.File("null.dat").c_str()), 0);
    WriteFile(dir.File("plan.toml"), std::string("[[step]]\nsource = \"atlas:CAL20000\"\n[[step]]\n") + c.Step + "\n");
    const TOOL_RESULT result = RunTool({"run", "plan.toml", "--check"}, dir.Path());
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
    EXPECT_TRUE(std::regex_search(result.Out, std::regex("\n1\\. step 1 \\(line 1\\): atlas:CAL20000\n"))) << result.Out;
    EXPECT_NE(result.Out.find("\n2. step 2 (line 3): "), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(std::string(": cannot be played: ") + c.Reason), std::string::npos) << result.Out;
    // The last line on standard error (a load may warn before it) names the step.
    const std::string last = result.Err.substr(result.Err.rfind("pulx: "));
    EXPECT_EQ(last.rfind("pulx: 1 of 2 steps cannot be played; the first: step 2 (line 3): ", 0), 0u) << result.Err;
    EXPECT_NE(last.find(c.Reason), std::string::npos) << result.Err;
}

INSTANTIATE_TEST_SUITE_P(Plans, RunCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CHECK_CASE>& info) { return info.param.Name; });

} // namespace

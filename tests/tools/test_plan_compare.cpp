// Plans that compare the device under test's recording with what a step
// played, on the virtual simulator, with pulx dut standing in for the
// device: a clean recording passes, a gain error on V2 fails its step by
// name, a delay with a low-pass is measured (the filter's own delay counted)
// and a sine's amplitude response found; the reports (JSON, JUnit, HTML,
// PDF) show each lead's figures and verdict, the PDF an overlay page of the
// failed lead. The example plans that compare run with recordings made in
// the test's folder (pulx run --recordings).
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

constexpr double kPi = 3.14159265358979323846;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A recording pulx dut makes of source, with the device's faults.
struct RECORDING {
    const char* Source;
    const char* Name; // under dut/
    std::vector<std::string> Faults;
};

void MakeRecordings(const CScratchDir& dir, const std::vector<RECORDING>& recordings, double seconds)
{
    ASSERT_EQ(mkdir(dir.File("dut").c_str(), 0755), 0);
    for (const RECORDING& r : recordings) {
        std::vector<std::string> args{"dut", r.Source, "--seconds", std::to_string(seconds), "-o",
                                      dir.File(std::string("dut/") + r.Name), "--write", "wfdb"};
        args.insert(args.end(), r.Faults.begin(), r.Faults.end());
        ASSERT_TRUE(Succeeded(RunTool(args))) << r.Name;
    }
}

const nlohmann::json& LeadOf(const nlohmann::json& compare, const std::string& name)
{
    for (const nlohmann::json& lead : compare["leads"]) {
        if (lead["lead"] == name) {
            return lead;
        }
    }
    static const nlohmann::json kNone;
    ADD_FAILURE() << "no lead " << name << " in " << compare;
    return kNone;
}

const char* const kPlan = R"(name = "Device under test"
[[step]]
name = "clean"
source = "ecg:75"
seconds = 4
[step.compare]
recording = "dut/clean.hea"
gain = "5%"
[[step.check]]
key = "hr"
expect = "heart_rate"
tolerance = "5%"

[[step]]
name = "V2 gain"
source = "ecg:75"
seconds = 4
[step.compare]
recording = "dut/v2-gain.hea"
gain = "5%"
[[step.check]]
key = "hr"
expect = "heart_rate"
tolerance = "5%"

[[step]]
name = "delay and low-pass"
source = "ecg:75"
seconds = 4
[step.compare]
recording = "dut/delay.hea"
gain = "10%"
expected_delay = "44ms"
delay = "1ms"
noise = "0.2mV"

[[step]]
name = "sine through the low-pass"
source = "sine:40:1"
seconds = 4
[step.compare]
recording = "dut/sine.hea"
gain = "50%"
expected_delay = "43ms"
delay = "1ms"
response = "35%"
)";

TEST(PlanCompare, TheRecordingsOfTheDeviceUnderTestGiveEachStepItsVerdict)
{
    CScratchDir dir;
    MakeRecordings(dir,
                   {{"ecg:75", "clean", {}},
                    {"ecg:75", "v2-gain", {"--gain-error", "V2=8%"}},
                    {"ecg:75", "delay", {"--delay", "40", "--low-pass", "40"}},
                    {"sine:40:1", "sine", {"--delay", "40", "--low-pass", "40"}}},
                   4);
    WriteFile(dir.File("plan.toml"), kPlan);
    // The monitor's heart rate, read at the bench: within 5 % of 75/min in
    // both steps, so that the second fails on its recording alone.
    WriteFile(dir.File("readings.toml"), "[1]\nhr = 74\n[2]\nhr = 76\n");
    ASSERT_TRUE(Succeeded(RunTool({"run", "plan.toml", "--check"}, dir.Path())));
    const TOOL_RESULT result = RunTool(
        {"run", "plan.toml", "--sim", "--report", "report", "--readings", "readings.toml"}, dir.Path(), 300000);
    ASSERT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "1 of 4 steps failed; the first: step 2 (V2 gain): V2: gain error +8.0 % "
                                     "(tolerance 5 %)"))
        << result.Err;

    const nlohmann::json json = nlohmann::json::parse(ReadWholeFile(dir.File("report/report.json")));
    const nlohmann::json& steps = json["steps"];
    ASSERT_EQ(steps.size(), 4u);
    const char* const results[] = {"passed", "failed", "passed", "passed"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(steps[i]["name"].get<std::string>());
        EXPECT_EQ(steps[i]["result"], results[i]);
        EXPECT_EQ(steps[i]["compare"]["compared"], true);
        EXPECT_EQ(steps[i]["compare"]["passed"], i != 1);
    }
    // The readings are checks beside the comparison: both passed.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(steps[i]["checks"].size(), 1u);
        EXPECT_EQ(steps[i]["checks"][0]["verdict"], "passed") << steps[i]["checks"];
    }
    // The clean recording: every lead compared and within a tenth of a
    // percent; the figures the plan does not give are compare's, and said so.
    for (const nlohmann::json& lead : steps[0]["compare"]["leads"]) {
        EXPECT_EQ(lead["compared"], true) << lead;
        EXPECT_LT(std::fabs(lead["gain_error_percent"].get<double>()), 0.1) << lead;
    }
    EXPECT_TRUE(Contains(steps[0]["compare"]["tolerances_text"], "gain 5 %, delay 10 ms"));
    EXPECT_TRUE(Contains(steps[0]["compare"]["tolerances_text"], "example defaults, as the plan gives none: delay"));
    // V2's gain, and V2 alone.
    EXPECT_EQ(steps[1]["reason"], "V2: gain error +8.0 % (tolerance 5 %)");
    EXPECT_EQ(steps[1]["compare"]["failures"], nlohmann::json::array({"V2: gain error +8.0 % (tolerance 5 %)"}));
    EXPECT_NEAR(LeadOf(steps[1]["compare"], "V2")["gain_error_percent"].get<double>(), 8.0, 0.1);
    EXPECT_EQ(LeadOf(steps[1]["compare"], "V1")["passed"], true);
    // A first-order low-pass delays an ECG's low frequencies by 1 / (2 pi fc)
    // on top of the device's 40 ms, and a sine at its corner by an eighth of
    // its period, passing 1/sqrt(2) of it.
    for (const nlohmann::json& lead : steps[2]["compare"]["leads"]) {
        EXPECT_NEAR(lead["delay_ms"].get<double>(), 40 + 1000 / (2 * kPi * 40), 1.0) << lead;
    }
    int sines = 0;
    for (const nlohmann::json& lead : steps[3]["compare"]["leads"]) {
        if (lead["compared"] == true) {
            ++sines;
            EXPECT_NEAR(lead["delay_ms"].get<double>(), 40 + 1000.0 / 40 / 8, 1.0) << lead;
            EXPECT_NEAR(lead["response"].get<double>(), std::sqrt(0.5), 0.02 * std::sqrt(0.5)) << lead;
        }
    }
    EXPECT_EQ(sines, 11); // III is flat where I and II play the same sine

    const std::string xml = ReadWholeFile(dir.File("report/report.xml"));
    EXPECT_TRUE(Contains(xml, "<failure message=\"V2: gain error +8.0 % (tolerance 5 %)\"")) << xml;
    EXPECT_TRUE(Contains(xml, "\nV2: gain error +8.00 %, delay ")) << xml;
    EXPECT_TRUE(Contains(xml, ", response 70.")) << xml;
    const std::string html = ReadWholeFile(dir.File("report/report.html"));
    EXPECT_TRUE(Contains(html, "<tr><td>V2</td><td>8.00 %</td>")) << html.substr(0, 4000);
    EXPECT_TRUE(Contains(html, "<br>V2: gain error +8.0 % (tolerance 5 %)</td></tr>"));
    EXPECT_TRUE(Contains(html, "alt=\"played and recorded traces of the failed leads\" src=\"data:image/png;base64,"));

    // The PDF's overlay page follows step 2's strip, and only step 2 has one.
    const std::string text = dir.File("report.txt");
    ASSERT_EQ(std::system(("pdftotext '" + dir.File("report/report.pdf") + "' '" + text + "'").c_str()), 0)
        << "pdftotext (Debian poppler-utils)";
    const std::string pdf = ReadWholeFile(text);
    EXPECT_TRUE(Contains(pdf, "Step 2: V2 gain, lead V2 played and recorded")) << pdf;
    EXPECT_TRUE(Contains(pdf, "recorded by dut/v2-gain.hea (aligned)")) << pdf;
    EXPECT_FALSE(Contains(pdf, "Step 1: clean, lead")) << pdf;
}

// A recording that is not there, or is no recording, is named by --check
// and fails its step with the reason; a plan's bad tolerance, and a
// comparison on a sweep, are refused with the line.
TEST(PlanCompare, ARecordingThatCannotBeReadFailsItsStep)
{
    CScratchDir dir;
    WriteFile(dir.File("plan.toml"), "[[step]]\nsource = \"ecg:75\"\nseconds = 1\n[step.compare]\n"
                                     "recording = \"dut/missing.hea\"\n");
    const TOOL_RESULT check = RunTool({"run", "plan.toml", "--check"}, dir.Path());
    EXPECT_EQ(check.ExitStatus, 1);
    EXPECT_TRUE(Contains(check.Out, "1. step 1 (line 1): ecg:75: cannot be played: cannot read the recording "
                                    "'./dut/missing.hea': No such file or directory\n"))
        << check.Out;
    const TOOL_RESULT run = RunTool({"run", "plan.toml", "--sim", "--report", "report"}, dir.Path(), 120000);
    EXPECT_EQ(run.ExitStatus, 1);
    EXPECT_TRUE(Contains(run.Err, "step 1 (step 1): cannot read the recording './dut/missing.hea'")) << run.Err;

    WriteFile(dir.File("bad.toml"), "[[step]]\nsource = \"ecg:75\"\nseconds = 1\n[step.compare]\n"
                                    "recording = \"x.hea\"\ngain = \"five\"\n");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "bad.toml", "--check"}, dir.Path()), 1,
                                  "bad.toml line 6: step 1: compare: 'gain' 'five' is not a number at least 0"));
    WriteFile(dir.File("key.toml"), "[[step]]\nsource = \"ecg:75\"\nseconds = 1\n[step.compare]\ngain = 5\n");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "key.toml", "--check"}, dir.Path()), 1,
                                  "compare: 'recording' is missing"));
    WriteFile(dir.File("sweep.toml"), "[[step]]\nsweep = [1, 10]\namplitude = 1\nseconds = 1\n[step.compare]\n"
                                      "recording = \"x.hea\"\n");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "sweep.toml", "--check"}, dir.Path()), 1,
                                  "sweep.toml line 2: step 1: 'compare' takes one recording, and a 'sweep' plays "
                                  "several sines"));
}

struct EXAMPLE_CASE {
    const char* Plan;
    std::vector<RECORDING> Recordings;
    int Status;
    std::vector<std::string> Results;
    const char* Named; // a failure of the last step, or null
};

const EXAMPLE_CASE kExamples[] = {
    {"frequency-response.toml",
     {{"sine:1:1", "sine-1hz", {}}, {"sine:10:1", "sine-10hz", {}}, {"sine:40:1", "sine-40hz", {}}},
     0, {"passed", "passed", "passed"}, nullptr},
    // A device whose 40 Hz low-pass passes 10 Hz within 5 % but not 40 Hz.
    {"frequency-response.toml",
     {{"sine:1:1", "sine-1hz", {"--low-pass", "40"}},
      {"sine:10:1", "sine-10hz", {"--low-pass", "40"}},
      {"sine:40:1", "sine-40hz", {"--low-pass", "40"}}},
     1, {"passed", "passed", "failed"}, "II: amplitude response 70.7 % at 40 Hz (tolerance 5 %)"},
    {"amplitude-accuracy.toml",
     {{"sine:10:0.5", "sine-0.5mv", {}}, {"sine:10:1", "sine-1mv", {}}, {"sine:10:2", "sine-2mv", {}},
      {"ecg:75", "ecg-75", {}}},
     0, {"passed", "passed", "passed", "passed"}, nullptr},
};

TEST(PlanCompare, TheExamplePlansRunWithRecordingsFromAnotherFolder)
{
    for (const EXAMPLE_CASE& c : kExamples) {
        SCOPED_TRACE(c.Plan);
        CScratchDir dir;
        MakeRecordings(dir, c.Recordings, 5);
        const std::string plan = std::string(PULX_EXAMPLE_PLANS) + "/" + c.Plan;
        const std::string text = ReadWholeFile(plan);
        EXPECT_TRUE(Contains(text, "It is an example")) << text;
        ASSERT_TRUE(Succeeded(RunTool({"run", plan, "--check", "--recordings", dir.Path()})));
        const TOOL_RESULT result =
            RunTool({"run", plan, "--sim", "--recordings", dir.Path(), "--report", dir.File("report")}, "", 300000);
        EXPECT_EQ(result.ExitStatus, c.Status) << result.Err;
        const nlohmann::json json = nlohmann::json::parse(ReadWholeFile(dir.File("report/report.json")));
        ASSERT_EQ(json["steps"].size(), c.Results.size());
        for (size_t i = 0; i < c.Results.size(); ++i) {
            EXPECT_EQ(json["steps"][i]["result"], c.Results[i]) << json["steps"][i]["reason"];
            EXPECT_EQ(json["steps"][i]["compare"]["compared"], true);
        }
        if (c.Named != nullptr) {
            const std::vector<std::string> failures = json["steps"].back()["compare"]["failures"];
            EXPECT_NE(std::find(failures.begin(), failures.end(), c.Named), failures.end()) << json["steps"].back();
        }
    }
}

} // namespace

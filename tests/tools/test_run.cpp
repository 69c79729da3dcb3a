// pulx run: plans read and refused with the line and key, the example plans
// played on the virtual simulator with their reports, a step with a device
// fault failing the run and named in every report, operator pauses; the
// reference values of pulx list --details against the atlas models; the
// rate and amplitude the device plays for ecg:BPM:MV.
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

// PULX_EXAMPLE_PLANS comes from the build as a string literal, so the tests read the example plans
// from that directory whatever directory they are started in.
std::string ExamplePlan(const std::string& name)
{
    return std::string(PULX_EXAMPLE_PLANS) + "/" + name;
}

// Replaces the whole file. Binary mode keeps line ends and NUL bytes as given, which the line
// numbers and the NUL case rely on. The stream is a temporary, so it is flushed and closed at the
// end of the statement, before a RunTool call that follows reads the file.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Parses without exceptions: text that is not JSON comes back as a discarded value, for which
// is_object() is false. Tests should assert is_object() before they index, since operator[] on a
// const object needs the key to be there.
nlohmann::json ReadJson(const std::string& path)
{
    const std::string text = ReadWholeFile(path);
    return nlohmann::json::parse(text, nullptr, false);
}

// Counts matches that do not overlap, because the search goes on behind the whole match: "aa" is
// found twice in "aaaa". The text searched for must not be empty, or the position would never move
// and the loop would not end.
size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// ---- plans read ---------------------------------------------------------------

struct BAD_PLAN {
    // The plan file's whole text, as a C string: whatever stands behind a NUL byte is lost when it
    // is copied into a std::string.
    const char* Text;
    // A reason that starts with a colon belongs to the file as a whole and names no line; the test
    // joins the other reasons to the file name with a space.
    const char* Reason; // in the one line of the refusal, after "plan.toml"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BAD_PLAN. With it a failed case is shown by its reason instead of by the bytes of the struct.
void PrintTo(const BAD_PLAN& plan, std::ostream* out)
{
    *out << plan.Reason;
}

const BAD_PLAN kBadPlans[] = {
    {"name = \"x\"\n", ": no [[step]]"},
    {"step = 5\n", "line 1: 'step' must be an array of tables"},
    {"name = 1\n[[step]]\nsource = \"atlas:CAL20000\"\n", "line 1: 'name' must be a string"},
    {"nmae = \"x\"\n[[step]]\nsource = \"atlas:CAL20000\"\n", "line 1: unknown key 'nmae'"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nsecond = 10\n", "line 3: step 1: unknown key 'second'"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nseconds = \"10\"\n", "line 3: step 1: 'seconds' must be a number"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nseconds = -1\n", "line 3: step 1: 'seconds' must be 0 or more"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nseconds = nan\n", "line 3: step 1: 'seconds' must be 0 or more"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nstart = 1.5\n", "line 2: step 1: 'start' must be whole seconds"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nloop = \"yes\"\n", "line 3: step 1: 'loop' must be true or false"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nloop = true\n", "line 2: step 1: 'loop' needs 'seconds'"},
    {"[[step]]\nsource = \"atlas:NOPE\"\n", "line 2: step 1: no atlas record 'NOPE'"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nnoise = \"HUM\"\n", "line 2: step 1: no atlas noise 'HUM'"},
    {"[[step]]\nsource = \"atlas:CAL20000+BL\"\nnoise = \"BL\"\n", "line 2: step 1: the noise is given twice"},
    {"[[step]]\nsource = \"sine:10:1\"\nseconds = 5\nnoise = \"BL\"\n", "line 2: step 1: 'noise' applies to atlas and CSE records"},
    {"[[step]]\nsource = \"sine:10:1\"\n", "line 2: step 1: a generator needs 'seconds'"},
    {"[[step]]\nsource = \"ecg:301\"\nseconds = 5\n", "line 2: step 1: rate '301' of 'ecg:301' is not 30 to 300 beats per minute"},
    {"[[step]]\nsource = \"ecg:60:9\"\nseconds = 5\n", "line 2: step 1: amplitude '9' of 'ecg:60:9' is not 0.1 to 3 mV"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nmap = [\"0=II\"]\n", "line 2: step 1: --map applies to WFDB records only"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nmap = \"0=II\"\n", "line 3: step 1: 'map' must be an array"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nsim_fault = \"sneeze\"\n", "line 3: step 1: unknown simulator fault 'sneeze'"},
    {"[[step]]\npause = \"plug in\"\nseconds = 3\n", "line 1: step 1: a pause step takes only 'pause' and 'name'"},
    {"[[step]]\nname = \"nothing\"\n", "line 1: nothing: a step needs 'source'"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\n[[step]]\nname = \"\"\nsource = \"atlas:CAL20000\"\n",
     "line 4: step 2: 'name' must not be empty"},
    {"[[step]]\nsource = \"atlas:CAL20000\n", "line 2: "},
    {"[[step]]\nsource = \"atlas:CAL20000\"\nsource = \"atlas:CAL20000\"\n", "line 3: "},
    {"x = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n",
     "line 1: keys, tables and arrays nested deeper than 32"},
    // Each part of a dotted key or a table header is a table toml11 builds.
    {"[[step]]\nsource = \"atlas:CAL20000\"\n"
     "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a = 1\n",
     "line 3: keys, tables and arrays nested deeper than 32"},
    {"name = \"x\"\n[b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b.b]\n",
     "line 2: keys, tables and arrays nested deeper than 32"},
    {"x = { a.a.a.a.a.a.a.a = { b.b.b.b.b.b.b.b = [ { c.c.c.c.c.c.c.c = [[[[[[ 1 ]]]]]] } ] } }\n",
     "line 1: keys, tables and arrays nested deeper than 32"},
    {"[[step]]\nsource = \"atlas:CAL20000\"\x00\n", ": holds a NUL byte"},
};

// Holds no state of its own; it only hands one row of kBadPlans to the test through GetParam().
class BadPlan : public ::testing::TestWithParam<BAD_PLAN> {};

// The plan is named relative to the scratch directory the tool runs in, so the message starts with
// a fixed "plan.toml" and not with a path that differs from run to run.
TEST_P(BadPlan, IsRefusedWithTheLineAndTheKey)
{
    const BAD_PLAN& c = GetParam();
    CScratchDir dir;
    // The NUL case holds its byte inside the literal: write what it holds.
    std::string text(c.Text);
    // The case is recognised by the word NUL in its reason, so another row with that word would
    // have its text replaced too.
    if (std::string(c.Reason).find("NUL") != std::string::npos) {
        // The length has to be passed, as the constructor would otherwise stop at the NUL. It is 9
        // characters for the first line, 25 for the second up to its closing quote, then the NUL
        // and the newline: 36. Change it together with the text.
        text = std::string("[[step]]\nsource = \"atlas:CAL20000\"\0\n", 36);
    }
    WriteFile(dir.File("plan.toml"), text);
    const TOOL_RESULT result = RunTool({"run", "plan.toml", "--check"}, dir.Path());
    EXPECT_TRUE(FailedWithOneLine(result, 1, std::string("pulx: plan.toml") + (c.Reason[0] == ':' ? "" : " ") + c.Reason));
}

// No name generator is given, so the tests are numbered by row: a row put in the middle shifts the
// numbers of those behind it.
INSTANTIATE_TEST_SUITE_P(Plans, BadPlan, ::testing::ValuesIn(kBadPlans));

// Checks the nesting count from both sides: a key far too deep has to end in the ordinary one-line
// refusal and not in a crash, and a plan that only looks deep has to be accepted.
TEST(RunPlan, NestingIsCountedBeforeTheParserBuildsIt)
{
    CScratchDir dir;
    // 100000 parts of one dotted key (200 KB): toml11 would build them by
    // recursion and overflow the stack; the count refuses them first.
    std::string deep = "[[step]]\nsource = \"atlas:CAL20000\"\n";
    for (int i = 0; i < 100000; ++i) {
        deep += i == 0 ? "a" : ".a";
    }
    WriteFile(dir.File("deep.toml"), deep + " = 1\n");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "deep.toml", "--check"}, dir.Path()), 1,
                                  "pulx: deep.toml line 3: keys, tables and arrays nested deeper than 32"));
    // Dots and brackets inside strings, quoted keys and comments nest nothing.
    const std::string shapes(40, '[');
    const std::string dots = "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a";
    // Puts 40 brackets, more than the limit of 32, into a quoted string, a multi-line literal
    // string, a comment line and a comment behind a table header, and the dotted text into the
    // string and behind a value. The rest is a valid plan, so a refusal can only come from
    // counting text that nests nothing.
    WriteFile(dir.File("flat.toml"), "name = \"" + shapes + " " + dots + "\"\n" + "description = '''\n" + shapes +
                                         "\n'''\n# " + shapes + "\n[[step]] # " + shapes +
                                         "\nsource = \"atlas:CAL20000\" # " + dots + "\n");
    EXPECT_TRUE(Succeeded(RunTool({"run", "flat.toml", "--check"}, dir.Path())));
}

// Covers the defaults: a plan without 'name' is called after its file, here bench, and a step
// without one after its position, pauses included. The line shown is that of the [[step]] header:
// 4, 7 and 14 in this text, blank lines counted. 'sim_fault' is given as an array here, while
// other plans give a single string.
TEST(RunPlan, GoodPlanIsListedWithItsStepsAndLines)
{
    CScratchDir dir;
    WriteFile(dir.File("bench.toml"),
              std::string("# a bench\ndescription = \"two steps\"\n\n[[step]]\npause = \"plug in the monitor\"\n\n") +
                  "[[step]]\nname = \"noisy\"\nsource = \"atlas:MA1_001\"\nnoise = \"HF_25\"\nseconds = 2.5\n"
                  "start = 1\n\n[[step]]\nsource = \"ecg:72:1.5\"\nseconds = 4\nloop = true\n"
                  "sim_fault = [\"slow-consumer\"]\n");
    const TOOL_RESULT result = RunTool({"run", "bench.toml", "--check"}, dir.Path());
    ASSERT_TRUE(Succeeded(result));
    EXPECT_EQ(result.Out, "plan: bench (3 steps)\n"
                          "1. step 1 (line 4): pause: plug in the monitor\n"
                          "2. noisy (line 7): atlas:MA1_001\n"
                          "3. step 3 (line 14): ecg:72:1.5\n");
}

TEST(RunPlan, ExamplePlansHoldTheRecordsTheyName)
{
    const struct {
        const char* File;
        // Serves as the number of steps, pauses included, and as the number of different sources,
        // so a plan that plays one source twice on purpose does not fit this table.
        size_t Steps;
        const char* Pattern; // every play step's source
    } kExamples[] = {
        {"calibration.toml", 16, "atlas:CAL\\d{5}"},
        {"analytical.toml", 3, "atlas:ANE2000[012]"},
        {"multilead-noise.toml", 100, "atlas:MA1_\\d{3}"},
        {"monitor-rates.toml", 6, "ecg:\\d+:1"},
        {"long-run.toml", 3, "pause: .*|atlas:MA1_001|ecg:72:1"},
    };
    for (const auto& example : kExamples) {
        SCOPED_TRACE(example.File);
        const TOOL_RESULT result = RunTool({"run", ExamplePlan(example.File), "--check"});
        ASSERT_TRUE(Succeeded(result));
        // One line for the plan's heading, then one for each step; the first getline below drops
        // the heading.
        EXPECT_EQ(CountLines(result.Out), example.Steps + 1);
        std::istringstream lines(result.Out);
        std::string line;
        std::getline(lines, line);
        std::set<std::string> sources;
        while (std::getline(lines, line)) {
            const std::string source = line.substr(line.find("): ") + 3);
            EXPECT_TRUE(std::regex_match(source, std::regex(example.Pattern))) << line;
            sources.insert(source);
        }
        // The set keeps each source once, so it is as large as the number of steps only if no
        // source comes back.
        EXPECT_EQ(sources.size(), example.Steps) << "a record twice";
    }
    // The multi-lead plan gives every noise signal its turn.
    const std::string plan = ReadWholeFile(ExamplePlan("multilead-noise.toml"));
    for (const char* noise : {"50HZ", "60HZ", "BL", "BL_HF", "HF_05", "HF_10", "HF_15", "HF_20", "HF_25", "HF_30",
                              "HF_35", "HF_40", "HF_45", "HF_50"}) {
        // 14 noises over 100 steps come to at least 7 turns each, as 14 times 7 is 98. The closing
        // quote in the search text keeps BL from counting the steps with BL_HF, and the newline
        // wants the noise to be the last thing on its line.
        EXPECT_GE(Count(plan, std::string("noise = \"") + noise + "\"\n"), 7u) << noise;
    }
}

// ---- runs on the virtual simulator ----------------------------------------------

// The example plans played, each step cut to a fifth of a second: a trial,
// which plays every step without a fault and is not a pass.
class ExamplePlanRun : public ::testing::TestWithParam<const char*> {};

// Each play step has to be longer than 0.2 s in its plan, or it would not be cut and would not
// count as a trial. The run ends with status 1 although nothing failed, so that a shortened run is
// not taken for a pass. --yes lets the run get past the pause of long-run.toml without an
// operator.
TEST_P(ExamplePlanRun, PlaysEveryStepAsATrialWithEveryReport)
{
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"run", ExamplePlan(GetParam()), "--sim", "--yes", "--max-seconds", "0.2",
                                        "--report", dir.File("report")},
                                       "", 300000);
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
    EXPECT_EQ(CountLines(result.Err), 1u) << result.Err;
    EXPECT_TRUE(std::regex_match(result.Err, std::regex("pulx: a trial, not a pass: \\d+ of \\d+ steps cut to "
                                                        "0\\.2 s \\(--max-seconds\\)\n")))
        << result.Err;
    const nlohmann::json report = ReadJson(dir.File("report/report.json"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["passed"], false);
    EXPECT_EQ(report["trial"], true);
    EXPECT_EQ(report["device"]["model"], "PULX 2.0");
    EXPECT_FALSE(report["device"]["serial"].get<std::string>().empty());
    EXPECT_EQ(report["device"]["port"], "virtual simulator");
    EXPECT_NE(report["software"].get<std::string>().find("libpulx "), std::string::npos);
    size_t plays = 0;
    for (const nlohmann::json& step : report["steps"]) {
        // Pauses play nothing and cannot be cut, so they pass even in a trial. They stay out of
        // the count of plays, which the checks of the HTML, the JUnit file and the output below
        // are measured against.
        if (step["kind"] != "play") {
            EXPECT_EQ(step["result"], "passed") << step.dump();
            continue;
        }
        EXPECT_EQ(step["result"], "trial") << step.dump();
        EXPECT_EQ(step["reason"], "cut to 0.2 s") << step.dump();
        EXPECT_EQ(step["cut"], true) << step.dump();
        ++plays;
        // A fifth of a second at 1000 Hz: the frames the device took.
        EXPECT_NEAR(step["seconds_played"].get<double>(), 0.2, 0.0015) << step.dump();
        // 0.2 s at 1000 frames per second are 200 frames; one frame less is accepted, in line with
        // the 1.5 ms allowed for the time played.
        EXPECT_GE(step["frames"].get<long>(), 199) << step.dump();
        EXPECT_EQ(step["underruns"], 0) << step.dump();
        EXPECT_EQ(step["delays"], 0) << step.dump();
        EXPECT_TRUE(step["reference"].is_object()) << "atlas and ecg steps carry reference values";
        EXPECT_EQ(step["reference"]["known"], true);
    }
    const std::string html = ReadWholeFile(dir.File("report/report.html"));
    EXPECT_EQ(Count(html, "src=\"data:image/png;base64,iVBORw0KGgo"), plays) << "a PNG strip per played step";
    EXPECT_NE(html.find(report["device"]["serial"].get<std::string>()), std::string::npos);
    const std::string junit = ReadWholeFile(dir.File("report/report.xml"));
    // Pauses are test cases as well, so this compares with all steps and not with the played ones.
    EXPECT_EQ(Count(junit, "<testcase "), report["steps"].size());
    EXPECT_NE(junit.find("failures=\"0\""), std::string::npos);
    EXPECT_EQ(Count(junit, "<failure"), 0u);
    // JUnit skips the cut steps with the reason.
    EXPECT_EQ(Count(junit, "<skipped message=\"cut to 0.2 s\"/>"), plays);
    // Equal to the number of cut steps, so a pause that was passed is not counted as skipped.
    EXPECT_NE(junit.find("skipped=\"" + std::to_string(plays) + "\""), std::string::npos);
    EXPECT_EQ(Count(result.Out, ": trial: cut to 0.2 s\n"), plays) << result.Out;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExamplePlanRun,
                         ::testing::Values("calibration.toml", "analytical.toml", "multilead-noise.toml",
                                           "monitor-rates.toml", "long-run.toml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name: multilead-noise.toml becomes multilead_noise. The
                             // names must also differ, so two plans may not differ only in what
                             // follows the first dot.
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// The faulty step stands between two good ones: the first shows that a later fault does not touch
// a step already played, the third that the fault is switched off again and the run goes on after
// a failure.
TEST(RunPlan, DeviceFaultFailsItsStepAndTheRunWhileTheOthersPass)
{
    CScratchDir dir;
    WriteFile(dir.File("fault.toml"), "name = \"fault\"\n[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 1\n\n"
                                      "[[step]]\nname = \"stalls\"\nsource = \"atlas:ANE20000\"\nseconds = 3\n"
                                      "sim_fault = \"stall\"\n\n"
                                      "[[step]]\nsource = \"ecg:60\"\nseconds = 1\n");
    const TOOL_RESULT result = RunTool({"run", "fault.toml", "--sim", "--report", "out"}, dir.Path(), 60000);
    ASSERT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_EQ(CountLines(result.Err), 1u) << result.Err;
    // The search text ends behind "0:00.", so the stall has to come within the first second, while
    // the exact fraction is left open.
    EXPECT_NE(result.Err.find("pulx: 1 of 3 steps failed; the first: step 2 (stalls): output ended early: the "
                              "device stopped taking data at 0:00."),
              std::string::npos)
        << result.Err;
    const nlohmann::json report = ReadJson(dir.File("out/report.json"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["passed"], false);
    EXPECT_EQ(report["steps"][0]["result"], "passed");
    EXPECT_EQ(report["steps"][1]["result"], "failed");
    EXPECT_EQ(report["steps"][2]["result"], "passed") << "the device plays again once the fault is off";
    const std::string reason = report["steps"][1]["reason"];
    EXPECT_NE(reason.find("stopped taking data"), std::string::npos) << reason;
    EXPECT_NE(reason.find("virtual simulator fault stall"), std::string::npos) << reason;
    // The stall shows as frames short of those asked and as delays.
    EXPECT_LT(report["steps"][1]["frames"].get<long>(), 3000);
    // 3 s at 1000 frames per second. The count asked for stays whole although fewer were taken, so
    // the report shows how much is lacking.
    EXPECT_EQ(report["steps"][1]["frames_asked"], 3000);
    EXPECT_GT(report["steps"][1]["delays"].get<long>(), 0);
    const std::string junit = ReadWholeFile(dir.File("out/report.xml"));
    EXPECT_NE(junit.find("failures=\"1\""), std::string::npos);
    // JUnit and HTML name a step by its position and its name, so steps with the same name can
    // still be told apart.
    EXPECT_NE(junit.find("name=\"2. stalls\" time=\""), std::string::npos);
    EXPECT_EQ(Count(junit, "<failure message=\"output ended early: the device stopped taking data"), 1u) << junit;
    const std::string html = ReadWholeFile(dir.File("out/report.html"));
    EXPECT_NE(html.find("<h3>2. stalls <span class=\"failed\">failed</span></h3>"), std::string::npos);
}

// Only Enter lets the run go on. With q or at the end of the input the pause is reported as
// stopped and the step behind it as skipped, and the run ends with status 1; the step played
// before keeps its result.
TEST(RunPlan, PauseWaitsForEnterAndQuitStopsTheRest)
{
    const struct {
        const char* Input;
        int ExitStatus;
        const char* Second; // result of the pause
        // Result of the step behind the pause.
        const char* Third;
    } kCases[] = {
        {"\n", 0, "passed", "passed"},
        {"q\n", 1, "stopped", "skipped"},
        {"", 1, "stopped", "skipped"}, // the end of the input
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("input [") + c.Input + "]");
        // One directory for each case, so the report read below cannot be the one an earlier input
        // left behind.
        CScratchDir dir;
        WriteFile(dir.File("pause.toml"), "[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 0.3\n"
                                          "[[step]]\npause = \"Connect the monitor\"\n"
                                          "[[step]]\nsource = \"atlas:CAL10000\"\nseconds = 0.3\n");
        const TOOL_RESULT result =
            RunTool({"run", "pause.toml", "--sim", "--report", "out"}, dir.Path(), 60000, c.Input);
        EXPECT_EQ(result.ExitStatus, c.ExitStatus) << result.Err;
        EXPECT_NE(result.Out.find("pause: Connect the monitor\n"), std::string::npos) << result.Out;
        const nlohmann::json report = ReadJson(dir.File("out/report.json"));
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["steps"][0]["result"], "passed");
        EXPECT_EQ(report["steps"][1]["result"], c.Second);
        EXPECT_EQ(report["steps"][2]["result"], c.Third);
        // No step fails in these plans, so a status other than 0 can only come from the stop.
        EXPECT_EQ(report["stopped"], c.ExitStatus != 0);
    }
}

// Asks for a report even from an interrupted run: it must still be written, say that the run was
// stopped and not passed, and hold a result for the steps that were not reached.
TEST(RunPlan, CtrlCStopsTheRunAndTheReportSaysWhere)
{
    CScratchDir dir;
    std::string plan;
    // Short steps: much of the run is their ends and starts, where a Ctrl-C
    // was once lost (each step put its own handler in and took it out).
    for (int i = 0; i < 20; ++i) {
        // 20 steps of 0.05 s are 1 s of output, and 17 of them lie behind the third, so steps are
        // left to be skipped when the interrupt comes a little late.
        plan += "[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 0.05\n";
    }
    WriteFile(dir.File("long.toml"), plan);
    // Ctrl-C in the third step: whenever it lands (in a step, as a step
    // ends, between two steps), the run stops there.
    const TOOL_RESULT result = RunTool({"run", "long.toml", "--sim", "--report", "out"}, dir.Path(), 120000,
                                       std::string(), 30, "step 3/20: ");
    EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
    const nlohmann::json report = ReadJson(dir.File("out/report.json"));
    ASSERT_TRUE(report.is_object()) << result.Err;
    EXPECT_EQ(report["stopped"], true);
    EXPECT_EQ(report["passed"], false);
    // Passed steps, at most one stopped, then skipped ones, in that order.
    std::string results;
    for (const nlohmann::json& step : report["steps"]) {
        // The space behind each result lets the pattern below take whole words one after another.
        results += step["result"].get<std::string>() + " ";
    }
    // Accepts "passed passed stopped skipped ..." when the interrupt lands within a step, and the
    // same without "stopped" when it lands between two. A passed step behind a skipped one, or a
    // run without skipped steps, does not match.
    EXPECT_TRUE(std::regex_match(results, std::regex("(passed )+(stopped )?(skipped )+"))) << results;
}

// ---- reference values --------------------------------------------------------

// The lines of pulx list --details under record name: intervals, R/S.
bool DetailsOf(const std::string& list, const std::string& name, std::string& times, std::string& leads)
{
    // Matches three lines: number and name, the intervals, and the R and S values. The two spaces
    // before the name and the one behind it keep a name from matching as part of a longer one. The
    // name goes into the pattern as it is, so it must hold no characters that mean something to a
    // regular expression. If nothing matches, times and leads stay unchanged.
    const std::regex pattern("\\n +\\d+  " + name + " [^\\n]*\\n +([^\\n]*)\\n +R/S mV: ([^\\n]*)\\n");
    std::smatch match;
    if (!std::regex_search(list, match, pattern)) {
        return false;
    }
    times = match[1];
    leads = match[2];
    return true;
}

TEST(Reference, AtlasRecordsCarryTheValuesOfTheirModels)
{
    const TOOL_RESULT result = RunTool({"list", "--details"});
    ASSERT_TRUE(Succeeded(result));
    // Worked out from the models' definitions (docs/atlas.md): the CAL
    // name's amplitude, QRS type, rate; the ANE leads' lobes; limb leads
    // derived as III = II - I, aVR = -(I + II) / 2, aVL = I - II / 2.
    const struct {
        const char* Name;
        const char* Times;
        // Only a selection: leads of the record that are not named here are not checked.
        std::vector<std::string> Leads; // "LEAD R/S" that must appear
    } kRecords[] = {
        {"ANE20000", "60/min, P 100 ms, PR 160 ms, QRS 94 ms, QT 400 ms", {"I 0.75/-0.12", "II 1.30/-0.25", "V1 0.25/-1.10", "V2 0.45/-2.00", "V6 1.10/-0.15"}},
        {"ANE20001", "40/min, P 100 ms, PR 160 ms, QRS 94 ms, QT 460 ms", {"V4 1.70/-0.45"}},
        {"ANE20002", "120/min, P 100 ms, PR 160 ms, QRS 94 ms, QT 320 ms", {"V3 0.90/-1.20"}},
        {"CAL05000", "60/min, P 100 ms, PR 160 ms, QRS 100 ms, QT 400 ms", {"I 0.50/-0.50", "III -/-", "aVR 0.50/-0.50", "aVL 0.25/-0.25"}},
        {"CAL20110", "60/min, P 100 ms, PR 160 ms, QRS 56 ms, QT 400 ms", {"II 2.00/-", "aVR -/-2.00", "aVF 1.00/-"}},
        {"CAL20260", "60/min, P 100 ms, PR 160 ms, QRS 56 ms, QT 400 ms", {"V6 -/-2.00", "aVR 2.00/-"}},
        {"CAL20502", "120/min, P 100 ms, PR 120 ms, QRS 36 ms, QT 300 ms", {"V1 2.00/-2.00"}},
        {"CAL50000", "60/min, P 100 ms, PR 160 ms, QRS 100 ms, QT 400 ms", {"II 5.00/-5.00"}},
    };
    for (const auto& record : kRecords) {
        SCOPED_TRACE(record.Name);
        std::string times, leads;
        ASSERT_TRUE(DetailsOf(result.Out, record.Name, times, leads));
        EXPECT_EQ(times, record.Times);
        for (const std::string& lead : record.Leads) {
            // The spaces around both texts make whole entries match: "I 0.75/-0.12" is not found
            // inside lead II's or III's entry, nor a value inside a longer number.
            EXPECT_NE((" " + leads + " ").find(" " + lead + " "), std::string::npos) << leads;
        }
    }
    // MA1: one beat per segment (a tenth of the samples), its intervals in
    // the models' ranges, QT from a QTc of 385 to 425 ms scaled to RR.
    const std::regex ma1("\\n +\\d+  (MA1_\\d{3}) +(\\d+) [^\\n]*\\n +([0-9.]+)/min, P (\\d+) ms, PR (\\d+) ms, "
                         "QRS (\\d+) ms, QT (\\d+) ms\\n");
    size_t count = 0;
    // A match takes the newline at both its ends. The next one still finds its own, because the
    // R/S line lies between the intervals of one record and the name of the next.
    for (auto it = std::sregex_iterator(result.Out.begin(), result.Out.end(), ma1); it != std::sregex_iterator();
         ++it, ++count) {
        const std::smatch& m = *it;
        SCOPED_TRACE(m[1].str());
        // A tenth of the samples is the length of one beat, in ms at 1000 samples per second: a
        // record of 10000 samples has an RR of 1000 ms and a rate of 60.
        const double rr = std::stod(m[2]) / 10;
        // The tolerance leaves room for a rate rounded to a tenth.
        EXPECT_NEAR(std::stod(m[3]), 60000 / rr, 0.051);
        const double p = std::stod(m[4]), pr = std::stod(m[5]), qrs = std::stod(m[6]), qt = std::stod(m[7]);
        // The half millisecond here and below makes up for intervals printed as whole
        // milliseconds.
        EXPECT_GE(p, 90 - 0.5);
        EXPECT_LE(p, 110 + 0.5);
        // The PR range moves down with a shorter RR but not below P + 20 ms. At an RR of 600 ms it
        // would be 119 to 174 ms; with a P of 110 ms the lower end becomes 130.
        EXPECT_GE(pr, std::max(135 - 0.04 * (1000 - rr), p + 20) - 0.5);
        EXPECT_LE(pr, std::max(190 - 0.04 * (1000 - rr), p + 20) + 0.5);
        EXPECT_GE(qrs, 80 - 0.5);
        EXPECT_LE(qrs, 104 + 0.5);
        // Takes the share of the rate out of QT before comparing. At an RR of 600 ms that share is
        // 0.154 * -400 = -61.6 ms, so a QT of 323.4 to 363.4 ms is in range.
        EXPECT_GE(qt - 0.154 * (rr - 1000), 385 - 0.5);
        EXPECT_LE(qt - 0.154 * (rr - 1000), 425 + 0.5);
    }
    // Also catches a change of the listing's layout, after which the pattern would match nothing
    // and the loop would check nothing.
    EXPECT_EQ(count, 100u);
}

// The steps are 0.2 s long in the plan itself and not cut by --max-seconds, so this run is a pass
// and not a trial.
TEST(Reference, ReportOfAnAtlasStepShowsThem)
{
    CScratchDir dir;
    WriteFile(dir.File("ref.toml"), "[[step]]\nsource = \"atlas:ANE20001\"\nseconds = 0.2\n"
                                    "[[step]]\nsource = \"sine:10:1\"\nseconds = 0.2\n");
    const TOOL_RESULT result = RunTool({"run", "ref.toml", "--sim", "--report", "out"}, dir.Path());
    ASSERT_TRUE(Succeeded(result));
    const nlohmann::json report = ReadJson(dir.File("out/report.json"));
    const nlohmann::json& reference = report["steps"][0]["reference"];
    EXPECT_EQ(reference["record"], "ANE20001");
    EXPECT_EQ(reference["heart_rate"], 40.0);
    EXPECT_EQ(reference["qt_ms"], 460.0);
    EXPECT_NEAR(reference["leads"]["V2"]["s_mv"].get<double>(), -2.0, 1e-6);
    // A sine has its frequency and amplitude, and no rhythm.
    const nlohmann::json& sine = report["steps"][1]["reference"];
    // Compares the whole object, so any further key, such as a heart rate, fails the test.
    EXPECT_EQ(sine, nlohmann::json({{"frequency_hz", 10.0}, {"amplitude_mv", 1.0}})) << sine.dump();
    const std::string html = ReadWholeFile(dir.File("out/report.html"));
    EXPECT_NE(html.find("Reference values of ANE20001 (from its model): 40/min, P 100 ms, PR 160 ms, QRS 94 ms, "
                        "QT 460 ms"),
              std::string::npos);
}

// ---- ecg:BPM:MV -------------------------------------------------------------

// What the device played of lead II, from the virtual simulator's capture.
std::vector<double> PlayedLeadII(const std::string& source, const std::string& seconds,
                                 const std::vector<std::string>& options, const CScratchDir& dir)
{
    // The capture path is a stem: the run leaves cap.csv with the samples, read here, and cap.hea
    // with the frame rate, which the caller reads.
    std::vector<std::string> args = {"play", source, "--sim", "--seconds", seconds, "--sim-capture", dir.File("cap")};
    args.insert(args.end(), options.begin(), options.end());
    const TOOL_RESULT result = RunTool(args);
    // EXPECT and not ASSERT, as ASSERT can only be used in functions that return nothing. After a
    // failure, or without a II_mV column, the vector can come back empty, and the caller's check
    // of its size ends the test.
    EXPECT_TRUE(Succeeded(result));
    CSV_TABLE table;
    EXPECT_TRUE(ParseCsv(ReadWholeFile(dir.File("cap.csv")), table));
    const int column = ColumnOf(table, "II_mV");
    std::vector<double> values;
    if (column >= 0) {
        for (const auto& row : table.Rows) {
            values.push_back(row[size_t(column)]);
        }
    }
    return values;
}

TEST(EcgGenerator, DevicePlaysTheRateAndTheAmplitudeAsked)
{
    const struct {
        const char* Source;
        // Long enough for three R waves or more: at 30 beats per minute one comes every 2 s, so
        // that case needs 9 s, while 3 s do at 300.
        const char* Seconds;
        std::vector<std::string> Options;
        double Rate;       // beats per minute of output time
        double Millivolts; // R of lead II as played
    } kCases[] = {
        {"ecg:30:1.5", "9", {}, 30, 1.5},
        {"ecg:60", "5", {}, 60, 1.0},
        {"ecg:300:0.5", "3", {}, 300, 0.5},
        // Twice the paper speed and gain: twice as fast and twice as high.
        {"ecg:60", "3", {"--speed", "50", "--gain", "20"}, 120, 2.0},
    };
    for (const auto& c : kCases) {
        // The text for the options is fixed, so a case with other options needs its own text here.
        SCOPED_TRACE(c.Source + std::string(c.Options.empty() ? "" : " --speed 50 --gain 20"));
        CScratchDir dir;
        const std::vector<double> lead = PlayedLeadII(c.Source, c.Seconds, c.Options, dir);
        // The device's frames per second, from the capture's header.
        const std::string header = ReadWholeFile(dir.File("cap.hea"));
        // The frame rate is the third field of the header's first line, behind the second space:
        // "cap 8 1000 9000" gives 1000. stod stops at the first character that is not part of the
        // number.
        const double frameRate = std::stod(header.substr(header.find(' ', header.find(' ') + 1) + 1));
        ASSERT_GT(lead.size(), 2000u);
        ASSERT_GE(frameRate, 1000.0);
        // R waves: where lead II rises through half the asked amplitude;
        // their peaks are the highest values between two crossings.
        std::vector<size_t> crossings;
        for (size_t i = 1; i < lead.size(); ++i) {
            // Takes only the sample at which the level is reached, so a wave counts once however
            // long it stays above. The P and T waves must stay below half of R, or they would be
            // counted as beats.
            if (lead[i - 1] < c.Millivolts / 2 && lead[i] >= c.Millivolts / 2) {
                crossings.push_back(i);
            }
        }
        ASSERT_GE(crossings.size(), 3u);
        // n crossings enclose n - 1 beats; the check above makes sure there are at least two. The
        // mean over all of them is needed because a crossing is only known to a whole frame: at
        // 300 beats per minute and 1000 frames per second a beat has 200 frames, and one frame off
        // is 0.5 %, more than the 0.2 % allowed.
        const double rr = double(crossings.back() - crossings.front()) / double(crossings.size() - 1); // frames
        EXPECT_NEAR(60 * frameRate / rr, c.Rate, c.Rate * 0.002);
        // Stops before the last crossing, since the capture may end before that wave reaches its
        // top.
        for (size_t k = 0; k + 1 < crossings.size(); ++k) {
            double peak = 0;
            for (size_t i = crossings[k]; i < crossings[k + 1]; ++i) {
                peak = std::max(peak, lead[i]);
            }
            // Within a 12-bit DAC step of the 5 mV range and the sampling
            // of the wave's top.
            EXPECT_NEAR(peak, c.Millivolts, 0.01) << "beat " << k;
        }
    }
}

} // namespace

// Checks of a plan's steps: readings of the device under test with their
// tolerances. The plan reader's table of good and bad checks, the verdicts
// (tolerance edges, yes/no, readings not entered) as functions, the readings
// file refused with its line, and the example heart-rate plan played on the
// virtual simulator with readings that pass, fail and are missing, from a
// file and from the terminal, with the exit status and every report.
#include "plan.h"
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

// Writes small plan and readings files into a scratch directory, runs the pulx tool on them
// through RunTool and compares exit status, terminal text and reports with expected values. The
// files must be written before RunTool starts, and the tool runs inside that directory, so plain
// names like plan.toml resolve and appear unprefixed in messages. The verdict tests start no tool:
// they pass hand-built checks through ParseReading, then JudgeCheck, and give CheckedStepState
// ready verdicts. Tables of cases drive the tests, and each plan or readings case gets its own
// CScratchDir, so no file carries over. Messages are compared literally, so rewording one in the
// tool means changing it here too.
void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it. Binary mode keeps the bytes exactly as given, which matters
    // for the readings case with the stray byte 0x94.
    std::ofstream(path, std::ios::binary) << text;
}

std::string HeartRatePlan()
{
    // The tool runs inside a scratch directory, so the plan has to be named by a path that still
    // holds from there. The std::string makes the + a concatenation.
    return std::string(PULX_EXAMPLE_PLANS) + "/heart-rate-check.toml";
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    // The search resumes behind the whole match, so overlapping matches count once: "aa" in "aaa"
    // gives 1. The searched text must not be empty, or the position would never advance and the
    // loop would not end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// ---- plans with checks --------------------------------------------------------

const char kStep[] = "[[step]]\nsource = \"ecg:60:1\"\nseconds = 2\n[[step.check]]\n";

struct CHECK_PLAN {
    const char* Check;  // the lines of a check of a step that plays ecg:60:1 (from line 5)
    const char* Listed; // its line in pulx run --check, or the refusal after "plan.toml line "
    // Chooses how Listed is used: true looks for it in the listing on standard output, false
    // expects it in the refusal and an exit status of 1.
    bool Good;
};

// GoogleTest finds this by argument type and prints a failing row with it; without it the row
// would show as raw bytes.
void PrintTo(const CHECK_PLAN& plan, std::ostream* out)
{
    *out << plan.Listed;
}

const CHECK_PLAN kCheckPlans[] = {
    {"key = \"hr\"\nexpect = \"heart_rate\"\ntolerance = \"5%\"\n",
     "   check hr: hr (expected 60 /min ± 5%, the source's heart_rate)", true},
    {"key = \"hr\"\nname = \"Rate shown\"\nexpected = 61.5\ntolerance = 2\nunit = \"bpm\"\n",
     "   check hr: Rate shown (expected 61.5 bpm ± 2 bpm)", true},
    {"key = \"r\"\nexpect = \"r_amplitude.II\"\ntolerance = 0.1\n",
     "   check r: r (expected 1 mV ± 0.1 mV, the source's r_amplitude.II)", true},
    {"key = \"qrs\"\nexpect = \"qrs\"\ntolerance = 10\n", "(expected 94 ms ± 10 ms, the source's qrs)", true},
    {"key = \"spike\"\nquestion = \"Is the spike shown?\"\nanswer = \"no\"\n",
     "   check spike: Is the spike shown? (expected no)", true},
    {"key = \"spike\"\nquestion = \"Is the spike shown?\"\n", "   check spike: Is the spike shown? (expected yes)", true},
    {"expect = \"heart_rate\"\ntolerance = 2\n", "4: step 1: a check needs 'key'", false},
    {"key = \"a b\"\nexpected = 1\ntolerance = 2\n", "5: step 1: check: 'key' must be letters, digits", false},
    {"key = \"hr\"\ntolerance = 2\n", "4: step 1: check 'hr': give one of 'expected' (a number), 'expect'", false},
    {"key = \"hr\"\nexpected = 60\nexpect = \"heart_rate\"\ntolerance = 2\n", "4: step 1: check 'hr': give one of",
     false},
    {"key = \"hr\"\nexpected = 60\n", "4: step 1: check 'hr': a number check needs 'tolerance'", false},
    {"key = \"hr\"\nexpected = 60\ntolerance = -1\n", "7: step 1: check 'hr': 'tolerance' must be 0 or more", false},
    {"key = \"hr\"\nexpected = 60\ntolerance = \"5 %\"\n", "7: step 1: check 'hr': 'tolerance' must be 0 or more",
     false},
    {"key = \"hr\"\nexpected = 60\ntolerance = \"%\"\n", "7: step 1: check 'hr': 'tolerance' must be 0 or more", false},
    {"key = \"hr\"\nexpected = \"60\"\ntolerance = 2\n", "6: step 1: check 'hr': 'expected' must be a number", false},
    {"key = \"hr\"\nexpected = 60\ntolerance = 2\nexpect_heart_rate = 75\n",
     "8: step 1: check: unknown key 'expect_heart_rate'", false},
    {"key = \"hr\"\nexpect = \"heart-rate\"\ntolerance = 2\n", "6: step 1: check 'hr': 'expect' names no reference value",
     false},
    {"key = \"s\"\nexpect = \"s_amplitude.avr\"\ntolerance = 2\n", "6: step 1: check 's': 'expect' names no reference value",
     false},
    {"key = \"s\"\nexpect = \"r_amplitude.X\"\ntolerance = 2\n", "6: step 1: check 's': 'expect' names no reference value",
     false},
    {"key = \"q\"\nquestion = \"Shown?\"\ntolerance = 1\n", "7: step 1: check 'q': a question takes no 'tolerance'", false},
    {"key = \"q\"\nquestion = \"Shown?\"\nanswer = \"maybe\"\n", "7: step 1: check 'q': 'answer' must be \"yes\" or \"no\"",
     false},
    {"key = \"hr\"\nexpected = 60\ntolerance = 2\nanswer = \"yes\"\n", "8: step 1: check 'hr': 'answer' belongs to a question",
     false},
    {"key = \"hr\"\nexpected = 60\ntolerance = 2\n[[step.check]]\nkey = \"hr\"\nexpected = 61\ntolerance = 2\n",
     "8: step 1: two checks have the key 'hr'", false},
};

// Needs no set-up of its own; it only ties the parameter type to the TEST_P below and to its
// instantiation.
class CheckPlan : public ::testing::TestWithParam<CHECK_PLAN> {};

// Uses --check, which lists the plan's steps and their checks, so every row can be tried without
// playing a signal.
TEST_P(CheckPlan, IsReadOrRefusedWithTheLine)
{
    const CHECK_PLAN& c = GetParam();
    CScratchDir dir;
    WriteFile(dir.File("plan.toml"), std::string(kStep) + c.Check);
    const TOOL_RESULT result = RunTool({"run", "plan.toml", "--check"}, dir.Path());
    if (c.Good) {
        EXPECT_TRUE(Succeeded(result));
        // The added newline pins the end of the listed line, so extra text behind the tolerance or
        // the expected answer would fail the case.
        EXPECT_NE(result.Out.find(std::string(c.Listed) + "\n"), std::string::npos) << result.Out;
    } else {
        EXPECT_TRUE(FailedWithOneLine(result, 1, std::string("pulx: plan.toml line ") + c.Listed));
    }
}

// Makes one test of each table row. A new row needs no other change, but without this statement no
// row would run.
INSTANTIATE_TEST_SUITE_P(Plans, CheckPlan, ::testing::ValuesIn(kCheckPlans));

TEST(CheckPlanSource, ExpectNeedsASourceWithReferenceValues)
{
    // Two kinds of step that cannot carry an 'expect' check on a heart rate: a sine has no such
    // reference value, and a pause plays nothing and takes no check table at all.
    const struct {
        const char* Step;
        const char* Reason;
    } kCases[] = {
        {"source = \"sine:10:1\"\nseconds = 2\n", "'expect' needs reference values, which only atlas records and ecg: have"},
        {"pause = \"plug in\"\n", "a pause step takes only 'pause' and 'name'"},
    };
    for (const auto& c : kCases) {
        CScratchDir dir;
        // The step's own keys must stand before [[step.check]], because TOML assigns every key
        // after a header to that header's table.
        WriteFile(dir.File("plan.toml"), std::string("[[step]]\n") + c.Step +
                                             "[[step.check]]\nkey = \"hr\"\nexpect = \"heart_rate\"\ntolerance = 2\n");
        EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "plan.toml", "--check"}, dir.Path()), 1, c.Reason)) << c.Step;
    }
    // The device under test as the plan names it; its keys are checked.
    CScratchDir dir;
    WriteFile(dir.File("plan.toml"), "[device_under_test]\nname = \"M3\"\nmodel = \"x\"\n[[step]]\npause = \"p\"\n");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "plan.toml", "--check"}, dir.Path()), 1,
                                  "pulx: plan.toml line 3: device_under_test: unknown key 'model' (name, serial, firmware)"));
}

// A sweep's checks are made again for each of its frequencies from that
// frequency's sine and what the step adds; a sine's values need a sine.
TEST(CheckPlanSource, ASweepsStepsEachExpectTheirOwnSine)
{
    CScratchDir dir;
    WriteFile(dir.File("plan.toml"), "[[step]]\nname = \"sweep\"\nsweep = [5, 40]\namplitude = 1\nseconds = 1\n"
                                     "dc_offset = 0.5\n[[step.check]]\nkey = \"f\"\nexpect = \"frequency\"\n"
                                     "tolerance = \"1%\"\n[[step.check]]\nkey = \"o\"\nexpect = \"dc_offset\"\n"
                                     "tolerance = 0.05\n");
    const TOOL_RESULT result = RunTool({"run", "plan.toml", "--check"}, dir.Path());
    ASSERT_TRUE(Succeeded(result)) << result.Err;
    // Each text spans several lines, so it matches only if the checks stand directly under their
    // own step. The frequency expected follows the step, 5 Hz and then 40 Hz.
    for (const char* line : {"1. sweep: 5 Hz (line 1): sine:5:1\n"
                             "   check f: f (expected 5 Hz ± 1%, the source's frequency)\n"
                             "   check o: o (expected 0.5 mV ± 0.05 mV, the source's dc_offset)\n",
                             "2. sweep: 40 Hz (line 1): sine:40:1\n"
                             "   check f: f (expected 40 Hz ± 1%, the source's frequency)\n"}) {
        EXPECT_NE(result.Out.find(line), std::string::npos) << result.Out;
    }
    WriteFile(dir.File("ecg.toml"),
              "[[step]]\nsource = \"ecg:60\"\nseconds = 1\n[[step.check]]\nkey = \"a\"\nexpect = \"amplitude\"\n"
              "tolerance = 1\n");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"run", "ecg.toml", "--check"}, dir.Path()), 1,
                                  "pulx: ecg.toml line 6: step 1: check 'a': 'expect = \"amplitude\"' needs a sine "
                                  "source (sine:HZ:MV or a sweep)"));
}

// ---- verdicts -----------------------------------------------------------------

PLAN_CHECK Number(double tolerance, bool relative)
{
    // Kind is left at its default, which therefore has to mean a number check. Key and Unit matter
    // as well: they appear in the failure and refusal texts the tests compare.
    PLAN_CHECK check;
    check.Key = "hr";
    check.Unit = "/min";
    check.Tolerance = tolerance;
    // A relative tolerance is held as a fraction of the expected value, so 5% is passed as 0.05,
    // not 5.
    check.Relative = relative;
    return check;
}

TEST(CheckVerdict, ToleranceEdgesAnswersAndMissingReadings)
{
    // ExpectedYes stays at its default, and the cases below rely on that being yes, in line with a
    // plan question that gives no 'answer'.
    PLAN_CHECK question;
    question.Kind = PLAN_CHECK_YESNO;
    question.Key = "spike";
    PLAN_CHECK no = question;
    no.ExpectedYes = false;
    // Traced limits: 75 ± 2 takes 73 to 77 with both ends included. 0.05 of 60 is 3, so 57 and 63
    // pass and 63.1 fails. For -0.5 the band is 0.1 of 0.5, or 0.05, so -0.55 passes and -0.56
    // fails; with the sign kept the tolerance would be negative and no reading could pass. 1.3
    // minus 1.2 comes out slightly above 0.1 in binary, so a bare comparison would wrongly fail
    // that edge.
    const struct {
        PLAN_CHECK Check;
        double Expected;
        const char* Entered; // null: nothing entered
        PLAN_CHECK_VERDICT Verdict;
    } kCases[] = {
        {Number(2, false), 75, "77", PLAN_CHECK_PASSED},     // on the edge
        {Number(2, false), 75, "73", PLAN_CHECK_PASSED},
        {Number(2, false), 75, "77.01", PLAN_CHECK_FAILED},  // just beyond
        {Number(2, false), 75, "72.9", PLAN_CHECK_FAILED},
        {Number(0, false), 75, "75", PLAN_CHECK_PASSED},
        {Number(0, false), 75, "75.001", PLAN_CHECK_FAILED},
        {Number(0.05, true), 60, "63", PLAN_CHECK_PASSED},   // 5 % of 60 is 3
        {Number(0.05, true), 60, "57", PLAN_CHECK_PASSED},
        {Number(0.05, true), 60, "63.1", PLAN_CHECK_FAILED},
        {Number(0.1, true), -0.5, "-0.55", PLAN_CHECK_PASSED}, // of |expected|: an S wave
        {Number(0.1, true), -0.5, "-0.56", PLAN_CHECK_FAILED},
        {Number(0.1, false), 1.3, "1.2", PLAN_CHECK_PASSED}, // 0.1 that binary makes a little more
        {Number(2, false), 75, nullptr, PLAN_CHECK_NOT_CHECKED},
        {question, 0, "yes", PLAN_CHECK_PASSED},
        {question, 0, "N", PLAN_CHECK_FAILED},
        {no, 0, "no", PLAN_CHECK_PASSED},
        {no, 0, "Yes", PLAN_CHECK_FAILED},
        {question, 0, nullptr, PLAN_CHECK_NOT_CHECKED},
    };
    for (const auto& c : kCases) {
        PLAN_CHECK_RESULT result;
        // No step is played here, so the expected value is put in by hand. It plays no part for
        // the yes/no rows, which pass 0.
        result.Expected = c.Expected;
        std::string error;
        // With nothing entered, ParseReading is skipped and the result stays as constructed;
        // JudgeCheck must then answer "not checked" rather than compare a default value with 75.
        if (c.Entered != nullptr) {
            ASSERT_TRUE(ParseReading(c.Check, c.Entered, result, error)) << c.Entered << ": " << error;
        }
        EXPECT_EQ(JudgeCheck(c.Check, result), c.Verdict) << (c.Entered != nullptr ? c.Entered : "(none)");
    }
}

// Numbers are limited to plain decimals with an optional sign: surrounding blanks are accepted,
// but an exponent, nan, a second point or a trailing sign is not. Answers may be shortened to one
// letter, and case does not matter.
TEST(CheckVerdict, ReadingsThatAreNoNumberOrNoAnswerAreRefused)
{
    PLAN_CHECK question;
    question.Kind = PLAN_CHECK_YESNO;
    const struct {
        bool Question;
        const char* Text;
        const char* Reason; // empty: taken
    } kCases[] = {
        {false, " 74.5 ", ""}, {false, "-3", ""}, {false, "+.5", ""},
        {false, "7x", "'7x' is not a number (in /min)"}, {false, "1e3", "'1e3' is not a number"},
        {false, "nan", "'nan' is not a number"}, {false, "1.2.3", "'1.2.3' is not a number"},
        {false, "5-", "'5-' is not a number"}, {false, "-", "'-' is not a number"},
        {true, "y", ""}, {true, "NO", ""}, {true, "yeah", "'yeah' is not yes or no"},
    };
    for (const auto& c : kCases) {
        PLAN_CHECK_RESULT result;
        std::string error;
        // The tolerance of 1 has no influence, as parsing does not judge. The unit does, because
        // it is part of the refusal text.
        const bool taken = ParseReading(c.Question ? question : Number(1, false), c.Text, result, error);
        EXPECT_EQ(taken, c.Reason[0] == '\0') << c.Text << ": " << error;
        // A refused text must leave the result not entered, otherwise a later judgement would
        // treat it as a reading.
        EXPECT_EQ(result.Entered, taken) << c.Text;
        if (!taken) {
            // Position 0 means the message begins with Reason, so a row may leave off the ending,
            // as most rows here do with the unit.
            EXPECT_EQ(error.find(c.Reason), 0u) << error;
        }
    }
}

TEST(CheckVerdict, AStepPassesOnlyWhenEveryCheckIsEnteredAndPasses)
{
    const std::vector<PLAN_CHECK> checks = {Number(2, false), Number(2, false)};
    // Builds results with chosen verdicts, so combining them is tested apart from judging. Only
    // the second result carries values (80 read, 75 expected), so the failure text checked below
    // must come from that one.
    const auto results = [](PLAN_CHECK_VERDICT a, PLAN_CHECK_VERDICT b) {
        std::vector<PLAN_CHECK_RESULT> out(2);
        out[0].Verdict = a;
        out[1].Verdict = b;
        out[1].Entered = b != PLAN_CHECK_NOT_CHECKED;
        out[1].Value = 80;
        out[1].Expected = 75;
        return out;
    };
    std::string failure;
    EXPECT_EQ(CheckedStepState(checks, results(PLAN_CHECK_PASSED, PLAN_CHECK_PASSED), failure), PLAN_STEP_PASSED);
    EXPECT_EQ(failure, "");
    // A failed check outweighs a missing one: the step counts as failed although its first reading
    // was not entered, and the text names the failed check instead of the gap.
    EXPECT_EQ(CheckedStepState(checks, results(PLAN_CHECK_NOT_CHECKED, PLAN_CHECK_FAILED), failure), PLAN_STEP_FAILED);
    EXPECT_EQ(failure, "hr: 80 /min entered, 75 /min ± 2 /min expected");
    EXPECT_EQ(CheckedStepState(checks, results(PLAN_CHECK_PASSED, PLAN_CHECK_NOT_CHECKED), failure),
              PLAN_STEP_NOT_CHECKED);
    EXPECT_EQ(failure, "1 of 2 checks not entered");
    // Without checks there is nothing to pass, so the step is only "played" and must not be
    // reported as passed.
    EXPECT_EQ(CheckedStepState({}, {}, failure), PLAN_STEP_PLAYED);
    EXPECT_STREQ(PlanStepStateName(PLAN_STEP_PLAYED), "played, not checked");
}

// ---- readings files -----------------------------------------------------------

TEST(ReadingsFile, AStepOrCheckThePlanLacksOrAWrongValueIsRefusedWithTheLine)
{
    // A table names its step by number, counted from 1, or by name, quoted because a bare TOML key
    // cannot contain a slash. An unknown step is reported at the header's line, a bad check at its
    // own. nan is a valid TOML number and is still refused. 1e400 is beyond the range of a double;
    // for that row and the unclosed bracket only the place is given, not the wording.
    const struct {
        const char* Text;
        const char* Reason;
    } kCases[] = {
        {"[3]\nheart_rate = 60\n", "r.toml line 1: no step 3 (the plan has 2)"},
        {"[0]\nheart_rate = 60\n", "r.toml line 1: no step 0 (the plan has 2)"},
        {"[\"90/min\"]\nheart_rate = 60\n", "r.toml line 1: no step named '90/min'"},
        {"[1]\nhr = 60\n", "r.toml line 2: step 1 (60/min) has no check 'hr' (heart_rate, r_ii)"},
        {"[1]\nheart_rate = \"60\"\n", "r.toml line 2: step 1: 'heart_rate' must be a number"},
        {"[1]\nheart_rate = nan\n", "r.toml line 2: step 1: 'heart_rate' must be a number"},
        {"[\"120/min\"]\nno_alarm = 1\n", "r.toml line 2: step 2: 'no_alarm' must be \"yes\" or \"no\""},
        {"[\"120/min\"]\nno_alarm = \"sure\"\n", "r.toml line 2: step 2: 'no_alarm': 'sure' is not yes or no"},
        {"[1]\nheart_rate = 1e400\n", "r.toml line 2: "},
        {"heart_rate = 60\n", "r.toml line 1: 'heart_rate' is no step's table"},
        {"[1\n", "r.toml line 1: "},
        {"\n[1]\n't\x94'", "r.toml line 3: not UTF-8 text (byte 0x94)"},
    };
    for (const auto& c : kCases) {
        CScratchDir dir;
        WriteFile(dir.File("r.toml"), c.Text);
        // With --check the readings are compared with the plan without playing it, so these
        // refusals need neither simulator nor playing time.
        const TOOL_RESULT result = RunTool({"run", HeartRatePlan(), "--check", "--readings", "r.toml"}, dir.Path());
        EXPECT_TRUE(FailedWithOneLine(result, 1, std::string("pulx: ") + c.Reason)) << c.Text;
    }
}

// ---- the example plan on the virtual simulator --------------------------------

struct RUN_CASE {
    // Also becomes the end of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* Name;
    const char* Readings;
    int Status;
    const char* Err;          // the one line on standard error; empty for none
    const char* Verdict;      // report.json's
    const char* States[2];    // the steps' results
    // Flat list in report order: the two checks of step 1, then the two of step 2.
    const char* Verdicts[4];  // heart_rate, r_ii, heart_rate, no_alarm
    const char* ShownRii;     // as the terminal shows the reading of r_ii
};

void PrintTo(const RUN_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

// Step 1 allows 60 ± 5%, that is 57 to 63, so 62 passes and 64 fails; step 2 allows 120 ± 2, so
// 118 passes on the edge. A question takes "yes" as well as true or false. "missing" leaves out
// step 1 entirely and must exit with 1 like a failure, but with its own verdict.
const RUN_CASE kRunCases[] = {
    {"pass", "[1]\nheart_rate = 62\nr_ii = 0.95\n[\"120/min\"]\nheart_rate = 118\nno_alarm = \"yes\"\n", 0, "", "passed",
     {"passed", "passed"}, {"passed", "passed", "passed", "passed"}, "0.95"},
    {"fail", "[1]\nheart_rate = 64\nr_ii = 1\n[2]\nheart_rate = 120\nno_alarm = false\n", 1,
     "pulx: 2 of 2 steps failed; the first: step 1 (60/min): heart_rate: 64 /min entered, 60 /min ± 5% expected\n",
     "failed", {"failed", "failed"}, {"failed", "passed", "passed", "failed"}, "1"},
    {"missing", "[2]\nheart_rate = 121\nno_alarm = true\n", 1,
     "pulx: not checked: 1 of 2 steps not checked; the first: step 1 (60/min): 2 of 2 checks not entered\n",
     "not checked", {"not checked", "passed"}, {"not checked", "not checked", "passed", "passed"}, "not entered"},
};

class ExamplePlanReadings : public ::testing::TestWithParam<RUN_CASE> {};

TEST_P(ExamplePlanReadings, GiveTheVerdictInTheExitStatusAndEveryReport)
{
    const RUN_CASE& c = GetParam();
    CScratchDir dir;
    WriteFile(dir.File("r.toml"), c.Readings);
    const TOOL_RESULT result = RunTool({"run", HeartRatePlan(), "--sim", "--readings", "r.toml", "--report", "out",
                                        "--operator", "A. Tester", "--dut-name", "Monitor M3", "--dut-serial", "42"},
                                       dir.Path(), 180000);
    // Checked first and fatally, since after a timeout neither the exit status nor the reports
    // would mean anything.
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, c.Status) << result.Out << result.Err;
    // Compares the whole of standard error, so a passing run has to be silent there.
    EXPECT_EQ(result.Err, c.Err);
    // Compares two truth values, so it holds both ways: the phrase must appear when the status is
    // 0 and must be absent otherwise.
    EXPECT_EQ(result.Out.find("steps passed") != std::string::npos, c.Status == 0) << result.Out;
    // A reading from the file is shown as written.
    EXPECT_NE(result.Out.find(std::string("\n  r_ii: ") + c.ShownRii + " (expected 1 mV ± 0.1 mV)\n"), std::string::npos)
        << result.Out;

    // The last argument turns exceptions off: a damaged report gives a discarded value, which the
    // is_object check below turns into an ordinary test failure.
    const nlohmann::json report = nlohmann::json::parse(ReadWholeFile(dir.File("out/report.json")), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["verdict"], c.Verdict);
    EXPECT_EQ(report["passed"], c.Status == 0);
    EXPECT_EQ(report["operator"], "A. Tester");
    EXPECT_EQ(report["device_under_test"]["name"], "Monitor M3");
    EXPECT_EQ(report["device_under_test"]["serial"], "42");
    EXPECT_EQ(report["device_under_test"]["firmware"], "");
    ASSERT_EQ(report["steps"].size(), 2u);
    // Runs on across both steps, so check i of step s is compared with Verdicts[2 * s + i]. The
    // fatal size check inside the loop keeps it within the four entries.
    size_t k = 0;
    for (size_t s = 0; s < 2; ++s) {
        const nlohmann::json& step = report["steps"][s];
        EXPECT_EQ(step["result"], c.States[s]) << step.dump();
        ASSERT_EQ(step["checks"].size(), 2u) << step.dump();
        for (const nlohmann::json& check : step["checks"]) {
            EXPECT_EQ(check["verdict"], c.Verdicts[k++]) << check.dump();
            // A null 'entered' marks a reading that was not given. Who, how and when must then be
            // empty, so the operator is not credited with a reading nobody made.
            const bool entered = !check["entered"].is_null();
            EXPECT_EQ(check["entered_by"], entered ? "A. Tester" : "") << check.dump();
            EXPECT_EQ(check["entered_via"], entered ? "readings file r.toml" : "") << check.dump();
            // Only the length is compared, because the time differs from run to run.
            EXPECT_EQ(check["entered_at"].get<std::string>().size(), entered ? 20u : 0u) << check.dump();
        }
    }
    // The expected values come from the played source's reference values.
    const nlohmann::json& rate = report["steps"][0]["checks"][0];
    EXPECT_EQ(rate["expect"], "heart_rate");
    EXPECT_DOUBLE_EQ(rate["expected"].get<double>(), 60);
    // The report gives a percentage as 5 with the unit "%", unlike the fraction 0.05 that the
    // verdict tests above use.
    EXPECT_DOUBLE_EQ(rate["tolerance"].get<double>(), 5);
    EXPECT_EQ(rate["tolerance_unit"], "%");
    EXPECT_DOUBLE_EQ(report["steps"][1]["checks"][0]["tolerance"].get<double>(), 2);
    EXPECT_EQ(report["steps"][1]["checks"][1]["expected"], "yes");

    const std::string html = ReadWholeFile(dir.File("out/report.html"));
    // The firmware was not passed on the command line: it is an empty string in the JSON report
    // but spelled out as "not given" for the reader of this page.
    EXPECT_NE(html.find("<tr><th>Device under test</th><td>Monitor M3, serial 42, firmware not given</td></tr>"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><th>Operator</th><td>A. Tester</td></tr>"), std::string::npos);
    // Starts at the end of the opening tag, so the verdict text is pinned but not the attribute in
    // front of it.
    EXPECT_NE(html.find(std::string("\">") + c.Verdict + "</span></h1>"), std::string::npos);
    EXPECT_EQ(Count(html, "<table class=\"checks\">"), 2u);
    EXPECT_NE(html.find("<td>60 /min ± 5%</td>"), std::string::npos);
    const std::string junit = ReadWholeFile(dir.File("out/report.xml"));
    EXPECT_NE(junit.find("<property name=\"operator\" value=\"A. Tester\"/>"), std::string::npos) << junit;
    // Only the "failed" row gives <failure elements, one for each of its two steps. The "not
    // checked" row gives none although the tool exits with 1, so the exit status alone does not
    // tell how many to expect.
    EXPECT_EQ(Count(junit, "<failure"), size_t(c.Status == 0 ? 0 : std::string(c.Verdict) == "failed" ? 2 : 0)) << junit;
    // Both steps have a heart_rate check, and it is listed whether it passed, failed or was not
    // entered, so the count is the same for every row.
    EXPECT_EQ(Count(junit, "check heart_rate: "), 2u) << junit;
}

// The lambda names each test after its row, so a failure shows as "pass", "fail" or "missing"
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Readings, ExamplePlanReadings, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RUN_CASE>& info) { return std::string(info.param.Name); });

// Feeds five input lines in a fixed order: the serial number, a blank firmware, the bad "6o", its
// replacement 61, and a blank for the question. An added or dropped prompt would shift every later
// answer.
TEST(TerminalReadings, ABadReadingIsAskedAgainAndABlankOneIsNotChecked)
{
    CScratchDir dir;
    WriteFile(dir.File("plan.toml"), "[device_under_test]\nname = \"M3\"\n[[step]]\nname = \"60/min\"\n"
                                     "source = \"ecg:60:1\"\nseconds = 1\n[[step.check]]\nkey = \"hr\"\n"
                                     "name = \"Heart rate\"\nexpect = \"heart_rate\"\ntolerance = 2\n"
                                     "[[step.check]]\nkey = \"alarm\"\nquestion = \"Alarm off?\"\n");
    // The serial number and firmware asked at the start, then the readings:
    // "6o" is asked again, and the question left blank.
    const TOOL_RESULT result = RunTool({"run", "plan.toml", "--sim", "--report", "out", "--operator", "B"},
                                       dir.Path(), 120000, "SN 7\n\n6o\n61\n\n");
    ASSERT_FALSE(result.TimedOut);
    // The one reading that was entered passes, 61 being within 60 ± 2, so the status of 1 comes
    // from the blank answer alone.
    EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
    // The answers arrive through a pipe and are not echoed, so the two prompts follow each other
    // on one line.
    EXPECT_NE(result.Out.find("device under test, serial number: device under test, firmware: "), std::string::npos)
        << result.Out;
    EXPECT_EQ(result.Out.find("device under test, name"), std::string::npos) << "the plan names it";
    // Two prompts for one check: the first is answered with "6o", the second with 61.
    EXPECT_EQ(Count(result.Out, "  Heart rate [/min] (expected 60 /min ± 2 /min): "), 2u) << result.Out;
    EXPECT_NE(result.Out.find("  '6o' is not a number (in /min); enter it again"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("  Alarm off? [yes/no] (expected yes): "), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("step 1/1: not checked: 1 of 2 checks not entered\n"), std::string::npos) << result.Out;
    const nlohmann::json report = nlohmann::json::parse(ReadWholeFile(dir.File("out/report.json")), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["device_under_test"]["serial"], "SN 7");
    const nlohmann::json& checks = report["steps"][0]["checks"];
    // The reading is reported as the text that was typed, so it is compared with a string and not
    // with a number.
    EXPECT_EQ(checks[0]["entered"], "61");
    EXPECT_EQ(checks[0]["verdict"], "passed");
    EXPECT_EQ(checks[0]["entered_via"], "terminal");
    EXPECT_EQ(checks[1]["verdict"], "not checked");
    EXPECT_EQ(checks[1]["note"], "not entered");
}

} // namespace

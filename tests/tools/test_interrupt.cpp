// Ctrl-C pressed at random times: every press during pulx run (in a step, as
// one step ends and the next begins, at a pause) stops the run, which then
// is never passed, and every press during pulx play (or its wait for the
// synchronisation signal) ends the play as interrupted. Each case prints how
// many of its presses stopped the run.
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>

namespace {

enum PRESS_COMMAND {
    PRESS_RUN,  // pulx run of the plan, the run stopped: exit 1, reports say so
    PRESS_PLAY, // pulx play, interrupted: exit 0, the summary says so
};

struct PRESS_CASE {
    const char* Name;
    PRESS_COMMAND Command;
    std::vector<std::string> Args; // after the command; the plan is plan.toml
    const char* Plan;              // for pulx run
    const char* After;             // the presses are timed from this text's first showing
    int LatestMs;                  // a press lands 0 to this many ms after it
    bool WaitsForInput;            // standard input stays open (a pause waits on it)
    int Presses;
};

void PrintTo(const PRESS_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

// Eight steps of 0.2 s: the device plays at its own pace, so the run lasts
// at least 1.6 s, and the presses (within 1.2 s of its start) land in steps
// and on their boundaries.
const char kShortSteps[] =
    "[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 0.2\n"
    "[[step]]\nsource = \"sine:5:1\"\nseconds = 0.2\n"
    "[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 0.2\n"
    "[[step]]\nsource = \"sine:5:1\"\nseconds = 0.2\n"
    "[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 0.2\n"
    "[[step]]\nsource = \"sine:5:1\"\nseconds = 0.2\n"
    "[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 0.2\n"
    "[[step]]\nsource = \"sine:5:1\"\nseconds = 0.2\n";

const char kPause[] = "[[step]]\nsource = \"sine:5:1\"\nseconds = 0.2\n"
                      "[[step]]\npause = \"Connect the leads\"\n"
                      "[[step]]\nsource = \"sine:5:1\"\nseconds = 0.2\n";

const PRESS_CASE kPressCases[] = {
    {"RunAcrossStepBoundaries", PRESS_RUN, {"--sim"}, kShortSteps, "plan: ", 1200, false, 16},
    {"RunAtAPause", PRESS_RUN, {"--sim"}, kPause, "pause: ", 400, true, 4},
    {"Play", PRESS_PLAY, {"sine:5:1", "--seconds", "3", "--sim"}, nullptr, "sine", 2000, false, 6},
    {"PlayWaitingForTheSynchronisationSignal",
     PRESS_PLAY,
     {"sine:5:1", "--seconds", "3", "--sim", "--sync-wait"},
     nullptr,
     "press Enter to start",
     300,
     true,
     3},
};

class Press : public ::testing::TestWithParam<PRESS_CASE> {};

// Whether the run that the press hit ended stopped; says why not.
::testing::AssertionResult RunStopped(const TOOL_RESULT& result, const std::string& reportFolder)
{
    const std::string all = result.Out + result.Err;
    if (result.TimedOut || result.ExitStatus != 1) {
        return ::testing::AssertionFailure() << "exit status " << result.ExitStatus << ":\n" << all;
    }
    if (result.Out.find("steps passed") != std::string::npos) {
        return ::testing::AssertionFailure() << "the run passed:\n" << all;
    }
    const nlohmann::json report = nlohmann::json::parse(ReadWholeFile(reportFolder + "/report.json"), nullptr, false);
    if (!report.is_object() || report["stopped"] != true || report["passed"] != false) {
        return ::testing::AssertionFailure() << "the report does not say stopped:\n" << all;
    }
    // Played steps and pauses gone on, at most one stopped, then skipped ones.
    std::string results;
    for (const nlohmann::json& step : report["steps"]) {
        results += step["result"].get<std::string>() + " ";
    }
    if (!std::regex_match(results, std::regex("(played, not checked |passed )*(stopped )?(skipped )*"))) {
        return ::testing::AssertionFailure() << "steps: " << results << "\n" << all;
    }
    const std::string junit = ReadWholeFile(reportFolder + "/report.xml");
    if (junit.find("<failure") == std::string::npos && junit.find("<skipped") == std::string::npos) {
        return ::testing::AssertionFailure() << "JUnit shows every step passed:\n" << junit;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PlayInterrupted(const TOOL_RESULT& result)
{
    const std::string all = result.Out + result.Err;
    if (result.TimedOut || result.ExitStatus != 0) {
        return ::testing::AssertionFailure() << "exit status " << result.ExitStatus << ":\n" << all;
    }
    if (!std::regex_search(result.Out, std::regex("played [0-9.]+ s \\(\\d+ reports\\), record position [^;]*; "
                                                  "interrupted;"))) {
        return ::testing::AssertionFailure() << "not interrupted:\n" << all;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(Press, EveryPressStopsTheRun)
{
    const PRESS_CASE& c = GetParam();
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, c.LatestMs);
    int stopped = 0;
    for (int press = 0; press < c.Presses; ++press) {
        CScratchDir dir;
        std::vector<std::string> args{c.Command == PRESS_RUN ? "run" : "play"};
        if (c.Command == PRESS_RUN) {
            std::ofstream(dir.File("plan.toml"), std::ios::binary) << c.Plan;
            args.insert(args.end(), {"plan.toml", "--report", "out"});
        }
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const int at = delay(random);
        const TOOL_RESULT result = RunTool(args, dir.Path(), 120000, std::string(), at, c.After, std::string(), c.WaitsForInput);
        const ::testing::AssertionResult ended =
            c.Command == PRESS_RUN ? RunStopped(result, dir.File("out")) : PlayInterrupted(result);
        EXPECT_TRUE(ended) << "press " << press + 1 << ", " << at << " ms after '" << c.After << "'";
        stopped += ended ? 1 : 0;
    }
    std::printf("%s: %d of %d presses stopped the run\n", c.Name, stopped, c.Presses);
}

INSTANTIATE_TEST_SUITE_P(Interrupt, Press, ::testing::ValuesIn(kPressCases),
                         [](const ::testing::TestParamInfo<PRESS_CASE>& info) { return info.param.Name; });

} // namespace

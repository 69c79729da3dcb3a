// pulx play against every fault switch of the virtual simulator: each run
// ends with a result that names what happened, and a device that stops
// taking data fails with the frames its requests showed played, within the
// burst it was sent last of what it played.
#include "tool_checks.h"
#include "../wait_until.h"

#include "sim/sim_types.h"

#include <chrono>
#include <cstdlib>
#include <regex>

namespace {

struct FAULT_CASE {
    const char* Fault;
    int ExitStatus;
    const char* Outcome; // in the output: what happened
};

void PrintTo(const FAULT_CASE& input, std::ostream* out)
{
    *out << input.Fault;
}

const FAULT_CASE kFaultCases[] = {
    {"no-identify", 1, "the device does not answer the identify command"},
    {"wrong-identify", 1, "the device answers the identify command as another model"},
    {"no-record", 0, "the time given was played"},
    {"bad-signature", 0, "the time given was played"},
    {"short-legacy", 0, "the time given was played"},
    {"stall", 1, "pulx: output ended early: the device stopped taking data at 0:00."},
    {"stall-after-stop", 0, "the time given was played"},
    {"garbage-notify", 0, "the time given was played"},
    {"cut-notify", 0, "the time given was played"},
    {"slow-consumer", 1, "pulx: output ended early: the device stopped taking data at 0:00."},
    {"unplug-mid-burst", 1, "pulx: output ended early: the device went away at 0:00."},
    {"bad-readback", 0, "the time given was played"},
    {"no-return", 0, "the time given was played"},
    // The update faults strike at step 0, the record read of the connection:
    // a silent device is one without a record, an unplugged one is gone
    // before the output starts (found gone by the start command's write, or
    // already closed by the link when the start is asked for).
    {"update-silent", 0, "the time given was played"},
    {"update-unplug", 1, "pulx: output did not start: "},
    {"deaf", 1, "identify got no answer"},
};

// The first number that pattern's group 1 captures in text; -1 when none.
long long Number(const std::string& text, const char* pattern)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) {
        return -1;
    }
    return std::atoll(match[1].str().c_str());
}

class PlayFault : public ::testing::TestWithParam<FAULT_CASE> {};

TEST_P(PlayFault, EndsWithAResultThatNamesWhatHappened)
{
    const FAULT_CASE& c = GetParam();
    uint32_t fault = 0;
    ASSERT_TRUE(SimFaultFromName(c.Fault, &fault));
    // A device that is refused at its identify is given up on after 1.5 s;
    // one that answers is given the time a busy machine needs to connect.
    const bool refused = std::string(c.Outcome).find("identify") != std::string::npos;
    const std::string timeout = refused ? "1500" : std::to_string(kWaitMs);
    const auto started = std::chrono::steady_clock::now();
    const TOOL_RESULT result =
        RunTool({"play", "atlas:ANE20002", "--seconds", "2", "--sim", "--sim-fault", c.Fault, "--timeout", timeout});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string all = result.Out + result.Err;
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, c.ExitStatus) << all;
    EXPECT_NE(all.find(c.Outcome), std::string::npos) << all;
    // The fault and what it does are named.
    EXPECT_NE(all.find(std::string("virtual simulator fault ") + c.Fault), std::string::npos) << all;
    EXPECT_NE(all.find(SimFaultDescription(fault)), std::string::npos) << all;
    if (c.ExitStatus == 0) {
        EXPECT_NE(result.Out.find("0 delay reports from the device"), std::string::npos) << all;
        EXPECT_NE(result.Out.find("ran dry 0 times"), std::string::npos) << all;
    }
    const std::string name = c.Fault;
    if (name != "stall" && name != "slow-consumer") {
        return;
    }
    // Within the limit: the first bursts, then 2 s without data, then the
    // stop; not the tool's own time-out.
    EXPECT_LT(seconds, 2.0 + kWaitMs / 1000.0) << all;
    EXPECT_EQ(result.Out.find("the time given was played"), std::string::npos) << all;
    // The device's requests show what it has played: the frames taken and
    // the reports are those, at most the one burst it was sent last (250
    // frames) short of what it played, never more; the summary's reports
    // are those frames and the final report.
    const long long taken = Number(all, "(\\d+) of 2000 frames taken");
    const long long reports = Number(result.Out, "played [0-9.]+ s \\((\\d+) reports\\)");
    const long long played = Number(result.Out, "the device played (\\d+) frames");
    ASSERT_GE(taken, 0) << all;
    ASSERT_GE(played, 0) << all;
    EXPECT_EQ(reports, taken + 1) << all;
    EXPECT_LE(taken, played) << all;
    EXPECT_LE(played, taken + 250) << all;
    if (name == "stall") {
        EXPECT_NE(result.Out.find("ran dry 1 time"), std::string::npos) << all;
    } else {
        // The port holds what the device has not taken yet.
        EXPECT_NE(result.Out.find("bytes sent to it untaken"), std::string::npos) << all;
        EXPECT_NE(all.find("slow consumer"), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PlayFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FAULT_CASE>& info) {
                             std::string name = info.param.Fault;
                             for (char& ch : name) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return name;
                         });

TEST(PlayFault, EverySwitchHasACase)
{
    for (size_t i = 0; i < SimFaultCount(); ++i) {
        const std::string name = SimFaultName(SimFaultAt(i));
        bool found = false;
        for (const FAULT_CASE& c : kFaultCases) {
            found = found || name == c.Fault;
        }
        EXPECT_TRUE(found) << name;
    }
}

} // namespace

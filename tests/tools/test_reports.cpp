// What the commands tell about a source beside its samples: the signals that
// play on no output, and which noise plays when more than one is named.
#include "tool_checks.h"

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(Reports, SignalsThatPlayOnNoOutputAreListed)
{
    // s0010_re: twelve leads in s0010_re.dat, of which iii, avr, avl and avf
    // have no output, and the Frank leads in s0010_re.xyz.
    const std::string expected =
        "not played: iii, avr, avl, avf (no output of their own: III, aVR, aVL and aVF are computed from I and II); "
        "vx, vy, vz (in s0010_re.xyz, which the toolkit does not read)\n";
    const std::string record = TestData("wfdb/s0010_re");
    const TOOL_RESULT preview = RunTool({"preview", record, "--seconds", "1", "--csv", "/dev/null"});
    ASSERT_TRUE(Succeeded(preview));
    EXPECT_TRUE(Contains(preview.Out, expected)) << preview.Out;
    const TOOL_RESULT play = RunTool({"play", record, "--seconds", "0.5", "--sim"});
    ASSERT_TRUE(Succeeded(play));
    EXPECT_TRUE(Contains(play.Out, expected)) << play.Out;
    const TOOL_RESULT info = RunTool({"info", record});
    ASSERT_TRUE(Succeeded(info));
    EXPECT_TRUE(Contains(info.Out, "not played:   iii, avr, avl, avf (")) << info.Out;

    // A signal moved to an output another one plays on, and one moved to
    // none; a record whose signals all play says nothing.
    const TOOL_RESULT mapped =
        RunTool({"preview", TestData("wfdb/100"), "--seconds", "1", "--csv", "/dev/null", "--map", "V5=II"});
    ASSERT_TRUE(Succeeded(mapped));
    EXPECT_TRUE(Contains(mapped.Out, "not played: V5 (their output plays an earlier signal)\n")) << mapped.Out;
    const TOOL_RESULT none =
        RunTool({"preview", TestData("wfdb/100"), "--seconds", "1", "--csv", "/dev/null", "--map", "0=none"});
    EXPECT_TRUE(Contains(none.Out, "not played: MLII (on no output; --map SIGNAL=LEAD plays one)\n")) << none.Out;
    const TOOL_RESULT all = RunTool({"preview", TestData("wfdb/100"), "--seconds", "1", "--csv", "/dev/null"});
    EXPECT_FALSE(Contains(all.Out, "not played")) << all.Out;
}

TEST(Reports, ANoiseNamedTwiceWarnsWhichPlays)
{
    const struct {
        std::vector<std::string> Args;
        const char* Warning; // empty: none
    } cases[] = {
        {{"atlas:ANE20000+BL", "--noise", "50HZ"}, "more than one noise given: 50HZ, the last, is used, not BL"},
        {{"atlas:ANE20000", "--noise", "BL", "--noise", "hf_10"}, "more than one noise given: HF_10, the last, is used, not BL"},
        {{"atlas:ANE20000+BL", "--noise", "bl"}, ""},
        {{"atlas:ANE20000+BL", "--noise"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"play"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.insert(args.end(), {"--seconds", "0.2", "--sim"});
        const TOOL_RESULT result = RunTool(args);
        ASSERT_TRUE(Succeeded(result)) << c.Args[0];
        if (c.Warning[0] != '\0') {
            EXPECT_TRUE(Contains(result.Err, std::string("pulx: warning: ") + c.Warning + "\n")) << result.Err;
        } else {
            EXPECT_FALSE(Contains(result.Err, "warning")) << result.Err;
        }
    }
}

} // namespace

// A record whose signal file holds less than its header promises: a run that
// plays past what it holds fails, naming the samples played as 0 mV; one that
// stays within it passes.
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

enum SHORT_FILE { FILE_360_FRAMES, FILE_EMPTY, FILE_LINK_TO_NULL };

// Record 100's header promising 3600 frames (10 s) of short.dat, which holds
// what file says.
void WriteShortRecord(const CScratchDir& dir, SHORT_FILE file)
{
    std::string header = ReadWholeFile(TestData("wfdb/100.hea"));
    header.replace(header.find("650000"), 6, "3600");
    for (size_t at = header.find("100.dat"); at != std::string::npos; at = header.find("100.dat", at)) {
        header.replace(at, 7, "short.dat");
    }
    std::ofstream(dir.File("short.hea")) << header;
    switch (file) {
    case FILE_360_FRAMES: // a second: two signals of format 212, 3 bytes a frame
        std::ofstream(dir.File("short.dat"), std::ios::binary) << ReadWholeFile(TestData("wfdb/100.dat")).substr(0, 1080);
        break;
    case FILE_EMPTY:
        std::ofstream(dir.File("short.dat"), std::ios::binary);
        break;
    case FILE_LINK_TO_NULL:
        fs::create_symlink("/dev/null", dir.File("short.dat"));
        break;
    }
}

struct SHORT_CASE {
    const char* Name;
    SHORT_FILE File;
    const char* Seconds;
    const char* Problem; // empty: the run passes
};

const SHORT_CASE kShortCases[] = {
    // 2 s at 360 Hz report samples 0 to 720: 361 of them past the 360 held.
    {"360 frames, 2 s played", FILE_360_FRAMES, "2", "361 samples played as 0 mV: short.dat holds 360 of 3600 frames"},
    {"360 frames, 0.5 s played", FILE_360_FRAMES, "0.5", ""},
    {"an empty file", FILE_EMPTY, "1", "361 samples played as 0 mV: short.dat holds 0 of 3600 frames"},
    // /dev/null is no regular file, and the load says so; where it has been
    // replaced by an empty regular file, the run fails as for one.
    {"a link to /dev/null", FILE_LINK_TO_NULL, "1", "samples played as 0 mV: short.dat holds "},
};

// A machine whose /dev/null has been replaced by a regular file that holds
// something cannot tell what a link to it gives.
bool CaseCanRun(SHORT_FILE file)
{
    std::error_code failure;
    return file != FILE_LINK_TO_NULL || fs::is_character_file("/dev/null", failure) ||
           fs::file_size("/dev/null", failure) == 0;
}

// The failure of case c is the one expected; for the link to /dev/null also
// a load refused for it.
bool FailsAsExpected(const std::string& reason, const char* problem, SHORT_FILE file)
{
    return reason.find(problem) != std::string::npos ||
           (file == FILE_LINK_TO_NULL && reason.find("short.dat' is not a regular file") != std::string::npos);
}

// Each case that can run on this machine, with its short record written in
// a scratch folder of its own.
void ForEachShortCase(const std::function<void(const SHORT_CASE&, CScratchDir&)>& check)
{
    for (const SHORT_CASE& c : kShortCases) {
        SCOPED_TRACE(c.Name);
        if (!CaseCanRun(c.File)) {
            continue;
        }
        CScratchDir dir;
        WriteShortRecord(dir, c.File);
        check(c, dir);
    }
}

TEST(ShortRecord, PlayFailsPastWhatTheFileHolds)
{
    ForEachShortCase([](const SHORT_CASE& c, CScratchDir& dir) {
        const TOOL_RESULT result = RunTool({"play", "short.hea", "--sim", "--seconds", c.Seconds}, dir.Path());
        if (c.Problem[0] == '\0') {
            EXPECT_TRUE(Succeeded(result));
            return;
        }
        EXPECT_EQ(result.ExitStatus, 1) << result.Err;
        EXPECT_TRUE(FailsAsExpected(result.Err, c.Problem, c.File)) << result.Err;
    });
}

TEST(ShortRecord, RunStepFailsPastWhatTheFileHolds)
{
    ForEachShortCase([](const SHORT_CASE& c, CScratchDir& dir) {
        std::ofstream(dir.File("plan.toml")) << "[[step]]\nsource = \"short.hea\"\nseconds = " << c.Seconds << "\n";
        const TOOL_RESULT result = RunTool({"run", "plan.toml", "--sim", "--report", "out"}, dir.Path());
        const nlohmann::json report = nlohmann::json::parse(ReadWholeFile(dir.File("out/report.json")), nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << result.Err;
        const nlohmann::json& step = report["steps"][0];
        if (c.Problem[0] == '\0') {
            // Played without a fault; nothing checked the device under test.
            EXPECT_EQ(result.ExitStatus, 1) << result.Err;
            EXPECT_EQ(step["result"], "played, not checked");
            EXPECT_EQ(step["reason"], "");
            return;
        }
        EXPECT_EQ(result.ExitStatus, 1) << result.Err;
        EXPECT_EQ(report["passed"], false);
        EXPECT_EQ(step["result"], "failed");
        EXPECT_TRUE(FailsAsExpected(step["reason"].get<std::string>(), c.Problem, c.File)) << step.dump();
    });
}

} // namespace

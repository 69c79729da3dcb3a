// Every output the tool writes is checked to its end: a write or close that
// fails, on a file or on standard output, fails the command and names it,
// and a device named as an output is written, never replaced by a file.
#include "tool_checks.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

bool IsCharacterDevice(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISCHR(info.st_mode);
}

TEST(Outputs, AFullDeviceFailsTheCommandThatWritesIt)
{
    if (!IsCharacterDevice("/dev/full") || !IsCharacterDevice("/dev/zero")) {
        GTEST_SKIP() << "no /dev/full or /dev/zero device here";
    }
    const std::string record = TestData("wfdb/100s");
    const struct {
        std::vector<std::string> Args;
        const char* StdoutPath; // empty: a pipe
        int Status;
        const char* Fragment;   // of the one error line
    } cases[] = {
        {{"preview", record + ".hea", "--seconds", "1", "--csv", "/dev/full"}, "", 1,
         "cannot write '/dev/full': No space left on device"},
        {{"preview", record, "--seconds", "1"}, "/dev/full", 1, "cannot write standard output: No space left"},
        {{"annotations", record}, "/dev/full", 1, "cannot write standard output: No space left on device"},
        {{"sigamp", record}, "/dev/full", 1, "cannot write standard output: No space left on device"},
        {{"info", record}, "/dev/full", 1, "cannot write standard output: No space left on device"},
        {{"list"}, "/dev/full", 1, "cannot write standard output: No space left on device"},
        {{"info", "--help"}, "/dev/full", 1, "cannot write standard output: No space left on device"},
        // A device that takes everything is an output like any other.
        {{"preview", record + ".hea", "--seconds", "1", "--csv", "/dev/zero"}, "", 0, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.Args) {
            line += " " + arg;
        }
        SCOPED_TRACE(line + (c.StdoutPath[0] != '\0' ? std::string(" > ") + c.StdoutPath : std::string()));
        const TOOL_RESULT result = RunTool(c.Args, std::string(), 60000, std::string(), -1, std::string(), c.StdoutPath);
        if (c.Status == 0) {
            EXPECT_TRUE(Succeeded(result));
        } else {
            EXPECT_TRUE(FailedWithOneLine(result, c.Status, c.Fragment));
        }
        // Written in place: neither device became a file.
        ASSERT_TRUE(IsCharacterDevice("/dev/full"));
        ASSERT_TRUE(IsCharacterDevice("/dev/zero"));
    }
}

TEST(Outputs, ACaptureThatCannotBeWrittenWholeLeavesNoneOfItsFiles)
{
    // The CSV's name is taken by a folder: the record written before it
    // must go too.
    CScratchDir dir;
    std::filesystem::create_directory(dir.File("cap.csv"));
    const TOOL_RESULT result =
        RunTool({"play", "sine:5:1", "--seconds", "0.5", "--sim", "--sim-capture", dir.File("cap")});
    EXPECT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_NE(result.Err.find("cannot write " + dir.File("cap.csv") + ": Is a directory"), std::string::npos)
        << result.Err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"cap.csv"});
}

} // namespace

// The library's trace (PULX_DEBUG, PULX_DEBUG_FILE) as the tool's process
// writes it, and the tool's messages that show the library's reason: a port
// held by another process, a port that is not there, an output start that
// the library refused.
#include "tool_checks.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The trace's variables for the tool's runs in one test; the test's own
// environment comes back at the end.
class CTraceEnvironment {
public:
    // Both old values are saved before either variable is set. A null argument removes its
    // variable, so a level or file set in the shell that started the tests cannot reach the tool's
    // run.
    CTraceEnvironment(const char* level, const char* file = nullptr)
    {
        Save("PULX_DEBUG", m_level, m_hadLevel);
        Save("PULX_DEBUG_FILE", m_file, m_hadFile);
        Set("PULX_DEBUG", level);
        Set("PULX_DEBUG_FILE", file);
    }
    ~CTraceEnvironment()
    {
        // m_hadLevel decides between the two ways back: a variable that was set to an empty text
        // returns as empty, one that was not set is removed again.
        Set("PULX_DEBUG", m_hadLevel ? m_level.c_str() : nullptr);
        Set("PULX_DEBUG_FILE", m_hadFile ? m_file.c_str() : nullptr);
    }
    // A copy would put the old values back a second time, perhaps in the middle of another test.
    CTraceEnvironment(const CTraceEnvironment&) = delete;
    CTraceEnvironment& operator=(const CTraceEnvironment&) = delete;

private:
    static void Save(const char* name, std::string& value, bool& had)
    {
        // The text is copied into value because the pointer from getenv may no longer be valid
        // after the setenv or unsetenv that follows.
        const char* current = std::getenv(name);
        had = current != nullptr;
        value = had ? current : "";
    }
    static void Set(const char* name, const char* value)
    {
        if (value != nullptr) {
            // The last argument 1 replaces a value that is already there; with 0 the old one would
            // stay.
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::string m_level, m_file;
    bool m_hadLevel = false, m_hadFile = false;
};

// The trace lines of a text and the rest.
struct SPLIT_TEXT {
    // Both lists keep the order of the text, so Trace[0] is the earliest trace line.
    std::vector<std::string> Trace;
    std::vector<std::string> Other;
};

// Sorts whole lines: a trace line with anything before its date goes to Other. An empty text gives
// two empty lists, but an empty line within the text counts in Other.
SPLIT_TEXT Split(const std::string& text)
{
    static const std::regex kTraceLine(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pulx (error|info|debug) \[\d+\] [A-Za-z_]+: .+)");
    SPLIT_TEXT split;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        (std::regex_match(line, kTraceLine) ? split.Trace : split.Other).push_back(line);
    }
    return split;
}

// Counts lines, not occurrences: a line that holds part twice adds 1.
size_t CountWith(const std::vector<std::string>& lines, const std::string& part)
{
    size_t n = 0;
    for (const std::string& line : lines) {
        n += Contains(line, part) ? 1 : 0;
    }
    return n;
}

TEST(Diagnostics, DebugTracesConnectionAndNotificationsOfAPlay)
{
    CTraceEnvironment trace("debug");
    const TOOL_RESULT result = RunTool({"play", "atlas:ANE20000", "--seconds", "1", "--sim"});
    ASSERT_TRUE(Succeeded(result));
    const SPLIT_TEXT err = Split(result.Err);
    // The leading "] " is the end of the process number, so the name must stand where the trace
    // puts it and not somewhere in a message.
    EXPECT_EQ(CountWith(err.Trace, "] ConnectDeviceThread: found the simulator on /tmp/"), 1u) << result.Err;
    EXPECT_EQ(CountWith(err.Trace, "] ConnectDeviceThread: identified /tmp/"), 1u) << result.Err;
    // A second of 1000 Hz output at 250 frames a burst: a request about
    // every quarter second.
    EXPECT_GE(CountWith(err.Trace, " pulx debug ["), 3u) << result.Err;
    EXPECT_GE(CountWith(err.Trace, "] HandleNotifications: notification N "), 3u) << result.Err;
    // Nothing of the trace goes to standard output.
    EXPECT_TRUE(Split(result.Out).Trace.empty()) << result.Out;
}

TEST(Diagnostics, NothingIsTracedWithoutPulxDebug)
{
    CTraceEnvironment trace(nullptr);
    const TOOL_RESULT played = RunTool({"play", "atlas:ANE20000", "--seconds", "1", "--sim"});
    ASSERT_TRUE(Succeeded(played));
    EXPECT_TRUE(Split(played.Err).Trace.empty()) << played.Err;
    // Wider than the pattern in Split: the blanks on both sides also find a trace line of a
    // changed layout, while the tool's own "pulx: " messages do not match.
    EXPECT_FALSE(Contains(played.Err, " pulx ")) << played.Err;
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", "--port", "97", "--timeout", "300"}), 1, "port 97"));
}

TEST(Diagnostics, AFailedConnectionNamesThePortAndTheReason)
{
    CTraceEnvironment trace("error");
    const TOOL_RESULT absent = RunTool({"info", "--port", "97", "--timeout", "300"});
    EXPECT_EQ(absent.ExitStatus, 1);
    const SPLIT_TEXT err = Split(absent.Err);
    // This has to stop the test when it fails, since Other[0] is read next.
    ASSERT_EQ(err.Other.size(), 1u) << absent.Err;
    EXPECT_EQ(err.Other[0], "pulx: no device found within 0.3 s: port 97 (/dev/ttyACM97) does not exist");
    // Equal counts mean that no line has another level. An empty trace would pass here too; the
    // next check demands one line.
    EXPECT_EQ(CountWith(err.Trace, " pulx error ["), err.Trace.size()) << absent.Err; // errors only
    EXPECT_EQ(CountWith(err.Trace, "] PULXConnect: no device found within 0.3 s: port 97 (/dev/ttyACM97) does not exist"),
              1u)
        << absent.Err;

    // The 1500 ms are longer than the 1000 ms wait for an answer in the expected reason, so that
    // wait can end first and be reported.
    const TOOL_RESULT silent = RunTool({"info", "--sim", "--sim-fault", "no-identify", "--timeout", "1500"});
    EXPECT_EQ(silent.ExitStatus, 1);
    // The folder under /tmp differs from run to run, so [^)]+ takes whatever stands there; the
    // port and the wait are fixed.
    const std::regex reason(R"(port 0 \(/tmp/[^)]+/ttyACM0\): identify got no answer within 1000 ms)");
    const SPLIT_TEXT silentErr = Split(silent.Err);
    ASSERT_EQ(silentErr.Other.size(), 1u) << silent.Err;
    EXPECT_TRUE(std::regex_search(silentErr.Other[0], reason)) << silentErr.Other[0];
    ASSERT_FALSE(silentErr.Trace.empty()) << silent.Err;
    EXPECT_TRUE(std::regex_search(silentErr.Trace[0], reason)) << silentErr.Trace[0];
}

TEST(Diagnostics, AFailedLoadNamesItsReason)
{
    CTraceEnvironment trace("error");
    // The header is there, its signal file is not.
    const TOOL_RESULT missing = RunTool({"preview", TestData("wfdb/1003.hea")});
    EXPECT_EQ(missing.ExitStatus, 1);
    EXPECT_EQ(CountWith(Split(missing.Err).Trace, "] WFDBLoadSignal: cannot open the signal file " +
                                                      TestData("wfdb/1003.dat") + " (No such file or directory)"),
              1u)
        << missing.Err;
    // A file that is no record of its kind: the tool shows the library's reason.
    CScratchDir dir;
    std::ofstream(dir.File("x.txt")) << "this is no CSE text\n";
    const TOOL_RESULT bad = RunTool({"preview", dir.File("x.txt"), "--format", "cse"});
    EXPECT_EQ(bad.ExitStatus, 1);
    const SPLIT_TEXT err = Split(bad.Err);
    EXPECT_EQ(CountWith(err.Trace, "] LoadFileRecord: " + dir.File("x.txt") + " is not a readable CSE file (20 bytes)"),
              1u)
        << bad.Err;
    ASSERT_EQ(err.Other.size(), 1u) << bad.Err;
    EXPECT_EQ(err.Other[0], "pulx: " + dir.File("x.txt") + " is not a readable CSE file (20 bytes)");
    // A multi-segment record that names itself: the trace says so too.
    std::ofstream(dir.File("loop.hea")) << "loop/1 2 360 10\nloop 10\n";
    const TOOL_RESULT loop = RunTool({"preview", dir.File("loop.hea")});
    EXPECT_EQ(loop.ExitStatus, 1);
    // (read by the loader, then again by the tool for its message)
    EXPECT_GE(CountWith(Split(loop.Err).Trace, "] WFDBReadHeader: the record " + dir.File("loop.hea") +
                                                   " is refused: segment 1 'loop' is the record itself: a loop"),
              1u)
        << loop.Err;
    EXPECT_EQ(CountWith(Split(loop.Err).Trace, "is not a WFDB header"), 0u) << loop.Err;
}

TEST(Diagnostics, TheTraceFileIsWrittenAndALinkInItsPlaceRefused)
{
    CScratchDir dir;
    const std::string file = dir.File("trace.log");
    {
        // The inner block ends this setting before the second one below begins, so the two do not
        // overlap.
        CTraceEnvironment trace("info", file.c_str());
        EXPECT_TRUE(FailedWithOneLine(RunTool({"info", "--sim", "--timeout", "300", "--sim-fault", "no-identify"}), 1,
                                      "no device found within 0.3 s"));
        EXPECT_TRUE(Succeeded(RunTool({"info", "--sim"})));
    }
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const SPLIT_TEXT written = Split(ReadWholeFile(file));
    EXPECT_TRUE(written.Other.empty());
    // Both runs, appended.
    EXPECT_EQ(CountWith(written.Trace, "] PULXConnect: no device found within 0.3 s"), 1u);
    EXPECT_EQ(CountWith(written.Trace, "] ConnectDeviceThread: identified "), 1u);

    const std::string precious = dir.File("precious");
    std::ofstream(precious) << "keep\n";
    const std::string link = dir.File("link.log");
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    CTraceEnvironment trace("error", link.c_str());
    const TOOL_RESULT refused = RunTool({"info", "--port", "97", "--timeout", "300"});
    EXPECT_EQ(refused.ExitStatus, 1);
    // The link's target must be neither emptied nor appended to.
    EXPECT_EQ(ReadWholeFile(precious), "keep\n");
    const SPLIT_TEXT err = Split(refused.Err);
    EXPECT_EQ(CountWith(err.Trace, "] TraceStart: PULX_DEBUG_FILE " + link +
                                       ": is a symbolic link; tracing to standard error"),
              1u)
        << refused.Err;
    // The run's own error still arrives on standard error after the file was refused.
    EXPECT_EQ(CountWith(err.Trace, "] PULXConnect: "), 1u) << refused.Err;
}

TEST(Diagnostics, APortHeldByAnotherProcessIsInUseNotAbsent)
{
    CTraceEnvironment trace(nullptr);
    CScratchDir dir;
    const pid_t owner = fork();
    if (owner == 0) {
        // The child only has to exist while the tool looks at the lock; it sleeps until the parent
        // kills it.
        pause();
        _exit(0);
    }
    // A failed fork gives -1, and kill(-1, SIGKILL) below would go to every process this user may
    // signal.
    ASSERT_GT(owner, 0);
    {
        // The lock file holds the number as four raw bytes in the machine's own order, not as
        // text.
        const int32_t pid = static_cast<int32_t>(owner);
        std::ofstream(dir.File("nordavik.ACM0.lock"), std::ios::binary)
            .write(reinterpret_cast<const char*>(&pid), sizeof pid);
    }
    const TOOL_RESULT result = RunTool({"info", "--sim", "--sim-dir", dir.Path(), "--timeout", "1500"});
    // The child is ended before the result is checked, so that no failing check leaves it running.
    kill(owner, SIGKILL);
    // Until it is waited for, a killed child remains as a zombie whose number still exists, and
    // the lock would not look stale in the last run.
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(FailedWithOneLine(result, 1, "pulx: port 0 is in use by process " + std::to_string(owner) +
                                                 " (lock file " + dir.File("nordavik.ACM0.lock") + ")"));
    EXPECT_FALSE(Contains(result.Err, "no device found")) << result.Err;

    // The owner has gone: its lock is stale, and the same folder serves.
    EXPECT_TRUE(Succeeded(RunTool({"info", "--sim", "--sim-dir", dir.Path()})));
}

// What a run killed with SIGKILL leaves in its --sim-dir: the simulator's
// link, by then naming a terminal that another program got, its lock file
// and the library's. The next run takes them over; while their owner runs,
// the folder is refused with the owner named.
TEST(Diagnostics, ASimDirLeftByAKilledRunServesTheNextOneAfterItsOwner)
{
    CTraceEnvironment trace(nullptr);
    CScratchDir dir;
    for (const bool ownerRuns : {true, false}) {
        SCOPED_TRACE(ownerRuns ? "the owner runs" : "the owner has ended");
        const pid_t owner = fork();
        if (owner == 0) {
            if (ownerRuns) {
                pause();
            }
            _exit(0);
        }
        ASSERT_GT(owner, 0);
        if (!ownerRuns) {
            waitpid(owner, nullptr, 0);
        }
        std::ofstream(dir.File("pulx-sim.ttyACM0.lock")) << owner << "\n";
        const int32_t pid = static_cast<int32_t>(owner);
        std::ofstream(dir.File("nordavik.ACM0.lock"), std::ios::binary)
            .write(reinterpret_cast<const char*>(&pid), sizeof pid);
        unlink(dir.File("ttyACM0").c_str());
        ASSERT_EQ(symlink("/dev/tty", dir.File("ttyACM0").c_str()), 0);

        const TOOL_RESULT result = RunTool({"info", "--sim", "--sim-dir", dir.Path()});
        if (ownerRuns) {
            kill(owner, SIGKILL);
            waitpid(owner, nullptr, 0);
            EXPECT_TRUE(FailedWithOneLine(result, 1, "pulx: the virtual simulator did not start: the link " +
                                                         dir.File("ttyACM0") + " is in use by process " +
                                                         std::to_string(owner) + " (lock file " +
                                                         dir.File("pulx-sim.ttyACM0.lock") + ")"));
        } else {
            EXPECT_TRUE(Succeeded(result));
            EXPECT_TRUE(Contains(result.Out, "virtual simulator on " + dir.File("ttyACM0"))) << result.Out;
        }
    }
}

TEST(Diagnostics, ARefusedOutputStartSaysWhy)
{
    CTraceEnvironment trace(nullptr);
    // A generator has no end, but a start this far cannot be counted.
    const TOOL_RESULT result = RunTool({"play", "sine:5:1", "--start", "5000000", "--sim"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_TRUE(Contains(result.Err, "pulx: output did not start: start second 5000000 is too far")) << result.Err;
    // With tracing off, standard error holds the tool's message alone, so the count can be exact.
    EXPECT_EQ(CountLines(result.Err), 1u) << result.Err;
}

} // namespace

// The progress line of pulx play: it fits the terminal (its window size, else
// COLUMNS, else 80 columns) and shows each lead's range since the line
// before it.
#include "tool_checks.h"
#include "../wait_until.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace {

// The progress lines of a run's standard error: its lines (or the pieces
// between carriage returns) that start with the source's name and a bar.
std::vector<std::string> ProgressLines(const std::string& err, const std::string& name)
{
    std::vector<std::string> lines;
    std::string piece;
    for (char c : err + "\n") {
        if (c != '\n' && c != '\r') {
            piece += c;
            continue;
        }
        const size_t erase = piece.find("\033[K");
        if (erase != std::string::npos) {
            piece.erase(erase);
        }
        if (piece.rfind(name + " [", 0) == 0) {
            lines.push_back(piece);
        }
        piece.clear();
    }
    return lines;
}

// The range "II -0.25..1.30" of a lead on a progress line; false without one.
bool LeadRange(const std::string& line, const std::string& lead, double& low, double& high)
{
    const size_t at = line.find("  " + lead + " ");
    if (at == std::string::npos) {
        return false;
    }
    return std::sscanf(line.c_str() + at + 3 + lead.size(), "%lf..%lf", &low, &high) == 2;
}

TEST(Progress, LinesFitTheColumnsAndShowRanges)
{
    const struct {
        const char* Columns;
        size_t Width;
        std::vector<std::string> Shown; // leads on every line after the first
    } cases[] = {
        {"40", 40, {}},
        {"80", 80, {"II"}},
        {"132", 132, {"I", "II", "V1", "V2"}},
        {"300", 300, {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"}},
        {"", 80, {"II"}},      // unset: 80 columns
        {"wide", 80, {"II"}},  // no number: 80 columns
    };
    for (const auto& c : cases) {
        if (c.Columns[0] != '\0') {
            setenv("COLUMNS", c.Columns, 1);
        } else {
            unsetenv("COLUMNS");
        }
        const TOOL_RESULT result = RunTool({"play", "atlas:ANE20000", "--seconds", "2.5", "--sim"});
        unsetenv("COLUMNS");
        ASSERT_TRUE(Succeeded(result)) << c.Columns;
        const std::vector<std::string> lines = ProgressLines(result.Err, "ANE20000");
        ASSERT_GE(lines.size(), 3u) << result.Err; // one a second, and the last
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LT(lines[i].size(), c.Width) << c.Columns << ": " << lines[i];
            for (const std::string& lead : c.Shown) {
                double low = 0, high = 0;
                if (i > 0) {
                    EXPECT_TRUE(LeadRange(lines[i], lead, low, high)) << lead << " on " << lines[i];
                }
            }
        }
        // A second of ANE20000 holds a beat: lead II spans its QRS, not the
        // flat phase that each redraw used to land on.
        double low = 0, high = 0;
        if (LeadRange(lines[1], "II", low, high)) {
            EXPECT_GT(high - low, 0.5) << lines[1];
        }
    }
}

TEST(Progress, RecordedLeadsComeBeforeThoseNotInTheRecord)
{
    // Record 100 plays on II and V5 only: at 80 columns those two show, not
    // lead I, which the record lacks.
    setenv("COLUMNS", "90", 1);
    const TOOL_RESULT result = RunTool({"play", TestData("wfdb/100"), "--seconds", "1.5", "--sim"});
    unsetenv("COLUMNS");
    ASSERT_TRUE(Succeeded(result));
    const std::vector<std::string> lines = ProgressLines(result.Err, "100");
    ASSERT_FALSE(lines.empty()) << result.Err;
    double low = 0, high = 0;
    EXPECT_TRUE(LeadRange(lines.back(), "II", low, high)) << lines.back();
    EXPECT_TRUE(LeadRange(lines.back(), "V5", low, high)) << lines.back();
    EXPECT_FALSE(LeadRange(lines.back(), "I", low, high)) << lines.back();
}

// Runs the tool with standard input, output and error on a pseudo-terminal
// of the given width; returns what it wrote there.
std::string RunOnTerminal(const std::vector<std::string>& args, unsigned short columns, int& status)
{
    int master = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    const std::string tool = ToolPath();
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kWaitMs);
    while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, 200) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            break; // EIO once the tool has closed its side
        }
        output.append(buffer, size_t(got));
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(master);
    }
    return output;
}

TEST(Progress, TheTerminalsWidthComesBeforeColumns)
{
    // The window is 70 columns although COLUMNS says 200.
    setenv("COLUMNS", "200", 1);
    int status = -1;
    const std::string screen = RunOnTerminal({"play", "atlas:ANE20000", "--seconds", "1.5", "--sim"}, 70, status);
    unsetenv("COLUMNS");
    const std::vector<std::string> lines = ProgressLines(screen, "ANE20000");
    ASSERT_GE(lines.size(), 3u) << screen; // five redraws a second on a terminal
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), 70u) << line;
    }
    double low = 0, high = 0;
    EXPECT_TRUE(LeadRange(lines.back(), "II", low, high)) << lines.back();
    EXPECT_NE(screen.find("played 1.5 s"), std::string::npos) << screen;
}

} // namespace

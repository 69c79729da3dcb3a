// Where the trace's lines go on the POSIX systems: standard error, or the
// file of PULX_DEBUG_FILE (appended, created 0600, never through a symbolic
// link or into a FIFO); the layout of a line; lines of several threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/trace.h"
#include "unit/platform/temp_directory.h"

namespace {

// Checks where trace lines go and how they look by reading back what was written.
// CaptureStandardError points descriptor 2 at a temporary file while a function traces, then
// restores it and returns the text. Content reads such a file, or the trace's own, and Lines
// splits it for the checks. The tests choose level and target with TraceRestart, and TearDown
// turns the trace off before the base class's TearDown runs.
std::string Content(const std::string& path)
{
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a line feed is returned too, so the number of lines alone does not show
    // that the text ends in one.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// "2025-03-14 09:26:53.589 pulx error [4711] Function: message"
const std::regex kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pulx (error|info|debug) \[\d+\] [A-Za-z_]+: .*)");

class TraceSinkTest : public CTempDirectoryTest {
protected:
    void TearDown() override
    {
        TraceRestart(nullptr, nullptr);
        CTempDirectoryTest::TearDown();
    }

    // What the trace wrote to standard error while fn ran.
    template <typename Fn>
    std::string CaptureStandardError(Fn fn)
    {
        const std::string path = Path("stderr.txt");
        // Truncated at each call, so a test that captures more than once sees only the lines of
        // the latest run.
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int saved = dup(2);
        // The descriptor is replaced, not a stream, so whatever is written to descriptor 2 lands
        // in the file. It stays open there after file is closed.
        dup2(file, 2);
        close(file);
        // A failed ASSERT_TRUE inside fn only leaves that function, so control still comes back
        // here and standard error is restored.
        fn();
        dup2(saved, 2);
        close(saved);
        return Content(path);
    }
};

// The name is part of the test: a trace line names the function it was written from, and the
// expected text contains "OutputWaveform".
void OutputWaveform()
{
    PULX_TRACE_ERROR("start second %d beyond the record's end (%.1f s)", 2000, 1805.6);
    PULX_TRACE_INFO("found the simulator on %s", "/dev/ttyACM3");
    PULX_TRACE_DEBUG("not written at info");
    // The last call has to be this one: its reason replaces the error's, although debug is not in
    // force and no line is written.
    PULX_TRACE_FAILURE(TRACE_DEBUG, "recorded, not written");
}

TEST_F(TraceSinkTest, LinesOfTheLevelsInForceGoToStandardError)
{
    const std::string err = CaptureStandardError([] {
        ASSERT_TRUE(TraceRestart("info", nullptr));
        OutputWaveform();
    });
    const std::vector<std::string> lines = Lines(err);
    // Of the four calls only the error and the info line are written at level info.
    ASSERT_EQ(lines.size(), 2u) << err;
    for (const std::string& line : lines) {
        // regex_match wants the whole line to fit the pattern, so stray text before the date fails
        // too.
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    }
    EXPECT_NE(lines[0].find(" pulx error ["), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("] OutputWaveform: start second 2000 beyond the record's end (1805.6 s)"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" pulx info ["), std::string::npos) << lines[1];
    EXPECT_STREQ(TraceLastFailure(), "recorded, not written");
}

TEST_F(TraceSinkTest, OffWritesNothingAndANameNotUnderstoodTracesErrors)
{
    std::string err = CaptureStandardError([] {
        ASSERT_TRUE(TraceRestart(nullptr, nullptr));
        PULX_TRACE_ERROR("not written");
        PULX_TRACE_INFO("not written");
    });
    EXPECT_EQ(err, "");
    err = CaptureStandardError([] {
        ASSERT_TRUE(TraceRestart("verbose", nullptr));
        PULX_TRACE_ERROR("written");
        PULX_TRACE_INFO("not written");
    });
    const std::vector<std::string> lines = Lines(err);
    // An unknown name does not make TraceRestart fail. The first line is the trace's own remark
    // about the name, the second the error, since the level falls back to error; the info line
    // stays out.
    ASSERT_EQ(lines.size(), 2u) << err;
    EXPECT_NE(lines[0].find("PULX_DEBUG 'verbose' names no level"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(": written"), std::string::npos) << lines[1];
}

TEST_F(TraceSinkTest, TheFileIsCreatedPrivateAndAppendedTo)
{
    const std::string file = Path("trace.log");
    const std::string err = CaptureStandardError([&] {
        ASSERT_TRUE(TraceRestart("error", file.c_str()));
        PULX_TRACE_ERROR("first");
        // Opens the same file again. "first" has to survive this, which it would not if the file
        // were truncated.
        ASSERT_TRUE(TraceRestart("error", file.c_str()));
        PULX_TRACE_ERROR("second");
    });
    EXPECT_EQ(err, "");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type and leaves the permission bits; 0600 lets only the owner read
    // and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::vector<std::string> lines = Lines(Content(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(": first"), std::string::npos);
    EXPECT_NE(lines[1].find(": second"), std::string::npos);
}

TEST_F(TraceSinkTest, ALinkOrAFifoInItsPlaceIsRefused)
{
    const std::string target = Path("precious");
    {
        std::ofstream(target) << "keep\n";
    }
    const std::string link = Path("trace.log");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string fifo = Path("fifo");
    // Nothing reads from this FIFO. A plain open for writing waits for a reader, so it would hang
    // the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& refused : {link, fifo}) {
        const std::string err = CaptureStandardError([&] {
            EXPECT_FALSE(TraceRestart("error", refused.c_str())); // and does not block on the FIFO
            PULX_TRACE_ERROR("still traced");
        });
        const std::vector<std::string> lines = Lines(err);
        // The refusal does not silence the trace: one line gives the reason and the fallback, the
        // next is the error itself, both on standard error.
        ASSERT_EQ(lines.size(), 2u) << err;
        EXPECT_NE(lines[0].find("PULX_DEBUG_FILE " + refused + ": is "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("; tracing to standard error"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(": still traced"), std::string::npos) << lines[1];
    }
    // The link's target holds only its old text, so neither line went through the link.
    EXPECT_EQ(Content(target), "keep\n");
    EXPECT_NE(Lines(CaptureStandardError([&] { TraceRestart("error", link.c_str()); }))[0].find("symbolic link"),
              std::string::npos);
}

TEST_F(TraceSinkTest, LinesOfManyThreadsStayWhole)
{
    const std::string file = Path("trace.log");
    ASSERT_TRUE(TraceRestart("debug", file.c_str()));
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own letter and length, from 100 characters of 'a' to 100 + 20 *
            // 7 = 240 of 'h', so that mixed lines can be told apart.
            const std::string filler(100 + 20 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) {
                PULX_TRACE_DEBUG("thread %d line %d %s", t, i, filler.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        // All threads have to end before the file is read, or lines would be missing from the
        // count.
        thread.join();
    }
    const std::vector<std::string> lines = Lines(Content(file));
    // 8 threads with 300 lines each make 2400; a lost or split line changes the number.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    // The calls come from a lambda, so the function name in the line is "operator()". The second
    // group repeats and keeps its last match, the final letter of the filler.
    const std::regex whole(R"(.* pulx debug \[\d+\] operator\(\): thread (\d) line \d+ ([a-h])+)");
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        // Thread 3 has to end in 'd'; another letter means that the end of another thread's line
        // got in.
        EXPECT_EQ(match[2].str()[0], static_cast<char>('a' + std::stoi(match[1].str()))) << line;
    }
}

} // namespace

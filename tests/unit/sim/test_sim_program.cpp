// pulx-sim as a program: first line the device's path, counters and capture
// on SIGINT or SIGTERM, exit status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "sim/sim_port.h"
#include "unit/sim/sim_test_util.h"

extern char** environ;

using simtest::BYTES;

namespace {

// The program is built beside this test: <build>/sim/pulx-sim for
// <build>/tests/unit_sim.
std::string ProgramPath()
{
    char self[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return "";
    }
    std::string path(self, static_cast<size_t>(length));
    for (int up = 0; up < 2; ++up) {
        path = path.substr(0, path.find_last_of('/'));
    }
    path += "/sim/pulx-sim";
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

class CProgram {
public:
    ~CProgram()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Out >= 0) {
            close(m_Out);
        }
    }

    bool Spawn(const std::vector<std::string>& args)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        int rc = posix_spawn(&m_Pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        m_Out = pipeEnds[0];
        return rc == 0;
    }

    // Output up to the first newline, waiting at most timeoutMs.
    std::string FirstLine(int timeoutMs)
    {
        while (m_Text.find('\n') == std::string::npos && ReadSome(timeoutMs)) {
        }
        return m_Text.substr(0, m_Text.find('\n'));
    }

    // Waits for the exit and returns the status; the output is in Text().
    int Wait()
    {
        while (ReadSome(5000)) {
        }
        int status = 0;
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int number) { kill(m_Pid, number); }
    const std::string& Text() const { return m_Text; }

private:
    bool ReadSome(int timeoutMs)
    {
        pollfd p = {m_Out, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[4096];
        ssize_t n = read(m_Out, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        m_Text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Text;
};

class ProgramTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        m_Program = ProgramPath();
        if (m_Program.empty()) {
            GTEST_SKIP() << "pulx-sim is not built beside the tests";
        }
    }
    std::string m_Program;
};

TEST_P(ProgramTest, PrintsItsPathRunsUntilASignalThenCountersAndCapture)
{
    CSimTempDir dir;
    std::string capture = dir.Path() + "/played";
    // A symbolic link where the capture goes is replaced, not written through.
    const std::string target = dir.Path() + "/precious";
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), (capture + ".dat").c_str()), 0);
    CProgram program;
    ASSERT_TRUE(program.Spawn({m_Program, "--dir", dir.Path(), "--port", "2", "--bits", "16",
                               "--fault", "short-legacy", "--capture", capture}));
    std::string path = program.FirstLine(5000);
    ASSERT_EQ(path, dir.Path() + "/ttyACM2");

    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(path));
    EXPECT_EQ(client.Ask({0xAA}, 5), (BYTES{'P', 'U', '2', '0', 0}));
    EXPECT_EQ(client.Ask({'U'}, 19, 300).size(), 17u) << "the fault from the command line";
    client.Write(simtest::OutputStart(1000, true));
    uint8_t counter = 0;
    uint64_t frame = 0;
    client.Write(simtest::MakeBurst(&counter, 16, &frame, [](uint64_t f, uint16_t codes[8]) {
        simtest::RampCodes(f, 16, codes);
    }));
    EXPECT_EQ(client.Read(2, 1000).size(), 2u) << "a request";
    usleep(200000); // all 150 frames play
    client.Close();

    program.Signal(GetParam());
    EXPECT_EQ(program.Wait(), 0);
    const std::string& text = program.Text();
    EXPECT_NE(text.find("frames played: 150\n"), std::string::npos) << text;
    EXPECT_NE(text.find("counter gaps: 0\n"), std::string::npos);
    EXPECT_NE(text.find("measured rate:"), std::string::npos);
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "the link is gone";

    std::ifstream header(capture + ".hea");
    std::string first;
    std::getline(header, first);
    EXPECT_EQ(first, "played 8 1000 150");
    std::ifstream data(capture + ".dat", std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(data.tellg()), 150 * 8 * 2);
    std::ifstream csv(capture + ".csv");
    size_t lines = 0;
    for (std::string line; std::getline(csv, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, 151u);
    std::ifstream kept(target);
    std::string keptText;
    std::getline(kept, keptText);
    EXPECT_EQ(keptText, "keep me");
    struct stat info;
    ASSERT_EQ(lstat((capture + ".dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    unlink(target.c_str());
    for (const char* suffix : {".hea", ".dat", ".csv"}) {
        unlink((capture + suffix).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTest, ::testing::Values(SIGINT, SIGTERM));

TEST(ProgramOptions, HelpAndBadOptions)
{
    std::string program = ProgramPath();
    if (program.empty()) {
        GTEST_SKIP() << "pulx-sim is not built beside the tests";
    }
    struct {
        std::vector<std::string> Args;
        int Status;
        const char* Output;
    } cases[] = {
        {{"--help"}, 0, "usage: pulx-sim"},
        {{"--fault", "list"}, 0, "unplug-mid-burst\n"},
        {{"--bits", "14"}, 2, ""},
        {{"--fault", "no-such-fault"}, 2, ""},
        {{"--record", "1255aa"}, 2, ""},
        {{"--frobnicate"}, 2, ""},
    };
    for (const auto& c : cases) {
        CProgram run;
        std::vector<std::string> args = {program};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        ASSERT_TRUE(run.Spawn(args));
        EXPECT_EQ(run.Wait(), c.Status) << c.Args[0];
        EXPECT_NE(run.Text().find(c.Output), std::string::npos) << c.Args[0];
    }
}

} // namespace

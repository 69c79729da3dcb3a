// A host that exits without PULXFree: this test program starts itself again
// as such a host (the child test below), with the virtual simulator on this
// side, and checks that the host ends by itself, cleanly and in time.
#include "e2e/play_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "emulated.h"
#include "engine/generators.h"

extern char** environ;

namespace {

const char kDirVariable[] = "PULX_E2E_HOST_EXIT_DIR";
const char kModeVariable[] = "PULX_E2E_HOST_EXIT_MODE";

// How the child leaves.
enum EXIT_MODE {
    EXIT_WHILE_PLAYING = 0,        // exit() while a run plays and the manager is connected
    EXIT_WHILE_SEARCHING = 1,      // exit() while the manager searches (no device on its port)
    EXIT_FROM_REPORT_CALLBACK = 2, // exit() on the dispatcher thread, inside the host's callback
    RETURN_FROM_MAIN = 3,          // main returns while a run plays
};

std::atomic<int> g_nReportsSeen{0};

void CountReport(double, double, double*, bool)
{
    ++g_nReportsSeen;
}

void ExitFromReport(double, double, double*, bool)
{
    if (++g_nReportsSeen == 300) {
        std::exit(0);
    }
}

// Spawns this program as the host child; the exit status, or -1 when it
// did not end within limitMs (it is then killed).
int RunChild(const std::string& dir, EXIT_MODE mode, unsigned limitMs, bool* signalled)
{
    std::string filter = "--gtest_filter=HostExitChild.DISABLED_PlaysAndExits";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string dirVar = std::string(kDirVariable) + "=" + dir;
    std::string modeVar = std::string(kModeVariable) + "=" + std::to_string(mode);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    env.push_back(&dirVar[0]);
    env.push_back(&modeVar[0]);
    env.push_back(nullptr);
    pid_t pid = 0;
    if (SpawnBuiltProgram(&pid, {"/proc/self/exe", filter, disabled}, nullptr, env.data()) != 0) {
        return -2;
    }
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (MsSince(start) > limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20 * 1000);
    }
    *signalled = WIFSIGNALED(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HostExit : public DeviceE2ETest, public ::testing::WithParamInterface<EXIT_MODE> {};

TEST_P(HostExit, WithoutFreeEndsCleanlyAndInTime)
{
    EXIT_MODE mode = GetParam();
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 0);
    bool signalled = false;
    const std::string marker = dir_.Path() + "/child-ran";
    std::remove(marker.c_str());
    int status = RunChild(dir_.Path(), mode, 2 * kWaitMs, &signalled);
    EXPECT_EQ(status, 0) << "the host hung (-1) or crashed";
    // A filter that no longer names the child's case would run nothing and
    // exit 0 too: the child says that it ran.
    EXPECT_EQ(access(marker.c_str(), F_OK), 0) << "the host child's case did not run";
    EXPECT_FALSE(signalled);
    if (mode != EXIT_WHILE_SEARCHING) {
        // The device sees the port let go a moment after the child exits.
        EXPECT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.HostCloses >= 1 && !c.Streaming; }, kWaitMs));
        SIM_COUNTERS counters = sim.Counters();
        EXPECT_GE(counters.FramesPlayed, 100u);
        EXPECT_GE(counters.HostCloses, 1u); // the port was let go
        EXPECT_FALSE(counters.Streaming);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HostExit,
                         ::testing::Values(EXIT_WHILE_PLAYING, EXIT_WHILE_SEARCHING, EXIT_FROM_REPORT_CALLBACK,
                                           RETURN_FROM_MAIN));

// The host side, run (disabled otherwise) only as the child of the test above.
TEST(HostExitChild, DISABLED_PlaysAndExits)
{
    const char* dir = std::getenv(kDirVariable);
    const char* modeText = std::getenv(kModeVariable);
    ASSERT_TRUE(dir != nullptr && modeText != nullptr) << "runs as the host child of HostExit";
    EXIT_MODE mode = static_cast<EXIT_MODE>(std::atoi(modeText));
    std::FILE* ran = std::fopen((std::string(dir) + "/child-ran").c_str(), "w");
    ASSERT_NE(ran, nullptr);
    std::fclose(ran);
    if (mode == EXIT_WHILE_SEARCHING) {
        // A directory without ports: the manager searches on and on.
        ASSERT_TRUE(SetFixedPathRoot((std::string(dir) + "/no-ports").c_str()));
        ASSERT_FALSE(PULXConnect(9, 300)); // nothing there: the manager is freed again
        ASSERT_TRUE(PULXInit(nullptr));
        ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 1.0, 1.0));
        usleep(300 * 1000);
        std::exit(0);
    }
    ASSERT_TRUE(SetFixedPathRoot(dir));
    ASSERT_TRUE(PULXConnect(0, kWaitMs));
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 5.0, 2.0));
    ASSERT_TRUE(PULXOutputWaveform(0, mode == EXIT_FROM_REPORT_CALLBACK ? ExitFromReport : CountReport, nullptr));
    if (mode == EXIT_FROM_REPORT_CALLBACK) {
        usleep(kWaitMs * 1000); // the callback exits
        FAIL() << "no report came";
    }
    // Half a second played (the parent checks that the device played).
    ASSERT_TRUE(WaitUntil([] { return g_nReportsSeen.load() >= 500; }));
    if (mode == EXIT_WHILE_PLAYING) {
        std::exit(0);
    }
    // RETURN_FROM_MAIN: the test ends, main returns, the library is still playing.
}

} // namespace

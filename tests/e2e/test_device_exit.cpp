// A host that exits without closing anything: the monitor watches the open
// port and another thread is blocked in a read when main returns. The process
// must end at once and cleanly (static destructors run while those threads
// still exist). The host is this test program itself, started again with a
// filter that runs only the disabled host body below.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "device/monitor.h"
#include "emulated.h"
#include "test_device_fixture.h"

extern char** environ;

namespace {

const char kDirVariable[] = "PULX_TEST_EXIT_DIR";

using DeviceExitTest = DeviceE2ETest;

TEST_F(DeviceExitTest, HostExitsWhileLinkThreadsRun)
{
    StartSim(SIM_CONFIG(), 2);
    std::string filter = "--gtest_filter=DeviceExitHost.DISABLED_Body";
    std::string variable = std::string(kDirVariable) + "=" + dir_.Path();
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.push_back(variable);
    std::vector<char*> envp;
    for (auto& e : environment) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(SpawnBuiltProgram(&child, {"/proc/self/exe", filter, "--gtest_also_run_disabled_tests"}, nullptr,
                                envp.data()),
              0);
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && MsSince(start) < 2 * kWaitMs) {
        usleep(20000);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the host did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(sims_[0]->WaitFor([](const SIM_COUNTERS& c) { return c.HostCloses >= 1; }, kWaitMs));
}

// The host: connects, switches the monitor on, blocks a thread in a read
// without time-out and leaves through exit().
TEST(DeviceExitHost, DISABLED_Body)
{
    const char* dir = std::getenv(kDirVariable);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(SetFixedPathRoot(dir));
    ASSERT_TRUE(FindDevice(-1));
    g_AutoMonitor.StartMonitor();
    DeviceSetTimeoutSetting(INFINITE, 2000);
    std::thread([] {
        unsigned char buffer[8];
        DeviceReadData(buffer, 8);
    }).detach();
    usleep(300000);
    std::exit(0);
}

} // namespace

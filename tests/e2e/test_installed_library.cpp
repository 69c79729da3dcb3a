// The shared library as a host gets it: loaded with dlopen, reached only
// through its exported names, on the real port and lock-file paths. The
// virtual simulator sits at /dev/ttyACM<N> for a free high N, which needs
// root; without it the test is skipped.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <pulx/pulx.h>

#include "sim/simulator.h"
#include "wait_until.h"

namespace {

// The shared library of this build: PULX_SHARED_LIBRARY, or src/libpulx.so.1
// beside this program's folder in the build tree.
std::string SharedLibraryPath()
{
    if (const char* path = std::getenv("PULX_SHARED_LIBRARY")) {
        return path;
    }
    char exe[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        return "";
    }
    std::string dir = dirname(dirname(exe));
    return dir + "/src/libpulx.so.1";
}

// A port number whose device name and lock file are both free.
int FreeHighPort()
{
    for (int n = 127; n >= 64; --n) {
        std::string port = "/dev/ttyACM" + std::to_string(n);
        std::string lock = "/var/lock/nordavik.ACM" + std::to_string(n) + ".lock";
        if (access(port.c_str(), F_OK) != 0 && access(lock.c_str(), F_OK) != 0) {
            return n;
        }
    }
    return -1;
}

template <typename F>
F Symbol(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

TEST(InstalledLibrary, PlaysOnTheRealPortPaths)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to put the virtual simulator at /dev/ttyACM<N>";
    }
    std::string path = SharedLibraryPath();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();

    auto connect = Symbol<bool (*)(int, unsigned int)>(library, "PULXConnect");
    auto serial = Symbol<const char* (*)()>(library, "PULXGetSerialNumber");
    auto load = Symbol<bool (*)(WAVEFORM_TYPE, double, double)>(library, "PULXLoadWaveform");
    auto output = Symbol<bool (*)(int, PULX_OUTPUT_SIGNAL_CALLBACK, PULX_DELAY_CALLBACK)>(library, "PULXOutputWaveform");
    auto outputting = Symbol<bool (*)()>(library, "PULXIsOutputting");
    auto stop = Symbol<void (*)()>(library, "PULXStopOutput");
    auto release = Symbol<void (*)()>(library, "PULXFree");
    ASSERT_TRUE(connect && serial && load && output && outputting && stop && release);
    EXPECT_EQ(dlsym(library, "SetFixedPathRoot"), nullptr); // the test hook is not exported

    int port = FreeHighPort();
    ASSERT_GE(port, 0);
    SIM_CONFIG config;
    config.LinkPath = "/dev/ttyACM" + std::to_string(port);
    CVirtualSimulator sim(config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    const std::string lock = "/var/lock/nordavik.ACM" + std::to_string(port) + ".lock";

    ASSERT_TRUE(connect(port, 5000));
    int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW);
    ASSERT_GE(fd, 0) << lock;
    pid_t owner = 0;
    EXPECT_EQ(read(fd, &owner, sizeof owner), static_cast<ssize_t>(sizeof owner));
    close(fd);
    EXPECT_EQ(owner, getpid());
    EXPECT_STRNE(serial(), "NP");

    ASSERT_TRUE(load(WAVEFORM_SINE, 10.0, 2.0));
    ASSERT_TRUE(output(0, nullptr, nullptr));
    EXPECT_TRUE(sim.WaitForFrames(500, kWaitMs));
    EXPECT_TRUE(outputting());
    stop();
    EXPECT_FALSE(outputting());
    release();
    EXPECT_TRUE(sim.WaitForCommand(SIM_CMD_CLOSE, 1, kWaitMs));
    EXPECT_NE(access(lock.c_str(), F_OK), 0); // the lock went with the port
    SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.CounterGaps, 0u);
    sim.Stop();
    // Unloading ends the library's own threads.
    EXPECT_EQ(dlclose(library), 0);
}

// Descriptors of this process.
int CountDescriptors()
{
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            ++n;
        }
    }
    return n;
}

// Every load and unload of the library leaves the process as it was: the
// port search (here of a port that is not there) makes the link's wake
// pipe, the unload closes it.
TEST(InstalledLibrary, ReloadingLeavesNoDescriptorBehind)
{
    std::string path = SharedLibraryPath();
    int before = -1;
    for (int cycle = 0; cycle < 200; ++cycle) {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto connect = Symbol<bool (*)(int, unsigned int)>(library, "PULXConnect");
        ASSERT_NE(connect, nullptr);
        EXPECT_FALSE(connect(FreeHighPort(), 1));
        ASSERT_EQ(dlclose(library), 0);
        if (cycle == 0) {
            before = CountDescriptors();
        }
    }
    EXPECT_EQ(CountDescriptors(), before);
    std::printf("200 loads and unloads: %d descriptors after the first, %d after the last\n", before,
                CountDescriptors());
}

// Threads of this process.
int CountThreads()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            n += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return n;
}

// Loading the library and calls that need no thread start none (a command
// that only asks the version pays for no thread); the connection manager
// starts its thread, and PULXFree and the unload end them all.
TEST(InstalledLibrary, ThreadsStartWhenACallNeedsThem)
{
    // A thread of the test's own first: a runtime that starts a helper thread
    // with the first thread of the process (ThreadSanitizer's) has it now.
    std::thread([] {}).join();
    const int before = CountThreads();
    void* library = dlopen(SharedLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto version = Symbol<int (*)()>(library, "PULXGetVersion");
    auto load = Symbol<bool (*)(WAVEFORM_TYPE, double, double)>(library, "PULXLoadWaveform");
    auto init = Symbol<bool (*)(PULX_CONNECTION_CALLBACK)>(library, "PULXInit");
    auto release = Symbol<void (*)()>(library, "PULXFree");
    ASSERT_TRUE(version && load && init && release);
    EXPECT_EQ(CountThreads(), before) << "loading started a thread";
    EXPECT_NE(version(), 0);
    EXPECT_TRUE(load(WAVEFORM_SINE, 5.0, 1.0));
    EXPECT_EQ(CountThreads(), before) << "the version or a waveform's load started a thread";
    ASSERT_TRUE(init(nullptr));
    EXPECT_GT(CountThreads(), before) << "no connection thread";
    release();
    ASSERT_EQ(dlclose(library), 0);
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() == before; })) << CountThreads() << " threads, " << before
                                                                      << " before the load";
}

} // namespace

// Discovery, locking, liveness and the monitor against the virtual simulator.
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "device/monitor.h"
#include "test_device_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

void WriteLock(const std::string& path, int32_t pid)
{
    std::ofstream out(path, std::ios::binary);
    out << PidBytes(pid);
}

using DeviceLinkTest = DeviceE2ETest;

// Port 0 answers nothing, 1 answers wrongly, 2 is a simulator that does not
// identify; the simulator on port 3 is found and kept.
TEST_F(DeviceLinkTest, SearchSkipsPortsThatAreNotTheSimulator)
{
    CPtyPeer silent(Port(0));
    ASSERT_TRUE(silent.Ok());
    SIM_CONFIG wrong;
    wrong.Faults = SIM_FAULT_WRONG_IDENTIFY;
    StartSim(wrong, 1);
    SIM_CONFIG mute;
    mute.Faults = SIM_FAULT_NO_IDENTIFY;
    StartSim(mute, 2);
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 3);
    DeviceSetTimeoutSetting(300, 2000);

    auto start = Clock::now();
    ASSERT_TRUE(FindDevice(-1));
    EXPECT_LT(MsSince(start), kWaitMs);
    EXPECT_TRUE(DeviceCheckPath(Port(3).c_str()));
    EXPECT_TRUE(DeviceIsAlive());
    for (int n = 0; n < 3; ++n) {
        EXPECT_FALSE(Exists(Lock(n))) << n;
    }
    EXPECT_EQ(Content(Lock(3)), PidBytes(getpid()));
    EXPECT_EQ(silent.Receive(1, kWaitMs), std::vector<unsigned char>{0xAA});
    EXPECT_GE(sims_[0]->Counters().CommandCounts[SIM_CMD_IDENTIFY], 1u);
    EXPECT_GE(sims_[1]->Counters().CommandCounts[SIM_CMD_IDENTIFY], 1u);
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_IDENTIFY], 1u);

    // One port at a time: a second search while one is open finds nothing.
    EXPECT_FALSE(FindDevice(3));
    DeviceClose();
    EXPECT_FALSE(Exists(Lock(3)));
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.HostCloses >= 1; }, kWaitMs));
}

TEST_F(DeviceLinkTest, StaleLockIsTakenOverAndALiveOneSkipped)
{
    StartSim(SIM_CONFIG(), 3);
    StartSim(SIM_CONFIG(), 5);
    pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    waitpid(ended, nullptr, 0);
    WriteLock(Lock(3), ended);
    ASSERT_TRUE(FindDevice(3));
    EXPECT_EQ(Content(Lock(3)), PidBytes(getpid()));
    DeviceClose();

    pid_t alive = fork();
    if (alive == 0) {
        pause();
        _exit(0);
    }
    WriteLock(Lock(3), alive);
    EXPECT_FALSE(FindDevice(3));
    EXPECT_EQ(Content(Lock(3)), PidBytes(alive));
    ASSERT_TRUE(FindDevice(-1)); // the next simulator
    EXPECT_TRUE(DeviceCheckPath(Port(5).c_str()));
    EXPECT_EQ(Content(Lock(3)), PidBytes(alive));
    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
}

TEST_F(DeviceLinkTest, UnpluggedDeviceIsNotAliveAndReadsEnd)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 2);
    ASSERT_TRUE(DeviceConnect(2, 1));
    EXPECT_TRUE(DeviceIsAlive());
    ASSERT_TRUE(sim.Unplug());
    EXPECT_FALSE(DeviceIsAlive());
    EXPECT_TRUE(DeviceIsConnected());
    unsigned char buffer[8];
    DeviceSetTimeoutSetting(2 * kWaitMs, 2 * kWaitMs);
    auto start = Clock::now();
    EXPECT_EQ(DeviceReadData(buffer, 8), 0);
    EXPECT_EQ(DeviceWriteData(buffer, 8, 1), 0);
    EXPECT_LT(MsSince(start), kWaitMs); // ended by the hang-up, not the time-outs
    DeviceClose();
    EXPECT_FALSE(Exists(Lock(2)));

    // Plugged in again, under another number.
    ASSERT_TRUE(sim.Plug(6));
    ASSERT_TRUE(FindDevice(-1));
    EXPECT_TRUE(DeviceCheckPath(Port(6).c_str()));
}

std::atomic<int> g_nLost{0};
void OnLost()
{
    ++g_nLost;
}

TEST_F(DeviceLinkTest, MonitorClosesAnUnpluggedDevice)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 4);
    ASSERT_TRUE(FindDevice(4));
    g_nLost = 0;
    g_AutoMonitor.SetReconnectHandler(OnLost);
    g_AutoMonitor.StartMonitor();
    usleep(500000); // several checks
    EXPECT_TRUE(DeviceIsConnected());
    EXPECT_EQ(g_nLost.load(), 0);
    ASSERT_TRUE(sim.Unplug());
    WaitUntil([] { return g_nLost.load() != 0; });
    g_AutoMonitor.PauseMonitor();
    g_AutoMonitor.SetReconnectHandler(nullptr);
    EXPECT_GE(g_nLost.load(), 1); // seen by the hang-up of the descriptor, within milliseconds

    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_FALSE(Exists(Lock(4)));
}

// A device that appears between two tries of DeviceConnect is found by the
// next one, a second after the first failed.
TEST_F(DeviceLinkTest, ConnectRetriesUntilTheDeviceAppears)
{
    std::thread plug([this] {
        usleep(300000);
        StartSim(SIM_CONFIG(), 3);
    });
    auto start = Clock::now();
    bool connected = DeviceConnect(3, kWaitMs / 1000);
    plug.join();
    ASSERT_TRUE(connected);
    EXPECT_GE(MsSince(start), 900);
    EXPECT_LT(MsSince(start), kWaitMs);
    EXPECT_TRUE(DeviceCheckPath(Port(3).c_str()));
}

TEST_F(DeviceLinkTest, SimulatorWithoutIdentifyIsNotFound)
{
    SIM_CONFIG mute;
    mute.Faults = SIM_FAULT_NO_IDENTIFY;
    CVirtualSimulator& sim = StartSim(mute, 0);
    auto start = Clock::now();
    EXPECT_FALSE(DeviceConnect(0, 1)); // the read time-out, then a second
    EXPECT_LT(MsSince(start), kWaitMs);
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_FALSE(Exists(Lock(0)));
    sim.SetFault(SIM_FAULT_NO_IDENTIFY, false);
    EXPECT_TRUE(DeviceConnect(0, 1));
}

} // namespace

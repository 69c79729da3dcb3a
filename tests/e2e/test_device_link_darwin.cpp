// The macOS serial link against virtual simulators on cu.usbmodem<N> links:
// the search in the order a listing prints the names, exclusive use of the
// open port, the I/O lock that keeps reads and writes apart, and liveness.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <thread>

#include "device/serial_sys.h"
#include "test_device_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using DarwinLinkTest = DeviceE2ETest;

// The listing prints cu.usbmodem12 before cu.usbmodem3: the silent port 12
// is asked first and fails, the simulator on 3 is kept, the one on 5 is
// never asked, and a name without a number is passed over.
TEST_F(DarwinLinkTest, SearchTakesTheNamesInListingOrder)
{
    CPtyPeer silent(Port(12));
    ASSERT_TRUE(silent.Ok());
    CPtyPeer unnumbered(dir_.Path() + "/cu.usbmodemFD131");
    ASSERT_TRUE(unnumbered.Ok());
    CVirtualSimulator& third = StartSim(SIM_CONFIG(), 3);
    CVirtualSimulator& fifth = StartSim(SIM_CONFIG(), 5);
    DeviceSetTimeoutSetting(300, 2000);

    ASSERT_TRUE(FindDevice(-1));
    EXPECT_TRUE(DeviceCheckPath(Port(3).c_str()));
    EXPECT_TRUE(DeviceIsAlive());
    EXPECT_EQ(silent.Receive(1, kWaitMs), std::vector<unsigned char>{0xAA}) << "asked first";
    EXPECT_TRUE(unnumbered.Receive(1, 100).empty());
    EXPECT_EQ(third.Counters().CommandCounts[SIM_CMD_IDENTIFY], 1u);
    EXPECT_EQ(fifth.Counters().CommandCounts[SIM_CMD_IDENTIFY], 0u);

    // Port numbers name one port, as on every system.
    DeviceClose();
    ASSERT_TRUE(FindDevice(5));
    EXPECT_TRUE(DeviceCheckPath(Port(5).c_str()));
    EXPECT_FALSE(FindDevice(3)) << "one port at a time";
}

TEST_F(DarwinLinkTest, OpenPortIsInExclusiveUse)
{
    StartSim(SIM_CONFIG(), 4);
    ASSERT_TRUE(FindDevice(4));
#if defined(TIOCGEXCL)
    int exclusive = 0;
    ASSERT_EQ(ioctl(SerialPortDescriptor(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);
    DeviceClose();
    // Closing ends the exclusive use: the next open finds the port free.
    int fd = open(Port(4).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    exclusive = 1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(fd);
#else
    GTEST_SKIP() << "this system cannot report a terminal's exclusive use";
#endif
}

// A read that waits for its time-out holds the port: a write from another
// thread starts only when the read has ended.
TEST_F(DarwinLinkTest, ReadsAndWritesNeverOverlap)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 6);
    ASSERT_TRUE(FindDevice(6));
    DeviceSetTimeoutSetting(600, 2000);
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        unsigned char buffer[8];
        reading = true;
        EXPECT_EQ(DeviceReadData(buffer, sizeof buffer), -1);
    });
    while (!reading.load()) {
        usleep(1000);
    }
    usleep(100 * 1000);
    const unsigned char stop = 'S';
    auto start = Clock::now();
    EXPECT_EQ(DeviceWriteData(&stop, 1, 1), 1);
    long long waited = MsSince(start);
    reader.join();
    EXPECT_GE(waited, 350) << "the write waited for the read";
    EXPECT_LT(waited, 600 + kWaitMs);
    EXPECT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.CommandCounts[SIM_CMD_STOP] >= 1; }, kWaitMs));
}

TEST_F(DarwinLinkTest, UnpluggedPortIsNotAlive)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 7);
    ASSERT_TRUE(FindDevice(-1));
    EXPECT_TRUE(DeviceIsAlive());
    ASSERT_TRUE(sim.Unplug());
    EXPECT_FALSE(DeviceIsAlive());
    EXPECT_TRUE(DeviceIsConnected()) << "open until it is closed";
    DeviceClose();
    EXPECT_FALSE(DeviceIsConnected());
}

} // namespace

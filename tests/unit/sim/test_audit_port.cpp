// The simulator's port as a host finds it before it configures anything: the
// pair is already raw (a fresh slave is cooked and echoes), so the first
// bytes a host writes reach the device unchanged and nothing comes back but
// the device's answer; the master is not inherited by programs the
// simulator's process starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/sim_port.h"
#include "sim/simulator.h"

namespace {

using BYTES = std::vector<unsigned char>;

// Opens a port name as a host that has not set any line settings yet.
int OpenUnconfigured(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Whatever arrives on fd within timeoutMs (stops after quietMs without data).
BYTES ReadFor(int fd, int timeoutMs, int quietMs = 200)
{
    BYTES got;
    int wait = timeoutMs;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0)
            return got;
        unsigned char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.insert(got.end(), buffer, buffer + n);
        wait = quietMs;
    }
}

void ExpectRawSettings(int fd)
{
    termios settings;
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u) << "line discipline still cooked";
    EXPECT_EQ(settings.c_oflag & OPOST, 0u) << "output still post-processed";
    EXPECT_EQ(settings.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u) << "input still translated";
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

class AuditPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_Dir.Path().empty()); }
    CSimTempDir m_Dir;
};

TEST_F(AuditPortTest, FreshPairIsRawAndItsMasterIsNotInherited)
{
    CSimPort port;
    std::string error;
    ASSERT_TRUE(port.Open(SimLinkPath(m_Dir.Path(), "ttyACM", 4), &error)) << error;
    const int flags = fcntl(port.MasterFd(), F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);

    int host = OpenUnconfigured(port.LinkPath());
    ASSERT_GE(host, 0);
    ExpectRawSettings(host);

    // Bytes that a cooked line would change, swallow or echo.
    const BYTES fromHost = {0x0D, 0x0A, 0x03, 0x11, 0x13, 0x7F, 0x04, 0xAA, 0x00, 0xFF};
    ASSERT_EQ(write(host, fromHost.data(), fromHost.size()), static_cast<ssize_t>(fromHost.size()));
    EXPECT_EQ(ReadFor(port.MasterFd(), 1000), fromHost) << "the device got other bytes than the host wrote";
    EXPECT_TRUE(ReadFor(host, 200).empty()) << "the line echoed the host's bytes";

    const BYTES fromDevice = {'N', 0x0A, 0x0D, 0x00, 0x7F};
    ASSERT_EQ(write(port.MasterFd(), fromDevice.data(), fromDevice.size()), static_cast<ssize_t>(fromDevice.size()));
    EXPECT_EQ(ReadFor(host, 1000), fromDevice) << "the host got other bytes than the device wrote";
    close(host);
}

TEST_F(AuditPortTest, HostThatSetsNothingGetsOnlyTheAnswer)
{
    SIM_CONFIG config;
    config.LinkDir = m_Dir.Path();
    config.PortNumber = 6;
    CVirtualSimulator sim(config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    for (int plug = 0; plug < 2; ++plug) {
        SCOPED_TRACE(plug == 0 ? "first port" : "after unplug and plug");
        int host = OpenUnconfigured(sim.LinkPath());
        ASSERT_GE(host, 0);
        ExpectRawSettings(host);
        const unsigned char identify = 0xAA;
        ASSERT_EQ(write(host, &identify, 1), 1);
        EXPECT_EQ(ReadFor(host, 2000), (BYTES{'P', 'U', '2', '0', 0}));
        close(host);
        if (plug == 0) {
            ASSERT_TRUE(sim.Unplug());
            ASSERT_TRUE(sim.Plug(7)) << sim.LastError();
        }
    }
    EXPECT_EQ(sim.Counters().UnknownBytes, 0u);
    sim.Stop();
}

} // namespace

// The hot-plug monitor against a bare pseudo-terminal whose name vanishes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "device/monitor.h"
#include "device/serial_sys.h"
#include "pty_peer.h"

namespace {

// Atomic because the count changes while the test body is only waiting and polling it.
std::atomic<int> g_nReconnects{0};

void CountReconnect()
{
    ++g_nReconnects;
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(SetFixedPathRoot(dir_.Path().c_str()));
        // The counter is global and outlives each test, so it is cleared before the handler is
        // installed.
        g_nReconnects = 0;
        g_AutoMonitor.SetReconnectHandler(CountReconnect);
    }
    void TearDown() override
    {
        // Pausing comes first so that closing the port below is not watched. The fixed paths are
        // reset before dir_ is destroyed and its directory removed.
        g_AutoMonitor.PauseMonitor();
        g_AutoMonitor.SetReconnectHandler(nullptr);
        DeviceClose();
        SetFixedPathRoot(nullptr);
    }
    void OpenPort(const CPtyPeer& peer)
    {
        ASSERT_TRUE(peer.Ok());
        ASSERT_TRUE(SerialOpenPort(peer.Link().c_str()));
        SerialSetPath(peer.Link().c_str());
    }
    CTestDirectory dir_;
};

// Relies on monitoring being off at the start, which TearDown restores after each test here.
TEST_F(MonitorTest, GateSwitchesMonitoring)
{
    EXPECT_FALSE(g_AutoMonitor.IsMonitored());
    g_AutoMonitor.StartMonitor();
    EXPECT_TRUE(g_AutoMonitor.IsMonitored());
    g_AutoMonitor.PauseMonitor();
    EXPECT_FALSE(g_AutoMonitor.IsMonitored());
}

// Whatever ends the port (the name goes, the line hangs up with the name
// still there, another terminal takes the name), the monitor closes it at
// once so the number is free, and tells the connection manager.
TEST_F(MonitorTest, EndedPortIsClosedAndReportedAtOnce)
{
    enum { NAME_GONE, HANG_UP, REPLACED };
    for (int kind : {NAME_GONE, HANG_UP, REPLACED}) {
        // A count left from the previous pass would satisfy the wait below at once.
        g_nReconnects = 0;
        auto peer = std::make_unique<CPtyPeer>(dir_.File(PortNamePrefix() + std::string("3")));
        OpenPort(*peer);
        g_AutoMonitor.StartMonitor();
        // A healthy port must stay open and unreported for 300 ms before it is disturbed.
        usleep(300000);
        EXPECT_TRUE(DeviceIsConnected()) << kind;
        EXPECT_EQ(g_nReconnects.load(), 0) << kind;
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<CPtyPeer> replacement;
        if (kind == NAME_GONE) {
            peer->Unplug();
        } else if (kind == HANG_UP) {
            peer->HangUp();
        } else {
            // The second peer's constructor unlinks the name and links it to its own slave, while
            // the first master stays open.
            replacement = std::make_unique<CPtyPeer>(dir_.File(PortNamePrefix() + std::string("3")));
        }
        ASSERT_TRUE(WaitUntil([] { return g_nReconnects.load() > 0; }, kWaitMs)) << kind;
        // Checked right after the count rises, so the port has to be closed before the handler is
        // called.
        EXPECT_FALSE(DeviceIsConnected()) << kind;
        EXPECT_LT(MsSince(start), kWaitMs) << kind; // how soon: bench_connection
        // Paused before both peers are destroyed at the end of the pass.
        g_AutoMonitor.PauseMonitor();
    }
}

TEST_F(MonitorTest, PausedMonitorLeavesAVanishedPortOpen)
{
    CPtyPeer peer(dir_.File(PortNamePrefix() + std::string("5")));
    OpenPort(peer);
    // Only the name goes; the master end stays open, so the line does not hang up.
    peer.RemoveLink();
    usleep(500000); // several check periods
    EXPECT_TRUE(DeviceIsConnected());
    EXPECT_EQ(g_nReconnects.load(), 0);
}

TEST(MessageTable, EntriesAreSetAndDisabled)
{
    // Static storage lets the lambda use the counter without a capture, so it can convert to a
    // plain function pointer.
    static std::atomic<int> calls{0};
    auto callback = [](unsigned int, unsigned int, unsigned long) { ++calls; };
    EXPECT_EQ(FindNotifyEvent(537), nullptr);
    RegisterNotifyEvent(537, callback);
    ASSERT_NE(FindNotifyEvent(537), nullptr);
    FindNotifyEvent(537)(537, 0, 0);
    EXPECT_EQ(calls.load(), 1);
    // Registering null clears the entry, so the lookup gives null again as it did at the start.
    RegisterNotifyEvent(537, nullptr);
    EXPECT_EQ(FindNotifyEvent(537), nullptr);
}

} // namespace

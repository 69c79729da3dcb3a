// The Windows connection thread: discovery of the named port, the hardware
// record, the host's callback, device-change messages with the device there
// and gone, PULXConnect's time-out and PULXFree.
#include "interface/connection.h"
#include "win32_fixture.h"

namespace {

using Connection = Win32DeviceTest;

TEST_F(Connection, ConnectFindsThePortAndFreeClosesIt)
{
    SerialSetNamedPort(TestPortPath().c_str());
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PULXConnect(-1, kWaitMs));
    EXPECT_LT(MsSince(start), kWaitMs);
    EXPECT_TRUE(DeviceCheckPath(TestPortPath().c_str()));
    EXPECT_STRNE(PULXGetSerialNumber(), "");
    MODEL_INFORMATION info{};
    EXPECT_TRUE(PULXGetDeviceInformation(&info));

    start = std::chrono::steady_clock::now();
    PULXFree();
    EXPECT_LT(MsSince(start), 3000 + kWaitMs) << "bounded by 3000 ms and the close command's write";
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_EQ(g_hConnectDeviceThread.load(), 0ul);

    // Free again and reconnect: a new thread, the same device.
    ASSERT_TRUE(PULXConnect(TestPortNumber(), kWaitMs));
    EXPECT_TRUE(DeviceIsConnected());
}

TEST_F(Connection, ConnectToAnotherPortTimesOutAndLeavesNoThread)
{
    SerialSetNamedPort(TestPortPath().c_str());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PULXConnect(TestPortNumber() + 1, 500));
    EXPECT_GE(MsSince(start), 450);
    EXPECT_LT(MsSince(start), 500 + kWaitMs);
    EXPECT_EQ(g_hConnectDeviceThread.load(), 0ul);
    EXPECT_FALSE(DeviceIsConnected());
}

TEST_F(Connection, DeviceChangeChecksThePresentDevices)
{
    SerialSetNamedPort(TestPortPath().c_str());
    ASSERT_TRUE(PULXInit(RecordConnection));
    ASSERT_TRUE(WaitUntil([] { return Connections().size() == 1; }, kWaitMs));
    EXPECT_TRUE(Connections()[0]);
    // The connection thread's start made the window.
    ASSERT_TRUE(WaitUntil([] { return MonitorWindow(0) != nullptr; }, kWaitMs));
    HWND window = MonitorWindow(0);

    // Some device changed, ours is still there: nothing happens.
    SendMessageA(window, WM_DEVICECHANGE, 7 /* DBT_DEVNODES_CHANGED */, 0);
    Sleep(500);
    EXPECT_EQ(Connections().size(), 1u);
    EXPECT_TRUE(DeviceIsConnected());

    // Ours is unplugged, then the change is broadcast.
    if (!RunningUnderWine()) {
        GTEST_SKIP() << "the simulator is unplugged through wine";
    }
    ASSERT_TRUE(SignalSimulator("USR1"));
    ASSERT_TRUE(WaitUntil([] { return !DeviceIsAlive(); }, kWaitMs));
    SendMessageA(window, WM_DEVICECHANGE, 0x8004, 0);
    ASSERT_TRUE(WaitUntil([] { return Connections().size() == 2; }, kWaitMs));
    EXPECT_FALSE(Connections()[1]);
    EXPECT_FALSE(DeviceIsConnected());

    // Plugged in again: found by the next search, no call by the host.
    ASSERT_TRUE(SignalSimulator("USR2"));
    ASSERT_TRUE(WaitUntil([] { return Connections().size() == 3; }, kWaitMs));
    EXPECT_TRUE(Connections()[2]);
}

} // namespace

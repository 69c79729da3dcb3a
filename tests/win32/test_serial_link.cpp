// The Windows serial link against the simulator through a COM port of the
// wine prefix: identify, hardware record, time-outs, a close that wakes a
// running read, and a waveform played through overlapped writes and reads.
#include <thread>

#include "engine/generators.h"
#include "protocol/commands.h"
#include "protocol/identity.h"
#include "win32_fixture.h"

namespace {

using SerialLink = Win32DeviceTest;

TEST_F(SerialLink, NamedPortIdentifiesAndGivesItsRecord)
{
    const std::string port = TestPortPath();
    ASSERT_TRUE(SerialOpenNamedPort(port.c_str()));
    EXPECT_TRUE(DeviceIsConnected());
    EXPECT_TRUE(DeviceCheckPath(port.c_str()));
    EXPECT_FALSE(SerialOpenNamedPort(port.c_str())) << "one port at a time";
    ASSERT_TRUE(ReadDeviceHWInfo());
    EXPECT_EQ(g_bIsISPSupported.load(), 1);
    {
        CAutoCriticalSection lock(IdentityLock());
        EXPECT_EQ(g_DeviceHWInfo[0], 0x12);
    }
    EXPECT_STRNE(PULXGetSerialNumber(), "");
    EXPECT_TRUE(IsTargetDevice()) << "the device answers again on the same handle";
    DeviceClose();
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_FALSE(DeviceCheckPath(port.c_str()));
}

TEST_F(SerialLink, PortsThatAreNotThereOrAreTakenFail)
{
    EXPECT_FALSE(SerialOpenNamedPort("\\\\.\\COM100"));
    EXPECT_FALSE(DeviceIsConnected());
    const std::string port = TestPortPath();
    SerialSetNamedPort(port.c_str());
    // Opened without sharing, so Windows refuses any second handle. wine
    // does not enforce sharing on devices and hands one out, and no call
    // tells a handle's share mode: there the test checks what wine can
    // show, that the library refuses a second open of its own and that its
    // handle still answers after a foreign one came and went.
    ASSERT_TRUE(SerialOpenNamedPort(port.c_str()));
    EXPECT_FALSE(SerialOpenNamedPort(port.c_str())) << "one port at a time";
    HANDLE second = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (RunningUnderWine()) {
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        }
        EXPECT_TRUE(IsTargetDevice()) << "the library's handle answers after another came and went";
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE) << "a second handle on a port opened without sharing";
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        }
    }
    EXPECT_TRUE(DeviceIsConnected());
    EXPECT_TRUE(DeviceIsAlive()) << "the open port is among the present ones";
}

TEST_F(SerialLink, ReadsEndAtTheirTimeOut)
{
    ASSERT_TRUE(SerialOpenNamedPort(TestPortPath().c_str()));
    unsigned char buffer[8];
    DeviceSetTimeoutSetting(300, 2000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceReadData(buffer, sizeof buffer), -1) << "nothing came";
    EXPECT_GE(MsSince(start), 250);
    EXPECT_LT(MsSince(start), 300 + kWaitMs);

    DeviceSetTimeoutSetting(0, 2000);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceReadData(buffer, sizeof buffer), -1) << "0: what has arrived, at once";
    EXPECT_LT(MsSince(start), kWaitMs);

    // A command's answer is collected whole within the time-out.
    DeviceSetTimeoutSetting(kWaitMs, 2000);
    EXPECT_TRUE(IsTargetDevice());
}

TEST_F(SerialLink, CloseWakesARunningRead)
{
    ASSERT_TRUE(SerialOpenNamedPort(TestPortPath().c_str()));
    DeviceSetTimeoutSetting(INFINITE, 2000);
    std::atomic<int> result{-2};
    std::thread reader([&] {
        unsigned char buffer[8];
        result = DeviceReadData(buffer, sizeof buffer);
    });
    Sleep(300);
    EXPECT_EQ(result.load(), -2) << "no time-out: still waiting";
    auto start = std::chrono::steady_clock::now();
    DeviceClose();
    EXPECT_LT(MsSince(start), kWaitMs);
    reader.join();
    EXPECT_EQ(result.load(), 0) << "the port was closed meanwhile";
    EXPECT_FALSE(DeviceIsConnected());
    unsigned char byte = 0;
    EXPECT_EQ(DeviceReadData(&byte, 1), 0);
    EXPECT_EQ(DeviceWriteData(&byte, 1, 1), 0);
}

// The output start, the bursts and the device's "N" requests through the
// overlapped link: reports keep coming at the output clock for as long as
// the device asks for more.
TEST_F(SerialLink, GeneratorPlaysThroughTheLink)
{
    ASSERT_TRUE(SerialOpenNamedPort(TestPortPath().c_str()));
    ASSERT_TRUE(ReadDeviceHWInfo());
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 3.0, 2.0));
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    EXPECT_TRUE(PULXIsOutputting());
    // Two bursts fill the device's queue at 1000 samples a second; without
    // its requests the reports would stop near 0.1 s.
    EXPECT_TRUE(WaitUntil(
        [] {
            std::lock_guard<std::mutex> lock(HostLog().Mutex);
            return !HostLog().Positions.empty() && HostLog().Positions.back() >= 1.0;
        }));
    PULXStopOutput();
    EXPECT_FALSE(PULXIsOutputting());
    EXPECT_TRUE(WaitUntil(
        [] {
            std::lock_guard<std::mutex> lock(HostLog().Mutex);
            return HostLog().Ended;
        }));
    // After the run the link is back at its idle time-outs and answers.
    EXPECT_EQ(g_nDeviceReadTimeout.load(), 1000u);
    EXPECT_TRUE(IsTargetDevice());
}

struct FRIENDLY_NAME_CASE {
    const char* Name;
    int Port;
};

class FriendlyName : public ::testing::TestWithParam<FRIENDLY_NAME_CASE> {};

TEST_P(FriendlyName, GivesThePortNumber)
{
    EXPECT_EQ(PortNumberOfFriendlyName(GetParam().Name), GetParam().Port) << GetParam().Name;
}

INSTANTIATE_TEST_SUITE_P(Names, FriendlyName,
                         ::testing::Values(FRIENDLY_NAME_CASE{"USB Serial Device (COM7)", 7},
                                           FRIENDLY_NAME_CASE{"PULX 2.0 (COM123)", 123},
                                           FRIENDLY_NAME_CASE{"COM3", 3},
                                           FRIENDLY_NAME_CASE{"USB Serial Device", -1},
                                           FRIENDLY_NAME_CASE{"Port (COMx)", -1},
                                           FRIENDLY_NAME_CASE{"Port (COM4a)", -1},
                                           FRIENDLY_NAME_CASE{"Port (COM99999999999)", -1},
                                           FRIENDLY_NAME_CASE{"", -1},
                                           FRIENDLY_NAME_CASE{nullptr, -1}));

} // namespace

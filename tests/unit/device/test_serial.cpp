// The serial link against bare pseudo-terminals: lock files, reads and writes
// with their time-outs, hang-up, closing under a running call, EINTR, and
// discovery of ports that are not the simulator.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "device/serial_sys.h"
#include "pty_peer.h"

namespace {

// The bytes waiting to be read on descriptor fd.
int BytesWaiting(int fd)
{
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// The calling thread's id, for ThreadSleeps.
long ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

// Thread tid of this process is asleep (state S): blocked in a call.
bool ThreadSleeps(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')'); // the name may hold blanks and brackets
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

using Clock = std::chrono::steady_clock;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(ResetDeviceLink(dir_.Path().c_str()));
    }
    void TearDown() override { ResetDeviceLink(nullptr); }
    std::string Port(int n) const { return dir_.File("ttyACM" + std::to_string(n)); }
    std::string Lock(int n) const { return dir_.File("nordavik.ACM" + std::to_string(n) + ".lock"); }

    // Opens the peer's port as the open port of the link, without identify.
    void OpenPort(const CPtyPeer& peer)
    {
        ASSERT_TRUE(peer.Ok());
        ASSERT_TRUE(SerialOpenPort(peer.Link().c_str()));
        ASSERT_TRUE(SerialConfigurePort());
        SerialSetPath(peer.Link().c_str());
    }

    CTestDirectory dir_;
};

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0600)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fchmod(fd, mode);
    close(fd);
}

// The id of a process that has ended.
int32_t EndedPid()
{
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return static_cast<int32_t>(child);
}

TEST_F(SerialTest, LockFileHoldsThePidAndGoesWithTheLock)
{
    ASSERT_TRUE(LockDevice(3));
    struct stat info {};
    ASSERT_EQ(stat(Lock(3).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Content(Lock(3)), PidBytes(getpid()));
    UnlockDevice();
    EXPECT_FALSE(Exists(Lock(3)));
}

TEST_F(SerialTest, StaleLockFilesAreTakenOver)
{
    for (int32_t stale : {EndedPid(), 0, -1, static_cast<int32_t>(getpid())}) {
        WriteFile(Lock(4), PidBytes(stale));
        ASSERT_TRUE(LockDevice(4)) << stale;
        EXPECT_EQ(Content(Lock(4)), PidBytes(getpid()));
        UnlockDevice();
    }
}

TEST_F(SerialTest, LockOfALiveProcessIsLeftAlone)
{
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    WriteFile(Lock(5), PidBytes(child));
    EXPECT_FALSE(LockDevice(5));
    EXPECT_EQ(SysLockPort(5), PORT_IN_USE);
    EXPECT_EQ(std::string(TraceLastFailure()),
              "port 5 is in use by process " + std::to_string(child) + " (lock file " + Lock(5) + ")");
    EXPECT_EQ(Content(Lock(5)), PidBytes(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A live process of another user: kill(pid, 0) fails with EPERM, which means
// the process exists.
TEST_F(SerialTest, LockOfAnotherUsersLiveProcessIsLeftAlone)
{
    if (getuid() != 0) {
        WriteFile(Lock(6), PidBytes(1)); // init, never ours
        EXPECT_FALSE(LockDevice(6));
        EXPECT_EQ(Content(Lock(6)), PidBytes(1));
        return;
    }
    // As root: a child that runs as nobody meets the lock of this process.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0777), 0);
    WriteFile(Lock(6), PidBytes(getpid()), 0666);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        _exit(LockDevice(6) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Content(Lock(6)), PidBytes(getpid()));
}

TEST_F(SerialTest, UnreadableOrLinkedLockFilesCountAsLocked)
{
    WriteFile(Lock(7), "ab"); // short content: not deleted
    EXPECT_EQ(SysLockPort(7), PORT_REFUSED);
    EXPECT_EQ(std::string(TraceLastFailure()),
              "port 7: lock file " + Lock(7) + " holds 2 bytes, no process id (counts as locked)");
    EXPECT_EQ(Content(Lock(7)), "ab");

    const std::string target = dir_.File("precious");
    WriteFile(target, PidBytes(EndedPid()));
    ASSERT_EQ(symlink(target.c_str(), Lock(8).c_str()), 0);
    EXPECT_EQ(SysLockPort(8), PORT_REFUSED);
    EXPECT_NE(std::string(TraceLastFailure()).find("is a symbolic link (counts as locked)"), std::string::npos)
        << TraceLastFailure();
    EXPECT_TRUE(Exists(target));
    EXPECT_TRUE(Exists(Lock(8)));

    ASSERT_EQ(mkfifo(Lock(9).c_str(), 0600), 0); // must not block
    EXPECT_EQ(SysLockPort(9), PORT_REFUSED);
    EXPECT_NE(std::string(TraceLastFailure()).find("is not a regular file"), std::string::npos) << TraceLastFailure();
}

TEST_F(SerialTest, NoPortOpen)
{
    unsigned char buffer[8] = {};
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_EQ(DeviceReadData(buffer, 8), 0);
    EXPECT_EQ(DeviceWriteData(buffer, 8, 1), 0);
    EXPECT_FALSE(DeviceIsAlive());
    EXPECT_FALSE(DeviceCheckPath(""));
    EXPECT_EQ(DeviceCancelIO(), -1);
    DeviceClose(); // nothing to do
}

TEST_F(SerialTest, ReadTimeouts)
{
    CPtyPeer peer(Port(0));
    OpenPort(peer);
    unsigned char buffer[32] = {};

    DeviceSetTimeoutSetting(0, 2000);
    auto start = Clock::now();
    EXPECT_EQ(DeviceReadData(buffer, 5), -1);
    EXPECT_LT(MsSince(start), kWaitMs); // at once (no wait of its own)

    // 18 of 19 bytes: the count that came, after the whole time-out.
    DeviceSetTimeoutSetting(400, 2000);
    peer.Send(std::vector<unsigned char>(18, 0x31));
    start = Clock::now();
    EXPECT_EQ(DeviceReadData(buffer, 19), 18);
    EXPECT_GE(MsSince(start), 350);
    EXPECT_LT(MsSince(start), 400 + kWaitMs);

    // Read time-out 0 collects what has arrived.
    DeviceSetTimeoutSetting(0, 2000);
    peer.Send({'N', 1, 'N', 2});
    ASSERT_TRUE(WaitUntil([] { return BytesWaiting(SerialPortDescriptor()) >= 4; }, kWaitMs));
    EXPECT_EQ(DeviceReadData(buffer, 32), 4);
}

TEST_F(SerialTest, WritesArriveWhole)
{
    CPtyPeer peer(Port(0));
    OpenPort(peer);
    std::vector<unsigned char> data(3200);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    std::vector<unsigned char> got;
    std::thread reader([&] { got = peer.Receive(data.size(), kWaitMs); });
    EXPECT_EQ(DeviceWriteData(data.data(), 100, 1), 100);
    EXPECT_EQ(DeviceWriteData(data.data() + 100, 3100, 0), 3100);
    reader.join();
    EXPECT_EQ(got, data);
}

TEST_F(SerialTest, WriteEndsAtTheTimeOutWhenTheDeviceTakesNothing)
{
    CPtyPeer peer(Port(0));
    OpenPort(peer);
    DeviceSetTimeoutSetting(1000, 300);
    std::vector<unsigned char> data(1 << 20, 0x55);
    auto start = Clock::now();
    int written = DeviceWriteData(data.data(), static_cast<int>(data.size()), 1);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(data.size()));
    EXPECT_GE(MsSince(start), 250);
    EXPECT_LT(MsSince(start), 300 + kWaitMs);
}

// A hang-up ends reads and writes at once; the EIO of the first read marks the
// port gone, so that later calls and the liveness check know it too, also
// while the name is still there.
TEST_F(SerialTest, HangUpEndsReadsAndWritesAtOnce)
{
    for (bool nameStays : {false, true}) {
        CPtyPeer peer(Port(0));
        OpenPort(peer);
        DeviceSetTimeoutSetting(2 * kWaitMs, 2 * kWaitMs);
        if (nameStays) {
            peer.HangUp();
        } else {
            peer.Unplug();
        }
        unsigned char buffer[8] = {};
        auto start = Clock::now();
        EXPECT_EQ(DeviceReadData(buffer, 8), 0) << nameStays; // EIO
        EXPECT_EQ(DeviceReadData(buffer, 8), 0) << nameStays; // then end of file
        EXPECT_EQ(DeviceWriteData(buffer, 8, 1), 0) << nameStays;
        EXPECT_LT(MsSince(start), kWaitMs) << nameStays; // not the time-outs
        EXPECT_TRUE(DeviceIsConnected()) << nameStays; // until someone closes it
        EXPECT_FALSE(DeviceIsAlive()) << nameStays;
        DeviceClose();
    }
}

TEST_F(SerialTest, LivenessFollowsThePortName)
{
    CPtyPeer peer(Port(2));
    CPtyPeer other(Port(12));
    OpenPort(peer);
    EXPECT_TRUE(DeviceCheckPath(Port(2).c_str()));
    EXPECT_FALSE(DeviceCheckPath(Port(12).c_str()));
    EXPECT_TRUE(DeviceIsAlive());
    peer.RemoveLink();
    EXPECT_FALSE(DeviceIsAlive());
    EXPECT_TRUE(DeviceIsConnected());
    peer.RestoreLink();
    EXPECT_TRUE(DeviceIsAlive());
    char path[512];
    ASSERT_TRUE(DeviceGetPath(path, sizeof path));
    EXPECT_EQ(std::string(path), Port(2));
    DeviceClose();
    EXPECT_FALSE(DeviceIsAlive());
    ASSERT_TRUE(DeviceGetPath(path, sizeof path));
    EXPECT_EQ(std::string(path), "");
}

// The modem lines are not part of the protocol: a dropped carrier must not
// hang the port up.
TEST_F(SerialTest, PortIgnoresTheModemLines)
{
    CPtyPeer peer(Port(0));
    OpenPort(peer);
    termios tio{};
    ASSERT_EQ(tcgetattr(SerialPortDescriptor(), &tio), 0);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
}

// A port is alive while the descriptor it opened is: a hang-up (the other
// end gone while the name stays) or another terminal at the same name is
// seen at once, without a read or write in between.
TEST_F(SerialTest, LivenessFollowsTheOpenedTerminal)
{
    struct CASE {
        const char* Name;
        bool Replace; // a new terminal at the name, else the old one hangs up
    };
    for (CASE c : {CASE{"hang-up", false}, CASE{"new terminal at the name", true}}) {
        auto peer = std::make_unique<CPtyPeer>(Port(1));
        OpenPort(*peer);
        ASSERT_TRUE(DeviceIsAlive()) << c.Name;
        std::unique_ptr<CPtyPeer> replacement;
        if (c.Replace) {
            replacement = std::make_unique<CPtyPeer>(Port(1)); // the link now points at it
        } else {
            peer->HangUp();
        }
        EXPECT_FALSE(DeviceIsAlive()) << c.Name;
        EXPECT_TRUE(DeviceIsConnected()) << c.Name; // until the monitor or manager closes it
        DeviceClose();
    }
}

// A close from another thread wakes a read or write without time-out, and the
// descriptor is closed only after it has left.
TEST_F(SerialTest, CloseWakesRunningCalls)
{
    CPtyPeer peer(Port(0));
    OpenPort(peer);
    DeviceSetTimeoutSetting(INFINITE, INFINITE);
    const int fd = SerialPortDescriptor();
    std::atomic<int> readResult{-2};
    std::atomic<int> writeResult{-2};
    std::vector<unsigned char> data(1 << 20, 0x55);
    std::atomic<long> readerId{0};
    std::atomic<long> writerId{0};
    std::thread reader([&] {
        readerId = ThreadId();
        unsigned char buffer[8];
        readResult = DeviceReadData(buffer, 8);
    });
    std::thread writer([&] {
        writerId = ThreadId();
        writeResult = DeviceWriteData(data.data(), static_cast<int>(data.size()), 1);
    });
    // Both are blocked inside their calls: nothing comes to read, and the
    // port holds far less than a megabyte.
    const auto blocked = [&] {
        return readerId != 0 && writerId != 0 && ThreadSleeps(readerId) && ThreadSleeps(writerId);
    };
    EXPECT_TRUE(WaitUntil(blocked, kWaitMs));
    EXPECT_EQ(readResult.load(), -2);
    EXPECT_EQ(writeResult.load(), -2);
    auto start = Clock::now();
    DeviceClose();
    EXPECT_LT(MsSince(start), kWaitMs);
    reader.join();
    writer.join();
    EXPECT_EQ(readResult.load(), 0);
    EXPECT_GT(writeResult.load(), 0);
    EXPECT_LT(writeResult.load(), static_cast<int>(data.size()));
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

void NoOp(int) {}

struct READ_RESULT {
    int Count;
    long long ElapsedMs;
};

// Reads count bytes on a thread that receives a signal every 2 ms meanwhile.
READ_RESULT ReadUnderSignals(int count)
{
    std::atomic<bool> done{false};
    READ_RESULT result{0, 0};
    std::thread reader([&] {
        std::vector<unsigned char> buffer(static_cast<size_t>(count));
        auto start = Clock::now();
        result.Count = DeviceReadData(buffer.data(), count);
        result.ElapsedMs = MsSince(start);
        done = true;
    });
    while (!done) {
        pthread_kill(reader.native_handle(), SIGUSR1);
        usleep(2000);
    }
    reader.join();
    return result;
}

TEST_F(SerialTest, SignalsDoNotCutReadsShort)
{
    struct sigaction action {};
    action.sa_handler = NoOp; // no SA_RESTART: every wait sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    CPtyPeer peer(Port(0));
    OpenPort(peer);
    DeviceSetTimeoutSetting(500, 2000);
    std::thread sender([&] {
        usleep(100000);
        peer.Send({1, 2, 3, 4});
        usleep(100000);
        peer.Send({5, 6, 7, 8, 9, 10});
    });
    READ_RESULT full = ReadUnderSignals(10);
    sender.join();
    EXPECT_EQ(full.Count, 10);
    EXPECT_GE(full.ElapsedMs, 150);

    // With nothing coming, the signals do not end the wait before its time.
    READ_RESULT idle = ReadUnderSignals(4);
    EXPECT_EQ(idle.Count, -1);
    EXPECT_GE(idle.ElapsedMs, 450);
    sigaction(SIGUSR1, &previous, nullptr);
}

// Ports that are not the simulator: opened, locked, found wanting, closed and
// unlocked.
TEST_F(SerialTest, PortsThatFailIdentifyAreClosedAndUnlocked)
{
    DeviceSetTimeoutSetting(300, 2000);
    CPtyPeer silent(Port(0));
    ASSERT_TRUE(silent.Ok());
    EXPECT_EQ(SerialProbePort(0), PORT_REFUSED);
    EXPECT_EQ(std::string(TraceLastFailure()), "port 0 (" + Port(0) + "): identify got no answer within 300 ms");
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_FALSE(Exists(Lock(0)));
    EXPECT_EQ(silent.Receive(1, kWaitMs), std::vector<unsigned char>{0xAA});

    CPtyPeer wrong(Port(1));
    ASSERT_TRUE(wrong.Ok());
    std::thread answer([&] {
        if (!wrong.Receive(1, kWaitMs).empty()) {
            wrong.Send({'P', 'X', '2', '0', 0});
        }
    });
    EXPECT_FALSE(DoFindDevice(1));
    answer.join();
    EXPECT_EQ(std::string(TraceLastFailure()),
              "port 1 (" + Port(1) + "): identify answered 5 bytes 'PX20\\x00', not the simulator's 'PU20\\x00'");
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_FALSE(Exists(Lock(1)));

    WriteFile(Port(4), "not a terminal");
    EXPECT_FALSE(DoFindDevice(4));
    EXPECT_EQ(std::string(TraceLastFailure()), "port 4 (" + Port(4) + ") is not a terminal (its line cannot be set)");
    EXPECT_FALSE(Exists(Lock(4)));
    EXPECT_FALSE(DoFindDevice(-1));
    // A search of every port names the last one present that was refused.
    EXPECT_EQ(SearchDevice(-1), PORT_REFUSED);
    EXPECT_NE(std::string(TraceLastFailure()).find("port 4 ("), std::string::npos) << TraceLastFailure();
}

TEST_F(SerialTest, ConnectToAMissingPortTakesAboutASecond)
{
    auto start = Clock::now();
    EXPECT_FALSE(DeviceConnect(5, 1));
    EXPECT_EQ(std::string(TraceLastFailure()), "port 5 (" + Port(5) + ") does not exist");
    EXPECT_GE(MsSince(start), 900);
    EXPECT_LT(MsSince(start), 1000 + kWaitMs);
    EXPECT_FALSE(DeviceConnect(5, 0));
}

// A sysfs tree as the kernel shows a USB serial port: class/tty/ttyACM<N> is a
// link into the device tree, and its "device" a link to the ACM interface,
// whose parent (reached through the link, not by cutting the path) is the
// USB device with idVendor and idProduct.
void MakeSysfsPort(const CTestDirectory& dir, int port, const std::string& vendor, const std::string& product)
{
    const std::string usb = "1-" + std::to_string(port + 1);
    const std::string device = dir.File("sys/devices/usb1/" + usb);
    const std::string tty = device + "/" + usb + ":1.0/tty/ttyACM" + std::to_string(port);
    ASSERT_EQ(system(("mkdir -p '" + tty + "' '" + dir.File("sys/class/tty") + "'").c_str()), 0);
    WriteFile(device + "/idVendor", vendor, 0444);
    WriteFile(device + "/idProduct", product, 0444);
    ASSERT_EQ(symlink(("../../../" + usb + ":1.0").c_str(), (tty + "/device").c_str()), 0);
    ASSERT_EQ(symlink(("../../devices/usb1/" + usb + "/" + usb + ":1.0/tty/ttyACM" + std::to_string(port)).c_str(),
                      dir.File("sys/class/tty/ttyACM" + std::to_string(port)).c_str()),
              0);
}

// Nothing reaches a port of another USB device, not even the identify
// command; the simulator's ids and a port without USB ids are tried.
TEST_F(SerialTest, OnlyPortsWithTheSimulatorsUsbIdsOrNoneAreTried)
{
    const struct {
        const char* Vendor; // null: no sysfs entry
        const char* Product;
        bool Tried;
        const char* Reason; // of a port not tried, after "port N "
    } cases[] = {
        {"04d8\n", "000a\n", true, nullptr},
        {"04D8", "000A", true, nullptr},
        {nullptr, nullptr, true, nullptr},
        {"1234\n", "5678\n", false, "is USB device 1234:5678, not the simulator (04d8:000a): not tried"},
        {"04d8\n", "000b\n", false, "is USB device 04d8:000b, not the simulator (04d8:000a): not tried"},
        {"04d8x\n", "000a\n", false, nullptr},
        {"", "000a\n", false, nullptr},
    };
    DeviceSetTimeoutSetting(100, 2000);
    int port = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(port);
        if (c.Vendor != nullptr) {
            MakeSysfsPort(dir_, port, c.Vendor, c.Product);
        }
        CPtyPeer peer(Port(port));
        ASSERT_TRUE(peer.Ok());
        EXPECT_EQ(SerialProbePort(port), PORT_REFUSED); // the peers are silent
        const std::string reason = TraceLastFailure();
        if (c.Tried) {
            EXPECT_NE(reason.find("identify got no answer"), std::string::npos) << reason;
            EXPECT_EQ(peer.Receive(1, kWaitMs), std::vector<unsigned char>{0xAA});
        } else {
            if (c.Reason != nullptr) {
                EXPECT_EQ(reason, "port " + std::to_string(port) + " " + c.Reason);
            } else {
                EXPECT_NE(reason.find("cannot be read"), std::string::npos) << reason;
            }
            EXPECT_TRUE(peer.Receive(1, 200).empty());
            EXPECT_FALSE(Exists(Lock(port)));
        }
        ++port;
    }
}

TEST(UsbIdText, FourHexDigitsAndANewlineAtMost)
{
    const struct {
        const char* Text;
        bool Ok;
        uint16_t Id;
    } cases[] = {
        {"04d8\n", true, 0x04D8}, {"000A", true, 0x000A}, {"ffff\n", true, 0xFFFF}, {"4d8\n", false, 0},
        {"04d8\n\n", false, 0},   {"04d8 ", false, 0},    {"0x4d8", false, 0},      {"", false, 0},
        {"04g8\n", false, 0},     {"04d80", false, 0},
    };
    for (const auto& c : cases) {
        uint16_t id = 0;
        EXPECT_EQ(ParseUsbIdText(c.Text, std::strlen(c.Text), &id), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(id, c.Id) << c.Text;
        }
    }
}

} // namespace

// Why a call failed, against the virtual simulator: a port that another
// process holds is reported as in use by that process (not as absent), by
// the search and by PULXConnect on the caller's thread; the output start
// names the check that failed; the trace tells the connection's events once
// each.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "e2e/play_fixture.h"
#include "platform/trace.h"

namespace {

// A child that lives until it is killed: the live owner of a lock file.
class CLiveProcess {
public:
    CLiveProcess()
    {
        m_pid = fork();
        if (m_pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~CLiveProcess() { End(); }
    void End()
    {
        if (m_pid <= 0) {
            return;
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class FailureReasonTest : public PlayE2ETest {
protected:
    void TearDown() override
    {
        PlayE2ETest::TearDown();
        TraceRestart(nullptr, nullptr); // no library thread traces any more
    }
    void WriteLock(int port, pid_t pid)
    {
        std::ofstream(Lock(port), std::ios::binary) << PidBytes(static_cast<int32_t>(pid));
    }
    std::string TraceFile() const { return dir_.Path() + "/trace.log"; }
};

TEST_F(FailureReasonTest, APortHeldByALiveProcessIsInUseNotAbsent)
{
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    GTEST_SKIP() << "macOS keeps a port by the terminal's exclusive use (an open elsewhere is refused as busy), "
                    "which root passes: no lock file names the owner";
#endif
    ASSERT_TRUE(TraceRestart("error", TraceFile().c_str()));
    StartSim(SIM_CONFIG(), 6);
    SIM_CONFIG silent;
    silent.Faults = SIM_FAULT_NO_IDENTIFY;
    StartSim(silent, 2);
    CLiveProcess owner;
    ASSERT_GT(owner.Pid(), 0);
    WriteLock(6, owner.Pid());
    const std::string inUse =
        "port 6 is in use by process " + std::to_string(owner.Pid()) + " (lock file " + Lock(6) + ")";

    EXPECT_EQ(SearchDevice(6), PORT_IN_USE);
    EXPECT_EQ(TraceLastFailure(), inUse);
    // A search of every port: the port in use is the likelier reason than
    // the port that does not identify.
    DeviceSetTimeoutSetting(200, 2000);
    EXPECT_EQ(SearchDevice(-1), PORT_IN_USE);
    EXPECT_EQ(TraceLastFailure(), inUse);
    DeviceSetTimeoutSetting(1000, 2000);

    // The connection thread searched twice or more; the caller is told.
    EXPECT_FALSE(PULXConnect(6, 1500));
    EXPECT_EQ(TraceLastFailure(), inUse);
    const std::string trace = ReadText(TraceFile());
    EXPECT_EQ(CountOf(trace, "] ConnectDeviceThread: no device: " + inUse + "\n"), 1u) << trace;
    EXPECT_EQ(CountOf(trace, "] PULXConnect: " + inUse + "\n"), 1u) << trace;

    // Once the owner has gone its lock is stale and taken over.
    owner.End();
    EXPECT_TRUE(PULXConnect(6, kWaitMs));
    EXPECT_STREQ(TraceLastFailure(), "");
}

TEST_F(FailureReasonTest, ConnectWithoutDeviceNamesThePort)
{
    EXPECT_FALSE(PULXConnect(7, 300));
    EXPECT_EQ(TraceLastFailure(), "no device found within 0.3 s: port 7 (" + Port(7) + ") does not exist");
    EXPECT_FALSE(PULXConnect(-1, 300));
    EXPECT_EQ(TraceLastFailure(),
              "no device found within 0.3 s: no port " + dir_.Path() + "/" + PortNamePrefix() + "* is present");
}

TEST_F(FailureReasonTest, OutputStartNamesTheCheckThatFailed)
{
    EXPECT_FALSE(PULXOutputWaveform(0, RecordReport, nullptr));
    EXPECT_STREQ(TraceLastFailure(), "no device is connected");

    StartSim(SIM_CONFIG(), 3);
    ASSERT_TRUE(PULXConnect(3, kWaitMs));
    EXPECT_FALSE(PULXOutputWaveform(0, RecordReport, nullptr));
    EXPECT_EQ(std::string(TraceLastFailure()).rfind("nothing playable is loaded (kind 0, 0 buffers, 0 samples", 0), 0u)
        << TraceLastFailure();

    ECG_HEADER* header = PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_NOISE_NONE); // 10 s
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(PULXOutputWaveform(2000, RecordReport, nullptr));
    EXPECT_STREQ(TraceLastFailure(), "start second 2000 beyond the record's end (10.0 s)");
    EXPECT_FALSE(PULXOutputWaveform(-1, RecordReport, nullptr));
    EXPECT_EQ(std::string(TraceLastFailure()).rfind("the start second is negative", 0), 0u) << TraceLastFailure();
    // A call that succeeds leaves no reason behind.
    EXPECT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    EXPECT_STREQ(TraceLastFailure(), "");
    PULXStopOutput();
    PULXFreeECGHeader(header);
}

TEST_F(FailureReasonTest, ConnectionEventsAndNotificationsAreTraced)
{
    ASSERT_TRUE(TraceRestart("debug", TraceFile().c_str()));
    ASSERT_TRUE(PULXInit(RecordConnection));
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 4);
    ASSERT_TRUE(WaitForConnections(1, kWaitMs));
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 3.0, 2.0));
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    ASSERT_TRUE(sim.WaitForFrames(600, kWaitMs));
    ASSERT_TRUE(sim.Unplug());
    ASSERT_TRUE(WaitForConnections(2, kWaitMs));
    ASSERT_TRUE(sim.Plug());
    ASSERT_TRUE(WaitForConnections(3, kWaitMs));
    PULXFree();

    const std::string trace = ReadText(TraceFile());
    const std::string port = Port(4);
    EXPECT_EQ(CountOf(trace, "] ConnectDeviceThread: found the simulator on " + port + "\n"), 1u) << trace;
    EXPECT_EQ(CountOf(trace, "] ConnectDeviceThread: identified " + port + ": serial N"), 2u) << trace;
    EXPECT_EQ(CountOf(trace, "] ConnectDeviceThread: lost " + port + ": its port has gone"), 1u) << trace;
    EXPECT_EQ(CountOf(trace, "] ConnectDeviceThread: reconnected: found the simulator on " + port + "\n"), 1u)
        << trace;
    EXPECT_EQ(CountOf(trace, "] ConnectDeviceThread: closing " + port + ": the connection is being freed"), 1u)
        << trace;
    EXPECT_GE(CountOf(trace, "] HandleNotifications: notification N "), 2u) << trace;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find(" pulx "), std::string::npos) << line;
    }
}

} // namespace

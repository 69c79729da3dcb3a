// The connection manager against the virtual simulator: plugging, unplugging
// while playing, PULXConnect and PULXFree, many cycles, the device's faults.
#include "e2e/play_fixture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "engine/generators.h"
#include "interface/connection.h"
#include "protocol/identity.h"

namespace {

using ConnectionTest = PlayE2ETest;

void PlayLoopedSine()
{
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 3.0, 2.0));
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
}

TEST_F(ConnectionTest, InitWithoutDeviceThenPlugUnplugWhilePlayingAndPlugAgain)
{
    ASSERT_TRUE(PULXInit(RecordConnection));
    EXPECT_NE(g_hConnectDeviceThread.load(), 0u); // the search runs on a thread of its own
    usleep(1200 * 1000);
    EXPECT_TRUE(Connections().empty()); // nothing to report yet

    SIM_CONFIG config;
    config.LinkDir = dir_.Path();
    config.PortNumber = 4;
    CVirtualSimulator& sim = StartSim(config, 4);
    // Found by the next search (how soon: bench_connection).
    ASSERT_TRUE(WaitForConnections(1, kWaitMs));
    EXPECT_EQ(Connections()[0], true);
    EXPECT_TRUE(DeviceIsConnected());

    PlayLoopedSine();
    ASSERT_TRUE(sim.WaitForFrames(300, kWaitMs));
    ASSERT_TRUE(sim.Unplug());
    ASSERT_TRUE(WaitForConnections(2, kWaitMs));
    EXPECT_EQ(Connections()[1], false);
    EXPECT_FALSE(PULXIsOutputting());
    EXPECT_TRUE(WaitForEndReport(kWaitMs));
    EXPECT_FALSE(DeviceIsConnected());

    ASSERT_TRUE(sim.Plug());
    ASSERT_TRUE(WaitForConnections(3, kWaitMs)); // no call by the host
    EXPECT_EQ(Connections()[2], true);
    ClearHostLog();
    uint64_t played = sim.Counters().FramesPlayed;
    PlayLoopedSine();
    EXPECT_TRUE(sim.WaitForFrames(played + 300, kWaitMs));
}

TEST_F(ConnectionTest, SecondInitReplacesTheCallbackOnly)
{
    static std::atomic<int> first{0};
    first = 0;
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(PULXInit([](bool) { ++first; }));
    ASSERT_TRUE(WaitForLog([](HOST_LOG&) { return first.load() == 1; }, kWaitMs));
    unsigned long thread = g_hConnectDeviceThread.load();
    ASSERT_TRUE(PULXInit(RecordConnection));
    EXPECT_EQ(g_hConnectDeviceThread.load(), thread);
    usleep(300 * 1000);
    EXPECT_TRUE(Connections().empty()); // the existing connection is not reported again
    ASSERT_TRUE(sim.Unplug());
    ASSERT_TRUE(WaitForConnections(1, kWaitMs));
    EXPECT_EQ(Connections()[0], false);
    EXPECT_EQ(first.load(), 1);
}

TEST_F(ConnectionTest, ConnectWithoutDeviceTimesOutAndLeavesNoThread)
{
    struct CASE {
        int Port;
        unsigned Timeout;
    };
    StartSim(SIM_CONFIG(), 0); // on another port than the one asked for, in the second case
    for (CASE c : {CASE{7, 100}, CASE{3, 1500}}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(PULXConnect(c.Port, c.Timeout));
        long long ms = MsSince(start);
        EXPECT_GE(ms, c.Timeout);
        EXPECT_LT(ms, c.Timeout + kWaitMs); // and the end of the current search (bench_connection: how late)
        EXPECT_EQ(g_hConnectDeviceThread.load(), 0u);
        EXPECT_FALSE(DeviceIsConnected());
    }
}

TEST_F(ConnectionTest, ConnectWithDeviceReplacesTheInitCallback)
{
    ASSERT_TRUE(PULXInit(RecordConnection));
    usleep(200 * 1000);
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 2);
    ASSERT_TRUE(PULXConnect(-1, kWaitMs));
    // Connected already: the answer comes at once, the connection stays.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PULXConnect(2, 2 * kWaitMs));
    EXPECT_TRUE(PULXConnect(-1, 2 * kWaitMs));
    EXPECT_LT(MsSince(start), kWaitMs); // far below the time-outs
    EXPECT_TRUE(DeviceIsConnected());
    ASSERT_TRUE(sim.Unplug());
    EXPECT_TRUE(WaitForLog([](HOST_LOG&) { return !DeviceIsConnected(); }, kWaitMs));
    // The Init callback was replaced before anything was reported to it.
    std::vector<bool> calls = Connections();
    EXPECT_TRUE(calls.empty() || calls == std::vector<bool>{true});
}

TEST_F(ConnectionTest, FreeSendsCloseWithoutCallbackAndInitReconnects)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(PULXInit(RecordConnection));
    ASSERT_TRUE(WaitForConnections(1, kWaitMs));
    PlayLoopedSine();
    ASSERT_TRUE(sim.WaitForFrames(200, kWaitMs));
    PULXFree();
    EXPECT_FALSE(DeviceIsConnected()); // closed when it returns
    EXPECT_FALSE(PULXIsOutputting());
    EXPECT_EQ(g_hConnectDeviceThread.load(), 0u);
    EXPECT_TRUE(sim.WaitForCommand(SIM_CMD_CLOSE, 1, kWaitMs));
    // The device sees the port close a moment after the host let it go.
    EXPECT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.HostCloses >= 1; }, kWaitMs));
    usleep(200 * 1000);
    EXPECT_EQ(sim.Counters().HostCloses, 1u);
    EXPECT_EQ(Connections(), std::vector<bool>{true});
    PULXFree(); // nothing left: returns at once

    ASSERT_TRUE(PULXInit(RecordConnection));
    ASSERT_TRUE(WaitForConnections(2, kWaitMs));
    EXPECT_EQ(Connections()[1], true);
}

TEST_F(ConnectionTest, FreeFromTheConnectionCallbackDoesNotWaitForItself)
{
    StartSim(SIM_CONFIG(), 0);
    static std::atomic<int> calls{0};
    calls = 0;
    ASSERT_TRUE(PULXInit([](bool connected) {
        ++calls;
        if (connected) {
            PULXFree();
        }
    }));
    ASSERT_TRUE(WaitForLog([](HOST_LOG&) { return g_hConnectDeviceThread.load() == 0; }, kWaitMs));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(DeviceIsConnected());
    ASSERT_TRUE(PULXConnect(-1, kWaitMs)); // and it can start again
}

TEST_F(ConnectionTest, TwentyUnplugAndPlugCyclesDuringPlayback)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(PULXInit(RecordConnection));
    ASSERT_TRUE(WaitForConnections(1, kWaitMs));
    PlayLoopedSine();
    ASSERT_TRUE(sim.WaitForFrames(100, kWaitMs));
    const int fds = CountProcEntries("fd");
    const int threads = CountProcEntries("task");
    size_t expected = 1;
    for (int cycle = 0; cycle < 20; ++cycle) {
        ASSERT_TRUE(sim.Unplug());
        ASSERT_TRUE(WaitForConnections(++expected, kWaitMs)) << "cycle " << cycle;
        ASSERT_FALSE(PULXIsOutputting());
        ASSERT_TRUE(sim.Plug());
        ASSERT_TRUE(WaitForConnections(++expected, kWaitMs)) << "cycle " << cycle;
        uint64_t frames = sim.Counters().FramesPlayed;
        PlayLoopedSine();
        ASSERT_TRUE(sim.WaitForFrames(frames + 100, kWaitMs)) << "cycle " << cycle;
    }
    std::vector<bool> calls = Connections();
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], i % 2 == 0) << i;
    }
    EXPECT_EQ(CountProcEntries("fd"), fds);
    EXPECT_EQ(CountProcEntries("task"), threads);
    EXPECT_EQ(sim.Counters().CounterGaps, 0u);
}

// Output starts on the device within ms: the host retries PULXOutputWaveform
// the way an application does after a failure.
bool PlaysAgainWithin(CVirtualSimulator& sim, unsigned ms)
{
    auto start = std::chrono::steady_clock::now();
    while (MsSince(start) < ms) {
        uint64_t frames = sim.Counters().FramesPlayed;
        if (PULXOutputWaveform(0, nullptr, nullptr) && sim.WaitForFrames(frames + 100, kWaitMs / 3)) {
            return true;
        }
        usleep(100 * 1000);
    }
    return false;
}

// A quick unplug and plug while idle on a fixed port: the old descriptor
// hangs up while the name comes back pointing at a new terminal. The link
// notices the hang-up at once, frees the port and finds the device again.
TEST_F(ConnectionTest, QuickReplugWhileIdleOnAFixedPortIsFoundAgain)
{
    CVirtualSimulator& sim = ConnectSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 3.0, 2.0));
    for (unsigned awayMs : {300u, 1000u}) {
        ASSERT_TRUE(sim.Unplug());
        usleep(awayMs * 1000);
        ASSERT_TRUE(sim.Plug());
        EXPECT_TRUE(PlaysAgainWithin(sim, kWaitMs)) << "away " << awayMs << " ms";
        PULXStopOutput();
    }
}

// How many unplug and plug cycles the replug race runs: PULX_REPLUG_CYCLES,
// else 30 (about 60 s: each plug waits for the next search, a second apart,
// and the record read), 10 under the sanitizers, whose threads run several
// times slower. 200 cycles take about 7 minutes.
int ReplugCycles()
{
    if (const char* text = std::getenv("PULX_REPLUG_CYCLES")) {
        return std::atoi(text);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return 10;
#endif
#endif
    return 30;
}

// Fast replugs at random while a host thread keeps starting and restarting
// output: no command exchange of the reconnect is cut into by an output
// start (the device would take the record request and what follows as a
// record write), output resumes after every plug, no descriptor is left.
TEST_F(ConnectionTest, ReplugsWhileTheHostKeepsStartingOutputLeaveTheRecordAlone)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(PULXInit(RecordConnection));
    ASSERT_TRUE(WaitForConnections(1, kWaitMs));
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 3.0, 2.0));
    ASSERT_TRUE(PlaysAgainWithin(sim, kWaitMs));
    uint8_t record[SIM_RECORD_SIZE];
    ASSERT_TRUE(sim.Record(record));
    const std::string serial = PULXGetSerialNumber();
    PULXStopOutput(); // counted, as at the end, connected and not playing
    const int fds = CountProcEntries("fd");

    std::atomic<bool> done{false};
    std::thread host([&done] {
        auto restartAt = std::chrono::steady_clock::now();
        while (!done.load()) {
            if (MsSince(restartAt) > 400) {
                PULXStopOutput();
                restartAt = std::chrono::steady_clock::now();
            }
            if (!PULXIsOutputting()) {
                PULXOutputWaveform(0, nullptr, nullptr);
            }
            usleep(2000);
        }
    });
    std::mt19937 random(20261225u);
    std::uniform_int_distribution<int> pause(50, 500);
    const int cycles = ReplugCycles();
    int resumed = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        usleep(static_cast<useconds_t>(pause(random)) * 1000);
        ASSERT_TRUE(sim.Unplug());
        usleep(static_cast<useconds_t>(pause(random)) * 1000);
        uint64_t frames = sim.Counters().FramesPlayed;
        ASSERT_TRUE(sim.Plug());
        if (sim.WaitForFrames(frames + 200, kWaitMs)) {
            ++resumed;
        } else {
            ADD_FAILURE() << "no output after plug " << cycle;
        }
    }
    done = true;
    host.join();
    PULXStopOutput();
    SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.CommandCounts[SIM_CMD_RECORD_WRITE], 0u);
    EXPECT_EQ(resumed, cycles);
    uint8_t after[SIM_RECORD_SIZE];
    ASSERT_TRUE(sim.Record(after));
    EXPECT_EQ(std::memcmp(record, after, sizeof record), 0);
    EXPECT_EQ(PULXGetSerialNumber(), serial);
    EXPECT_EQ(CountProcEntries("fd"), fds);
    std::printf("%d replug cycles: %d resumed, %llu record writes, %d descriptors before, %d after\n", cycles, resumed,
                static_cast<unsigned long long>(counters.CommandCounts[SIM_CMD_RECORD_WRITE]), fds,
                CountProcEntries("fd"));
}

// What each of the device's faults ends in.
struct FAULT_CASE {
    const char* Name;
    uint32_t Fault;
    bool Connects;
};

void PrintTo(const FAULT_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

class ConnectionFault : public PlayE2ETest, public ::testing::WithParamInterface<FAULT_CASE> {};

TEST_P(ConnectionFault, EndsAsDocumentedInBoundedTime)
{
    const FAULT_CASE& c = GetParam();
    SIM_CONFIG config;
    config.Faults = c.Fault;
    config.UnplugBurst = 3;
    CVirtualSimulator& sim = StartSim(config, 0);
    auto start = std::chrono::steady_clock::now();
    // A device that answers is given the time a loaded machine needs; one
    // that does not is given up on after 2.5 s.
    const unsigned timeout = c.Connects ? kWaitMs : 2500;
    ASSERT_EQ(PULXConnect(0, timeout), c.Connects);
    EXPECT_LT(MsSince(start), timeout + kWaitMs);
    if (!c.Connects) {
        EXPECT_FALSE(PULXOutputWaveform(0, RecordReport, nullptr));
        EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_OUTPUT_START], 0u);
        return;
    }
    LoadBufferSource(WT_DIRECT, 1000, std::vector<std::vector<double>>(8, std::vector<double>(2000, 0.5)));
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    // Every run ends with its final report within bounded time: at the
    // record's end, or when the device stops taking data or goes away.
    ASSERT_TRUE(WaitForEndReport(kWaitMs)) << c.Name;
    EXPECT_FALSE(PULXIsOutputting());
    auto stopAt = std::chrono::steady_clock::now();
    PULXStopOutput();
    EXPECT_LT(MsSince(stopAt), kWaitMs);
}

const FAULT_CASE kFaultCases[] = {
    {"NoIdentify", SIM_FAULT_NO_IDENTIFY, false},
    {"WrongIdentify", SIM_FAULT_WRONG_IDENTIFY, false},
    {"NoRecord", SIM_FAULT_NO_RECORD, true},
    {"BadSignature", SIM_FAULT_BAD_SIGNATURE, true},
    {"ShortLegacy", SIM_FAULT_NO_RECORD | SIM_FAULT_SHORT_LEGACY, true},
    {"Stall", SIM_FAULT_STALL, true},
    {"GarbageNotify", SIM_FAULT_GARBAGE_NOTIFY, true},
    {"CutNotify", SIM_FAULT_CUT_NOTIFY, true},
    {"SlowConsumer", SIM_FAULT_SLOW_CONSUMER, true},
    {"UnplugMidBurst", SIM_FAULT_UNPLUG_MID_BURST, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FAULT_CASE>& info) { return info.param.Name; });

TEST_F(ConnectionTest, DeviceWithoutRecordIsNamedByItsLegacySerial)
{
    SIM_CONFIG config;
    config.RecordLayout = SIM_RECORD_NONE;
    config.LegacySerial = "7654321";
    ConnectSim(config);
    EXPECT_STREQ(PULXGetSerialNumber(), "NP7654321");
    EXPECT_EQ(g_bIsISPSupported.load(), 0);
    EXPECT_EQ(g_nDACBit.load(), 0);
}

} // namespace

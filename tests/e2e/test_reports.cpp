// The host's side of a run: the reports, the stop in its forms, external
// synchronisation, and the starts that are refused.
#include "e2e/play_fixture.h"
#include "e2e/restart_host.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/generators.h"
#include "engine/play.h"

namespace {

// A fixed-order record whose lead I value is the sample index / 1000 mV.
void LoadIndexRecord(uint32_t rate, size_t samples)
{
    std::vector<std::vector<double>> buffers(8, std::vector<double>(samples));
    for (size_t i = 0; i < samples; ++i) {
        buffers[0][i] = static_cast<double>(i) / 1000.0;
    }
    LoadBufferSource(WT_DIRECT, rate, buffers);
}

using ReportTest = PlayE2ETest;

// The reports' rules (pacing, loop, periodic kinds, the lag, the stop's
// bounded wait) are tested on a made-up clock in tests/unit/engine
// (test_run_state.cpp); these tests show that the threads carry them out.
TEST_F(ReportTest, RecordGivesEveryReportThenTheEnd)
{
    ConnectSim();
    LoadIndexRecord(1000, 1000);
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    EXPECT_TRUE(PULXIsOutputting());
    ASSERT_TRUE(WaitForEndReport(kWaitMs));
    EXPECT_FALSE(PULXIsOutputting());
    std::vector<REPORT> reports = Reports();
    ASSERT_EQ(reports.size(), 1001u);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_DOUBLE_EQ(reports[i].Time, i / 1000.0) << i;
        ASSERT_DOUBLE_EQ(reports[i].Position, i / 1000.0) << i;
        ASSERT_DOUBLE_EQ(reports[i].Signal[0], i / 1000.0) << i;
        ASSERT_FALSE(reports[i].End) << i;
    }
    const REPORT& last = reports.back();
    EXPECT_TRUE(last.End);
    EXPECT_EQ(last.Time, 1.0);
    EXPECT_EQ(last.Position, 1.0);
    EXPECT_EQ(last.Signal, (std::array<double, 12>{}));
}

// A host that starts output again from inside its report callback, every 50
// reports of a run, four times: each of the five runs ends with its own end
// report (the restart used to drop the last run's), and another thread's
// PULXIsOutputting is not held up by the restarts' device exchanges.
TEST_F(ReportTest, ARestartFromTheCallbackEndsEachRunWithItsOwnEndReport)
{
    CVirtualSimulator& sim = ConnectSim();
    LoadIndexRecord(1000, 100000);
    RESTART_HOST& host = RestartHost();
    host.Reset(4);
    std::atomic<bool> asking{true};
    double longestMs = 0;
    int asked = 0;
    std::thread asker([&] {
        while (asking) {
            const auto start = std::chrono::steady_clock::now();
            PULXIsOutputting();
            longestMs = std::max(longestMs, double(MsSince(start)));
            ++asked;
            usleep(2000); // the pace of a host that polls, not a wait for anything
        }
    });
    ASSERT_TRUE(PULXOutputWaveform(0, RestartEvery50Reports, nullptr));
    EXPECT_TRUE(WaitUntil([&] { return host.Restarts == 4 && host.RunReports >= 50; }, 4 * kWaitMs));
    PULXStopOutput();
    EXPECT_TRUE(WaitUntil([&] { return host.Ends >= 5; }, kWaitMs));
    asking = false;
    asker.join();
    // Once the device has stopped streaming every run has ended: a sixth end
    // report would have come with the fifth.
    EXPECT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return !c.Streaming; }, kWaitMs));
    EXPECT_EQ(host.Ends, 5);
    EXPECT_EQ(sim.Counters().Runs, 5u);
    EXPECT_EQ(sim.Counters().CounterGaps, 0u);
    // How long the answer took is a figure of the machine: printed here,
    // measured in bench_restart.
    std::printf("longest PULXIsOutputting while the host restarted output: %.1f ms (%d calls)\n", longestMs, asked);
}

TEST_F(ReportTest, StopGivesTheFinalReportAtOnceAndNothingAfterIt)
{
    CVirtualSimulator& sim = ConnectSim();
    LoadIndexRecord(1000, 10000);
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    ASSERT_TRUE(WaitForLog([](HOST_LOG& log) { return log.Reports.size() >= 1500; }, kWaitMs));
    auto stopAt = std::chrono::steady_clock::now();
    std::thread stopper([] { PULXStopOutput(); });
    EXPECT_TRUE(WaitForEndReport(kWaitMs)); // how soon: bench_connection
    stopper.join();
    EXPECT_LT(MsSince(stopAt), kWaitMs);
    EXPECT_FALSE(PULXIsOutputting());
    usleep(200 * 1000);
    std::vector<REPORT> reports = Reports();
    ASSERT_TRUE(reports.back().End);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        ASSERT_FALSE(reports[i].End);
        ASSERT_DOUBLE_EQ(reports[i].Time, i / 1000.0); // in order, none missing before the stop
    }
    // The final report shows the next unreported sample.
    const REPORT& last = reports.back();
    EXPECT_GE(last.Time, reports[reports.size() - 2].Time + 0.001 - 1e-9);
    EXPECT_DOUBLE_EQ(last.Signal[0], last.Position);
    EXPECT_TRUE(sim.WaitForCommand(SIM_CMD_STOP, 1, kWaitMs));
    EXPECT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return !c.Streaming; }, kWaitMs));
}

TEST_F(ReportTest, TwoStopsAtOnceAndALoadWhilePlaying)
{
    CVirtualSimulator& sim = ConnectSim();
    LoadIndexRecord(1000, 10000);
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    ASSERT_TRUE(sim.WaitForFrames(300, kWaitMs));
    std::thread a([] { PULXStopOutput(); });
    std::thread b([] { PULXStopOutput(); });
    a.join();
    b.join();
    EXPECT_FALSE(PULXIsOutputting());
    ASSERT_TRUE(WaitForEndReport(kWaitMs));

    ClearHostLog();
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    ASSERT_TRUE(sim.WaitForFrames(sim.CapturedFrames() + 300, kWaitMs));
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SQUARE, 2.0, 1.0)); // stops the run first
    EXPECT_FALSE(PULXIsOutputting());
    ASSERT_TRUE(WaitForEndReport(kWaitMs));
    EXPECT_EQ(sim.Counters().Runs, 2u);
    EXPECT_EQ(sim.Counters().CounterGaps, 0u);
    // The new source plays.
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    EXPECT_TRUE(sim.WaitForFrames(sim.CapturedFrames() + 300, kWaitMs));
}

TEST_F(ReportTest, DeviceBehindTheReportsStillPlaysTheRecordOut)
{
    CVirtualSimulator& sim = ConnectSim();
    // Channel 0 climbs one code a frame: frame i plays code 1000 + i.
    constexpr size_t kFrames = 1500;
    std::vector<std::vector<double>> buffers(8, std::vector<double>(kFrames, 0.0));
    for (size_t i = 0; i < kFrames; ++i) {
        buffers[0][i] = (static_cast<double>(i) + 1000.0 - 2048.0 + 0.5) / 2000.0 * 5.0;
    }
    LoadBufferSource(WT_DIRECT, 1000, buffers);
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    ASSERT_TRUE(sim.WaitForFrames(200, kWaitMs));
    // The device asks for nothing for 800 ms: its FIFO (two bursts, 500 ms)
    // runs dry, and it ends up about 300 ms behind the host's clock (the
    // reports wait for it). When it plays again it says how long it stood
    // ("X"), and the host's delay callback hears it.
    const auto stallAt = std::chrono::steady_clock::now();
    sim.SetFault(SIM_FAULT_STALL, true);
    usleep(800 * 1000);
    sim.SetFault(SIM_FAULT_STALL, false);
    const long long stalledMs = MsSince(stallAt);
    ASSERT_TRUE(WaitForEndReport(kWaitMs));
    ASSERT_TRUE(sim.WaitForCommand(SIM_CMD_STOP, 1, kWaitMs));
    EXPECT_GE(sim.Counters().Underruns, 1u);
    SIM_CAPTURE capture = sim.Capture();
    ASSERT_GE(capture.Frames.size(), kFrames) << "the stop discarded the record's last frames";
    for (size_t i = 0; i < capture.Frames.size(); ++i) {
        ASSERT_EQ(capture.Frames[i].Codes[0], 1000 + std::min(i, kFrames - 1)) << i;
    }
    const SIM_COUNTERS counters = sim.Counters();
    ASSERT_EQ(counters.DelayReports, 1u);
    EXPECT_GE(counters.LastDelayReportMs, 100u);
    // At most the stall, and what a loaded machine adds before the next burst.
    EXPECT_LE(counters.LastDelayReportMs, static_cast<uint64_t>(stalledMs + kWaitMs));
    std::vector<int> delays;
    {
        std::lock_guard<std::mutex> lock(HostLog().Mutex);
        delays = HostLog().Delays;
    }
    EXPECT_NE(std::find(delays.begin(), delays.end(), static_cast<int>(counters.LastDelayReportMs)), delays.end())
        << "the device's delay report did not reach the callback";
}

// A device that leaves the bus in the middle of its fourth burst ends the
// run: the final report follows at once, no report shows a frame the device
// did not receive, and nothing more is written. (Through a pseudo-terminal
// the burst itself still goes out whole, into the port's buffer; the rule
// for a write that falls short, the play's end without counting what went
// out of the cut burst, is tested in tests/unit/engine/test_run_state.cpp.)
TEST_F(ReportTest, DeviceGoneMidBurstEndsTheRun)
{
    SIM_CONFIG config;
    config.Faults = SIM_FAULT_UNPLUG_MID_BURST;
    config.UnplugBurst = 3;
    CVirtualSimulator& sim = ConnectSim(config);
    LoadIndexRecord(1000, 20000);
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    ASSERT_TRUE(WaitForEndReport(kWaitMs));
    EXPECT_FALSE(PULXIsOutputting());
    const SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.Bursts, 3u);
    EXPECT_EQ(counters.Unplugs, 1u);
    std::vector<REPORT> reports = Reports();
    ASSERT_GE(reports.size(), 2u);
    const REPORT& last = reports.back();
    EXPECT_TRUE(last.End);
    EXPECT_LE(last.Time * 1000.0, static_cast<double>(counters.FramesReceived) + 1e-6);
    EXPECT_DOUBLE_EQ(last.Signal[0], last.Position);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        ASSERT_FALSE(reports[i].End) << i;
        ASSERT_DOUBLE_EQ(reports[i].Time, i / 1000.0) << i;
    }
    PULXStopOutput();
    EXPECT_EQ(sim.Counters().Packets, counters.Packets) << "nothing more was sent";
}

TEST_F(ReportTest, DeviceThatStopsAskingEndsTheRunAtItsLastFrame)
{
    // The device plays what it has been given and then asks for nothing more.
    SIM_CONFIG config;
    config.Faults = SIM_FAULT_STALL;
    CVirtualSimulator& sim = ConnectSim(config);
    LoadIndexRecord(1000, 10000);
    const auto startAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    ASSERT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.Stalled; }, kWaitMs));
    ASSERT_TRUE(WaitForEndReport(kDeviceStallLimitMs + kWaitMs));
    // Not before the limit has passed since the start (how soon after the
    // device ran dry, and the "S" that follows without waiting for a
    // request: bench_connection).
    EXPECT_GE(MsSince(startAt), static_cast<long long>(kDeviceStallLimitMs));
    EXPECT_TRUE(sim.WaitForCommand(SIM_CMD_STOP, 1, kWaitMs));
    EXPECT_FALSE(PULXIsOutputting());

    // The reports are frames the device played, in order: those its
    // requests showed played, at most the burst it was sent last (which it
    // played without asking again) short of what it played, and no more.
    const SIM_COUNTERS counters = sim.Counters();
    std::vector<REPORT> reports = Reports();
    ASSERT_GE(reports.size(), 1u);
    ASSERT_LE(reports.size() - 1, counters.FramesPlayed);
    ASSERT_LE(counters.FramesPlayed, reports.size() - 1 + 250);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        ASSERT_FALSE(reports[i].End) << i;
        ASSERT_DOUBLE_EQ(reports[i].Time, i / 1000.0) << i;
        ASSERT_DOUBLE_EQ(reports[i].Signal[0], i / 1000.0) << i;
    }
    // The final report stands before the record's end, at the next sample.
    const REPORT& last = reports.back();
    const double stoppedAt = static_cast<double>(reports.size() - 1) / 1000.0;
    EXPECT_TRUE(last.End);
    EXPECT_DOUBLE_EQ(last.Time, stoppedAt);
    EXPECT_DOUBLE_EQ(last.Position, stoppedAt);
    EXPECT_DOUBLE_EQ(last.Signal[0], stoppedAt);
    // The delay callback heard the device fall behind, further each time,
    // last by about the limit.
    std::vector<int> delays;
    {
        std::lock_guard<std::mutex> lock(HostLog().Mutex);
        delays = HostLog().Delays;
    }
    ASSERT_GE(delays.size(), 2u);
    for (size_t i = 1; i < delays.size(); ++i) {
        EXPECT_GT(delays[i], delays[i - 1]);
    }
    EXPECT_GE(delays.back(), static_cast<int>(kDeviceStallLimitMs) - 100);
    EXPECT_LT(delays.back(), static_cast<int>(kDeviceStallLimitMs) + kWaitMs);

    // The next run on a device that asks again plays as usual.
    sim.SetFault(SIM_FAULT_STALL, false);
    ClearHostLog();
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    ASSERT_TRUE(WaitForLog([](HOST_LOG& log) { return log.Reports.size() >= 1000; }, kWaitMs));
    EXPECT_TRUE(PULXIsOutputting());
    PULXStopOutput();
    EXPECT_EQ(sim.Counters().CounterGaps, 0u);
}

// The frames of the reports, converted as the library converts, against the
// frames the device played: equal within one DAC step, noise or not.
TEST_F(ReportTest, ReportsCarryTheNoiseTheDevicePlays)
{
    CVirtualSimulator& sim = ConnectSim();
    std::vector<std::array<double, 12>> noisy;
    for (bool noise : {true, false}) {
        SCOPED_TRACE(noise ? "noise on" : "noise off");
        ClearHostLog();
        sim.ClearCapture();
        ECG_HEADER* header = PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_NOISE_BL_HF);
        ASSERT_NE(header, nullptr);
        PULXFreeECGHeader(header);
        PULXEnableNoise(noise);
        ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
        ASSERT_TRUE(WaitForLog([](HOST_LOG& log) { return log.Reports.size() >= 1200; }, kWaitMs));
        PULXStopOutput();
        const std::vector<REPORT> reports = Reports();
        const SIM_CAPTURE capture = sim.Capture();
        ASSERT_GE(capture.Frames.size(), reports.size() - 1);
        size_t differing = 0;
        for (size_t i = 0; i + 1 < reports.size(); ++i) {
            const std::array<int, 8> fromReport = ExpectedCodes(reports[i].Signal, 0.0, 5.0, 12);
            const std::array<int, 8> played = CapturedCodes(capture, i);
            for (size_t ch = 0; ch < 8; ++ch) {
                ASSERT_LE(std::abs(fromReport[ch] - played[ch]), 1) << "frame " << i << " channel " << ch;
            }
            if (noise) {
                noisy.push_back(reports[i].Signal);
            } else if (i < noisy.size() && std::fabs(noisy[i][0] - reports[i].Signal[0]) > 0.01) {
                ++differing;
            }
        }
        // The noise (wander of about 0.5 mV) showed in the reports.
        if (!noise) {
            EXPECT_GT(differing, noisy.size() / 2);
        }
    }
}

TEST_F(ReportTest, StopFromTheReportCallback)
{
    CVirtualSimulator& sim = ConnectSim();
    LoadIndexRecord(1000, 10000);
    static std::atomic<int> seen{0};
    seen = 0;
    ASSERT_TRUE(PULXOutputWaveform(0, [](double t, double p, double* s, bool end) {
        RecordReport(t, p, s, end);
        if (++seen == 500) {
            PULXStopOutput(); // waits for the API lock like any other caller
        }
    }, nullptr));
    ASSERT_TRUE(WaitForEndReport(kWaitMs));
    EXPECT_FALSE(PULXIsOutputting());
    EXPECT_TRUE(sim.WaitForCommand(SIM_CMD_STOP, 1, kWaitMs));
}

TEST_F(ReportTest, NothingIsStreamedUntilTheSynchronisationSignalIsSet)
{
    CVirtualSimulator& sim = ConnectSim();
    LoadIndexRecord(1000, 3000);
    PULX_SYNC_SIGNAL installed = PULXCreateSynchronizationSignal();
    PULX_SYNC_SIGNAL other = PULXCreateSynchronizationSignal();
    ASSERT_NE(installed, nullptr);
    PULXSetSynchronizationSignal(installed);
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    usleep(700 * 1000);
    EXPECT_EQ(sim.Counters().Packets, 0u);
    EXPECT_TRUE(Reports().empty()); // nothing plays, nothing is reported
    PULXSynchronizationSignalSetEvent(other); // sets the installed signal, whatever the argument
    ASSERT_TRUE(sim.WaitForFrames(500, kWaitMs));
    EXPECT_EQ(static_cast<CManualResetEvent*>(installed)->WaitTimeout(0), 0);
    EXPECT_NE(static_cast<CManualResetEvent*>(other)->WaitTimeout(0), 0);
    PULXStopOutput();

    // Still set: the next run starts at once; reset (also while another
    // signal is installed), it waits again.
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    ASSERT_TRUE(sim.WaitForFrames(sim.CapturedFrames() + 200, kWaitMs));
    PULXStopOutput();
    PULXSetSynchronizationSignal(other);
    PULXSynchronizationSignalResetEvent(installed);
    EXPECT_NE(static_cast<CManualResetEvent*>(installed)->WaitTimeout(0), 0);
    PULXSetSynchronizationSignal(installed);
    uint64_t packets = sim.Counters().Packets;
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    usleep(400 * 1000);
    EXPECT_EQ(sim.Counters().Packets, packets);
    // A stop while the run waits ends it at once.
    auto stopAt = std::chrono::steady_clock::now();
    PULXStopOutput();
    EXPECT_LT(MsSince(stopAt), kWaitMs); // how soon: bench_connection
    EXPECT_FALSE(PULXIsOutputting());
    // Nothing installed: set and reset with null do nothing.
    PULXSetSynchronizationSignal(nullptr);
    PULXSynchronizationSignalSetEvent(nullptr);
    PULXSynchronizationSignalResetEvent(nullptr);
    // The library never releases a signal; the host cannot either, this test can.
    for (PULX_SYNC_SIGNAL signal : {installed, other}) {
        CManualResetEvent* event = static_cast<CManualResetEvent*>(signal);
        event->~CManualResetEvent();
        ::operator delete(event);
    }
}

TEST_F(ReportTest, RefusedStartsWriteNothing)
{
    // No device: false, the record stays.
    LoadIndexRecord(1000, 2000);
    EXPECT_FALSE(PULXOutputWaveform(0, RecordReport, nullptr));
    EXPECT_EQ(g_nSampleCount, 2000u);
    EXPECT_EQ(g_WaveformType, WT_DIRECT);

    CVirtualSimulator& sim = ConnectSim();
    struct REFUSED {
        uint32_t Rate;
        size_t Samples;
        int StartSecond;
    };
    const REFUSED cases[] = {
        {1000, 2000, 2},  // at the end of the record
        {1000, 2000, 5},  // beyond it
        {1000, 2000, -1}, // before it
        {91, 910, 0},     // a rate the device cannot be set to
        {50, 500, 0},
    };
    for (const REFUSED& c : cases) {
        LoadIndexRecord(c.Rate, c.Samples);
        EXPECT_FALSE(PULXOutputWaveform(c.StartSecond, RecordReport, nullptr)) << c.Rate << " " << c.StartSecond;
        EXPECT_FALSE(PULXIsOutputting());
    }
    ResetEngineState(); // nothing loaded
    EXPECT_FALSE(PULXOutputWaveform(0, RecordReport, nullptr));
    usleep(100 * 1000);
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_OUTPUT_START], 0u);
    EXPECT_TRUE(Reports().empty());

    // The lowest rate that can be set plays.
    LoadIndexRecord(92, 92 * 2);
    ASSERT_TRUE(PULXOutputWaveform(1, RecordReport, nullptr));
    EXPECT_TRUE(WaitForEndReport(kWaitMs));
}

} // namespace

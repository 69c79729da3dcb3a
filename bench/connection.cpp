// How soon the library answers what happens to the device, against the
// virtual simulator: the tests only check that it does (with a bound wide
// enough for a busy machine); these are the times, in milliseconds, which
// grow with the machine's load.
//  - plug_to_connected_ms, unplug_to_lost_ms: the connection manager's
//    callback after the device appears (the port watch wakes the search,
//    then the record read) and after it goes (the hang-up of the
//    descriptor);
//  - plug_to_playing worst_ms, median_ms: 20 unplug and plug cycles of a
//    device that plays a looped sine, 50 to 500 ms off, from the port's
//    return to the first frames of the new run at the device, the host
//    starting output again as an application does (the guest tests give
//    the time to 100 frames through Linux's real USB serial driver);
//  - connect_timeout_late_ms: PULXConnect on a port without a device, past
//    its 1500 ms time-out;
//  - stop_final_report_ms, stop_return_ms: PULXStopOutput while playing, to
//    the final report and to its return;
//  - stall_end_after_limit_ms, stall_stop_command_ms: a device that stops
//    asking, from the moment it ran dry to the final report, past the stall
//    limit, and from the final report to the "S" the device receives.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <pulx/pulx.h>

#include "bench_util.h"
#include "device/fixed_paths.h"
#include "engine/run_state.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_nConnections{0};
std::atomic<int> g_nLosses{0};
std::atomic<bool> g_bEnded{false};

void OnConnection(bool connected)
{
    ++(connected ? g_nConnections : g_nLosses);
}

void OnReport(double, double, double*, bool end)
{
    if (end) {
        g_bEnded = true;
    }
}

// Polls condition every millisecond for up to 60 s; false when it never held.
// (The tests' WaitUntil looks every 2 ms: too coarse for these figures.)
template <typename CONDITION>
bool WaitFor(CONDITION condition)
{
    const auto start = Clock::now();
    while (!condition()) {
        if (MsSince(start) > 60000) {
            return false;
        }
        usleep(1000);
    }
    return true;
}

// A simulator on port 0 of a private folder that the fixed paths point at.
class CBenchDevice {
public:
    explicit CBenchDevice(uint32_t faults = 0)
    {
        SetFixedPathRoot(m_Dir.Path().c_str());
        SIM_CONFIG config;
        config.LinkDir = m_Dir.Path();
        config.PortNumber = 0;
        config.Faults = faults;
        m_Sim = std::make_unique<CVirtualSimulator>(config);
    }
    ~CBenchDevice()
    {
        PULXStopOutput();
        PULXFree();
        m_Sim->Stop();
        SetFixedPathRoot(nullptr);
    }
    CVirtualSimulator& Sim() { return *m_Sim; }

private:
    CSimTempDir m_Dir;
    std::unique_ptr<CVirtualSimulator> m_Sim;
};

void BM_PlugAndUnplugReported(benchmark::State& state)
{
    CBenchDevice device;
    double plugged = 0, lost = 0;
    for (auto _ : state) {
        g_nConnections = 0;
        g_nLosses = 0;
        if (!PULXInit(OnConnection)) {
            state.SkipWithError("PULXInit failed");
            return;
        }
        auto start = Clock::now();
        if (!device.Sim().Start() || !WaitFor([] { return g_nConnections.load() == 1; })) {
            state.SkipWithError("the device was not found");
            return;
        }
        plugged = MsSince(start);
        start = Clock::now();
        if (!device.Sim().Unplug() || !WaitFor([] { return g_nLosses.load() == 1; })) {
            state.SkipWithError("the loss was not reported");
            return;
        }
        lost = MsSince(start);
        PULXFree();
        device.Sim().Stop();
        state.SetIterationTime((plugged + lost) / 1000.0);
    }
    state.counters["plug_to_connected_ms"] = plugged;
    state.counters["unplug_to_lost_ms"] = lost;
}
BENCHMARK(BM_PlugAndUnplugReported)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlugToPlaying(benchmark::State& state)
{
    constexpr int kCycles = 20;
    CBenchDevice device;
    g_nConnections = 0;
    g_nLosses = 0;
    if (!device.Sim().Start() || !PULXInit(OnConnection) || !WaitFor([] { return g_nConnections.load() > 0; }) ||
        !PULXLoadWaveform(WAVEFORM_SINE, 5.0, 1.0)) {
        state.SkipWithError("the device was not found");
        return;
    }
    PULXEnableLoop(true);
    std::mt19937 random(1);
    std::vector<double> times;
    for (auto _ : state) {
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const int losses = g_nLosses.load();
            if (!device.Sim().Unplug() || !WaitFor([&] { return g_nLosses.load() > losses; })) {
                state.SkipWithError("the loss was not reported");
                return;
            }
            usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(50, 500)(random)) * 1000);
            const uint64_t frames = device.Sim().Counters().FramesReceived;
            const auto plugged = Clock::now();
            if (!device.Sim().Plug()) {
                state.SkipWithError("the device could not be plugged in again");
                return;
            }
            // The output is started on another thread, so that the frames
            // are seen as they arrive, not once the start has returned.
            std::atomic<bool> stop{false};
            std::thread starter([&] {
                while (!stop.load() && !PULXIsOutputting()) {
                    if (!PULXOutputWaveform(0, nullptr, nullptr)) {
                        usleep(1000);
                    }
                }
            });
            const bool playing = WaitFor([&] { return device.Sim().Counters().FramesReceived > frames; });
            stop = true;
            starter.join();
            if (!playing) {
                state.SkipWithError("the device did not play again");
                return;
            }
            times.push_back(MsSince(plugged));
        }
        state.SetIterationTime(*std::max_element(times.begin(), times.end()) / 1000.0);
    }
    PULXEnableLoop(false);
    std::sort(times.begin(), times.end());
    state.counters["worst_ms"] = times.back();
    state.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_PlugToPlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConnectTimeOut(benchmark::State& state)
{
    CBenchDevice device; // no simulator started: port 0 has no device
    double late = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (PULXConnect(7, 1500)) {
            state.SkipWithError("a device answered on port 7");
            return;
        }
        late = MsSince(start) - 1500;
        state.SetIterationTime((late + 1500) / 1000.0);
    }
    state.counters["connect_timeout_late_ms"] = late;
}
BENCHMARK(BM_ConnectTimeOut)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopWhilePlaying(benchmark::State& state)
{
    CBenchDevice device;
    if (!device.Sim().Start() || !PULXConnect(0, 30000) || !PULXLoadWaveform(WAVEFORM_SINE, 3.0, 2.0)) {
        state.SkipWithError("no connection");
        return;
    }
    double finalReport = 0, returned = 0;
    for (auto _ : state) {
        g_bEnded = false;
        const uint64_t frames = device.Sim().Counters().FramesPlayed;
        if (!PULXOutputWaveform(0, OnReport, nullptr) ||
            !WaitFor([&] { return device.Sim().Counters().FramesPlayed >= frames + 500; })) {
            state.SkipWithError("the output did not play");
            return;
        }
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        std::thread stopper([&] {
            PULXStopOutput();
            done = true;
        });
        const bool ended = WaitFor([] { return g_bEnded.load(); });
        finalReport = MsSince(start);
        const bool stopped = WaitFor([&] { return done.load(); });
        returned = MsSince(start);
        stopper.join();
        if (!ended || !stopped) {
            state.SkipWithError(ended ? "PULXStopOutput did not return" : "the stop gave no final report");
            return;
        }
        state.SetIterationTime(returned / 1000.0);
    }
    state.counters["stop_final_report_ms"] = finalReport;
    state.counters["stop_return_ms"] = returned;
}
BENCHMARK(BM_StopWhilePlaying)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DeviceThatStopsAsking(benchmark::State& state)
{
    CBenchDevice device(SIM_FAULT_STALL);
    if (!device.Sim().Start() || !PULXConnect(0, 30000) || !PULXLoadWaveform(WAVEFORM_SINE, 3.0, 2.0)) {
        state.SkipWithError("no connection");
        return;
    }
    double afterLimit = 0, stopCommand = 0;
    for (auto _ : state) {
        g_bEnded = false;
        if (!PULXOutputWaveform(0, OnReport, nullptr) ||
            !WaitFor([&] { return device.Sim().Counters().Stalled; })) {
            state.SkipWithError("the device did not run dry");
            return;
        }
        const auto dry = Clock::now();
        const uint64_t stops = device.Sim().Counters().CommandCounts[SIM_CMD_STOP];
        if (!WaitFor([] { return g_bEnded.load(); })) {
            state.SkipWithError("the run did not end");
            return;
        }
        afterLimit = MsSince(dry) - kDeviceStallLimitMs;
        const auto ended = Clock::now();
        const bool stopCommanded =
            WaitFor([&] { return device.Sim().Counters().CommandCounts[SIM_CMD_STOP] > stops; });
        stopCommand = MsSince(ended);
        PULXStopOutput();
        if (!stopCommanded) {
            state.SkipWithError("the device never received the stop command");
            return;
        }
        state.SetIterationTime(MsSince(dry) / 1000.0);
    }
    state.counters["stall_end_after_limit_ms"] = afterLimit;
    state.counters["stall_stop_command_ms"] = stopCommand;
}
BENCHMARK(BM_DeviceThatStopsAsking)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

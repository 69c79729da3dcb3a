// A host that starts output again from inside its report callback every 50
// reports (a 1000 Hz sine on the virtual simulator, 8 restarts), while
// another thread asks PULXIsOutputting every 2 ms: the longest and the mean
// time that answer took, and the end reports the host got (one a run).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <pulx/pulx.h>

#include "device/fixed_paths.h"
#include "sim/simulator.h"

#include "../tests/e2e/restart_host.h"
#include "bench_util.h"

namespace {

constexpr int kRestarts = 8;

void BM_IsOutputtingWhileTheCallbackRestarts(benchmark::State& state)
{
    CSimTempDir dir;
    SetFixedPathRoot(dir.Path().c_str());
    SIM_CONFIG config;
    config.LinkDir = dir.Path();
    config.PortNumber = 0;
    CVirtualSimulator sim(config);
    if (!sim.Start() || !PULXConnect(0, 5000)) {
        state.SkipWithError("no connection to the virtual simulator");
        return;
    }
    double longest = 0, total = 0;
    long asked = 0;
    int ends = 0;
    for (auto _ : state) {
        RESTART_HOST& host = RestartHost();
        host.Reset(kRestarts);
        PULXLoadWaveform(WAVEFORM_SINE, 5.0, 1.0);
        std::atomic<bool> asking{true};
        std::thread asker([&] {
            while (asking) {
                const auto start = std::chrono::steady_clock::now();
                PULXIsOutputting();
                const double ms = MsSince(start);
                longest = std::max(longest, ms);
                total += ms;
                ++asked;
                usleep(2000);
            }
        });
        PULXOutputWaveform(0, RestartEvery50Reports, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(host.Restarts == kRestarts && host.RunReports >= 50) && std::chrono::steady_clock::now() < deadline) {
            usleep(5000);
        }
        PULXStopOutput();
        while (host.Ends < kRestarts + 1 && std::chrono::steady_clock::now() < deadline) {
            usleep(5000);
        }
        asking = false;
        asker.join();
        ends += host.Ends;
    }
    PULXFree();
    state.counters["longest_ms"] = longest;
    state.counters["mean_ms"] = asked > 0 ? total / double(asked) : 0.0;
    state.counters["end_reports_per_run"] =
        double(ends) / (double(state.iterations()) * double(kRestarts + 1));
}

BENCHMARK(BM_IsOutputtingWhileTheCallbackRestarts)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

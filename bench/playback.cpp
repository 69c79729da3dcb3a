// A playback run against the virtual simulator, as `pulx play` makes it: 10 s
// of a 1000 Hz record read from its files (PTB's s0010_re from the test
// data: fifteen signals, format 16, twelve of them played). Reports the process CPU time per second of playback (getrusage), the part
// of it that is the library's (the simulator's own thread taken out), the
// simulator's latency from each "N" to the first byte of the burst that
// answers it (median and 99th percentile) and the underruns. Run it also
// with every core loaded (stress-ng --cpu 0) to see that nothing underruns.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pulx/pulx.h>

#include "device/fixed_paths.h"
#include "sim/simulator.h"

#include "bench_util.h"

namespace {

constexpr unsigned kSeconds = 10;
constexpr uint32_t kRate = 1000;

double Percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(std::ceil(p * values.size())) - 1;
    return values[std::min(i, values.size() - 1)];
}

bool LoadRecord()
{
    ECG_HEADER* header = PULXLoadMITHeader(PULX_TEST_DATA "/wfdb/s0010_re.hea");
    const bool loaded = header != nullptr && header->SamplingFrequency == kRate && PULXLoadMITDatabase(header);
    PULXFreeECGHeader(header);
    return loaded;
}

void BM_Playback1000Hz(benchmark::State& state)
{
    CSimTempDir dir;
    SetFixedPathRoot(dir.Path().c_str());
    std::set<std::string> before = Tasks();
    SIM_CONFIG config;
    config.LinkDir = dir.Path();
    config.PortNumber = 0;
    CVirtualSimulator sim(config);
    if (!sim.Start()) {
        state.SkipWithError(sim.LastError().c_str());
        return;
    }
    std::vector<std::string> simThreads;
    for (const std::string& tid : Tasks()) {
        if (before.count(tid) == 0) {
            simThreads.push_back(tid);
        }
    }
    if (!PULXConnect(0, 5000)) {
        state.SkipWithError("no connection");
        return;
    }
    if (!LoadRecord()) {
        state.SkipWithError("the 1000 Hz record did not load");
        PULXFree();
        return;
    }
    for (auto _ : state) {
        double simBefore = 0;
        for (const std::string& tid : simThreads) {
            simBefore += ThreadCpuSeconds(tid);
        }
        double cpuBefore = ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        PULXOutputWaveform(0, [](double, double, double*, bool) {}, nullptr);
        // Sleeps rather than waiting on the simulator, whose every frame
        // would wake this thread.
        const uint64_t frames = static_cast<uint64_t>(kRate) * kSeconds;
        for (int i = 0; i < 200 && sim.CapturedFrames() < frames; ++i) {
            usleep(100 * 1000);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double cpu = ProcessCpuSeconds() - cpuBefore;
        double simCpu = -simBefore;
        for (const std::string& tid : simThreads) {
            simCpu += ThreadCpuSeconds(tid);
        }
        PULXStopOutput();
        state.SetIterationTime(seconds);
        state.counters["process_cpu_pct_of_core"] = 100.0 * cpu / seconds;
        state.counters["library_cpu_pct_of_core"] = 100.0 * (cpu - simCpu) / seconds;
    }
    std::vector<double> latencies = sim.RequestLatenciesMs();
    SIM_COUNTERS counters = sim.Counters();
    state.counters["n_to_burst_median_ms"] = Percentile(latencies, 0.5);
    state.counters["n_to_burst_p99_ms"] = Percentile(latencies, 0.99);
    state.counters["underruns"] = static_cast<double>(counters.Underruns);
    state.counters["counter_gaps"] = static_cast<double>(counters.CounterGaps);
    state.counters["frames_played"] = static_cast<double>(counters.FramesPlayed);
    PULXFree();
    sim.Stop();
    SetFixedPathRoot(nullptr);
}

BENCHMARK(BM_Playback1000Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

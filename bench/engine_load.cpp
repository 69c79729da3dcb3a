// The load of MIT-BIH record 100 (650000 frames of two signals, a 1.95 MB
// format-212 file) as a host makes it: PULXLoadMITHeader, PULXLoadMITDatabase
// and the release of the description. The record is read from its files on
// demand, so the load opens them and reads the first chunks into the
// record's window. Reports the growth of the peak resident set over that
// window (window_MB, over_window_MB), and ratio_to_buffered: the load's time
// against the previous way, the record loaded whole into buffers, timed in
// the same run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/buffers.h"
#include "engine/file_record.h"
#include "engine/record.h"
#include <pulx/pulx.h>

namespace {

long PeakResidentKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The peak before anything was loaded: taken when the program starts, since
// the benchmark runs its body more than once.
const long g_peakAtStart = PeakResidentKiB();

const std::string kPath = std::string(PULX_TEST_DATA) + "/wfdb/100.hea";

bool LoadRecord100()
{
    ECG_HEADER* header = PULXLoadMITHeader(kPath.c_str());
    const bool loaded = header != nullptr && PULXLoadMITDatabase(header);
    PULXFreeECGHeader(header);
    return loaded;
}

// The median time of a few loads in ms, the way g_bFileBackedRecords gives;
// -1 when one failed.
double MedianLoadMs(int loads)
{
    std::vector<double> times;
    for (int i = 0; i < loads; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!LoadRecord100()) {
            return -1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_LoadRecord100(benchmark::State& state)
{
    for (auto _ : state) {
        if (!LoadRecord100()) {
            state.SkipWithError("record 100 did not load");
            break;
        }
    }
    const double window =
        static_cast<double>(kFileChunkSlots) * kFileChunkFrames * g_iECGSignalNumber * sizeof(int32_t);
    const double growth = static_cast<double>(PeakResidentKiB() - g_peakAtStart) * 1024.0;
    state.counters["frames"] = static_cast<double>(g_nSampleCount);
    state.counters["window_MB"] = window / 1e6;
    state.counters["peak_rss_growth_MB"] = growth / 1e6;
    state.counters["over_window_MB"] = (growth - window) / 1e6;
    // The previous way last, so that its buffers do not count in the peak.
    const double files = MedianLoadMs(5);
    g_bFileBackedRecords = false;
    const double buffered = MedianLoadMs(5);
    g_bFileBackedRecords = true;
    LoadRecord100();
    if (files > 0 && buffered > 0) {
        state.counters["buffered_ms"] = buffered;
        state.counters["ratio_to_buffered"] = files / buffered;
    }
}
BENCHMARK(BM_LoadRecord100)->Unit(benchmark::kMillisecond);

} // namespace

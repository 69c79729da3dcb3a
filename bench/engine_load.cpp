// The whole load of MIT-BIH record 100 (650000 frames of two signals, a
// 1.95 MB format-212 file): PULXLoadMITHeader, PULXLoadMITDatabase and the
// release of the description. Reports the growth of the peak resident set over
// the sample buffers themselves.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "engine/buffers.h"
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

void BM_LoadRecord100(benchmark::State& state)
{
    const std::string path = std::string(PULX_TEST_DATA) + "/wfdb/100.hea";
    for (auto _ : state) {
        ECG_HEADER* header = PULXLoadMITHeader(path.c_str());
        if (header == nullptr || !PULXLoadMITDatabase(header)) {
            state.SkipWithError("record 100 did not load");
            PULXFreeECGHeader(header);
            break;
        }
        PULXFreeECGHeader(header);
    }
    double buffers = static_cast<double>(g_nSampleCount) * g_iECGSignalNumber * sizeof(double);
    double growth = static_cast<double>(PeakResidentKiB() - g_peakAtStart) * 1024.0;
    state.counters["frames"] = static_cast<double>(g_nSampleCount);
    state.counters["buffer_MB"] = buffers / 1e6;
    state.counters["peak_rss_growth_MB"] = growth / 1e6;
    state.counters["over_buffers_MB"] = (growth - buffers) / 1e6;
}
BENCHMARK(BM_LoadRecord100)->Unit(benchmark::kMillisecond);

} // namespace

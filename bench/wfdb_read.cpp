// Reading every sample of record 100 (650000 frames, 2 signals, format 212,
// 1.95 MB) through the WFDB readers: the header, the signal file, and all
// frames in physical units, one frame per call as the MIT loader reads them,
// and in runs of frames.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wfdb/header.h"
#include "wfdb/signal.h"

namespace {

const std::string kDirectory = std::string(PULX_TEST_DATA) + "/wfdb";
const std::string kHeader = kDirectory + "/100.hea";

// Opens record 100, reads every frame framesPerCall at a time, returns the
// number of frames read (0 when the record cannot be opened).
long ReadRecord100(int framesPerCall, std::vector<double>& values)
{
    WFDB_HEADER* header = WFDBReadHeader(kHeader.c_str());
    if (header == nullptr || !WFDBLoadSignal(kDirectory.c_str(), header)) {
        WFDBFreeHeader(header);
        return 0;
    }
    values.resize(static_cast<size_t>(framesPerCall) * header->NumberOfSignals);
    long frames = 0;
    int got;
    while ((got = WFDBNextSample(header, values.data(), framesPerCall)) > 0) {
        frames += got;
        benchmark::DoNotOptimize(values.data());
    }
    WFDBFreeHeader(header);
    return frames;
}

void BM_Record100AllSamples(benchmark::State& state)
{
    const int framesPerCall = static_cast<int>(state.range(0));
    std::vector<double> values;
    long frames = 0;
    for (auto _ : state) {
        frames = ReadRecord100(framesPerCall, values);
    }
    if (frames != 650000) {
        state.SkipWithError("record 100 did not read 650000 frames");
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * 1950000);
}
BENCHMARK(BM_Record100AllSamples)->Arg(1)->Arg(4096)->Unit(benchmark::kMillisecond);

// Seeks of the amplitude measurement: to beat times, odd positions included.
void BM_Record100SeekAndRead(benchmark::State& state)
{
    WFDB_HEADER* header = WFDBReadHeader(kHeader.c_str());
    if (header == nullptr || !WFDBLoadSignal(kDirectory.c_str(), header)) {
        WFDBFreeHeader(header);
        state.SkipWithError("record 100 cannot be opened");
        return;
    }
    int32_t values[2 * 64];
    int position = 0;
    for (auto _ : state) {
        position = (position + 997) % 649000;
        g_SignalHandler212.SeekEx(header, position);
        benchmark::DoNotOptimize(g_SignalHandler212.NextSampleEx(header, values, 64));
    }
    WFDBFreeHeader(header);
}
BENCHMARK(BM_Record100SeekAndRead)->Unit(benchmark::kMicrosecond);

} // namespace

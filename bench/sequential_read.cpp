// A record read through from start to end as a host reads it: loaded from its
// files (PULXLoadMITHeader, PULXLoadMITDatabase) and every sample taken
// through the exported preview (PULXGetWaveformSignal of the whole record),
// against the floor: the same signal file decoded with the library's own
// format decoder (WFDBNextSample), one frame per call as a host program
// reads a record frame by frame, and, stricter, in runs of one chunk of
// frames; both timed in the same run. For record 100 and a generated 24-hour record (two signals at
// 360 Hz, format 212, valid WFDB). Reports medians of 5 of each:
//   read_ms          the read through the preview (the load not counted)
//   floor_ms         the decode loop one frame per call, open included
//   runs_ms          the decode loop in runs of kFileChunkFrames frames
//   ratio_to_floor   read_ms / floor_ms, and ratio_to_runs read_ms / runs_ms
//   lost_samples     samples that did not come from the files within the
//                    chunk deadline (engine/file_record.h) and read 0 mV:
//                    anything but 0 is a fault
// Run it quiet and beside a load (stress-ng --cpu 15) to see both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <pulx/pulx.h>

#include "engine/file_record.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

#include "bench_util.h"
#include "decode_floor.h"
#include "long_record_files.h"

namespace {

constexpr int kRepeats = 5;

const LONG_RECORD kRecords[] = {{"100", 2, 360, 0}, {"ecg2_24h", 2, 360, 24}};

CRecordFolder& Records()
{
    static CRecordFolder folder({kRecords[1]}, false);
    return folder;
}

std::string Folder(const std::string& record)
{
    return record.substr(0, record.find_last_of('/'));
}

long g_nPreviewSamples = 0;

void CountSample(double, double* values, bool end)
{
    benchmark::DoNotOptimize(values);
    g_nPreviewSamples += end ? 0 : 1;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SequentialRead(benchmark::State& state, LONG_RECORD record)
{
    if (record.Hours > 0 && !Records().Ok()) {
        state.SkipWithError("the records could not be written");
        return;
    }
    const std::string path = Records().RecordOf(record);
    ECG_HEADER* header = PULXLoadMITHeader((path + ".hea").c_str());
    if (header == nullptr || !PULXLoadMITDatabase(header)) {
        PULXFreeECGHeader(header);
        state.SkipWithError("the record did not load");
        return;
    }
    const long frames = header->NumberOfSamples;
    // Whole seconds that hold every frame.
    const int seconds = static_cast<int>((frames + header->SamplingFrequency - 1) / header->SamplingFrequency);
    std::vector<double> values;
    for (auto _ : state) {
        std::vector<double> reads;
        std::vector<double> floors;
        std::vector<double> runs;
        const uint64_t lostBefore = FileRecordLostSamples();
        for (int k = 0; k < kRepeats; ++k) {
            auto start = std::chrono::steady_clock::now();
            const long decoded = DecodeRecord(Folder(path), path + ".hea", 1, values);
            floors.push_back(MsSince(start));
            start = std::chrono::steady_clock::now();
            const long decodedInRuns = DecodeRecord(Folder(path), path + ".hea", kFileChunkFrames, values);
            runs.push_back(MsSince(start));
            g_nPreviewSamples = 0;
            start = std::chrono::steady_clock::now();
            const bool read = PULXGetWaveformSignal(0, seconds, CountSample);
            reads.push_back(MsSince(start));
            if (!read || decoded != frames || decodedInRuns != frames || g_nPreviewSamples != frames) {
                state.SkipWithError("the record did not read through");
                break;
            }
        }
        const double readMs = Median(reads);
        const double floorMs = Median(floors);
        state.SetIterationTime(readMs / 1000.0);
        state.counters["read_ms"] = readMs;
        state.counters["floor_ms"] = floorMs;
        state.counters["ratio_to_floor"] = readMs / floorMs;
        state.counters["runs_ms"] = Median(runs);
        state.counters["ratio_to_runs"] = readMs / Median(runs);
        state.counters["lost_samples"] = static_cast<double>(FileRecordLostSamples() - lostBefore);
    }
    PULXFreeECGHeader(header);
    PULXLoadWaveform(WAVEFORM_SINE, 10.0, 1.0);
}

const bool g_registered = [] {
    for (const LONG_RECORD& r : kRecords) {
        benchmark::RegisterBenchmark((std::string("SequentialRead/") + r.Name).c_str(), BM_SequentialRead, r)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

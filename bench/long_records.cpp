// Long WFDB records: load, read, preview and play of generated Holter-length
// records (1 h, 6 h and 24 h; two signals at 360 Hz and twelve at 1000 Hz,
// format 212, valid WFDB: each signal's initial value and checksum in the
// header) and of MIT-BIH record 100, played from their files and, for
// comparison, loaded whole into buffers as before. Reports per record:
//   load_ms          PULXLoadMITHeader and PULXLoadMITDatabase (median of 3):
//                    from files only the open and the first chunks, into
//                    buffers every sample
//   read_ms          from files: every frame once through the exported
//                    preview (PULXGetWaveformSignal of the whole record), so
//                    that load_ms + read_ms is what the buffered load_ms does;
//                    ratio_to_buffers: that sum over the buffered load_ms of
//                    the same record (the previous way), where it was run
//   preview_ms       the first PULXGetWaveformSignal of the last 5 seconds
//   peak_MB          the peak resident set above the one before the load,
//                    while the record loads, previews and plays
//   cpu_pct          process CPU per second of playback (3 s from the last
//                    minute on the virtual simulator), and lib_cpu_pct without
//                    the simulator's own thread
//   underruns        the simulator's
// The records are written to a temporary folder when the program starts
// (one signal file per layout, 1.6 GB in all: the shorter records' headers
// read the first hours of the 24-hour file) and removed at its end. The
// buffered runs of the 6 h and 24 h twelve-lead records are left out: they
// would take 2.1 and 8.3 GB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <pulx/pulx.h>

#include "device/fixed_paths.h"
#include "engine/file_record.h"
#include "sim/simulator.h"

#include "bench_util.h"
#include "long_record_files.h"

namespace {

constexpr double kPreviewSeconds = 5;
constexpr unsigned kPlaySeconds = 3;

const LONG_RECORD kRecords[] = {
    {"100", 2, 360, 0},
    {"ecg2_1h", 2, 360, 1},   {"ecg2_6h", 2, 360, 6},   {"ecg2_24h", 2, 360, 24},
    {"ecg12_1h", 12, 1000, 1}, {"ecg12_6h", 12, 1000, 6}, {"ecg12_24h", 12, 1000, 24},
};

CRecordFolder& Records()
{
    static CRecordFolder folder(std::vector<LONG_RECORD>(std::begin(kRecords), std::end(kRecords)), false);
    return folder;
}

// One virtual simulator and connection for the whole program.
struct SIM_LINK {
    CSimTempDir Dir;
    CVirtualSimulator* Sim = nullptr;
    std::vector<std::string> SimThreads;
    bool Connected = false;

    SIM_LINK()
    {
        SetFixedPathRoot(Dir.Path().c_str());
        std::set<std::string> before = Tasks();
        SIM_CONFIG config;
        config.LinkDir = Dir.Path();
        config.PortNumber = 0;
        Sim = new CVirtualSimulator(config);
        if (!Sim->Start()) {
            return;
        }
        for (const std::string& tid : Tasks()) {
            if (before.count(tid) == 0) {
                SimThreads.push_back(tid);
            }
        }
        Connected = PULXConnect(0, 5000);
    }
    ~SIM_LINK()
    {
        PULXFree();
        Sim->Stop();
        delete Sim;
        SetFixedPathRoot(nullptr);
    }
    double SimCpu() const
    {
        double cpu = 0;
        for (const std::string& tid : SimThreads) {
            cpu += ThreadCpuSeconds(tid);
        }
        return cpu;
    }
};

SIM_LINK& Link()
{
    static SIM_LINK link;
    return link;
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The buffered runs' load_ms by record, for the ratio of the runs from files.
std::map<std::string, double>& BufferedLoadMs()
{
    static std::map<std::string, double> loads;
    return loads;
}

void BM_LongRecord(benchmark::State& state, LONG_RECORD record, bool fileBacked)
{
    if (!Records().Ok()) {
        state.SkipWithError("the records could not be written");
        return;
    }
    SIM_LINK& link = Link();
    if (!link.Connected) {
        state.SkipWithError("no connection to the virtual simulator");
        return;
    }
    const std::string path = Records().HeaderOf(record);
    g_bFileBackedRecords = fileBacked;
    for (auto _ : state) {
        ResetPeakResident();
        const long baseline = StatusKiB("VmRSS");
        std::vector<double> loads;
        ECG_HEADER* header = nullptr;
        for (int k = 0; k < 3; ++k) {
            PULXFreeECGHeader(header);
            auto start = std::chrono::steady_clock::now();
            header = PULXLoadMITHeader(path.c_str());
            if (header == nullptr || !PULXLoadMITDatabase(header)) {
                state.SkipWithError("the record did not load");
                PULXFreeECGHeader(header);
                return;
            }
            loads.push_back(Ms(std::chrono::steady_clock::now() - start));
        }
        std::sort(loads.begin(), loads.end());
        const long seconds = header->NumberOfSamples / header->SamplingFrequency;
        double readMs = 0;
        if (fileBacked) {
            auto readStart = std::chrono::steady_clock::now();
            if (!PULXGetWaveformSignal(0, static_cast<int>(seconds), [](double, double*, bool) {})) {
                state.SkipWithError("the record could not be read through");
                PULXFreeECGHeader(header);
                return;
            }
            readMs = Ms(std::chrono::steady_clock::now() - readStart);
        }
        auto previewStart = std::chrono::steady_clock::now();
        const bool previewed = PULXGetWaveformSignal(static_cast<int>(seconds - kPreviewSeconds),
                                                     static_cast<int>(kPreviewSeconds), [](double, double*, bool) {});
        const double previewMs = Ms(std::chrono::steady_clock::now() - previewStart);

        const SIM_COUNTERS before = link.Sim->Counters();
        const uint64_t framesBefore = link.Sim->CapturedFrames();
        const double simBefore = link.SimCpu();
        const double cpuBefore = ProcessCpuSeconds();
        auto playStart = std::chrono::steady_clock::now();
        const bool played = PULXOutputWaveform(static_cast<int>(seconds - 60), [](double, double, double*, bool) {}, nullptr);
        const uint64_t frames = static_cast<uint64_t>(header->SamplingFrequency) * kPlaySeconds;
        for (int i = 0; played && i < 100 && link.Sim->CapturedFrames() - framesBefore < frames; ++i) {
            usleep(100 * 1000);
        }
        const double playSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double simCpu = link.SimCpu() - simBefore;
        PULXStopOutput();
        const SIM_COUNTERS after = link.Sim->Counters();
        const long peak = StatusKiB("VmHWM");
        PULXFreeECGHeader(header);
        // The next record's baseline is taken without this one: a generator
        // of a few kilobytes replaces it.
        PULXLoadWaveform(WAVEFORM_SINE, 10.0, 1.0);

        if (!previewed || !played) {
            state.SkipWithError(!previewed ? "the preview failed" : "the record did not play");
        }
        state.counters["load_ms"] = loads[1];
        if (fileBacked) {
            state.counters["read_ms"] = readMs;
            const auto buffered = BufferedLoadMs().find(record.Name);
            if (buffered != BufferedLoadMs().end()) {
                state.counters["ratio_to_buffers"] = (loads[1] + readMs) / buffered->second;
            }
        } else {
            BufferedLoadMs()[record.Name] = loads[1];
        }
        state.counters["preview_ms"] = previewMs;
        state.counters["peak_MB"] = (peak - baseline) / 1024.0;
        state.counters["cpu_pct"] = 100.0 * cpu / playSeconds;
        state.counters["lib_cpu_pct"] = 100.0 * (cpu - simCpu) / playSeconds;
        state.counters["underruns"] = static_cast<double>(after.Underruns - before.Underruns);
        state.counters["hours"] = seconds / 3600.0;
    }
    g_bFileBackedRecords = true;
}

// The records that fit in memory as buffers (the previous way), then every
// record from its files.
const bool g_registered = [] {
    for (bool fileBacked : {false, true}) {
        for (const LONG_RECORD& r : kRecords) {
            if (!fileBacked && r.Signals == 12 && r.Hours > 1) {
                continue;
            }
            std::string name = std::string("LongRecord/") + (fileBacked ? "files/" : "buffers/") + r.Name;
            benchmark::RegisterBenchmark(name.c_str(), BM_LongRecord, r, fileBacked)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace

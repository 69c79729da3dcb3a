// Speed of the file loaders and of the atlas load: a 30-minute AHA text
// record (450000 lines at 250 samples per second), a 10-second CSE text
// record (5000 lines at 500 samples per second), and atlas records with noise.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "loaders/aha.h"
#include "loaders/cse.h"
#include "loaders/ctscse.h"

namespace {

constexpr int kAHALines = 450000; // 30 minutes at 250 samples per second
constexpr int kCSELines = 5000;   // 10 seconds at 500 samples per second

// A 30-minute AHA text record as the AHA files have it: two values in ADC
// units and now and then an annotation, CR LF line ends.
const std::string& AHAText()
{
    static const std::string text = [] {
        std::string t;
        t.reserve(static_cast<size_t>(kAHALines) * 20);
        char line[64];
        for (int i = 0; i < kAHALines; ++i) {
            int a = static_cast<int>(400.0 * std::sin(i * 0.0251));
            int b = static_cast<int>(300.0 * std::cos(i * 0.0251)) - 20;
            int n = std::snprintf(line, sizeof line, i % 250 == 50 ? "%6d,%6d,\"N\"\r\n" : "%6d,%6d\r\n", a, b);
            t.append(line, static_cast<size_t>(n));
        }
        return t;
    }();
    return text;
}

// Ten seconds of a twelve-lead CSE text record in microvolts.
const std::string& CSEText()
{
    static const std::string text = [] {
        std::string t;
        char column[16];
        for (int i = 0; i < kCSELines; ++i) {
            for (int k = 0; k < 12; ++k) {
                int n = std::snprintf(column, sizeof column, "%s%d", k ? " " : "",
                                      static_cast<int>(1000.0 * std::sin(i * 0.0126 + k)));
                t.append(column, static_cast<size_t>(n));
            }
            t += "\n";
        }
        return t;
    }();
    return text;
}

const unsigned char* Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// One parse of text per iteration with parser; lines is the count it must give.
void ParseText(benchmark::State& state, FileParser parser, const std::string& text, int lines)
{
    for (auto _ : state) {
        PARSED_RECORD record;
        bool parsed = parser(Bytes(text), text.size(), record);
        benchmark::DoNotOptimize(parsed);
        if (!parsed || record.SampleCount != static_cast<uint64_t>(lines)) {
            state.SkipWithError("the text did not parse");
        }
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ParseAHAText30Minutes(benchmark::State& state)
{
    ParseText(state, ParseAHAText, AHAText(), kAHALines);
}
BENCHMARK(BM_ParseAHAText30Minutes)->Unit(benchmark::kMillisecond);

// The whole exported load: file read, parse, buffers, description.
void BM_LoadAHAText30Minutes(benchmark::State& state)
{
    char path[] = "/tmp/pulx_bench_aha_XXXXXX.txt";
    int fd = mkstemps(path, 4);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    FILE* file = fdopen(fd, "wb");
    std::fwrite(AHAText().data(), 1, AHAText().size(), file);
    std::fclose(file);
    for (auto _ : state) {
        ECG_HEADER* header = PULXLoadDatabaseAHA(path);
        if (header == nullptr || header->NumberOfSamples != kAHALines) {
            state.SkipWithError("the AHA file did not load");
        }
        PULXFreeECGHeader(header);
    }
    std::remove(path);
    state.SetItemsProcessed(state.iterations() * kAHALines);
}
BENCHMARK(BM_LoadAHAText30Minutes)->Unit(benchmark::kMillisecond);

void BM_ParseCSEText10Seconds(benchmark::State& state)
{
    ParseText(state, ParseCSEText, CSEText(), kCSELines);
}
BENCHMARK(BM_ParseCSEText10Seconds)->Unit(benchmark::kMicrosecond);

// An atlas load with noise: the record's segment ten times into eight
// buffers and the noise signal into the noise buffer. Argument: the record.
void BM_LoadAtlasRecord(benchmark::State& state)
{
    auto record = static_cast<CTSCSE_Database>(state.range(0));
    for (auto _ : state) {
        ECG_HEADER* header = PULXLoadDatabaseCTS_CSE(record, CTSCSE_NOISE_HF_25);
        if (header == nullptr) {
            state.SkipWithError("the atlas record did not load");
        }
        PULXFreeECGHeader(header);
    }
}
BENCHMARK(BM_LoadAtlasRecord)->Arg(CTSCSE_DB_CAL20000)->Arg(CTSCSE_DB_MA1_015)->Unit(benchmark::kMicrosecond);

// Every atlas record once, with noise.
void BM_LoadWholeAtlas(benchmark::State& state)
{
    for (auto _ : state) {
        for (int r = 0; r < CTSCSE_DB_COUNT; ++r) {
            PULXFreeECGHeader(PULXLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(r), CTSCSE_NOISE_BL_HF));
        }
    }
    state.SetItemsProcessed(state.iterations() * CTSCSE_DB_COUNT);
}
BENCHMARK(BM_LoadWholeAtlas)->Unit(benchmark::kMillisecond);

} // namespace

// Reading every sample of record 100 (650000 frames, 2 signals, format 212,
// 1.95 MB) through the WFDB readers: the header, the signal file, and all
// frames in physical units, one frame per call as the MIT loader reads them,
// and in runs of frames. The same samples stored in formats 310 and 8 (in
// memory) read in runs, and format 8 positioned by decoding.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "wfdb/header.h"
#include "wfdb/signal.h"

#include "decode_floor.h"

namespace {

const std::string kDirectory = std::string(PULX_TEST_DATA) + "/wfdb";
const std::string kHeader = kDirectory + "/100.hea";

void BM_Record100AllSamples(benchmark::State& state)
{
    const int framesPerCall = static_cast<int>(state.range(0));
    std::vector<double> values;
    long frames = 0;
    for (auto _ : state) {
        frames = DecodeRecord(kDirectory, kHeader, framesPerCall, values);
    }
    if (frames != 650000) {
        state.SkipWithError("record 100 did not read 650000 frames");
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * 1950000);
}
BENCHMARK(BM_Record100AllSamples)->Arg(1)->Arg(4096)->Unit(benchmark::kMillisecond);

// Seeks of the amplitude measurement: to beat times, odd positions included;
// 64 frames read after each. Releases the header.
void SeekAndRead(benchmark::State& state, WFDB_HEADER* header)
{
    const SIGNAL_HANDLER* handler = GetSignalHandler(header);
    if (handler == nullptr || !IsReadableHeader(header)) {
        WFDBFreeHeader(header);
        state.SkipWithError("record 100 cannot be opened");
        return;
    }
    int32_t values[2 * 64];
    int position = 0;
    for (auto _ : state) {
        position = (position + 997) % 649000;
        handler->SeekEx(header, position);
        benchmark::DoNotOptimize(handler->NextSampleEx(header, values, 64));
    }
    WFDBFreeHeader(header);
}

void BM_Record100SeekAndRead(benchmark::State& state)
{
    WFDB_HEADER* header = WFDBReadHeader(kHeader.c_str());
    WFDBLoadSignal(kDirectory.c_str(), header);
    SeekAndRead(state, header);
}
BENCHMARK(BM_Record100SeekAndRead)->Unit(benchmark::kMicrosecond);

// Record 100's samples, in stream order (empty when it cannot be read).
std::vector<int32_t> Samples100()
{
    std::vector<int32_t> samples;
    WFDB_HEADER* header = WFDBReadHeader(kHeader.c_str());
    if (header != nullptr && WFDBLoadSignal(kDirectory.c_str(), header)) {
        samples.resize(2 * 650000);
        samples.resize(2 * static_cast<size_t>(WFDBNextFrameRaw(header, samples.data(), 650000)));
    }
    WFDBFreeHeader(header);
    return samples;
}

// The samples in format 310: three 10-bit samples (here the 12-bit ones
// shifted down by two) in two little-endian words; a last single sample
// takes the first word only.
std::vector<unsigned char> Pack310(const std::vector<int32_t>& samples)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < samples.size(); i += 3) {
        auto sample = [&samples](size_t k) {
            return k < samples.size() ? static_cast<uint32_t>(samples[k] >> 2) & 0x3FF : 0u;
        };
        const uint32_t c = sample(i + 2);
        const uint32_t first = (sample(i) << 1) | ((c & 0x1F) << 11);
        const uint32_t second = (sample(i + 1) << 1) | ((c >> 5) << 11);
        const unsigned char group[] = {static_cast<unsigned char>(first), static_cast<unsigned char>(first >> 8),
                                       static_cast<unsigned char>(second), static_cast<unsigned char>(second >> 8)};
        bytes.insert(bytes.end(), group, group + (i + 1 == samples.size() ? 2 : 4));
    }
    return bytes;
}

// The samples in format 8: each signal's differences, clipped to a byte.
std::vector<unsigned char> Pack8(const std::vector<int32_t>& samples)
{
    std::vector<unsigned char> bytes;
    int32_t previous[2] = {samples.size() > 0 ? samples[0] : 0, samples.size() > 1 ? samples[1] : 0};
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t step = samples[i] - previous[i % 2];
        step = step > 127 ? 127 : (step < -128 ? -128 : step);
        previous[i % 2] += step;
        bytes.push_back(static_cast<unsigned char>(step));
    }
    return bytes;
}

// A two-signal record of format over bytes in memory (null when it fails).
WFDB_HEADER* MemoryRecord(const char* format, const std::vector<unsigned char>& bytes,
                          const std::vector<int32_t>& samples)
{
    const std::string first = samples.empty() ? "0" : std::to_string(samples[0]);
    const std::string second = samples.size() < 2 ? "0" : std::to_string(samples[1]);
    const std::string text = std::string("m 2 360 650000\nm.dat ") + format + " 200 12 0 " + first + "\nm.dat " +
                             format + " 200 12 0 " + second + "\n";
    WFDB_HEADER* header = WFDBParseHeader(text.data(), text.size());
    if (header != nullptr && !WFDBAttachSignalData(header, bytes.data(), bytes.size())) {
        WFDBFreeHeader(header);
        header = nullptr;
    }
    return header;
}

void BM_MemoryFormatAllSamples(benchmark::State& state)
{
    const bool tenBit = state.range(0) == 310;
    const std::vector<int32_t> samples = Samples100();
    const std::vector<unsigned char> bytes = tenBit ? Pack310(samples) : Pack8(samples);
    WFDB_HEADER* header = MemoryRecord(tenBit ? "310" : "8", bytes, samples);
    if (header == nullptr || samples.size() != 2 * 650000) {
        WFDBFreeHeader(header);
        state.SkipWithError("record 100 cannot be stored in memory");
        return;
    }
    std::vector<double> values(2 * 4096);
    long frames = 0;
    for (auto _ : state) {
        GetSignalHandler(header)->SeekEx(header, 0);
        frames = 0;
        int got;
        while ((got = WFDBNextSample(header, values.data(), 4096)) > 0) {
            frames += got;
            benchmark::DoNotOptimize(values.data());
        }
    }
    if (frames != 650000) {
        state.SkipWithError("did not read 650000 frames");
    }
    state.SetItemsProcessed(state.iterations() * frames);
    WFDBFreeHeader(header);
}
BENCHMARK(BM_MemoryFormatAllSamples)->Arg(310)->Arg(8)->Unit(benchmark::kMillisecond);

// Format 8 at the amplitude measurement's seeks: forward ones decode on from
// where the record is, the one that wraps round decodes from the start.
void BM_Format8SeekAndRead(benchmark::State& state)
{
    const std::vector<int32_t> samples = Samples100();
    const std::vector<unsigned char> bytes = Pack8(samples);
    SeekAndRead(state, MemoryRecord("8", bytes, samples));
}
BENCHMARK(BM_Format8SeekAndRead)->Unit(benchmark::kMicrosecond);

} // namespace

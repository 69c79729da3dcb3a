// Burst building as the play thread does it: 50 packets of frames from the
// loaded record (frame preparation from the record's files, DAC codes, the
// play position's advance and the bit-plane packing), 250 frames at 12 bits
// and 150 at 16 bits per burst. The loaded record is MIT record 100 from the
// test data, played in a loop. BM_BuildBurst prints ratio_to_builder: its
// time per burst over that of the builder alone (the floor, a frame source
// that costs next to nothing, as BM_BuildBurstBuilderOnly), timed in the same
// run; the rest is frame preparation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <pulx/pulx.h>

#include "engine/frame_prep.h"
#include "engine/record.h"
#include "protocol/identity.h"
#include "protocol/stream.h"

namespace {

struct PLAY_STATE {
    PLAY_PARAMETERS Parameters;
    PLAY_POSITION Position;
};

// The engine's state is what frame preparation reads; the play position is
// copied in and out as the play thread's advance would keep it.
void GetFrame(void* context, int codes[8])
{
    g_nSampleCurrent = static_cast<PLAY_STATE*>(context)->Position.SampleCurrent;
    PrepareRawData(codes);
}

bool Advance(void* context)
{
    auto* state = static_cast<PLAY_STATE*>(context);
    bool ended = AdvancePlayPosition(state->Parameters, g_bPlayLoop.load() != 0, state->Position);
    g_nNoiseCurrent = state->Position.NoiseCurrent;
    return ended;
}

bool LoadRecord()
{
    static bool loaded = false;
    if (loaded) {
        return true;
    }
    ECG_HEADER* header = PULXLoadMITHeader(PULX_TEST_DATA "/wfdb/100.hea");
    if (header == nullptr) {
        return false;
    }
    loaded = PULXLoadMITDatabase(header);
    PULXFreeECGHeader(header);
    g_bPlayLoop = 1;
    return loaded;
}

// Builds bursts from source for as long as the benchmark runs.
void RunBursts(benchmark::State& state, int dacBit, const STREAM_FRAME_SOURCE& source)
{
    static unsigned char burst[kBurstSize];
    unsigned char counter = 0;
    for (auto _ : state) {
        int flowing = 1;
        BuildBurst(burst, dacBit, counter, flowing, source);
        benchmark::DoNotOptimize(burst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * FramesPerBurst(dacBit));
    state.SetLabel(dacBit != 0 ? "16-bit, 150 frames" : "12-bit, 250 frames");
}

// The same burst from a frame source that costs next to nothing: what the
// builder itself (advance, packing, headers) takes.
void RampFrame(void* context, int codes[8])
{
    const uint64_t n = static_cast<PLAY_STATE*>(context)->Position.SampleCurrent;
    for (int c = 0; c < 8; ++c) {
        codes[c] = static_cast<int>((n + static_cast<uint64_t>(c) * 97) & 0xFFF);
    }
}

bool RampAdvance(void* context)
{
    auto* state = static_cast<PLAY_STATE*>(context);
    return AdvancePlayPosition(state->Parameters, true, state->Position);
}

// Microseconds per burst of the builder alone, from the ramp source.
double BuilderOnlyMicroseconds(int dacBit)
{
    constexpr int kBursts = 2000;
    static unsigned char burst[kBurstSize];
    PLAY_STATE play{{PLAY_END_AT_COUNT, 360, 650000, 0, 4.1e-5}, {0, 0.0, 0}};
    const STREAM_FRAME_SOURCE source{&play, RampFrame, RampAdvance};
    unsigned char counter = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBursts; ++i) {
        int flowing = 1;
        BuildBurst(burst, dacBit, counter, flowing, source);
        benchmark::DoNotOptimize(burst);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kBursts;
}

void BM_BuildBurst(benchmark::State& state)
{
    const int dacBit = static_cast<int>(state.range(0));
    if (!LoadRecord()) {
        state.SkipWithError("record 100 could not be loaded");
        return;
    }
    g_nDACBit = dacBit;
    PLAY_STATE play{{PLAY_END_AT_COUNT, g_nSampleRate, g_nSampleCount, 0, 4.1e-5}, {0, 0.0, 0}};
    const auto start = std::chrono::steady_clock::now();
    RunBursts(state, dacBit, STREAM_FRAME_SOURCE{&play, GetFrame, Advance});
    const double perBurst =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double builder = BuilderOnlyMicroseconds(dacBit);
    state.counters["builder_us"] = builder;
    state.counters["ratio_to_builder"] = perBurst / builder;
    g_nDACBit = 0;
}
BENCHMARK(BM_BuildBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The packing alone, per frame.
void BM_PackFrame(benchmark::State& state)
{
    int codes[8] = {2048, 100, 4095, 0, 1234, 3000, 77, 2222};
    unsigned char out[16];
    for (auto _ : state) {
        codes[0] = (codes[0] + 1) & 0xFFF;
        if (state.range(0) != 0) {
            PackFrame16(codes, out);
        } else {
            PackFrame12(codes, out);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PackFrame)->Arg(0)->Arg(1);

void BM_BuildBurstBuilderOnly(benchmark::State& state)
{
    const int dacBit = static_cast<int>(state.range(0));
    PLAY_STATE play{{PLAY_END_AT_COUNT, 360, 650000, 0, 4.1e-5}, {0, 0.0, 0}};
    RunBursts(state, dacBit, STREAM_FRAME_SOURCE{&play, RampFrame, RampAdvance});
}
BENCHMARK(BM_BuildBurstBuilderOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// The advance of the play position alone, per frame.
void BM_AdvancePlayPosition(benchmark::State& state)
{
    PLAY_PARAMETERS parameters{PLAY_END_AT_COUNT, 360, 650000, 0, 4.1e-5};
    PLAY_POSITION position{0, 0.0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(AdvancePlayPosition(parameters, true, position));
    }
}
BENCHMARK(BM_AdvancePlayPosition);

} // namespace

// Frame preparation: PrepareRawData (the play thread's work per output frame)
// and PrepareSignalData (per reported or previewed sample), for a WFDB record
// played through the lead mapping, a fixed-order eight-channel source and the
// periodic generators.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/buffers.h"
#include "engine/frame_prep.h"
#include "engine/generators.h"
#include "engine/record.h"
#include "engine/sync.h"

namespace {

constexpr uint64_t kSamples = 650000;

// A source of kind: buffer kinds get signals of kSamples samples (a WFDB-like
// record of two signals on II and V5, or eight fixed-order channels).
bool MakeSource(int32_t kind)
{
    if (IsPeriodicWaveform(kind)) {
        const int shapes[] = {WAVEFORM_SINE, WAVEFORM_TRIANGLE, -1, WAVEFORM_SQUARE};
        if (kind == WT_RECTANGLE_PULSE) {
            return LoadWaveformRectanglePulse(100, 1.5, 2.0);
        }
        if (kind == WT_TRIANGLE_PULSE) {
            return LoadWaveformTrianglePulse(100, 1.5, 2.0);
        }
        return LoadWaveform(shapes[kind - WT_SINE], 1.5, 2.0);
    }
    CAutoCriticalSection lock(g_CriticalSection);
    int signals = kind == WT_MIT ? 2 : 8;
    g_WaveformType = kind;
    g_nSampleRate = 360;
    g_nSampleCount = kSamples;
    if (!ReallocateECGDataBuffer(signals)) {
        return false;
    }
    for (int s = 0; s < signals; ++s) {
        for (uint64_t i = 0; i < kSamples; ++i) {
            g_pECGData[s][i] = std::sin(0.01 * static_cast<double>(i) + s) * 1.5;
        }
    }
    for (auto& entry : g_ECGMappingLead) {
        entry = -1;
    }
    g_ECGMappingLead[LEAD_II] = 0;
    g_ECGMappingLead[LEAD_V5] = 1;
    return true;
}

void BM_PrepareRawData(benchmark::State& state)
{
    int32_t kind = static_cast<int32_t>(state.range(0));
    if (!MakeSource(kind)) {
        state.SkipWithError("no source");
        return;
    }
    int codes[8];
    uint64_t frame = 0;
    for (auto _ : state) {
        g_nSampleCurrent = frame;
        PrepareRawData(codes);
        benchmark::DoNotOptimize(codes);
        if (++frame == kSamples) {
            frame = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PrepareSignalData(benchmark::State& state)
{
    int32_t kind = static_cast<int32_t>(state.range(0));
    if (!MakeSource(kind)) {
        state.SkipWithError("no source");
        return;
    }
    double values[12];
    uint64_t frame = 0;
    for (auto _ : state) {
        PrepareSignalData(frame, values);
        benchmark::DoNotOptimize(values);
        if (++frame == kSamples) {
            frame = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void Kinds(benchmark::internal::Benchmark* b)
{
    for (int32_t kind : {WT_MIT, WT_CSE, WT_SINE, WT_TRIANGLE, WT_SQUARE, WT_TRIANGLE_PULSE}) {
        b->Arg(kind);
    }
}

BENCHMARK(BM_PrepareRawData)->Apply(Kinds);
BENCHMARK(BM_PrepareSignalData)->Apply(Kinds);

} // namespace

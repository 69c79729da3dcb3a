// Periodic and calibration waveform generators.
#include "engine/generators.h"

#include <cmath>
#include <cstring>

#include "engine/buffers.h"
#include "engine/output.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/trace.h"

namespace {

// Serves both as the rate of the stored waveforms, except the 360 Hz calibration wave, and as the
// time base on which periodic values are computed.
constexpr uint32_t kGeneratorRate = 1000;
constexpr uint64_t kScratchSamples = 2; // slots for the computed value, nothing stored

// Maps a host-supplied integer to a source kind. On false, kind is left untouched, so callers must
// test the result before using it.
bool ShapeKind(int shape, int32_t& kind)
{
    switch (shape) {
    case WAVEFORM_SINE:
        kind = WT_SINE;
        return true;
    case WAVEFORM_TRIANGLE:
        kind = WT_TRIANGLE;
        return true;
    case WAVEFORM_SQUARE:
        kind = WT_SQUARE;
        return true;
    }
    return false;
}

// Makes a source of kind with eight buffers of count samples at rate.
// Expects g_CriticalSection and a stopped output.
bool StartSource(int32_t kind, uint32_t rate, uint64_t count)
{
    // Set before the allocation, because the call below passes only the number of buffers, not
    // their length. If it fails, these three globals keep the new values.
    g_WaveformType = kind;
    g_nSampleRate = rate;
    g_nSampleCount = count;
    if (ReallocateECGDataBuffer(kOutputLeadCount)) {
        return true;
    }
    PULX_TRACE_ERROR("cannot allocate %d buffers of %llu samples", kOutputLeadCount,
                     static_cast<unsigned long long>(count));
    return false;
}

// Stores the parameters only once the buffers exist, so after a failed allocation the previous
// frequency, amplitudes and pulse width remain. Callers hold g_CriticalSection and have stopped
// the output, as StartSource expects.
bool LoadPeriodic(int32_t kind, double f, const double A[8], int w)
{
    if (!StartSource(kind, kGeneratorRate, kScratchSamples)) {
        return false;
    }
    g_fPeriodFrequency = f;
    for (int i = 0; i < kOutputLeadCount; ++i) {
        g_fPeriodAmplitude[i] = A[i];
    }
    g_nPeriodPulseWidth = w;
    return true;
}

bool LoadPeriodicSame(int32_t kind, double f, double A, int w)
{
    double amplitudes[kOutputLeadCount];
    for (double& a : amplitudes) {
        a = A;
    }
    return LoadPeriodic(kind, f, amplitudes, w);
}

// Buffers 1..7 become copies of buffer 0.
void CopyFirstBuffer()
{
    // Relies on StartSource having succeeded: g_nSampleCount is then the length of all eight
    // buffers.
    size_t bytes = static_cast<size_t>(g_nSampleCount) * sizeof(double);
    for (int i = 1; i < kOutputLeadCount; ++i) {
        std::memcpy(g_pECGData[i], g_pECGData[0], bytes);
    }
}

} // namespace

bool LoadWaveform(int shape, double f, double A)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    int32_t kind = WT_NONE;
    if (!ShapeKind(shape, kind)) {
        return false;
    }
    // Width 0 is a filler, since these shapes have no pulse.
    return LoadPeriodicSame(kind, f, A, 0);
}

bool LoadWaveformEx(int shape, double f, const double A[8])
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    int32_t kind = WT_NONE;
    // Tested after the stop, so a refused call still ends a run but leaves the loaded source as it
    // was.
    if (A == nullptr || !ShapeKind(shape, kind)) {
        return false;
    }
    return LoadPeriodic(kind, f, A, 0);
}

bool LoadWaveformRectanglePulse(int w, double f, double A)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    return LoadPeriodicSame(WT_RECTANGLE_PULSE, f, A, w);
}

bool LoadWaveformTrianglePulse(int w, double f, double A)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    return LoadPeriodicSame(WT_TRIANGLE_PULSE, f, A, w);
}

bool LoadWaveformCalibrationMode(double f, double A)
{
    constexpr uint32_t kRate = 360;
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    if (!StartSource(WT_DIRECT, kRate, 10 * kRate)) {
        return false;
    }
    double* samples = g_pECGData[0];
    // Without a period the loop below writes nothing, so the 0 mV depends on the buffers coming
    // zeroed from the allocation.
    bool hasPeriod = f > 0.0 && std::isfinite(f); // without one the wave stays at 0 mV
    for (uint64_t i = 0; hasPeriod && i < g_nSampleCount; ++i) {
        double t = static_cast<double>(i) / kRate;
        double period = 1.0 / f;
        // Whole periods elapsed; p is the time into the current one. At f = 2, sample 450 has t =
        // 1.25, k = 2 and p = 0.25, exactly half the period, so it still gets 0; sample 451 gets
        // A.
        double k = std::trunc(t / period);
        double p = t - k * period;
        samples[i] = p > period / 2.0 ? A : 0.0; // first half 0, second half A
    }
    CopyFirstBuffer();
    return true;
}

bool LoadWaveformAutoCalibrationMode()
{
    static const double kLevels[] = {0.0, 0.2, 1.0, 2.0, 5.0, -0.2, -1.0, -2.0, -5.0};
    constexpr uint64_t kLevelSeconds = 5;
    constexpr uint64_t kLevelCount = sizeof kLevels / sizeof kLevels[0];
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    // 9 levels x 5 s x 1000 Hz = 45000 samples.
    if (!StartSource(WT_DIRECT, kGeneratorRate, kLevelCount * kLevelSeconds * kGeneratorRate)) {
        return false;
    }
    uint64_t hold = kGeneratorRate * kLevelSeconds;
    double* samples = g_pECGData[0];
    for (uint64_t i = 0; i < g_nSampleCount; ++i) {
        // Integer division selects the step: sample 12000 / 5000 = 2 gives 1.0 mV. The last
        // sample, 44999, gives index 8, so the index stays inside kLevels as long as the count is
        // levels times hold.
        samples[i] = kLevels[i / hold];
    }
    CopyFirstBuffer();
    return true;
}

bool LoadWaveformFixedVoltage(double V)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    // A count equal to the rate makes the record one second long.
    if (!StartSource(WT_DIRECT, kGeneratorRate, kGeneratorRate)) {
        return false;
    }
    double* samples = g_pECGData[0];
    for (uint64_t i = 0; i < g_nSampleCount; ++i) {
        samples[i] = V;
    }
    CopyFirstBuffer();
    return true;
}

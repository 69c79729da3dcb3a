// Frame preparation for every kind of source.
#include "engine/frame_prep.h"

#include <cmath>

#include "engine/buffers.h"
#include "engine/dac.h"
#include "engine/file_record.h"
#include "engine/play_scale.h"
#include "engine/record.h"

namespace {

// DAC channel k (2..7) carries buffer (or mapping entry) 9 - k: V6..V1.
inline int ChestSource(int channel)
{
    return 9 - channel;
}

// Samples that may be read at an index: what the kind plays and what the
// buffers hold.
inline uint64_t ReadableSamples()
{
    return g_nSampleCount < g_nECGDataSamples ? g_nSampleCount : g_nECGDataSamples;
}

inline double SampleAt(const double* buffer, uint64_t i)
{
    return buffer != nullptr ? buffer[i] : 0.0;
}

// The buffers as one frame sees them, read once: a buffer that does not exist
// comes back null.
struct FRAME_BUFFERS {
    double* const* Data;
    uint32_t Count;

    FRAME_BUFFERS() : Data(g_pECGData), Count(g_pECGData != nullptr && g_iECGSignalNumber > 0 ? g_iECGSignalNumber : 0) {}

    const double* At(int32_t index) const
    {
        return static_cast<uint32_t>(index) < Count ? Data[index] : nullptr;
    }
    const double* Mapped(int lead) const
    {
        return At(g_ECGMappingLead[lead].load(std::memory_order_relaxed));
    }
};

// Codes of a frame whose eight values are in buffer order I, II, V1..V6: each
// value clamped, chest electrodes (V + W) * kChestGain.
void FixedOrderCodes(const double v[8], int codes[8])
{
    DAC_FRAME dac = CurrentDACFrame();
    double x[8];
    x[0] = ClampToRange(v[0], dac.Range);
    x[1] = ClampToRange(v[1], dac.Range);
    double w = (x[0] + x[1]) * kCentralTerminal;
    for (int k = 2; k < 8; ++k) {
        x[k] = (ClampToRange(v[ChestSource(k)], dac.Range) + w) * kChestGain;
    }
    for (int k = 0; k < 8; ++k) {
        codes[k] = DACCode(dac, x[k], k);
    }
}

void DirectValues(uint64_t i, double v[8])
{
    FRAME_BUFFERS buffers;
    for (int j = 0; j < 8; ++j) {
        v[j] = SampleAt(buffers.At(j), i);
    }
}

// The values of the signals the eight outputs play, from the buffers or the
// file record.
void MappedValues(uint64_t i, double v[8])
{
    if (HasFileRecord()) {
        int32_t index[8];
        for (int j = 0; j < 8; ++j) {
            index[j] = g_ECGMappingLead[j].load(std::memory_order_relaxed);
        }
        FileRecordValues(i, index, v);
        return;
    }
    FRAME_BUFFERS buffers;
    for (int j = 0; j < 8; ++j) {
        v[j] = SampleAt(buffers.Mapped(j), i);
    }
}

// A gap (NaN: a sample the record does not have, loaders/mit.h) plays as
// 0 mV, before the leads are derived from it.
void PlayGapsAsZero(double v[8])
{
    for (int j = 0; j < 8; ++j) {
        if (std::isnan(v[j])) {
            v[j] = 0.0;
        }
    }
}

// Converts leads I and II (clamped) on DAC channels 0 and 1 and returns
// their sum, from which the central terminal is formed.
double LimbCodes(const DAC_FRAME& dac, double lead1, double lead2, int codes[8])
{
    double a = ClampToRange(lead1, dac.Range);
    double b = ClampToRange(lead2, dac.Range);
    codes[0] = DACCode(dac, a, 0);
    codes[1] = DACCode(dac, b, 1);
    return a + b;
}

// The record's two channels in v[0] and v[1]; the others 0.
void AHAValues(uint64_t i, double v[8])
{
    FRAME_BUFFERS buffers;
    for (int j = 0; j < 8; ++j) {
        v[j] = j < 2 ? SampleAt(buffers.At(j), i) : 0.0;
    }
}

void AHACodes(const double v[8], int codes[8])
{
    DAC_FRAME dac = CurrentDACFrame();
    double sum = LimbCodes(dac, v[0], v[1], codes);
    // Every chest electrode sits on the central terminal: V1..V6 read 0.
    double c = sum * kCentralTerminal / kChestDivisor;
    for (int k = 2; k < 8; ++k) {
        codes[k] = DACCode(dac, c, k);
    }
}

void EDFCodes(const double v[8], int leads, int codes[8])
{
    DAC_FRAME dac = CurrentDACFrame();
    double w = LimbCodes(dac, v[0], v[1], codes) * kCentralTerminal;
    for (int k = 2; k < 8; ++k) {
        int j = ChestSource(k);
        codes[k] = DACCode(dac, ((j < leads ? v[j] : 0.0) + w) / kChestDivisor, k);
    }
}

// The shape of the current periodic waveform at sample n, for a peak-to-peak
// amplitude of 1: every shape is linear in the amplitude, so the eight
// channels share one evaluation (and one sine).
double PeriodShape(uint64_t n)
{
    double f = g_fPeriodFrequency;
    // A frequency of 0 has no period: the generator stays at 0 mV.
    if (!(f > 0.0) || !std::isfinite(f) || g_nSampleRate == 0) {
        return 0.0;
    }
    double t = static_cast<double>(n) / g_nSampleRate;
    double T = 1.0 / f;
    double k = std::trunc(t / T); // whole periods elapsed
    double p = t - k * T;         // time into the current period
    double w = g_nPeriodPulseWidth / 1000.0;
    switch (g_WaveformType) {
    case WT_SINE:
        return std::sin(kTwoPi * f * p) / 2.0;
    case WT_TRIANGLE:
        // Starts at 0, rises to +1/2 at T/4, falls to -1/2 at 3T/4.
        if (p < T / 4.0) {
            return p * 2.0 / T;
        }
        if (p < 3.0 * T / 4.0) {
            return 1.0 - p * 2.0 / T;
        }
        return p * 2.0 / T - 2.0;
    case WT_SQUARE:
        return p <= T / 2.0 ? 0.5 : -0.5;
    case WT_RECTANGLE_PULSE:
        return p <= w ? 0.5 : -0.5;
    case WT_TRIANGLE_PULSE: {
        double h = g_nPeriodPulseWidth / 2000.0;
        if (!(h > 0.0)) { // no pulse at all
            return -0.5;
        }
        if (p <= h) {
            return p / h - 0.5;
        }
        if (p <= w) {
            return 0.5 - (p - h) / h;
        }
        return -0.5;
    }
    default:
        return 0.0;
    }
}

// The eight periodic values of sample n in buffer order. Kept in the
// caller's frame: the play thread, the output-signal thread and a preview may
// compute at the same time.
void PeriodicValues(uint64_t n, double v[8])
{
    double shape = PeriodShape(n);
    for (int j = 0; j < 8; ++j) {
        v[j] = shape * g_fPeriodAmplitude[j];
    }
}

// The play gain (engine/play_scale.h) on the eight values of a frame, and
// what is added to them (the offset and the mains at that frame), before they
// are limited to the output range: every kind of source goes through here.
void ApplyPlayScale(double v[8], double addition)
{
    const double gain = g_fPlayGain;
    if (gain != 1.0) {
        for (int j = 0; j < 8; ++j) {
            v[j] *= gain;
        }
    }
    if (addition != 0.0) {
        for (int j = 0; j < 8; ++j) {
            v[j] += addition;
        }
    }
}

// Counts the frame when one of the first `played` values lies beyond the
// output range (a NaN plays as 0 mV: not beyond).
void CountClipping(const double v[8], int played)
{
    const double range = g_fVoltageRange;
    for (int j = 0; j < played; ++j) {
        if (v[j] > range || v[j] < -range) {
            CountClippedFrame();
            return;
        }
    }
}

} // namespace

void DeriveLimbLeads(double out[12])
{
    double lead1 = out[0];
    double lead2 = out[1];
    double lead3 = lead2 - lead1;
    out[2] = lead3;
    out[3] = (lead1 + lead2) * -0.5;
    out[4] = (lead1 - lead3) * 0.5;
    out[5] = (lead2 + lead3) * 0.5;
}

void AddPlayedNoise(double noise, double out[12])
{
    if (noise == 0.0) {
        return;
    }
    out[0] += noise;
    out[1] += noise;
    DeriveLimbLeads(out);
    const double chest = noise / kChestGain - 2.0 * noise * kCentralTerminal;
    for (int j = 6; j < 12; ++j) {
        out[j] += chest;
    }
}

double DoCalculateVoltage(uint64_t position, double clock, uint64_t count, const double* buffer)
{
    if (count == 0 || buffer == nullptr || !(clock > 0.0)) {
        return 0.0;
    }
    double x = (static_cast<double>(position) / clock) * g_nSampleRate;
    if (!(x >= 0.0) || x >= 18446744073709551616.0) {
        return 0.0;
    }
    uint64_t k = static_cast<uint64_t>(x);
    uint64_t j = k % count;
    double s = buffer[j];
    double d = 0.0;
    if (j + 1 < count) {
        d = buffer[j + 1] - s;
    } else if (count > 1) {
        d = s - buffer[j - 1]; // the last interval's slope continues
    }
    return s + (x - static_cast<double>(k)) * d;
}

double CalculatePeriodicalVoltage(uint64_t n, int channel)
{
    if (!IsPeriodicWaveform(g_WaveformType) || channel < 0 || channel >= kOutputLeadCount) {
        return 0.0;
    }
    return PeriodShape(n) * g_fPeriodAmplitude[channel];
}

void PrepareRawData(int codes[8])
{
    for (int k = 0; k < 8; ++k) {
        codes[k] = 0;
    }
    int32_t kind = g_WaveformType;
    uint64_t i = g_nSampleCurrent;
    if (kind < 128 && kind != WT_NORDAVIK && i >= ReadableSamples()) {
        return;
    }
    // The file record's reader keeps its window ahead of the play.
    PublishFilePlayPosition(i, g_nStartPosition);
    double v[8];
    switch (kind) {
    case WT_CSE:
    case WT_DIRECT:
        DirectValues(i, v);
        break;
    case WT_MIT:
    case WT_EDF6:
    case WT_EDF8:
        MappedValues(i, v);
        PlayGapsAsZero(v);
        break;
    case WT_AHA:
        AHAValues(i, v);
        break;
    case WT_NORDAVIK: {
        // The output clock runs at 1000 frames per second whatever the
        // record's rate; the speed steps through the samples faster.
        uint64_t count = ReadableSamples();
        const double played = PlaySampleRate();
        const double clock = played > 0.0 ? 1000.0 * g_nSampleRate / played : 1000.0;
        FRAME_BUFFERS buffers;
        for (int j = 0; j < 8; ++j) {
            v[j] = DoCalculateVoltage(i, clock, count, buffers.At(j));
        }
        break;
    }
    default:
        if (!IsPeriodicWaveform(kind)) {
            return;
        }
        PeriodicValues(i, v);
        break;
    }
    ApplyPlayScale(v, PlayAdditionAtFrame(i));
    CountClipping(v, kind == WT_AHA ? 2 : kind == WT_EDF6 ? 6 : 8);
    switch (kind) {
    case WT_AHA:
        AHACodes(v, codes);
        break;
    case WT_EDF6:
        EDFCodes(v, 6, codes);
        break;
    case WT_EDF8:
        EDFCodes(v, 8, codes);
        break;
    default:
        FixedOrderCodes(v, codes);
        break;
    }
}

namespace {

// The signal frame at n; gaps as they play (0 mV), or kept (NaN).
void SignalData(uint64_t n, double out[12], bool keepGaps)
{
    for (int k = 0; k < 12; ++k) {
        out[k] = 0.0;
    }
    int32_t kind = g_WaveformType;
    if (kind < 128 && n >= ReadableSamples()) {
        return;
    }
    double v[8];
    switch (kind) {
    case WT_CSE:
    case WT_DIRECT:
    case WT_NORDAVIK: // at the record's own rate
        DirectValues(n, v);
        break;
    case WT_MIT:
        MappedValues(n, v);
        if (!keepGaps) {
            PlayGapsAsZero(v);
        }
        break;
    case WT_EDF6:
    case WT_EDF8:
        MappedValues(n, v);
        if (!keepGaps) {
            PlayGapsAsZero(v);
        }
        break;
    case WT_AHA:
        AHAValues(n, v);
        ApplyPlayScale(v, PlayAdditionAtSample(n));
        out[0] = v[0];
        out[1] = v[1];
        return;
    default:
        if (!IsPeriodicWaveform(kind)) {
            return;
        }
        PeriodicValues(n, v);
        break;
    }
    ApplyPlayScale(v, PlayAdditionAtSample(n));
    if (kind == WT_EDF6) {
        v[6] = v[7] = 0.0; // V5 and V6 do not play
    }
    out[0] = v[0];
    out[1] = v[1];
    DeriveLimbLeads(out);
    for (int j = 2; j < 8; ++j) {
        out[j + 4] = v[j];
    }
}

} // namespace

void PrepareSignalData(uint64_t n, double out[12])
{
    SignalData(n, out, false);
}

void PreviewSignalData(uint64_t n, double out[12])
{
    SignalData(n, out, true);
}

// The preview, the output switches and the stop of a run.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/generators.h"
#include "engine/preview.h"
#include "unit/engine/engine_state.h"

namespace {

// One callback call, with its twelve values copied, because the callback gets only a pointer to
// them.
struct Call {
    double Time;
    std::array<double, 12> Values;
    bool End;
};

// The callback is a plain function with no argument for a context, so the calls have to be
// collected in a global.
std::vector<Call> g_calls;

// Copies twelve values on every call, the end call included, so the preview must pass a full array
// there too.
void Record(double time, double* values, bool end)
{
    Call call{time, {}, end};
    for (int i = 0; i < 12; ++i) {
        call.Values[i] = values[i];
    }
    g_calls.push_back(call);
}

class PreviewTest : public EngineTest {
protected:
    // g_calls outlives the single test; without the clear, the calls of an earlier test would be
    // counted in the next one.
    void SetUp() override
    {
        EngineTest::SetUp();
        g_calls.clear();
    }
};

TEST_F(PreviewTest, RecordPreviewStopsAtItsEnd)
{
    std::vector<double> ramp(500);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<double>(i) / 100.0;
    }
    LoadBufferSource(WT_CSE, 500, std::vector<std::vector<double>>(8, ramp));
    // Two seconds are asked for but the record holds one: 500 samples and the end call make 501
    // calls. The end call carries the time just after the last sample, 1.0 after 0.998, and twelve
    // zeros.
    ASSERT_TRUE(PULXGetWaveformSignal(0, 2, Record));
    ASSERT_EQ(g_calls.size(), 501u);
    for (size_t i = 0; i < 500; ++i) {
        ASSERT_DOUBLE_EQ(g_calls[i].Time, i / 500.0);
        ASSERT_EQ(g_calls[i].Values[1], ramp[i]);
        ASSERT_FALSE(g_calls[i].End);
    }
    EXPECT_DOUBLE_EQ(g_calls[499].Time, 0.998);
    EXPECT_EQ(g_calls[500].Time, 1.0);
    EXPECT_TRUE(g_calls[500].End);
    EXPECT_EQ(g_calls[500].Values, (std::array<double, 12>{}));
}

TEST_F(PreviewTest, NoiseIsPreviewedAsTheDevicePlaysIt)
{
    // Each output carries the noise against the right arm: leads I and II
    // whole, III none, aVR -n, aVL and aVF n / 2, a chest lead (electrode /
    // gain less the central terminal) n / 0.592731022038923 - 2n / 3.
    std::vector<double> ramp(2000);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<double>(i % 300) / 200.0;
    }
    LoadBufferSource(WT_CSE, 1000, std::vector<std::vector<double>>(8, ramp));
    for (int i = 0; i < kNoiseSampleCount; ++i) {
        // Spreads the noise over -400 to 400 microvolts. 7919 and 801 have no common factor, so
        // 801 neighbouring samples all differ and noise read from a wrong position shows up.
        g_NoiseData[i] = (i * 7919) % 801 - 400; // microvolts
    }
    g_nNoiseCurrent = 9500; // where the last run left it: the preview wraps
    ASSERT_TRUE(GetWaveformSignal(1, 1, Record));
    // The same second is previewed without noise first; subtracting it later removes the ramp and
    // leaves the noise alone.
    const std::vector<Call> clean = g_calls;
    g_calls.clear();
    g_NoiseOn = 1;
    ASSERT_TRUE(GetWaveformSignal(1, 1, Record));
    ASSERT_EQ(g_calls.size(), 1001u);
    ASSERT_EQ(clean.size(), 1001u);
    // k is about 1.68711 - 0.66667 = 1.02044, so noise of 400 microvolts moves a chest lead by
    // about 0.408 mV.
    const double k = 1.0 / 0.592731022038923 - 2.0 / 3.0;
    const double factors[12] = {1, 1, 0, -1, 0.5, 0.5, k, k, k, k, k, k};
    for (size_t i = 0; i < 1000; ++i) {
        // The preview starts at the noise position of the last run, not at 0, and has to go round
        // the end of the table; / 1000 turns microvolts into millivolts.
        const double n = g_NoiseData[(9500 + i) % kNoiseSampleCount] / 1000.0;
        for (size_t lead = 0; lead < 12; ++lead) {
            ASSERT_NEAR(g_calls[i].Values[lead] - clean[i].Values[lead], n * factors[lead], 1e-9) << i << " " << lead;
        }
    }
    EXPECT_EQ(g_calls.back().Values, (std::array<double, 12>{}));
    // Other kinds carry no noise.
    g_calls.clear();
    LoadBufferSource(WT_DIRECT, 1000, std::vector<std::vector<double>>(8, ramp));
    // Set after the load, so that noise is on for this preview whatever loading does to the
    // switch.
    g_NoiseOn = 1;
    ASSERT_TRUE(GetWaveformSignal(1, 1, Record));
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(g_calls[i].Values, clean[i].Values) << i;
    }
}

TEST_F(PreviewTest, StartSecondSkipsIntoTheRecord)
{
    std::vector<double> ramp(1500);
    for (size_t i = 0; i < ramp.size(); ++i) {
        // Each sample holds its own index, so a value tells which sample was read: second 1 at 500
        // samples per second starts at 500.
        ramp[i] = static_cast<double>(i);
    }
    LoadBufferSource(WT_DIRECT, 500, std::vector<std::vector<double>>(8, ramp));
    ASSERT_TRUE(GetWaveformSignal(1, 1, Record));
    ASSERT_EQ(g_calls.size(), 501u);
    EXPECT_EQ(g_calls[0].Time, 1.0);
    EXPECT_EQ(g_calls[0].Values[0], 500.0);
    EXPECT_EQ(g_calls[499].Values[0], 999.0);
    EXPECT_EQ(g_calls[500].Time, 2.0);
}

TEST_F(PreviewTest, PeriodicPreviewIsNotLimitedByTheScratchBuffers)
{
    ASSERT_TRUE(LoadWaveform(WAVEFORM_SINE, 1.0, 2.0));
    ASSERT_TRUE(PULXGetWaveformSignal(0, 1, Record));
    // One second at 1000 samples per second gives 1000 values and the end call, although the
    // buffers hold two samples. Amplitude 2 peaks at +1 and -1 mV.
    ASSERT_EQ(g_calls.size(), 1001u);
    EXPECT_NEAR(g_calls[250].Values[0], 1.0, 1e-12);
    EXPECT_NEAR(g_calls[750].Values[11], -1.0, 1e-12);
    EXPECT_EQ(g_calls[1000].Time, 1.0);
    EXPECT_TRUE(g_calls[1000].End);
    // The scratch slots are left alone.
    EXPECT_EQ(g_pECGData[0][0], 0.0);
    EXPECT_EQ(g_pECGData[0][1], 0.0);
}

TEST_F(PreviewTest, RefusedWithoutCallbackSourceOrValidStart)
{
    // Has to come before the first load, as it needs an engine without a source.
    EXPECT_FALSE(PULXGetWaveformSignal(0, 1, Record)); // nothing loaded
    ASSERT_TRUE(LoadWaveformFixedVoltage(1.0));
    EXPECT_FALSE(PULXGetWaveformSignal(0, 1, nullptr));
    EXPECT_FALSE(PULXGetWaveformSignal(-1, 2, Record));
    EXPECT_TRUE(g_calls.empty());
    // A length of 0 is accepted, unlike a negative start: the call succeeds and the receiver still
    // learns that the preview is over.
    ASSERT_TRUE(PULXGetWaveformSignal(0, 0, Record)); // no samples: only the end call
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_TRUE(g_calls[0].End);
}

TEST_F(PreviewTest, StartBeyondTheEndGivesOnlyTheEndCall)
{
    ASSERT_TRUE(LoadWaveformFixedVoltage(1.0));
    // Start times rate does not fit in 32 bits. The end call reports the start that was asked for,
    // not the end of the one-second record.
    ASSERT_TRUE(PULXGetWaveformSignal(INT32_MAX, INT32_MAX, Record)); // no overflow on the way
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].Time, static_cast<double>(INT32_MAX));
    EXPECT_TRUE(g_calls[0].End);
}

// Records first, so the size passes 10 and 20 once each and either load happens in the middle of
// the preview.
void LoadFromCallback(double time, double* values, bool end)
{
    Record(time, values, end);
    if (g_calls.size() == 10) {
        PULXLoadWaveformCalibrationMode(1.0, 1.0); // a shorter, different source
    }
    if (g_calls.size() == 20) {
        PULXLoadWaveform(WAVEFORM_SQUARE, 1.0, 1.0);
    }
}

TEST_F(PreviewTest, CallbackMayLoadAnotherSource)
{
    ASSERT_TRUE(LoadWaveformAutoCalibrationMode());
    ASSERT_TRUE(PULXGetWaveformSignal(4, 1, LoadFromCallback));
    // The preview keeps the length it began with. The tenth call is sample 4009, which the
    // calibration wave of 3600 samples does not even have, yet all 1000 values and the end call
    // arrive; the source loaded last stays loaded afterwards.
    EXPECT_EQ(g_calls.size(), 1001u);
    EXPECT_EQ(g_WaveformType, WT_SQUARE);
}

TEST_F(PreviewTest, SwitchesAndStop)
{
    PULXEnableLoop(true);
    EXPECT_EQ(g_bPlayLoop.load(), 1);
    PULXEnableLoop(false);
    EXPECT_EQ(g_bPlayLoop.load(), 0);
    PULXEnableNoise(true);
    EXPECT_EQ(g_NoiseOn.load(), 1);
    PULXEnableNoise(false);
    EXPECT_EQ(g_NoiseOn.load(), 0);
    EXPECT_FALSE(PULXIsOutputting());
    // Sets the flag by hand, as no run is started here; it is cleared again so that StopOutput
    // finds no run.
    g_bIsOutputting = 1;
    EXPECT_TRUE(PULXIsOutputting());
    g_bIsOutputting = 0;

    {
        // The queue is guarded by this lock, and the inner block releases it before StopOutput is
        // called.
        CAutoCriticalSection lock(g_OutputCriticalSection);
        g_vecOutputSignalData.push_back(OUTPUT_SIGNAL_DATA{});
    }
    // Cleared first, so that the wait of 0 ms at the end succeeds only if StopOutput has set the
    // event.
    g_hStopPlayEvent.ResetEvent();
    StopOutput(); // no run: nothing to join; queued reports are dropped
    EXPECT_TRUE(g_vecOutputSignalData.empty());
    EXPECT_EQ(g_hStopPlayEvent.WaitTimeout(0), 0);
}

} // namespace

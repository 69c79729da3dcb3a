// Waveform generators and their exported wrappers.
#include <gtest/gtest.h>

#include <vector>

#include "engine/frame_prep.h"
#include "engine/generators.h"
#include "unit/engine/engine_state.h"

namespace {

class GeneratorTest : public EngineTest {
protected:
    // Compares buffers 1 to 7 with buffer 0, so the caller has to check the values of only one. A
    // failed ASSERT leaves this helper but not the test that called it; the check of the signal
    // number comes first so that no missing buffer is read.
    void ExpectEightEqualBuffers()
    {
        ASSERT_EQ(g_iECGSignalNumber, 8);
        for (int b = 1; b < 8; ++b) {
            for (uint64_t i = 0; i < g_nSampleCount; ++i) {
                ASSERT_EQ(g_pECGData[b][i], g_pECGData[0][i]) << "buffer " << b << " sample " << i;
            }
        }
    }
};

TEST_F(GeneratorTest, PeriodicShapesStoreParametersAndScratchBuffers)
{
    ASSERT_TRUE(LoadWaveform(WAVEFORM_TRIANGLE, 2.5, 3.0));
    EXPECT_EQ(g_WaveformType, WT_TRIANGLE);
    EXPECT_EQ(g_nSampleRate, 1000u);
    // Periodic values are computed for each sample, so two samples are enough for the buffers to
    // exist and for ValidateECGData to accept the source.
    EXPECT_EQ(g_nSampleCount, 2u);
    EXPECT_EQ(g_iECGSignalNumber, 8);
    EXPECT_EQ(g_fPeriodFrequency, 2.5);
    EXPECT_EQ(g_nPeriodPulseWidth, 0);
    for (double a : g_fPeriodAmplitude) {
        EXPECT_EQ(a, 3.0);
    }
    EXPECT_TRUE(ValidateECGData());

    ASSERT_TRUE(LoadWaveformRectanglePulse(40, 1.0, 2.0));
    EXPECT_EQ(g_WaveformType, WT_RECTANGLE_PULSE);
    EXPECT_EQ(g_nPeriodPulseWidth, 40);
    ASSERT_TRUE(LoadWaveformTrianglePulse(60, 1.0, 2.0));
    EXPECT_EQ(g_WaveformType, WT_TRIANGLE_PULSE);
    EXPECT_EQ(g_nPeriodPulseWidth, 60);
    const double amplitudes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(LoadWaveformEx(WAVEFORM_SQUARE, 4.0, amplitudes));
    EXPECT_EQ(g_WaveformType, WT_SQUARE);
    // The load before this one left a width of 60; a shape without a pulse must set it back to 0.
    EXPECT_EQ(g_nPeriodPulseWidth, 0);
    EXPECT_EQ(g_fPeriodAmplitude[7], 8.0);
}

TEST_F(GeneratorTest, UnknownShapeIsRefusedAndChangesNothing)
{
    // A known source is loaded first, so that a refused call which had already stored its 5.0
    // would show in the checks at the end.
    ASSERT_TRUE(LoadWaveform(WAVEFORM_SINE, 1.0, 1.0));
    const double amplitudes[8] = {};
    EXPECT_FALSE(LoadWaveform(3, 5.0, 5.0));
    EXPECT_FALSE(LoadWaveformEx(-1, 5.0, amplitudes));
    EXPECT_FALSE(LoadWaveformEx(WAVEFORM_SINE, 5.0, nullptr));
    EXPECT_EQ(g_WaveformType, WT_SINE);
    EXPECT_EQ(g_fPeriodFrequency, 1.0);
    EXPECT_EQ(g_fPeriodAmplitude[0], 1.0);
}

TEST_F(GeneratorTest, CalibrationSquareWave)
{
    ASSERT_TRUE(LoadWaveformCalibrationMode(1.0, 1.0));
    EXPECT_EQ(g_WaveformType, WT_DIRECT);
    EXPECT_EQ(g_nSampleRate, 360u);
    ASSERT_EQ(g_nSampleCount, 3600u);
    for (uint64_t i = 0; i < 3600; ++i) {
        // Ten periods of 360 samples: 0 to 180 are low, 181 to 359 high. Unlike the periodic
        // shapes, the wave runs from 0 up to the full amplitude, not half of it to either side.
        double expected = (i % 360) > 180 ? 1.0 : 0.0; // sample 180 is half a period: not after it
        ASSERT_EQ(g_pECGData[0][i], expected) << i;
    }
    ExpectEightEqualBuffers();
    ASSERT_TRUE(LoadWaveformCalibrationMode(0.0, 1.0)); // no period: 0 mV throughout
    for (uint64_t i = 0; i < 3600; ++i) {
        ASSERT_EQ(g_pECGData[5][i], 0.0);
    }
}

TEST_F(GeneratorTest, AutoCalibrationStaircase)
{
    ASSERT_TRUE(LoadWaveformAutoCalibrationMode());
    EXPECT_EQ(g_WaveformType, WT_DIRECT);
    EXPECT_EQ(g_nSampleRate, 1000u);
    ASSERT_EQ(g_nSampleCount, 45000u);
    // The points lie on both sides of the changes: 5 s of 0 mV, 20 s of rising steps up to 5 mV,
    // then from sample 25000 the same levels with a negative sign, 45 s in all.
    const struct {
        uint64_t Sample;
        double Value;
    } points[] = {{0, 0.0},      {4999, 0.0},   {5000, 0.2},   {10000, 1.0},  {15000, 2.0},
                  {24999, 5.0},  {25000, -0.2}, {30000, -1.0}, {35000, -2.0}, {44999, -5.0}};
    for (const auto& p : points) {
        EXPECT_EQ(g_pECGData[0][p.Sample], p.Value) << p.Sample;
    }
    ExpectEightEqualBuffers();
}

TEST_F(GeneratorTest, FixedVoltage)
{
    ASSERT_TRUE(LoadWaveformFixedVoltage(1.25));
    EXPECT_EQ(g_WaveformType, WT_DIRECT);
    ASSERT_EQ(g_nSampleCount, 1000u);
    EXPECT_EQ(g_pECGData[0][999], 1.25);
    ExpectEightEqualBuffers();
}

TEST_F(GeneratorTest, ExportsLimitTheirArguments)
{
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 12.345, 20.0));
    // The export rounds the frequency to two decimals and limits the amplitude to 10 mV, while
    // LoadWaveform stores what it is given.
    EXPECT_EQ(g_fPeriodFrequency, 12.35);
    EXPECT_EQ(g_fPeriodAmplitude[4], 10.0);
    double amplitudes[8] = {12, -12, 1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(PULXLoadWaveformEx(WAVEFORM_TRIANGLE, 250.0, amplitudes));
    const double limited[8] = {10, -10, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 8; ++i) {
        // The limits are written back into the caller's array, so after the call the caller sees
        // the values that are really used.
        EXPECT_EQ(amplitudes[i], limited[i]);
        EXPECT_EQ(g_fPeriodAmplitude[i], limited[i]);
    }
    EXPECT_EQ(g_fPeriodFrequency, 100.0);
    EXPECT_FALSE(PULXLoadWaveformEx(WAVEFORM_SINE, 1.0, nullptr));
    ASSERT_TRUE(PULXLoadWaveformRectanglePulse(100, -4.0, -30.0));
    // A negative frequency becomes 0, which plays flat, and an amplitude is limited to -10 on the
    // negative side.
    EXPECT_EQ(g_fPeriodFrequency, 0.0);
    EXPECT_EQ(g_fPeriodAmplitude[0], -10.0);
    ASSERT_TRUE(PULXLoadWaveformTrianglePulse(100, 1.0, 1.0));
    ASSERT_TRUE(PULXLoadWaveformCalibrationMode(1.0, 11.0));
    // Sample 359 is the last of the first period and in its high half, so it shows the limited
    // amplitude.
    EXPECT_EQ(g_pECGData[0][359], 10.0);
    ASSERT_TRUE(PULXLoadWaveformAutoCalibrationMode());
    EXPECT_EQ(g_nSampleCount, 45000u);
}

} // namespace

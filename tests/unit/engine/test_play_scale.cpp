// The play scale: the gain on every value of every kind of source before the
// range limit, the speed on the output's clock, and a load starting again at
// 1 and 1.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/frame_prep.h"
#include "engine/generators.h"
#include "engine/play.h"
#include "engine/play_scale.h"
#include "unit/engine/engine_state.h"

namespace {

using Codes = std::array<int, 8>;
using Frame = std::array<double, 12>;

class PlayScaleTest : public EngineTest {
protected:
    static Codes RawAt(uint64_t i)
    {
        g_nSampleCurrent = i;
        Codes codes;
        PrepareRawData(codes.data());
        return codes;
    }
    static Frame SignalAt(uint64_t i)
    {
        Frame frame;
        PrepareSignalData(i, frame.data());
        return frame;
    }
};

std::vector<std::vector<double>> Scaled(std::vector<std::vector<double>> buffers, double gain)
{
    for (auto& buffer : buffers) {
        for (double& value : buffer) {
            value *= gain;
        }
    }
    return buffers;
}

TEST_F(PlayScaleTest, GainIsTheSameAsSamplesThatManyTimesAsLarge)
{
    // Values up to 3 mV: at gain 2 some go past the 5 mV range, where the
    // limit comes after the gain.
    const std::vector<std::vector<double>> eight(8, {0.4, -1.1, 3.0, 0.0});
    const struct {
        int32_t Kind;
        std::vector<std::vector<double>> Buffers;
    } kCases[] = {
        {WT_CSE, eight}, {WT_DIRECT, eight}, {WT_AHA, {{0.4, -1.1, 3.0, 0.0}, {1.2, 0.3, -2.6, 0.1}}},
        {WT_MIT, eight}, {WT_EDF6, eight},   {WT_EDF8, eight},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Kind);
        LoadBufferSource(c.Kind, 500, Scaled(c.Buffers, 2.0));
        SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
        std::vector<Codes> codes;
        std::vector<Frame> frames;
        for (uint64_t i = 0; i < 4; ++i) {
            codes.push_back(RawAt(i));
            frames.push_back(SignalAt(i));
        }
        LoadBufferSource(c.Kind, 500, c.Buffers);
        SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
        ASSERT_TRUE(SetPlayScale(2.0, 1.0));
        for (uint64_t i = 0; i < 4; ++i) {
            EXPECT_EQ(RawAt(i), codes[i]) << "sample " << i;
            for (int k = 0; k < 12; ++k) {
                EXPECT_DOUBLE_EQ(SignalAt(i)[size_t(k)], frames[i][size_t(k)]) << "sample " << i << " lead " << k;
            }
        }
    }
}

TEST_F(PlayScaleTest, GainReachesTheGeneratorsAndTheNoise)
{
    ASSERT_TRUE(LoadWaveform(WAVEFORM_SINE, 5.0, 1.0));
    const Frame asLoaded = SignalAt(50); // the sine's top: +0.5 mV
    ASSERT_TRUE(SetPlayScale(3.0, 1.0));
    EXPECT_DOUBLE_EQ(SignalAt(50)[1], 3.0 * asLoaded[1]);
    EXPECT_DOUBLE_EQ(SignalAt(50)[7], 3.0 * asLoaded[7]);

    LoadBufferSource(WT_CSE, 1000, std::vector<std::vector<double>>(8, {0.0, 0.0}));
    g_NoiseData[0] = 250; // microvolts
    g_NoiseOn = 1;
    ASSERT_TRUE(SetPlayScale(2.0, 1.0));
    EXPECT_EQ(NoiseMicrovoltsAt(0), 500);
    EXPECT_DOUBLE_EQ(CurrentDACFrame().Noise, 0.5);
}

TEST_F(PlayScaleTest, SpeedRunsTheClockFaster)
{
    LoadBufferSource(WT_MIT, 360, std::vector<std::vector<double>>(1, {0.0, 1.0}));
    ASSERT_TRUE(SetPlayScale(1.0, 2.0));
    EXPECT_EQ(PlaySampleRate(), 720u);
    EXPECT_EQ(PlayFrameRate(), 720u);
    EXPECT_EQ(g_nSampleRate, 360u) << "the record keeps its rate";

    // The maker's format keeps its clock of 1000 frames per second and steps
    // through its samples faster: frame 2 at speed 2 is frame 4 at speed 1.
    std::vector<std::vector<double>> buffers(8, std::vector<double>(8, 0.0));
    buffers[1] = {0.0, 1.0, 2.0, 4.0, 0.5, 0.0, -1.0, 0.0};
    LoadBufferSource(WT_NORDAVIK, 500, buffers);
    std::vector<Codes> asRecorded;
    for (uint64_t frame = 0; frame < 16; ++frame) {
        asRecorded.push_back(RawAt(frame));
    }
    ASSERT_TRUE(SetPlayScale(1.0, 2.0));
    EXPECT_EQ(PlayFrameRate(), kNordavikClock);
    EXPECT_EQ(PlaySampleRate(), 1000u);
    for (uint64_t frame = 0; frame < 8; ++frame) {
        EXPECT_EQ(RawAt(frame), asRecorded[2 * frame]) << frame;
    }
}

TEST_F(PlayScaleTest, ScaleTheDeviceCannotPlayIsRefusedAndKeepsTheOldOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    LoadBufferSource(WT_AHA, 250, {{0.0}, {0.0}});
    ASSERT_TRUE(SetPlayScale(1.5, 0.5));
    const struct {
        double Gain, Speed;
    } kRefused[] = {{0.0, 1.0}, {-1.0, 1.0}, {nan, 1.0}, {inf, 1.0}, {1.0, 0.0}, {1.0, -2.0}, {1.0, nan},
                    {1.0, inf}, {1.0, 0.25} /* 63 frames per second */, {1.0, 401.0} /* 100250 */};
    for (const auto& c : kRefused) {
        EXPECT_FALSE(SetPlayScale(c.Gain, c.Speed)) << c.Gain << " " << c.Speed;
        EXPECT_EQ(g_fPlayGain, 1.5);
        EXPECT_EQ(g_fPlaySpeed, 0.5);
    }
    // The maker's format keeps its clock at any speed.
    LoadBufferSource(WT_NORDAVIK, 250, std::vector<std::vector<double>>(8, {0.0}));
    EXPECT_TRUE(SetPlayScale(1.0, 0.25));
}

TEST_F(PlayScaleTest, EveryLoadPlaysAsItIs)
{
    LoadBufferSource(WT_CSE, 1000, std::vector<std::vector<double>>(8, {1.0}));
    ASSERT_TRUE(SetPlayScale(2.0, 4.0));
    ASSERT_TRUE(LoadWaveform(WAVEFORM_SQUARE, 1.0, 1.0));
    EXPECT_EQ(g_fPlayGain, 1.0);
    EXPECT_EQ(g_fPlaySpeed, 1.0);
    EXPECT_EQ(PlaySampleRate(), g_nSampleRate);
}

} // namespace

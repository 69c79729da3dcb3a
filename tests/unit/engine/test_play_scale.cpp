// The play scale: the gain on every value of every kind of source before the
// range limit, the speed on the output's clock, the offset and mains added
// after the gain (and the frames they push beyond the range counted), and a
// load starting again at 1 and 1 with nothing added.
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

// The mains a sample carries: A / 2 sin(2 pi frac(n f / rate)).
double Mains(uint64_t n, double frequency, double amplitude, double rate)
{
    double cycles = static_cast<double>(n) * (frequency / rate);
    cycles -= std::floor(cycles);
    return amplitude / 2.0 * std::sin(6.283185307179586 * cycles);
}

TEST_F(PlayScaleTest, OffsetAndMainsAreSamplesWithTheirSumAddedAfterTheGain)
{
    // 20 samples at 500 per second; 50 Hz of 0.4 mV and an offset of
    // -0.3 mV at gain 1.5: some values go past the range, where the limit
    // comes after the sum.
    constexpr uint64_t kSamples = 20;
    std::vector<double> shape;
    std::vector<double> other;
    for (uint64_t i = 0; i < kSamples; ++i) {
        shape.push_back(0.4 * double(i % 7) - 1.1);
        other.push_back(3.5 - 0.35 * double(i));
    }
    const std::vector<std::vector<double>> eight = {shape, other, shape, other, shape, other, shape, other};
    const struct {
        int32_t Kind;
        std::vector<std::vector<double>> Buffers;
    } kCases[] = {
        {WT_CSE, eight}, {WT_DIRECT, eight}, {WT_AHA, {shape, other}}, {WT_MIT, eight},
        {WT_EDF6, eight}, {WT_EDF8, eight},  {WT_NORDAVIK, eight},
    };
    const double gain = 1.5, offset = -0.3, frequency = 50.0, amplitude = 0.4;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Kind);
        // The maker's format plays its frames at 1000 per second, stepping
        // through its 500 samples: the mains runs on those frames.
        const double frameRate = c.Kind == WT_NORDAVIK ? 1000.0 : 500.0;
        std::vector<Codes> codes;
        std::vector<Frame> frames;
        for (uint64_t i = 0; i < kSamples; ++i) {
            LoadBufferSource(c.Kind, 500, c.Buffers);
            SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
            ASSERT_TRUE(SetPlayScale(gain, 1.0));
            const Codes played = RawAt(i);
            // The buffers are copied to the sample sought as the sum for each
            // frame: the maker's format interpolates between its samples.
            std::vector<std::vector<double>> summed = c.Buffers;
            LoadBufferSource(c.Kind, 500, summed);
            g_nSampleCurrent = i;
            double at[8] = {};
            for (size_t b = 0; b < summed.size(); ++b) {
                at[b] = c.Kind == WT_NORDAVIK ? DoCalculateVoltage(i, 1000.0, kSamples, c.Buffers[b].data())
                                              : c.Buffers[b][i];
            }
            for (size_t b = 0; b < summed.size(); ++b) {
                for (double& value : summed[b]) {
                    value = at[b] * gain + (offset + Mains(i, frequency, amplitude, frameRate));
                }
            }
            LoadBufferSource(c.Kind, 500, summed);
            SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
            codes.push_back(RawAt(i));
            LoadBufferSource(c.Kind, 500, c.Buffers);
            SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
            ASSERT_TRUE(SetPlayScale(gain, 1.0));
            ASSERT_TRUE(SetPlayAdditions(offset, frequency, amplitude));
            EXPECT_EQ(RawAt(i), codes.back()) << "sample " << i;
            EXPECT_NE(played, codes.back()) << "sample " << i << ": nothing was added";
        }
        // The signal frame (reports) of sample n shows the same sum; the
        // maker's format reports its samples at their own rate.
        if (c.Kind == WT_NORDAVIK) {
            continue;
        }
        std::vector<std::vector<double>> summed = c.Buffers;
        for (auto& buffer : summed) {
            for (uint64_t i = 0; i < kSamples; ++i) {
                buffer[i] = buffer[i] * gain + (offset + Mains(i, frequency, amplitude, 500.0));
            }
        }
        LoadBufferSource(c.Kind, 500, summed);
        SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
        for (uint64_t i = 0; i < kSamples; ++i) {
            frames.push_back(SignalAt(i));
        }
        LoadBufferSource(c.Kind, 500, c.Buffers);
        SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
        ASSERT_TRUE(SetPlayScale(gain, 1.0));
        ASSERT_TRUE(SetPlayAdditions(offset, frequency, amplitude));
        for (uint64_t i = 0; i < kSamples; ++i) {
            for (int k = 0; k < 12; ++k) {
                EXPECT_DOUBLE_EQ(SignalAt(i)[size_t(k)], frames[i][size_t(k)]) << "sample " << i << " lead " << k;
            }
        }
    }
}

TEST_F(PlayScaleTest, TheLeadsDerivedFromTheOutputsStayConsistent)
{
    // Nothing but an offset of 0.5 mV on a silent record, and a generator
    // whose mains at sample 5 of 50 Hz (a quarter period) is its peak.
    LoadBufferSource(WT_MIT, 1000, std::vector<std::vector<double>>(8, std::vector<double>(8, 0.0)));
    SetMapping({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(SetPlayAdditions(0.5, 0.0, 0.0));
    const Frame expected = {0.5, 0.5, 0.0, -0.5, 0.25, 0.25, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    for (size_t k = 0; k < 12; ++k) {
        EXPECT_DOUBLE_EQ(SignalAt(3)[k], expected[k]) << "lead " << k;
    }
    ASSERT_TRUE(LoadWaveform(WAVEFORM_SQUARE, 1.0, 2.0)); // +1 mV for the first half second
    ASSERT_TRUE(SetPlayAdditions(0.0, 50.0, 0.2));
    const Frame peak = SignalAt(5);
    EXPECT_DOUBLE_EQ(peak[0], 1.1);
    EXPECT_DOUBLE_EQ(peak[1], 1.1);
    EXPECT_DOUBLE_EQ(peak[2], 0.0) << "III = II - I carries no mains";
    EXPECT_DOUBLE_EQ(peak[11], 1.1);
}

TEST_F(PlayScaleTest, TheMainsRunsOnTheOutputsTimeWhateverTheSpeed)
{
    // 500 samples per second at speed 2 play 1000 a second: 50 Hz reaches
    // its peak at the fifth sample (5 ms of output), set before or after.
    LoadBufferSource(WT_CSE, 500, std::vector<std::vector<double>>(8, std::vector<double>(10, 0.0)));
    ASSERT_TRUE(SetPlayAdditions(0.0, 50.0, 0.2));
    EXPECT_NEAR(PlayAdditionAtFrame(5), 0.0, 1e-12) << "5 of 500: half a period";
    ASSERT_TRUE(SetPlayScale(1.0, 2.0));
    EXPECT_DOUBLE_EQ(PlayAdditionAtFrame(5), 0.1);
    EXPECT_DOUBLE_EQ(PlayAdditionAtSample(5), 0.1);
    // The maker's format keeps its clock of 1000 frames per second and
    // reports its samples at their rate times the speed.
    LoadBufferSource(WT_NORDAVIK, 250, std::vector<std::vector<double>>(8, std::vector<double>(10, 0.0)));
    ASSERT_TRUE(SetPlayAdditions(0.0, 50.0, 0.2));
    EXPECT_DOUBLE_EQ(PlayAdditionAtFrame(5), 0.1);
    EXPECT_NEAR(PlayAdditionAtSample(5), 0.0, 1e-12) << "5 of 250: a whole period";
}

TEST_F(PlayScaleTest, FramesPushedBeyondTheRangeAreLimitedAndCounted)
{
    // 4.8 mV on lead II: an offset of 0.5 mV takes it to the 5 mV range's
    // end (code 4048), and every such frame is counted once.
    std::vector<std::vector<double>> buffers(8, std::vector<double>(10, 0.0));
    buffers[1] = {4.8, 4.8, 4.8, 0.0, 0.0, -4.8, 4.8, 0.0, 0.0, 0.0};
    LoadBufferSource(WT_CSE, 1000, buffers);
    uint64_t before = PlayClippedFrames();
    for (uint64_t i = 0; i < 10; ++i) {
        RawAt(i);
    }
    EXPECT_EQ(PlayClippedFrames(), before);
    ASSERT_TRUE(SetPlayAdditions(0.5, 0.0, 0.0));
    EXPECT_EQ(RawAt(0)[1], 4048);
    EXPECT_EQ(RawAt(5)[1], 2048 - 1720); // -4.3 mV: within the range
    before = PlayClippedFrames();
    for (uint64_t i = 0; i < 10; ++i) {
        RawAt(i);
    }
    EXPECT_EQ(PlayClippedFrames() - before, 4u);
}

TEST_F(PlayScaleTest, AdditionsTheDeviceCannotPlayAreRefusedAndKeepTheOldOnes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    LoadBufferSource(WT_CSE, 1000, std::vector<std::vector<double>>(8, {0.0}));
    ASSERT_TRUE(SetPlayAdditions(0.25, 60.0, 0.1));
    const struct {
        double Offset, Frequency, Amplitude;
    } kRefused[] = {{nan, 0, 0},   {inf, 0, 0},   {0, nan, 0.1}, {0, 50, inf}, {0, -50, 0.1}, {0, 50, -0.1},
                    {0, 50, 0.0}, {0, 0.0, 0.1}, {0, 500, 0.1} /* two frames a period at 1000 */};
    for (const auto& c : kRefused) {
        EXPECT_FALSE(SetPlayAdditions(c.Offset, c.Frequency, c.Amplitude))
            << c.Offset << " " << c.Frequency << " " << c.Amplitude;
        EXPECT_EQ(g_fPlayOffset, 0.25);
        EXPECT_EQ(g_fMainsFrequency, 60.0);
        EXPECT_EQ(g_fMainsAmplitude, 0.1);
    }
    EXPECT_TRUE(SetPlayAdditions(0, 499, 0.1));
    // A speed that would leave the mains two frames a period or fewer.
    ASSERT_TRUE(SetPlayAdditions(0, 200, 0.1));
    EXPECT_FALSE(SetPlayScale(1.0, 0.4)); // 400 frames per second
    EXPECT_EQ(g_fPlaySpeed, 1.0);
    EXPECT_TRUE(SetPlayScale(1.0, 0.41));
    // A load plays as it is: nothing added.
    ASSERT_TRUE(LoadWaveform(WAVEFORM_SINE, 1.0, 1.0));
    EXPECT_EQ(g_fPlayOffset, 0.0);
    EXPECT_EQ(g_fMainsAmplitude, 0.0);
    EXPECT_EQ(PlayAdditionAtFrame(250), 0.0);
}

} // namespace

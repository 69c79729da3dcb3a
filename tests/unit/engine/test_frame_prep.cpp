// Frame preparation for every kind of source.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "engine/frame_prep.h"
#include "unit/engine/engine_state.h"

namespace {

using Codes = std::array<int, 8>;
using Frame = std::array<double, 12>;

// Gives each of the count channels its own copy of the samples, so a test can change one channel,
// as the interpolation test does with lead II, and leave the others alone.
std::vector<std::vector<double>> Buffers(int count, const std::vector<double>& samples)
{
    return std::vector<std::vector<double>>(count, samples);
}

// Looks at one source through both paths: RawAt gives the eight integer codes in channel order,
// SignalAt the twelve lead values in millivolts. A code is 2048 + mV / 5 x 2000 with the fraction
// cut off, so 1 mV gives 2448 and 1573.82 gives 1573.
class FramePrepTest : public EngineTest {
protected:
    // PrepareRawData takes no index; it reads the sample number from g_nSampleCurrent, which stays
    // at i afterwards. The array starts uninitialised, so the comparisons also need all eight
    // codes to be written.
    Codes RawAt(uint64_t i)
    {
        g_nSampleCurrent = i;
        Codes codes;
        PrepareRawData(codes.data());
        return codes;
    }
    // Here the sample number is an argument and g_nSampleCurrent is not set, so a preview can look
    // at any sample without moving the play position.
    Frame SignalAt(uint64_t i)
    {
        Frame frame;
        PrepareSignalData(i, frame.data());
        return frame;
    }
};

TEST_F(FramePrepTest, MappedRecordWithOnlyLeadII)
{
    LoadBufferSource(WT_MIT, 360, {{1.0}});
    SetMapping({-1, 0});
    // Each chest electrode carries only the central terminal: (0 + 1/3) * 0.5927 mV.
    EXPECT_EQ(RawAt(0), (Codes{2048, 2448, 2127, 2127, 2127, 2127, 2127, 2127}));
    // Past the end the code itself is 0, not the 2048 that stands for 0 mV.
    EXPECT_EQ(RawAt(1), Codes{}); // past the end: all zero
}

TEST_F(FramePrepTest, FixedOrderWithOneMillivoltEverywhere)
{
    LoadBufferSource(WT_CSE, 500, Buffers(8, {1.0}));
    // Chest channels add the central terminal to their own value: (1 + 2/3) x 0.5927 = 0.98788 mV,
    // which is 395.15 codes over 2048, hence 2443.
    EXPECT_EQ(RawAt(0), (Codes{2448, 2448, 2443, 2443, 2443, 2443, 2443, 2443}));
    g_WaveformType = WT_DIRECT;
    EXPECT_EQ(RawAt(0), (Codes{2448, 2448, 2443, 2443, 2443, 2443, 2443, 2443}));
}

TEST_F(FramePrepTest, AHAChestElectrodesSitOnTheCentralTerminal)
{
    LoadBufferSource(WT_AHA, 250, {{1.0}, {1.0}});
    // 2208 is 160 codes over 2048. The terminal (1 + 1) / 3 divided by 1.665 gives 0.40040 mV or
    // 160.16 codes, while x 0.5927 would give only 158 and so 2206.
    EXPECT_EQ(RawAt(0), (Codes{2448, 2448, 2208, 2208, 2208, 2208, 2208, 2208}));
    // This kind derives no limb leads: aVR stays 0, where the mapped kinds would give -(1 + 1) / 2
    // = -1.
    EXPECT_EQ(SignalAt(0), (Frame{1.0, 1.0}));
}

TEST_F(FramePrepTest, LimbValueIsClampedBeforeTheCentralTerminal)
{
    LoadBufferSource(WT_CSE, 500, Buffers(8, {0.0}));
    g_pECGData[0][0] = 7.0;
    // 7 mV is limited to 5 mV, the top code 2048 + 2000 = 4048. Had the terminal used the
    // unclamped 7 mV, the chest codes would be 2601 instead of 2443.
    Codes codes = RawAt(0);
    EXPECT_EQ(codes[0], 4048);
    // (0 + 5 mV / 3) x 0.5927 = 0.98788 mV: 2048 + 0.98788 / 5 x 2000 = 2443.15.
    EXPECT_EQ(codes[2], 2443);
}

TEST_F(FramePrepTest, ChestBuffersGoToTheChannelsInReverse)
{
    LoadBufferSource(WT_CSE, 500, {{0.0}, {0.0}, {-2.0}, {-1.0}, {-0.5}, {0.5}, {1.0}, {2.0}});
    // V6 .. V1 on channels 2 .. 7, each x 0.5927 and no central terminal
    // (the limbs are 0): +2 mV gives 1.18546 mV, 2048 + 474.18 = 2522.18, and
    // so on down to -2 mV, 2048 - 474.18 = 1573.82.
    EXPECT_EQ(RawAt(0), (Codes{2048, 2048, 2522, 2285, 2166, 1929, 1810, 1573}));
    // The signal frame keeps V1 to V6 in ascending order at 6 to 11 and applies no gain, so the
    // reversal belongs to the raw codes alone.
    Frame frame = SignalAt(0);
    EXPECT_EQ(frame[6], -2.0);
    EXPECT_EQ(frame[11], 2.0);
}

TEST_F(FramePrepTest, MappedSignalFrameDerivesTheLimbLeads)
{
    LoadBufferSource(WT_MIT, 360, {{2.0}, {1.0}, {0.25}});
    SetMapping({1, 0, -1, -1, -1, -1, 2});
    Frame frame = SignalAt(0);
    // With I = 1 and II = 2: III = II - I = 1, aVR = -(I + II) / 2 = -1.5, aVL = I - II / 2 = 0
    // and aVF = II - I / 2 = 1.5. Output 6 (V5) lands at index 10, because the four derived leads
    // are inserted after lead II.
    EXPECT_EQ(frame, (Frame{1.0, 2.0, 1.0, -1.5, 0.0, 1.5, 0.0, 0.0, 0.0, 0.0, 0.25, 0.0}));
    EXPECT_EQ(SignalAt(1), Frame{});
}

TEST_F(FramePrepTest, EDFSixPlaysNoV5OrV6)
{
    LoadBufferSource(WT_EDF6, 500, {{1.0}, {2.0}, {3.0}, {4.0}});
    SetMapping({0, 1, 2, 3, -1, -1, 2, 3}); // V5 and V6 mapped, but not played
    Codes codes = RawAt(0);
    // The central terminal (1 + 2) / 3 = 1 mV, over 1.665: V6 and V5 carry
    // 0.60060 mV, 2048 + 240.24; V1 (3 + 1) / 1.665 = 2.40240 mV, 2048 +
    // 960.96 (not clamped before the sum).
    EXPECT_EQ(codes[2], 2288); // V6
    EXPECT_EQ(codes[3], 2288); // V5
    EXPECT_EQ(codes[7], 3008); // V1
    Frame frame = SignalAt(0);
    // III, aVR, aVL and aVF are derived as for every other kind.
    EXPECT_EQ(frame, (Frame{1.0, 2.0, 1.0, -1.5, 0.0, 1.5, 3.0, 4.0, 0.0, 0.0, 0.0, 0.0}));
    // The buffers and the mapping are unchanged; the kind alone decides whether the mapped V5 is
    // played.
    g_WaveformType = WT_EDF8;
    EXPECT_EQ(SignalAt(0)[10], 3.0);
}

TEST_F(FramePrepTest, MakersFormatInterpolatesAtTheOutputClock)
{
    std::vector<std::vector<double>> buffers = Buffers(8, {0.0, 0.0, 0.0, 0.0});
    buffers[1] = {0.0, 1.0, 2.0, 4.0};
    LoadBufferSource(WT_NORDAVIK, 500, buffers);
    // Two output frames fall on each 500 Hz sample, so frame 5 is position 2.5, halfway from 2 to
    // 4. Frame 7 has no next sample and continues the last slope, 4 + 0.5 x (4 - 2) = 5, rather
    // than heading back to the first sample; frame 8 starts the record again.
    const double expected[] = {0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 0.0};
    for (uint64_t frame = 0; frame < 9; ++frame) {
        EXPECT_DOUBLE_EQ(DoCalculateVoltage(frame, 1000.0, 4, g_pECGData[1]), expected[frame]) << frame;
        EXPECT_EQ(RawAt(frame)[1], DAC(expected[frame], 1)) << frame; // the record repeats in time
    }
    // One sample has no neighbour to interpolate with and is returned for any frame. With a count
    // of zero the result is 0 and the array's 3.0 must not show up.
    const double single[] = {3.0};
    EXPECT_EQ(DoCalculateVoltage(7, 1000.0, 1, single), 3.0);
    EXPECT_EQ(DoCalculateVoltage(7, 1000.0, 0, single), 0.0);
    // The preview reads the record at its own rate.
    EXPECT_EQ(SignalAt(3)[1], 4.0);
}

TEST_F(FramePrepTest, NothingLoadedGivesZeros)
{
    // With no source the codes are 0 as well, not the 2048 of a loaded source at 0 mV.
    EXPECT_EQ(RawAt(0), Codes{});
    EXPECT_EQ(SignalAt(0), Frame{});
}

// Periodic generators: the value of sample n at 1000 samples per second.
struct PeriodicCase {
    int32_t Kind;
    // In samples, which are milliseconds at this rate; the cases of the shapes without a pulse
    // leave it at 0.
    int PulseWidth;
    uint64_t Sample;
    double Value;
};

class PeriodicTest : public EngineTest, public ::testing::WithParamInterface<PeriodicCase> {};

TEST_P(PeriodicTest, ValueOfSample)
{
    const PeriodicCase& c = GetParam();
    // The buffers hold two zero samples each. The expected values are not zero and go far beyond
    // sample 1, so they can come only from the formula.
    LoadBufferSource(c.Kind, 1000, Buffers(8, {0.0, 0.0}));
    g_fPeriodFrequency = 1.0;
    g_nPeriodPulseWidth = c.PulseWidth;
    for (double& a : g_fPeriodAmplitude) {
        // The amplitude is peak to peak: 2.0 swings between -1 and +1 mV.
        a = 2.0;
    }
    EXPECT_NEAR(CalculatePeriodicalVoltage(c.Sample, 3), c.Value, 1e-12) << "sample " << c.Sample;
    Frame frame;
    PrepareSignalData(c.Sample, frame.data());
    EXPECT_NEAR(frame[0], c.Value, 1e-12);
    EXPECT_NEAR(frame[11], c.Value, 1e-12);
}

// The cases sit on the edges of each shape. The square is still high at sample 500, exactly half a
// period, and low at 501; a pulse of width 100 includes sample 100. The triangle pulse climbs from
// -1 to its peak at half its width and is back at -1 at the full width. A width of 0 leaves the
// rectangle high for sample 0 alone and keeps the triangle pulse at -1.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PeriodicTest,
    ::testing::Values(PeriodicCase{WT_SINE, 0, 0, 0.0}, PeriodicCase{WT_SINE, 0, 250, 1.0},
                      PeriodicCase{WT_SINE, 0, 500, 0.0}, PeriodicCase{WT_SINE, 0, 750, -1.0},
                      PeriodicCase{WT_TRIANGLE, 0, 0, 0.0}, PeriodicCase{WT_TRIANGLE, 0, 125, 0.5},
                      PeriodicCase{WT_TRIANGLE, 0, 250, 1.0}, PeriodicCase{WT_TRIANGLE, 0, 500, 0.0},
                      PeriodicCase{WT_TRIANGLE, 0, 750, -1.0}, PeriodicCase{WT_TRIANGLE, 0, 999, -0.004},
                      PeriodicCase{WT_SQUARE, 0, 0, 1.0}, PeriodicCase{WT_SQUARE, 0, 500, 1.0},
                      PeriodicCase{WT_SQUARE, 0, 501, -1.0}, PeriodicCase{WT_SQUARE, 0, 1000, 1.0},
                      PeriodicCase{WT_RECTANGLE_PULSE, 100, 0, 1.0}, PeriodicCase{WT_RECTANGLE_PULSE, 100, 100, 1.0},
                      PeriodicCase{WT_RECTANGLE_PULSE, 100, 101, -1.0}, PeriodicCase{WT_RECTANGLE_PULSE, 100, 999, -1.0},
                      PeriodicCase{WT_RECTANGLE_PULSE, 0, 0, 1.0}, PeriodicCase{WT_RECTANGLE_PULSE, 0, 1, -1.0},
                      PeriodicCase{WT_TRIANGLE_PULSE, 100, 0, -1.0}, PeriodicCase{WT_TRIANGLE_PULSE, 100, 25, 0.0},
                      PeriodicCase{WT_TRIANGLE_PULSE, 100, 50, 1.0}, PeriodicCase{WT_TRIANGLE_PULSE, 100, 100, -1.0},
                      PeriodicCase{WT_TRIANGLE_PULSE, 100, 101, -1.0}, PeriodicCase{WT_TRIANGLE_PULSE, 100, 1050, 1.0},
                      PeriodicCase{WT_TRIANGLE_PULSE, 0, 0, -1.0}));

TEST_F(FramePrepTest, PeriodicFrameDerivesLimbLeadsAndUsesEachAmplitude)
{
    LoadBufferSource(WT_SQUARE, 1000, Buffers(8, {0.0, 0.0}));
    g_fPeriodFrequency = 1.0;
    const double amplitudes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) {
        g_fPeriodAmplitude[i] = amplitudes[i];
    }
    EXPECT_EQ(SignalAt(0), (Frame{0.5, 1.0, 0.5, -0.75, 0.0, 0.75, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0}));
    // The raw frame takes the same values through the fixed-order path.
    Codes codes = RawAt(0);
    EXPECT_EQ(codes[0], 2248); // 0.5 mV: 2048 + 200
    // V1 1.5 mV on the central terminal (0.5 + 1.0) / 3 = 0.5 mV: 2 mV x
    // 0.5927 = 1.18546 mV, 2048 + 474.18.
    EXPECT_EQ(codes[7], 2522);
    // Outputs run from 0 to 7; 8 gives 0 instead of reading beyond the amplitudes.
    EXPECT_EQ(CalculatePeriodicalVoltage(0, 8), 0.0);
    // A kind that is not periodic has no formula and gives 0 even for a valid output.
    g_WaveformType = WT_MIT;
    EXPECT_EQ(CalculatePeriodicalVoltage(0, 0), 0.0);
}

TEST_F(FramePrepTest, ZeroFrequencyIsFlat)
{
    LoadBufferSource(WT_SINE, 1000, Buffers(8, {0.0, 0.0}));
    for (double& a : g_fPeriodAmplitude) {
        a = 2.0;
    }
    for (int32_t kind : {WT_SINE, WT_TRIANGLE, WT_SQUARE, WT_RECTANGLE_PULSE, WT_TRIANGLE_PULSE}) {
        g_WaveformType = kind;
        for (uint64_t n : {0u, 1u, 777u}) {
            // At frequency 0 even the shapes that start at a peak, such as the square, must give 0
            // mV rather than stay at it.
            EXPECT_EQ(CalculatePeriodicalVoltage(n, 0), 0.0) << kind;
        }
        EXPECT_EQ(RawAt(5)[0], 2048);
    }
}

// The play thread, the output-signal thread and a preview prepare frames of a
// periodic source at the same time; none of them disturbs another.
TEST_F(FramePrepTest, ConcurrentPreparationOfAPeriodicSource)
{
    LoadBufferSource(WT_TRIANGLE, 1000, Buffers(8, {0.0, 0.0}));
    // At 3 Hz a period is 333.33 samples, so the phase falls differently from one period to the
    // next.
    g_fPeriodFrequency = 3.0;
    for (double& a : g_fPeriodAmplitude) {
        a = 4.0;
    }
    // The reference is computed on this thread before the others start; from then on they only
    // read it.
    std::vector<Frame> expected(2000);
    for (uint64_t n = 0; n < expected.size(); ++n) {
        PrepareSignalData(n, expected[n].data());
    }
    // Each thread has its own frame and its own counter, so the state they share is that of the
    // engine.
    auto preview = [&expected](int* mismatches) {
        Frame frame;
        for (uint64_t n = 0; n < expected.size(); ++n) {
            PrepareSignalData(n, frame.data());
            if (frame != expected[n]) {
                ++*mismatches;
            }
        }
    };
    int first = 0, second = 0;
    std::thread a(preview, &first);
    std::thread b(preview, &second);
    // The codes are not compared; this thread is here to run PrepareRawData alongside the two
    // previews.
    std::thread play([] {
        int codes[8];
        for (int i = 0; i < 2000; ++i) {
            PrepareRawData(codes); // g_nSampleCurrent stays: this thread only reads
        }
    });
    // The counters may be read only after the joins, which also keep expected alive for as long as
    // the threads use it.
    a.join();
    b.join();
    play.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
}

} // namespace

// Sample buffers: allocation, and the check that a source can be played.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frame_prep.h"
#include "unit/engine/engine_state.h"

namespace {

class BufferTest : public EngineTest {};

TEST_F(BufferTest, BuffersAreZeroFilled)
{
    g_WaveformType = WT_CSE;
    g_nSampleCount = 1000;
    ASSERT_TRUE(ReallocateECGDataBuffer(8));
    ASSERT_EQ(g_iECGSignalNumber, 8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(g_pECGData[i], nullptr);
        for (int k = 0; k < 1000; ++k) {
            ASSERT_EQ(g_pECGData[i][k], 0.0);
        }
    }
    EXPECT_EQ(g_nECGDataSamples, 1000u);
}

TEST_F(BufferTest, AHAKindGetsTwoBuffers)
{
    g_WaveformType = WT_AHA;
    g_nSampleRate = 250;
    g_nSampleCount = 100;
    ASSERT_TRUE(ReallocateECGDataBuffer(8));
    EXPECT_NE(g_pECGData[0], nullptr);
    EXPECT_NE(g_pECGData[1], nullptr);
    for (int i = 2; i < 8; ++i) {
        EXPECT_EQ(g_pECGData[i], nullptr);
    }
    EXPECT_TRUE(ValidateECGData());
}

TEST_F(BufferTest, NoSamplesNoBuffersNothingToPlay)
{
    g_WaveformType = WT_CSE;
    g_nSampleRate = 500;
    g_nSampleCount = 0;
    ASSERT_TRUE(ReallocateECGDataBuffer(8));
    EXPECT_EQ(g_pECGData[0], nullptr);
    EXPECT_FALSE(ValidateECGData());
}

TEST_F(BufferTest, ImpossibleRequestsFail)
{
    g_WaveformType = WT_CSE;
    g_nSampleCount = 10;
    EXPECT_FALSE(ReallocateECGDataBuffer(-1));
    EXPECT_EQ(g_pECGData, nullptr);
    g_nSampleCount = UINT64_MAX / 4; // more bytes than an address space
    EXPECT_FALSE(ReallocateECGDataBuffer(8));
    g_nSampleRate = 500;
    EXPECT_FALSE(ValidateECGData());
    FreeECGDataBuffer();
    EXPECT_EQ(g_pECGData, nullptr);
    EXPECT_EQ(g_iECGSignalNumber, 0);
}

// Sources that must not be played: the output start refuses them
// (ValidateECGData), and frame preparation, which a preview may still run on
// them, reads only buffers that exist (the sanitizers see any other read) and
// makes codes and lead values in range.
class UnplayableTest : public EngineTest {
protected:
    void ExpectRefusedAndReadSafely()
    {
        EXPECT_FALSE(ValidateECGData());
        int codes[8];
        double frame[12];
        for (uint64_t i : {0u, 1u, 5u}) {
            g_nSampleCurrent = i;
            PrepareRawData(codes);
            PrepareSignalData(i, frame);
            for (int c = 0; c < 8; ++c) {
                EXPECT_TRUE(codes[c] >= 0 && codes[c] <= 4095) << "sample " << i << " channel " << c;
            }
            for (int l = 0; l < 12; ++l) {
                EXPECT_TRUE(std::isfinite(frame[l])) << "sample " << i << " lead " << l;
            }
        }
    }
};

TEST_F(UnplayableTest, MappedKindWithoutMappedSignal)
{
    LoadBufferSource(WT_MIT, 360, {{1, 2, 3}, {4, 5, 6}});
    SetMapping({-1, 8, -1, -1, -1, -1, -1, -1});
    ExpectRefusedAndReadSafely();
    SetMapping({-1, 1});
    EXPECT_TRUE(ValidateECGData());
}

TEST_F(UnplayableTest, MappingPastTheBuffers)
{
    // A description whose signal count the caller lowered before loading.
    LoadBufferSource(WT_MIT, 360, {{1, 2, 3}});
    SetMapping({-1, 1});
    ExpectRefusedAndReadSafely();
}

TEST_F(UnplayableTest, FailedAHALoadOverAOneSignalRecord)
{
    LoadBufferSource(WT_MIT, 360, {{1, 2, 3}});
    g_WaveformType = WT_AHA; // what a failed AHA load leaves behind
    ExpectRefusedAndReadSafely();
}

TEST_F(UnplayableTest, FixedOrderKindWithTooFewBuffers)
{
    LoadBufferSource(WT_CSE, 500, {{1, 2}, {3, 4}, {5, 6}});
    ExpectRefusedAndReadSafely();
}

TEST_F(UnplayableTest, CountAboveWhatTheBuffersHold)
{
    LoadBufferSource(WT_CSE, 500, std::vector<std::vector<double>>(8, {1, 2, 3}));
    g_nSampleCount = 6;
    ExpectRefusedAndReadSafely();
    double frame[12];
    PrepareSignalData(4, frame);
    EXPECT_EQ(frame[0], 0.0);
}

TEST_F(UnplayableTest, NoRateOrUnknownKind)
{
    LoadBufferSource(WT_CSE, 0, std::vector<std::vector<double>>(8, {1, 2, 3}));
    ExpectRefusedAndReadSafely();
    g_nSampleRate = 500;
    EXPECT_TRUE(ValidateECGData());
    g_WaveformType = 42;
    ExpectRefusedAndReadSafely();
}

} // namespace

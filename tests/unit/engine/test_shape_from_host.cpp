// The generator exports as a C host sees them: the shape crosses as a plain
// 32-bit integer, and a host may pass any value.
#include <gtest/gtest.h>

extern "C" bool PULXLoadWaveform(int shape, double frequency, double amplitude);
extern "C" bool PULXLoadWaveformEx(int shape, double frequency, double* amplitudes);

namespace {

TEST(ShapeFromHostTest, OnlyTheThreeShapesLoad)
{
    double amplitudes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    for (int shape : {0, 1, 2}) {
        EXPECT_TRUE(PULXLoadWaveform(shape, 1.0, 1.0)) << shape;
        EXPECT_TRUE(PULXLoadWaveformEx(shape, 1.0, amplitudes)) << shape;
    }
    for (int shape : {3, 7, -1, 129}) {
        EXPECT_FALSE(PULXLoadWaveform(shape, 1.0, 1.0)) << shape;
        EXPECT_FALSE(PULXLoadWaveformEx(shape, 1.0, amplitudes)) << shape;
    }
}

} // namespace

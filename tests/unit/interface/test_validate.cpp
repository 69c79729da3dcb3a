// Argument checks of the generator exports.
#include <gtest/gtest.h>

#include <cmath>

#include "interface/api.h"

namespace {

struct CheckCase {
    double In;
    double Out;
};

class FrequencyCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FrequencyCheckTest, RoundsToHundredthsAndLimits)
{
    double f = GetParam().In;
    // The argument is corrected in place, through a reference.
    ValidateFrequency(f);
    EXPECT_EQ(f, GetParam().Out) << "from " << GetParam().In;
    // -0.0 compares equal to 0.0, so the check above would accept it; -0.004 rounded to hundredths
    // could leave just that.
    EXPECT_FALSE(std::signbit(f));
}

// Halves go up (0.005 gives 0.01), and 99.996 reaches the limit by rounding alone. NaN needs its
// own case because every ordered comparison with it is false, so a plain range check could let it
// through.
INSTANTIATE_TEST_SUITE_P(Values, FrequencyCheckTest,
                         ::testing::Values(CheckCase{12.345, 12.35}, CheckCase{-3.0, 0.0}, CheckCase{250.0, 100.0},
                                           CheckCase{0.004, 0.0}, CheckCase{-0.004, 0.0}, CheckCase{0.005, 0.01},
                                           CheckCase{100.0, 100.0}, CheckCase{99.996, 100.0},
                                           CheckCase{1e300, 100.0}, CheckCase{INFINITY, 100.0},
                                           CheckCase{-INFINITY, 0.0}, CheckCase{NAN, 0.0}, CheckCase{60.0, 60.0}));

class AmplitudeCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AmplitudeCheckTest, LimitsToTenMillivolts)
{
    double a = GetParam().In;
    ValidateAmplitude(a);
    EXPECT_EQ(a, GetParam().Out) << "from " << GetParam().In;
}

// Unlike a frequency, an amplitude keeps its sign: -12 stops at -10, not at 0. NaN becomes 0.
INSTANTIATE_TEST_SUITE_P(Values, AmplitudeCheckTest,
                         ::testing::Values(CheckCase{20.0, 10.0}, CheckCase{-12.0, -10.0}, CheckCase{3.5, 3.5},
                                           CheckCase{-10.0, -10.0}, CheckCase{10.0, 10.0}, CheckCase{NAN, 0.0},
                                           CheckCase{-INFINITY, -10.0}));

} // namespace

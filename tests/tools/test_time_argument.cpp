// Time arguments as every command takes them, and elapsed times as the
// annotation listing prints them: the tool's own functions, called directly.
#include "tool_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each text goes through ParseTimeArgument and all three fields of the result are compared, so a
// text that is accepted but read as the wrong kind fails too.
TEST(TimeArgument, TheFormsOfTheWfdbTools)
{
    // A minus sign covers the whole time and not just its first field: -1:30 is -(60 + 30) = -90.
    // The first field may pass 59, so 90:00 is 90 * 60 = 5400 s. The number of the kind not given
    // is expected to be zero.
    const struct {
        const char* Text;
        bool IsSample;
        double Seconds;
        long long Sample;
    } cases[] = {
        {"12", false, 12, 0},
        {"12.5", false, 12.5, 0},
        {"0.25", false, 0.25, 0},
        {"-1", false, -1, 0},
        {"+3", false, 3, 0},
        {"0", false, 0, 0},
        {"2:14.875", false, 134.875, 0},
        {"1:5", false, 65, 0},
        {"90:00", false, 5400, 0},
        {"4:02:01", false, 14521, 0},
        {"1:00:00.5", false, 3600.5, 0},
        {"13:6:0", false, 47160, 0},
        {"-1:30", false, -90, 0},
        {"1000000000", false, 1e9, 0},
        {"s0", true, 0, 0},
        {"s12345", true, 0, 12345},
        {"s1000000000000000", true, 0, 1000000000000000LL},
    };
    for (const auto& c : cases) {
        TIME_ARGUMENT time;
        std::string error;
        // An assertion, because the fields mean nothing after a refusal; the first refused text
        // ends the test.
        ASSERT_TRUE(ParseTimeArgument(c.Text, time, error)) << c.Text << ": " << error;
        EXPECT_EQ(time.IsSample, c.IsSample) << c.Text;
        EXPECT_DOUBLE_EQ(time.Seconds, c.Seconds) << c.Text;
        EXPECT_EQ(time.Sample, c.Sample) << c.Text;
    }
}

TEST(TimeArgument, AnythingElseIsRefusedWithTheTextQuoted)
{
    // The limits themselves are accepted in the table above, and rows here lie just past them:
    // 277778:00:00 is 277778 * 3600 = 1000000800 s. Fields after the first must stay below 60, so
    // 1:60 is refused although 90:00 is a time.
    const struct {
        const char* Text;
        const char* Reason;
    } cases[] = {
        {"", "is not a time"},
        {"x", "is not a time"},
        {"1.", "is not a time"},
        {".5", "is not a time"},
        {"1e3", "is not a time"},
        {"0x10", "is not a time"},
        {"inf", "is not a time"},
        {" 1", "is not a time"},
        {"1 ", "is not a time"},
        {"-", "is not a time"},
        {"--1", "is not a time"},
        {"1:", "is not a time"},
        {":30", "is not a time"},
        {"1::2", "is not a time"},
        {"1:2:3:4", "is not a time"},
        {"1.5:30", "is not a time"},
        {"1:30.", "is not a time"},
        {"1:60", "below 60"},
        {"1:75", "below 60"},
        {"1:60:00", "below 60"},
        {"1000000000.5", "more than 10^9 seconds"},
        {"99999999999999999999999999999999999999999", "more than 10^9 seconds"},
        {"277778:00:00", "more than 10^9 seconds"},
        {"s", "a sample number is 's' and digits"},
        {"s-1", "a sample number is 's' and digits"},
        {"s1.5", "a sample number is 's' and digits"},
        {"s12x", "a sample number is 's' and digits"},
        {"S10", "is not a time"},
        {"-s10", "is not a time"},
        {"s1000000000000001", "more than 10^15 samples"},
        {"s99999999999999999999999", "more than 10^15 samples"},
    };
    for (const auto& c : cases) {
        TIME_ARGUMENT time;
        std::string error;
        EXPECT_FALSE(ParseTimeArgument(c.Text, time, error)) << "'" << c.Text << "'";
        // With position 0, rfind can match at the very start and nowhere else, so this is a prefix
        // test. The empty text has to show up as two quotes.
        EXPECT_EQ(error.rfind(std::string("'") + c.Text + "'", 0), 0u) << error;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << "'" << c.Text << "': " << error;
    }
}

// The two conversions need the rate in opposite cases: samples to seconds divides by it (720 / 360
// = 2), seconds to samples multiplies by it. A rate of 0 makes just these fail, while an argument
// already in the wanted unit passes.
TEST(TimeArgument, SampleNumbersNeedTheRecordsRate)
{
    TIME_ARGUMENT sample, seconds;
    std::string error;
    ASSERT_TRUE(ParseTimeArgument("s720", sample, error));
    ASSERT_TRUE(ParseTimeArgument("2.5", seconds, error));
    double value = 0;
    EXPECT_TRUE(TimeArgumentSeconds(sample, 360, value));
    EXPECT_DOUBLE_EQ(value, 2.0);
    EXPECT_FALSE(TimeArgumentSeconds(sample, 0, value)) << "a generator has no rate";
    EXPECT_TRUE(TimeArgumentSeconds(seconds, 0, value));
    EXPECT_DOUBLE_EQ(value, 2.5);

    long long at = 0;
    // A sample number is not scaled: s720 stays 720 although the rate is now 125.
    EXPECT_TRUE(TimeArgumentSamples(sample, 125, at));
    EXPECT_EQ(at, 720);
    EXPECT_TRUE(TimeArgumentSamples(seconds, 125, at));
    EXPECT_EQ(at, 313) << "312.5 samples round to the nearest, up";
    EXPECT_TRUE(TimeArgumentSamples(seconds, 360, at));
    EXPECT_EQ(at, 900);
    EXPECT_FALSE(TimeArgumentSamples(seconds, 0, at));
}

// The hours field appears once the time reaches 3600 s, which is sample 1296000 at 360 Hz, and
// then grows without wrapping at 24. Without hours the minutes are not padded, with them they are.
// A minus sign stands before the whole text.
TEST(ElapsedTime, AsTheAnnotationListingPrintsIt)
{
    const struct {
        long long Sample;
        double Rate;
        const char* Text;
    } cases[] = {
        {0, 360, "0:00.000"},
        {18, 360, "0:00.050"},
        {77, 360, "0:00.214"},       // 213.9 ms, rounded
        {359, 360, "0:00.997"},
        {21600, 360, "1:00.000"},
        {649991, 360, "30:05.531"},
        {1295999, 360, "59:59.997"},
        {1296000, 360, "1:00:00.000"},
        {1296000 + 3600 * 360 * 99, 360, "100:00:00.000"},
        {75000, 125, "10:00.000"},
        {1, 1000, "0:00.001"},
        {-360, 360, "-0:01.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatElapsedTime(c.Sample, c.Rate), c.Text) << c.Sample << " at " << c.Rate;
    }
}

} // namespace

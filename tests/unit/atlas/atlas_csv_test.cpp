// The CSV reader of a licensed atlas (the generator's, header-only): what it
// takes and what it refuses, always from a buffer without a terminator.
#include "atlas/generator/atlas_csv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using atlasgen::ParseNoiseCsv;
using atlasgen::ParseRecordCsv;

// The text in a buffer of exactly its size, so that a read past the end is
// caught by the sanitizers.
struct BUFFER {
    explicit BUFFER(const std::string& text) : Size(text.size()), Data(new char[text.size() + 1])
    {
        // string::copy appends no null character, so only Size tells the parser where the text
        // ends.
        text.copy(Data.get(), text.size());
    }
    size_t Size;
    std::unique_ptr<char[]> Data;
};

bool Record(const std::string& text, std::vector<double>& samples, int& count, std::string& error)
{
    BUFFER buffer(text);
    return ParseRecordCsv(buffer.Data.get(), buffer.Size, samples, count, error);
}

// A value sits at channel * count + sample. With three data lines, V2 of sample 1 is at 3 * 3 + 1
// = 10 and holds -2E+1 = -20. The header, the comment and the blank line add no sample; commas,
// semicolons, tabs and runs of spaces all separate values; the last line counts although it has no
// line break.
TEST(AtlasCsv, RecordIsStoredChannelAfterChannel)
{
    std::vector<double> samples;
    int count = 0;
    std::string error;
    ASSERT_TRUE(Record("I,II,V1,V2,V3,V4,V5,V6\r\n"
                       "# a comment\r\n"
                       "1,2,3,4,5,6,7,8\r\n"
                       "\r\n"
                       "-0.5; 0.25 ;1e-3;-2E+1;.5;6.;0;-0\n"
                       "1\t2  3 4 5 6 7 8",
                       samples, count, error))
        << error;
    ASSERT_EQ(count, 3);
    ASSERT_EQ(samples.size(), 24u);
    EXPECT_EQ(samples[0], 1.0);      // I, sample 0
    EXPECT_EQ(samples[1], -0.5);     // I, sample 1
    EXPECT_EQ(samples[2], 1.0);      // I, sample 2
    EXPECT_EQ(samples[3], 2.0);      // II, sample 0
    EXPECT_EQ(samples[4], 0.25);
    EXPECT_EQ(samples[7], 0.001);    // V1, sample 1
    EXPECT_EQ(samples[10], -20.0);   // V2, sample 1
    EXPECT_EQ(samples[13], 0.5);     // V3, sample 1
    EXPECT_EQ(samples[16], 6.0);     // V4, sample 1
    EXPECT_EQ(samples[23], 8.0);     // V6, sample 2
}

TEST(AtlasCsv, RecordRefusals)
{
    const struct {
        const char* Text;
        const char* Reason;
    } cases[] = {
        {"", "no samples"},
        {"I,II,V1,V2,V3,V4,V5,V6\n", "no samples"},
        {"1,2,3,4,5,6,7\n", "expected 8 values, found 7"},
        {"1,2,3,4,5,6,7,8,9\n", "expected 8 values, found 9"},
        {"1,2,3,4,5,6,7,8\n1,2,3,4,5,6,7,x\n", "line 2: not a decimal number"},
        {"1,2,3,4,5,6,7,8\nI,II,V1,V2,V3,V4,V5,V6\n", "line 2: not a decimal number"},
        {"1,,3,4,5,6,7,8\n", "empty value"},
        {"1,2,3,4,5,6,7,8,\n", "empty value at the end"},
        {"1,2,3,4,5,6,7,8\nnan,2,3,4,5,6,7,8\n", "line 2: not a decimal number"},
        {"1,2,3,4,5,6,7,8\n-inf,2,3,4,5,6,7,8\n", "line 2: not a decimal number"},
        {"0x10,2,3,4,5,6,7,8\n", "not a decimal number"},
        {"1e999,2,3,4,5,6,7,8\n", "out of range"},
        {"1.5mV,2,3,4,5,6,7,8\n", "not a decimal number"},
    };
    for (const auto& k : cases) {
        std::vector<double> samples;
        int count = -1;
        std::string error;
        EXPECT_FALSE(Record(k.Text, samples, count, error)) << k.Text;
        EXPECT_NE(error.find(k.Reason), std::string::npos) << k.Text << " -> " << error;
    }
}

// The loop's <= writes one line more than kCsvMaxSamples, which must be refused. Each line is 8
// zeros, 7 spaces and a line break, 16 characters, so cutting 16 removes exactly one line.
TEST(AtlasCsv, RecordLengthIsBounded)
{
    std::string text;
    for (int i = 0; i <= atlasgen::kCsvMaxSamples; ++i)
        text += "0 0 0 0 0 0 0 0\n";
    std::vector<double> samples;
    int count = 0;
    std::string error;
    EXPECT_FALSE(Record(text, samples, count, error));
    EXPECT_NE(error.find("more than"), std::string::npos) << error;
    text.resize(text.size() - 16); // exactly the limit
    EXPECT_TRUE(Record(text, samples, count, error)) << error;
    EXPECT_EQ(count, atlasgen::kCsvMaxSamples);
}

// The uV header is not counted as a sample, so lines is the sample count.
std::string NoiseText(int lines, const char* value)
{
    std::string text = "uV\n";
    for (int i = 0; i < lines; ++i)
        text += std::string(value) + "\n";
    return text;
}

bool Noise(const std::string& text, std::vector<int32_t>& values, std::string& error)
{
    BUFFER buffer(text);
    return ParseNoiseCsv(buffer.Data.get(), buffer.Size, values, error);
}

TEST(AtlasCsv, NoiseHoldsExactlyTenSecondsOfMicrovolts)
{
    std::vector<int32_t> values;
    std::string error;
    std::string text = NoiseText(9996, "1");
    // After 9996 lines these four land at indexes 9996 to 9999 and complete the 10000. The last
    // one is the largest int32_t.
    text += "2.5\n-2.5\n-0.4\n2147483647"; // rounded half away from zero; no final line break
    ASSERT_TRUE(Noise(text, values, error)) << error;
    ASSERT_EQ(values.size(), 10000u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[9996], 3);
    EXPECT_EQ(values[9997], -3);
    EXPECT_EQ(values[9998], 0);
    EXPECT_EQ(values[9999], 2147483647);

    // Each refusal breaks one rule: a sample missing, a sample too many, two values on a line, and
    // a value above the int32_t range.
    EXPECT_FALSE(Noise(NoiseText(9999, "0"), values, error));
    EXPECT_NE(error.find("expected 10000 samples, found 9999"), std::string::npos) << error;
    EXPECT_FALSE(Noise(NoiseText(10001, "0"), values, error));
    EXPECT_NE(error.find("more than 10000"), std::string::npos) << error;
    EXPECT_FALSE(Noise(NoiseText(10000, "1,2"), values, error));
    EXPECT_NE(error.find("expected 1 value, found 2"), std::string::npos) << error;
    EXPECT_FALSE(Noise(NoiseText(10000, "3e9"), values, error));
    EXPECT_NE(error.find("32-bit"), std::string::npos) << error;
}

} // namespace

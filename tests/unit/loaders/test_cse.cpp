// CSE records: the DCD and text parsers on memory, and the load through the
// exported function.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/buffers.h"
#include "engine/record.h"
#include "loaders/cse.h"
#include "loader_files.h"

namespace {

// A DCD file: the count field, then four lead groups in which value k of
// frame i of group g is g * 10000 + i * 10 + k microvolts (lead group 1 and
// the third value of group 0 unused), then extra trailing bytes.
std::string MakeDCD(const char countField[4], int count, size_t trailing = 1)
{
    std::string bytes(kCSEDCDSampleOffset, '\0');
    std::memcpy(&bytes[kCSEDCDCountOffset], countField, kCSEDCDCountSize);
    for (int g = 0; g < 4; ++g) {
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < 3; ++k) {
                int value = g * 10000 + i * 10 + k;
                bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
                bytes.push_back(static_cast<char>(value & 0xFF));
            }
        }
    }
    return bytes + std::string(trailing, '\0');
}

bool ParseDCD(const std::string& bytes, PARSED_RECORD& record)
{
    return ParseCSEDCD(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), record);
}

bool ParseText(const std::string& text, PARSED_RECORD& record)
{
    return ParseCSEText(reinterpret_cast<const unsigned char*>(text.data()), text.size(), record);
}

std::string Line(const std::vector<int>& columns, const char* separator = " ")
{
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        line += (i ? separator : "") + std::to_string(columns[i]);
    }
    return line + "\n";
}

const std::vector<int> kExampleLine = {100, -50, 0, 0, 0, 0, 250, 500, 750, 1000, 1250, 1500};
const double kExampleMillivolts[8] = {0.1, -0.05, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5};

TEST(CSEDCD, LeadGroupsGoToTheirBuffers)
{
    PARSED_RECORD record;
    ASSERT_TRUE(ParseDCD(MakeDCD("3   ", 3), record));
    ASSERT_EQ(record.SampleCount, 3u);
    EXPECT_EQ(record.SampleRate, 500u);
    ASSERT_EQ(record.NumberOfChannels, 8);
    // Buffer c takes value k of group g.
    const int group[8] = {0, 0, 2, 2, 2, 3, 3, 3};
    const int value[8] = {0, 1, 0, 1, 2, 0, 1, 2};
    for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(record.Channel(c)[i], (group[c] * 10000 + i * 10 + value[c]) / 1000.0)
                << "buffer " << c << " sample " << i;
        }
    }
}

TEST(CSEDCD, SignedBigEndianMicrovolts)
{
    std::string bytes = MakeDCD("0001", 1);
    bytes[kCSEDCDSampleOffset] = static_cast<char>(0xFF);
    bytes[kCSEDCDSampleOffset + 1] = 0x38;
    PARSED_RECORD record;
    ASSERT_TRUE(ParseDCD(bytes, record));
    EXPECT_DOUBLE_EQ(record.Channel(0)[0], -0.2);
}

TEST(CSEDCD, FileMustExtendPastTheLastGroup)
{
    PARSED_RECORD record;
    // 5000 samples need more than 3000 + 24 * 5000 bytes.
    EXPECT_FALSE(ParseDCD(MakeDCD("5000", 5000, 0), record));
    EXPECT_EQ(record.Samples, nullptr);
    EXPECT_TRUE(ParseDCD(MakeDCD("5000", 5000, 1), record));
    EXPECT_EQ(record.SampleCount, 5000u);
    // A count the file cannot hold, whatever it claims.
    EXPECT_FALSE(ParseDCD(MakeDCD("9999", 10, 100), record));
    EXPECT_FALSE(ParseDCD(MakeDCD("-001", 0, 100), record));
    // Reading stops at the first non-digit; a field without digits is 0.
    EXPECT_TRUE(ParseDCD(MakeDCD("12ab", 12), record));
    EXPECT_EQ(record.SampleCount, 12u);
    EXPECT_TRUE(ParseDCD(MakeDCD("abcd", 0), record));
    EXPECT_EQ(record.SampleCount, 0u);
    // 40 bytes or less: no count field to read.
    std::string small = MakeDCD("0000", 0).substr(0, 40);
    EXPECT_FALSE(ParseDCD(small, record));
    EXPECT_FALSE(ParseDCD(MakeDCD("0001", 1).substr(0, 41), record));
}

TEST(CSEText, TwelveColumnsGiveTheEightLeads)
{
    struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"spaces", Line(kExampleLine)},
        {"tabs and CR LF", "  " + Line(kExampleLine, "\t").substr(0, Line(kExampleLine, "\t").size() - 1) + " \r\n"},
        {"more columns", Line({100, -50, 0, 0, 0, 0, 250, 500, 750, 1000, 1250, 1500, 77, 88})},
        {"text in a column", "100 -50 a b c d 250 500 750 1000x 1250 1500\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PARSED_RECORD record;
        ASSERT_TRUE(ParseText(c.Text, record));
        ASSERT_EQ(record.SampleCount, 1u);
        for (int channel = 0; channel < 8; ++channel) {
            EXPECT_DOUBLE_EQ(record.Channel(channel)[0], kExampleMillivolts[channel]) << channel;
        }
    }
}

TEST(CSEText, FirstEmptyLineEndsTheRecord)
{
    std::string lines;
    for (int i = 0; i < 100; ++i) {
        lines += Line(kExampleLine);
    }
    PARSED_RECORD record;
    // Whatever follows the blank line is not read, not even a bad line.
    ASSERT_TRUE(ParseText(lines + "   \n" + Line({1, 2, 3}) + Line(kExampleLine), record));
    EXPECT_EQ(record.SampleCount, 100u);
    ASSERT_TRUE(ParseText("\n" + lines, record));
    EXPECT_EQ(record.SampleCount, 0u);
    // CR alone ends a line too, and CR LF is one line end, not an empty line.
    ASSERT_TRUE(ParseText("1 2 3 4 5 6 7 8 9 10 11 12\r1 2 3 4 5 6 7 8 9 10 11 12\r\n" + Line(kExampleLine), record));
    EXPECT_EQ(record.SampleCount, 3u);
    EXPECT_DOUBLE_EQ(record.Channel(7)[1], 0.012);
}

TEST(CSEText, BadLinesRefuseTheFile)
{
    std::string good = Line(kExampleLine);
    std::string longLine = "1 2 3 4 5 6 7 8 9 10 11 12" + std::string(1000, ' ') + "13\n";
    const std::string refused[] = {
        good + Line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) + good, // eleven columns in the middle
        good + longLine,                                         // 1026 characters
    };
    for (const std::string& text : refused) {
        PARSED_RECORD record;
        EXPECT_FALSE(ParseText(text, record));
        EXPECT_EQ(record.Samples, nullptr);
    }
    // 1023 characters fit, and so does white space around them.
    std::string fits = "1 2 3 4 5 6 7 8 9 10 11 12" + std::string(995, ' ') + "13";
    ASSERT_EQ(fits.size(), 1023u);
    PARSED_RECORD record;
    EXPECT_TRUE(ParseText("\t" + fits + std::string(50, ' ') + "\n", record));
    EXPECT_EQ(record.SampleCount, 1u);
}

class CSELoad : public LoaderFiles {};

TEST_F(CSELoad, ReaderChosenByThePath)
{
    // Eight samples of text; as DCD the same bytes are too short to load.
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += Line(kExampleLine);
    }
    struct {
        const char* File;
        bool AsDCD;
    } cases[] = {{"rec.DCD", true}, {"x.dcd.txt", true}, {"rec.txt", false}, {"rec", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        HeaderGuard header(PULXLoadDatabaseCSE(Write(c.File, text).c_str()));
        EXPECT_EQ(header.get() == nullptr, c.AsDCD);
    }
    HeaderGuard dcd(PULXLoadDatabaseCSE(Write("rec.dcd", MakeDCD("0002", 2)).c_str()));
    ASSERT_NE(dcd.get(), nullptr);
    EXPECT_EQ(dcd->NumberOfSamples, 2);
}

TEST_F(CSELoad, DescriptionAndBuffers)
{
    HeaderGuard header(PULXLoadDatabaseCSE(Write("MO1_001.txt", Line(kExampleLine) + Line(kExampleLine)).c_str()));
    ExpectDescription(header.get(), "MO1_001", 8, 500, 2);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(EngineBuffer(c), std::vector<double>(2, kExampleMillivolts[c]));
    }
    EXPECT_EQ(g_WaveformType, WT_CSE);
    EXPECT_EQ(g_nSampleRate, 500u);
    EXPECT_TRUE(ValidateECGData());
}

// A file that fails anywhere leaves the record loaded before as it was, also
// when the bad line comes after good ones.
TEST_F(CSELoad, FailedLoadLeavesThePreviousRecord)
{
    HeaderGuard previous(PULXLoadDatabaseAHA(Write("prev.txt", "400,400\n").c_str()));
    ASSERT_NE(previous.get(), nullptr);
    ENGINE_SNAPSHOT before = TakeEngineSnapshot();
    const std::string failing[] = {
        Path("missing.txt"),
        Write("bad.txt", Line(kExampleLine) + Line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) + Line(kExampleLine)),
        Write("short.dcd", MakeDCD("0100", 10)),
        Write("tiny.dcd", std::string(40, '1')),
    };
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        EXPECT_EQ(PULXLoadDatabaseCSE(path.c_str()), nullptr);
        ExpectEngineUnchanged(before);
    }
    EXPECT_EQ(PULXLoadDatabaseCSE(nullptr), nullptr);
    ExpectEngineUnchanged(before);
    EXPECT_TRUE(ValidateECGData());
}

TEST_F(CSELoad, FixtureFilesHoldTheSameRecord)
{
    HeaderGuard text(PULXLoadDatabaseCSE(PULX_TEST_DATA "/loaders/cse_mo1_001.txt"));
    ASSERT_NE(text.get(), nullptr);
    std::vector<std::vector<double>> textBuffers;
    for (int c = 0; c < 8; ++c) {
        textBuffers.push_back(EngineBuffer(c));
    }
    HeaderGuard dcd(PULXLoadDatabaseCSE(PULX_TEST_DATA "/loaders/cse_mo1_001.dcd"));
    ASSERT_NE(dcd.get(), nullptr);
    EXPECT_EQ(text->NumberOfSamples, 500);
    EXPECT_EQ(dcd->NumberOfSamples, 500);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(EngineBuffer(c), textBuffers[c]) << "buffer " << c;
    }
    EXPECT_STREQ(dcd->RecordName, "cse_mo1_001");
}

} // namespace

// The maker's database format: the parser on memory, and the load through
// the exported function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/buffers.h"
#include "engine/record.h"
#include "loaders/nordavik.h"
#include "loader_files.h"

namespace {

// Feeds small text records to a parser and a loader and compares what comes out, sample by sample,
// with values in millivolts. The parser tests go through Parse and read channels back with
// Channel, so they touch no engine state. The load tests write real files and look at the returned
// header, the engine buffers and globals such as g_nSampleRate. Those globals outlive a load,
// which is why the failure test compares them with a snapshot taken beforehand.
bool Parse(const std::string& text, PARSED_RECORD& record)
{
    return ParseNordavik(reinterpret_cast<const unsigned char*>(text.data()), text.size(), record);
}

// Copies a channel into a vector so that one EXPECT_EQ compares length and samples together. A
// record with no samples returns early, before its channel pointers are asked for.
std::vector<double> Channel(const PARSED_RECORD& record, int channel)
{
    if (record.SampleCount == 0) {
        return {};
    }
    return std::vector<double>(record.Channel(channel), record.Channel(channel) + record.SampleCount);
}

enum Buffer { I, II, V1, V2, V3, V4, V5, V6 };

struct SECTION_CASE {
    // The name generator below hands this to gtest, so it must be unique and hold only letters,
    // digits and underscores.
    const char* Name;
    std::string Text;
    uint32_t Rate;
    uint64_t Count;
    Buffer Lead;                  // the buffer checked
    std::vector<double> Samples;  // its samples; the others must be 0
    Buffer Other = I;             // a second buffer checked when OtherSamples is not empty
    std::vector<double> OtherSamples = {};
};

class NordavikSections : public ::testing::TestWithParam<SECTION_CASE> {};

TEST_P(NordavikSections, FillsTheLeads)
{
    const SECTION_CASE& c = GetParam();
    PARSED_RECORD record;
    ASSERT_TRUE(Parse(c.Text, record));
    EXPECT_EQ(record.SampleRate, c.Rate);
    ASSERT_EQ(record.SampleCount, c.Count);
    ASSERT_EQ(record.NumberOfChannels, 8);
    // All eight channels are compared, so a sample that lands in the wrong lead fails the case
    // too.
    for (int b = 0; b < 8; ++b) {
        std::vector<double> expected(c.Count, 0.0);
        if (b == c.Lead) {
            // Samples needs exactly Count entries, since vectors of different length are unequal.
            // The V6 case has one sample line for a count of 2 and so expects 0.013 and then 0.0.
            expected = c.Samples;
        } else if (b == c.Other && !c.OtherSamples.empty()) {
            expected = c.OtherSamples;
        }
        EXPECT_EQ(Channel(record, b), expected) << "buffer " << b;
    }
}

// Sample lines are in thousandths of the expected values: 100 becomes 0.1. In FractionsCutOff the
// rate 250.9 becomes 250 and the count 2.99 becomes 2, yet the sample 1.5 keeps its fraction as
// 0.0015, and the unreadable xyz counts as 0. SilentRecord stops after the count, without a start
// line, and still yields 1000 zeros.
INSTANTIATE_TEST_SUITE_P(
    Layouts, NordavikSections,
    ::testing::Values(
        SECTION_CASE{"ExtraSamplesIgnored", "500\n3\nSTART\nLead I\n100\n200\n300\n400\n", 500, 3, I, {0.1, 0.2, 0.3}},
        SECTION_CASE{"LeadNamesInAnyCase", "250\n2\n  start \r\nlead ii\r\n-5\r\n5\r\n", 250, 2, II, {-0.005, 0.005}},
        // A leading blank keeps a line from naming a lead: it is a sample (0).
        SECTION_CASE{"LeadingBlankIsASample", "250\n3\nstart\nV2\n7\n Lead II\n9\n", 250, 3, V2, {0.007, 0.0, 0.009}},
        SECTION_CASE{"SamplesBeforeTheFirstLeadIgnored", "250\n2\nstart\n11\n12\nV6\n13\n", 250, 2, V6, {0.013, 0.0}},
        // A second section starts the lead again; what it does not reach stays.
        SECTION_CASE{"SecondSectionOverwrites", "250\n3\nstart\nV3\n1\n2\n3\nV3\n10\n", 250, 3, V3, {0.01, 0.002, 0.003}},
        SECTION_CASE{"TwoLeads", "250\n2\nstart\nV1\n1\n2\nV5\n3\n4\n", 250, 2, V1, {0.001, 0.002}, V5, {0.003, 0.004}},
        SECTION_CASE{"FractionsCutOff", "250.9\n2.99\nstart\nV4\n1.5\nxyz\n", 250, 2, V4, {0.0015, 0.0}},
        SECTION_CASE{"SilentRecord", "250\n1000\n", 250, 1000, I, std::vector<double>(1000, 0.0)},
        SECTION_CASE{"NoPreambleAtAll", "", 0, 0, I, {}}),
    [](const ::testing::TestParamInfo<SECTION_CASE>& info) { return std::string(info.param.Name); });

TEST(Nordavik, RefusedFiles)
{
    // One character more than the longest line allowed, 255.
    std::string longLine(256, '1');
    struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"keyword other than start", "500\n3\nbegin\nLead I\n1\n"},
        {"negative count", "500\n-3\nstart\n"},
        {"negative rate", "-500\n3\nstart\n"},
        {"count beyond 32 bits", "500\n1e12\nstart\n"},
        {"rate beyond 32 bits", "9e9\n3\nstart\n"},
        // Far more samples than the silent allowance, and far more than the
        // file's lines could fill.
        {"count the file cannot hold", "500\n1000000\nstart\nLead I\n1\n"},
        {"line longer than 255 characters", "500\n3\nstart\nLead I\n" + longLine + "\n"},
        {"long preamble line", longLine + "\n3\nstart\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new record for each case, so the null Samples below shows that this very refusal
        // attached no sample memory.
        PARSED_RECORD record;
        EXPECT_FALSE(Parse(c.Text, record));
        EXPECT_EQ(record.Samples, nullptr);
    }
}

TEST(Nordavik, CountBackedByTheFileIsAccepted)
{
    // 70000 samples are above the silent allowance, but the file holds them.
    const uint64_t count = kNordavikSilentSamples + 4464;
    std::string text = "1000\n" + std::to_string(count) + "\nstart\nV1\n";
    // Each sample line is two bytes, "5" and the line feed, so 70000 samples add 140000 bytes.
    text.reserve(text.size() + count * 2);
    for (uint64_t i = 0; i < count; ++i) {
        text += "5\n";
    }
    PARSED_RECORD record;
    ASSERT_TRUE(Parse(text, record));
    EXPECT_EQ(record.SampleCount, count);
    // The last sample shows that the section was read to its end and not just up to the silent
    // allowance of 65536.
    EXPECT_DOUBLE_EQ(record.Channel(V1)[count - 1], 0.005);
}

class NordavikLoad : public LoaderFiles {};

TEST_F(NordavikLoad, DescriptionAndState)
{
    HeaderGuard header(PULXLoadDatabaseNordavik(Write("demo", "500\n3\nstart\nLead I\n100\n200\n300\n").c_str()));
    ExpectDescription(header.get(), "demo", 8, 500, 3);
    EXPECT_EQ(g_WaveformType, WT_NORDAVIK);
    EXPECT_EQ(g_nSampleRate, 500u);
    EXPECT_EQ(EngineBuffer(0), (std::vector<double>{0.1, 0.2, 0.3}));
    // Buffer 7 is V6, which has no section in the file: it is filled with zeros to the full count.
    EXPECT_EQ(EngineBuffer(7), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST_F(NordavikLoad, FailedLoadLeavesThePreviousRecord)
{
    // A record of another format is loaded first, so that there is a state which a failing load
    // could disturb. The snapshot must come after it.
    HeaderGuard previous(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_NOISE_NONE));
    ASSERT_NE(previous.get(), nullptr);
    ENGINE_SNAPSHOT before = TakeEngineSnapshot();
    // The first path fails because there is no file, the other two because their content is
    // refused.
    const std::string failing[] = {Path("missing"), Write("begin.txt", "500\n3\nbegin\n"),
                                   Write("negative.txt", "500\n-1\nstart\n")};
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        EXPECT_EQ(PULXLoadDatabaseNordavik(path.c_str()), nullptr);
        ExpectEngineUnchanged(before);
    }
    EXPECT_TRUE(ValidateECGData());
}

// A count of 0 loads, but there is nothing to play.
TEST_F(NordavikLoad, EmptyRecordCannotPlay)
{
    // The file ends after the rate, so the count is taken as 0.
    HeaderGuard header(PULXLoadDatabaseNordavik(Write("rate_only.txt", "250\n").c_str()));
    ASSERT_NE(header.get(), nullptr);
    EXPECT_EQ(header->NumberOfSamples, 0);
    EXPECT_EQ(header->SamplingFrequency, 250);
    EXPECT_FALSE(ValidateECGData());
}

TEST_F(NordavikLoad, FixtureFile)
{
    HeaderGuard header(PULXLoadDatabaseNordavik(PULX_TEST_DATA "/loaders/nordavik_demo.txt"));
    ASSERT_NE(header.get(), nullptr);
    EXPECT_STREQ(header->RecordName, "nordavik_demo");
    EXPECT_EQ(header->SamplingFrequency, 250);
    EXPECT_EQ(header->NumberOfSamples, 250);
    // Every lead has its section: the R peak, 0.9716 mV times the lead's
    // scale, stands at 200 ms (sample 50) in each.
    const double scale[8] = {1.0, 1.2, -0.6, -1.0, 0.3, 1.3, 1.1, 0.8};
    // The scales stand in buffer order: buffer 2 is V1 and must hold -0.6 * 0.9716 = -0.58296. The
    // tolerance of 0.0005 is half the step between two whole-number samples.
    for (int c = 0; c < 8; ++c) {
        EXPECT_NEAR(EngineBuffer(c)[50], scale[c] * 0.9716, 0.0005) << "buffer " << c;
    }
    EXPECT_TRUE(ValidateECGData());
}

} // namespace

// AHA records: the text and packed parsers on memory, and the load through
// the exported function.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "engine/buffers.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "loaders/aha.h"
#include "loader_files.h"

namespace {

PARSED_RECORD ParseText(const std::string& text, bool expected = true)
{
    PARSED_RECORD record;
    EXPECT_EQ(ParseAHAText(reinterpret_cast<const unsigned char*>(text.data()), text.size(), record), expected)
        << text.substr(0, 60);
    return record;
}

struct TEXT_CASE {
    const char* Name;
    std::string Text;
    std::vector<double> Channel1;
    std::vector<double> Channel2;
};

class AHATextCases : public ::testing::TestWithParam<TEXT_CASE> {};

TEST_P(AHATextCases, ParsesSamplesInMillivolts)
{
    const TEXT_CASE& c = GetParam();
    PARSED_RECORD record = ParseText(c.Text);
    ASSERT_EQ(record.SampleCount, c.Channel1.size());
    EXPECT_EQ(record.SampleRate, 250u);
    for (size_t i = 0; i < c.Channel1.size(); ++i) {
        EXPECT_DOUBLE_EQ(record.Channel(0)[i], c.Channel1[i]) << "sample " << i;
        EXPECT_DOUBLE_EQ(record.Channel(1)[i], c.Channel2[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AHATextCases,
    ::testing::Values(
        TEXT_CASE{"AnnotationAfterTheValues", "400,-800,\"N\"\r\n", {1.0}, {-2.0}},
        TEXT_CASE{"SpacesAndCommas", "  400 , 200\n-40   20\n", {1.0, -0.1}, {0.5, 0.05}},
        TEXT_CASE{"BlankLinesSkippedAnyLineEnd", "\r\n  \n4,8\r\r12,16\n\n", {0.01, 0.03}, {0.02, 0.04}},
        // A line with one value counts but stores nothing: the later samples
        // move up and the last one stays 0.
        TEXT_CASE{"OneValueLineCountsOnly", "400,400\n800\n1200,1200\n", {1.0, 3.0, 0.0}, {1.0, 3.0, 0.0}},
        TEXT_CASE{"NoNumbersReadAsZero", "abc,def\nnan,inf\n1e999,-1e999\n", {0, 0, 0}, {0, 0, 0}},
        TEXT_CASE{"FractionsAndExponents", "+2.5e2,0.5\n", {0.625}, {0.00125}},
        TEXT_CASE{"Empty", "", {}, {}}),
    [](const ::testing::TestParamInfo<TEXT_CASE>& info) { return std::string(info.param.Name); });

TEST(AHAText, LineLongerThanTheBufferIsRefused)
{
    std::string fits(255, ' ');
    fits.replace(0, 7, "400,800");
    fits.back() = '1'; // 255 characters of text
    EXPECT_EQ(ParseText(fits + "\n").SampleCount, 1u);
    // Trailing white space does not count against the limit.
    EXPECT_EQ(ParseText("400,800" + std::string(1000, ' ') + "\n").SampleCount, 1u);
    // One more character would be dropped, and with it perhaps a value.
    PARSED_RECORD refused = ParseText("1,2\n" + fits + "2\n3,4\n", false);
    EXPECT_EQ(refused.SampleCount, 0u);
    EXPECT_EQ(refused.Samples, nullptr);
}

TEST(AHAText, DecimalPointIsFixedWhateverTheLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma on this system";
    }
    PARSED_RECORD record = ParseText("600.5 100\n");
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(record.SampleCount, 1u);
    EXPECT_DOUBLE_EQ(record.Channel(0)[0], 600.5 / 400.0);
}

TEST(AHABinary, FiveByteRecordsLittleEndian)
{
    // Two whole records and two bytes of a third; 0x18 0xFC is -1000 units.
    const unsigned char bytes[12] = {0x90, 0x01, 0x18, 0xFC, 0x77, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x01, 0x02};
    PARSED_RECORD record;
    ASSERT_TRUE(ParseAHABinary(bytes, sizeof bytes, record));
    ASSERT_EQ(record.SampleCount, 2u);
    EXPECT_EQ(record.SampleRate, 250u);
    EXPECT_DOUBLE_EQ(record.Channel(0)[0], 1.0);
    EXPECT_DOUBLE_EQ(record.Channel(1)[0], -2.5);
    EXPECT_DOUBLE_EQ(record.Channel(0)[1], 32767 / 400.0);
    EXPECT_DOUBLE_EQ(record.Channel(1)[1], -32768 / 400.0);
    ASSERT_TRUE(ParseAHABinary(bytes, 4, record));
    EXPECT_EQ(record.SampleCount, 0u);
}

class AHALoad : public LoaderFiles {};

// The same bytes read as text give 1 mV and 2 mV; as packed, other values.
const char kBothWays[] = "400,800\n  ";

TEST_F(AHALoad, ReaderChosenByThePath)
{
    struct {
        const char* File;
        bool Loads;
        bool AsText;
    } cases[] = {
        {"REC100.TXT", true, true}, {"rec100.ecg", true, false}, {"rec.txt.ecg", true, true},
        {"rec100.dat", false, false}, {"rec.ECG", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        HeaderGuard header(PULXLoadDatabaseAHA(Write(c.File, kBothWays).c_str()));
        ASSERT_EQ(header.get() != nullptr, c.Loads);
        if (!c.Loads) {
            continue;
        }
        EXPECT_EQ(g_WaveformType, WT_AHA);
        EXPECT_EQ(g_nSampleRate, 250u);
        // Text: one line; packed: two 5-byte records.
        std::vector<double> channel1 = EngineBuffer(0);
        ASSERT_EQ(channel1.size(), c.AsText ? 1u : 2u);
        if (c.AsText) {
            EXPECT_DOUBLE_EQ(channel1[0], 1.0);
        } else {
            EXPECT_DOUBLE_EQ(channel1[0], ('4' | ('0' << 8)) / 400.0);
        }
    }
}

TEST_F(AHALoad, DescriptionOfATwoChannelRecord)
{
    HeaderGuard header(PULXLoadDatabaseAHA(Write("1201.txt", "400,-800\n800,-400\n4,4\n").c_str()));
    ExpectDescription(header.get(), "1201", 2, 250, 3);
    EXPECT_EQ(EngineBuffer(1), (std::vector<double>{-2.0, -1.0, 0.01}));
    EXPECT_EQ(g_iECGSignalNumber, 2);
    EXPECT_TRUE(ValidateECGData());

    HeaderGuard longName(PULXLoadDatabaseAHA(Write("a_very_long_record_name.ecg", "12345").c_str()));
    ASSERT_NE(longName.get(), nullptr);
    EXPECT_STREQ(longName->RecordName, "a_very_long_rec");
}

// A load that fails leaves the record that was loaded before playable as it
// was: neither the kind nor the buffers change.
TEST_F(AHALoad, FailedLoadLeavesThePreviousRecord)
{
    HeaderGuard atlas(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_CAL20000, CTSCSE_NOISE_NONE));
    ASSERT_NE(atlas.get(), nullptr);
    ENGINE_SNAPSHOT before = TakeEngineSnapshot();
    const std::string tooLong = "1,2\n" + std::string(300, '7') + "\n";
    const std::string failing[] = {Path("missing.txt"), Write("record.dat", "400,400\n"),
                                   Write("long.txt", tooLong), Folder("folder.ecg")};
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        EXPECT_EQ(PULXLoadDatabaseAHA(path.c_str()), nullptr);
        ExpectEngineUnchanged(before);
        EXPECT_TRUE(ValidateECGData());
    }
    EXPECT_EQ(PULXLoadDatabaseAHA(nullptr), nullptr);
    ExpectEngineUnchanged(before);
    EXPECT_TRUE(PULXGetWaveformSignal(0, 1, [](double, double*, bool) {}));
}

// The state an AHA kind over fewer than two buffers would be in (the last
// waveform had one buffer): nothing may play or be previewed from it.
TEST_F(AHALoad, AHAKindOverOneBufferIsNotPlayable)
{
    {
        CAutoCriticalSection lock(g_CriticalSection);
        g_WaveformType = WT_MIT;
        g_nSampleRate = 250;
        g_nSampleCount = 100;
        ASSERT_TRUE(ReallocateECGDataBuffer(1));
        g_WaveformType = WT_AHA;
    }
    EXPECT_FALSE(ValidateECGData());
    EXPECT_FALSE(PULXGetWaveformSignal(0, 1, [](double, double*, bool) {}));
}

TEST_F(AHALoad, EmptyFileLoadsARecordThatCannotPlay)
{
    HeaderGuard header(PULXLoadDatabaseAHA(Write("empty.txt", "").c_str()));
    ASSERT_NE(header.get(), nullptr);
    EXPECT_EQ(header->NumberOfSamples, 0);
    EXPECT_EQ(g_WaveformType, WT_AHA);
    EXPECT_FALSE(ValidateECGData());
    EXPECT_FALSE(PULXGetWaveformSignal(0, 1, [](double, double*, bool) {}));
}

TEST_F(AHALoad, FixtureFiles)
{
    HeaderGuard text(PULXLoadDatabaseAHA(PULX_TEST_DATA "/loaders/aha_1001.txt"));
    ASSERT_NE(text.get(), nullptr);
    std::vector<double> textChannel1 = EngineBuffer(0);
    std::vector<double> textChannel2 = EngineBuffer(1);
    HeaderGuard packed(PULXLoadDatabaseAHA(PULX_TEST_DATA "/loaders/aha_1001.ecg"));
    ASSERT_NE(packed.get(), nullptr);
    // Both files hold the same two seconds of samples.
    EXPECT_EQ(text->NumberOfSamples, 500);
    EXPECT_EQ(packed->NumberOfSamples, 500);
    EXPECT_EQ(EngineBuffer(0), textChannel1);
    EXPECT_EQ(EngineBuffer(1), textChannel2);
    EXPECT_STREQ(packed->RecordName, "aha_1001");
}

} // namespace

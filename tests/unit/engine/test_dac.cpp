// DAC codes and the DAC calibration file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/fixed_paths.h"
#include "unit/engine/engine_state.h"

namespace {

// Checks how millivolts become output codes, and how a calibration table gets into memory and
// corrects those codes. The first group of tests sets the engine's globals by hand and calls DAC
// directly. The parser tests fill a table of their own from text and need no engine state. The
// load tests go the whole way, from a file on disk through LoadDACFile to the corrected code.
// Because the globals are process-wide, the engine fixtures reset them around each test, which
// therefore starts with 12 bits, a 5 mV range, no correction and no noise.
class DACTest : public EngineTest {};

struct CodeCase {
    double MilliVolts;
    int Code12;
};

// Zero sits at 2048 and the 5 mV range spans 2000 codes, so 1 mV is 400 codes: 2.5 mV gives 2048 +
// 1000 = 3048. Input beyond the range is limited first, so 6 mV gives the code of 5 mV. The
// fraction is cut off: -0.0012 mV lands at 2047.52 and becomes 2047.
TEST_F(DACTest, TwelveBitCodesWithoutCalibration)
{
    const CodeCase cases[] = {{0.0, 2048},  {5.0, 4048},    {-5.0, 48},     {6.0, 4048},
                              {-60.0, 48},  {2.5, 3048},    {0.0012, 2048}, {-0.0012, 2047},
                              {NAN, 2048},  {INFINITY, 4048}};
    for (const CodeCase& c : cases) {
        for (int channel = 0; channel < 8; ++channel) {
            EXPECT_EQ(DAC(c.MilliVolts, channel), c.Code12) << c.MilliVolts << " mV, channel " << channel;
        }
    }
}

// Here zero is 32768 and 1 mV is 6400 codes, so 5 mV gives 32768 + 32000 = 64768, and 9 mV is
// limited to the same code.
TEST_F(DACTest, SixteenBitCodes)
{
    g_nDACBit = 1;
    g_bDACAvailable = 1; // no correction on 16-bit devices
    g_DACError[0][2048] = 5000.0;
    EXPECT_EQ(DAC(0.0, 0), 32768);
    EXPECT_EQ(DAC(5.0, 0), 64768);
    EXPECT_EQ(DAC(-5.0, 0), 768);
    EXPECT_EQ(DAC(9.0, 3), 64768);
}

TEST_F(DACTest, RangeFollowsTheFullScale)
{
    // Doubling the range halves the step to 200 codes per mV, so 5 mV now gives 2048 + 1000.
    SetOutputVoltageRange(10.0);
    EXPECT_EQ(DAC(5.0, 0), 3048);
    SetOutputVoltageRange(0.0); // ignored: no range
    SetOutputVoltageRange(NAN);
    EXPECT_EQ(g_fVoltageRange, 10.0);
    EXPECT_EQ(AdjustVoltage(-12.0), -10.0);
}

TEST_F(DACTest, CalibrationCorrectsPerChannel)
{
    // The corrected code is twice the ideal code minus the table's value: 2 * 2048 - 2050 = 2046
    // for channel 0, and 2 * 2048 - 2046 = 2050 for channel 1.
    g_DACError[0][2048] = 2050.0;
    g_DACError[1][2048] = 2046.0;
    g_bDACAvailable = 1;
    EXPECT_EQ(DAC(0.0, 0), 2046);
    EXPECT_EQ(DAC(0.0, 1), 2050);
    g_WaveformType = WT_AHA; // AHA records go out uncorrected
    EXPECT_EQ(DAC(0.0, 0), 2048);
}

// With each entry equal to its own code the correction changes nothing, which leaves the rounding
// visible: 0.0015 mV lands at 2048.6 and gives 2049, where the uncorrected path would cut it to
// 2048.
TEST_F(DACTest, IdealTableRoundsInsteadOfTruncating)
{
    for (int c = 0; c < 8; ++c) {
        for (int k = 0; k < 4096; ++k) {
            g_DACError[c][k] = k;
        }
    }
    g_bDACAvailable = 1;
    EXPECT_EQ(DAC(0.0012, 2), 2048);
    EXPECT_EQ(DAC(0.0015, 2), 2049);
}

TEST_F(DACTest, CorrectedCodesStayInTwelveBits)
{
    g_bDACAvailable = 1;
    g_DACError[0][48] = 100.0;   // 2 * 48 - 100 = -4: would reach the device as 4092
    g_DACError[0][4048] = 4000.0; // 2 * 4048 - 4000 = 4096: would reach it as 0
    EXPECT_EQ(DAC(-5.0, 0), 0);
    EXPECT_EQ(DAC(5.0, 0), 4095);
}

TEST_F(DACTest, NoiseAddsToAtlasRecordsOnly)
{
    // 1000 microvolts are 1 mV, or 400 codes, hence 2448 for a zero input.
    g_NoiseData[7] = 1000; // microvolts
    g_nNoiseCurrent = 7;
    g_NoiseOn = 1;
    g_WaveformType = WT_CSE;
    EXPECT_EQ(DAC(0.0, 0), 2448);
    g_WaveformType = WT_MIT;
    EXPECT_EQ(DAC(0.0, 0), 2048);
    g_WaveformType = WT_CSE;
    g_NoiseOn = 0;
    EXPECT_EQ(DAC(0.0, 0), 2048);
    g_NoiseOn = 1;
    g_nNoiseCurrent = 10000; // out of the buffer: no noise sample
    EXPECT_EQ(DAC(0.0, 0), 2048);
}

// The calibration parser on text in memory.
class DACFileTest : public ::testing::Test {
protected:
    double table[kDACChannelCount][kDACCodeCount] = {};
    // The size is passed along, so a NUL inside the text reaches the parser. Returns the number of
    // lines read.
    size_t Parse(const std::string& text) { return ParseDACFile(text.data(), text.size(), table); }
};

// One entry of the table: channel, code, value.
struct DAC_CELL {
    int Channel;
    int Code;
    double Value;
};

// What a text stores: columns are channels (at most eight), lines are codes.
TEST_F(DACFileTest, TextAndTheEntriesItStores)
{
    // The cut falls between 7 and 8 with no separator there, so they must come out as two numbers
    // on two codes, not as 78.
    const std::string longLine = std::string(254, ' ') + "7" /* character 255: the first read ends */ + "8 9\n";
    const struct {
        const char* Name;
        std::string Text;
        std::vector<DAC_CELL> Before; // entries set before the parse
        size_t Lines;
        std::vector<DAC_CELL> Expected;
    } cases[] = {
        {"columns are channels and lines are codes",
         "0.5, 1.5,,2.5  3.5\n10 11 12 13 14 15 16 17 18\n",
         {},
         2,
         // the ninth value has no channel
         {{0, 0, 0.5}, {1, 0, 1.5}, {2, 0, 2.5}, {3, 0, 3.5}, {4, 0, 0.0}, {7, 1, 17.0}}},
        {"every line counts and only given entries change",
         "1\n\n2\r\n",
         {{1, 1, 99.0}, {0, 3, 98.0}},
         3,
         {{0, 0, 1.0}, {0, 1, 0.0} /* an empty line stores 0 for channel 0 */, {1, 1, 99.0}, {0, 2, 2.0},
          {0, 3, 98.0}}},
        {"text that is no number reads zero",
         "abc 1e400 nan 12x -3.25e1 +7 +-1 0x10\n",
         {},
         1,
         {{0, 0, 0.0}, {1, 0, 0.0}, {2, 0, 0.0}, {3, 0, 12.0}, {4, 0, -32.5}, {5, 0, 7.0}, {6, 0, 0.0}, {7, 0, 0.0}}},
        {"a tab is no separator", "1\t2 3\n", {}, 1, {{0, 0, 1.0}, {1, 0, 3.0}}},
        {"a long line continues as the next line", longLine, {}, 2, {{0, 0, 7.0}, {0, 1, 8.0}, {1, 1, 9.0}}},
        {"the text of a line ends at a NUL", std::string("5 6\0 7\n8\n", 9), {}, 2,
         {{1, 0, 6.0}, {2, 0, 0.0}, {0, 1, 8.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // All cases share one fixture object, so entries of the previous case must go before this
        // one's are set.
        std::memset(table, 0, sizeof table);
        for (const DAC_CELL& cell : c.Before) {
            table[cell.Channel][cell.Code] = cell.Value;
        }
        EXPECT_EQ(Parse(c.Text), c.Lines);
        for (const DAC_CELL& cell : c.Expected) {
            EXPECT_EQ(table[cell.Channel][cell.Code], cell.Value)
                << "channel " << cell.Channel << ", code " << cell.Code;
        }
    }
}

TEST_F(DACFileTest, LinesAfterTheLastCodeAreIgnored)
{
    std::string text;
    // Line k holds k, so entry 4095 shows that the last code is still stored while the 904 lines
    // after it are dropped.
    for (int k = 0; k < 5000; ++k) {
        text += std::to_string(k) + "\n";
    }
    EXPECT_EQ(Parse(text), 4096u);
    EXPECT_EQ(table[0][4095], 4095.0);
    EXPECT_EQ(Parse(""), 0u);
}

// LoadDACFile through the fixed path of the device's serial number.
class DACFileLoadTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The engine reset comes first. mkdtemp then writes the final name into pattern, which is
        // why that is a writable array, and the serial number must match the one in File().
        EngineTest::SetUp();
        char pattern[] = "/tmp/pulx-dac-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        SetFixedPathRoot(directory.c_str());
        SetIdentity(nullptr, nullptr, "1605042");
    }
    void TearDown() override
    {
        // The file goes first because a directory can be removed only when empty. The path root
        // and the identity are not part of the engine reset, so they are put back here.
        std::remove(File().c_str());
        std::remove(directory.c_str());
        SetFixedPathRoot(nullptr);
        SetIdentity(nullptr, nullptr, nullptr);
        EngineTest::TearDown();
    }
    std::string File() const { return directory + "/PULX_DAC1605042.txt"; }
    void Write(const std::string& text)
    {
        std::FILE* f = std::fopen(File().c_str(), "wb");
        // A failure here returns from Write only; the calling test continues.
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string directory;
};

TEST_F(DACFileLoadTest, LoadsTheDevicesFile)
{
    std::string text;
    for (int k = 0; k < 4096; ++k) {
        text += k == 2048 ? "2050 2046\n" : std::to_string(k) + "," + std::to_string(k) + "\n";
    }
    Write(text);
    LoadDACFile();
    ASSERT_TRUE(IsDACFileLoaded());
    EXPECT_EQ(g_DACError[0][2048], 2050.0);
    EXPECT_EQ(g_DACError[1][4095], 4095.0);
    EXPECT_EQ(DAC(0.0, 0), 2046);
    EXPECT_EQ(DAC(0.0, 1), 2050);
}

TEST_F(DACFileLoadTest, EmptyFileLoadsMissingFileDoesNot)
{
    Write("");
    LoadDACFile();
    EXPECT_TRUE(IsDACFileLoaded());
    std::remove(File().c_str());
    // The second load must clear the flag that the first one set.
    LoadDACFile();
    EXPECT_FALSE(IsDACFileLoaded());
}

TEST_F(DACFileLoadTest, SixteenBitDeviceHasNoCalibration)
{
    Write("1\n");
    g_nDACBit = 1;
    LoadDACFile();
    EXPECT_FALSE(IsDACFileLoaded());
    // Back to 12 bits with the file still on disk, so the absent serial number alone prevents the
    // load.
    g_nDACBit = 0;
    SetIdentity(nullptr, nullptr, nullptr); // no serial, no file
    LoadDACFile();
    EXPECT_FALSE(IsDACFileLoaded());
}

} // namespace

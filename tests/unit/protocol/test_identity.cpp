// Identity on memory: the hardware record's serial layouts and DAC width, the
// legacy serial, the exported texts and the DAC-file path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/fixed_paths.h"
#include "protocol/identity.h"

namespace {

// Turns a C text into a std::string so that EXPECT_EQ compares characters instead of pointers. The
// argument must not be null, because std::string cannot be built from a null pointer.
std::string Text(const char* text)
{
    return std::string(text);
}

// Fills a record that starts with the three signature bytes ParseHWRecord looks for. The sequence
// is stored high byte first, so 1000 (0x03E8) puts 0x03 in byte 11 and 0xE8 in byte 12. The casts
// keep the low eight bits of wider arguments.
void MakeRecord(unsigned char record[64], char letter1, char letter2, int b8, int b9, int b10, int sequence)
{
    std::memset(record, 0, 64);
    record[0] = 0x12;
    record[1] = 0x55;
    record[2] = 0xAA;
    record[6] = static_cast<unsigned char>(letter1);
    record[7] = static_cast<unsigned char>(letter2);
    record[8] = static_cast<unsigned char>(b8);
    record[9] = static_cast<unsigned char>(b9);
    record[10] = static_cast<unsigned char>(b10);
    record[11] = static_cast<unsigned char>(sequence >> 8);
    record[12] = static_cast<unsigned char>(sequence & 0xFF);
}

// Installs an identity as the record read would.
void Install(const unsigned char* record, bool hasRecord, const char* hw, const char* serial)
{
    SetIdentity(record, hw, serial);
    g_bIsISPSupported = hasRecord ? 1 : 0;
    // Same rule as the parser cases below: 21 in byte 8 gives 1, while 20 gives 0. The null check
    // must come before the index, since several tests install a record flag together with a null
    // record.
    g_nDACBit = hasRecord && record != nullptr && record[8] > 20 ? 1 : 0;
}

// The identity, the two globals set by Install and the fixed path root outlive a test. TearDown
// clears them so that the next test does not start from the serial or directory of the previous
// one; a null root brings the default paths back.
class IdentityTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        const unsigned char none[64] = {};
        Install(none, false, nullptr, nullptr);
        SetFixedPathRoot(nullptr);
    }
};

TEST(HWRecord, SerialLayoutsAndWidth)
{
    // Byte 8 picks the layout. With 0 the text is N, one letter, b10, b9 and a sequence of at
    // least three digits: 16, 05, 042. With a nonzero value it is N, both letters, b8, b9, a dash,
    // b10 and at least four digits. The short serial starts at character 2 or 5 respectively. The
    // row with 20 shows that the long layout does not by itself mean the wider DAC.
    struct {
        char l1, l2;
        int b8, b9, b10, sequence;
        const char* hw;
        const char* serial;
        int dacBit;
    } cases[] = {
        {'A', 'B', 0, 5, 16, 42, "NA1605042", "1605042", 0},
        {'A', 'B', 21, 3, 19, 7, "NAB2103-190007", "03-190007", 1},
        {'A', 'B', 20, 3, 19, 7, "NAB2003-190007", "03-190007", 0},
        // Wide values widen the fields; the short serial still starts at the
        // same character.
        {'Z', 'Q', 255, 255, 17, 65535, "NZQ255255-1765535", "5255-1765535", 1},
        {'C', 'D', 0, 0, 0, 1000, "NC00001000", "00001000", 0},
    };
    for (const auto& c : cases) {
        unsigned char record[64];
        MakeRecord(record, c.l1, c.l2, c.b8, c.b9, c.b10, c.sequence);
        HW_IDENTITY identity;
        ASSERT_TRUE(ParseHWRecord(record, 64, &identity)) << c.hw;
        EXPECT_EQ(Text(identity.HWInfo), c.hw);
        EXPECT_EQ(Text(identity.SerialNumber), c.serial);
        EXPECT_EQ(identity.DACBit, c.dacBit) << c.hw;
    }
}

TEST(HWRecord, WrongSignatureOrSizeIsNoRecord)
{
    unsigned char record[64];
    MakeRecord(record, 'A', 'B', 21, 3, 19, 7);
    HW_IDENTITY identity;
    // The record is still valid here, so the size of 63 alone causes the refusal.
    EXPECT_FALSE(ParseHWRecord(record, 63, &identity));
    EXPECT_FALSE(ParseHWRecord(nullptr, 64, &identity));
    EXPECT_FALSE(ParseHWRecord(record, 64, nullptr));
    record[0] = 0x21;
    EXPECT_FALSE(ParseHWRecord(record, 64, &identity));
    // The test never initialises identity itself, so the empty texts and zero width show that a
    // refused parse clears the output.
    EXPECT_EQ(identity.HWInfo[0], '\0');
    EXPECT_EQ(identity.SerialNumber[0], '\0');
    EXPECT_EQ(identity.DACBit, 0);
}

TEST(HWRecord, NulLetterKeepsTheShortSerial)
{
    unsigned char record[64];
    MakeRecord(record, '\0', '\0', 0, 5, 16, 42);
    HW_IDENTITY identity;
    ASSERT_TRUE(ParseHWRecord(record, 64, &identity));
    // The NUL letter ends the text after "N", yet the digits behind it are still written. The
    // short serial is therefore taken from a fixed offset and not found through the length of the
    // text.
    EXPECT_EQ(Text(identity.HWInfo), "N");
    EXPECT_EQ(Text(identity.SerialNumber), "1605042");
}

TEST(LegacyAnswer, SerialFromBytes11To17)
{
    unsigned char answer[19];
    // The literal has 19 characters, so its closing NUL is not copied. The digits sit at bytes 11
    // to 17 and the carriage return at 18, which is why 18 bytes are enough below and 17 are not.
    std::memcpy(answer, "PULX 2.0 SN1234567\r", 19);
    char serial[32];
    ASSERT_TRUE(ParseLegacyAnswer(answer, 19, serial));
    EXPECT_EQ(Text(serial), "1234567");
    ASSERT_TRUE(ParseLegacyAnswer(answer, 18, serial));
    EXPECT_EQ(Text(serial), "1234567");
    EXPECT_FALSE(ParseLegacyAnswer(answer, 17, serial));
    EXPECT_EQ(Text(serial), "");
    std::memcpy(answer + 11, "123    ", 7); // space padded
    ASSERT_TRUE(ParseLegacyAnswer(answer, 19, serial));
    EXPECT_EQ(Text(serial), "123");
    // A NUL inside the field ends the serial too: bytes 11 and 12 remain.
    answer[13] = 0;
    ASSERT_TRUE(ParseLegacyAnswer(answer, 19, serial));
    EXPECT_EQ(Text(serial), "12");
}

TEST_F(IdentityTest, ExportedTextsWithAndWithoutRecord)
{
    char text[32];
    MODEL_INFORMATION info;
    Install(nullptr, false, nullptr, nullptr);
    FormatSerialNumber(text);
    EXPECT_EQ(Text(text), "NP");

    unsigned char record[64];
    MakeRecord(record, 'A', 'B', 0, 5, 16, 42);
    Install(record, true, "NA1605042", "1605042");
    FormatSerialNumber(text);
    EXPECT_EQ(Text(text), "NA1605042");
    // The filler shows how much is written: eight characters and their NUL, with the remaining
    // seven bytes of the name left as they were.
    std::memset(&info, 'x', sizeof info);
    ASSERT_TRUE(GetModelInfo(&info));
    EXPECT_EQ(std::memcmp(info.ModelName, "PULX 2.0\0xxxxxxx", 16), 0);
    EXPECT_EQ(Text(info.SerialNumber), "NA1605042");

    // The exported text comes from the installed hardware text, so a null record does not matter
    // as long as the record flag is set.
    Install(nullptr, true, "NAB2103-190007", "03-190007");
    ASSERT_TRUE(GetModelInfo(&info));
    EXPECT_EQ(Text(info.SerialNumber), "NAB2103-190007");

    const unsigned char none[64] = {};
    Install(none, false, nullptr, "1234567");
    FormatSerialNumber(text);
    EXPECT_EQ(Text(text), "NP1234567");
    ASSERT_TRUE(GetModelInfo(&info));
    EXPECT_EQ(Text(info.SerialNumber), "NP1234567");
    // The cast picks the overload. A bare nullptr would fit the MODEL_INFORMATION_EX version as
    // well and would not compile.
    EXPECT_FALSE(GetModelInfo(static_cast<MODEL_INFORMATION*>(nullptr)));
}

TEST_F(IdentityTest, LongTextsAreCutToTheirFields)
{
    const char* longText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"; // 31 characters
    char text[32];
    MODEL_INFORMATION info;
    Install(nullptr, true, longText, "x");
    FormatSerialNumber(text);
    EXPECT_EQ(Text(text), longText);
    ASSERT_TRUE(GetModelInfo(&info));
    // The model information keeps 15 characters and the NUL, whereas FormatSerialNumber fills 31
    // and the NUL.
    EXPECT_EQ(Text(info.SerialNumber), "ABCDEFGHIJKLMNO");
    Install(nullptr, false, nullptr, longText);
    FormatSerialNumber(text);
    // The prefix counts towards the limit: 2 + 29 = 31 characters here, and 2 + 13 = 15 in the
    // model information below.
    EXPECT_EQ(Text(text), std::string("NP") + std::string(longText).substr(0, 29));
    ASSERT_TRUE(GetModelInfo(&info));
    EXPECT_EQ(Text(info.SerialNumber), "NPABCDEFGHIJKLM");
}

TEST_F(IdentityTest, ToolViewsOfTheRecord)
{
    unsigned char record[64];
    // The two sequence bytes differ, so reading them in the wrong order would give 0x0201 and
    // fail.
    MakeRecord(record, 'A', 'B', 21, 3, 19, 0x0102);
    record[13] = 33;
    record[14] = 11;
    record[15] = 22;
    MODEL_INFORMATION_EX model;
    HW_INFORMATION_EX hardware;
    Install(nullptr, false, nullptr, nullptr);
    // Without a record these two views refuse, unlike the plain model information, which falls
    // back to the "NP" text.
    EXPECT_FALSE(GetModelInfo(&model));
    EXPECT_FALSE(GetHWInfo(&hardware));
    Install(record, true, "", "");
    ASSERT_TRUE(GetModelInfo(&model));
    EXPECT_EQ(std::memcmp(model.ModelCode, "PU\x15\x03", 4), 0);
    EXPECT_EQ(model.SequenceNumber, 0x0102u);
    EXPECT_EQ(model.RecordByte10, 19u);
    ASSERT_TRUE(GetHWInfo(&hardware));
    // The values do not follow the byte order: Value1 and Value2 come from bytes 14 and 15, Value3
    // from byte 13.
    EXPECT_EQ(hardware.Value1, 11u);
    EXPECT_EQ(hardware.Value2, 22u);
    EXPECT_EQ(hardware.Value3, 33u);
}

// Where the DAC files live, and the separator before their name.
#if defined(_WIN32)
const std::string kDACDirectory = "c:\\NORDAVIK";
const std::string kDACSeparator = "\\";
#else
const std::string kDACDirectory = "/usr/local/nordavik/pulx";
const std::string kDACSeparator = "/";
#endif

TEST_F(IdentityTest, DACFilePathAcceptsOnlySafeSerials)
{
    Install(nullptr, true, "NA1605042", "1605042");
    EXPECT_EQ(Text(GetDACFilePath()), kDACDirectory + kDACSeparator + "PULX_DAC1605042.txt");
    Install(nullptr, true, "NAB2103-190007", "03-190007");
    EXPECT_EQ(Text(GetDACFilePath()), kDACDirectory + kDACSeparator + "PULX_DAC03-190007.txt");
    // The serial becomes part of a file name, so an empty one, or one with a slash, dot, blank or
    // percent sign, gives an empty path. Digits and the dash pass, as the two serials above show.
    for (const char* bad : {"", "../../etc/passwd", "12 34", "a/b", "12%s", "1.2"}) {
        Install(nullptr, false, nullptr, bad);
        EXPECT_EQ(Text(GetDACFilePath()), "") << bad;
    }
    ASSERT_TRUE(SetFixedPathRoot("/tmp/pulx-test-dir"));
    Install(nullptr, false, nullptr, "1234567");
    EXPECT_EQ(Text(GetDACFilePath()), "/tmp/pulx-test-dir" + kDACSeparator + "PULX_DAC1234567.txt");
}

// This test has no fixture to reset the root, so it must set it back to null itself before it
// ends.
TEST(FixedPaths, TestRootAndRefusedRoots)
{
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    const std::string port = "cu.usbmodem";
#else
    const std::string port = "ttyACM";
#endif
    EXPECT_EQ(Text(PortNamePrefix()), port);
    ASSERT_TRUE(SetFixedPathRoot("/tmp/abc"));
    EXPECT_EQ(Text(PortPathPattern()), "/tmp/abc/" + port + "%d");
    EXPECT_EQ(Text(PortListPattern()), "/tmp/abc/" + port + "*");
    EXPECT_EQ(Text(LockFilePattern()), "/tmp/abc/nordavik.ACM%d.lock");
    EXPECT_EQ(Text(PortDirectory()), "/tmp/abc");
    // The root becomes part of printf-style patterns, where a percent sign would be read as
    // another conversion. This root and the overlong one below are refused, and the earlier root
    // stays in force.
    EXPECT_FALSE(SetFixedPathRoot("/tmp/%s%n"));
    EXPECT_FALSE(SetFixedPathRoot(std::string(600, 'a').c_str()));
    EXPECT_EQ(Text(PortDirectory()), "/tmp/abc"); // unchanged
    ASSERT_TRUE(SetFixedPathRoot(nullptr));
    EXPECT_EQ(Text(PortPathPattern()), "/dev/" + port + "%d");
    EXPECT_EQ(Text(LockFilePattern()), "/var/lock/nordavik.ACM%d.lock");
    EXPECT_EQ(Text(DACFilePattern()), kDACDirectory + kDACSeparator + "PULX_DAC%s.txt");
    char path[8];
    // Eight bytes cannot hold the device path with its number, and the result is an empty text
    // instead of a cut path.
    EXPECT_FALSE(FormatFixedPath(path, sizeof path, PortPathPattern(), 3));
    EXPECT_EQ(path[0], '\0');
}

} // namespace

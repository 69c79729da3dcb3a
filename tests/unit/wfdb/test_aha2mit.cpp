// AHA text to format-212 WFDB records: the bytes of each pair, the header
// with its initial values and checksums, line ends, refusals that leave
// nothing behind, and the record read back through the toolkit's own readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit_files.h"
#include "wfdb/aha2mit.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

namespace {

class AhaConvert : public ::testing::Test {
protected:
    CTempFolder m_in;
    CTempFolder m_out;

    bool Convert(const std::string& fileName, const std::string& text)
    {
        return WFDBConvertAHA(m_in.Write(fileName, text).c_str(), m_out.Path().c_str());
    }

    // Every raw frame of a converted record, whose header must agree with
    // the samples.
    std::vector<std::vector<int32_t>> ReadBack(const std::string& name)
    {
        EXPECT_EQ(CheckRecordSums(m_out.Path(name + ".hea")), "");
        std::vector<std::vector<int32_t>> frames;
        WFDB_HEADER* header = WFDBReadHeader(m_out.Path(name + ".hea").c_str());
        if (header == nullptr) {
            ADD_FAILURE() << "no header for " << name;
            return frames;
        }
        EXPECT_TRUE(WFDBLoadSignal(m_out.Path().c_str(), header));
        std::vector<int32_t> frame(2);
        while (GetSignalHandler(header) != nullptr && GetSignalHandler(header)->NextSampleEx(header, frame.data(), 1) == 1) {
            frames.push_back(frame);
        }
        WFDBFreeHeader(header);
        return frames;
    }
};

struct PairCase {
    const char* line;
    unsigned char bytes[3];
    int32_t a, b;  // as read back
};

const PairCase kPairs[] = {
    {"100,-200,\"N\"", {0x64, 0xF0, 0x38}, 100, -200},
    // -2048 is 212's invalid value: read back, the sample is missing.
    {"2047,-2048,\"V\"", {0xFF, 0x87, 0x00}, 2047, WFDB_INVALID_SAMPLE},
    {"4096,-1,\"N\"", {0x00, 0xF0, 0xFF}, 0, -1},  // only the low 12 bits count
    {"  -5,\t 7,\"A\" trailing text", {0xFB, 0x0F, 0x07}, -5, 7},
};

TEST_F(AhaConvert, EachLineBecomesOneByteTriple)
{
    for (const PairCase& c : kPairs) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(Convert("r.txt", std::string(c.line) + "\n"));
        EXPECT_EQ(ReadWholeFile(m_out.Path("r.dat")), std::string(reinterpret_cast<const char*>(c.bytes), 3));
        const auto frames = ReadBack("r");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0][0], c.a);
        EXPECT_EQ(frames[0][1], c.b);
    }
}

TEST_F(AhaConvert, HeaderDescribesTheRecord)
{
    ASSERT_TRUE(Convert("r.txt", "100,-200,\"N\"\n1,2,\"N\"\n3,4,\"V\"\n"));
    // Checksums 100 + 1 + 3 and -200 + 2 + 4.
    EXPECT_EQ(ReadWholeFile(m_out.Path("r.hea")),
              "r 2 250 3\n"
              "r.dat 212 400(0) 12 0 100 104 0 ECG0\n"
              "r.dat 212 400(0) 12 0 -200 -194 0 ECG1\n");
    WFDB_HEADER* header = WFDBReadHeader(m_out.Path("r.hea").c_str());
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(WFDBLoadSignal(m_out.Path().c_str(), header));
    double values[6];
    ASSERT_EQ(WFDBNextSample(header, values, 3), 3);
    EXPECT_DOUBLE_EQ(values[0], 0.25);   // 100 units at 400 per mV
    EXPECT_DOUBLE_EQ(values[1], -0.5);
    EXPECT_DOUBLE_EQ(values[5], 0.01);
    WFDBFreeHeader(header);
}

struct SumCase {
    const char* what;
    std::string text;
    int32_t initial[2];
    int32_t checksum[2];
};

// Initial values and checksums are those of the stored 12-bit values, and
// the sums wrap round at 16 bits as WFDB's do.
TEST_F(AhaConvert, HeaderCarriesInitialValuesAndChecksumsOfTheStoredValues)
{
    std::string full;
    for (int i = 0; i < 20; ++i) {
        full += "2047,-2048,\"N\"\n";
    }
    const SumCase cases[] = {
        // 4096 is stored as 0, 5000 as 904, -4097 as -1.
        {"values beyond 12 bits", "4096,-1,\"N\"\n5000,-4097,\"V\"\n", {0, -1}, {904, -2}},
        // 20 x 2047 = 40940 is -24596 in 16 bits; 20 x -2048 = -40960 is 24576.
        {"sums beyond 16 bits", full, {2047, -2048}, {-24596, 24576}},
        {"no lines", "", {0, 0}, {0, 0}},
    };
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Convert("r.txt", c.text));
        RECORD_SUMS sums;
        EXPECT_EQ(CheckRecordSums(m_out.Path("r.hea"), &sums), "");
        EXPECT_EQ(sums.HeaderInitial, (std::vector<int32_t>{c.initial[0], c.initial[1]}));
        EXPECT_EQ(sums.HeaderChecksum, (std::vector<int32_t>{c.checksum[0], c.checksum[1]}));
    }
}

TEST_F(AhaConvert, LineEndsAndBlankLinesDoNotMatter)
{
    const char* texts[] = {
        "1,2,\"N\"\n3,4,\"N\"\n5,6,\"N\"\n",
        "1,2,\"N\"\r\n3,4,\"N\"\r\n5,6,\"N\"\r\n",
        "1,2,\"N\"\r3,4,\"N\"\r5,6,\"N\"",      // CR only, last line without an end
        "\n\n1,2,\"N\"\n\r\n3,4,\"N\"\n5,6,\"N\"",
    };
    std::string expected;
    for (const char* text : texts) {
        ASSERT_TRUE(Convert("r.txt", text));
        const std::string bytes = ReadWholeFile(m_out.Path("r.dat"));
        if (expected.empty()) {
            expected = bytes;
        }
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(bytes.size(), 9u);
        EXPECT_EQ(ReadWholeFile(m_out.Path("r.hea")).substr(0, 10), "r 2 250 3\n");
    }
}

TEST_F(AhaConvert, EmptyInputGivesAnEmptyRecord)
{
    ASSERT_TRUE(Convert("empty.txt", ""));
    EXPECT_EQ(ReadWholeFile(m_out.Path("empty.dat")), "");
    EXPECT_EQ(ReadWholeFile(m_out.Path("empty.hea")),
              "empty 2 250 0\nempty.dat 212 400(0) 12 0 0 0 0 ECG0\nempty.dat 212 400(0) 12 0 0 0 0 ECG1\n");
}

TEST_F(AhaConvert, LongLineIsReadOnItsStart)
{
    ASSERT_TRUE(Convert("r.txt", "7,8,\"N\"" + std::string(500, 'x') + "\n9,10,\"N\"\n"));
    const auto frames = ReadBack("r");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][1], 10);
}

TEST_F(AhaConvert, NameIsCutToFifteenCharacters)
{
    ASSERT_TRUE(Convert("abcdefghijklmnopq.txt", "1,2,\"N\"\n"));
    EXPECT_EQ(m_out.Files(), (std::vector<std::string>{"abcdefghijklmno.dat", "abcdefghijklmno.hea"}));
    EXPECT_EQ(ReadWholeFile(m_out.Path("abcdefghijklmno.hea")).substr(0, 16), "abcdefghijklmno ");
}

TEST_F(AhaConvert, MalformedLineLeavesNothing)
{
    const char* texts[] = {
        "1,2,\"N\"\n3,4,\"N\"\n12;34\n5,6,\"N\"\n",
        "1,2,N\n",        // no quote
        "1 ,2,\"N\"\n",   // the comma must follow the number
        "1,2, \"N\"\n",   // so must the quote
        "1,2,\"\n",       // no label after the quote
        "1,,\"N\"\n",
        "x1,2,\"N\"\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Convert("bad.txt", text));
        EXPECT_TRUE(m_out.Files().empty());
    }
}

TEST_F(AhaConvert, RefusedNamesAndPaths)
{
    const std::string line = "1,2,\"N\"\n";
    EXPECT_FALSE(Convert("REC.TXT", line));   // the extension is compared exactly
    EXPECT_FALSE(Convert("rec", line));
    EXPECT_FALSE(Convert("rec.dat", line));
    EXPECT_FALSE(Convert(".txt", line));      // no record name
    EXPECT_FALSE(Convert("my rec.txt", line)); // a header cannot hold the blank
    EXPECT_TRUE(m_out.Files().empty());

    const std::string input = m_in.Write("ok.txt", line);
    EXPECT_FALSE(WFDBConvertAHA(m_in.Path("missing.txt").c_str(), m_out.Path().c_str()));
    EXPECT_FALSE(WFDBConvertAHA(input.c_str(), m_out.Path("no/such/folder").c_str()));
    EXPECT_FALSE(WFDBConvertAHA(input.c_str(), (m_out.Path() + "/" + std::string(300, 'd')).c_str()));
    EXPECT_FALSE(WFDBConvertAHA(nullptr, m_out.Path().c_str()));
    EXPECT_FALSE(WFDBConvertAHA(input.c_str(), nullptr));
    EXPECT_TRUE(m_out.Files().empty());
}

TEST_F(AhaConvert, ExistingRecordIsReplaced)
{
    ASSERT_TRUE(Convert("r.txt", "1,2,\"N\"\n3,4,\"N\"\n"));
    ASSERT_TRUE(Convert("r.txt", "5,6,\"N\"\n"));
    EXPECT_EQ(ReadWholeFile(m_out.Path("r.dat")).size(), 3u);
    EXPECT_EQ(ReadBack("r").size(), 1u);
}

TEST(AhaParseLine, MatchesThePattern)
{
    int32_t a = 0;
    int32_t b = 0;
    EXPECT_TRUE(AHAParseLine("-12,+34,\"x", 10, &a, &b));
    EXPECT_EQ(a, -12);
    EXPECT_EQ(b, 34);
    // Only length characters count.
    EXPECT_FALSE(AHAParseLine("1,2,\"N\"", 4, &a, &b));
    EXPECT_TRUE(AHAParseLine("99999999999,-99999999999,\"N\"", 28, &a, &b));
    EXPECT_EQ(a, INT32_MAX);
    EXPECT_EQ(b, INT32_MIN);
    EXPECT_FALSE(AHAParseLine(nullptr, 0, &a, &b));
}

} // namespace

namespace {

// Writers never harm other files: a symbolic link at an output name is
// replaced, never written through; a conversion that fails half-way leaves
// the record that was there as it was, and no temporary file.
TEST_F(AhaConvert, OutputLinksAreReplacedAndFailuresLeaveTheOldRecord)
{
    const std::string target = m_in.Write("precious", "keep me");
    for (const char* name : {"r.dat", "r.hea"}) {
        std::filesystem::remove(m_out.Path(name));
        std::filesystem::create_symlink(target, m_out.Path(name));
    }
    ASSERT_TRUE(Convert("r.txt", "1,2,\"N\"\n3,4,\"N\"\n"));
    EXPECT_EQ(ReadWholeFile(target), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(m_out.Path("r.dat")));
    EXPECT_FALSE(std::filesystem::is_symlink(m_out.Path("r.hea")));
    EXPECT_EQ(ReadBack("r").size(), 2u);

    const std::string dat = ReadWholeFile(m_out.Path("r.dat"));
    const std::string hea = ReadWholeFile(m_out.Path("r.hea"));
    std::string text;
    for (int i = 0; i < 30000; ++i) { // beyond one output block, then a bad line
        text += "5,6,\"N\"\n";
    }
    EXPECT_FALSE(Convert("r.txt", text + "5;6\n"));
    EXPECT_EQ(ReadWholeFile(m_out.Path("r.dat")), dat);
    EXPECT_EQ(ReadWholeFile(m_out.Path("r.hea")), hea);
    EXPECT_EQ(m_out.Files(), (std::vector<std::string>{"r.dat", "r.hea"}));
}

TEST(WfdbOutputFile, ExclusiveNameIsNeverTakenOver)
{
    CTempFolder folder;
    const std::string target = folder.Write("target", "keep me");
    std::filesystem::create_symlink(target, folder.Path("link"));
    std::filesystem::create_symlink(folder.Path("nowhere"), folder.Path("dangling"));
    WFDB_OUTPUT_FILE out;
    for (const char* name : {"target", "link", "dangling"}) {
        EXPECT_FALSE(WFDBCreateOutputFile(out, folder.Path(name).c_str(), true)) << name;
    }
    // A name taken while the file was being written is not taken over either.
    ASSERT_TRUE(WFDBCreateOutputFile(out, folder.Path("late").c_str(), true));
    fputs("mine", out.File);
    folder.Write("late", "theirs");
    EXPECT_FALSE(WFDBCloseOutputFile(out));
    EXPECT_EQ(ReadWholeFile(folder.Path("late")), "theirs");
    EXPECT_EQ(ReadWholeFile(target), "keep me");
    EXPECT_EQ(folder.Files().size(), 4u); // no temporary file left
}

} // namespace

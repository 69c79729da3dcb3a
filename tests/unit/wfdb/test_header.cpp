// Header text to WFDB_HEADER; record time and the approximate divisor.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wfdb/header.h"
#include "wfdb_fixture.h"

namespace {

// The "/2" after the name is split off, so RecordName is "100", while the segment count in this
// structure stays 0. NumberOfSignals counts signal lines actually found, not the number the record
// line declares.
TEST(WfdbRecordLine, FieldsOfTheRecordLine)
{
    CHeaderPtr header = ParseHeaderText("100/2 2 360 6500 10:20:30 01/02/2003\n");
    ASSERT_TRUE(header);
    EXPECT_STREQ(header->RecordName, "100");
    EXPECT_EQ(header->NumberOfSignals, 0) << "two declared, none given";
    EXPECT_EQ(header->SamplingFrequency, 360);
    EXPECT_EQ(header->NumberOfSamplesPerSignal, 6500);
    EXPECT_STREQ(header->BaseTime, "10:20:30");
    EXPECT_STREQ(header->BaseDate, "01/02/2003");
    EXPECT_EQ(header->NumberOfSetments, 0);
    EXPECT_EQ(header->CounterFrequency, 360) << "none given: the sampling frequency";
    EXPECT_EQ(header->BaseCounter, 0);
}

// Optional fields fall back one by one. A missing frequency becomes 250, and a counter frequency
// that is missing, 0 or negative becomes the sampling frequency. Fractions are cut toward zero on
// their way into the integer fields: 128.5 gives 128, 12.9 gives 12 and -7.9 gives -7.
TEST(WfdbRecordLine, OptionalFields)
{
    const struct {
        const char* line;
        long frequency;
        int counterFrequency;
        int baseCounter;
        long samples;
        const char* time;
        const char* date;
    } cases[] = {
        {"r 2\n", 250, 250, 0, 0, "", ""},
        {"r 2 360\n", 360, 360, 0, 0, "", ""},
        {"r 2 360 0\n", 360, 360, 0, 0, "", ""},
        {"r 2 360/1000(12.9) 10\n", 360, 1000, 12, 10, "", ""},
        {"r 2 360/1000 10\n", 360, 1000, 0, 10, "", ""},
        {"r 2 3.6e2/0(-7.9) 10\n", 360, 360, -7, 10, "", ""},
        {"r 2 128.5/-3 10\n", 128, 128, 0, 10, "", ""},
        {"r 2 360 10 13:05:07.250 25/04/1989\n", 360, 360, 0, 10, "13:05:07.250", "25/04/1989"},
        {"r 2 360 10 13:05\n", 360, 360, 0, 10, "13:05", ""},
    };
    for (const auto& c : cases) {
        CHeaderPtr header = ParseHeaderText(c.line);
        ASSERT_TRUE(header) << c.line;
        EXPECT_STREQ(header->RecordName, "r");
        EXPECT_EQ(header->SamplingFrequency, c.frequency) << c.line;
        EXPECT_EQ(header->CounterFrequency, c.counterFrequency) << c.line;
        EXPECT_EQ(header->BaseCounter, c.baseCounter) << c.line;
        EXPECT_EQ(header->NumberOfSamplesPerSignal, c.samples) << c.line;
        EXPECT_STREQ(header->BaseTime, c.time) << c.line;
        EXPECT_STREQ(header->BaseDate, c.date) << c.line;
    }
}

TEST(WfdbRecordLine, ANegativeFrequencyIsRefusedAMissingOrZeroOneIs250)
{
    // reason: empty for a header that reads, else what names its line.
    const struct {
        const char* text;
        long frequency;
        const char* reason;
    } cases[] = {
        {"r 1\nr.dat 212\n", 250, ""},
        {"r 1 0 10\nr.dat 212\n", 250, ""},
        {"r 1 0/1000 10\nr.dat 212\n", 250, ""},
        {"r 1 -360 10\nr.dat 212\n", 0, "line 1: the sampling frequency '-360' is negative"},
        {"r 1 -360/1000 10\nr.dat 212\n", 0, "line 1: the sampling frequency '-360/1000' is negative"},
        {"# made by hand\r\n\r\nr 1 -0.5\nr.dat 212\n", 0, "line 3: the sampling frequency '-0.5' is negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared inside the loop so that each case starts with an empty reason; a header that
        // parses must leave it empty.
        std::string reason;
        CHeaderPtr header(WFDBParseHeader(c.text, strlen(c.text), &reason));
        EXPECT_EQ(reason, c.reason);
        if (c.reason[0] == '\0') {
            ASSERT_TRUE(header);
            EXPECT_EQ(header->SamplingFrequency, c.frequency);
        } else {
            EXPECT_FALSE(header);
        }
    }
}

// A field is read as far as its leading number goes: "360/1000(0)" gives 360 and "250.5" gives
// 250.
TEST(WfdbRecordLine, LeadingNumbersOfEachField)
{
    CHeaderPtr header = ParseHeaderText("r 1 360/1000(0) 250.5 12:00:00\n");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->SamplingFrequency, 360);
    EXPECT_EQ(header->NumberOfSamplesPerSignal, 250);
    EXPECT_STREQ(header->BaseTime, "12:00:00");
    EXPECT_STREQ(header->BaseDate, "");

    // A frequency too large for the field is clamped to the largest 32-bit signed value instead of
    // wrapping to a negative one. A negative sample count is passed through as written, unlike a
    // negative frequency, which refuses the header.
    CHeaderPtr huge = ParseHeaderText("r 1 99999999999999999999 -5\n");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->SamplingFrequency, 2147483647) << "saturates";
    EXPECT_EQ(huge->NumberOfSamplesPerSignal, -5);
}

// A record line needs a name and a numeric signal count. "100" has no second field, and in "100
// two 360" and "not a header" the second field is not a number.
TEST(WfdbRecordLine, MissingFieldsGiveNull)
{
    const char* texts[] = {"", "\n\n", "100\n", "# only a comment\n", "  \r\n# c\r\n100\r\n", "100 two 360\n",
                           "not a header\n"};
    for (const char* text : texts) {
        EXPECT_FALSE(ParseHeaderText(text)) << "[" << text << "]";
    }
    // A null text must be refused even when the length claims there are 10 bytes to read.
    EXPECT_EQ(WFDBParseHeader(nullptr, 10), nullptr);
}

// A comment is recognised by its first character that is not a blank, so the indented "#" line is
// skipped and is not taken for a record named "#".
TEST(WfdbRecordLine, CommentsAndBlankLinesBeforeTheRecordLine)
{
    CHeaderPtr header = ParseHeaderText("# comment\r\n\r\n   # indented\n100 1 360 10\n100.dat 212\n");
    ASSERT_TRUE(header);
    EXPECT_STREQ(header->RecordName, "100");
    EXPECT_EQ(header->NumberOfSignals, 1);
}

// The declared count is an upper limit, not a promise. A line that cannot be used takes up no
// entry, so with 1 declared, "note" is passed over and the "a.dat" line after it still fills the
// entry.
TEST(WfdbSignalLines, UsableEntriesOnly)
{
    const struct {
        const char* what;
        const char* text;
        // The number of usable entries expected, which is also the index of the zeroed entry that
        // follows them.
        long signals;
    } cases[] = {
        {"second file is not .dat", "r 2 360 10\n100.dat 212\n100.xyz 212\n", 1},
        {"declared 3, given 2", "r 3 360 10\na.dat 16\na.dat 16\n", 2},
        {"comments and blanks between", "r 2 360 10\n# c\na.dat 16\n\n\r\n  \n#x.dat 16\na.dat 16\n", 2},
        {"lines past the declared count", "r 1 360 10\na.dat 16\na.dat 16\n", 1},
        {"unusable line tried in place", "r 1 360 10\nnote\na.dat 16\n", 1},
        {"another signal file is dropped", "r 3 360 10\na.dat 16\nb.dat 16\na.dat 16\n", 2},
        {"declared 0", "r 0 360 10\na.dat 16\n", 0},
        {"declared negative", "r -4 360 10\na.dat 16\n", 0},
    };
    for (const auto& c : cases) {
        CHeaderPtr header = ParseHeaderText(c.text);
        ASSERT_TRUE(header) << c.what;
        EXPECT_EQ(header->NumberOfSignals, c.signals) << c.what;
        // The entry after the last usable one is all zero.
        const WFDB_SIGNAL zero = {};
        // Reading one entry past the last signal is valid because the block has room for a spare.
        // With 0 signals, Signal[0] is that spare.
        EXPECT_EQ(memcmp(&header->Signal[c.signals], &zero, sizeof(zero)), 0) << c.what;
    }
}

// The gains 1, 2 and 3 serve as tags that show which lines survived. The "b.dat" line drops out
// and the third line moves up to index 1, leaving no gap.
TEST(WfdbSignalLines, SignalsOfOtherFilesKeepTheFirstFilesOrder)
{
    CHeaderPtr header = ParseHeaderText("r 3 360 10\na.dat 16 1\nb.dat 16 2\na.dat 16 3\n");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->NumberOfSignals, 2);
    EXPECT_DOUBLE_EQ(header->Signal[0].ADCGain, 1);
    EXPECT_DOUBLE_EQ(header->Signal[1].ADCGain, 3);
}

TEST(WfdbSignalLines, LongLinesAreNotSplitIntoSignals)
{
    // A comment longer than any line buffer must not turn its tail into a
    // signal line, and a file name too long to keep is not kept cut down.
    const std::string comment = "# " + std::string(300, 'c') + " x.dat 16\n";
    const std::string longName = std::string(300, 'n') + ".dat 16\n";
    // Two signals are declared so that an entry is free for a wrong line to fill. A count of 1
    // with gain 7 shows that neither the tail of the comment nor the 304-character file name took
    // it.
    CHeaderPtr header = ParseHeaderText("r 2 360 10\n" + comment + longName + "a.dat 16 7\n");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->NumberOfSignals, 1);
    EXPECT_STREQ(header->Signal[0].FileName, "a.dat");
    EXPECT_DOUBLE_EQ(header->Signal[0].ADCGain, 7);
}

// The block must be sized by the lines present, not by the declared count: WFDBAllocHeader already
// refuses 1L << 30 entries, which is fewer than the two billion declared here.
TEST(WfdbSignalLines, HugeDeclaredCountNeedsNoHugeBlock)
{
    CHeaderPtr header = ParseHeaderText("r 2000000000 360 10\na.dat 16\n");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->NumberOfSignals, 1);
}

WFDB_SIGNAL Signal(const char* line)
{
    WFDB_SIGNAL signal;
    // Zeroed first so that a field the parser leaves alone compares as 0 and not as whatever was
    // on the stack.
    memset(&signal, 0, sizeof(signal));
    ReadHeaderSignal(line, &signal);
    return signal;
}

// After the format come gain, resolution, ADC zero, initial value, checksum, block size and
// description. No baseline is written in parentheses after the gain, so ADCBaseLine takes the ADC
// zero, 1024. The line ending is not part of the description.
TEST(WfdbSignalLine, AllFields)
{
    const WFDB_SIGNAL s = Signal("100.dat 212 200 11 1024 995 321 0 lead II\r\n");
    EXPECT_STREQ(s.FileName, "100.dat");
    EXPECT_EQ(s.Format, 212);
    EXPECT_EQ(s.SamplesPerFrame, 1);
    EXPECT_EQ(s.Skew, 0);
    EXPECT_EQ(s.ByteOffset, 0);
    EXPECT_DOUBLE_EQ(s.ADCGain, 200);
    EXPECT_EQ(s.ADCBaseLine, 1024);
    EXPECT_EQ(s.ADCUnit, 0);
    EXPECT_EQ(s.ADCResolution, 11);
    EXPECT_EQ(s.ADCZero, 1024);
    EXPECT_EQ(s.InitialValue, 995);
    EXPECT_EQ(s.Checksum, 321);
    EXPECT_EQ(s.BlockSize, 0);
    EXPECT_STREQ(s.Description, "lead II");
}

// In "212x2:3+5", x gives the samples per frame, the colon the skew and the plus sign the byte
// offset. The skew is converted from samples to frames and rounded: 3 / 2 + 0.5 is 2. Of the unit,
// the first letter is kept.
TEST(WfdbSignalLine, FormatModifiersAndBaseline)
{
    const WFDB_SIGNAL s = Signal("a.dat 212x2:3+5 100(10)/uV");
    EXPECT_EQ(s.SamplesPerFrame, 2);
    EXPECT_EQ(s.Skew, 2) << "3 / 2 + 0.5";
    EXPECT_EQ(s.ByteOffset, 5);
    EXPECT_DOUBLE_EQ(s.ADCGain, 100);
    EXPECT_EQ(s.ADCBaseLine, 10);
    EXPECT_EQ(s.ADCUnit, 'u');
    EXPECT_EQ(s.ADCResolution, 12) << "no resolution written: the default of format 212";
}

// A gain that is missing, 0 or not a number becomes 200, but a negative one such as -2.5 stands. A
// missing resolution follows the format: 12 for 212, 16 for 160, 8 for 80, 10 for 311 and 0 for
// 16. Modifiers out of range are replaced, so "x-3" gives 1 sample per frame and "+-8" gives
// offset 0.
TEST(WfdbSignalLine, DefaultsByField)
{
    const struct {
        const char* line;
        int format;
        double gain;
        int resolution;
        int samplesPerFrame;
        int byteOffset;
        // A baseline in parentheses wins over the ADC zero, as with -1605 against 0; without one
        // the ADC zero is used, as with 7.
        int baseLine;
    } cases[] = {
        {"a.dat 16", 16, 200, 0, 1, 0, 0},
        {"a.dat 212 0", 212, 200, 12, 1, 0, 0},
        {"a.dat 160 200", 160, 200, 16, 1, 0, 0},
        {"a.dat 80 5", 80, 5, 8, 1, 0, 0},
        {"a.dat 311 5", 311, 5, 10, 1, 0, 0},
        {"a.dat 16 5 0", 16, 5, 0, 1, 0, 0},
        {"a.dat 16x-3+-8 -2.5 12 7", 16, -2.5, 12, 1, 0, 7},
        {"a.dat 16+512 12.84(-1605)/mmHg 12 0", 16, 12.84, 12, 1, 512, -1605},
        {"a.dat 212 2963.77/mV 12 0 67", 212, 2963.77, 12, 1, 0, 0},
        {"a.dat 212 1e3", 212, 1000, 12, 1, 0, 0},
        {"a.dat 212 nan", 212, 200, 12, 1, 0, 0},
        {"a.dat", 0, 200, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        const WFDB_SIGNAL s = Signal(c.line);
        EXPECT_EQ(s.Format, c.format) << c.line;
        EXPECT_DOUBLE_EQ(s.ADCGain, c.gain) << c.line;
        EXPECT_EQ(s.ADCResolution, c.resolution) << c.line;
        EXPECT_EQ(s.SamplesPerFrame, c.samplesPerFrame) << c.line;
        EXPECT_EQ(s.ByteOffset, c.byteOffset) << c.line;
        EXPECT_EQ(s.ADCBaseLine, c.baseLine) << c.line;
    }
}

// A written 0 must be told apart from a missing value: "1024 0 0" starts at 0, while "1024" alone
// starts at 1024. The fallback is the ADC zero and not the baseline, so "200(7) 11 -3" gives -3.
TEST(WfdbSignalLine, InitialValueIsTheADCZeroWhenNotGiven)
{
    const struct {
        const char* line;
        int initialValue;
    } cases[] = {
        {"a.dat 8 200 11 1024", 1024},
        {"a.dat 8 200 11 1024 995", 995},
        {"a.dat 8 200 11 1024 0 0", 0},
        {"a.dat 8 200(7) 11 -3", -3},
        {"a.dat 8 200 11", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Signal(c.line).InitialValue, c.initialValue) << c.line;
    }
}

// The field keeps 15 characters, and trailing blanks are removed after the cut: "fourteen chars
// x" is cut to 14 letters and a blank, then loses the blank. At the front just the one separating
// blank is consumed, so a second one stays in " two".
TEST(WfdbSignalLine, Description)
{
    const struct {
        const char* line;
        const char* description;
    } cases[] = {
        {"a.dat 212 200 11 1024 995 321 0 a description of many words", "a description o"},
        {"a.dat 212 200 11 1024 995 321 0 MCL1 \r", "MCL1"},
        {"a.dat 212 200 11 1024 995 321 0  two  ", " two"},
        {"a.dat 212 200 11 1024 995 321 0 fourteen chars  x", "fourteen chars"},
        {"a.dat 212 200 11 1024 995 321 0", ""},
        {"a.dat 212 200 11 1024 995 321", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Signal(c.line).Description, c.description) << c.line;
    }
}

TEST(WfdbSignalLine, NullArgumentsAreIgnored)
{
    ReadHeaderSignal(nullptr, nullptr);
    WFDB_SIGNAL s = {};
    ReadHeaderSignal(nullptr, &s);
    EXPECT_EQ(s.Format, 0);
}

TEST(WfdbHeaderFile, ReadsLikeTheText)
{
    CHeaderPtr plain = ReadRecordHeader("100");
    CHeaderPtr commented = ReadRecordHeader("100-comment");
    ASSERT_TRUE(plain);
    ASSERT_TRUE(commented);
    // The record's fields are equal.
    EXPECT_EQ(memcmp(plain.get(), commented.get(), offsetof(WFDB_HEADER, Reserved)), 0);
    // Stops the test before the entries are compared, since the comparison below relies on there
    // being two signals.
    ASSERT_EQ(plain->NumberOfSignals, 2);
    // Three entries are compared: the two signals and the zeroed one after them.
    EXPECT_EQ(memcmp(plain->Signal, commented->Signal, 3 * sizeof(WFDB_SIGNAL)), 0);
    EXPECT_STREQ(plain->RecordName, "100");
    EXPECT_STREQ(plain->Signal[0].Description, "MLII");
    EXPECT_STREQ(plain->Signal[1].Description, "V5");
}

TEST(WfdbHeaderFile, UnreadableFilesGiveNull)
{
    EXPECT_EQ(WFDBReadHeader("/nonexistent/100.hea"), nullptr);
    EXPECT_EQ(WFDBReadHeader(nullptr), nullptr);
    // Not a header: far larger than any header text.
    EXPECT_EQ(WFDBReadHeader((RecordDirectory() + "/100.dat").c_str()), nullptr);
}

TEST(WfdbHeaderAlloc, ZeroFilledWithRoomForASpare)
{
    WFDB_HEADER* header = WFDBAllocHeader(3);
    ASSERT_NE(header, nullptr);
    // Asking for room for 3 signals does not set the count; whoever fills the entries has to do
    // that.
    EXPECT_EQ(header->NumberOfSignals, 0);
    const WFDB_SIGNAL zero = {};
    // Four entries for a request of 3, the last being the spare that lets callers look one past
    // the final signal.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(memcmp(&header->Signal[i], &zero, sizeof(zero)), 0);
    }
    EXPECT_EQ(GetSignalFile(header), nullptr);
    EXPECT_EQ(GetAnnotationFile(header), nullptr);
    EXPECT_EQ(IsReadableHeader(header), 0);
    // The pointer is held raw here, so the test has to release it itself. Freeing null is allowed.
    WFDBFreeHeader(header);
    WFDBFreeHeader(nullptr);
    EXPECT_EQ(WFDBAllocHeader(1L << 30), nullptr);
}

// Builds the expected time through mktime, so it follows the time zone of the machine running the
// test and no fixed number is needed. Years count from 1900 and months from 0: August 1994 is 94
// and 7.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    struct tm broken = {};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    // Standard time is forced, so a summer date is not shifted by daylight saving.
    broken.tm_isdst = 0;
    const time_t t = mktime(&broken);
    // mktime returns -1 for a time it cannot represent, which may happen for the 1900 dates below
    // on some platforms; 0 is then the expected result.
    return t == static_cast<time_t>(-1) ? 0 : t;
}

// The date is read as day, month, year. A missing date counts as 1 January 1900 and a missing time
// as midnight, while a null header gives 0.
TEST(WfdbRecordTime, FromBaseTimeAndDate)
{
    CHeaderPtr header = ParseHeaderText("r 1 125 10 17:27:45 15/08/1994\n");
    ASSERT_TRUE(header);
    EXPECT_EQ(GetRecordTime(header.get()), LocalTime(1994, 8, 15, 17, 27, 45));

    CHeaderPtr noDate = ParseHeaderText("r 1 125 10 08:30:00\n");
    EXPECT_EQ(GetRecordTime(noDate.get()), LocalTime(1900, 1, 1, 8, 30, 0));
    CHeaderPtr neither = ParseHeaderText("r 1 125 10\n");
    EXPECT_EQ(GetRecordTime(neither.get()), LocalTime(1900, 1, 1, 0, 0, 0));
    EXPECT_EQ(GetRecordTime(nullptr), 0);
}

// The divisor comes from repeated remainders, and the order of the arguments does not matter. For
// 500 and 360 the remainders are 140, 80, 60 and 20, and 20 divides 60. For 0.5 and 0.2 the answer
// is 0.1 within a tolerance, because these fractions have no exact binary form.
TEST(WfdbGcd, ApproximateCommonDivisor)
{
    EXPECT_DOUBLE_EQ(gcd(360, 360), 360);
    EXPECT_DOUBLE_EQ(gcd(250, 200), 50);
    EXPECT_DOUBLE_EQ(gcd(200, 250), 50);
    EXPECT_NEAR(gcd(0.5, 0.2), 0.1, 0.0002);
    EXPECT_DOUBLE_EQ(gcd(1000, 1), 1);
    EXPECT_DOUBLE_EQ(gcd(500, 360), 20);
}

// Zero stands for "no divisor" when an argument is zero, negative, infinite or not a number.
TEST(WfdbGcd, DegenerateArgumentsEndAtOnce)
{
    EXPECT_EQ(gcd(250, 0), 0);
    EXPECT_EQ(gcd(0, 0), 0);
    EXPECT_EQ(gcd(-250, 200), 0);
    EXPECT_EQ(gcd(NAN, 200), 0);
    EXPECT_EQ(gcd(INFINITY, 200), 0);
    // A ratio of 1e18 would take 1e18 subtractions one at a time.
    const double tiny = gcd(1e9, 1e-9);
    EXPECT_GT(tiny, 0);
    // The divisor may exceed the smaller argument by rounding alone, here at most a thousandth of
    // it.
    EXPECT_LE(tiny, 1e-9 * 1.001);
}

} // namespace

namespace {

// The header as written: what each signal line writes and leaves out, whole
// names and units, comments anywhere, and the refusals with their reasons.
TEST(WfdbHeaderText, FieldsAsWritten)
{
    const char text[] = "# before\n03700181 3 125/1000(12.5) 75000 17:27:45 15/08/1994\n"
                        "03700181.dat 212x4 2963.77/mV 12 0 67 -11266 0 MCL1 \n"
                        "03700181.dat 212 12.84(-1605)/mmHg\n"
                        "other.dat 16:4+512 0 16 0 5 7 0 a description longer than fifteen\n# after\n";
    WFDB_HEADER_TEXT header;
    std::string why;
    // One is subtracted to leave the terminating null of the array out of the text.
    ASSERT_TRUE(WFDBParseHeaderText(text, sizeof text - 1, &header, &why)) << why;
    EXPECT_EQ(header.RecordName, "03700181");
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), header.Comments);
    EXPECT_EQ(header.CounterFrequency, 1000.0);
    // The fraction survives here, whereas WFDB_HEADER would hold 12.
    EXPECT_EQ(header.BaseCounter, 12.5);
    // The "other.dat" line counts too; WFDBParseHeader would drop it for naming a different file
    // than the first signal.
    ASSERT_EQ(header.SignalLines.size(), 3u);
    const WFDB_SIGNAL_TEXT& first = header.SignalLines[0];
    EXPECT_EQ(first.Description, "MCL1");
    EXPECT_EQ(first.Units, "mV");
    // The Given flags separate a value present in the text from a default filled in by the reader,
    // which the number alone cannot show.
    EXPECT_TRUE(first.ChecksumGiven && !first.SkewGiven && !first.ByteOffsetGiven);
    EXPECT_EQ(first.Signal.SamplesPerFrame, 4);
    const WFDB_SIGNAL_TEXT& second = header.SignalLines[1];
    EXPECT_EQ(second.Units, "mmHg");
    EXPECT_TRUE(second.BaselineGiven && !second.ResolutionGiven && !second.ChecksumGiven);
    EXPECT_EQ(second.Signal.ADCBaseLine, -1605);
    EXPECT_EQ(second.Signal.ADCResolution, 12) << "by format, as the reader gives it";
    const WFDB_SIGNAL_TEXT& third = header.SignalLines[2];
    EXPECT_EQ(third.FileName, "other.dat");
    EXPECT_TRUE(third.SkewGiven && third.ByteOffsetGiven);
    // The skew exactly as the text has it, before any division by the samples per frame.
    EXPECT_EQ(third.WrittenSkew, 4);
    EXPECT_EQ(third.Signal.ByteOffset, 512);
    EXPECT_EQ(third.Signal.ADCGain, 200.0) << "a gain of 0 is WFDB's 200";
    EXPECT_EQ(third.Description, "a description longer than fifteen");
}

// Unlike WFDBParseHeader, which returns the signals it found, this parser refuses a header whose
// declared and described counts differ. Such reasons concern the header as a whole and name no
// line.
TEST(WfdbHeaderText, RefusalsNameTheirReason)
{
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"# only a comment\n", "no record line"},
        {"x\n", "line 1: the record line gives no number of signals"},
        {"y 2 360\ny.dat 212\n", "the record line declares 2 signals, the header describes 1"},
        {"m/2 1 360 10\na 5\n", "the record line declares 2 segments, the header describes 1"},
        {"n 1 -360\n", "line 1: the sampling frequency '-360' is negative"},
        {"s/1 1 360 10\ns\n", "line 2: the segment line gives no length"},
    };
    for (const auto& c : cases) {
        WFDB_HEADER_TEXT header;
        std::string why;
        EXPECT_FALSE(WFDBParseHeaderText(c.text, strlen(c.text), &header, &why)) << c.text;
        EXPECT_EQ(why, c.reason) << c.text;
    }
    WFDB_HEADER_TEXT segments;
    // The text is 13 + 4 + 4 = 21 characters long, so a length of 20 leaves out the final newline,
    // and the last segment line must still be read. The reason argument may be omitted.
    ASSERT_TRUE(WFDBParseHeaderText("m/2 1 360 10\na 5\n~ 5\n", 20, &segments));
    EXPECT_EQ(segments.Segments, 2);
    EXPECT_EQ(segments.SegmentLines[1], (std::pair<std::string, int64_t>("~", 5)));
}

} // namespace

// Line reader, tokeniser and 16-bit conversion.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text_util.h"

namespace {

// Reads every line of text with an output buffer of outSize characters.
std::vector<std::string> AllLines(const std::string& text, unsigned int outSize)
{
    std::vector<std::string> lines;
    const unsigned char* pos = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = pos + text.size();
    // One byte more than the reader is told about; its '#' has to survive every call.
    std::vector<char> out(outSize + 1, '#');
    // ReadTextLine moves pos forward itself, so the loop ends when no line with text is left.
    while (ReadTextLine(pos, end, out.data(), outSize)) {
        EXPECT_EQ(out[outSize], '#') << "written past the buffer";
        lines.emplace_back(out.data());
    }
    // The failing last call must also have consumed trailing blank lines, up to the end of the
    // text.
    EXPECT_EQ(pos, end);
    return lines;
}

struct LinesCase {
    const char* what;
    std::string text;
    // Counts the NUL: a size of 4 leaves room for three characters.
    unsigned int outSize;
    std::vector<std::string> lines;
};

class TextLineCases : public ::testing::TestWithParam<LinesCase> {};

TEST_P(TextLineCases, ReturnsNonBlankLines)
{
    const LinesCase& c = GetParam();
    EXPECT_EQ(AllLines(c.text, c.outSize), c.lines) << c.what;
}

// With a size of 4, "abcdef" gives "abc", and "def" does not come back as a line of its own. CR LF
// is one line end, not a line and an empty one. The byte 0xA0 is text here, although Latin-1 has a
// no-break space there.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLineCases,
    ::testing::Values(
        LinesCase{"blank lines skipped, trailing blanks cut", "\r\n\r\n  \r\nabc  \r\n", 64, {"abc"}},
        LinesCase{"LF, CR and CR LF line ends", "a\nb\rc\r\nd", 64, {"a", "b", "c", "d"}},
        LinesCase{"leading blanks stay", "  x y\t\n", 64, {"  x y"}},
        LinesCase{"long line cut, rest dropped", "abcdef\nxy\n", 4, {"abc", "xy"}},
        LinesCase{"only blanks", " \t\r\n \n", 8, {}},
        LinesCase{"empty text", "", 8, {}},
        LinesCase{"high bytes are not blanks", "\xA0\n", 8, {"\xA0"}}));

TEST(TextLineReader, CutLineLeavesPositionOnLineEnd)
{
    const std::string text = "abcdef\n";
    const unsigned char* pos = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = pos + text.size();
    char out[4];
    ASSERT_TRUE(ReadTextLine(pos, end, out, sizeof(out)));
    EXPECT_STREQ(out, "abc");
    // The rest, "def", has been skipped but the line feed has not. The next call passes over it
    // like a blank line, finds the end, returns false and empties the buffer.
    EXPECT_EQ(*pos, '\n');
    EXPECT_FALSE(ReadTextLine(pos, end, out, sizeof(out)));
    EXPECT_STREQ(out, "");
}

TEST(TextLineReader, MutableOverloadAdvancesTheSame)
{
    std::string text = "one\ntwo\n";
    unsigned char* pos = reinterpret_cast<unsigned char*>(&text[0]);
    unsigned char* end = pos + text.size();
    char out[8];
    ASSERT_TRUE(ReadTextLine(pos, end, out, sizeof(out)));
    // Index 3 is the line feed after "one": a line that was not cut also leaves the position on
    // its end.
    EXPECT_EQ(pos, reinterpret_cast<unsigned char*>(&text[3]));
    ASSERT_TRUE(ReadTextLine(pos, end, out, sizeof(out)));
    EXPECT_STREQ(out, "two");
}

TEST(TextLineReader, NoOutputBufferConsumesNothing)
{
    const std::string text = "abc\n";
    const unsigned char* pos = reinterpret_cast<const unsigned char*>(text.data());
    char out[1];
    // A size of 0 has no room even for the NUL, so the call fails before it moves the position.
    EXPECT_FALSE(ReadTextLine(pos, pos + text.size(), out, 0));
    EXPECT_EQ(pos, reinterpret_cast<const unsigned char*>(text.data()));
    EXPECT_FALSE(ReadTextLine(pos, pos + text.size(), nullptr, 8));
}

TEST(TextLineReader, OneCharacterBufferStillWalksTheText)
{
    // There is room for the NUL alone. Each line comes back empty but is still consumed, so the
    // loop in AllLines comes to an end.
    EXPECT_EQ(AllLines("ab\ncd\n", 1), (std::vector<std::string>{"", ""}));
}

TEST(TextToken, RunsOfDelimitersMakeNoEmptyTokens)
{
    // The entry already there must stay: tokens are appended and the list is not cleared.
    std::vector<std::string> list{"kept"};
    const char text[] = "a,,b, c";
    // Each character of the second argument is a delimiter by itself, so the comma and the space
    // in "b, c" make one run.
    StringToken(text, ", ", list);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b", "c"}));
    EXPECT_STREQ(text, "a,,b, c") << "caller's text unchanged";
}

TEST(TextToken, EdgesOfTheText)
{
    std::vector<std::string> list;
    // Delimiters alone, empty text, null text and a null delimiter set each add nothing.
    StringToken(",,,", ",", list);
    StringToken("", ",", list);
    StringToken(nullptr, ",", list);
    StringToken("abc", nullptr, list);
    EXPECT_TRUE(list.empty());
    StringToken("  x  ", " ", list);
    // An empty delimiter set separates nothing, so the whole text is one token; a null set, as
    // above, gives none.
    StringToken("whole", "", list);
    EXPECT_EQ(list, (std::vector<std::string>{"x", "whole"}));
}

TEST(TextInt16, TwosComplementOfLow16Bits)
{
    // The low 16 bits are read as a signed number: 32768 is 0x8000 and becomes 32768 - 65536 =
    // -32768, 0x1FFFF keeps 0xFFFF and becomes -1, and 65536 keeps 0.
    const struct {
        int in;
        int out;
    } cases[] = {{0, 0}, {32767, 32767}, {32768, -32768}, {65535, -1}, {65536, 0}, {0x1FFFF, -1}, {-1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(ToInt16(c.in), c.out) << c.in;
    }
}

} // namespace

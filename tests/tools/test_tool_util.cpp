// The tool's pure helpers for reading a text record's kind, the leads a
// record carries, the progress line, time windows and text made drawable, as
// functions.
#include "tool_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SniffTextRecord, TellsAhaTextFromTheMakersFormat)
{
    const struct {
        const char* Text;
        TEXT_RECORD_KIND Kind;
    } cases[] = {
        {"     0,   -20\n     0,   -20\n", TEXT_RECORD_AHA},
        {"12,34,\"N\n-5 7\r\n\n  \t\n8,9\n", TEXT_RECORD_AHA},
        {"250\n250\nstart\nLead I\n0.0\n", TEXT_RECORD_MAKER},
        {"\n 500.5 \n\n1000\n  START  \nV1\n", TEXT_RECORD_MAKER},
        {"250\n250\nbegin\n", TEXT_RECORD_NEITHER},
        {"1, 2\n3\n", TEXT_RECORD_NEITHER},       // a line of one value
        {"1\t2\n", TEXT_RECORD_NEITHER},          // the AHA loader does not split at tabs
        {"one, two\n", TEXT_RECORD_NEITHER},
        {"", TEXT_RECORD_NEITHER},
        {"\n\n", TEXT_RECORD_NEITHER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SniffTextRecord(c.Text, std::string(c.Text).size()), c.Kind) << c.Text;
    }
    EXPECT_EQ(SniffTextRecord(nullptr, 0), TEXT_RECORD_NEITHER);

    // Only the first 64 KiB count, and a line cut there is not judged.
    std::string long_text;
    while (long_text.size() < kTextSniffBytes - 3) {
        long_text += "1, 2\n";
    }
    const std::string cut = long_text + "1, 2, and the rest";
    EXPECT_EQ(SniffTextRecord(cut.data(), cut.size()), TEXT_RECORD_AHA);
    const std::string junk = long_text + std::string(kTextSniffBytes, 'x');
    EXPECT_EQ(SniffTextRecord(junk.data(), junk.size()), TEXT_RECORD_AHA);
}

TEST(TwelveLeadSources, LimbLeadsFollowIAndII)
{
    std::array<bool, 8> all;
    all.fill(true);
    for (LEAD_SOURCE source : TwelveLeadSources(all)) {
        EXPECT_EQ(source, LEAD_SOURCE_RECORDED);
    }
    // Record 100: II and V5.
    std::array<bool, 8> outputs = {};
    outputs[LEAD_II] = outputs[LEAD_V5] = true;
    const std::array<LEAD_SOURCE, 12> sources = TwelveLeadSources(outputs);
    const LEAD_SOURCE expected[12] = {LEAD_SOURCE_ABSENT, LEAD_SOURCE_RECORDED, LEAD_SOURCE_PARTLY, LEAD_SOURCE_PARTLY,
                                      LEAD_SOURCE_PARTLY, LEAD_SOURCE_PARTLY,   LEAD_SOURCE_ABSENT, LEAD_SOURCE_ABSENT,
                                      LEAD_SOURCE_ABSENT, LEAD_SOURCE_ABSENT,   LEAD_SOURCE_RECORDED, LEAD_SOURCE_ABSENT};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(sources[size_t(i)], expected[i]) << g_szLeadNames[i];
    }
    EXPECT_STREQ(MissingLimbLead(outputs), "I");
    EXPECT_EQ(TwelveLeadSources(std::array<bool, 8>{})[3], LEAD_SOURCE_ABSENT);
}

TEST(FitProgressLine, NeverWiderThanTheTerminalAndLeadIIFirst)
{
    LEAD_RANGES ranges = {};
    for (int i = 0; i < 12; ++i) {
        const double values[12] = {-0.25, -0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        double shifted[12];
        for (int k = 0; k < 12; ++k) {
            shifted[k] = values[k] + 0.1 * i * (k + 1);
        }
        AddToLeadRanges(ranges, shifted);
    }
    EXPECT_DOUBLE_EQ(ranges[1].Min, -0.5);
    EXPECT_DOUBLE_EQ(ranges[1].Max, -0.5 + 0.1 * 11 * 2);
    std::array<LEAD_SOURCE, 12> sources = {};
    const std::string head = "ANE20000 [####------]  40% 0:04.0/0:10.0 at 0:04.0"; // 51 characters
    for (size_t columns : {0u, 1u, 20u, 51u, 52u, 67u, 68u, 80u, 120u, 400u}) {
        const std::string line = FitProgressLine(head, ranges, sources, columns);
        EXPECT_LE(line.size(), columns > 0 ? columns - 1 : 0) << columns << ": " << line;
        EXPECT_EQ(line.compare(0, std::min(line.size(), head.size()), head, 0, std::min(line.size(), head.size())), 0);
    }
    EXPECT_EQ(FitProgressLine(head, ranges, sources, 68), head + "  II -0.50..1.70");
    // II, then I (in the library's order: I before II).
    EXPECT_EQ(FitProgressLine(head, ranges, sources, 84), head + "  I -0.25..0.85  II -0.50..1.70");
    const std::string all = FitProgressLine(head, ranges, sources, 400);
    for (const char* name : g_szLeadNames) {
        EXPECT_NE(all.find(std::string("  ") + name + " "), std::string::npos) << name;
    }
    // A lead not in the record gives way to one that is.
    sources[0] = LEAD_SOURCE_ABSENT;
    const std::string without = FitProgressLine(head, ranges, sources, 84);
    EXPECT_EQ(without.find("  I "), std::string::npos) << without;
    EXPECT_NE(without.find("  V1 "), std::string::npos) << without;
    // Before any report a lead shows a dash.
    EXPECT_EQ(FitProgressLine(head, LEAD_RANGES{}, {}, 60), head + "  II -");
}

TEST(EscapeInvalidUtf8, WellFormedTextStaysAndEveryOtherByteIsEscaped)
{
    const struct {
        const char* Text;
        const char* Shown;
    } cases[] = {
        {"(AFIB", "(AFIB"},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\x93", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\x93"},  // é € and U+1F493
        {"(\xFFN", "(\\xFFN"},              // a byte no character starts with
        {"\x80x", "\\x80x"},                // a stray continuation byte
        {"a\xC3", "a\\xC3"},                // a character cut at the end
        {"\xE2\x82x", "\\xE2\\x82x"},        // ... or in the middle
        {"\xC0\xAF", "\\xC0\\xAF"},          // an overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeInvalidUtf8(c.Text), c.Shown) << c.Shown;
    }
}

TEST(TimeWindowProblem, WhatTheTextAloneSettles)
{
    const struct {
        const char* Start;
        const char* Seconds;
        const char* Stop;
        const char* Problem; // empty: none
    } cases[] = {
        {"0", "", "", ""},
        {"-1", "", "", "--start must not be negative"},
        {"-0:01", "", "", "--start must not be negative"},
        {"0", "0", "", "--seconds must be more than 0"},
        {"0", "s0", "", "--seconds must be more than 0"},
        {"0", "-3", "", "--seconds must be more than 0"},
        {"0", "0.001", "", ""}, // at a low rate no sample: the record decides
        {"2", "", "1", "--stop 1 is not after --start 2"},
        {"s20", "", "s20", "--stop s20 is not after --start s20"},
        {"1", "", "s100", ""}, // of two kinds: the record's rate decides
        {"1:00", "", "1:30", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeWindowProblem(c.Start, c.Seconds, c.Stop), c.Problem) << c.Start << " " << c.Seconds << " "
                                                                            << c.Stop;
    }
}

} // namespace

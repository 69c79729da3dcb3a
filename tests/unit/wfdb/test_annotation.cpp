// Annotation stream: words, pseudo-annotations, end and restart.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wfdb/annotation.h"
#include "wfdb_fixture.h"

namespace {

// Decodes hand-made annotation streams and compares what the reader delivers with the expected
// values, field by field. A stream goes through CAnnotated, which attaches its bytes to a freshly
// parsed header; ReadAll then drains it into ANNOTATION_SEEN values, which can be compared and
// printed. The read position belongs to the header, so a second ReadAll yields nothing until
// WFDBAnnotationSeekBegin starts the stream over. In a 16-bit word the upper six bits are the type
// and the lower ten a value: 0x0405 is type 1, a time step of 5. Types 59 to 63 are
// pseudo-annotations (skip, number, sub-type, channel, text).
struct ANNOTATION_SEEN {
    uint32_t time;
    int type;
    int subType;
    int channel;
    int number;
    std::string aux;
    bool operator==(const ANNOTATION_SEEN& o) const
    {
        return time == o.time && type == o.type && subType == o.subType && channel == o.channel &&
               number == o.number && aux == o.aux;
    }
};

// Has to live in the namespace of the struct: gtest finds it there by argument-dependent lookup
// and prints readable values when a comparison fails. The quotes make an empty aux text visible.
std::ostream& operator<<(std::ostream& out, const ANNOTATION_SEEN& a)
{
    return out << "{t " << a.time << " type " << a.type << " sub " << a.subType << " chan " << a.channel << " num "
               << a.number << " aux '" << a.aux << "'}";
}

// Reads annotations until the reader says no more.
std::vector<ANNOTATION_SEEN> ReadAll(WFDB_HEADER* header)
{
    std::vector<ANNOTATION_SEEN> seen;
    WFDB_ANNOTATION annotation;
    while (WFDBNextAnnotation(header, &annotation)) {
        // Checked here so that every annotation delivered through this helper is covered, whatever
        // the test compares.
        EXPECT_EQ(annotation.Reserved, 0);
        // The braces fill the struct by position, so this order must follow the order in which its
        // fields are declared.
        seen.push_back({annotation.Time, annotation.Type, annotation.SubType, annotation.Channel, annotation.Number,
                        annotation.AuxText});
    }
    return seen;
}

// A header with annotations from bytes in memory.
struct CAnnotated {
    CHeaderPtr header = ParseHeaderText("r 1 360 1000\nr.dat 212\n");
    // A member rather than a local, so that the attached buffer lives on after the constructor, as
    // long as the tests read from the header.
    std::vector<unsigned char> bytes;
    bool opened;
    explicit CAnnotated(std::vector<unsigned char> data) : bytes(std::move(data))
    {
        // Runs in the constructor body because it needs both header and bytes, which are
        // initialised before it. A refusal is only recorded, since some tests expect one.
        opened = WFDBAttachAnnotationData(header.get(), bytes.data(), bytes.size());
    }
};

// The first argument is taken by value and extended, so calls can be nested and the caller's
// vector stays as it was.
std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Annotation words and what they deliver: times add up from one annotation
// to the next, a channel and a number set by pseudo-annotations carry on,
// and a sub-type belongs to the one annotation it follows. The stream then
// stays ended.
TEST(WfdbAnnotation, WordsAndWhatTheyDeliver)
{
    // 0xF801 is type 62, channel 1; 0xF007 is type 60, number 7; 0xF403 is type 61, sub-type 3.
    // They follow the annotation they apply to, so 0x0405, 0xF801, 0xF007 give one annotation at
    // time 5 with channel 1 and number 7.
    const struct {
        const char* Name;
        std::vector<uint16_t> Words;
        std::vector<ANNOTATION_SEEN> Expected;
    } cases[] = {
        {"times add up", {0x0405, 0x0403, 0x0000}, {{5, 1, 0, 0, 0, ""}, {8, 1, 0, 0, 0, ""}}},
        {"channel and number carry on",
         {0x0405, 0xF801, 0xF007, 0x0403, 0x0000},
         {{5, 1, 0, 1, 7, ""}, {8, 1, 0, 1, 7, ""}}},
        {"a sub-type belongs to one annotation",
         {0x0405, 0xF403, 0x0403, 0x0000},
         {{5, 1, 3, 0, 0, ""}, {8, 1, 0, 0, 0, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CAnnotated a(Words(c.Words));
        ASSERT_TRUE(a.opened);
        EXPECT_EQ(ReadAll(a.header.get()), c.Expected);
        // ReadAll has already met the end once; this further read must fail too instead of running
        // on past the end word.
        WFDB_ANNOTATION annotation;
        EXPECT_FALSE(WFDBNextAnnotation(a.header.get(), &annotation)) << "stays ended";
    }
}

// 0xEC00 is type 59, whose interval stands in the next four bytes: high word first, each word low
// byte first. The times are 5, then 5 + 65536 + 3 = 65544, then 65544 - 2 + 1 = 65543, so a
// negative skip moves time back by wrapping around.
TEST(WfdbAnnotation, SkipAddsAThirtyTwoBitInterval)
{
    std::vector<unsigned char> bytes = Words({0x0405, 0xEC00});
    bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x00}); // high word 1, low word 0: 65536
    bytes = Concat(bytes, Words({0x0403, 0xEC00}));
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFE, 0xFF}); // -2, modulo 2^32
    bytes = Concat(bytes, Words({0x0401, 0x0000}));
    CAnnotated a(bytes);
    EXPECT_EQ(ReadAll(a.header.get()), (std::vector<ANNOTATION_SEEN>{
                                           {5, 1, 0, 0, 0, ""}, {65544, 1, 0, 0, 0, ""}, {65543, 1, 0, 0, 0, ""}}));
}

// Type 63 carries the byte count in its low ten bits, and the text follows. An odd count is
// followed by one padding byte, which must be skipped for the next word to be read from the right
// place.
TEST(WfdbAnnotation, AuxiliaryText)
{
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* aux;
    } cases[] = {
        {"odd count, padded", {0x05, 0x04, 0x03, 0xFC, 'A', 'B', 'C', 0x00, 0x00, 0x00}, "ABC"},
        {"NUL inside", {0x05, 0x04, 0x04, 0xFC, '(', 'N', 0x00, 'x', 0x00, 0x00}, "(N"},
        {"count 0 is an empty text", {0x05, 0x04, 0x00, 0xFC, 0x00, 0x00}, ""},
    };
    for (const auto& c : cases) {
        CAnnotated a(c.bytes);
        const std::vector<ANNOTATION_SEEN> seen = ReadAll(a.header.get());
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].aux, c.aux) << c.what;
    }

    // 0x28 is a count of 40, which is even, so no padding byte is needed. The delivered text is
    // the alphabet plus "abcde", 26 + 5 = 31 characters, yet all 40 bytes must be consumed for the
    // end word to be found.
    std::vector<unsigned char> longText = {0x05, 0x04, 0x28, 0xFC};
    for (int i = 0; i < 40; ++i) {
        longText.push_back(static_cast<unsigned char>('a' + i % 26));
    }
    longText.insert(longText.end(), {0x00, 0x00});
    CAnnotated a(longText);
    const std::vector<ANNOTATION_SEEN> seen = ReadAll(a.header.get());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].aux, std::string("abcdefghijklmnopqrstuvwxyzabcde")) << "at most 31 characters";
}

TEST(WfdbAnnotation, SeekBeginDeliversTheSameAgain)
{
    // Starts with channel 2 (0xF802), then 0x0405 with number 5. Starting over must also reset the
    // running time, or the first annotation would come at 8 + 5 = 13 instead of 5.
    CAnnotated a(Words({0xF802, 0x0405, 0xF005, 0x0403, 0x0000}));
    const std::vector<ANNOTATION_SEEN> first = ReadAll(a.header.get());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], (ANNOTATION_SEEN{5, 1, 0, 2, 5, ""})) << "channel word before the first annotation";
    WFDBAnnotationSeekBegin(a.header.get());
    EXPECT_EQ(ReadAll(a.header.get()), first);
    // A null header must be tolerated; the call passes if it returns.
    WFDBAnnotationSeekBegin(nullptr);
}

TEST(WfdbAnnotation, CutStreamsAndEmptyFiles)
{
    // An annotation can be completed by the words after it, so it is delivered once the next
    // annotation or the end word shows that it is finished. That is why 0x0405, 0x0403 without an
    // end word deliver one annotation, and why a cut skip or text also loses the annotation before
    // it.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        bool opens;
        size_t delivered;
        WFDB_ANNOTATION_READ ending; // what the read after the last delivered one says
    } cases[] = {
        {"first word is the end word", Words({0x0000}), true, 0, WFDB_ANNOTATION_END},
        {"empty", {}, false, 0, WFDB_ANNOTATION_END},
        {"one byte", {0x05}, false, 0, WFDB_ANNOTATION_END},
        {"end word", Words({0x0405, 0x0403, 0x0000}), true, 2, WFDB_ANNOTATION_END},
        {"no end word: the last is not delivered", Words({0x0405, 0x0403}), true, 1, WFDB_ANNOTATION_NO_END_WORD},
        {"half a word at the end", Concat(Words({0x0405, 0x0403}), {0x00}), true, 1, WFDB_ANNOTATION_NO_END_WORD},
        {"cut skip interval", Concat(Words({0x0405, 0xEC00}), {0x01, 0x00}), true, 0, WFDB_ANNOTATION_CUT_SKIP},
        {"cut text", Concat(Words({0x0405, 0xFC05}), {'a', 'b'}), true, 0, WFDB_ANNOTATION_CUT_TEXT},
        {"cut text after a number word", Concat(Words({0x0405, 0x0401, 0xF002, 0xFC03}), {'a'}), true, 1,
         WFDB_ANNOTATION_CUT_TEXT},
        {"cut skip before the first annotation", Concat(Words({0xEC00}), {0x01}), false, 0, WFDB_ANNOTATION_END},
        {"skip before the first annotation", Concat(Concat(Words({0xEC00}), {0, 0, 0x10, 0}), Words({0x0401, 0})),
         true, 1, WFDB_ANNOTATION_END},
    };
    for (const auto& c : cases) {
        CAnnotated a(c.bytes);
        EXPECT_EQ(a.opened, c.opens) << c.what;
        // Streams that did not open are read as well: they must behave like a header without
        // annotations and deliver nothing.
        EXPECT_EQ(ReadAll(a.header.get()).size(), c.delivered) << c.what;
        // Started over, the stream tells how it ends, and then stays ended.
        WFDBAnnotationSeekBegin(a.header.get());
        WFDB_ANNOTATION annotation;
        size_t delivered = 0;
        // Declared outside the loop because the value that ends it, the reason for stopping, is
        // compared afterwards.
        WFDB_ANNOTATION_READ result;
        while ((result = WFDBReadAnnotation(a.header.get(), &annotation)) == WFDB_ANNOTATION_DELIVERED) {
            ++delivered;
        }
        EXPECT_EQ(delivered, c.delivered) << c.what;
        EXPECT_EQ(result, c.ending) << c.what;
        // The reason for a cut is reported once; the read after it gives the plain end.
        EXPECT_EQ(WFDBReadAnnotation(a.header.get(), &annotation), WFDB_ANNOTATION_END) << c.what;
    }
    CAnnotated skipFirst(Concat(Concat(Words({0xEC00}), {0, 0, 0x10, 0}), Words({0x0401, 0})));
    EXPECT_EQ(ReadAll(skipFirst.header.get())[0].time, 17u) << "16 skipped plus 1";
}

TEST(WfdbAnnotation, MnemonicsOfThePublishedCodeTable)
{
    // Codes 0 to 43 in order; 15 and 17 (and 0, no annotation) are undefined.
    const std::string expected = "[0] N L R a V F J A S E j / Q ~ [15] | [17] s T * D \" = p B ^ t + u ? ! [ ] e n @ "
                                 "x f ( ) r ` '";
    std::string listed;
    for (int code = 0; code <= 43; ++code) {
        // Each mnemonic is copied into the list before the next call, so the test doesn't depend
        // on how long a returned pointer stays valid.
        listed += (code == 0 ? "" : " ") + std::string(WFDBAnnotationMnemonic(code));
    }
    EXPECT_EQ(listed, expected);
    // The type field has six bits, so 63 is the highest code a word can hold. Codes without a
    // mnemonic up to there give their number in brackets, those outside 0 to 63 give null.
    EXPECT_STREQ(WFDBAnnotationMnemonic(44), "[44]");
    EXPECT_STREQ(WFDBAnnotationMnemonic(58), "[58]");
    EXPECT_STREQ(WFDBAnnotationMnemonic(63), "[63]");
    EXPECT_EQ(WFDBAnnotationMnemonic(64), nullptr);
    EXPECT_EQ(WFDBAnnotationMnemonic(-1), nullptr);
}

// The reads are interleaved, so position and running time must be kept per header. With shared
// state, the second read of a would not give 5 + 3 = 8, nor the third of b 1 + 1 + 1 = 3.
TEST(WfdbAnnotation, RecordsReadIndependently)
{
    CAnnotated a(Words({0x0405, 0x0403, 0x0000}));
    CAnnotated b(Words({0x0801, 0x0801, 0x0801, 0x0000}));
    WFDB_ANNOTATION annotation;
    ASSERT_TRUE(WFDBNextAnnotation(a.header.get(), &annotation));
    ASSERT_TRUE(WFDBNextAnnotation(b.header.get(), &annotation));
    ASSERT_TRUE(WFDBNextAnnotation(b.header.get(), &annotation));
    ASSERT_TRUE(WFDBNextAnnotation(a.header.get(), &annotation));
    EXPECT_EQ(annotation.Time, 8u);
    EXPECT_EQ(annotation.Type, 1);
    ASSERT_TRUE(WFDBNextAnnotation(b.header.get(), &annotation));
    EXPECT_EQ(annotation.Time, 3u);
    EXPECT_EQ(annotation.Type, 2);
}

// Covers a header that never got annotations and null arguments: each call must return false or
// the end instead of failing in another way.
TEST(WfdbAnnotation, NoAnnotationsNoDelivery)
{
    CHeaderPtr header = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    WFDB_ANNOTATION annotation;
    EXPECT_FALSE(WFDBNextAnnotation(header.get(), &annotation));
    EXPECT_FALSE(WFDBNextAnnotation(nullptr, &annotation));
    EXPECT_FALSE(WFDBLoadAnnotation("/nonexistent.atr", header.get()));
    EXPECT_FALSE(WFDBLoadAnnotation(nullptr, header.get()));
    EXPECT_FALSE(WFDBAttachAnnotationData(nullptr, nullptr, 0));
    WFDBAnnotationSeekBegin(header.get());
    CAnnotated a(Words({0x0405, 0x0000}));
    EXPECT_FALSE(WFDBNextAnnotation(a.header.get(), nullptr));
    EXPECT_EQ(WFDBReadAnnotation(header.get(), &annotation), WFDB_ANNOTATION_END);
    EXPECT_EQ(WFDBReadAnnotation(nullptr, &annotation), WFDB_ANNOTATION_END);
    EXPECT_EQ(WFDBReadAnnotation(a.header.get(), nullptr), WFDB_ANNOTATION_END);
}

TEST(WfdbAnnotation, FailedLoadKeepsTheOpenStream)
{
    CAnnotated a(Words({0x0405, 0x0403, 0x0000}));
    WFDB_ANNOTATION annotation;
    ASSERT_TRUE(WFDBNextAnnotation(a.header.get(), &annotation));
    // A valid pointer with size 0, so it is the missing data that is refused and not a null
    // pointer. The stream already open must go on at its second annotation, 5 + 3 = 8.
    const unsigned char empty = 0;
    EXPECT_FALSE(WFDBAttachAnnotationData(a.header.get(), &empty, 0));
    ASSERT_TRUE(WFDBNextAnnotation(a.header.get(), &annotation));
    EXPECT_EQ(annotation.Time, 8u);
}

} // namespace

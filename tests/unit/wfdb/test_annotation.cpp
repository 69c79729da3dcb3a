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

TEST(WfdbAnnotation, AuxiliaryText)
{
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* aux;
    } cases[] = {
        {"odd count, padded", {0x05, 0x04, 0x03, 0xFC, 'A', 'B', 'C', 0x00, 0x00, 0x00}, "ABC"},
        {"NUL inside: the text up to it", {0x05, 0x04, 0x04, 0xFC, '(', 'N', 0x00, 'x', 0x00, 0x00}, "(N"},
        {"count 0 is an empty text", {0x05, 0x04, 0x00, 0xFC, 0x00, 0x00}, ""},
    };
    for (const auto& c : cases) {
        CAnnotated a(c.bytes);
        const std::vector<ANNOTATION_SEEN> seen = ReadAll(a.header.get());
        ASSERT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(seen[0].aux, c.aux) << c.what;
    }

    // WFDB's longest text, 255 bytes (and its pad byte), is kept whole,
    // bytes above 0x7F as they are.
    std::vector<unsigned char> longText = {0x05, 0x04, 0xFF, 0xFC};
    std::string expected;
    for (int i = 0; i < 255; ++i) {
        expected += char(i == 254 ? 0xFC : 'a' + i % 26);
    }
    longText.insert(longText.end(), expected.begin(), expected.end());
    longText.insert(longText.end(), {0x00, 0x00, 0x00});
    CAnnotated a(longText);
    WFDB_ANNOTATION annotation;
    ASSERT_TRUE(WFDBNextAnnotation(a.header.get(), &annotation));
    EXPECT_EQ(std::string(annotation.AuxText), expected);
    EXPECT_EQ(annotation.AuxLength, 255);
    EXPECT_TRUE(annotation.HasAux);

    // The stored length counts a NUL inside; an empty text is still a text.
    CAnnotated inside({0x05, 0x04, 0x04, 0xFC, '(', 'N', 0x00, 'x', 0x05, 0x04, 0x00, 0xFC, 0x05, 0x04, 0x00, 0x00});
    ASSERT_TRUE(WFDBNextAnnotation(inside.header.get(), &annotation));
    EXPECT_EQ(std::string(annotation.AuxText, annotation.AuxLength), std::string("(N\0x", 4));
    ASSERT_TRUE(WFDBNextAnnotation(inside.header.get(), &annotation));
    EXPECT_TRUE(annotation.HasAux);
    EXPECT_EQ(annotation.AuxLength, 0);
    ASSERT_TRUE(WFDBNextAnnotation(inside.header.get(), &annotation));
    EXPECT_FALSE(annotation.HasAux);
}

// The 10-bit sub-type, channel and number words as WFDB keeps them: the low
// 8 bits, signed for the sub-type and number, unsigned for the channel
// (an.neg's words; rdann lists sub -1, -128, -56, chan 255, 128, 0, 254,
// num -1, -128, -2, 0).
TEST(WfdbAnnotation, SubTypeChannelAndNumberAsWfdbKeepsThem)
{
    const struct {
        uint16_t Word; // a pseudo-annotation word after an N at 1
        int SubType;
        int Channel;
        int Number;
    } cases[] = {
        {0xF7FF, -1, 0, 0},   {0xF780, -128, 0, 0}, {0xF4C8, -56, 0, 0}, {0xFBFF, 0, 255, 0}, {0xFB80, 0, 128, 0},
        {0xF900, 0, 0, 0},    {0xFBFE, 0, 254, 0},  {0xF3FF, 0, 0, -1},  {0xF380, 0, 0, -128}, {0xF0FE, 0, 0, -2},
        {0xF200, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CAnnotated a(Words({0x0401, c.Word, 0x0000}));
        const std::vector<ANNOTATION_SEEN> seen = ReadAll(a.header.get());
        ASSERT_EQ(seen.size(), 1u) << std::hex << c.Word;
        EXPECT_EQ(seen[0], (ANNOTATION_SEEN{1, 1, c.SubType, c.Channel, c.Number, ""})) << std::hex << c.Word;
    }
}

// What rdann delivers of WFDB's annotation files, from the files of
// tests/data/wfdb-reference/ann and rdann's listings of them.
TEST(WfdbAnnotation, DefinitionTableTimeResolutionAndNullAnnotations)
{
    const std::string folder = std::string(PULX_TEST_DATA) + "/wfdb-reference/ann/";
    CHeaderPtr header(WFDBReadHeader((folder + "an.hea").c_str()));
    ASSERT_TRUE(header);
    const struct {
        const char* Annotator;
        double Resolution;
        std::vector<uint32_t> Times;  // frames of the 250-Hz record
        std::vector<uint32_t> Ticks;  // as stored
        std::string Labels;           // the mnemonic of each, as the file defines it
    } cases[] = {
        // 1000 ticks/s: ticks 998, 1000 and 1001 all fall on frame 250;
        // 9998 on 2500, one past the last frame.
        {"thi", 1000, {1, 2, 250, 250, 250, 251, 251, 625, 626, 1024, 1024, 1500, 2048, 2499, 2500},
         {2, 6, 998, 1000, 1001, 1002, 1003, 2500, 2502, 4094, 4096, 6001, 8190, 9994, 9998}, "N N V N A N N + N N V N N N N"},
        // 100 ticks/s: tick 1 is 2.5 frames, rounded up.
        {"tlo", 100, {3, 8, 125, 253, 625, 1248, 2498}, {1, 3, 50, 101, 250, 499, 999}, "N V N N F N N"},
        // Codes 42 to 44 defined as X, Yy and ZZ; null annotations after
        // the table are delivered, with no mnemonic.
        {"lab", 0, {100, 300, 450, 600, 700, 900, 1100, 1300}, {100, 300, 450, 600, 700, 900, 1100, 1300},
         "N X Yy  ZZ X N "},
        // Only the notes at 0 with sub-type 0 before any other annotation
        // are the table.
        {"nz", 0, {0, 0, 0, 250, 500}, {0, 0, 0, 250, 500}, "\" N \" N N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Annotator);
        ASSERT_TRUE(WFDBLoadAnnotation((folder + "an." + c.Annotator).c_str(), header.get()));
        std::vector<uint32_t> times;
        std::vector<uint32_t> ticks;
        std::string labels;
        WFDB_ANNOTATION annotation;
        while (WFDBNextAnnotation(header.get(), &annotation)) {
            times.push_back(annotation.Time);
            ticks.push_back(annotation.Ticks);
            labels += (labels.empty() ? "" : " ") + std::string(WFDBAnnotationLabel(header.get(), annotation.Type));
        }
        EXPECT_EQ(times, c.Times);
        EXPECT_EQ(ticks, c.Ticks);
        EXPECT_EQ(labels, c.Labels);
        EXPECT_EQ(WFDBAnnotationResolution(header.get()), c.Resolution);
    }
    EXPECT_STREQ(WFDBAnnotationLabel(header.get(), 42), "`") << "an.nz defines none: the published mnemonic";
}

// The table as wrann writes it: the resolution note, then the null
// annotation (a skip of -1 and a type-0 word of I = 1) that closes it; a
// note at 0 after that is an annotation of the file.
TEST(WfdbAnnotation, TheNullAnnotationClosesTheTable)
{
    const std::string note = "## time resolution: 720";
    std::vector<unsigned char> bytes = Words({0x5800, uint16_t(0xFC00 | note.size())});
    bytes.insert(bytes.end(), note.begin(), note.end()); // 23 bytes, then a pad byte
    bytes = Concat(Concat(bytes, {0, 0x00, 0xEC, 0xFF, 0xFF, 0xFF, 0xFF}), Words({0x0001, 0x5800, 0xFC01}));
    bytes = Concat(Concat(bytes, {'x', 0}), Words({0x06D0, 0x0000})); // N 720 ticks later
    CAnnotated a(bytes);
    EXPECT_EQ(ReadAll(a.header.get()),
              (std::vector<ANNOTATION_SEEN>{{0, 22, 0, 0, 0, "x"}, {360, 1, 0, 0, 0, ""}}));
    EXPECT_EQ(WFDBAnnotationResolution(a.header.get()), 720);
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
    // Codes 0 to 43 in order; 15 and 17 are undefined, 0 (the null
    // annotation) has no mnemonic.
    const std::string expected = " N L R a V F J A S E j / Q ~ [15] | [17] s T * D \" = p B ^ t + u ? ! [ ] e n @ "
                                 "x f ( ) r ` '";
    std::string listed;
    for (int code = 0; code <= 43; ++code) {
        listed += (code == 0 ? "" : " ") + std::string(WFDBAnnotationMnemonic(code));
    }
    EXPECT_EQ(listed, expected);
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

// What a read from the stream's start delivers from frame on: the
// annotations after the first at frame or later.
std::vector<ANNOTATION_SEEN> From(const std::vector<ANNOTATION_SEEN>& all, int64_t frame)
{
    auto first = all.begin();
    while (first != all.end() && int64_t(first->time) < frame) {
        ++first;
    }
    return std::vector<ANNOTATION_SEEN>(first, all.end());
}

// A long stream at 720 ticks per second (the record's 360 Hz: two ticks a
// frame) with the table that says so and names code 50: every word a
// stream has, a text, sub-types, channels and numbers, a skip, and many
// annotations at one tick.
std::vector<unsigned char> LongStream(int annotations)
{
    std::vector<unsigned char> bytes;
    auto note = [&bytes](const std::string& text) {
        bytes = Concat(bytes, Words({0x5800, uint16_t(0xFC00 | text.size())}));
        bytes.insert(bytes.end(), text.begin(), text.end());
        if (text.size() % 2 != 0) {
            bytes.push_back(0);
        }
    };
    note("## time resolution: 720");
    note("50 Zz a code of the file's own");
    for (int k = 0; k < annotations; ++k) {
        const uint16_t interval = k % 97 == 0 ? 0 : uint16_t(150 + (k * 37) % 700);
        const uint16_t type = k % 5 == 0 ? 5 : (k % 11 == 0 ? 50 : (k % 13 == 0 ? 28 : 1));
        bytes = Concat(bytes, Words({uint16_t(type << 10 | interval)}));
        if (type == 28) {
            bytes = Concat(bytes, Words({0xFC02, uint16_t('(' | 'N' << 8)}));
        }
        if (k % 7 == 0) {
            bytes = Concat(bytes, Words({uint16_t(0xF400 | (k % 3))}));
        }
        if (k % 301 == 0) {
            bytes = Concat(bytes, Words({uint16_t(0xF800 | (k % 4)), uint16_t(0xF000 | (k % 9))}));
        }
        if (k % 1009 == 0) {
            bytes = Concat(bytes, Words({0xEC00, 0x0001, 0x2000})); // 73728 ticks more
        }
    }
    return Concat(bytes, Words({0x0000}));
}

// A seek delivers what a read from the start delivers from its frame on, at
// frames before, on, between and after annotations, forward and back; the
// index built by the first seek far in serves the later ones; the file's
// own table (resolution, labels) holds after every seek.
TEST(WfdbAnnotation, SeekFrameDeliversWhatAReadFromTheStartDelivers)
{
    CHeaderPtr record100 = ReadRecordHeader("100");
    ASSERT_TRUE(record100);
    ASSERT_TRUE(WFDBLoadAnnotation((RecordDirectory() + "/100.atr").c_str(), record100.get()));
    CAnnotated generated(LongStream(20000));
    ASSERT_TRUE(generated.opened);
    for (WFDB_HEADER* header : {record100.get(), generated.header.get()}) {
        const std::vector<ANNOTATION_SEEN> all = ReadAll(header);
        ASSERT_GT(all.size(), 2000u);
        const int64_t last = all.back().time;
        std::vector<int64_t> frames = {0, 1, last - 1, last, last + 1, int64_t(all[1].time), int64_t(all[1].time) + 1};
        for (int k = 1; k < 40; ++k) {
            // Far in first, then back and forth over the file.
            frames.push_back(last * ((k * 17) % 41) / 40 + (k % 3));
        }
        for (size_t i = 0; i < all.size(); i += 997) {
            frames.push_back(all[i].time);
        }
        for (int64_t frame : frames) {
            SCOPED_TRACE(frame);
            WFDBAnnotationSeekFrame(header, frame);
            const std::vector<ANNOTATION_SEEN> expected = From(all, frame);
            std::vector<ANNOTATION_SEEN> seen;
            WFDB_ANNOTATION annotation;
            // A few annotations, then the rest of the stream at some frames.
            while (seen.size() < (frame % 2 == 0 ? all.size() : 5) && WFDBNextAnnotation(header, &annotation)) {
                seen.push_back({annotation.Time, annotation.Type, annotation.SubType, annotation.Channel,
                                annotation.Number, annotation.AuxText});
            }
            ASSERT_EQ(seen, std::vector<ANNOTATION_SEEN>(expected.begin(), expected.begin() + std::ptrdiff_t(seen.size())));
            if (frame % 2 == 0) {
                EXPECT_EQ(seen.size(), expected.size());
            }
        }
        // Seeks never in a line: each ends where it should, also when the
        // stream stands past its frame.
        WFDBAnnotationSeekFrame(header, last);
        WFDBAnnotationSeekFrame(header, all[all.size() / 2].time);
        EXPECT_EQ(ReadAll(header), From(all, all[all.size() / 2].time));
        WFDBAnnotationSeekBegin(header);
        EXPECT_EQ(ReadAll(header), all);
    }
    EXPECT_EQ(WFDBAnnotationResolution(generated.header.get()), 720);
    EXPECT_STREQ(WFDBAnnotationLabel(generated.header.get(), 50), "Zz");
    // A seek to frame 0 starts after the table, which is read, not delivered.
    WFDBAnnotationSeekFrame(generated.header.get(), 0);
    WFDB_ANNOTATION annotation;
    ASSERT_TRUE(WFDBNextAnnotation(generated.header.get(), &annotation));
    EXPECT_EQ(annotation.Time, 0u);
    EXPECT_EQ(annotation.Type, 5);
    WFDBAnnotationSeekFrame(nullptr, 5);
    CHeaderPtr none = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    WFDBAnnotationSeekFrame(none.get(), 5);
    EXPECT_FALSE(WFDBNextAnnotation(none.get(), &annotation));
}

} // namespace

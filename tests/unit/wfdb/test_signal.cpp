// The signal readers of every format on hand-made sample bytes.
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/platform/temp_directory.h"
#include "wfdb/signal.h"
#include "wfdb_fixture.h"

namespace {

// A record of the given header text over the given sample bytes in memory.
struct CMemoryRecord {
    // Null when the text does not parse or the bytes cannot be attached, so a test asserts get()
    // before it reads.
    CHeaderPtr header;
    // Kept beside the header because the attach is given a pointer into this vector. The bytes
    // must not be changed in size or freed while the record is being read.
    std::vector<unsigned char> bytes;

    CMemoryRecord(const std::string& text, std::vector<unsigned char> data) : header(ParseHeaderText(text)),
                                                                              bytes(std::move(data))
    {
        // The attach waits for the constructor body because it needs both the parsed header and
        // the moved bytes. A failed parse skips it, and a refused attach drops the header, so both
        // failures look the same to the test.
        if (header && !WFDBAttachSignalData(header.get(), bytes.data(), bytes.size())) {
            header.reset();
        }
    }
    WFDB_HEADER* get() const { return header.get(); }
};

// Reads up to the given number of frames from the current position on, every sample of every
// signal in file order. The buffer is sized for the full request and then cut to the frames
// delivered, so a short read gives a shorter vector and the end of the data an empty one.
std::vector<int32_t> RawFrames(WFDB_HEADER* header, int frames)
{
    std::vector<int32_t> samples(static_cast<size_t>(frames) * WFDBFrameSize(header));
    const int got = WFDBNextFrameRaw(header, samples.data(), frames);
    samples.resize(static_cast<size_t>(got) * WFDBFrameSize(header));
    return samples;
}

TEST(WfdbFormat212, PairsInThreeBytes)
{
    // The middle byte holds the top four bits of both samples: its low half belongs to the first,
    // its high half to the second. For 01 20 03 the first is 0x001 = 1 and the second 0x203 = 515;
    // for FF 77 FF both are 0x7FF = 2047.
    const struct {
        unsigned char bytes[3];
        int first;
        int second;
    } cases[] = {
        {{0x01, 0x20, 0x03}, 1, 515},
        {{0xFF, 0xFF, 0xFF}, -1, -1},
        // -2048 is the format's invalid value: a sample the record lacks.
        {{0x00, 0x08, 0x00}, WFDB_INVALID_SAMPLE, 0},
        {{0x01, 0x08, 0x00}, -2047, 0},
        {{0xFF, 0x77, 0xFF}, 2047, 2047},
    };
    for (const auto& c : cases) {
        // Two signals in the same file make one byte triple exactly one frame.
        CMemoryRecord record("r 2 360 1\nr.dat 212 1 12 0\nr.dat 212 1 12 0\n",
                             std::vector<unsigned char>(c.bytes, c.bytes + 3));
        ASSERT_TRUE(record.get());
        EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{c.first, c.second}));
    }
}

TEST(WfdbFormat16, SignedLowByteFirst)
{
    // 0x18 then 0xFC is the word 0xFC18, which is -1000 in 16-bit two's complement. The gain of 1
    // and zero of 0 make the physical value equal the raw one.
    CMemoryRecord record("r 1 360 1\nr.dat 16 1 16 0\n", {0x18, 0xFC});
    ASSERT_TRUE(record.get());
    double value = 0;
    ASSERT_EQ(WFDBNextSample(record.get(), &value, 1), 1);
    EXPECT_DOUBLE_EQ(value, -1000);
    ASSERT_TRUE(WFDBSeek(record.get(), 0));
    int32_t raw = 0;
    // The format's table is called directly here, so the generic reader and the table are both
    // checked on the same two bytes. The seek before it is needed because the record's single
    // frame has already been read.
    ASSERT_EQ(g_SignalHandler16.NextSampleEx(record.get(), &raw, 1), 1);
    EXPECT_EQ(raw, -1000);
}

TEST(WfdbConversion, PhysicalValueFromGainAndBaseline)
{
    // The value is (adc - baseline) / gain. Without a baseline in parentheses the ADC zero takes
    // its place: (1224 - 1024) / 200 = 1. In the last row -1000 / 2000 = -0.5.
    const struct {
        const char* signalLine;
        int adc;
        double value;
    } cases[] = {
        {"r.dat 16 200 16 0", 200, 1.0},
        {"r.dat 16 200 16 1024", 1224, 1.0},
        {"r.dat 16 200(1024)/mV 16 0", 1024, 0.0},
        {"r.dat 16 2000/uV 16 0", -1000, -0.5},
    };
    for (const auto& c : cases) {
        CMemoryRecord record(std::string("r 1 360 1\n") + c.signalLine + "\n", Pack16({c.adc}));
        ASSERT_TRUE(record.get());
        // Starts at a value that no case expects, so a reader that reports a frame but writes
        // nothing fails even the row whose result is 0.
        double value = 99;
        ASSERT_EQ(WFDBNextSample(record.get(), &value, 1), 1) << c.signalLine;
        EXPECT_DOUBLE_EQ(value, c.value) << c.signalLine;
    }
}

TEST(WfdbFormat212, HeldSampleCarriesAcrossSignalsAndFrames)
{
    // Three signals, one sample per frame: frame 0 takes both samples of the
    // first triple and the first of the second; frame 1 starts with the held one.
    CMemoryRecord record("r 3 360 2\nr.dat 212 1 12 0\nr.dat 212 1 12 0\nr.dat 212 1 12 0\n",
                         Pack212({10, 20, 30, 40, 50, 60}));
    ASSERT_TRUE(record.get());
    // This read leaves 40 decoded but not delivered, since it shares the triple of 30. The next
    // read has to begin with it before it takes new bytes.
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{40, 50, 60}));
    EXPECT_TRUE(RawFrames(record.get(), 1).empty());
}

TEST(WfdbFormat212, LastOddSampleInTwoBytes)
{
    // Two samples fill three bytes, and the odd third one needs only two: its low byte and the
    // byte with its top four bits.
    std::vector<unsigned char> bytes = Pack212({-5, 6, 7});
    ASSERT_EQ(bytes.size(), 5u);
    CMemoryRecord record("r 3 360 1\nr.dat 212\nr.dat 212\nr.dat 212\n", bytes);
    // Two frames are asked for and one is stored, so the result also shows that the missing half
    // of the last triple does not become a sample.
    EXPECT_EQ(RawFrames(record.get(), 2), (std::vector<int32_t>{-5, 6, 7}));
}

TEST(WfdbSamplesPerFrame, MeanOfTheFramesSamples)
{
    // Signal 0 has two samples per frame (-3 and 0), signal 1 one (8).
    CMemoryRecord record("r 2 360 1\nr.dat 16x2 2 16 1\nr.dat 16 4 16 0\n", Pack16({-3, 0, 8}));
    ASSERT_TRUE(record.get());
    // A frame's size is the sum of the samples per frame of its signals, 2 + 1, not the number of
    // signals.
    EXPECT_EQ(WFDBFrameSize(record.get()), 3);
    int32_t raw[2];
    // The table's integer read gives one number per signal, the mean of its samples in the frame,
    // while WFDBNextFrameRaw gives every sample. Hence a buffer of two is enough for a frame of
    // three.
    ASSERT_EQ(g_SignalHandler16.NextSampleEx(record.get(), raw, 1), 1);
    EXPECT_EQ(raw[0], -1) << "-3 / 2 truncated toward zero";
    EXPECT_EQ(raw[1], 8);

    ASSERT_TRUE(g_SignalHandler16.SeekEx(record.get(), 0));
    double values[2];
    ASSERT_EQ(WFDBNextSample(record.get(), values, 1), 1);
    // With baseline 1 and gain 2 the samples become -2 and -0.5, and their mean is -1.25.
    // Converting the truncated integer mean of -1 would give -1 instead.
    EXPECT_DOUBLE_EQ(values[0], ((-3 - 1) / 2.0 + (0 - 1) / 2.0) / 2) << "mean of the converted samples";
    EXPECT_DOUBLE_EQ(values[1], 2.0);

    ASSERT_TRUE(g_SignalHandler16.SeekEx(record.get(), 0));
    double adc[2];
    // This read averages the raw samples as doubles and applies neither gain nor baseline, so the
    // half lost in the integer read above is kept.
    ASSERT_TRUE(GetNextSampleWithoutDAC(record.get(), adc));
    EXPECT_DOUBLE_EQ(adc[0], -1.5);
    EXPECT_DOUBLE_EQ(adc[1], 8.0);
}

TEST(WfdbReading, ShortReadsCountWholeFrames)
{
    // Seven samples in frames of two make three whole frames and one sample over, which no read
    // may deliver.
    CMemoryRecord record("r 2 360 5\nr.dat 16\nr.dat 16\n", Pack16({1, 2, 3, 4, 5, 6, 7}));
    ASSERT_TRUE(record.get());
    double values[10];
    ASSERT_EQ(WFDBNextSample(record.get(), values, 1), 1);
    EXPECT_EQ(WFDBNextSample(record.get(), values, 5), 2) << "two whole frames and half of one remain";
    EXPECT_EQ(WFDBNextSample(record.get(), values, 5), 0);
    EXPECT_EQ(WFDBNextSample(record.get(), values, 0), 0);
    EXPECT_EQ(WFDBNextSample(record.get(), values, -1), 0);
    EXPECT_EQ(WFDBNextSample(record.get(), nullptr, 1), 0);
    EXPECT_TRUE(WFDBSeek(record.get(), 0)) << "a seek makes the record readable again";
    EXPECT_EQ(WFDBNextSample(record.get(), values, 5), 3);
}

TEST(WfdbReading, WholeFrameIsReadFromOneRequest)
{
    // At a gain of 200 the last sample, 2, becomes 0.01, so every expected value follows from
    // dividing the packed one by 200.
    CMemoryRecord record("r 2 360 3\nr.dat 212 200 12 0\nr.dat 212 200 12 0\n", Pack212({200, 400, 600, -200, 0, 2}));
    double values[6];
    ASSERT_EQ(WFDBNextSample(record.get(), values, 3), 3);
    EXPECT_EQ(std::vector<double>(values, values + 6), (std::vector<double>{1, 2, 3, -1, 0, 0.01}));
}

// A two-signal format-212 record at 360 Hz whose samples hold their own
// sample numbers (modulo 2048), long enough for seeks of a few seconds.
struct CNumberedRecord : CMemoryRecord {
    // Static because it runs before the base class is constructed, to make that constructor's
    // argument. The modulo keeps the numbers from 0 to 2047, which fit in 12 bits and never equal
    // the invalid value -2048.
    static std::vector<unsigned char> Samples(int count)
    {
        std::vector<int> samples(count);
        for (int i = 0; i < count; ++i) {
            samples[i] = i % 2048;
        }
        return Pack212(samples);
    }
    // The frames and signals must agree with the header text, which is not checked here; their
    // product is the number of samples packed.
    explicit CNumberedRecord(const char* text, int frames, int signals)
        : CMemoryRecord(text, Samples(frames * signals))
    {
    }
};

TEST(WfdbSeek, SecondsAndFramesFromTheStart)
{
    CNumberedRecord record("r 2 360 1800\nr.dat 212\nr.dat 212\n", 1800, 2);
    ASSERT_TRUE(record.get());
    ASSERT_TRUE(WFDBSeek(record.get(), 2));
    // 2 s = frame 720 = sample 1440, byte 2160.
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{1440 % 2048, 1441 % 2048}));
    // SeekEx counts frames where WFDBSeek counts seconds: frame 3 of two signals starts at sample
    // 6.
    ASSERT_TRUE(g_SignalHandler212.SeekEx(record.get(), 3));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{6, 7}));
    // 5 s * 360 = 1800 is the frame count itself. The seek is accepted and stands after the last
    // frame, so the read that follows finds nothing.
    ASSERT_TRUE(WFDBSeek(record.get(), 5)) << "the record's end is in range";
    EXPECT_TRUE(RawFrames(record.get(), 1).empty());
    ASSERT_TRUE(WFDBSeek(record.get(), 6)) << "beyond the end: the start";
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{0, 1}));
    // One frame past the end is the smallest position that goes back to the start, since 1800
    // still counts as in range.
    ASSERT_TRUE(g_SignalHandler212.SeekEx(record.get(), 1801));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{0, 1}));
    // A negative position is refused, unlike one beyond the end, in seconds and in frames alike.
    EXPECT_FALSE(WFDBSeek(record.get(), -1));
    EXPECT_FALSE(g_SignalHandler212.SeekEx(record.get(), -1));
    EXPECT_FALSE(g_SignalHandler212.Seek(record.get(), -1));
}

TEST(WfdbSeek, OddSamplePositionsDeliverTheRightSample)
{
    // Three signals: frame k starts at sample 3k, odd for every odd k, in
    // the middle of a byte triple.
    const int frames = 500;
    CNumberedRecord record("r 3 100 500\nr.dat 212\nr.dat 212\nr.dat 212\n", frames, 3);
    ASSERT_TRUE(record.get());
    // The order jumps forward and back between odd and even frames, so nothing kept from one
    // position may leak into the next. Frame 1 starts at sample 3, the second half of the triple
    // at byte 3, so the seek has to decode that triple and skip its first sample.
    for (int frame : {1, 3, 7, 499, 2, 0, 255, 498}) {
        ASSERT_TRUE(g_SignalHandler212.SeekEx(record.get(), frame)) << frame;
        const int first = 3 * frame;
        EXPECT_EQ(RawFrames(record.get(), 1),
                  (std::vector<int32_t>{first % 2048, (first + 1) % 2048, (first + 2) % 2048}))
            << "frame " << frame;
    }
    ASSERT_TRUE(WFDBSeek(record.get(), 3));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{900, 901, 902})) << "3 s = frame 300";
}

TEST(WfdbSeek, ClearsTheHeldSampleEvenOnFailure)
{
    CMemoryRecord record("r 1 360 4\nr.dat 212\n", Pack212({1, 2, 3, 4}));
    // Takes 1 from the first triple, leaves 2 held and the byte position at the second triple.
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{1}));
    EXPECT_FALSE(g_SignalHandler212.SeekEx(record.get(), -2));
    // The refused seek does not move the byte position, so reading goes on with the second triple
    // and gives 3. Had the held sample survived, this would be 2.
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{3})) << "the held 2 was dropped";
}

TEST(WfdbByteOffset, ReadsAndSeeksCountFromTheOffset)
{
    // Five filler bytes before the samples. The odd count means that a reader ignoring the offset
    // would also pair the wrong bytes into words.
    std::vector<unsigned char> bytes = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<unsigned char> samples = Pack16({100, 200, 300, 400});
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    CMemoryRecord record("r 2 1 2\nr.dat 16+5\nr.dat 16+5\n", bytes);
    ASSERT_TRUE(record.get());
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{100, 200}));
    // Frame 1 lies at byte 5 + 1 * 4 = 9: the offset is added to the position worked out from the
    // frame size.
    ASSERT_TRUE(g_SignalHandler16.SeekEx(record.get(), 1));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{300, 400}));
    ASSERT_TRUE(WFDBSeek(record.get(), 0));
    EXPECT_EQ(RawFrames(record.get(), 2), (std::vector<int32_t>{100, 200, 300, 400}));

    // The offset of 100 lies beyond the 13 bytes there are. The attach still succeeds, and the
    // record simply has no frames.
    CMemoryRecord beyond("r 1 1 1\nr.dat 16+100\n", bytes);
    ASSERT_TRUE(beyond.get());
    EXPECT_TRUE(RawFrames(beyond.get(), 1).empty()) << "an offset past the end reads nothing";
}

TEST(WfdbHandler, OneTablePerReadableFormat)
{
    const struct {
        int format;
        const SIGNAL_HANDLER* handler;
    } cases[] = {
        {8, &g_SignalHandler8},     {16, &g_SignalHandler16},   {24, &g_SignalHandler24},
        {32, &g_SignalHandler32},   {61, &g_SignalHandler61},   {80, &g_SignalHandler80},
        {160, &g_SignalHandler160}, {212, &g_SignalHandler212}, {310, &g_SignalHandler310},
        {311, &g_SignalHandler311}, {0, nullptr},               {508, nullptr},
        {12, nullptr},
    };
    for (const auto& c : cases) {
        // A format without a table still parses and attaches; it is the reading calls that turn it
        // down. This is why the record is asserted for every row, including those whose handler is
        // null.
        CMemoryRecord record("r 1 360 1\nr.dat " + std::to_string(c.format) + "\n", {1, 2, 3, 4});
        ASSERT_TRUE(record.get()) << c.format;
        EXPECT_EQ(GetSignalHandler(record.get()), c.handler) << c.format;
        EXPECT_EQ(IsReadableHeader(record.get()), c.handler != nullptr ? 1 : 0) << c.format;
        if (c.handler == nullptr) {
            double value;
            EXPECT_EQ(WFDBNextSample(record.get(), &value, 1), 0);
            EXPECT_FALSE(WFDBSeek(record.get(), 0));
            EXPECT_FALSE(GetNextSampleWithoutDAC(record.get(), &value));
            // -1 means that the frames cannot be counted, as distinct from 0 for a record that
            // holds none.
            EXPECT_EQ(WFDBStoredFrames(record.get()), -1);
        }
    }
    CHeaderPtr mixed = ParseHeaderText("r 2 360 1\nr.dat 16\nr.dat 212\n");
    EXPECT_EQ(GetSignalHandler(mixed.get()), &g_SignalHandler16) << "the first signal's format";
    EXPECT_EQ(GetSignalHandler(nullptr), nullptr);
}

// One signal in each format, samples worked out from the bytes by hand.
struct LAYOUT_CASE {
    const char* signalLine;
    std::vector<unsigned char> bytes;
    // Raw values before gain and baseline. With one signal of one sample per frame, their number
    // is also the expected frame count.
    std::vector<int32_t> samples;
};

constexpr int32_t kInvalid = WFDB_INVALID_SAMPLE;

// Format 8 adds up: 10 + 5 = 15, 15 - 2 = 13, 13 - 128 = -115, -115 + 127 = 12. Format 61 is
// format 16 with the bytes swapped, and format 80 is the byte less 128. In the partial rows, 7
// bytes of format 311 are one 4-byte group plus 24 bits, enough for two more samples, so 5 in all;
// 7 bytes of format 310 give 4, as its fifth sample needs the whole next word.
const LAYOUT_CASE kLayouts[] = {
    // Differences from the initial value 10: +5, -2, -128, +127.
    {"r.dat 8 1 8 0 10", {0x05, 0xFE, 0x80, 0x7F}, {15, 13, -115, 12}},
    // No initial value: the differences start from the ADC zero, 50.
    {"r.dat 8 1 8 50", {0x01, 0x01, 0xFF}, {51, 52, 51}},
    // Each format's least value marks a sample the record lacks
    // (WFDB_INVALID_SAMPLE); the one above it is a value.
    {"r.dat 16", {0x18, 0xFC, 0xFF, 0x7F, 0x00, 0x80, 0x01, 0x80}, {-1000, 32767, kInvalid, -32767}},
    {"r.dat 61", {0xFC, 0x18, 0x7F, 0xFF, 0x80, 0x00, 0x80, 0x01}, {-1000, 32767, kInvalid, -32767}},
    // 0x7C18 - 32768 = -1000.
    {"r.dat 160", {0x18, 0x7C, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}, {-1000, 32767, kInvalid, -32767}},
    {"r.dat 80", {0x00, 0x01, 0x7F, 0x80, 0xFF}, {kInvalid, -127, -1, 0, 127}},
    // -32768 is a value in 24 and 32 bits.
    {"r.dat 24", {0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x01, 0x00, 0x80, 0x00, 0x80, 0xFF},
     {-1000, 8388607, kInvalid, -8388607, -32768}},
    {"r.dat 32", {0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0xFF, 0xFF},
     {-1000, INT32_MAX, kInvalid, -32768}},
    // Words 0x0002 and 0x87FE: bits 1-10 give 1 and 0x3FF (-1); the top five
    // bits, 0 and 0x10, make 0x200 (-512). Words 0xAFFC and 0x53FE: 0x3FE
    // (-2), 0x1FF (511) and 0x15 + 0x0A * 32 = 341.
    {"r.dat 310", {0x02, 0x00, 0xFE, 0x87, 0xFC, 0xAF, 0xFE, 0x53}, {1, -1, kInvalid, -2, 511, 341}},
    // Words 0x200FFC01 and 0x1557FFFE, 10 bits at a time from the bottom.
    {"r.dat 311", {0x01, 0xFC, 0x0F, 0x20, 0xFE, 0xFF, 0x57, 0x15}, {1, -1, kInvalid, -2, 511, 341}},
    // Partial groups at the end: the samples whose bits are all there.
    {"r.dat 310", {0x02, 0x00, 0xFE, 0x87, 0xFC, 0xAF}, {1, -1, kInvalid, -2}},
    {"r.dat 310", {0x02, 0x00, 0xFE, 0x87, 0xFC, 0xAF, 0xFE}, {1, -1, kInvalid, -2}},
    {"r.dat 311", {0x01, 0xFC, 0x0F, 0x20, 0xFE, 0xFF}, {1, -1, kInvalid, -2}},
    {"r.dat 311", {0x01, 0xFC, 0x0F, 0x20, 0xFE, 0xFF, 0x57}, {1, -1, kInvalid, -2, 511}},
    {"r.dat 16", {0x18, 0xFC, 0xFF}, {-1000}},
    {"r.dat 32", {0x18, 0xFC, 0xFF}, {}},
};

TEST(WfdbFormats, SamplesFromTheirBytes)
{
    for (const LAYOUT_CASE& c : kLayouts) {
        // A sample count of 0 leaves the count open, so that attaching the data has to fill it in
        // from the bytes.
        const std::string text = std::string("r 1 360 0\n") + c.signalLine + "\n";
        CMemoryRecord record(text, c.bytes);
        ASSERT_TRUE(record.get()) << c.signalLine;
        const int frames = static_cast<int>(c.samples.size());
        EXPECT_EQ(WFDBStoredFrames(record.get()), frames) << c.signalLine;
        EXPECT_EQ(record.get()->NumberOfSamplesPerSignal, frames) << "no count given: the frames stored";
        // Asking for one frame more than is stored makes the vector's length show that reading
        // stops at the end.
        EXPECT_EQ(RawFrames(record.get(), frames + 1), c.samples) << c.signalLine;

        // The table reads the same raw values, and converts them.
        const SIGNAL_HANDLER* handler = GetSignalHandler(record.get());
        // The raw read has used up the data, so each of the two passes through the table needs its
        // own seek to the first frame.
        ASSERT_TRUE(handler->SeekEx(record.get(), 0));
        std::vector<int32_t> raw(frames + 1);
        EXPECT_EQ(handler->NextSampleEx(record.get(), raw.data(), frames + 1), frames);
        raw.resize(frames);
        EXPECT_EQ(raw, c.samples) << c.signalLine;
        ASSERT_TRUE(handler->SeekEx(record.get(), 0));
        std::vector<double> values(frames + 1);
        EXPECT_EQ(handler->NextSample(record.get(), values.data(), frames + 1), frames);
        const WFDB_SIGNAL& signal = record.get()->Signal[0];
        for (int f = 0; f < frames; ++f) {
            // A missing sample is converted to NaN, which compares unequal even to itself, so it
            // needs its own check.
            if (c.samples[f] == kInvalid) {
                EXPECT_TRUE(std::isnan(values[f])) << c.signalLine << " frame " << f;
            } else {
                // Gain and baseline come from the parsed header because many of the signal lines
                // above give neither.
                EXPECT_DOUBLE_EQ(values[f], (c.samples[f] - signal.ADCBaseLine) / signal.ADCGain) << c.signalLine;
            }
        }
    }
}

TEST(WfdbFormat8, DifferencesRunPerSignal)
{
    // Signal 0 (two samples per frame) starts at 100, signal 1 at -100; the
    // bytes of a frame are s0, s0, s1.
    CMemoryRecord record("r 2 360 2\nr.dat 8x2 1 8 0 100\nr.dat 8 1 8 0 -100\n",
                         {0x01, 0x02, 0xFF, 0x7F, 0x80, 0x81});
    ASSERT_TRUE(record.get());
    // Signal 0 runs 100 + 1 = 101, + 2 = 103, + 127 = 230, - 128 = 102, and signal 1 runs -100 - 1
    // = -101, - 127 = -228. The sum of a signal carries over from one frame to the next.
    EXPECT_EQ(RawFrames(record.get(), 2), (std::vector<int32_t>{101, 103, -101, 230, 102, -228}));
    // A sample of this format depends on all the differences before it, so the seek to frame 1
    // must arrive with the sums of frame 0, 103 and -101. Moving the byte position alone would
    // give wrong values.
    ASSERT_TRUE(g_SignalHandler8.SeekEx(record.get(), 1));
    int32_t means[2];
    ASSERT_EQ(g_SignalHandler8.NextSampleEx(record.get(), means, 1), 1);
    EXPECT_EQ(means[0], 166) << "(230 + 102) / 2";
    EXPECT_EQ(means[1], -228);
    ASSERT_TRUE(g_SignalHandler8.SeekEx(record.get(), 0)) << "back to the start: the initial values again";
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{101, 103, -101}));
}

TEST(WfdbGroups, TenBitGroupsStraddleFrames)
{
    // Two signals: the groups of three are (1, -1, -512) and (-2, 511, 341),
    // so frame 1 takes the last sample of the first group and the first of
    // the second, and frame 2 starts in the middle of the second.
    const std::vector<unsigned char> bytes310 = {0x02, 0x00, 0xFE, 0x87, 0xFC, 0xAF, 0xFE, 0x53};
    const std::vector<unsigned char> bytes311 = {0x01, 0xFC, 0x0F, 0x20, 0xFE, 0xFF, 0x57, 0x15};
    const struct {
        const char* format;
        const std::vector<unsigned char>& bytes;
    } cases[] = {{"310", bytes310}, {"311", bytes311}};
    // Both formats pack the same six samples, so one list of frames serves for both.
    const std::vector<int32_t> frames[] = {{1, -1}, {WFDB_INVALID_SAMPLE, -2}, {511, 341}};
    for (const auto& c : cases) {
        const std::string line = std::string("r.dat ") + c.format + "\n";
        CMemoryRecord record("r 2 360 3\n" + line + line, c.bytes);
        ASSERT_TRUE(record.get()) << c.format;
        for (const auto& frame : frames) {
            EXPECT_EQ(RawFrames(record.get(), 1), frame) << c.format;
        }
        EXPECT_TRUE(RawFrames(record.get(), 1).empty());
        const SIGNAL_HANDLER* handler = GetSignalHandler(record.get());
        // Frames 1 and 2 start at samples 2 and 4, each inside a group of three, and are reached
        // from before and from behind. The seek must find the place within the group, not just the
        // group.
        for (int position : {2, 1, 0, 2, 1}) {
            ASSERT_TRUE(handler->SeekEx(record.get(), position));
            EXPECT_EQ(RawFrames(record.get(), 1), frames[position]) << c.format << " frame " << position;
        }
    }
}

TEST(WfdbStoredFrames, WholeFramesAfterTheOffset)
{
    // Samples are counted first and then divided by the frame size, rounding down. 7 bytes of
    // format 311 hold 3 + 2 = 5 samples, two frames of two; 8 bytes of format 212 after an offset
    // of 5 leave one triple, two frames of one. An offset past the end gives 0, not a negative
    // count.
    const struct {
        const char* text;
        size_t bytes;
        int64_t frames;
    } cases[] = {
        {"r 2 1 0\nr.dat 16\nr.dat 16\n", 9, 2},      // 4 samples and a byte
        {"r 1 1 0\nr.dat 24\n", 10, 3},
        {"r 2 1 0\nr.dat 311\nr.dat 311\n", 7, 2},    // a group and two samples of one
        {"r 1 1 0\nr.dat 310\n", 6, 4},
        {"r 2 1 0\nr.dat 212\nr.dat 212\n", 8, 2},    // 5 samples
        {"r 1 1 0\nr.dat 212+5\n", 8, 2},
        {"r 1 1 0\nr.dat 16+20\n", 8, 0},
        {"r 1 1 0\nr.dat 8x3\n", 10, 3},
        {"r 1 1 0\nr.dat 80\n", 0, 0},
    };
    for (const auto& c : cases) {
        // Zero bytes are enough, since the count depends on the length of the data and not on its
        // values.
        CMemoryRecord record(c.text, std::vector<unsigned char>(c.bytes, 0));
        ASSERT_TRUE(record.get()) << c.text;
        EXPECT_EQ(WFDBStoredFrames(record.get()), c.frames) << c.text;
    }
    CHeaderPtr closed = ParseHeaderText("r 1 1 0\nr.dat 16\n");
    EXPECT_EQ(WFDBStoredFrames(closed.get()), -1);
    EXPECT_EQ(WFDBStoredFrames(nullptr), -1);
}

TEST(WfdbHandler, ClosedRecordReadsNothing)
{
    CHeaderPtr header = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    ASSERT_TRUE(header);
    double value;
    int32_t raw;
    // Format 16 has a reader, yet the header is not readable: signal data must be attached as
    // well.
    EXPECT_EQ(IsReadableHeader(header.get()), 0);
    EXPECT_EQ(WFDBNextSample(header.get(), &value, 1), 0);
    EXPECT_EQ(WFDBNextFrameRaw(header.get(), &raw, 1), 0);
    EXPECT_FALSE(WFDBSeek(header.get(), 0));
    EXPECT_EQ(WFDBNextSample(nullptr, &value, 1), 0);
    EXPECT_FALSE(GetNextSampleWithoutDAC(nullptr, &value));
}

TEST(WfdbHandler, SignalsRemovedAfterOpeningReadNoFrames)
{
    CMemoryRecord record("r 1 360 2\nr.dat 16\n", Pack16({1, 2}));
    ASSERT_TRUE(record.get());
    // The attach refuses a header without signals, but the field can still be changed afterwards.
    // The readers therefore have to check it themselves on each call.
    record.get()->NumberOfSignals = 0;
    double value;
    int32_t raw;
    EXPECT_EQ(WFDBNextSample(record.get(), &value, 1), 0) << "frames of no samples would never end";
    EXPECT_EQ(g_SignalHandler16.NextSample(record.get(), &value, 1), 0);
    EXPECT_EQ(g_SignalHandler16.NextSampleEx(record.get(), &raw, 1), 0);
}

TEST(WfdbAttach, RefusesWhatCannotBeRead)
{
    CHeaderPtr none = ParseHeaderText("r 0 360 1\n");
    const unsigned char byte = 0;
    EXPECT_FALSE(WFDBAttachSignalData(none.get(), &byte, 1)) << "no signal";
    EXPECT_FALSE(WFDBLoadSignal("/tmp", none.get()));
    // Each signal asks for a million samples per frame, two million together. The attach has to
    // turn this down before a reader relies on the frame size.
    CHeaderPtr huge = ParseHeaderText("r 2 360 1\nr.dat 16x1000000\nr.dat 16x1000000\n");
    EXPECT_FALSE(WFDBAttachSignalData(huge.get(), &byte, 1)) << "frame too large";
    CHeaderPtr fine = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    // A null pointer is accepted with a length of 0 but refused with a length that promises bytes.
    EXPECT_FALSE(WFDBAttachSignalData(fine.get(), nullptr, 4));
    EXPECT_TRUE(WFDBAttachSignalData(fine.get(), nullptr, 0)) << "an empty signal file";
    double value;
    EXPECT_EQ(WFDBNextSample(fine.get(), &value, 1), 0);
}

TEST(WfdbChecksums, SumOfEverySampleModulo65536)
{
    // Signal 0: 30000 + 30000 = 60000, -5536 as 16 bits; signal 1 has two
    // samples per frame: 1 + 2 + 3 + 4.
    CMemoryRecord record("r 2 360 2\nr.dat 16 200 16 0 30000 -5536 0 a\nr.dat 16x2 200 16 0 1 10 0 b\n",
                         Pack16({30000, 1, 2, 30000, 3, 4}));
    ASSERT_TRUE(record.get());
    int16_t sums[2] = {};
    // A frame count of -1 sums the whole record, and the result is the number of frames summed,
    // not of samples.
    EXPECT_EQ(WFDBComputeChecksums(record.get(), sums, -1), 2);
    EXPECT_EQ(sums[0], -5536);
    EXPECT_EQ(sums[1], 10);
    // The sums start over at the first frame although the call before went through the whole
    // record: 30000 for signal 0 and 1 + 2 = 3 for signal 1.
    EXPECT_EQ(WFDBComputeChecksums(record.get(), sums, 1), 1);
    EXPECT_EQ(sums[0], 30000);
    EXPECT_EQ(sums[1], 3);
    // Compares the sums with the checksum fields of the two signal lines, -5536 and 10.
    EXPECT_TRUE(WFDBVerifyChecksums(record.get()));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{30000, 1, 2})) << "left at the first frame";
    EXPECT_EQ(WFDBComputeChecksums(record.get(), nullptr, -1), -1);
    CHeaderPtr closed = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    EXPECT_EQ(WFDBComputeChecksums(closed.get(), sums, -1), -1);
    EXPECT_FALSE(WFDBVerifyChecksums(closed.get()));
    EXPECT_FALSE(WFDBVerifyChecksums(nullptr));
}

TEST(WfdbChecksums, ComparedWhereTheHeaderGivesThem)
{
    // The checksum is the field after the initial value, so the first row passes with 1 + 2 = 3.
    // With three frames counted and two stored, the check fails even though the sum matches. 65535
    // and the sum -1 are the same 16 bits, so they agree.
    const struct {
        const char* what;
        const char* text;
        std::vector<int> samples;
        // True also where there is nothing to compare: no checksum on the line, or no sample
        // count, even if the checksum given would not match.
        bool verified;
    } cases[] = {
        {"right", "r 1 360 2\nr.dat 16 200 16 0 0 3 0\n", {1, 2}, true},
        {"wrong", "r 1 360 2\nr.dat 16 200 16 0 0 5 0\n", {1, 2}, false},
        {"a checksum of 0 is one", "r 1 360 2\nr.dat 16 200 16 0 0 0 0\n", {1, 2}, false},
        {"line without a checksum", "r 1 360 2\nr.dat 16 200 16 0 0\n", {1, 2}, true},
        {"no sample count", "r 1 360\nr.dat 16 200 16 0 0 5 0\n", {1, 2}, true},
        {"sample count 0", "r 1 360 0\nr.dat 16 200 16 0 0 5 0\n", {1, 2}, true},
        {"only the frames counted", "r 1 360 1\nr.dat 16 200 16 0 0 1 0\n", {1, 2}, true},
        {"fewer frames than counted", "r 1 360 3\nr.dat 16 200 16 0 0 3 0\n", {1, 2}, false},
        {"written unsigned", "r 1 360 1\nr.dat 16 200 16 0 0 65535 0\n", {-1}, true},
        {"second signal wrong", "r 2 360 1\nr.dat 16 200 16 0 0 1 0\nr.dat 16 200 16 0 0 1 0\n", {1, 2}, false},
    };
    for (const auto& c : cases) {
        CMemoryRecord record(c.text, Pack16(c.samples));
        ASSERT_TRUE(record.get()) << c.what;
        EXPECT_EQ(WFDBVerifyChecksums(record.get()), c.verified) << c.what;
        // The record is back at its first frame whatever the outcome, so a caller can check and
        // then read without a seek.
        EXPECT_EQ(RawFrames(record.get(), 1).front(), c.samples.front()) << c.what << ": at the first frame";
    }
}

// Signal files on disk, in a private directory.
class WfdbSignalFile : public CTempDirectoryTest {
protected:
    // A failed assertion in here ends this helper but not the test that called it. The close
    // matters too: it flushes the bytes so that the load sees the whole file.
    void Write(const char* name, const std::vector<unsigned char>& bytes)
    {
        FILE* file = fopen(Path(name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        fclose(file);
    }
};

TEST_F(WfdbSignalFile, PathFromDirectoryAndFileName)
{
    Write("r.dat", Pack16({7}));
    CHeaderPtr header = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    // The path is made of this directory and the file name on the signal line. The load below,
    // with a slash already at the end, must work as well.
    ASSERT_TRUE(WFDBLoadSignal(m_dir.c_str(), header.get()));
    EXPECT_NE(GetSignalFile(header.get()), nullptr);
    EXPECT_EQ(IsReadableHeader(header.get()), 1);
    EXPECT_EQ(RawFrames(header.get(), 1), (std::vector<int32_t>{7}));

    CHeaderPtr slash = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    EXPECT_TRUE(WFDBLoadSignal((m_dir + "/").c_str(), slash.get()));
}

TEST_F(WfdbSignalFile, EmptyDirectoryMeansTheCurrentOne)
{
    Write("r.dat", Pack16({9}));
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    CHeaderPtr header = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    // The result is kept and asserted after the directory is restored. The current directory
    // belongs to the whole process, so an assertion leaving the test here would strand the tests
    // that follow in a temporary directory.
    const bool loaded = WFDBLoadSignal("", header.get());
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(loaded);
    // The file was opened while its directory was current and stays readable after the change
    // back.
    EXPECT_EQ(RawFrames(header.get(), 1), (std::vector<int32_t>{9}));
}

TEST_F(WfdbSignalFile, FailedOpenLeavesTheHeaderAsItWas)
{
    Write("r.dat", Pack16({1, 2}));
    CHeaderPtr header = ParseHeaderText("r 1 360 2\nr.dat 16\n");
    EXPECT_FALSE(WFDBLoadSignal((m_dir + "/missing").c_str(), header.get()));
    EXPECT_EQ(GetSignalFile(header.get()), nullptr);
    ASSERT_TRUE(WFDBLoadSignal(m_dir.c_str(), header.get()));
    // Moves the position to frame 1, so that the failing load below can be seen to leave it there.
    EXPECT_EQ(RawFrames(header.get(), 1), (std::vector<int32_t>{1}));
    FILE* open = GetSignalFile(header.get());

    // A second load that fails keeps the open file and its position.
    EXPECT_FALSE(WFDBLoadSignal((m_dir + "/missing").c_str(), header.get()));
    EXPECT_EQ(GetSignalFile(header.get()), open);
    EXPECT_EQ(RawFrames(header.get(), 1), (std::vector<int32_t>{2}));

    // One that succeeds starts over.
    ASSERT_TRUE(WFDBLoadSignal(m_dir.c_str(), header.get()));
    EXPECT_EQ(RawFrames(header.get(), 2), (std::vector<int32_t>{1, 2}));

    // The directory alone is already longer than PATH_MAX, before the file name is added.
    const std::string longDirectory = "/" + std::string(PATH_MAX, 'd');
    EXPECT_FALSE(WFDBLoadSignal(longDirectory.c_str(), header.get())) << "a path that does not fit";
    EXPECT_FALSE(WFDBLoadSignal(nullptr, header.get()));
}

TEST_F(WfdbSignalFile, BlocksAcrossTheFile)
{
    // More than one read block, with frames that straddle the block edges.
    const int frames = 100000;
    std::vector<int> samples(frames * 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        // 37 and 4096 have no common factor, so every 12-bit value turns up within 4096 samples,
        // -2048 among them, starting with sample 0.
        samples[i] = static_cast<int>((i * 37) % 4096) - 2048;
    }
    Write("r.dat", Pack212(samples));
    CHeaderPtr header = ParseHeaderText("r 3 360 100000\nr.dat 212\nr.dat 212\nr.dat 212\n");
    ASSERT_TRUE(WFDBLoadSignal(m_dir.c_str(), header.get()));
    std::vector<int32_t> frame(3);
    for (int f = 0; f < frames; ++f) {
        // One frame is three samples or 4.5 bytes, so every other read starts with a held sample,
        // also where a new block begins.
        ASSERT_EQ(WFDBNextFrameRaw(header.get(), frame.data(), 1), 1) << f;
        for (int i = 0; i < 3; ++i) {
            // The packed -2048 comes back as WFDB_INVALID_SAMPLE, so the two cannot be compared
            // directly.
            const int stored = samples[3 * f + i];
            ASSERT_EQ(frame[i], stored == -2048 ? WFDB_INVALID_SAMPLE : stored) << "frame " << f;
        }
    }
    EXPECT_EQ(WFDBNextFrameRaw(header.get(), frame.data(), 1), 0);
    // Frame 77777 starts at sample 233331, an odd one in the middle of a triple and far from where
    // the reading stopped. Its value is 8633247 % 4096 - 2048 = 927, so the plain comparison below
    // holds.
    ASSERT_TRUE(g_SignalHandler212.SeekEx(header.get(), 77777));
    ASSERT_EQ(WFDBNextFrameRaw(header.get(), frame.data(), 1), 1);
    EXPECT_EQ(frame[0], samples[3 * 77777]);
}

} // namespace

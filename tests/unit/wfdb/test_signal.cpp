// Format-212 and format-16 readers on hand-made sample bytes.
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
    CHeaderPtr header;
    std::vector<unsigned char> bytes;

    CMemoryRecord(const std::string& text, std::vector<unsigned char> data) : header(ParseHeaderText(text)),
                                                                              bytes(std::move(data))
    {
        if (header && !WFDBAttachSignalData(header.get(), bytes.data(), bytes.size())) {
            header.reset();
        }
    }
    WFDB_HEADER* get() const { return header.get(); }
};

std::vector<int32_t> RawFrames(WFDB_HEADER* header, int frames)
{
    std::vector<int32_t> samples(static_cast<size_t>(frames) * WFDBFrameSize(header));
    const int got = WFDBNextFrameRaw(header, samples.data(), frames);
    samples.resize(static_cast<size_t>(got) * WFDBFrameSize(header));
    return samples;
}

TEST(WfdbFormat212, PairsInThreeBytes)
{
    const struct {
        unsigned char bytes[3];
        int first;
        int second;
    } cases[] = {
        {{0x01, 0x20, 0x03}, 1, 515},
        {{0xFF, 0xFF, 0xFF}, -1, -1},
        {{0x00, 0x08, 0x00}, -2048, 0},
        {{0xFF, 0x77, 0xFF}, 2047, 2047},
    };
    for (const auto& c : cases) {
        CMemoryRecord record("r 2 360 1\nr.dat 212 1 12 0\nr.dat 212 1 12 0\n",
                             std::vector<unsigned char>(c.bytes, c.bytes + 3));
        ASSERT_TRUE(record.get());
        EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{c.first, c.second}));
    }
}

TEST(WfdbFormat16, SignedLowByteFirst)
{
    CMemoryRecord record("r 1 360 1\nr.dat 16 1 16 0\n", {0x18, 0xFC});
    ASSERT_TRUE(record.get());
    double value = 0;
    ASSERT_EQ(WFDBNextSample(record.get(), &value, 1), 1);
    EXPECT_DOUBLE_EQ(value, -1000);
    ASSERT_TRUE(WFDBSeek(record.get(), 0));
    int32_t raw = 0;
    ASSERT_EQ(g_SignalHandler16.NextSampleEx(record.get(), &raw, 1), 1);
    EXPECT_EQ(raw, -1000);
}

TEST(WfdbConversion, PhysicalValueFromGainAndBaseline)
{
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
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{40, 50, 60}));
    EXPECT_TRUE(RawFrames(record.get(), 1).empty());
}

TEST(WfdbFormat212, LastOddSampleInTwoBytes)
{
    std::vector<unsigned char> bytes = Pack212({-5, 6, 7});
    ASSERT_EQ(bytes.size(), 5u);
    CMemoryRecord record("r 3 360 1\nr.dat 212\nr.dat 212\nr.dat 212\n", bytes);
    EXPECT_EQ(RawFrames(record.get(), 2), (std::vector<int32_t>{-5, 6, 7}));
}

TEST(WfdbSamplesPerFrame, MeanOfTheFramesSamples)
{
    // Signal 0 has two samples per frame (-3 and 0), signal 1 one (8).
    CMemoryRecord record("r 2 360 1\nr.dat 16x2 2 16 1\nr.dat 16 4 16 0\n", Pack16({-3, 0, 8}));
    ASSERT_TRUE(record.get());
    EXPECT_EQ(WFDBFrameSize(record.get()), 3);
    int32_t raw[2];
    ASSERT_EQ(g_SignalHandler16.NextSampleEx(record.get(), raw, 1), 1);
    EXPECT_EQ(raw[0], -1) << "-3 / 2 truncated toward zero";
    EXPECT_EQ(raw[1], 8);

    ASSERT_TRUE(g_SignalHandler16.SeekEx(record.get(), 0));
    double values[2];
    ASSERT_EQ(WFDBNextSample(record.get(), values, 1), 1);
    EXPECT_DOUBLE_EQ(values[0], ((-3 - 1) / 2.0 + (0 - 1) / 2.0) / 2) << "mean of the converted samples";
    EXPECT_DOUBLE_EQ(values[1], 2.0);

    ASSERT_TRUE(g_SignalHandler16.SeekEx(record.get(), 0));
    double adc[2];
    ASSERT_TRUE(GetNextSampleWithoutDAC(record.get(), adc));
    EXPECT_DOUBLE_EQ(adc[0], -1.5);
    EXPECT_DOUBLE_EQ(adc[1], 8.0);
}

TEST(WfdbReading, ShortReadsCountWholeFrames)
{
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
    CMemoryRecord record("r 2 360 3\nr.dat 212 200 12 0\nr.dat 212 200 12 0\n", Pack212({200, 400, 600, -200, 0, 2}));
    double values[6];
    ASSERT_EQ(WFDBNextSample(record.get(), values, 3), 3);
    EXPECT_EQ(std::vector<double>(values, values + 6), (std::vector<double>{1, 2, 3, -1, 0, 0.01}));
}

// A two-signal format-212 record at 360 Hz whose samples hold their own
// sample numbers (modulo 2048), long enough for seeks of a few seconds.
struct CNumberedRecord : CMemoryRecord {
    static std::vector<unsigned char> Samples(int count)
    {
        std::vector<int> samples(count);
        for (int i = 0; i < count; ++i) {
            samples[i] = i % 2048;
        }
        return Pack212(samples);
    }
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
    ASSERT_TRUE(g_SignalHandler212.SeekEx(record.get(), 3));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{6, 7}));
    ASSERT_TRUE(WFDBSeek(record.get(), 5)) << "the record's end is in range";
    EXPECT_TRUE(RawFrames(record.get(), 1).empty());
    ASSERT_TRUE(WFDBSeek(record.get(), 6)) << "beyond the end: the start";
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{0, 1}));
    ASSERT_TRUE(g_SignalHandler212.SeekEx(record.get(), 1801));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{0, 1}));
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
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{1}));
    EXPECT_FALSE(g_SignalHandler212.SeekEx(record.get(), -2));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{3})) << "the held 2 was dropped";
}

TEST(WfdbByteOffset, ReadsAndSeeksCountFromTheOffset)
{
    std::vector<unsigned char> bytes = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<unsigned char> samples = Pack16({100, 200, 300, 400});
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    CMemoryRecord record("r 2 1 2\nr.dat 16+5\nr.dat 16+5\n", bytes);
    ASSERT_TRUE(record.get());
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{100, 200}));
    ASSERT_TRUE(g_SignalHandler16.SeekEx(record.get(), 1));
    EXPECT_EQ(RawFrames(record.get(), 1), (std::vector<int32_t>{300, 400}));
    ASSERT_TRUE(WFDBSeek(record.get(), 0));
    EXPECT_EQ(RawFrames(record.get(), 2), (std::vector<int32_t>{100, 200, 300, 400}));

    CMemoryRecord beyond("r 1 1 1\nr.dat 16+100\n", bytes);
    ASSERT_TRUE(beyond.get());
    EXPECT_TRUE(RawFrames(beyond.get(), 1).empty()) << "an offset past the end reads nothing";
}

TEST(WfdbHandler, OnlyFormats16And212AreRead)
{
    CMemoryRecord record("r 1 360 1\nr.dat 80\n", {1, 2, 3, 4});
    ASSERT_TRUE(record.get());
    EXPECT_EQ(GetSignalHandler(record.get()), nullptr);
    EXPECT_EQ(IsReadableHeader(record.get()), 0);
    double value;
    EXPECT_EQ(WFDBNextSample(record.get(), &value, 1), 0);
    EXPECT_FALSE(WFDBSeek(record.get(), 0));
    EXPECT_FALSE(GetNextSampleWithoutDAC(record.get(), &value));

    CHeaderPtr mixed = ParseHeaderText("r 2 360 1\nr.dat 16\nr.dat 212\n");
    EXPECT_EQ(GetSignalHandler(mixed.get()), &g_SignalHandler16) << "the first signal's format";
    CHeaderPtr twelve = ParseHeaderText("r 1 360 1\nr.dat 212\n");
    EXPECT_EQ(GetSignalHandler(twelve.get()), &g_SignalHandler212);
    EXPECT_EQ(GetSignalHandler(nullptr), nullptr);
}

TEST(WfdbHandler, ClosedRecordReadsNothing)
{
    CHeaderPtr header = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    ASSERT_TRUE(header);
    double value;
    int32_t raw;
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
    CHeaderPtr huge = ParseHeaderText("r 2 360 1\nr.dat 16x1000000\nr.dat 16x1000000\n");
    EXPECT_FALSE(WFDBAttachSignalData(huge.get(), &byte, 1)) << "frame too large";
    CHeaderPtr fine = ParseHeaderText("r 1 360 1\nr.dat 16\n");
    EXPECT_FALSE(WFDBAttachSignalData(fine.get(), nullptr, 4));
    EXPECT_TRUE(WFDBAttachSignalData(fine.get(), nullptr, 0)) << "an empty signal file";
    double value;
    EXPECT_EQ(WFDBNextSample(fine.get(), &value, 1), 0);
}

// Signal files on disk, in a private directory.
class WfdbSignalFile : public CTempDirectoryTest {
protected:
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
    const bool loaded = WFDBLoadSignal("", header.get());
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(RawFrames(header.get(), 1), (std::vector<int32_t>{9}));
}

TEST_F(WfdbSignalFile, FailedOpenLeavesTheHeaderAsItWas)
{
    Write("r.dat", Pack16({1, 2}));
    CHeaderPtr header = ParseHeaderText("r 1 360 2\nr.dat 16\n");
    EXPECT_FALSE(WFDBLoadSignal((m_dir + "/missing").c_str(), header.get()));
    EXPECT_EQ(GetSignalFile(header.get()), nullptr);
    ASSERT_TRUE(WFDBLoadSignal(m_dir.c_str(), header.get()));
    EXPECT_EQ(RawFrames(header.get(), 1), (std::vector<int32_t>{1}));
    FILE* open = GetSignalFile(header.get());

    // A second load that fails keeps the open file and its position.
    EXPECT_FALSE(WFDBLoadSignal((m_dir + "/missing").c_str(), header.get()));
    EXPECT_EQ(GetSignalFile(header.get()), open);
    EXPECT_EQ(RawFrames(header.get(), 1), (std::vector<int32_t>{2}));

    // One that succeeds starts over.
    ASSERT_TRUE(WFDBLoadSignal(m_dir.c_str(), header.get()));
    EXPECT_EQ(RawFrames(header.get(), 2), (std::vector<int32_t>{1, 2}));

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
        samples[i] = static_cast<int>((i * 37) % 4096) - 2048;
    }
    Write("r.dat", Pack212(samples));
    CHeaderPtr header = ParseHeaderText("r 3 360 100000\nr.dat 212\nr.dat 212\nr.dat 212\n");
    ASSERT_TRUE(WFDBLoadSignal(m_dir.c_str(), header.get()));
    std::vector<int32_t> frame(3);
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(WFDBNextFrameRaw(header.get(), frame.data(), 1), 1) << f;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(frame[i], samples[3 * f + i]) << "frame " << f;
        }
    }
    EXPECT_EQ(WFDBNextFrameRaw(header.get(), frame.data(), 1), 0);
    ASSERT_TRUE(g_SignalHandler212.SeekEx(header.get(), 77777));
    ASSERT_EQ(WFDBNextFrameRaw(header.get(), frame.data(), 1), 1);
    EXPECT_EQ(frame[0], samples[3 * 77777]);
}

} // namespace

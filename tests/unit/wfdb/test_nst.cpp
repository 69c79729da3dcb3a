// The noise stress test on record 100 and on hand-made records: clean first
// five minutes, noisy segments scaled to the requested ratio, continuity at
// the switches, the output header with the initial values and checksums of
// the samples written, the copy of the reference annotations, other signal
// counts and formats, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "segment_records.h"
#include "toolkit_files.h"
#include "wfdb/nst.h"
#include "wfdb/sigamp.h"

namespace {

const double kSqrt2Over4 = 1.4142135623730951 / 4.0;

class NoiseStressTest : public ::testing::Test {
protected:
    CTempFolder m_folder;

    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset()
    {
        NSTResetNoise();
        NSTSetSignal("");
        g_strOutputFilePath.clear();
    }

    std::string Out(const std::string& name = "out") const { return m_folder.Path(name); }

    // The scale a noise item gets for input signal j.
    static double ExpectedRatio(const std::string& input, const std::string& noise, double snr, size_t j)
    {
        int n = 0;
        int m = 0;
        double* a = WFDBSignalAmplitudeEx(input.c_str(), &n);
        double* b = WFDBSignalAmplitudeEx(noise.c_str(), &m);
        const double ratio = a[j] * std::pow(10.0, snr / -20.0) * kSqrt2Over4 / b[j % static_cast<size_t>(m)];
        WFDBMemFree(a);
        WFDBMemFree(b);
        return ratio;
    }
};

// Record 100 (30 min 5 s at 360 Hz) with a two-minute noise record at 6 dB:
// out = in - baseline + ratio x noise - offset, the offset constant within
// each segment (0 in the first five minutes), the noise only in every other
// segment from frame 108000 on, segments of 43200 frames.
TEST_F(NoiseStressTest, Record100WithOneNoiseRecord)
{
    const std::string input = RealRecordPath("100");
    const std::string noise = WriteNoiseRecord(m_folder, "noise", 360 * 120);
    ASSERT_TRUE(WFDBNoiseTest(input.c_str(), noise.c_str(), Out().c_str(), 6));

    // Every frame is there, the header's initial values and checksums are
    // those of the samples, and the reference annotations come along.
    RECORD_SUMS sums;
    EXPECT_EQ(CheckRecordSums(Out() + ".hea", &sums), "");
    EXPECT_EQ(sums.Frames, 650000);
    ASSERT_EQ(sums.Initial.size(), 2u);
    EXPECT_EQ(ReadWholeFile(Out() + ".hea"),
              "out 2 360 650000\nout.dat 212 200(0) 11 1024 " + std::to_string(sums.Initial[0]) + " " +
                  std::to_string(sums.Checksum[0]) + " 0 MLII\nout.dat 212 200(0) 11 1024 " +
                  std::to_string(sums.Initial[1]) + " " + std::to_string(sums.Checksum[1]) + " 0 V5\n");
    EXPECT_EQ(ReadWholeFile(Out() + ".atr"), ReadWholeFile(input + ".atr"));
    EXPECT_FALSE(ReadWholeFile(Out() + ".atr").empty());
    const auto in = ReadRawFrames(input + ".hea");
    const auto out = ReadRawFrames(Out() + ".hea");
    const auto n = ReadRawFrames(noise);
    ASSERT_EQ(in.size(), 650000u);
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(n.size(), 43200u);

    for (size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE("signal " + std::to_string(j));
        const double ratio = ExpectedRatio(input + ".hea", noise, 6.0, j);
        ASSERT_GT(ratio, 0.0);
        for (size_t f = 0; f < 108000; ++f) {
            ASSERT_EQ(out[f][j], in[f][j] - 1024) << "frame " << f;
        }
        // Residual: what the output holds beyond input and noise in force.
        for (size_t start = 108000, segment = 0; start < in.size(); start += 43200, ++segment) {
            const bool noisy = segment % 2 == 0;
            const size_t end = std::min(start + 43200, in.size());
            auto residual = [&](size_t f) {
                return out[f][j] - (in[f][j] - 1024 + (noisy ? ratio * n[f % n.size()][j] : 0.0));
            };
            const double first = residual(start);
            for (size_t f = start; f < end; ++f) {
                // Truncation toward zero moves each value by less than 1
                // either way.
                ASSERT_LT(std::fabs(residual(f) - first), 2.0) << "frame " << f << " of segment " << segment;
            }
            // No step at the switch: the first output follows the last one as
            // the input and the noise do.
            const double expectedStep = in[start][j] - in[start - 1][j] +
                                        (noisy ? ratio * (n[start % n.size()][j] - n[(start - 1) % n.size()][j]) : 0.0);
            EXPECT_LT(std::fabs(out[start][j] - out[start - 1][j] - expectedStep), 3.0) << "switch at " << start;
        }
    }
}

TEST_F(NoiseStressTest, ShortRecordComesOutClean)
{
    // 100s is the first minute of record 100: all of it before the first segment.
    const std::string input = RealRecordPath("100s.hea");
    NSTSetSignal(input.c_str());
    NSTAddNoise(WriteNoiseRecord(m_folder, "noise", 5000).c_str(), 0.0);
    ASSERT_EQ(NSTOutput(Out("clean").c_str()), NST_OK);
    const auto in = ReadRawFrames(input);
    const auto out = ReadRawFrames(Out("clean") + ".hea");
    ASSERT_EQ(out.size(), 21600u);
    // 995 - 1024 and 1011 - 1024: the first samples of 100s less the baseline.
    RECORD_SUMS sums;
    EXPECT_EQ(CheckRecordSums(Out("clean") + ".hea", &sums), "");
    EXPECT_EQ(sums.HeaderInitial, (std::vector<int32_t>{-29, -13}));
    EXPECT_EQ(ReadWholeFile(Out("clean") + ".atr"), ReadWholeFile(RealRecordPath("100s.atr")));
    for (size_t f = 0; f < out.size(); ++f) {
        ASSERT_EQ(out[f], (std::vector<int32_t>{in[f][0] - 1024, in[f][1] - 1024})) << f;
    }
    // The record reads back in the input's physical values.
    WFDB_HEADER* a = WFDBReadHeader(input.c_str());
    WFDB_HEADER* b = WFDBReadHeader((Out("clean") + ".hea").c_str());
    ASSERT_TRUE(WFDBLoadSignal(RealRecordPath("").c_str(), a));
    ASSERT_TRUE(WFDBLoadSignal(m_folder.Path().c_str(), b));
    double x[2];
    double y[2];
    for (int f = 0; f < 1000; ++f) {
        ASSERT_EQ(WFDBNextSample(a, x, 1), 1);
        ASSERT_EQ(WFDBNextSample(b, y, 1), 1);
        ASSERT_DOUBLE_EQ(x[0], y[0]);
        ASSERT_DOUBLE_EQ(x[1], y[1]);
    }
    WFDBFreeHeader(a);
    WFDBFreeHeader(b);
}

TEST_F(NoiseStressTest, ScaleFollowsTheRatio)
{
    const std::string input = WriteNoiseRecord(m_folder, "in", 360 * 400, 2, 360, 0.0, 500.0, 1);
    const std::string noise = WriteNoiseRecord(m_folder, "noise", 360 * 400, 3, 360, 0.0, 100.0, 2);
    NOISE_ITEM item;
    item.WFDBHeader = DoProcessNSTLoadNoise(noise.c_str());
    WFDB_HEADER* in = DoProcessNSTLoadSingal(input.c_str());
    ASSERT_NE(item.WFDBHeader, nullptr);
    ASSERT_NE(in, nullptr);
    int count = 0;
    double* signal = WFDBSignalAmplitudeEx(input.c_str(), &count);
    double* noiseAmplitude = WFDBSignalAmplitudeEx(noise.c_str(), &count);
    const double ratios[] = {0.0, 6.0, -6.0};
    for (double snr : ratios) {
        item.SignalNoiseRatio = snr;
        DoProcessNSTGetNoiseRatio(in, &item);
        ASSERT_EQ(item.Ratio.size(), 2u);
        const double k = std::pow(10.0, snr / -20.0) * kSqrt2Over4;
        for (size_t j = 0; j < 2; ++j) {
            EXPECT_DOUBLE_EQ(item.Ratio[j], signal[j] * k / noiseAmplitude[j]) << snr;
        }
    }
    EXPECT_DOUBLE_EQ(std::pow(10.0, 0.0) * kSqrt2Over4, 0.3535533905932738);
    EXPECT_NEAR(std::pow(10.0, 6.0 / -20.0) * kSqrt2Over4, 0.1772, 1e-4);
    WFDBMemFree(signal);
    WFDBMemFree(noiseAmplitude);
    WFDBFreeHeader(in);
    WFDBFreeHeader(item.WFDBHeader);
}

TEST_F(NoiseStressTest, TwoNoiseItemsAddInTheSameSegments)
{
    const std::string input = WriteNoiseRecord(m_folder, "in", 360 * 460, 2, 360, 0.0, 300.0, 1);
    const std::string a = WriteNoiseRecord(m_folder, "na", 360 * 60, 2, 360, 50.0, 40.0, 2);
    const std::string b = WriteNoiseRecord(m_folder, "nb", 360 * 70, 1, 360, 0.0, 80.0, 3);
    NSTSetSignal(input.c_str());
    NSTAddNoise(a.c_str(), 6.0);
    NSTAddNoise(b.c_str(), 6.0);
    ASSERT_EQ(NSTOutput(Out().c_str()), NST_OK);
    const auto in = ReadRawFrames(input);
    const auto out = ReadRawFrames(Out() + ".hea");
    const auto na = ReadRawFrames(a);
    const auto nb = ReadRawFrames(b);
    ASSERT_EQ(out.size(), in.size());
    for (size_t j = 0; j < 2; ++j) {
        const double ra = ExpectedRatio(input, a, 6.0, j);
        const double rb = ExpectedRatio(input, b, 6.0, j);  // the one noise signal serves both
        ASSERT_GT(ra, 0.0);
        ASSERT_GT(rb, 0.0);
        const size_t start = 108000;
        const double first = out[start][j] - (in[start][j] + ra * na[start % na.size()][j] + rb * nb[start % nb.size()][0]);
        for (size_t f = start; f < start + 43200; ++f) {
            ASSERT_LT(std::fabs(out[f][j] - (in[f][j] + ra * na[f % na.size()][j] + rb * nb[f % nb.size()][0]) - first), 2.0)
                << f;
        }
    }
}

TEST_F(NoiseStressTest, RunAgainGivesTheSameRecord)
{
    NSTSetSignal(RealRecordPath("100s").c_str());
    NSTAddNoise(WriteNoiseRecord(m_folder, "noise", 1000).c_str(), 12.0);
    ASSERT_EQ(NSTOutput(Out("a").c_str()), NST_OK);
    ASSERT_EQ(NSTOutput(Out("b").c_str()), NST_OK);
    EXPECT_EQ(ReadWholeFile(Out("a") + ".dat"), ReadWholeFile(Out("b") + ".dat"));
    EXPECT_EQ(g_vecNoiseItem.size(), 1u);
    EXPECT_EQ(g_vecNoiseItem[0].WFDBHeader, nullptr);  // released after the run
}

TEST_F(NoiseStressTest, SilentNoiseAddsNothing)
{
    const std::string input = WriteNoiseRecord(m_folder, "in", 360 * 500, 2, 360, 0.0, 300.0, 1);
    const std::string flat = WriteRecord212(m_folder, "flat", 360, {std::vector<int>(720, 7), std::vector<int>(720, 7)});
    ASSERT_TRUE(WFDBNoiseTest(input.c_str(), flat.c_str(), Out().c_str(), 0));
    EXPECT_EQ(ReadRawFrames(Out() + ".hea"), ReadRawFrames(input));
}

// Other signal counts and format 16: every input signal is written, in the
// input's format, and reads back as the input less its baseline.
TEST_F(NoiseStressTest, EverySignalInTheInputsFormat)
{
    const struct {
        std::string header;
        int baseline;
        const char* firstSignalLine;
    } cases[] = {
        {RealRecordPath("100_3chan.hea"), 1024, "out.dat 212 200(0)/mV 11 1024 -29 "},
        {RealRecordPath("test01_00s.hea"), 0, "out.dat 16 100(0)/mV 16 0 10 "},
        {WriteRecord212(m_folder, "one", 360, {{1, -2, 3, -4, 5, 600, -700}}, 200, 5, {"II"}), 5,
         "out.dat 212 200(0) 12 5 -4 -132 0 II"},  // (1 - 2 + 3 - 4 + 5 + 600 - 700) - 7 x 5
    };
    const std::string noise = WriteNoiseRecord(m_folder, "noise", 3000);
    // Left by an earlier run: it does not belong to a record without
    // annotations.
    m_folder.Write("out.atr", "stale");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ASSERT_TRUE(WFDBNoiseTest(c.header.c_str(), noise.c_str(), Out().c_str(), 6));
        const std::string text = ReadWholeFile(Out() + ".hea");
        EXPECT_EQ(text.substr(text.find('\n') + 1, std::string(c.firstSignalLine).size()), c.firstSignalLine);
        EXPECT_EQ(CheckRecordSums(Out() + ".hea"), "");
        EXPECT_FALSE(m_folder.Exists("out.atr"));
        const auto in = ReadRawFrames(c.header);
        const auto out = ReadRawFrames(Out() + ".hea");
        ASSERT_EQ(out.size(), in.size());
        for (size_t f = 0; f < in.size(); ++f) {
            for (size_t j = 0; j < in[f].size(); ++j) {
                ASSERT_EQ(out[f][j], in[f][j] - c.baseline) << "frame " << f << " signal " << j;
            }
        }
    }
}

TEST_F(NoiseStressTest, SamplesStayInTheFormatsRangeOfValidSamples)
{
    // 2000 + ratio x 1000 and -2000 - ratio x 1000 do not fit: they are
    // clipped to the highest and lowest valid sample and counted, instead of
    // wrapping round to the other sign or landing on the lowest code, which
    // reads as a missing sample.
    const struct {
        int format;
        double ratio;
        int32_t high;
        int32_t low;
    } cases[] = {
        {212, 1.0, 2047, -2047},
        {16, 40.0, 32767, -32767},
    };
    const std::string input = WriteRecord212(m_folder, "in", 360, {std::vector<int>(10, 2000), std::vector<int>(10, -2000)});
    const std::string noise = WriteRecord212(m_folder, "n", 360, {std::vector<int>(4, 1000), std::vector<int>(4, -1000)});
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        Reset();
        WFDB_HEADER* in = DoProcessNSTLoadSingal(input.c_str());
        ASSERT_NE(in, nullptr);
        NSTAddNoise(noise.c_str(), 0.0);
        NOISE_ITEM& item = g_vecNoiseItem[0];
        item.WFDBHeader = DoProcessNSTLoadNoise(noise.c_str());
        ASSERT_NE(item.WFDBHeader, nullptr);
        item.EffectiveRatio = {c.ratio, c.ratio};
        item.Noise = {0.0, 0.0};
        double inputFrame[2];
        int32_t outputFrame[2];
        int32_t offsets[2] = {0, 0};
        NST_OUTPUT out{};
        out.Format = c.format;
        out.File = fopen(m_folder.Path("o.dat").c_str(), "wb");
        ASSERT_NE(out.File, nullptr);
        EXPECT_EQ(DoProcessNSTAddNoise(in, inputFrame, outputFrame, offsets, 10, &out), 1);  // the noise repeats
        EXPECT_EQ(DoProcessNSTAddNoise(in, inputFrame, outputFrame, offsets, 1, &out), 0);   // the input has ended
        fclose(out.File);
        WFDBFreeHeader(in);
        EXPECT_EQ(out.Frames, 10);
        EXPECT_EQ(out.Clipped, 20);
        // The values written, clipped, are the ones counted.
        ASSERT_EQ(out.Checks.size(), 2u);
        EXPECT_EQ(out.Checks[0].InitialValue, c.high);
        EXPECT_EQ(WFDBChecksum(out.Checks[0]), static_cast<int16_t>(10 * c.high));
        EXPECT_EQ(out.Checks[1].InitialValue, c.low);
        EXPECT_EQ(WFDBChecksum(out.Checks[1]), static_cast<int16_t>(10 * c.low));
        const std::string line = "o.dat " + std::to_string(c.format) + " 200 12 0 0 0 0 ";
        m_folder.Write("o.hea", "o 2 360 10\n" + line + "a\n" + line + "b\n");
        const auto frames = ReadRawFrames(m_folder.Path("o.hea"));
        ASSERT_EQ(frames.size(), 10u);
        for (const auto& frame : frames) {
            EXPECT_EQ(frame, (std::vector<int32_t>{c.high, c.low}));
        }
    }
}

// Record 100 with record v102s as noise at -12 dB: the noise stands four
// times above the ECG, sums leave the 12 bits on both sides, and not one of
// them is written as a missing sample. Format 16, asked for, keeps every one.
TEST_F(NoiseStressTest, LoudNoiseIsClippedAndCountedNeverMissing)
{
    const std::string input = RealRecordPath("100");
    const std::string noise = RealRecordPath("v102s");
    NSTSetSignal(input.c_str());
    NSTAddNoise(noise.c_str(), -12.0);
    NST_SUMMARY narrow;
    NST_SUMMARY wide;
    for (auto run : {std::make_pair("narrow", &narrow), std::make_pair("wide", &wide)}) {
        const bool isWide = run.second == &wide;
        ASSERT_EQ(NSTOutput(Out(run.first).c_str(), false, isWide ? 16 : 0, run.second), NST_OK);
        EXPECT_EQ(run.second->Format, isWide ? 16 : 212);
        EXPECT_EQ(run.second->Frames, 650000);
        EXPECT_EQ(CheckRecordSums(Out(run.first) + ".hea"), "");
    }
    EXPECT_EQ(wide.Clipped, 0);
    const auto clipped = ReadRawFrames(Out("narrow") + ".hea");
    const auto whole = ReadRawFrames(Out("wide") + ".hea");
    ASSERT_EQ(clipped.size(), whole.size());
    long below = 0;
    long above = 0;
    for (size_t f = 0; f < whole.size(); ++f) {
        for (size_t j = 0; j < 2; ++j) {
            const int32_t value = whole[f][j];
            ASSERT_NE(clipped[f][j], WFDB_INVALID_SAMPLE) << "frame " << f;
            ASSERT_EQ(clipped[f][j], std::max(-2047, std::min(2047, value))) << "frame " << f;
            below += value < -2047;
            above += value > 2047;
        }
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);
    EXPECT_EQ(below + above, narrow.Clipped);
}

TEST_F(NoiseStressTest, LongOutputNameIsKeptWhole)
{
    ASSERT_TRUE(WFDBNoiseTest(RealRecordPath("100s").c_str(), WriteNoiseRecord(m_folder, "noise", 1000).c_str(),
                              Out("a_long_output_record_name").c_str(), 6));
    EXPECT_EQ(ReadRawFrames(Out("a_long_output_record_name") + ".hea").size(), 21600u);
}

TEST_F(NoiseStressTest, FailuresLeaveNothing)
{
    const std::string noise = WriteNoiseRecord(m_folder, "noise", 1000);
    const std::string input = RealRecordPath("100s");
    const size_t files = m_folder.Files().size();
    EXPECT_FALSE(WFDBNoiseTest(m_folder.Path("missing").c_str(), noise.c_str(), Out().c_str(), 6));
    EXPECT_FALSE(WFDBNoiseTest(input.c_str(), m_folder.Path("missing").c_str(), Out().c_str(), 6));
    // A record whose signal file cannot be opened.
    EXPECT_FALSE(WFDBNoiseTest(RealRecordPath("1003").c_str(), noise.c_str(), Out().c_str(), 6));
    EXPECT_FALSE(WFDBNoiseTest(input.c_str(), noise.c_str(), m_folder.Path("no/such/dir/out").c_str(), 6));
    EXPECT_FALSE(WFDBNoiseTest(input.c_str(), noise.c_str(), (Out() + "/").c_str(), 6));
    EXPECT_EQ(m_folder.Files().size(), files);

    NSTSetSignal(input.c_str());
    NSTResetNoise();
    EXPECT_EQ(NSTOutput(Out().c_str()), NST_OK);  // nothing to run
    EXPECT_FALSE(WFDBNoiseTestExOutput(Out().c_str()));  // and nothing written is no success
    NSTAddNoise(noise.c_str(), 6);
    EXPECT_EQ(NSTOutput(""), NST_OK);
    NSTSetSignal(m_folder.Path("missing").c_str());
    EXPECT_EQ(NSTOutput(Out().c_str()), NST_INPUT_FAILED);
    EXPECT_EQ(m_folder.Files().size(), files);

    // The header cannot be created: the signal file and the annotation copy
    // go too.
    NSTSetSignal(input.c_str());
    std::filesystem::create_directory(Out() + ".hea");
    EXPECT_EQ(NSTOutput(Out().c_str()), NST_OUTPUT_FAILED);
    EXPECT_FALSE(m_folder.Exists("out.dat"));
    EXPECT_FALSE(m_folder.Exists("out.atr"));
    // Nor can the annotation copy: nothing is left.
    std::filesystem::create_directory(Out("b") + ".atr");
    EXPECT_EQ(NSTOutput(Out("b").c_str()), NST_OUTPUT_FAILED);
    EXPECT_FALSE(m_folder.Exists("b.dat"));
    EXPECT_FALSE(m_folder.Exists("b.hea"));
}

TEST_F(NoiseStressTest, ExclusiveRunNeverReplacesAFile)
{
    NSTSetSignal(RealRecordPath("100s").c_str());
    NSTAddNoise(WriteNoiseRecord(m_folder, "noise", 1000).c_str(), 6);
    m_folder.Write("taken.dat", "keep");
    EXPECT_EQ(NSTOutput(Out("taken").c_str(), true), NST_OUTPUT_FAILED);
    EXPECT_EQ(ReadWholeFile(Out("taken") + ".dat"), "keep");
    m_folder.Write("other.hea", "keep");
    EXPECT_EQ(NSTOutput(Out("other").c_str(), true), NST_OUTPUT_FAILED);
    EXPECT_EQ(ReadWholeFile(Out("other") + ".hea"), "keep");
    EXPECT_FALSE(m_folder.Exists("other.dat"));
    std::filesystem::create_symlink(Out("target"), Out("link") + ".dat");
    EXPECT_EQ(NSTOutput(Out("link").c_str(), true), NST_OUTPUT_FAILED);
    EXPECT_FALSE(m_folder.Exists("target"));
    m_folder.Write("notes.atr", "keep");
    EXPECT_EQ(NSTOutput(Out("notes").c_str(), true), NST_OUTPUT_FAILED);
    EXPECT_EQ(ReadWholeFile(Out("notes") + ".atr"), "keep");
    EXPECT_FALSE(m_folder.Exists("notes.dat"));
    EXPECT_FALSE(m_folder.Exists("notes.hea"));
    EXPECT_EQ(NSTOutput(Out("fresh").c_str(), true), NST_OK);
    EXPECT_EQ(ReadWholeFile(Out("fresh") + ".atr"), ReadWholeFile(RealRecordPath("100s.atr")));
}

// A multi-segment input of 8 minutes (100s six times, a minute's gap, 100s
// once more) with the multiseg fixture as noise: the gap comes out as the
// format's missing-sample code, the switch at 7 minutes, right after the
// gap, continues from the last sample before it, and the noise's own gap
// adds nothing.
TEST_F(NoiseStressTest, MultiSegmentRecordsKeepTheirGaps)
{
    for (const char* file : {"100s.hea", "100s.dat"}) {
        m_folder.Write(file, ReadWholeFile(RealRecordPath(file)));
    }
    m_folder.Write("long.hea", "long/8 2 360 172800\n100s 21600\n100s 21600\n100s 21600\n100s 21600\n100s 21600\n"
                               "100s 21600\n~ 21600\n100s 21600\n");
    ASSERT_TRUE(WFDBNoiseTest(m_folder.Path("long").c_str(), FormatsPath("multiseg").c_str(), Out().c_str(), 6));
    const std::string text = ReadWholeFile(Out() + ".hea");
    EXPECT_EQ(text.substr(0, text.find('\n')), "out 2 360 172800");

    const auto reference = TwoSignalFrames(RealRecordPath("100s.dat"), 21600);
    const auto out = ReadRawFrames(Out() + ".hea");
    ASSERT_EQ(out.size(), 172800u);
    const size_t gapBegin = 129600;
    const size_t gapEnd = 151200;
    for (size_t j = 0; j < 2; ++j) {
        SCOPED_TRACE("signal " + std::to_string(j));
        // What the output holds beyond the input less its baseline.
        auto residual = [&](size_t f) { return out[f][j] - (reference[f % 21600][j] - 1024); };
        for (size_t f = 0; f < 108000; ++f) {
            ASSERT_EQ(residual(f), 0) << "frame " << f;
        }
        // 5-6 min, noisy: where the noise record has its gap (its frames
        // 1080..1439, the noise running from its start), only the offset.
        bool noiseSeen = false;
        const int32_t offset = residual(108000 + 1080);
        for (size_t f = 108000; f < gapBegin; ++f) {
            if (InGap(static_cast<long>(f % 3600))) {
                ASSERT_EQ(residual(f), offset) << "frame " << f;
            } else {
                noiseSeen = noiseSeen || residual(f) != offset;
            }
        }
        EXPECT_TRUE(noiseSeen);
        for (size_t f = gapBegin; f < gapEnd; ++f) {
            // Written as 212's invalid value, -2048: missing when read.
            ASSERT_EQ(out[f][j], WFDB_INVALID_SAMPLE) << "frame " << f;
        }
        // 7-8 min, clean: a constant offset of the size of the noise.
        const int32_t after = residual(gapEnd);
        EXPECT_LT(std::abs(after), 400);
        for (size_t f = gapEnd; f < out.size(); ++f) {
            ASSERT_EQ(residual(f), after) << "frame " << f;
        }
    }
}

} // namespace

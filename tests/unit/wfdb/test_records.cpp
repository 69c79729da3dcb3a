// The readers on real PhysioNet records: every sample checked through the
// header's checksums, header details, missing files, annotations of 100.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wfdb/annotation.h"
#include "wfdb/signal.h"
#include "wfdb_fixture.h"

namespace {

CHeaderPtr OpenRecord(const std::string& record)
{
    CHeaderPtr header = ReadRecordHeader(record);
    if (header && !WFDBLoadSignal(RecordDirectory().c_str(), header.get())) {
        header.reset();
    }
    return header;
}

struct RecordCase {
    const char* record;
    long signals;
    long frames;
};

class WfdbRecordChecksum : public ::testing::TestWithParam<RecordCase> {};

// The sum of a signal's samples modulo 65536 is written in the header: one
// sample read wrong anywhere in the record shows.
TEST_P(WfdbRecordChecksum, EverySampleOfEverySignal)
{
    const RecordCase& c = GetParam();
    CHeaderPtr header = OpenRecord(c.record);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->NumberOfSignals, c.signals);
    ASSERT_EQ(header->NumberOfSamplesPerSignal, c.frames);

    const int frameSize = WFDBFrameSize(header.get());
    std::vector<int32_t> frame(frameSize);
    std::vector<int64_t> sums(c.signals, 0);
    std::vector<int32_t> first(c.signals, 0);
    long frames = 0;
    while (WFDBNextFrameRaw(header.get(), frame.data(), 1) == 1) {
        int at = 0;
        for (long s = 0; s < c.signals; ++s) {
            for (int k = 0; k < header->Signal[s].SamplesPerFrame; ++k, ++at) {
                if (frames == 0 && k == 0) {
                    first[s] = frame[at];
                }
                sums[s] += frame[at];
            }
        }
        ++frames;
    }
    EXPECT_EQ(frames, c.frames);
    for (long s = 0; s < c.signals; ++s) {
        EXPECT_EQ(static_cast<uint16_t>(sums[s]), static_cast<uint16_t>(header->Signal[s].Checksum)) << "signal " << s;
        EXPECT_EQ(first[s], header->Signal[s].InitialValue) << "signal " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Records, WfdbRecordChecksum,
                         ::testing::Values(RecordCase{"100", 2, 650000}, RecordCase{"100_3chan", 3, 999},
                                           RecordCase{"03700181", 3, 75000}, RecordCase{"test01_00s", 4, 4000},
                                           RecordCase{"s0010_re", 12, 38400}, RecordCase{"100s", 2, 21600},
                                           RecordCase{"v102s", 4, 75000}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             std::string name = std::string("r") + info.param.record;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(WfdbRecord100, FirstFramesInRawAndPhysicalUnits)
{
    CHeaderPtr header = OpenRecord("100");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->SamplingFrequency, 360);
    int32_t raw[2];
    ASSERT_EQ(g_SignalHandler212.NextSampleEx(header.get(), raw, 1), 1);
    EXPECT_EQ(raw[0], 995);
    EXPECT_EQ(raw[1], 1011);
    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    double values[2];
    ASSERT_EQ(WFDBNextSample(header.get(), values, 1), 1);
    EXPECT_DOUBLE_EQ(values[0], (995 - 1024) / 200.0);
    EXPECT_DOUBLE_EQ(values[1], (1011 - 1024) / 200.0);
    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    double adc[2];
    ASSERT_TRUE(GetNextSampleWithoutDAC(header.get(), adc));
    EXPECT_DOUBLE_EQ(adc[0], 995);
    EXPECT_DOUBLE_EQ(adc[1], 1011);
}

TEST(WfdbRecord100, SeeksLandWhereSequentialReadingDoes)
{
    // 100_3chan has three samples per frame: every odd frame starts in the
    // middle of a byte triple.
    CHeaderPtr header = OpenRecord("100_3chan");
    ASSERT_TRUE(header);
    std::vector<int32_t> all(999 * 3);
    ASSERT_EQ(WFDBNextFrameRaw(header.get(), all.data(), 999), 999);
    for (int frame : {1, 2, 3, 333, 997, 998, 0, 501}) {
        ASSERT_TRUE(g_SignalHandler212.SeekEx(header.get(), frame));
        int32_t got[3];
        ASSERT_EQ(WFDBNextFrameRaw(header.get(), got, 1), 1) << frame;
        EXPECT_EQ(std::vector<int32_t>(got, got + 3), std::vector<int32_t>(&all[3 * frame], &all[3 * frame + 3]))
            << "frame " << frame;
    }

    CHeaderPtr full = OpenRecord("100");
    ASSERT_TRUE(full);
    std::vector<int32_t> start(2 * 721);
    ASSERT_EQ(WFDBNextFrameRaw(full.get(), start.data(), 721), 721);
    ASSERT_TRUE(WFDBSeek(full.get(), 2));
    int32_t got[2];
    ASSERT_EQ(WFDBNextFrameRaw(full.get(), got, 1), 1);
    EXPECT_EQ(got[0], start[2 * 720]);
    EXPECT_EQ(got[1], start[2 * 720 + 1]);
}

TEST(WfdbRecord03700181, SamplesPerFrameSkewAndBaseTime)
{
    CHeaderPtr header = ReadRecordHeader("03700181");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->SamplingFrequency, 125);
    EXPECT_STREQ(header->BaseTime, "17:27:45");
    EXPECT_STREQ(header->BaseDate, "15/08/1994");
    ASSERT_EQ(header->NumberOfSignals, 3);
    const WFDB_SIGNAL* s = header->Signal;
    EXPECT_EQ(s[0].SamplesPerFrame, 4);
    EXPECT_DOUBLE_EQ(s[0].ADCGain, 2963.77);
    EXPECT_EQ(s[0].ADCUnit, 'm');
    EXPECT_STREQ(s[0].Description, "MCL1") << "the trailing blank goes";
    EXPECT_EQ(s[1].ADCBaseLine, -1605);
    EXPECT_DOUBLE_EQ(s[1].ADCGain, 12.84);
    EXPECT_STREQ(s[1].Description, "ABP");
    EXPECT_EQ(s[2].Skew, 4);
    EXPECT_EQ(s[2].SamplesPerFrame, 1);
    EXPECT_STREQ(s[2].Description, "RESP");
    EXPECT_EQ(WFDBFrameSize(header.get()), 6);
}

TEST(WfdbRecordS0010, SecondSignalFileIsDropped)
{
    CHeaderPtr header = OpenRecord("s0010_re");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->NumberOfSignals, 12) << "vx, vy, vz lie in s0010_re.xyz";
    const char* leads[] = {"i", "ii", "iii", "avr", "avl", "avf", "v1", "v2", "v3", "v4", "v5", "v6"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(header->Signal[i].Description, leads[i]);
        EXPECT_STREQ(header->Signal[i].FileName, "s0010_re.dat");
    }
    EXPECT_EQ(header->Signal[12].FileName[0], '\0');
}

TEST(WfdbRecordV102s, InvalidSamplesReadAsStored)
{
    CHeaderPtr header = OpenRecord("v102s");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Signal[0].ADCResolution, 0) << "written as 0";
    std::vector<int32_t> samples(75000 * 4);
    ASSERT_EQ(WFDBNextFrameRaw(header.get(), samples.data(), 75000), 75000);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), -2048), 23);
}

TEST(WfdbRecord1003, MissingSignalFileFailsCleanly)
{
    CHeaderPtr header = ReadRecordHeader("1003");
    ASSERT_TRUE(header);
    ASSERT_EQ(header->NumberOfSignals, 6);
    EXPECT_EQ(header->Signal[0].ADCBaseLine, -55);
    EXPECT_DOUBLE_EQ(header->Signal[0].ADCGain, 249);
    EXPECT_EQ(header->Signal[1].ADCUnit, 'm');
    EXPECT_STREQ(header->Signal[0].Description, "ECG lead II");
    EXPECT_STREQ(header->Signal[4].Description, "Resp. Imp.");
    EXPECT_FALSE(WFDBLoadSignal(RecordDirectory().c_str(), header.get()));
    EXPECT_EQ(IsReadableHeader(header.get()), 0);
    EXPECT_EQ(GetSignalFile(header.get()), nullptr);
    double values[6];
    EXPECT_EQ(WFDBNextSample(header.get(), values, 1), 0);
}

#if !defined(_WIN32) // the Windows DLL has no annotation reader
TEST(WfdbRecord100, ReferenceAnnotations)
{
    CHeaderPtr header = ReadRecordHeader("100");
    ASSERT_TRUE(header);
    ASSERT_TRUE(WFDBLoadAnnotation((RecordDirectory() + "/100.atr").c_str(), header.get()));
    EXPECT_NE(GetAnnotationFile(header.get()), nullptr);
    // From the file's first bytes: 12 70 = 0x7012, type 28 (rhythm) at 18,
    // then 03 fc = 0xFC03, three bytes of text "(N" 00 and a pad byte; 3b 04
    // = 0x043B, type 1 (normal) at 18 + 59 = 77; 25 05 = 0x0525, 77 + 293 =
    // 370; 24 05, 370 + 292 = 662; 1c 05, 662 + 284 = 946.
    const struct {
        uint32_t time;
        int type;
        const char* aux;
    } expected[] = {{18, 28, "(N"}, {77, 1, ""}, {370, 1, ""}, {662, 1, ""}, {946, 1, ""}};
    WFDB_ANNOTATION annotation;
    for (const auto& e : expected) {
        ASSERT_TRUE(WFDBNextAnnotation(header.get(), &annotation));
        EXPECT_EQ(annotation.Time, e.time);
        EXPECT_EQ(annotation.Type, e.type);
        EXPECT_STREQ(annotation.AuxText, e.aux);
        EXPECT_EQ(annotation.Channel, 0);
    }
    int count = static_cast<int>(sizeof(expected) / sizeof(expected[0]));
    int premature = 0; // type 8: atrial premature beat
    WFDB_ANNOTATION last = annotation;
    while (WFDBNextAnnotation(header.get(), &annotation)) {
        EXPECT_GT(annotation.Time, last.Time);
        premature += annotation.Type == 8 ? 1 : 0;
        last = annotation;
        ++count;
    }
    // The last annotation is delivered only when the end word follows it.
    EXPECT_EQ(count, 2274);
    EXPECT_EQ(last.Time, 649991u);
    EXPECT_EQ(last.Type, 1);
    EXPECT_EQ(premature, 33);

    WFDBAnnotationSeekBegin(header.get());
    ASSERT_TRUE(WFDBNextAnnotation(header.get(), &annotation));
    EXPECT_EQ(annotation.Time, 18u);
    EXPECT_STREQ(annotation.AuxText, "(N");
}
#endif

} // namespace

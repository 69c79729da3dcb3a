// MIT records: header and sample loading through the WFDB toolkit, on
// PhysioNet records and on small records written by the tests.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/frame_prep.h"
#include "engine/generators.h"
#include "engine/play_scale.h"
#include "loaders/mit.h"
#include "sanitized.h"
#include "platform/trace.h"
#include "unit/engine/engine_state.h"
#include "wait_until.h"
#include "wfdb_reference.h"

namespace {

// Ends with a slash, so a record name can be appended directly. It also serves as the directory to
// change into in HeaderPathWithoutDirectory.
const std::string kData = std::string(PULX_TEST_DATA) + "/wfdb/";

// Opened in binary so that no byte is translated. A file that cannot be opened gives an empty
// vector rather than an error, so callers check the decoded size before they index into it.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stored samples of a format-212 file, decoded here on their own.
std::vector<int> Decode212(const std::string& path)
{
    std::vector<unsigned char> bytes = ReadBytes(path);
    std::vector<int> samples;
    // Three bytes hold two 12-bit samples. The low half of the middle byte is the top of the first
    // sample, its high half the top of the second. Bytes E3 33 F3 give 0x3E3 = 995 and 0x3F3 =
    // 1011, the first frame of record 100. The bound is written as i + 2 < size so that an empty
    // file does not wrap the unsigned size, and an incomplete last group is dropped.
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        int first = bytes[i] | ((bytes[i + 1] & 0x0F) << 8);
        int second = bytes[i + 2] | ((bytes[i + 1] & 0xF0) << 4);
        // Bit 11 is the sign of a 12-bit two's complement value: 0xFFF becomes 4095 - 4096 = -1.
        samples.push_back(first & 0x800 ? first - 4096 : first);
        samples.push_back(second & 0x800 ? second - 4096 : second);
    }
    return samples;
}

// The first count samples of loaded signal s.
std::vector<double> LoadedSamples(int s, int count)
{
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        samples.push_back(LoadedSample(s, static_cast<uint64_t>(i)));
    }
    return samples;
}

// Owns what a test creates: headers obtained through Load and files made through Write are
// released in TearDown, even when an ASSERT ends the test early.
class MITTest : public EngineTest {
protected:
    void TearDown() override
    {
        // Order matters here: the files go before their directory, because a directory can be
        // removed only when it is empty. A name written several times is listed several times, and
        // the later removals fail without effect.
        for (ECG_HEADER* header : headers) {
            PULXFreeECGHeader(header);
        }
        for (const std::string& file : files) {
            std::remove(file.c_str());
        }
        if (!directory.empty()) {
            std::remove(directory.c_str());
        }
        EngineTest::TearDown();
    }

    // Registers each header that loads, so TearDown frees it. A test that frees such a header
    // itself must also take it out of the list, or it would be freed twice.
    ECG_HEADER* Load(const std::string& path)
    {
        ECG_HEADER* header = PULXLoadMITHeader(path.c_str());
        if (header != nullptr) {
            headers.push_back(header);
        }
        return header;
    }

    // Writes a file into a temporary directory of this test; returns its path.
    std::string Write(const std::string& name, const std::string& content)
    {
        if (directory.empty()) {
            // mkdtemp writes the chosen name over the X characters, so it needs a writable array
            // and not a string literal. The directory is made on the first Write and shared by the
            // later ones of the same test.
            char pattern[] = "/tmp/pulx-mit-XXXXXX";
            EXPECT_NE(mkdtemp(pattern), nullptr);
            directory = pattern;
        }
        std::string path = directory + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the content is on disk
        // before the path is returned. Binary mode keeps sample bytes that look like line ends,
        // and writing a name again replaces its content.
        std::ofstream(path, std::ios::binary) << content;
        files.push_back(path);
        return path;
    }

    // Format-16 bytes of the given samples, low byte first.
    static std::string Format16(const std::vector<int>& samples)
    {
        std::string bytes;
        // Masking keeps the low 16 bits of the two's complement value, so negative samples work
        // too: 1500 (0x05DC) becomes DC 05, and -50 (0xFFCE) becomes CE FF.
        for (int s : samples) {
            bytes += static_cast<char>(s & 0xFF);
            bytes += static_cast<char>((s >> 8) & 0xFF);
        }
        return bytes;
    }

    std::vector<ECG_HEADER*> headers;
    std::vector<std::string> files;
    std::string directory;
};

// Record 100 through the preview: every frame checked against the file.
std::vector<int> g_raw100;
// The preview callback is a plain function without a context argument, so its state lives in these
// globals. The test fills g_raw100 and zeroes both counters before it starts the preview.
long g_previewCalls;
long g_previewMismatches;

void CheckRecord100(double time, double* v, bool end)
{
    // The closing call carries no frame to check. Returning before the counter moves keeps
    // g_previewCalls equal to the number of frames delivered.
    if (end) {
        return;
    }
    // The frame number comes from counting calls, so the check also demands that frames arrive in
    // order from sample 0, with none left out or repeated.
    long i = g_previewCalls++;
    // The file interleaves the two signals, so frame i sits at 2i and 2i + 1. With baseline 1024
    // and gain 200, the first MLII code 995 is (995 - 1024) / 200 = -0.145 mV.
    double mlii = (g_raw100[2 * i] - 1024) / 200.0;
    double v5 = (g_raw100[2 * i + 1] - 1024) / 200.0;
    // Record 100 has no lead I, so it counts as zero and the other limb leads follow from II
    // alone. For the first frame, II = III = aVF = -0.145 and aVR = aVL = 0.0725. V5 is at index
    // 10, and the chest leads without a signal stay at zero.
    double lead1 = 0.0;
    double lead3 = mlii - lead1;
    const double expected[12] = {lead1, mlii, lead3, (lead1 + mlii) * -0.5, (lead1 - lead3) * 0.5,
                                 (mlii + lead3) * 0.5, 0.0, 0.0, 0.0, 0.0, v5, 0.0};
    bool same = std::fabs(time - i / 360.0) < 1e-9;
    for (int k = 0; k < 12; ++k) {
        same = same && std::fabs(v[k] - expected[k]) < 1e-12;
    }
    // Mismatches are counted instead of reported here, so one fault in the signal path gives a
    // single failed check and not hundreds of thousands of messages.
    if (!same) {
        ++g_previewMismatches;
    }
}

TEST_F(MITTest, Record100LoadsAndPlaysMLIIAndV5)
{
    ECG_HEADER* header = Load(kData + "100.hea");
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->RecordName, "100");
    EXPECT_EQ(header->NumberOfSignals, 2);
    EXPECT_EQ(header->SamplingFrequency, 360);
    EXPECT_EQ(header->NumberOfSamples, 650000);
    EXPECT_NE(header->WFDBHeader, 0u);
    EXPECT_EQ(header->Reserved, 0u);
    EXPECT_STREQ(header->Signal[0].Description, "MLII");
    EXPECT_EQ(header->Signal[0].Lead, LEAD_II);
    EXPECT_STREQ(ECGHeaderSignals(header)[1].Description, "V5");
    EXPECT_EQ(ECGHeaderSignals(header)[1].Lead, LEAD_V5);
    EXPECT_EQ(CurrentMapping(), (std::vector<int>{-1, 0, -1, -1, -1, -1, 1, -1}));
    // After the header: the right geometry, silent buffers.
    EXPECT_EQ(g_WaveformType, WT_MIT);
    EXPECT_EQ(g_nSampleRate, 360u);
    EXPECT_EQ(g_nSampleCount, 650000u);
    EXPECT_EQ(g_iECGSignalNumber, 2);
    EXPECT_EQ(LoadedSample(0, 0), 0.0);
    // The engine holds its own copy, equal byte for byte but at another address, so its
    // description does not depend on the header that the caller owns and may free.
    EXPECT_NE(g_pECGHeader, header);
    EXPECT_EQ(std::memcmp(g_pECGHeader, header, CalcECGHeaderSize(2)), 0);

    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_EQ(g_nSampleRate, 360u);
    EXPECT_EQ(LoadedSample(0, 0), (995 - 1024) / 200.0);
    EXPECT_EQ(LoadedSample(1, 0), (1011 - 1024) / 200.0);

    g_raw100 = Decode212(kData + "100.dat");
    // Two signals of 650000 samples each. This has to be an ASSERT: the callback indexes g_raw100
    // without a bounds check.
    ASSERT_EQ(g_raw100.size(), 1300000u);
    EXPECT_EQ(g_raw100[0], 995);
    EXPECT_EQ(g_raw100[1], 1011);
    g_previewCalls = 0;
    g_previewMismatches = 0;
    ASSERT_TRUE(PULXGetWaveformSignal(0, 2000, CheckRecord100));
    EXPECT_EQ(g_previewCalls, 650000);
    EXPECT_EQ(g_previewMismatches, 0);
}

// f257 (257.5 Hz) keeps its written rate: the clock plays it as written,
// the preview gives its samples in its own time, at 2 s sample 515 (at 257,
// 514), and the next load of a whole-rate record plays whole again.
std::vector<double> g_previewTimes;

TEST_F(MITTest, FractionalRateRecordKeepsItsRate)
{
    ECG_HEADER* header = Load(std::string(PULX_TEST_DATA) + "/wfdb-reference/freq/f257.hea");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->SamplingFrequency, 257);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_EQ(g_nSampleRate, 257u);
    EXPECT_EQ(PlaySampleRate(), 257u);
    EXPECT_EQ(PlayRate(), 257.5);
    EXPECT_EQ(PlayClockRate(), 257.5);
    g_previewTimes.clear();
    ASSERT_TRUE(PULXGetWaveformSignal(1, 1, [](double time, double*, bool) { g_previewTimes.push_back(time); }));
    ASSERT_EQ(g_previewTimes.size(), 515u - 257u + 1u); // samples 257..514, then the end
    EXPECT_DOUBLE_EQ(g_previewTimes.front(), 257 / 257.5);
    EXPECT_DOUBLE_EQ(g_previewTimes.back(), 2.0);

    ASSERT_NE(Load(kData + "100.hea"), nullptr);
    EXPECT_EQ(PlayRate(), 360.0);
}

TEST_F(MITTest, CommentBeforeTheRecordLineLoadsLikeThePlainHeader)
{
    ECG_HEADER* plain = Load(kData + "100.hea");
    ASSERT_NE(plain, nullptr);
    ECG_HEADER* commented = Load(kData + "100-comment.hea");
    ASSERT_NE(commented, nullptr);
    // Works on copies because the WFDBHeader fields differ between two loads and must be cleared
    // before comparing. Clearing them in the originals would lose what PULXFreeECGHeader needs
    // later.
    ECG_HEADER a = *plain, b = *commented;
    a.WFDBHeader = b.WFDBHeader = 0;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(plain->Signal, commented->Signal, 3 * sizeof(ECG_SIGNAL)), 0);
    ASSERT_TRUE(PULXLoadMITDatabase(commented));
    EXPECT_EQ(LoadedSample(0, 0), (995 - 1024) / 200.0);
    // The last V5 sample: frame 649999 of two interleaved signals is at 2 * 649999 + 1 = 1299999.
    EXPECT_EQ(LoadedSample(1, 649999), (Decode212(kData + "100.dat")[1299999] - 1024) / 200.0);
}

// Leads has one entry for each signal of the record, Mapping one for each of the eight outputs.
// Record is the name without its extension.
struct LeadCase {
    const char* Record;
    long Signals;
    std::vector<ECG_Lead> Leads;
    std::vector<int> Mapping;
};

class RecordLeadTest : public MITTest, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(RecordLeadTest, DescriptionsChooseTheOutputs)
{
    const LeadCase& c = GetParam();
    ECG_HEADER* header = Load(kData + c.Record + ".hea");
    ASSERT_NE(header, nullptr);
    // An ASSERT, since the loop below uses this count to index both the header's signals and
    // c.Leads.
    ASSERT_EQ(header->NumberOfSignals, c.Signals);
    for (long i = 0; i < c.Signals; ++i) {
        EXPECT_EQ(ECGHeaderSignals(header)[i].Lead, c.Leads[i]) << "signal " << i;
    }
    EXPECT_EQ(CurrentMapping(), c.Mapping);
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordLeadTest,
    ::testing::Values(
        // The Frank leads of s0010_re lie in a second signal file and are not loaded.
        LeadCase{"s0010_re", 12,
                 {LEAD_I, LEAD_II, LEAD_NONE, LEAD_NONE, LEAD_NONE, LEAD_NONE, LEAD_V1, LEAD_V2, LEAD_V3, LEAD_V4,
                  LEAD_V5, LEAD_V6},
                 {0, 1, 6, 7, 8, 9, 10, 11}},
        LeadCase{"03700181", 3, {LEAD_I, LEAD_NONE, LEAD_NONE}, {0, -1, -1, -1, -1, -1, -1, -1}},
        LeadCase{"test01_00s", 4, {LEAD_I, LEAD_II, LEAD_NONE, LEAD_NONE}, {0, 1, -1, -1, -1, -1, -1, -1}},
        LeadCase{"100_3chan", 3, {LEAD_I, LEAD_II, LEAD_NONE}, {0, 1, -1, -1, -1, -1, -1, -1}}));

TEST_F(MITTest, TwelveLeadRecordPlaysOnAllEightOutputs)
{
    ECG_HEADER* header = Load(kData + "s0010_re.hea");
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    ASSERT_EQ(g_nSampleCount, 38400u);
    double frame[12];
    PrepareSignalData(1234, frame);
    const int buffers[8] = {0, 1, 6, 7, 8, 9, 10, 11}; // i, ii, v1..v6
    EXPECT_EQ(frame[0], LoadedSample(buffers[0], 1234));
    EXPECT_EQ(frame[1], LoadedSample(buffers[1], 1234));
    for (int k = 2; k < 8; ++k) {
        EXPECT_EQ(frame[k + 4], LoadedSample(buffers[k], 1234)) << "output " << k;
    }
    // Without this, a record loaded as silence would pass the comparisons above, with zero equal
    // to zero.
    EXPECT_NE(frame[11], 0.0);
}

TEST_F(MITTest, EverySampleOfAMultiSampleRecordIsLoaded)
{
    ECG_HEADER* header = Load(kData + "03700181.hea");
    ASSERT_NE(header, nullptr);
    // MCL1 has four samples per 125 Hz frame: the record plays at 500 Hz with
    // all 4 x 75000 of them, and the other signals hold each sample for four.
    EXPECT_EQ(header->NumberOfSamples, 300000);
    EXPECT_EQ(header->SamplingFrequency, 500);
    EXPECT_STREQ(ECGHeaderSignals(header)[0].Description, "MCL1");
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    std::vector<int> raw = Decode212(kData + "03700181.dat");
    ASSERT_EQ(raw.size(), 75000u * 6);
    // RESP has a skew of 4 frames: frame f holds its stored frame f + 4, and
    // the record's last 4 frames have none of it (they read 0 mV, past the
    // deskewed data).
    for (size_t f : {size_t{0}, size_t{1}, size_t{40000}, size_t{74995}, size_t{74996}, size_t{74999}}) {
        for (size_t k = 0; k < 4; ++k) {
            const double mcl1 = f < 74996 ? raw[f * 6 + k] / 2963.77 : 0.0;
            EXPECT_DOUBLE_EQ(LoadedSample(0, f * 4 + k), mcl1) << "frame " << f;
            EXPECT_EQ(LoadedSample(2, f * 4 + k), LoadedSample(2, f * 4)) << "frame " << f;
        }
        const double resp = f < 74996 ? raw[(f + 4) * 6 + 5] / 2000.0 : 0.0;
        EXPECT_DOUBLE_EQ(LoadedSample(2, f * 4), resp) << "frame " << f;
    }
    // The pressure signal (mmHg, taken as millivolts) sits far from zero: its
    // first-minute mean is removed.
    double sum = 0.0;
    for (int i = 0; i < 60 * 500; ++i) {
        sum += LoadedSample(1, i);
    }
    EXPECT_NEAR(sum / (60 * 500), 0.0, 1e-9);
    EXPECT_GT((raw[1 * 6 + 4] + 1605) / 12.84, 5.0);
}

TEST_F(MITTest, MissingFilesFailAndLeaveTheCurrentSource)
{
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 10.0, 1.0));
    // Kept to show that the failed loads leave the very same buffers in place, not merely a source
    // of the same kind.
    double** buffers = g_pECGData;
    EXPECT_EQ(Load(kData + "1003.hea"), nullptr); // no signal file
    EXPECT_EQ(Load(kData + "none.hea"), nullptr);
    EXPECT_EQ(PULXLoadMITHeader(nullptr), nullptr);
    // A signal format that no reader knows would play as a flat line: refused.
    Write("f.dat", std::string(300, '\x11'));
    for (const char* format : {"0", "-16", "999", "7"}) {
        const std::string hea = Write("f.hea", std::string("f 1 360 100\nf.dat ") + format + " 200 12 0 0 0 0 II\n");
        EXPECT_EQ(Load(hea), nullptr) << "format " << format;
    }
    EXPECT_FALSE(PULXLoadMITDatabase(nullptr));
    EXPECT_EQ(g_WaveformType, WT_SINE);
    EXPECT_EQ(g_pECGData, buffers);
    EXPECT_EQ(g_pECGHeader, nullptr);
}

TEST_F(MITTest, HeaderPathWithoutDirectory)
{
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(kData.c_str()), 0);
    ECG_HEADER* header = Load("100.hea");
    // The working directory belongs to the whole process, so it is restored before the header is
    // checked: a failed ASSERT would otherwise leave later tests in the data folder. The samples
    // are then loaded from the old directory, so the load must not depend on the current one.
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_EQ(LoadedSample(1, 0), (1011 - 1024) / 200.0);
}

TEST_F(MITTest, SecondLoadReadsFromTheStartAgain)
{
    ECG_HEADER* header = Load(kData + "100.hea");
    ASSERT_NE(header, nullptr);
    header->NumberOfSamples = 1000; // the caller shortens the record
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_EQ(g_nSampleCount, 1000u);
    // Copied out now, because the next load replaces what LoadedSample reads.
    std::vector<double> first = LoadedSamples(0, 1000);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_EQ(LoadedSamples(0, 1000), first);
    EXPECT_EQ(first[0], (995 - 1024) / 200.0);
}

TEST_F(MITTest, UnitsBaselinesAndUnknownDescriptions)
{
    // Ten frames per second for 100 s: the first minute is 600 frames.
    const int frames = 1000;
    std::vector<int> samples;
    // One frame is six samples, in the order of the six signal lines in the header below.
    for (int f = 0; f < frames; ++f) {
        samples.push_back(1500);              // 1500 uV
        samples.push_back(49);                // 4.9 mV: kept
        samples.push_back(50);                // 5.0 mV: removed
        samples.push_back(-50);               // -5.0 mV: removed
        samples.push_back(f < 600 ? 60 : 0);  // 6 mV during the first minute only
        samples.push_back(3);                 // no unit: millivolts
    }
    Write("u.dat", Format16(samples));
    std::string hea = Write("u.hea",
                            "u 6 10 1000\n"
                            "u.dat 16 1/uV 16 0 0 0 0 V1\n"
                            "u.dat 16 10/mV 16 0 0 0 0 V2\n"
                            "u.dat 16 10/mV 16 0 0 0 0 V3\n"
                            "u.dat 16 10/mV 16 0 0 0 0 V4\n"
                            "u.dat 16 10/mV 16 0 0 0 0 V5\n"
                            "u.dat 16 1 16 0 0 0 0 Pleth\n");
    ECG_HEADER* header = Load(hea);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ECGHeaderSignals(header)[5].Lead, LEAD_NONE);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_DOUBLE_EQ(LoadedSample(0, 0), 1.5);
    EXPECT_DOUBLE_EQ(LoadedSample(1, 999), 4.9);
    // A constant signal equals its own mean, so removing the mean leaves zero. Signals 1 to 3
    // together pin the limit: 4.9 mV is kept, while 5.0 mV is removed with either sign.
    EXPECT_DOUBLE_EQ(LoadedSample(2, 999), 0.0);
    EXPECT_DOUBLE_EQ(LoadedSample(3, 0), 0.0);
    EXPECT_DOUBLE_EQ(LoadedSample(4, 0), 0.0);
    EXPECT_DOUBLE_EQ(LoadedSample(4, 999), -6.0); // the mean leaves the whole signal
    EXPECT_DOUBLE_EQ(LoadedSample(5, 10), 3.0);   // loaded, though it plays nowhere
    // V1 to V5 take outputs 2 to 6. Signal 5 has no lead and so appears nowhere, and V6 stays
    // empty.
    EXPECT_EQ(CurrentMapping(), (std::vector<int>{-1, -1, 0, 1, 2, 3, 4, -1}));
}

TEST_F(MITTest, ShortSignalFileLeavesTheRestSilent)
{
    Write("s.dat", Format16({200, 400, 600}));
    std::string hea = Write("s.hea", "s 1 100 10\ns.dat 16+2 200 16 0 0 0 0 II\n");
    ECG_HEADER* header = Load(hea);
    ASSERT_NE(header, nullptr);
    // The declared length stands even though the file holds only three samples. After the two
    // skipped bytes, 400 / 200 = 2 and 600 / 200 = 3 remain, and the other eight samples are zero.
    EXPECT_EQ(header->NumberOfSamples, 10);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    // The declared byte offset skips the first sample.
    EXPECT_EQ(LoadedSample(0, 0), 2.0);
    EXPECT_EQ(LoadedSample(0, 1), 3.0);
    for (int i = 2; i < 10; ++i) {
        EXPECT_EQ(LoadedSample(0, i), 0.0);
    }
}

TEST_F(MITTest, SeveralSamplesPerFramePlayAtFullResolution)
{
    // II has two samples per frame, V1 one: the record plays at twice the
    // frame rate and V1 holds each of its samples for two.
    Write("m.dat", Format16({10, 30, 5, 50, 70, 6, 90, 110, 7}));
    std::string hea = Write("m.hea", "m 2 100 3\nm.dat 16x2 100 16 0 0 0 0 II\nm.dat 16 10 16 0 0 0 0 V1\n");
    ECG_HEADER* header = Load(hea);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->NumberOfSamples, 6);
    EXPECT_EQ(header->SamplingFrequency, 200);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_EQ(g_nSampleRate, 200u);
    const double expected[6][2] = {{0.1, 0.5}, {0.3, 0.5}, {0.5, 0.6}, {0.7, 0.6}, {0.9, 0.7}, {1.1, 0.7}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(LoadedSample(0, i), expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(LoadedSample(1, i), expected[i][1]) << i;
    }
    // A count lowered by the caller to an odd number of samples ends inside a frame.
    header->NumberOfSamples = 3;
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    EXPECT_DOUBLE_EQ(LoadedSample(0, 2), 0.5);
    EXPECT_DOUBLE_EQ(LoadedSample(1, 2), 0.6);
}

#if !defined(_WIN32) // the address-space limit is a POSIX facility
TEST_F(MITTest, RecordLongerThanTheAddressSpaceLoadsWholeOrFailsWithItsReason)
{
    if (kSanitized) {
        GTEST_SKIP() << "an address-space limit breaks the sanitizers' shadow memory";
    }
    std::vector<unsigned char> bytes = ReadBytes(kData + "100.dat");
    Write("big.dat", std::string(bytes.begin(), bytes.end()));
    std::string hea = Write("big.hea",
                            "big 2 360 2000000000\n"
                            "big.dat 212 200 11 1024 995 0 0 MLII\n"
                            "big.dat 212 200 11 1024 1011 0 0 V5\n");
    // 2e9 frames would take 32 GB of buffers: let the process have 4 GB of
    // address space (3 GB in a 32-bit process, whose whole space is 4 GB).
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    struct rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(sizeof(void*) == 4 ? 3ull << 30 : 4ull << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    // Into buffers it cannot be loaded: the load fails and says why, and
    // nothing is cut short.
    g_bFileBackedRecords = false;
    ECG_HEADER* buffered = Load(hea);
    bool bufferedLoaded = buffered != nullptr && PULXLoadMITDatabase(buffered);
    const std::string reason = TraceLastFailure();
    g_bFileBackedRecords = true;
    auto start = std::chrono::steady_clock::now();
    ECG_HEADER* header = Load(hea);
    bool loaded = header != nullptr && PULXLoadMITDatabase(header);
    auto elapsed = std::chrono::steady_clock::now() - start;
    setrlimit(RLIMIT_AS, &previous);

    EXPECT_FALSE(bufferedLoaded);
    EXPECT_NE(reason.find("cannot allocate 2 buffers of 2000000000 samples"), std::string::npos) << reason;
    // From its files it loads whole, at once (without reading them through:
    // how fast is bench_long_records' load_ms).
    ASSERT_TRUE(loaded);
    EXPECT_LT(elapsed, std::chrono::milliseconds(kWaitMs));
    EXPECT_EQ(header->NumberOfSamples, 2000000000);
    EXPECT_EQ(g_nSampleCount, 2000000000u);
    EXPECT_TRUE(HasFileRecord());
    EXPECT_EQ(LoadedSample(1, 649999), (Decode212(kData + "100.dat")[1299999] - 1024) / 200.0);
    // Past the signal file's end the record is silent.
    EXPECT_EQ(LoadedSample(0, 650000), 0.0);
    EXPECT_EQ(LoadedSample(0, 1999999999), 0.0);
}
#endif

TEST_F(MITTest, DescriptionsOfOtherSourcesReadNoSamples)
{
    ECG_HEADER* header = NewECGHeaderAllChannel(500, 100, "atlas");
    ASSERT_NE(header, nullptr);
    // A description built in memory has no WFDB record behind it. The load still succeeds and sets
    // up eight silent signals.
    EXPECT_EQ(LoadMITDatabase(header), 1);
    EXPECT_EQ(g_iECGSignalNumber, 8);
    EXPECT_EQ(LoadedSample(7, 99), 0.0);
    FreeECGHeader(header);
}

TEST_F(MITTest, SecondHeaderReplacesTheEngineDescription)
{
    ECG_HEADER* first = Load(kData + "100.hea");
    ECG_HEADER* second = Load(kData + "test01_00s.hea");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(g_pECGHeader->RecordName, "test01_00s");
    EXPECT_EQ(g_iECGSignalNumber, 4);
    PULXFreeECGHeader(first); // still owns its WFDB header and file
    // The first header was loaded first, so it is the front entry. It has just been freed, and
    // TearDown must not free it again.
    headers.erase(headers.begin());
    ASSERT_TRUE(PULXLoadMITDatabase(second));
    EXPECT_DOUBLE_EQ(LoadedSample(0, 0), 10 / 100.0);
}

TEST_F(MITTest, CallerMappingChoosesWhatPlays)
{
    ECG_HEADER* header = Load(kData + "100.hea");
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    ECGHeaderSignals(header)[0].Lead = LEAD_NONE;
    ECGHeaderSignals(header)[1].Lead = LEAD_NONE;
    // The leads were changed only in the caller's header. This call carries them over to the
    // engine's mapping, without loading the samples again.
    PULXUpdateECGHeaderMappingLead(header);
    EXPECT_FALSE(ValidateECGData()); // nothing mapped: cannot play
    ECGHeaderSignals(header)[1].Lead = LEAD_I;
    PULXUpdateECGHeaderMappingLead(header);
    EXPECT_EQ(CurrentMapping(), (std::vector<int>{1, -1, -1, -1, -1, -1, -1, -1}));
    double frame[12];
    PrepareSignalData(0, frame);
    // V5, stored as signal 1, now plays as lead I. Output 1 has no signal, so lead II is zero
    // although MLII is still loaded.
    EXPECT_EQ(frame[0], (1011 - 1024) / 200.0);
    EXPECT_EQ(frame[1], 0.0);
}

// A sample stored as its format's invalid value is a gap, in buffers and in
// file records alike: NaN in the record, left out of the first-minute mean,
// 0 mV where it plays, and a gap (NaN) in the preview, as are the limb leads
// derived from it. The expected values are rdsamp -P's (a gap prints "-").
TEST_F(MITTest, InvalidSamplesAreGapsOutOfTheFirstMinuteMean)
{
    const std::string folder = WfdbReferenceDirectory("invalid") + "/";
    for (const bool fileBacked : {false, true}) {
        SCOPED_TRACE(fileBacked ? "file record" : "buffers");
        g_bFileBackedRecords = fileBacked;
        for (const char* record : {"iv212", "iv24"}) {
            SCOPED_TRACE(record);
            ECG_HEADER* header = Load(folder + record + ".hea");
            ASSERT_NE(header, nullptr);
            ASSERT_TRUE(PULXLoadMITDatabase(header));
            const auto rows = ReadWfdbPrintout(folder + record + "_P.txt");
            const size_t signals = static_cast<size_t>(header->NumberOfSignals);
            ASSERT_EQ(rows.size(), static_cast<size_t>(header->NumberOfSamples));
            for (size_t s = 0; s < signals; ++s) {
                // The mean of the samples that are not gaps: iv212's pressure
                // (mmHg, read as mV) lies far from 0 and loses it; iv24's
                // -2^23 would have moved its mean by 33.3 mV.
                double sum = 0.0;
                size_t valid = 0;
                for (const auto& row : rows) {
                    if (row[s + 1] != "-") {
                        sum += std::stod(row[s + 1]);
                        ++valid;
                    }
                }
                const double mean = std::fabs(sum / valid) >= 5.0 ? sum / valid : 0.0;
                EXPECT_EQ(mean != 0.0, std::string(record) == "iv212" && s == 2) << "signal " << s;
                for (size_t f = 0; f < rows.size(); ++f) {
                    const std::string& text = rows[f][s + 1];
                    const double got = LoadedSample(static_cast<int>(s), f);
                    // WFDB cannot tell a stored -32768 from its invalid
                    // marker in 24 bits: a value here (iv24 at 1.500 and
                    // 1.600 s).
                    const bool kept = std::string(record) == "iv24" && ((f == 1500 && s == 0) || (f == 1600 && s == 1));
                    if (text == "-" && !kept) {
                        EXPECT_TRUE(std::isnan(got)) << "frame " << f << " signal " << s;
                    } else {
                        const double want = kept ? (-32768.0 - (s == 1 ? 20000.0 : 0.0)) /
                                                       (s == 1 ? 50000.0 : 100000.0)
                                                 : std::stod(text) - mean;
                        EXPECT_NEAR(got, want, 1e-7) << "frame " << f << " signal " << s;
                    }
                }
            }
            if (std::string(record) != "iv212") {
                continue;
            }
            // iv212's ECG I (lead I) has no sample at frame 1: it plays
            // 0 mV, and III is II less 0; the preview shows the gap.
            double played[12];
            double previewed[12];
            PrepareSignalData(1, played);
            PreviewSignalData(1, previewed);
            ASSERT_TRUE(std::isnan(LoadedSample(0, 1)));
            EXPECT_EQ(played[0], 0.0);
            EXPECT_EQ(played[2], played[1]);
            EXPECT_NE(played[1], 0.0);
            EXPECT_TRUE(std::isnan(previewed[0]));
            EXPECT_TRUE(std::isnan(previewed[2]));
            EXPECT_EQ(previewed[1], played[1]);
        }
    }
    g_bFileBackedRecords = true;
}

} // namespace

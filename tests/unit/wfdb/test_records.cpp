// The readers on real PhysioNet records: every sample checked through the
// header's checksums, header details, missing files, annotations of 100.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wfdb/annotation.h"
#include "wfdb/signal.h"
#include "toolkit_files.h"
#include "wfdb_fixture.h"

namespace {

// Checks what the record readers deliver against references of three kinds: figures written in the
// headers or as literals here, samples decoded here from the bytes of 100s.dat, and the same
// record read another way. OpenRecord parses a header and then attaches its signal data, giving
// null if either step fails, so tests assert the pointer before using it. Tests that need only
// parsed fields read the header alone. An open header carries its read position, which each read
// moves on, so a test that reads twice has to seek back or open the record again.
CHeaderPtr OpenRecord(const std::string& record, const std::string& folder = RecordDirectory())
{
    CHeaderPtr header(WFDBReadHeader((folder + "/" + record + ".hea").c_str()));
    // The folder is handed over separately because the signal file's name comes from the parsed
    // header, not from the record name.
    if (header && !WFDBLoadSignal(folder.c_str(), header.get())) {
        header.reset();
    }
    return header;
}

// The counts are literals rather than values taken from the header, so a wrongly parsed header
// cannot agree with itself. The signal count is that of the signals the reader keeps, 12 for
// s0010_re. The default on the last member lets the records of the ordinary folder be listed with
// three values.
struct RecordCase {
    const char* record;
    long signals;
    long frames;
    bool formats = false; // in the folder of the format records
};

class WfdbRecordChecksum : public ::testing::TestWithParam<RecordCase> {};

// The sum of a signal's samples modulo 65536 is written in the header: one
// sample read wrong anywhere in the record shows.
TEST_P(WfdbRecordChecksum, EverySampleOfEverySignal)
{
    const RecordCase& c = GetParam();
    CHeaderPtr header = OpenRecord(c.record, c.formats ? FormatRecordDirectory() : RecordDirectory());
    ASSERT_TRUE(header);
    // This must hold before going on: the expected count sizes the sums and bounds the loops that
    // index the header's signals.
    ASSERT_EQ(header->NumberOfSignals, c.signals);
    ASSERT_EQ(header->NumberOfSamplesPerSignal, c.frames);

    // The sums are of the samples as stored (the readers deliver them
    // deskewed, and an invalid value as missing).
    std::vector<int16_t> sums(c.signals, 0);
    // The returned frame count has to equal the whole record's length, which shows that -1 sets no
    // limit and that the pass did not stop early.
    EXPECT_EQ(WFDBComputeChecksums(header.get(), sums.data(), -1), c.frames);
    for (long s = 0; s < c.signals; ++s) {
        // Both sides are reduced to 16 bits without sign, since the same checksum can be held as a
        // negative or a positive number: a sum of 65535 sits in an int16_t as -1, and in a wider
        // field the two would compare unequal.
        EXPECT_EQ(static_cast<uint16_t>(sums[s]), static_cast<uint16_t>(header->Signal[s].Checksum)) << "signal " << s;
    }
    // The first frame: a signal without skew starts with its initial value.
    std::vector<int32_t> frame(WFDBFrameSize(header.get()));
    // Nothing rewinds the record between the checksum pass and this read, so the comparison with
    // the initial values also requires that the pass leaves the position at frame 0.
    ASSERT_EQ(WFDBNextFrameRaw(header.get(), frame.data(), 1), 1);
    int at = 0;
    // A signal fills as many neighbouring places in the frame as it has samples per frame. In
    // 03700181 these are 4, 1 and 1, so the signals begin at 0, 4 and 5. The step of the place
    // must come before that of s, as it uses the signal just handled.
    for (long s = 0; s < c.signals; at += header->Signal[s].SamplesPerFrame, ++s) {
        // A skewed signal is delivered from a later stored sample on, so its first value here need
        // not be the initial value in the header. The third signal of 03700181, with skew 4, is
        // passed over for this reason.
        if (header->Signal[s].Skew == 0) {
            EXPECT_EQ(frame[at], header->Signal[s].InitialValue) << "signal " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, WfdbRecordChecksum,
                         ::testing::Values(RecordCase{"100", 2, 650000}, RecordCase{"100_3chan", 3, 999},
                                           RecordCase{"03700181", 3, 75000}, RecordCase{"test01_00s", 4, 4000},
                                           RecordCase{"s0010_re", 12, 38400}, RecordCase{"100s", 2, 21600},
                                           RecordCase{"v102s", 4, 75000}, RecordCase{"fmt8", 2, 3600, true},
                                           RecordCase{"fmt16", 2, 3600, true}, RecordCase{"fmt24", 2, 3600, true},
                                           RecordCase{"fmt32", 2, 3600, true}, RecordCase{"fmt61", 2, 3600, true},
                                           RecordCase{"fmt80", 2, 3600, true}, RecordCase{"fmt160", 2, 3600, true},
                                           RecordCase{"fmt212", 2, 3600, true}, RecordCase{"fmt310", 2, 3600, true},
                                           RecordCase{"fmt311", 2, 3600, true}, RecordCase{"manysig", 12, 10000, true},
                                           RecordCase{"mfreq", 3, 2500, true}, RecordCase{"edflike", 2, 10, true}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, and the names must differ within the suite. Two
                             // records that differ only in a replaced character would clash here.
                             std::string name = std::string("r") + info.param.record;
                             for (char& ch : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values other than EOF, which a plain char can hold.
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// ---- the format records ---------------------------------------------------

CHeaderPtr OpenFormatRecord(const std::string& record)
{
    return OpenRecord(record, FormatRecordDirectory());
}

// Every frame of an open record, every sample, in stream order.
std::vector<int32_t> AllRawSamples(WFDB_HEADER* header)
{
    // Reading starts at the current position, so the result is the whole record only for a header
    // that was just opened or rewound, and the record is left at its end. A failed read stops the
    // loop just as the end does, so a short result shows only in its size.
    std::vector<int32_t> samples;
    std::vector<int32_t> frame(WFDBFrameSize(header));
    while (WFDBNextFrameRaw(header, frame.data(), 1) == 1) {
        samples.insert(samples.end(), frame.begin(), frame.end());
    }
    return samples;
}

// The samples of 100s.dat, decoded here from its bytes (format 212: two
// 12-bit samples in three bytes), independently of the readers.
std::vector<int32_t> Samples100s(size_t count)
{
    const std::string bytes = ReadWholeFile(RecordDirectory() + "/100s.dat");
    std::vector<int32_t> samples;
    // Triples are taken whole, so one or two odd bytes at the end of the file are not decoded.
    for (size_t i = 0; i + 2 < bytes.size() && samples.size() < count; i += 3) {
        const int b0 = static_cast<unsigned char>(bytes[i]);
        const int b1 = static_cast<unsigned char>(bytes[i + 1]);
        const int b2 = static_cast<unsigned char>(bytes[i + 2]);
        // The middle byte holds the high four bits of both samples, the first's in its low half
        // and the second's in its high half. Bytes E3 33 F3 give 0xE3 + 0x300 = 995 and 0xF3 +
        // 0x300 = 1011, the first frame of the record.
        const int first = b0 | ((b1 & 0x0F) << 8);
        const int second = b2 | ((b1 & 0xF0) << 4);
        // Twelve-bit two's complement: 2047 stays, 2048 becomes -2048 and 4095 becomes -1. The
        // code -2048 is kept as a number here, while the readers turn it into the missing-sample
        // value.
        samples.push_back(first >= 2048 ? first - 4096 : first);
        samples.push_back(second >= 2048 ? second - 4096 : second);
    }
    // Samples are added in pairs, so an odd count overshoots by one and is cut back. A file that
    // is too short is filled up with zeros, which then show as differences in the comparison.
    samples.resize(count);
    return samples;
}

// The tests that go through this list count on two signals of 3600 frames in each record, 7200
// samples with the signals taking turns.
const char* const kFormatRecords[] = {"fmt8",   "fmt16",  "fmt24",  "fmt32",  "fmt61",
                                      "fmt80",  "fmt160", "fmt212", "fmt310", "fmt311"};

TEST(WfdbFormatRecords, PhysicalValuesOf100s)
{
    // 100s: gain 200, ADC zero 1024. xform's conversions stay within 1.3
    // ADC steps of the record they write (the 16-bit ones reach that).
    const std::vector<int32_t> source = Samples100s(7200);
    for (const char* name : kFormatRecords) {
        CHeaderPtr header = OpenFormatRecord(name);
        ASSERT_TRUE(header) << name;
        ASSERT_EQ(header->NumberOfSignals, 2);
        // Room for one frame more than the record holds, and the read asks for it: the reader has
        // to stop at the end and return 3600, not the number asked for.
        std::vector<double> values(2 * 3601);
        ASSERT_EQ(WFDBNextSample(header.get(), values.data(), 3601), 3600) << name;
        for (int i = 0; i < 7200; ++i) {
            // The tolerance follows the gain of the record being read, not that of 100s, because
            // the rounding happened in its own ADC steps. A gain of 200 gives a step of 0.005 and
            // so a tolerance of 0.0075.
            const double step = 1.0 / header->Signal[i % 2].ADCGain;
            ASSERT_NEAR(values[i], (source[i] - 1024) / 200.0, 1.5 * step) << name << " sample " << i;
        }
    }
}

TEST(WfdbFormatRecords, SameSamplesInKindredFormats)
{
    const struct {
        const char* record;
        const char* same;
    } pairs[] = {{"fmt61", "fmt16"}, {"fmt160", "fmt16"}, {"fmt311", "fmt310"}};
    for (const auto& pair : pairs) {
        CHeaderPtr a = OpenFormatRecord(pair.record);
        CHeaderPtr b = OpenFormatRecord(pair.same);
        ASSERT_TRUE(a && b) << pair.record;
        const std::vector<int32_t> samples = AllRawSamples(a.get());
        // The size is checked on its own because two empty results would also compare equal.
        EXPECT_EQ(samples.size(), 7200u) << pair.record;
        EXPECT_EQ(samples, AllRawSamples(b.get())) << pair.record << " and " << pair.same;
    }

    // Format 8 keeps the samples of 100s; without initial values the
    // differences start from the ADC zero, 1024: 29 above MLII's first
    // sample (995) and 13 above V5's (1011).
    CHeaderPtr fmt8 = OpenFormatRecord("fmt8");
    CHeaderPtr noInit = OpenFormatRecord("q_f8noinit");
    ASSERT_TRUE(fmt8 && noInit);
    const std::vector<int32_t> samples = AllRawSamples(fmt8.get());
    EXPECT_EQ(samples, Samples100s(7200));
    std::vector<int32_t> raised = samples;
    for (size_t i = 0; i < raised.size(); ++i) {
        // Format 8 stores differences, so a wrong starting value is carried unchanged through the
        // whole signal. That is why one constant per signal, 29 for even places and 13 for odd
        // ones, turns one record into the other.
        raised[i] += i % 2 == 0 ? 29 : 13;
    }
    EXPECT_EQ(AllRawSamples(noInit.get()), raised);
}

TEST(WfdbFormatRecords, SeeksLandWhereSequentialReadingDoes)
{
    // Frames out of order, so that format 8 decodes on from where it is and
    // from the start again; two signals, so that the 310/311 groups of three
    // begin at every place in a frame.
    const int frames[] = {1, 3599, 2, 1800, 0, 5, 4, 1000, 999, 3598, 7, 3600};
    const char* const others[] = {"q_offset", "mfreq", "edflike", "manysig"};
    std::vector<const char*> records(std::begin(kFormatRecords), std::end(kFormatRecords));
    records.insert(records.end(), std::begin(others), std::end(others));
    for (const char* name : records) {
        CHeaderPtr header = OpenFormatRecord(name);
        ASSERT_TRUE(header) << name;
        // The handler is used directly because its SeekEx takes a frame number, while WFDBSeek
        // takes seconds.
        const SIGNAL_HANDLER* handler = GetSignalHandler(header.get());
        ASSERT_NE(handler, nullptr) << name;
        const size_t frameSize = static_cast<size_t>(WFDBFrameSize(header.get()));
        // This reference comes from reading straight through and leaves the record at its end, so
        // the first seek below already has to go backwards.
        const std::vector<int32_t> all = AllRawSamples(header.get());
        // Deskewed, a record delivers its frames less its largest skew (mfreq: 4).
        int skew = 0;
        for (long i = 0; i < header->NumberOfSignals; ++i) {
            skew = std::max(skew, static_cast<int>(header->Signal[i].Skew));
        }
        const long length = header->NumberOfSamplesPerSignal - skew;
        ASSERT_EQ(all.size(), static_cast<size_t>(length) * frameSize) << name;
        std::vector<int32_t> got(frameSize);
        for (int frame : frames) {
            // Frames past a short record's end are mapped to one of its last three: with a length
            // of 10, frame 3599 becomes 10 - 1 - 2 = 7. A frame equal to the length is kept, to
            // try the position just behind the last frame. The record needs at least three frames
            // for the result not to go negative.
            const int at = frame <= length ? frame : static_cast<int>(length) - 1 - frame % 3;
            ASSERT_TRUE(handler->SeekEx(header.get(), at)) << name << " frame " << at;
            // Seeking to the end itself must succeed; it is the read after it that delivers
            // nothing.
            if (at == length) {
                EXPECT_EQ(WFDBNextFrameRaw(header.get(), got.data(), 1), 0) << name << ": the end";
                continue;
            }
            ASSERT_EQ(WFDBNextFrameRaw(header.get(), got.data(), 1), 1) << name << " frame " << at;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + at * frameSize)) << name << " frame " << at;
        }
        // Seconds: frame second x rate; beyond the record's end, its start.
        const long rate = header->SamplingFrequency;
        // The last entry is the first whole second past the delivered frames. With 3600 frames at
        // 360 Hz it is 10 + 1 = 11, and 11 x 360 = 3960 lies beyond the record, so the start is
        // expected.
        for (int second : {3, 0, 9, 1, static_cast<int>(length / rate) + 1}) {
            ASSERT_TRUE(WFDBSeek(header.get(), second)) << name;
            // Beyond the header's length: the start; from the delivered
            // length to the header's, nothing.
            const long frame = second * rate <= header->NumberOfSamplesPerSignal ? second * rate : 0;
            if (frame >= length) {
                EXPECT_EQ(WFDBNextFrameRaw(header.get(), got.data(), 1), 0) << name << " second " << second;
                continue;
            }
            ASSERT_EQ(WFDBNextFrameRaw(header.get(), got.data(), 1), 1) << name << " second " << second;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + frame * frameSize))
                << name << " second " << second;
        }
    }
}

TEST(WfdbFormatRecords, EveryRecordVerifiesItsChecksums)
{
    // Among these, q_noinit reads with a checksum of 0 for both signals, as SignalLines checks
    // below. It is expected to verify all the same, so a 0 in that field must not by itself count
    // as a failure.
    const char* const records[] = {"q_nsamp0", "q_nosamp",  "q_nofreq",  "q_basetime", "q_counter", "q_offset",
                                   "q_noinit", "q_nocksum", "q_f8noinit", "q_uV",      "q_crlf",    "manysig",
                                   "mfreq",    "edflike"};
    std::vector<const char*> all(std::begin(kFormatRecords), std::end(kFormatRecords));
    all.insert(all.end(), std::begin(records), std::end(records));
    for (const char* name : all) {
        CHeaderPtr header = OpenFormatRecord(name);
        ASSERT_TRUE(header) << name;
        EXPECT_TRUE(WFDBVerifyChecksums(header.get())) << name;
    }
    const char* const wfdb[] = {"100", "100_3chan", "03700181", "test01_00s", "s0010_re", "100s", "v102s"};
    for (const char* name : wfdb) {
        CHeaderPtr header = OpenRecord(name);
        ASSERT_TRUE(header) << name;
        EXPECT_TRUE(WFDBVerifyChecksums(header.get())) << name;
    }
}

TEST(WfdbFormatRecords, OneChangedSampleFailsTheChecksum)
{
    for (const char* name : kFormatRecords) {
        // Only the header is read here, since the signal data is attached from memory after the
        // change.
        CHeaderPtr header(WFDBReadHeader((FormatRecordDirectory() + "/" + name + ".hea").c_str()));
        ASSERT_TRUE(header) << name;
        std::string bytes = ReadWholeFile(FormatRecordDirectory() + "/" + header->Signal[0].FileName);
        // One bit is flipped in the middle of the file. In format 32, 7200 samples take 28800
        // bytes, so byte 14400 is the low byte of a sample and the sum moves by 2. The place
        // matters: a change in the upper two bytes there would move the sum by a multiple of 65536
        // and leave the checksum as it was. In format 8 the change carries on into the later
        // samples of that signal.
        bytes[bytes.size() / 2] ^= 0x02;
        ASSERT_TRUE(WFDBAttachSignalData(header.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size()));
        EXPECT_FALSE(WFDBVerifyChecksums(header.get())) << name;
    }
}

TEST(WfdbHeaderQuirks, RecordLines)
{
    // No sample count (or 0): the record reads to the end of its file, and
    // the header's count becomes what the file holds once it is open.
    for (const char* name : {"q_nsamp0", "q_nosamp"}) {
        CHeaderPtr unopened(WFDBReadHeader((FormatRecordDirectory() + "/" + name + ".hea").c_str()));
        ASSERT_TRUE(unopened) << name;
        EXPECT_EQ(unopened->NumberOfSamplesPerSignal, 0) << name;
        CHeaderPtr header = OpenFormatRecord(name);
        ASSERT_TRUE(header) << name;
        EXPECT_EQ(header->NumberOfSamplesPerSignal, 3600) << name;
        EXPECT_EQ(WFDBStoredFrames(header.get()), 3600) << name;
        EXPECT_EQ(AllRawSamples(header.get()).size(), 7200u) << name;
    }
    CHeaderPtr noFrequency = OpenFormatRecord("q_nofreq");
    ASSERT_TRUE(noFrequency);
    // 250 is the rate the WFDB header format assumes when the record line gives none.
    EXPECT_EQ(noFrequency->SamplingFrequency, 250);
    EXPECT_EQ(noFrequency->NumberOfSamplesPerSignal, 3600);

    CHeaderPtr baseTime = OpenFormatRecord("q_basetime");
    ASSERT_TRUE(baseTime);
    EXPECT_STREQ(baseTime->BaseTime, "13:05:07");
    EXPECT_STREQ(baseTime->BaseDate, "25/04/1989");
    EXPECT_EQ(baseTime->NumberOfSamplesPerSignal, 3600);

    CHeaderPtr counter = OpenFormatRecord("q_counter");
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->SamplingFrequency, 360);
    EXPECT_EQ(counter->CounterFrequency, 360);
    EXPECT_EQ(counter->BaseCounter, 0);
    EXPECT_EQ(counter->NumberOfSamplesPerSignal, 3600);

    // "multiseg/4": the name is cut at "/"; the master is read with its four
    // segments, whose first names the record's signals.
    CHeaderPtr segments(WFDBReadHeader((FormatRecordDirectory() + "/multiseg.hea").c_str()));
    ASSERT_TRUE(segments);
    EXPECT_STREQ(segments->RecordName, "multiseg");
    EXPECT_EQ(segments->NumberOfSetments, 4);
    EXPECT_EQ(segments->NumberOfSignals, 2);
}

TEST(WfdbHeaderQuirks, SignalLines)
{
    CHeaderPtr offset = OpenFormatRecord("q_offset");
    CHeaderPtr plain = OpenFormatRecord("q_nocksum");
    ASSERT_TRUE(offset && plain);
    // The two records hold the same samples, so a reader that ignored the offset would deliver the
    // preamble as samples and shift everything after it.
    EXPECT_EQ(offset->Signal[0].ByteOffset, 24);
    EXPECT_EQ(AllRawSamples(offset.get()), AllRawSamples(plain.get())) << "the 24-byte preamble is passed over";

    CHeaderPtr noInit = OpenFormatRecord("q_noinit");
    ASSERT_TRUE(noInit);
    ASSERT_EQ(noInit->NumberOfSignals, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(noInit->Signal[i].ADCZero, 1024);
        EXPECT_EQ(noInit->Signal[i].InitialValue, 1024) << "the ADC zero";
        EXPECT_EQ(noInit->Signal[i].Checksum, 0);
        EXPECT_STREQ(noInit->Signal[i].Description, "");
    }
    ASSERT_EQ(plain->NumberOfSignals, 2);
    // Here the initial values are present and only what follows is absent, so they must be taken
    // from the line and not replaced by the ADC zero as above.
    EXPECT_EQ(plain->Signal[0].InitialValue, 995);
    EXPECT_EQ(plain->Signal[1].InitialValue, 1011);
    EXPECT_EQ(plain->Signal[1].Checksum, 0);

    CHeaderPtr microvolts = OpenFormatRecord("q_uV");
    ASSERT_TRUE(microvolts);
    EXPECT_EQ(microvolts->Signal[0].ADCUnit, 'u');
    EXPECT_DOUBLE_EQ(microvolts->Signal[0].ADCGain, 0.2);
    EXPECT_EQ(microvolts->Signal[1].ADCUnit, 'm');
    EXPECT_DOUBLE_EQ(microvolts->Signal[1].ADCGain, 200);
    double values[2];
    ASSERT_EQ(WFDBNextSample(microvolts.get(), values, 1), 1);
    // The value comes out in the signal's own unit, with no conversion to millivolts: -29 / 0.2 =
    // -145 microvolts, the same voltage as -29 / 200 = -0.145 mV. The second signal of this record
    // stays in millivolts.
    EXPECT_DOUBLE_EQ(values[0], (995 - 1024) / 0.2) << "microvolts";
    EXPECT_DOUBLE_EQ(values[1], (1011 - 1024) / 200.0);

    // CR LF line ends parse as LF ones.
    std::string text = ReadWholeFile(FormatRecordDirectory() + "/q_crlf.hea");
    // Guards the fixture itself: if its line ends had been converted, both texts below would be
    // the same and the comparison would show nothing.
    ASSERT_NE(text.find("\r\n"), std::string::npos);
    CHeaderPtr crlf = ParseHeaderText(text);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    CHeaderPtr lf = ParseHeaderText(text);
    ASSERT_TRUE(crlf && lf);
    // Only the part of the header before Reserved is compared. A byte comparison also covers
    // padding and whatever follows the end of a string, so the parser has to leave those bytes
    // alike in both headers as well.
    EXPECT_EQ(memcmp(crlf.get(), lf.get(), offsetof(WFDB_HEADER, Reserved)), 0);
    ASSERT_EQ(crlf->NumberOfSignals, 2);
    EXPECT_EQ(memcmp(crlf->Signal, lf->Signal, 2 * sizeof(WFDB_SIGNAL)), 0);
    // The description is the last field on its line, the place where a carriage return left over
    // would end up.
    EXPECT_STREQ(crlf->Signal[1].Description, "V5");
}

TEST(WfdbRecord100, FirstFramesInRawAndPhysicalUnits)
{
    CHeaderPtr header = OpenRecord("100");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->SamplingFrequency, 360);
    int32_t raw[2];
    ASSERT_EQ(g_SignalHandler212.NextSampleEx(header.get(), raw, 1), 1);
    EXPECT_EQ(raw[0], 995);
    EXPECT_EQ(raw[1], 1011);
    // The three ways of reading share one position in the header, so the record is rewound before
    // each to get the same first frame.
    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    double values[2];
    ASSERT_EQ(WFDBNextSample(header.get(), values, 1), 1);
    EXPECT_DOUBLE_EQ(values[0], (995 - 1024) / 200.0);
    EXPECT_DOUBLE_EQ(values[1], (1011 - 1024) / 200.0);
    ASSERT_TRUE(WFDBSeek(header.get(), 0));
    double adc[2];
    // This call delivers doubles but leaves out the baseline and the gain, so 995 stays 995 where
    // WFDBNextSample gives -0.145.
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
    // Frame f begins at sample 3f. Frame 1 begins at sample 3, the second of the triple in bytes 3
    // to 5, while frame 2 begins at sample 6, at the start of a triple in byte 9. The order also
    // makes the reader go back, from 998 to 0.
    for (int frame : {1, 2, 3, 333, 997, 998, 0, 501}) {
        ASSERT_TRUE(g_SignalHandler212.SeekEx(header.get(), frame));
        int32_t got[3];
        ASSERT_EQ(WFDBNextFrameRaw(header.get(), got, 1), 1) << frame;
        EXPECT_EQ(std::vector<int32_t>(got, got + 3), std::vector<int32_t>(&all[3 * frame], &all[3 * frame + 3]))
            << "frame " << frame;
    }

    CHeaderPtr full = OpenRecord("100");
    ASSERT_TRUE(full);
    // Second 2 is frame 2 x 360 = 720, so 721 frames must be read for it to be the last one in the
    // reference.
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
    // The sum over the signals, 4 + 1 + 1, not the number of signals: buffers for one frame of
    // this record need six places.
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
    // Lowering the signal count is not enough: the place after the last signal kept must be blank
    // too, with nothing of a dropped signal in it.
    EXPECT_EQ(header->Signal[12].FileName[0], '\0');
}

TEST(WfdbRecordV102s, InvalidSamplesReadAsMissing)
{
    CHeaderPtr header = OpenRecord("v102s");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Signal[0].ADCResolution, 0) << "written as 0";
    std::vector<int32_t> samples(75000 * 4);
    ASSERT_EQ(WFDBNextFrameRaw(header.get(), samples.data(), 75000), 75000);
    // Its 23 samples stored as -2048, 212's invalid value, are missing.
    EXPECT_EQ(std::count(samples.begin(), samples.end(), WFDB_INVALID_SAMPLE), 23);
    // Together with the count above, this shows that the stored code is replaced by the
    // missing-sample value and is not passed on as a real amplitude.
    EXPECT_EQ(std::count(samples.begin(), samples.end(), -2048), 0);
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
    // The header stays in use after the failed load. It must then count as unreadable, have no
    // signal file and deliver zero frames, so a caller that overlooks the failure gets no samples.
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
        // The same structure is filled again and again, so the empty text expected after the
        // rhythm annotation also shows that its "(N" is not carried over.
        EXPECT_STREQ(annotation.AuxText, e.aux);
        EXPECT_EQ(annotation.Channel, 0);
    }
    // The loop above has already consumed these five, so counting goes on from 5. None of them is
    // of type 8, so the premature beats can start from 0.
    int count = static_cast<int>(sizeof(expected) / sizeof(expected[0]));
    int premature = 0; // type 8: atrial premature beat
    WFDB_ANNOTATION last = annotation;
    while (WFDBNextAnnotation(header.get(), &annotation)) {
        // Strictly greater: two annotations at the same time would fail here as well as one out of
        // order.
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

    // Times are stored as differences from the annotation before, so going back must also clear
    // the running time. Otherwise the first annotation would come out at 649991 + 18 = 650009
    // instead of 18.
    WFDBAnnotationSeekBegin(header.get());
    ASSERT_TRUE(WFDBNextAnnotation(header.get(), &annotation));
    EXPECT_EQ(annotation.Time, 18u);
    EXPECT_STREQ(annotation.AuxText, "(N");
}
#endif

} // namespace

// EDF to format-16 WFDB records: header lines with base time, initial values
// and checksums, frame layout, values read back against what the EDF writer
// stored, EDF+ annotation signals left out, refusals that leave nothing
// behind, and the real EDF files of the test data (one converted
// independently by PhysioNet's own converter, one without any signal
// samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit_files.h"
#include "wfdb/annotation.h"
#include "wfdb_fixture.h"
#include "wfdb/edf2mit.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

namespace {

// Builds EDF files in memory, converts them to WFDB records in a temporary folder and checks the
// header lines, the samples and the refusals. Signal describes one channel and BuildEDF turns such
// descriptions into file bytes; the EdfConvert fixture writes them to its input folder, runs the
// converter into a separate output folder and reads the result back with the WFDB reader. Expected
// sums and sample values are worked out by hand or by simple counting, so they don't depend on the
// converter. The EdfHeader tests call the EDF header functions directly, without a conversion.
TEST_EDF_SIGNAL Signal(const std::string& label, const std::string& unit, const std::string& pmin,
                       const std::string& pmax, long dmin, long dmax, long spb, std::vector<int> samples = {})
{
    return TEST_EDF_SIGNAL{label, unit, pmin, pmax, dmin, dmax, spb, std::move(samples)};
}

// Samples 0, 1, 2, ... offset by base.
std::vector<int> Counting(size_t count, int base)
{
    std::vector<int> values(count);
    for (size_t i = 0; i < count; ++i) {
        values[i] = base + static_cast<int>(i);
    }
    return values;
}

// A string of the bytes of a literal, NULs included.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

// The start fields of an EDF file replaced: recording field, date, time.
std::string WithStart(std::string edf, const std::string& recording, const std::string& date, const std::string& time)
{
    // The three fields adjoin: 88 + 80 = 168 and 168 + 8 = 176. Each replacement must be as long
    // as its field, or everything behind it in the file would shift.
    edf.replace(88, 80, EDFField(recording, 80));
    edf.replace(168, 8, EDFField(date, 8));
    edf.replace(176, 8, EDFField(time, 8));
    return edf;
}

// The record line's start as the tests' EDF writer gives it (10.20.30 on
// 01.01.20).
const char* const kStart = " 10:20:30 01/01/2020";

// Gives the same lines for LF and CRLF files. A final line break adds no empty entry, so the
// number of entries can be compared with the number of header lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Every test gets a new object and so its own pair of folders. Input and output are kept apart so
// that listing m_out shows what the converter left there, without the EDF file.
class EdfConvert : public ::testing::Test {
protected:
    CTempFolder m_in;
    CTempFolder m_out;

    bool Convert(const std::string& fileName, const std::string& bytes)
    {
        // The path strings are temporaries that live until the end of the full expression, which
        // is long enough for the converter to use their c_str pointers.
        return WFDBConvertEDF(m_in.Write(fileName, bytes).c_str(), m_out.Path().c_str());
    }

    std::vector<std::string> HeaderLines(const std::string& name) { return Lines(ReadWholeFile(m_out.Path(name + ".hea"))); }

    // Every stored sample of the converted record, frame by frame; its
    // header's initial values and checksums must be those of the samples.
    std::vector<int32_t> RawSamples(const std::string& name, long* frames = nullptr)
    {
        // Reads the files separately from the loop below, so header sums that don't match the
        // samples are reported even where a test compares only frames.
        EXPECT_EQ(CheckRecordSums(m_out.Path(name + ".hea")), "");
        std::vector<int32_t> all;
        WFDB_HEADER* header = WFDBReadHeader(m_out.Path(name + ".hea").c_str());
        // The null check comes first, so no load is tried without a header. The failure is added
        // without leaving the test, and callers get an empty vector with their frame count
        // untouched, which is why they start it at 0.
        if (header == nullptr || !WFDBLoadSignal(m_out.Path().c_str(), header)) {
            ADD_FAILURE() << "record " << name << " does not open";
            WFDBFreeHeader(header);
            return all;
        }
        // One entry per sample in a frame, not per signal: a signal written as 16x2 takes two
        // entries.
        std::vector<int32_t> frame(static_cast<size_t>(WFDBFrameSize(header)));
        long count = 0;
        while (WFDBNextFrameRaw(header, frame.data(), 1) == 1) {
            all.insert(all.end(), frame.begin(), frame.end());
            ++count;
        }
        // The sample count in the record line counts frames, so it must match the number of frames
        // actually read.
        EXPECT_EQ(count, header->NumberOfSamplesPerSignal);
        if (frames != nullptr) {
            *frames = count;
        }
        WFDBFreeHeader(header);
        return all;
    }
};

TEST_F(EdfConvert, FasterSignalGetsSeveralSamplesPerFrame)
{
    // Two signals of 500 and 250 samples per 1-s data record, two records.
    const std::string edf =
        BuildEDF({Signal("ECG I", "uV", "-3276.8", "3276.7", -32768, 32767, 500, Counting(1000, -500)),
                  Signal("ECG II", "uV", "-3276.8", "3276.7", -32768, 32767, 250, Counting(500, 7000))},
                 2, "1");
    // The common rate of 500 and 250 Hz is 250 Hz, so a frame holds 2 + 1 samples and two
    // one-second records make 500 frames. The gain is 65535 digital steps over 6553.5 uV, 10 per
    // uV.
    ASSERT_TRUE(Convert("r.edf", edf));
    // The baseline is the digital value of 0 uV, 0: equal to the zero, so not
    // written. Checksums: -500 + ... + 499 = -500; 7000 + ... + 7499 =
    // 3624750, 20270 modulo 2^16.
    EXPECT_EQ(HeaderLines("r"), (std::vector<std::string>{std::string("r 2 250 500") + kStart,
                                                          "r.dat 16x2 10/uV 15 0 -500 -500 0 ECG I",
                                                          "r.dat 16 10/uV 15 0 7000 20270 0 ECG II"}));
    long frames = 0;
    const std::vector<int32_t> samples = RawSamples("r", &frames);
    ASSERT_EQ(frames, 500);
    // Frame f: samples 2f and 2f + 1 of signal 0, then sample f of signal 1.
    for (long f = 0; f < frames; f += 83) {
        // The step of 83 visits frames 0, 83, 166, 249 and so on to 498. Frame 249 is the last of
        // the first data record, so both records are sampled.
        EXPECT_EQ(samples[static_cast<size_t>(3 * f)], -500 + 2 * f);
        EXPECT_EQ(samples[static_cast<size_t>(3 * f + 1)], -500 + 2 * f + 1);
        EXPECT_EQ(samples[static_cast<size_t>(3 * f + 2)], 7000 + f);
    }
}

// One data record of the given signals and the header lines it must produce, the record line
// first. The signals carry no samples, and the initial values and checksums are expected to be 0.
struct HeaderCase {
    const char* what;
    std::vector<TEST_EDF_SIGNAL> signals;
    std::string duration;
    std::vector<std::string> lines;
};

// Joins the conversion folders with gtest's parameter access, so each header case runs as a test
// of its own in fresh folders.
class EdfHeaderLines : public EdfConvert, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(EdfHeaderLines, AsWritten)
{
    const HeaderCase& c = GetParam();
    ASSERT_TRUE(Convert("r.edf", BuildEDF(c.signals, 1, c.duration)));
    EXPECT_EQ(HeaderLines("r"), c.lines);
    EXPECT_EQ(CheckRecordSums(m_out.Path("r.hea")), "");
}

// In these cases the gain is the digital span over the physical span, and the resolution the whole
// part of the digital span's base-2 logarithm: 4095 over 10 mV gives 409.5 and 11. The zero is the
// middle of the digital range rounded up, 0.5 to 1 for 0..1. The baseline is the digital value of
// physical 0, shown in parentheses where it differs from the zero: -2048 + 1000 * 1.02375 =
// -1024.25 gives (-1024), while -2048 + 5 * 409.5 = -0.5 must round up to 0 and stays unwritten.
INSTANTIATE_TEST_SUITE_P(
    Edf, EdfHeaderLines,
    ::testing::Values(
        HeaderCase{"12-bit range of +-5 mV: gain 409.5, baseline 0 = zero, resolution 11",
                   {Signal("II", "mV", "-5", "5", -2048, 2047, 250)},
                   "1",
                   {std::string("r 1 250 250") + kStart, "r.dat 16 409.5/mV 11 0 0 0 0 II"}},
        HeaderCase{"same rate on every signal: no samples-per-frame suffix",
                   {Signal("a", "mV", "-5", "5", -2048, 2047, 100), Signal("b", "mV", "-5", "5", -2048, 2047, 100)},
                   "1",
                   {std::string("r 2 100 100") + kStart, "r.dat 16 409.5/mV 11 0 0 0 0 a", "r.dat 16 409.5/mV 11 0 0 0 0 b"}},
        HeaderCase{"a 2-second data record of 1000 samples is 500 Hz",
                   {Signal("V1", "uV", "-3276.8", "3276.7", -32768, 32767, 1000)},
                   "2",
                   {std::string("r 1 500 1000") + kStart, "r.dat 16 10/uV 15 0 0 0 0 V1"}},
        HeaderCase{"an asymmetric range: baseline the rounded digital value of 0",
                   {Signal("x", "uV", "-1000", "3000", -2048, 2047, 10)},
                   "1",
                   {std::string("r 1 10 10") + kStart, "r.dat 16 1.02375(-1024)/uV 11 0 0 0 0 x"}},
        HeaderCase{"3 and 2 samples per record share a frame rate of 1 Hz",
                   {Signal("a", "mV", "-5", "5", -2048, 2047, 3), Signal("b", "mV", "-5", "5", -2048, 2047, 2)},
                   "1",
                   {std::string("r 2 1 1") + kStart, "r.dat 16x3 409.5/mV 11 0 0 0 0 a", "r.dat 16x2 409.5/mV 11 0 0 0 0 b"}},
        HeaderCase{"label and unit filling their fields keep every character",
                   {Signal("ABCDEFGHIJKLMNOP", "12345678", "0", "1", 0, 1, 5)},
                   "1",
                   {std::string("r 1 5 5") + kStart, "r.dat 16 1(0)/12345678 0 1 0 0 0 ABCDEFGHIJKLMNOP"}},
        HeaderCase{"no unit: nothing after the gain; a blank inside a unit becomes _",
                   {Signal("t", "", "-1", "1", -100, 100, 4), Signal("u", "deg C", "-1", "1", -100, 100, 4)},
                   "1",
                   {std::string("r 2 4 4") + kStart, "r.dat 16 100 7 0 0 0 0 t", "r.dat 16 100/deg_C 7 0 0 0 0 u"}},
        HeaderCase{"a duration of 0.1 s: 25 samples are 250 Hz, not 249",
                   {Signal("a", "mV", "-5", "5", -2048, 2047, 25), Signal("b", "mV", "-5", "5", -2048, 2047, 50)},
                   "0.1",
                   {std::string("r 2 250 25") + kStart, "r.dat 16 409.5/mV 11 0 0 0 0 a", "r.dat 16x2 409.5/mV 11 0 0 0 0 b"}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return "case" + std::to_string(info.index); });

// Physical values written by the tests' own EDF writer come back through the
// WFDB reader within one step of the EDF resolution: half a step from the
// writer's rounding, at most half a step from the whole-number baseline.
TEST_F(EdfConvert, ValuesReadBackAsWritten)
{
    struct Range {
        double pmin, pmax;
        long dmin, dmax;
    };
    // Three different cases for the baseline: exactly 0, a quarter step off a whole number
    // (-1024.25), and half a step off (-0.5), the largest error that rounding can cause.
    const Range ranges[] = {{-3276.8, 3276.7, -32768, 32767}, {-1000, 3000, -2048, 2047}, {-5, 5, -2048, 2047}};
    std::vector<TEST_EDF_SIGNAL> signals;
    std::vector<std::vector<double>> physical;
    for (const Range& r : ranges) {
        std::vector<double> values;
        std::vector<int> digital;
        for (int k = 0; k < 200; ++k) {
            // The sine keeps the values between 5 and 95 percent of the physical range, so none
            // reaches a limit and clipping can't hide a scaling error.
            const double v = r.pmin + (r.pmax - r.pmin) * (0.5 + 0.45 * std::sin(k / 7.0));
            values.push_back(v);
            digital.push_back(EDFDigital(v, r.pmin, r.pmax, r.dmin, r.dmax));
        }
        // A stream prints -3276.8 in 7 characters, which fits the 8-character EDF field;
        // std::to_string would give -3276.800000, which does not.
        std::ostringstream pmin;
        std::ostringstream pmax;
        pmin << r.pmin;
        pmax << r.pmax;
        signals.push_back(Signal("s", "uV", pmin.str(), pmax.str(), r.dmin, r.dmax, 100, digital));
        physical.push_back(values);
    }
    ASSERT_TRUE(Convert("v.edf", BuildEDF(signals, 2, "1")));
    WFDB_HEADER* header = WFDBReadHeader(m_out.Path("v.hea").c_str());
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(WFDBLoadSignal(m_out.Path().c_str(), header));
    // All three signals have 100 samples per record, so a frame is one value of each.
    std::vector<double> frame(3);
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(WFDBNextSample(header, frame.data(), 1), 1);
        for (size_t s = 0; s < 3; ++s) {
            const Range& r = ranges[s];
            // One digital step in physical units: 4000 uV over 4095 steps is about 0.977 uV. The
            // small addition below allows for floating-point error.
            const double step = (r.pmax - r.pmin) / (r.dmax - r.dmin);
            EXPECT_NEAR(frame[s], physical[s][static_cast<size_t>(k)], step + 1e-9) << "signal " << s << " sample " << k;
        }
    }
    // Two records of 100 samples are used up, so one more read must report the end rather than
    // another frame.
    EXPECT_EQ(WFDBNextSample(header, frame.data(), 1), 0);
    WFDBFreeHeader(header);
}

// A last data record that the file holds only in part: kept when the file
// reaches into its last signal's samples, as edf2mit keeps it (the samples
// missing then read as invalid), dropped when it does not.
TEST_F(EdfConvert, APartlyWrittenLastRecordIsKeptAsEdf2mitKeepsIt)
{
    const std::vector<TEST_EDF_SIGNAL> signals = {Signal("a", "mV", "-5", "5", -2048, 2047, 4, Counting(12, 1)),
                                                  Signal("b", "mV", "-5", "5", -2048, 2047, 2, Counting(6, 100))};
    const std::string whole = BuildEDF(signals, 3, "1");
    // The third data record (12 bytes) cut after 5 bytes, in a's samples.
    ASSERT_TRUE(Convert("cut.edf", whole.substr(0, whole.size() - 7)));
    long frames = 0;
    std::vector<int32_t> samples = RawSamples("cut", &frames);
    EXPECT_EQ(frames, 4);  // two records of two frames
    EXPECT_EQ(samples, (std::vector<int32_t>{1, 2, 100, 3, 4, 101, 5, 6, 102, 7, 8, 103}));
    EXPECT_EQ(HeaderLines("cut")[0], std::string("cut 2 2 4") + kStart);
    // Cut after 11 bytes: a whole, b's first sample and half its second.
    ASSERT_TRUE(Convert("cutl.edf", whole.substr(0, whole.size() - 1)));
    samples = RawSamples("cutl", &frames);
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(std::vector<int32_t>(samples.begin() + 12, samples.end()),
              (std::vector<int32_t>{9, 10, 104, 11, 12, WFDB_INVALID_SAMPLE}));

    // Data beyond the declared count is not taken; -1 (unknown) reads all.
    ASSERT_TRUE(Convert("one.edf", BuildEDF(signals, 3, "1", 1)));
    EXPECT_EQ(HeaderLines("one")[0], std::string("one 2 2 2") + kStart);
    ASSERT_TRUE(Convert("all.edf", BuildEDF(signals, 3, "1", -1)));
    EXPECT_EQ(HeaderLines("all")[0], std::string("all 2 2 6") + kStart);
    ASSERT_TRUE(Convert("none.edf", BuildEDF(signals, 0, "1")));
    EXPECT_EQ(HeaderLines("none")[0], std::string("none 2 2 0") + kStart);
    EXPECT_EQ(ReadWholeFile(m_out.Path("none.dat")), "");
    EXPECT_EQ(CheckRecordSums(m_out.Path("none.hea")), "");
}

// Any record duration: a data record holds as many frames as its signals'
// samples per record have as common divisor, whatever rate that gives.
TEST_F(EdfConvert, AnyRecordDurationConverts)
{
    const struct {
        const char* What;
        std::vector<long> SamplesPerRecord;
        const char* Duration;
        std::string RecordLine; // for two data records
        std::vector<std::string> Formats;
    } cases[] = {
        {"0.7-s records: 10 and 4.29 Hz", {7, 3}, "0.7", "r 2 1.42857142857 2", {"16x7", "16x3"}},
        {"0.5-s records: 250 and 10 Hz", {125, 5}, "0.5", "r 2 10 10", {"16x25", "16"}},
        {"1000 and 1001 samples a second", {1000, 1001}, "1", "r 2 1 2", {"16x1000", "16x1001"}},
        {"1.5 Hz", {3}, "2", "r 1 1.5 6", {"16"}},
        {"0.5 Hz", {1}, "2", "r 1 0.5 2", {"16"}},
        {"duration 0, taken as 1 s", {10}, "0", "r 1 10 20", {"16"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<TEST_EDF_SIGNAL> signals;
        std::vector<int32_t> expected;
        for (size_t i = 0; i < c.SamplesPerRecord.size(); ++i) {
            signals.push_back(Signal("s" + std::to_string(i), "mV", "-5", "5", -2048, 2047, c.SamplesPerRecord[i],
                                     Counting(size_t(2 * c.SamplesPerRecord[i]), int(1000 * i))));
        }
        ASSERT_TRUE(Convert("r.edf", BuildEDF(signals, 2, c.Duration)));
        const std::vector<std::string> lines = HeaderLines("r");
        ASSERT_EQ(lines.size(), c.Formats.size() + 1);
        EXPECT_EQ(lines[0], c.RecordLine + kStart);
        for (size_t i = 0; i < c.Formats.size(); ++i) {
            EXPECT_EQ(lines[i + 1].substr(0, lines[i + 1].find(' ', 6)), "r.dat " + c.Formats[i]);
        }
        // Frame by frame, each signal's samples of the frame in turn.
        long frames = 0;
        const std::vector<int32_t> samples = RawSamples("r", &frames);
        std::vector<size_t> next(signals.size(), 0);
        for (long f = 0; f < frames; ++f) {
            for (size_t i = 0; i < signals.size(); ++i) {
                const size_t perFrame = size_t(2 * c.SamplesPerRecord[i] / frames);
                for (size_t k = 0; k < perFrame; ++k) {
                    expected.push_back(signals[i].Samples[next[i]++]);
                }
            }
        }
        EXPECT_EQ(samples, expected);
    }
}

TEST_F(EdfConvert, NamesAndExtensions)
{
    // The whole name; what a WFDB record name cannot hold becomes "_".
    const std::string edf = BuildEDF({Signal("a", "mV", "-5", "5", -2048, 2047, 10)}, 1, "1");
    const struct {
        const char* File;
        const char* Record;
    } names[] = {
        {"REC.EDF", "REC"}, // any case
        {"a_very_long_record_name.Edf", "a_very_long_record_name"},
        {"two words-and.dots.edf", "two_words_and_dots"},
        {"\xC3\xBC.edf", "__"}, // two bytes of UTF-8
    };
    for (const auto& n : names) {
        ASSERT_TRUE(Convert(n.File, edf)) << n.File;
        EXPECT_TRUE(m_out.Exists(std::string(n.Record) + ".hea")) << n.File;
        EXPECT_TRUE(m_out.Exists(std::string(n.Record) + ".dat")) << n.File;
        EXPECT_EQ(HeaderLines(n.Record)[0], std::string(n.Record) + " 1 10 10" + kStart);
    }
    EXPECT_EQ(m_out.Files().size(), 8u);
    EXPECT_FALSE(Convert("rec.ed", edf));
    EXPECT_FALSE(Convert("rec", edf));
    EXPECT_FALSE(Convert("rec.edf.txt", edf));
    EXPECT_FALSE(Convert(".edf", edf));
    EXPECT_FALSE(WFDBConvertEDF(m_in.Path("missing.edf").c_str(), m_out.Path().c_str()));
    EXPECT_FALSE(WFDBConvertEDF(m_in.Write("x.edf", edf).c_str(), m_out.Path("missing").c_str()));
    EXPECT_EQ(m_out.Files().size(), 8u);
}

struct RefusalCase {
    const char* what;
    std::string bytes;
};

// Each refusal runs with its own empty output folder, so a file left by one case can't be blamed
// on another.
class EdfRefused : public EdfConvert, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EdfRefused, NothingIsWritten)
{
    EXPECT_FALSE(Convert("bad.edf", GetParam().bytes)) << GetParam().what;
    EXPECT_TRUE(m_out.Files().empty()) << GetParam().what;
}

// A file with one signal and adjustable limits, sample count and duration, so that a refusal case
// can change one value of an otherwise convertible file.
std::string OneSignal(const std::string& pmin, const std::string& pmax, long dmin, long dmax, long spb,
                      const std::string& duration, long records = 1)
{
    return BuildEDF({Signal("a", "mV", pmin, pmax, dmin, dmax, spb)}, records, duration);
}

std::string WithSignalCount(const std::string& count)
{
    std::string edf = OneSignal("-5", "5", -2048, 2047, 10, "1");
    // The signal count is the last field of the 256-byte fixed header, at 252 to 255. It is
    // changed after building, so the rest of the file still describes one signal.
    edf.replace(252, 4, EDFField(count, 4));
    return edf;
}

INSTANTIATE_TEST_SUITE_P(
    Edf, EdfRefused,
    ::testing::Values(
        RefusalCase{"version other than 0", BuildEDF({Signal("a", "mV", "-5", "5", -2048, 2047, 10)}, 1, "1", -2, "1")},
        RefusalCase{"version 0 without its blanks", [] {
                        std::string e = OneSignal("-5", "5", -2048, 2047, 10, "1");
                        e[1] = '0';
                        return e;
                    }()},
        RefusalCase{"fixed header cut short", OneSignal("-5", "5", -2048, 2047, 10, "1").substr(0, 200)},
        RefusalCase{"signal headers that the file cannot hold", WithSignalCount("3")},
        RefusalCase{"no signal", WithSignalCount("0")},
        RefusalCase{"negative signal count", WithSignalCount("-1")},
        RefusalCase{"signal count not a number", WithSignalCount("x")},
        RefusalCase{"negative duration", OneSignal("-5", "5", -2048, 2047, 10, "-1")},
        RefusalCase{"duration not a number", OneSignal("-5", "5", -2048, 2047, 10, "one")},
        RefusalCase{"no samples per record", OneSignal("-5", "5", -2048, 2047, 0, "1")},
        RefusalCase{"digital maximum not above minimum", OneSignal("-5", "5", 100, 100, 10, "1")},
        RefusalCase{"equal physical limits", OneSignal("5", "5", -2048, 2047, 10, "1")},
        RefusalCase{"physical limit not a number", OneSignal("low", "5", -2048, 2047, 10, "1")},
        RefusalCase{"data-record count below -1", BuildEDF({Signal("a", "mV", "-5", "5", -2048, 2047, 10)}, 1, "1", -3)},
        RefusalCase{"EDF+ whose annotation signal has no samples per record",
                    BuildEDF({Signal("II", "mV", "-5", "5", -2048, 2047, 10),
                              Signal("EDF Annotations", "", "-1", "1", -32768, 32767, 0)},
                             1, "1")},
        RefusalCase{"empty file", ""}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return "case" + std::to_string(info.index); });

// Parses from memory and from a file and expects the blanks that pad each field to have become
// NUL, so that a field shorter than its width can be used as a C string.
TEST(EdfHeader, ParsedFieldsLoseTheirPadding)
{
    const std::string edf =
        BuildEDF({Signal("ECG", "uV", "-100", "100", -2048, 2047, 250), Signal("RESP", "", "0", "1", 0, 255, 25)}, 1,
                 "1");
    EDF_HEADER* header = EDFParseHeader(reinterpret_cast<const unsigned char*>(edf.data()), edf.size());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(EDFSignalCount(header), 2);
    EXPECT_STREQ(header->NumberOfSignals, "2");
    // Compared over the full width, because a C string comparison would stop at the first NUL and
    // miss blanks left behind it.
    EXPECT_EQ(std::string(header->DataFormat, 8), std::string("0\0\0\0\0\0\0\0", 8));
    const EDF_SIGNSAL* signals = EDFSignals(header);
    EXPECT_EQ(std::string(signals[0].Label, 16), std::string("ECG") + std::string(13, '\0'));
    EXPECT_STREQ(signals[1].Label, "RESP");
    EXPECT_STREQ(signals[1].DigitalMaximum, "255");
    EXPECT_EQ(signals[1].PhysicalDimension[0], '\0');
    EXPECT_STREQ(signals[0].NumberOfSamplesPerRecord, "250");
    EXPECT_DOUBLE_EQ(CalcSamplingFrequency(header), 25.0);
    // The parser's result is released with plain free, here and for ReadHeader below, so both must
    // allocate it with the C allocator. The signals pointer must not be used after this.
    free(header);

    // The header is read from a file the same way, leaving it at the data.
    CTempFolder folder;
    FILE* file = fopen(folder.Write("h.edf", edf).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    header = ReadHeader(file);
    ASSERT_NE(header, nullptr);
    // 256 bytes of fixed header and 256 for each of the two signals. A caller can read the data
    // records from here without seeking.
    EXPECT_EQ(ftell(file), 256 * 3);
    free(header);
    fclose(file);
    EXPECT_EQ(ReadHeader(nullptr), nullptr);
    // One byte less than the 768 the two signals need: an incomplete header must give null, not a
    // partly filled result.
    EXPECT_EQ(EDFParseHeader(reinterpret_cast<const unsigned char*>(edf.data()), 256 * 3 - 1), nullptr);
}

// The blank between a and b must stay, since only those at the end are padding. The fields are
// compared by length, because one without padding has no terminating NUL.
TEST(EdfHeader, TrimStringTurnsTrailingBlanksIntoNul)
{
    char field[8] = {'a', ' ', 'b', ' ', ' ', ' ', ' ', ' '};
    TrimString(field, sizeof field);
    EXPECT_EQ(std::string(field, 8), std::string("a b\0\0\0\0\0", 8));
    char full[4] = {'a', 'b', 'c', 'd'};
    TrimString(full, sizeof full);
    EXPECT_EQ(std::string(full, 4), "abcd");
    char blank[3] = {' ', ' ', ' '};
    TrimString(blank, sizeof blank);
    EXPECT_EQ(std::string(blank, 3), std::string(3, '\0'));
    // A null field must be ignored even with a length above 0.
    TrimString(nullptr, 3);
}

TEST(EdfHeader, CommonFrequencyIsTheDivisorOfTheRates)
{
    const std::string edf = BuildEDF(
        {Signal("a", "", "0", "1", 0, 1, 200), Signal("b", "", "0", "1", 0, 1, 51), Signal("c", "", "0", "1", 0, 1, 200)},
        1, "1");
    EDF_HEADER* header = EDFParseHeader(reinterpret_cast<const unsigned char*>(edf.data()), edf.size());
    ASSERT_NE(header, nullptr);
    // By Euclid's steps, 200 mod 51 is 47, then come 4, 3 and 1, so the exact common divisor is 1.
    // The tolerance allows for a result that is approximated in floating point.
    EXPECT_NEAR(CalcSamplingFrequency(header), 1.0, 0.06);
    free(header);
}

// The annotations of a converted record's annotation file: seconds from
// the start (the file's ticks at its resolution) and text.
struct SEEN_NOTE {
    long Milliseconds;
    std::string Text;
    bool operator==(const SEEN_NOTE& o) const { return Milliseconds == o.Milliseconds && Text == o.Text; }
};

std::ostream& operator<<(std::ostream& out, const SEEN_NOTE& n)
{
    return out << n.Milliseconds << " ms '" << n.Text << "'";
}

std::vector<SEEN_NOTE> ReadNotes(const std::string& headerPath, const std::string& annotationPath)
{
    std::vector<SEEN_NOTE> notes;
    CHeaderPtr header(WFDBReadHeader(headerPath.c_str()));
    if (!header || !WFDBLoadAnnotation(annotationPath.c_str(), header.get())) {
        ADD_FAILURE() << annotationPath << " does not read";
        return notes;
    }
    WFDB_ANNOTATION annotation;
    while (WFDBNextAnnotation(header.get(), &annotation)) {
        EXPECT_EQ(annotation.Type, 22) << "a note";
        const double resolution = WFDBAnnotationResolution(header.get());
        notes.push_back({std::lround(annotation.Ticks * 1000.0 / resolution), annotation.AuxText});
    }
    return notes;
}

// An EDF+ file from another writer that holds only an annotation signal, in
// a data record of duration 0 (taken as 1 s): a record without signals, at
// the annotation signal's rate, and its annotations.
TEST_F(EdfConvert, AnnotationOnlyFileBecomesARecordWithoutSignals)
{
    ASSERT_TRUE(WFDBConvertEDF((std::string(PULX_TEST_DATA) + "/edf/test_edfann.edf").c_str(), m_out.Path().c_str()));
    EXPECT_EQ(HeaderLines("test_edfann"), (std::vector<std::string>{"test_edfann 0 30720 30720 23:59:30 01/01/2001"}));
    EXPECT_EQ(m_out.Files(), (std::vector<std::string>{"test_edfann.atr", "test_edfann.hea"}));
    const std::vector<SEEN_NOTE> notes = ReadNotes(m_out.Path("test_edfann.hea"), m_out.Path("test_edfann.atr"));
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(std::vector<SEEN_NOTE>(notes.begin(), notes.begin() + 4),
              (std::vector<SEEN_NOTE>{{0, "+0 30 Sleep stage W"},
                                      {30000, "+30 30 Sleep stage W"},
                                      {33430, "+33.43 0 Lights off@@EEG F4-A1"},
                                      {60000, "+60 30 Sleep stage W"}}));
}

// EDF+ TALs: onset, an optional duration, texts; the time-keeping TAL's
// empty text is no annotation; a TAL that is not well formed ends the
// reading, the annotations before it kept.
TEST(EdfAnnotations, TimeStampedAnnotationLists)
{
    const struct {
        const char* What;
        std::string Bytes;
        bool WellFormed;
        std::vector<std::string> Seen; // onset|duration|text
    } cases[] = {
        {"time-keeping TAL and one with two texts", Bytes("+0\x14\x14\0+1.2\x14" "Beat\x14PVC\x14\0\0\0"), true,
         {"+1.2||Beat", "+1.2||PVC"}},
        {"duration and UTF-8", Bytes("+2.75\x15" "1\x14\xC3\x9C" "bergang\x14\0"), true,
         {"+2.75|1|\xC3\x9C" "bergang"}},
        {"negative onset", Bytes("-0.5\x14" "before start\x14\0"), true, {"-0.5||before start"}},
        {"onset without a sign", Bytes("+1\x14" "a\x14\0" "2\x14" "b\x14\0"), false, {"+1||a"}},
        {"duration not a number", Bytes("+1\x15x\x14" "a\x14\0"), false, {}},
        {"no closing NUL", Bytes("+1\x14" "a\x14"), false, {}},
        {"text without its 0x14", Bytes("+1\x14" "a\0"), false, {}},
        {"nothing but NULs", std::string(8, '\0'), true, {}},
    };
    for (const auto& c : cases) {
        std::vector<EDF_ANNOTATION> annotations;
        EXPECT_EQ(EDFParseAnnotations(reinterpret_cast<const unsigned char*>(c.Bytes.data()), c.Bytes.size(),
                                      annotations),
                  c.WellFormed)
            << c.What;
        std::vector<std::string> seen;
        for (const EDF_ANNOTATION& a : annotations) {
            seen.push_back(a.OnsetText + "|" + a.DurationText + "|" + a.Text);
        }
        EXPECT_EQ(seen, c.Seen) << c.What;
    }
    EDF_ANNOTATION late{1.0, "+1", "", std::string(300, 'x')};
    late.Text.replace(249, 2, "\xC3\x9C"); // a character across WFDB's 255-byte limit
    EXPECT_EQ(EDFAnnotationText(late), "+1 - " + std::string(249, 'x'));
}

// The samples of an EDF+ annotation signal: TAL text, two bytes a sample.
std::vector<int> TalSamples(const std::string& text, size_t samples)
{
    std::string bytes = text;
    // Fills the rest of the signal's share of the record with NUL bytes; a text longer than
    // samples * 2 bytes would be cut here.
    bytes.resize(samples * 2, '\0');
    std::vector<int> values;
    for (size_t i = 0; i < samples; ++i) {
        // The low byte comes first, as in EDF samples: "+0" is 0x2B, 0x30 and becomes 0x302B =
        // 12331. The casts keep a byte above 127 from turning negative and spoiling the high byte.
        values.push_back(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return values;
}

// An EDF+ file with an annotation signal between two ECG signals at 250 Hz:
// the record holds the two ECG signals only, at 250 Hz (not the 10 Hz that
// 250 and 30 samples per second have in common), with the EDF+ start date.
TEST_F(EdfConvert, AnnotationSignalIsLeftOut)
{
    std::vector<int> annotations;
    for (int r = 0; r < 2; ++r) {
        const std::vector<int> tal = TalSamples("+" + std::to_string(r) + Bytes("\x14\x14\0+0.5\x14N\x14\0"), 30);
        annotations.insert(annotations.end(), tal.begin(), tal.end());
    }
    std::string edf = BuildEDF({Signal("ECG I", "uV", "-3276.8", "3276.7", -32768, 32767, 250, Counting(500, -300)),
                                Signal("EDF Annotations", "", "-1", "1", -32768, 32767, 30, annotations),
                                Signal("ECG II", "uV", "-3276.8", "3276.7", -32768, 32767, 250, Counting(500, 900))},
                               2, "1");
    edf.replace(192, 5, "EDF+C");
    ASSERT_TRUE(Convert("plus.edf", WithStart(edf, "Startdate 02-MAR-2002 EMG561 BK/JOP Sony. MNC R Median Nerve.",
                                              "02.03.02", "14.05.09")));
    // Checksums: -300 + ... + 199 = -25250; 900 + ... + 1399 = 574750,
    // 50462 modulo 2^16, -15074 as a signed 16-bit number.
    EXPECT_EQ(HeaderLines("plus"), (std::vector<std::string>{"plus 2 250 500 14:05:09 02/03/2002",
                                                             "plus.dat 16 10/uV 15 0 -300 -25250 0 ECG I",
                                                             "plus.dat 16 10/uV 15 0 900 -15074 0 ECG II"}));
    long frames = 0;
    const std::vector<int32_t> samples = RawSamples("plus", &frames);
    ASSERT_EQ(frames, 500);
    ASSERT_EQ(samples.size(), 1000u);
    for (long f = 0; f < frames; ++f) {
        ASSERT_EQ(samples[static_cast<size_t>(2 * f)], -300 + f) << f;
        ASSERT_EQ(samples[static_cast<size_t>(2 * f + 1)], 900 + f) << f;
    }
    EXPECT_EQ(ReadWholeFile(m_out.Path("plus.dat")).size(), 2000u);
    // Its annotations, one in each data record, are the record's annotations.
    EXPECT_EQ(ReadNotes(m_out.Path("plus.hea"), m_out.Path("plus.atr")),
              (std::vector<SEEN_NOTE>{{500, "+0.5 - N"}, {500, "+0.5 - N"}}));
}

// The three EDF start fields and the texts expected from them. An empty baseTime or baseDate means
// that no usable value was found.
struct StartCase {
    const char* recording;
    const char* date;
    const char* time;
    const char* baseTime;
    const char* baseDate;
};

// The EDF start fields as a WFDB base time and date.
TEST(EdfHeader, StartBecomesBaseTimeAndDate)
{
    // A valid start date in the recording field wins over the date field: 1984 is kept there,
    // where the two-digit year 84 alone would mean 2084. If that date is malformed or no such day
    // exists, the date field is used, and if that fails too, the date is empty. A bad time empties
    // both, even with a good date.
    const StartCase cases[] = {
        {"X X X X", "01.01.20", "10.20.30", "10:20:30", "01/01/2020"},
        {"", "31.12.85", "23.59.59", "23:59:59", "31/12/1985"},     // 85 to 99: 19yy
        {"", "01.01.84", "00.00.00", "00:00:00", "01/01/2084"},     // else 20yy
        {"", "29.02.00", "12.00.00", "12:00:00", "29/02/2000"},
        {"", "29.02.01", "12.00.00", "12:00:00", ""},               // no such day
        {"", "00.01.20", "12.00.00", "12:00:00", ""},
        {"", "01.13.20", "12.00.00", "12:00:00", ""},
        {"", "1.1.2020", "12.00.00", "12:00:00", ""},
        {"", "01.01.20", "24.00.00", "", ""},                       // no time: no date either
        {"", "01.01.20", "10:20:30", "", ""},
        {"", "01.01.20", "1.2.3", "", ""},
        // EDF+: the recording field's start date, also where the year is "yy".
        {"Startdate 10-DEC-2009 X X test_generator", "10.12.09", "12.44.02", "12:44:02", "10/12/2009"},
        {"Startdate 02-MAR-2090 X", "02.03.yy", "01.02.03", "01:02:03", "02/03/2090"},
        {"Startdate 02-mar-1984", "02.03.84", "01.02.03", "01:02:03", "02/03/1984"},
        {"Startdate X X X X", "02.03.yy", "01.02.03", "01:02:03", ""},
        {"Startdate 31-APR-2002 X", "30.04.02", "01.02.03", "01:02:03", "30/04/2002"},  // not a day: the date field
        {"Startdate 02-XYZ-2002 X", "02.03.02", "01.02.03", "01:02:03", "02/03/2002"},
        {"Startdate 02-MAR-20021", "02.03.02", "01.02.03", "01:02:03", "02/03/2002"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(std::string(c.recording) + " / " + c.date + " / " + c.time);
        const std::string edf =
            WithStart(BuildEDF({Signal("a", "mV", "-5", "5", -2048, 2047, 10)}, 1, "1"), c.recording, c.date, c.time);
        EDF_HEADER* header = EDFParseHeader(reinterpret_cast<const unsigned char*>(edf.data()), edf.size());
        ASSERT_NE(header, nullptr);
        // Room for "hh:mm:ss" and "dd/mm/yyyy" with their terminating NUL: 8 + 1 and 10 + 1
        // characters.
        char time[9];
        char date[11];
        EDFBaseTime(header, time, date);
        EXPECT_STREQ(time, c.baseTime);
        EXPECT_STREQ(date, c.baseDate);
        free(header);
    }
}

// An EDF+ file of eleven test signals and an annotation signal, converted
// by PhysioNet's own converter too. Ours leaves the annotation signal out,
// so the eleven signals of 200 samples per second make a 200 Hz record of
// one sample per frame where theirs is a 1 Hz record of 200 samples per
// frame (and 51 annotation bytes); the base time and date, and every
// signal's gain, unit, resolution, zero, initial value, checksum and label
// agree with theirs.
TEST_F(EdfConvert, AgreesWithAnIndependentConversion)
{
    const std::string data = std::string(PULX_TEST_DATA) + "/edf/";
    ASSERT_TRUE(WFDBConvertEDF((data + "test_generator_2.edf").c_str(), m_out.Path().c_str()));
    const std::vector<std::string> ours = HeaderLines("test_generator_2");
    const std::vector<std::string> theirs = Lines(ReadWholeFile(data + "test_generator_2.hea"));
    ASSERT_EQ(ours.size(), 12u);
    ASSERT_EQ(theirs.size(), 13u);
    EXPECT_EQ(ours[0], "test_generator_2 11 200 120000 12:44:02 10/12/2009");
    EXPECT_EQ(theirs[0], "test_generator_2 12 1 600 12:44:02 10/12/2009");
    EXPECT_NE(theirs[12].find("EDF Annotations"), std::string::npos);

    long frames = 0;
    RawSamples("test_generator_2", &frames);  // checks our sums against our samples
    EXPECT_EQ(frames, 120000);
    for (size_t s = 1; s <= 11; ++s) {
        std::istringstream a(ours[s]);
        std::istringstream b(theirs[s]);
        std::string fields[2][8];
        for (int k = 0; k < 8; ++k) {
            a >> fields[0][k];
            b >> fields[1][k];
        }
        std::string labelA;
        std::string labelB;
        std::getline(a, labelA);
        std::getline(b, labelB);
        EXPECT_EQ(fields[0][1], "16") << s;
        EXPECT_EQ(fields[1][1], "16x200") << s;
        for (int k = 2; k < 8; ++k) {
            EXPECT_EQ(fields[0][k], fields[1][k]) << "signal " << s << " field " << k;
        }
        EXPECT_EQ(labelA, labelB) << s;
    }
}

// Each ordinary signal's stored samples of a record, in order, with its
// header entry; annotation signals that edf2mit copies as samples are left
// out.
struct SIGNAL_SAMPLES {
    WFDB_SIGNAL Entry;
    std::vector<int32_t> Samples;
};

std::vector<SIGNAL_SAMPLES> ReadSignals(const std::string& folder, const std::string& name, double* seconds)
{
    std::vector<SIGNAL_SAMPLES> signals;
    CHeaderPtr header(WFDBReadHeader((folder + "/" + name + ".hea").c_str()));
    if (!header || !WFDBLoadSignal(folder.c_str(), header.get())) {
        ADD_FAILURE() << name << " does not open in " << folder;
        return signals;
    }
    std::vector<int32_t> frame(static_cast<size_t>(WFDBFrameSize(header.get())));
    std::vector<std::vector<int32_t>> all(static_cast<size_t>(header->NumberOfSignals));
    long frames = 0;
    while (WFDBNextFrameRaw(header.get(), frame.data(), 1) == 1) {
        size_t at = 0;
        for (long i = 0; i < header->NumberOfSignals; ++i) {
            for (int32_t k = 0; k < header->Signal[i].SamplesPerFrame; ++k) {
                all[size_t(i)].push_back(frame[at++]);
            }
        }
        ++frames;
    }
    *seconds = double(frames) / double(header->SamplingFrequency);
    for (long i = 0; i < header->NumberOfSignals; ++i) {
        if (std::string(header->Signal[i].Description) != "EDF Annotations") {
            signals.push_back({header->Signal[i], all[size_t(i)]});
        }
    }
    return signals;
}

// The reference EDF files and what PhysioNet's edf2mit (WFDB 10.7.0) made
// of them (tests/data/wfdb-reference/edf): every signal's stored samples
// the same, at the same gain, unit, resolution, zero and label, over the
// same time. Kept differences: edf2mit's baseline is one unit above the
// exact one where that is a whole number (Pleth of cut, 0 % on 0 to 1000,
// is at 0, not 1; ECG I of ann2, exactly 10000/mV, likewise); it copies the
// annotation signal as samples (so ann2 is 4 frames a second of 64, 32 and
// 15 samples, ours 128 of 2 and 1); and of cutl's last data record, cut
// after 50 of Pleth's 100 samples, it writes the other 50 from the record
// before, left in its buffer, where ours has them invalid.
TEST_F(EdfConvert, AsEdf2mitConvertsTheReferenceFiles)
{
    const std::string reference = std::string(PULX_TEST_DATA) + "/wfdb-reference/edf";
    const struct {
        const char* Name;
        std::vector<int> BaselineAbove; // edf2mit's baseline less ours, per signal
    } cases[] = {
        {"h05", {0, 0}}, {"ann2", {1, 0}}, {"cut", {0, 0, 1}}, {"cutl", {0, 0, 1}}, {"yr84", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WFDBConvertEDF((reference + "/" + c.Name + ".edf").c_str(), m_out.Path().c_str()));
        double ourSeconds = 0;
        double theirSeconds = 0;
        const std::vector<SIGNAL_SAMPLES> ours = ReadSignals(m_out.Path(), c.Name, &ourSeconds);
        std::vector<SIGNAL_SAMPLES> theirs = ReadSignals(reference, c.Name, &theirSeconds);
        ASSERT_EQ(ours.size(), c.BaselineAbove.size());
        ASSERT_EQ(theirs.size(), ours.size());
        EXPECT_EQ(ourSeconds, theirSeconds);
        for (size_t i = 0; i < ours.size(); ++i) {
            const WFDB_SIGNAL& a = ours[i].Entry;
            const WFDB_SIGNAL& b = theirs[i].Entry;
            EXPECT_EQ(a.ADCGain, b.ADCGain) << i;
            EXPECT_EQ(a.ADCUnit, b.ADCUnit) << i;
            EXPECT_EQ(a.ADCResolution, b.ADCResolution) << i;
            EXPECT_EQ(a.ADCZero, b.ADCZero) << i;
            EXPECT_STREQ(a.Description, b.Description) << i;
            EXPECT_EQ(b.ADCBaseLine - a.ADCBaseLine, c.BaselineAbove[i]) << i;
            if (std::string(c.Name) == "cutl" && i == 2) {
                // Pleth's samples 450 to 499: edf2mit's are those of 350 to 399.
                std::vector<int32_t>& copied = theirs[i].Samples;
                ASSERT_EQ(copied.size(), 500u);
                EXPECT_EQ(std::vector<int32_t>(copied.begin() + 450, copied.end()),
                          std::vector<int32_t>(copied.begin() + 350, copied.begin() + 400));
                EXPECT_EQ(std::vector<int32_t>(ours[i].Samples.begin() + 450, ours[i].Samples.end()),
                          std::vector<int32_t>(50, WFDB_INVALID_SAMPLE));
                copied.erase(copied.begin() + 450, copied.end());
                EXPECT_EQ(std::vector<int32_t>(ours[i].Samples.begin(), ours[i].Samples.begin() + 450), copied);
                continue;
            }
            EXPECT_EQ(ours[i].Samples, theirs[i].Samples) << i;
        }
    }
}

// The reference files' EDF+ annotations as WFDB's rdedfann lists them: the
// same onsets (to the millisecond of its listing), texts and durations.
// Kept differences: rdedfann refuses ann2's negative onset ("-0.5",
// "before start", which ours keeps at 0), lists in file order (ours in time
// order), turns blanks into "_", and carries a duration over to the TALs
// after it that give none ("Beat", "PVC", "listed late", "Lights on"),
// where ours writes "-".
TEST_F(EdfConvert, AnnotationsAsRdedfannListsThem)
{
    const std::string reference = std::string(PULX_TEST_DATA) + "/wfdb-reference/edf/";
    const struct {
        const char* Name;
        std::vector<SEEN_NOTE> Expected;
        std::vector<std::string> Carried; // texts of rdedfann's carried-over durations
    } cases[] = {
        {"ann2",
         {{0, "-0.5 - before start"}, {500, "+0.5 0.25 Artifact"}, {1199, "+1.2 - Beat"}, {1199, "+1.2 - PVC"},
          {2750, "+2.75 1 \xC3\x9C" "bergang"}, {3000, "+3 - listed late"}, {6000, "+5.999 0.001 End"}},
         {"Beat", "PVC", "listed_late"}},
        {"annonly", {{0, "+0 - Lights off"}, {31500, "+31.5 10 Apnea"}, {600000, "+600 - Lights on"}}, {"Lights_on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WFDBConvertEDF((reference + c.Name + ".edf").c_str(), m_out.Path().c_str()));
        const std::vector<SEEN_NOTE> ours =
            ReadNotes(m_out.Path(std::string(c.Name) + ".hea"), m_out.Path(std::string(c.Name) + ".atr"));
        EXPECT_EQ(ours, c.Expected);
        // rdedfann -v: a heading, then time, sample, text (as the type), sub,
        // chan, num, and a tab and "\tduration: D" when it has one.
        const std::vector<std::string> rows = Lines(ReadWholeFile(reference + c.Name + "_edfann.txt"));
        ASSERT_FALSE(rows.empty());
        size_t matched = 0;
        for (size_t r = 1; r < rows.size(); ++r) {
            std::istringstream fields(rows[r]);
            std::string time, sample, text;
            fields >> time >> sample >> text;
            const size_t colon = time.find(':');
            const long ms = std::stol(time.substr(0, colon)) * 60000 + std::lround(std::stod(time.substr(colon + 1)) * 1000);
            const size_t tab = rows[r].find("\tduration: ");
            const std::string duration = tab == std::string::npos ? "-" : rows[r].substr(tab + 11);
            for (const SEEN_NOTE& note : ours) {
                std::string spaced = text;
                for (char& ch : spaced) {
                    ch = ch == '_' ? ' ' : ch;
                }
                if (note.Milliseconds != ms || note.Text.size() < spaced.size() ||
                    note.Text.compare(note.Text.size() - spaced.size(), spaced.size(), spaced) != 0) {
                    continue;
                }
                ++matched;
                const bool carried = std::find(c.Carried.begin(), c.Carried.end(), text) != c.Carried.end();
                EXPECT_EQ(note.Text.find(" " + duration + " ") != std::string::npos, !carried) << rows[r];
            }
        }
        EXPECT_EQ(matched, rows.size() - 1) << "every annotation rdedfann lists";
    }
}

} // namespace

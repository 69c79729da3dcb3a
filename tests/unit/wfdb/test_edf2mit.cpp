// EDF to format-16 WFDB records: header lines, frame layout, values read back
// against what the EDF writer stored, refusals that leave nothing behind, and
// the real EDF files of the test data (one converted independently by
// PhysioNet's own converter, one without any signal samples).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit_files.h"
#include "wfdb/edf2mit.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

namespace {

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

class EdfConvert : public ::testing::Test {
protected:
    CTempFolder m_in;
    CTempFolder m_out;

    bool Convert(const std::string& fileName, const std::string& bytes)
    {
        return WFDBConvertEDF(m_in.Write(fileName, bytes).c_str(), m_out.Path().c_str());
    }

    std::vector<std::string> HeaderLines(const std::string& name) { return Lines(ReadWholeFile(m_out.Path(name + ".hea"))); }

    // Every stored sample of the converted record, frame by frame.
    std::vector<int32_t> RawSamples(const std::string& name, long* frames = nullptr)
    {
        std::vector<int32_t> all;
        WFDB_HEADER* header = WFDBReadHeader(m_out.Path(name + ".hea").c_str());
        if (header == nullptr || !WFDBLoadSignal(m_out.Path().c_str(), header)) {
            ADD_FAILURE() << "record " << name << " does not open";
            WFDBFreeHeader(header);
            return all;
        }
        std::vector<int32_t> frame(static_cast<size_t>(WFDBFrameSize(header)));
        long count = 0;
        while (WFDBNextFrameRaw(header, frame.data(), 1) == 1) {
            all.insert(all.end(), frame.begin(), frame.end());
            ++count;
        }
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
    ASSERT_TRUE(Convert("r.edf", edf));
    // The baseline is the digital value of 0 uV, 0: equal to the zero, so not written.
    EXPECT_EQ(HeaderLines("r"), (std::vector<std::string>{"r 2 250 500", "r.dat 16x2 10/uV 15 0 0 0 0 ECG I",
                                                          "r.dat 16 10/uV 15 0 0 0 0 ECG II"}));
    long frames = 0;
    const std::vector<int32_t> samples = RawSamples("r", &frames);
    ASSERT_EQ(frames, 500);
    // Frame f: samples 2f and 2f + 1 of signal 0, then sample f of signal 1.
    for (long f = 0; f < frames; f += 83) {
        EXPECT_EQ(samples[static_cast<size_t>(3 * f)], -500 + 2 * f);
        EXPECT_EQ(samples[static_cast<size_t>(3 * f + 1)], -500 + 2 * f + 1);
        EXPECT_EQ(samples[static_cast<size_t>(3 * f + 2)], 7000 + f);
    }
}

struct HeaderCase {
    const char* what;
    std::vector<TEST_EDF_SIGNAL> signals;
    std::string duration;
    std::vector<std::string> lines;
};

class EdfHeaderLines : public EdfConvert, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(EdfHeaderLines, AsWritten)
{
    const HeaderCase& c = GetParam();
    ASSERT_TRUE(Convert("r.edf", BuildEDF(c.signals, 1, c.duration)));
    EXPECT_EQ(HeaderLines("r"), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Edf, EdfHeaderLines,
    ::testing::Values(
        HeaderCase{"12-bit range of +-5 mV: gain 409.5, baseline 0 = zero, resolution 11",
                   {Signal("II", "mV", "-5", "5", -2048, 2047, 250)},
                   "1",
                   {"r 1 250 250", "r.dat 16 409.5/mV 11 0 0 0 0 II"}},
        HeaderCase{"same rate on every signal: no samples-per-frame suffix",
                   {Signal("a", "mV", "-5", "5", -2048, 2047, 100), Signal("b", "mV", "-5", "5", -2048, 2047, 100)},
                   "1",
                   {"r 2 100 100", "r.dat 16 409.5/mV 11 0 0 0 0 a", "r.dat 16 409.5/mV 11 0 0 0 0 b"}},
        HeaderCase{"a 2-second data record of 1000 samples is 500 Hz",
                   {Signal("V1", "uV", "-3276.8", "3276.7", -32768, 32767, 1000)},
                   "2",
                   {"r 1 500 1000", "r.dat 16 10/uV 15 0 0 0 0 V1"}},
        HeaderCase{"an asymmetric range: baseline the rounded digital value of 0",
                   {Signal("x", "uV", "-1000", "3000", -2048, 2047, 10)},
                   "1",
                   {"r 1 10 10", "r.dat 16 1.02375(-1024)/uV 11 0 0 0 0 x"}},
        HeaderCase{"3 and 2 samples per record share a frame rate of 1 Hz",
                   {Signal("a", "mV", "-5", "5", -2048, 2047, 3), Signal("b", "mV", "-5", "5", -2048, 2047, 2)},
                   "1",
                   {"r 2 1 1", "r.dat 16x3 409.5/mV 11 0 0 0 0 a", "r.dat 16x2 409.5/mV 11 0 0 0 0 b"}},
        HeaderCase{"label and unit filling their fields keep every character",
                   {Signal("ABCDEFGHIJKLMNOP", "12345678", "0", "1", 0, 1, 5)},
                   "1",
                   {"r 1 5 5", "r.dat 16 1(0)/12345678 0 1 0 0 0 ABCDEFGHIJKLMNOP"}},
        HeaderCase{"no unit: nothing after the gain; a blank inside a unit becomes _",
                   {Signal("t", "", "-1", "1", -100, 100, 4), Signal("u", "deg C", "-1", "1", -100, 100, 4)},
                   "1",
                   {"r 2 4 4", "r.dat 16 100 7 0 0 0 0 t", "r.dat 16 100/deg_C 7 0 0 0 0 u"}},
        HeaderCase{"a duration of 0.1 s: 25 samples are 250 Hz, not 249",
                   {Signal("a", "mV", "-5", "5", -2048, 2047, 25), Signal("b", "mV", "-5", "5", -2048, 2047, 50)},
                   "0.1",
                   {"r 2 250 25", "r.dat 16 409.5/mV 11 0 0 0 0 a", "r.dat 16x2 409.5/mV 11 0 0 0 0 b"}}),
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
    const Range ranges[] = {{-3276.8, 3276.7, -32768, 32767}, {-1000, 3000, -2048, 2047}, {-5, 5, -2048, 2047}};
    std::vector<TEST_EDF_SIGNAL> signals;
    std::vector<std::vector<double>> physical;
    for (const Range& r : ranges) {
        std::vector<double> values;
        std::vector<int> digital;
        for (int k = 0; k < 200; ++k) {
            const double v = r.pmin + (r.pmax - r.pmin) * (0.5 + 0.45 * std::sin(k / 7.0));
            values.push_back(v);
            digital.push_back(EDFDigital(v, r.pmin, r.pmax, r.dmin, r.dmax));
        }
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
    std::vector<double> frame(3);
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(WFDBNextSample(header, frame.data(), 1), 1);
        for (size_t s = 0; s < 3; ++s) {
            const Range& r = ranges[s];
            const double step = (r.pmax - r.pmin) / (r.dmax - r.dmin);
            EXPECT_NEAR(frame[s], physical[s][static_cast<size_t>(k)], step + 1e-9) << "signal " << s << " sample " << k;
        }
    }
    EXPECT_EQ(WFDBNextSample(header, frame.data(), 1), 0);
    WFDBFreeHeader(header);
}

TEST_F(EdfConvert, OnlyCompleteDataRecordsAreConverted)
{
    const std::vector<TEST_EDF_SIGNAL> signals = {Signal("a", "mV", "-5", "5", -2048, 2047, 4, Counting(12, 1)),
                                                  Signal("b", "mV", "-5", "5", -2048, 2047, 2, Counting(6, 100))};
    const std::string whole = BuildEDF(signals, 3, "1");
    // The third data record (12 bytes) cut after 5 bytes.
    ASSERT_TRUE(Convert("cut.edf", whole.substr(0, whole.size() - 7)));
    long frames = 0;
    const std::vector<int32_t> samples = RawSamples("cut", &frames);
    EXPECT_EQ(frames, 4);  // two records of two frames
    EXPECT_EQ(samples, (std::vector<int32_t>{1, 2, 100, 3, 4, 101, 5, 6, 102, 7, 8, 103}));
    EXPECT_EQ(HeaderLines("cut")[0], "cut 2 2 4");

    // Data beyond the declared count is not taken; -1 (unknown) reads all.
    ASSERT_TRUE(Convert("one.edf", BuildEDF(signals, 3, "1", 1)));
    EXPECT_EQ(HeaderLines("one")[0], "one 2 2 2");
    ASSERT_TRUE(Convert("all.edf", BuildEDF(signals, 3, "1", -1)));
    EXPECT_EQ(HeaderLines("all")[0], "all 2 2 6");
    ASSERT_TRUE(Convert("none.edf", BuildEDF(signals, 0, "1")));
    EXPECT_EQ(HeaderLines("none")[0], "none 2 2 0");
    EXPECT_EQ(ReadWholeFile(m_out.Path("none.dat")), "");
}

TEST_F(EdfConvert, NamesAndExtensions)
{
    const std::string edf = BuildEDF({Signal("a", "mV", "-5", "5", -2048, 2047, 10)}, 1, "1");
    EXPECT_TRUE(Convert("REC.EDF", edf));  // any case
    EXPECT_TRUE(m_out.Exists("REC.hea"));
    EXPECT_TRUE(Convert("a_very_long_record_name.Edf", edf));
    EXPECT_TRUE(m_out.Exists("a_very_long_rec.hea"));
    EXPECT_TRUE(m_out.Exists("a_very_long_rec.dat"));
    EXPECT_EQ(m_out.Files().size(), 4u);
    EXPECT_FALSE(Convert("rec.ed", edf));
    EXPECT_FALSE(Convert("rec", edf));
    EXPECT_FALSE(Convert("rec.edf.txt", edf));
    EXPECT_FALSE(Convert(".edf", edf));
    EXPECT_FALSE(Convert("two words.edf", edf));
    EXPECT_FALSE(WFDBConvertEDF(m_in.Path("missing.edf").c_str(), m_out.Path().c_str()));
    EXPECT_FALSE(WFDBConvertEDF(m_in.Write("x.edf", edf).c_str(), m_out.Path("missing").c_str()));
    EXPECT_EQ(m_out.Files().size(), 4u);
}

struct RefusalCase {
    const char* what;
    std::string bytes;
};

class EdfRefused : public EdfConvert, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(EdfRefused, NothingIsWritten)
{
    EXPECT_FALSE(Convert("bad.edf", GetParam().bytes)) << GetParam().what;
    EXPECT_TRUE(m_out.Files().empty()) << GetParam().what;
}

std::string OneSignal(const std::string& pmin, const std::string& pmax, long dmin, long dmax, long spb,
                      const std::string& duration, long records = 1)
{
    return BuildEDF({Signal("a", "mV", pmin, pmax, dmin, dmax, spb)}, records, duration);
}

std::string WithSignalCount(const std::string& count)
{
    std::string edf = OneSignal("-5", "5", -2048, 2047, 10, "1");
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
        RefusalCase{"duration 0", OneSignal("-5", "5", -2048, 2047, 10, "0")},
        RefusalCase{"negative duration", OneSignal("-5", "5", -2048, 2047, 10, "-1")},
        RefusalCase{"duration not a number", OneSignal("-5", "5", -2048, 2047, 10, "one")},
        RefusalCase{"no samples per record", OneSignal("-5", "5", -2048, 2047, 0, "1")},
        RefusalCase{"a rate below 1 Hz", OneSignal("-5", "5", -2048, 2047, 1, "2")},
        RefusalCase{"digital maximum not above minimum", OneSignal("-5", "5", 100, 100, 10, "1")},
        RefusalCase{"equal physical limits", OneSignal("5", "5", -2048, 2047, 10, "1")},
        RefusalCase{"physical limit not a number", OneSignal("low", "5", -2048, 2047, 10, "1")},
        RefusalCase{"data-record count below -1", BuildEDF({Signal("a", "mV", "-5", "5", -2048, 2047, 10)}, 1, "1", -3)},
        // The approximate divisor of 1000 and 1001 Hz is 2 Hz, which 1001 does not fill.
        RefusalCase{"signals that share no frame rate (1000 and 1001 samples per record)",
                    BuildEDF({Signal("a", "mV", "-5", "5", -2048, 2047, 1000),
                              Signal("b", "mV", "-5", "5", -2048, 2047, 1001)},
                             1, "1")},
        RefusalCase{"a fractional rate of 1.5 Hz", OneSignal("-5", "5", -2048, 2047, 3, "2")},
        RefusalCase{"empty file", ""}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return "case" + std::to_string(info.index); });

TEST(EdfHeader, ParsedFieldsLoseTheirPadding)
{
    const std::string edf =
        BuildEDF({Signal("ECG", "uV", "-100", "100", -2048, 2047, 250), Signal("RESP", "", "0", "1", 0, 255, 25)}, 1,
                 "1");
    EDF_HEADER* header = EDFParseHeader(reinterpret_cast<const unsigned char*>(edf.data()), edf.size());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(EDFSignalCount(header), 2);
    EXPECT_STREQ(header->NumberOfSignals, "2");
    EXPECT_EQ(std::string(header->DataFormat, 8), std::string("0\0\0\0\0\0\0\0", 8));
    const EDF_SIGNSAL* signals = EDFSignals(header);
    EXPECT_EQ(std::string(signals[0].Label, 16), std::string("ECG") + std::string(13, '\0'));
    EXPECT_STREQ(signals[1].Label, "RESP");
    EXPECT_STREQ(signals[1].DigitalMaximum, "255");
    EXPECT_EQ(signals[1].PhysicalDimension[0], '\0');
    EXPECT_STREQ(signals[0].NumberOfSamplesPerRecord, "250");
    EXPECT_DOUBLE_EQ(CalcSamplingFrequency(header), 25.0);
    free(header);

    // The header is read from a file the same way, leaving it at the data.
    CTempFolder folder;
    FILE* file = fopen(folder.Write("h.edf", edf).c_str(), "rb");
    ASSERT_NE(file, nullptr);
    header = ReadHeader(file);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(ftell(file), 256 * 3);
    free(header);
    fclose(file);
    EXPECT_EQ(ReadHeader(nullptr), nullptr);
    EXPECT_EQ(EDFParseHeader(reinterpret_cast<const unsigned char*>(edf.data()), 256 * 3 - 1), nullptr);
}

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
    TrimString(nullptr, 3);
}

TEST(EdfHeader, CommonFrequencyIsTheDivisorOfTheRates)
{
    const std::string edf = BuildEDF(
        {Signal("a", "", "0", "1", 0, 1, 200), Signal("b", "", "0", "1", 0, 1, 51), Signal("c", "", "0", "1", 0, 1, 200)},
        1, "1");
    EDF_HEADER* header = EDFParseHeader(reinterpret_cast<const unsigned char*>(edf.data()), edf.size());
    ASSERT_NE(header, nullptr);
    EXPECT_NEAR(CalcSamplingFrequency(header), 1.0, 0.06);
    free(header);
}

// An EDF+ file from another writer that holds only an annotation signal, in
// a data record of duration 0: nothing a WFDB record can hold.
TEST_F(EdfConvert, AnnotationOnlyFileIsRefused)
{
    EXPECT_FALSE(WFDBConvertEDF((std::string(PULX_TEST_DATA) + "/edf/test_edfann.edf").c_str(), m_out.Path().c_str()));
    EXPECT_TRUE(m_out.Files().empty());
}

// An EDF file of twelve test signals converted by PhysioNet's own converter:
// the header lines agree with its header, and every signal's samples with
// the initial values and checksums it recorded.
TEST_F(EdfConvert, AgreesWithAnIndependentConversion)
{
    const std::string data = std::string(PULX_TEST_DATA) + "/edf/";
    ASSERT_TRUE(WFDBConvertEDF((data + "test_generator_2.edf").c_str(), m_out.Path().c_str()));
    const std::vector<std::string> ours = HeaderLines("test_generator_");
    const std::vector<std::string> theirs = Lines(ReadWholeFile(data + "test_generator_2.hea"));
    ASSERT_EQ(ours.size(), 13u);
    ASSERT_EQ(theirs.size(), 13u);
    EXPECT_EQ(ours[0], "test_generator_ 12 1 600");
    EXPECT_EQ(theirs[0].substr(0, 26), "test_generator_2 12 1 600 ");

    long frames = 0;
    const std::vector<int32_t> samples = RawSamples("test_generator_", &frames);
    ASSERT_EQ(frames, 600);
    // Per signal: format, gain/unit, resolution, zero as written by both;
    // initial value and checksum recorded by theirs, computed from ours.
    size_t at = 0;
    std::vector<int64_t> sums(12, 0);
    std::vector<int32_t> first(12, 0);
    const int perFrame[12] = {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 51};
    for (long f = 0; f < frames; ++f) {
        for (int s = 0; s < 12; ++s) {
            for (int k = 0; k < perFrame[s]; ++k, ++at) {
                if (f == 0 && k == 0) {
                    first[s] = samples[at];
                }
                sums[s] += samples[at];
            }
        }
    }
    for (int s = 0; s < 12; ++s) {
        std::istringstream a(ours[static_cast<size_t>(s) + 1]);
        std::istringstream b(theirs[static_cast<size_t>(s) + 1]);
        std::string fileA, fileB, formatA, formatB, gainA, gainB, resA, resB, zeroA, zeroB, init, check, rest;
        std::string labelA, labelB;
        a >> fileA >> formatA >> gainA >> resA >> zeroA >> rest >> rest >> rest;
        b >> fileB >> formatB >> gainB >> resB >> zeroB >> init >> check >> rest;
        std::getline(a, labelA);
        std::getline(b, labelB);
        EXPECT_EQ(formatA, formatB) << s;
        EXPECT_EQ(gainA, gainB) << s;
        EXPECT_EQ(resA, resB) << s;
        EXPECT_EQ(zeroA, zeroB) << s;
        EXPECT_EQ(labelA, labelB) << s;
        EXPECT_EQ(first[s], std::atoi(init.c_str())) << s;
        EXPECT_EQ(static_cast<int16_t>(sums[s] & 0xFFFF), std::atoi(check.c_str())) << s;
    }
}

} // namespace

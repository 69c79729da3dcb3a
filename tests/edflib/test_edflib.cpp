// The EDF converter against an independent reader and writer, Debian's EDFlib
// (libedf-dev; in this test only, the library depends on nothing): the same
// EDF files read through EDFlib and through the converted WFDB record give
// the same signals, samples, rates and EDF+ annotations. The files are the
// reference files (tests/data/wfdb-reference/edf), the annotation-only EDF+
// file of the test data, and EDF+ files that EDFlib writes here, among them
// records of 0.7 s.
#include <gtest/gtest.h>

#include <edflib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "unit/wfdb/toolkit_files.h"
#include "unit/wfdb/wfdb_fixture.h"
#include "wfdb/annotation.h"
#include "wfdb/edf2mit.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

namespace {

struct READ_SIGNAL {
    std::string Label;
    double Rate = 0;            // samples per second
    double Gain = 0;            // digital units per physical unit
    double Offset = 0;          // physical value of digital 0
    std::vector<int> Samples;   // digital
};

struct READ_NOTE {
    long long Onset;            // 100 ns units
    std::string Duration;       // as written; empty when none
    std::string Text;
    bool operator<(const READ_NOTE& o) const { return Onset < o.Onset; }
};

struct READ_FILE {
    std::vector<READ_SIGNAL> Signals;
    std::vector<READ_NOTE> Notes;
};

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

READ_FILE ReadWithEdflib(const std::string& path)
{
    READ_FILE file;
    edf_hdr_struct header;
    const int handle = edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS);
    if (handle < 0) {
        ADD_FAILURE() << "EDFlib does not open " << path << ": " << header.filetype;
        return file;
    }
    for (int s = 0; s < header.edfsignals; ++s) {
        const edf_param_struct& p = header.signalparam[s];
        READ_SIGNAL signal;
        signal.Label = Trimmed(p.label);
        // EDFlib's duration of a data record is in 100-ns units; 0 is an
        // annotation-only file's.
        signal.Rate = double(p.smp_in_datarecord) * EDFLIB_TIME_DIMENSION / double(header.datarecord_duration);
        signal.Gain = double(p.dig_max - p.dig_min) / (p.phys_max - p.phys_min);
        signal.Offset = p.phys_max - p.dig_max / signal.Gain;
        signal.Samples.resize(size_t(p.smp_in_file));
        EXPECT_EQ(edfread_digital_samples(handle, s, int(p.smp_in_file), signal.Samples.data()), int(p.smp_in_file));
        file.Signals.push_back(signal);
    }
    for (long long i = 0; i < header.annotations_in_file; ++i) {
        edf_annotation_struct a;
        EXPECT_EQ(edf_get_annotation(handle, int(i), &a), 0);
        file.Notes.push_back({a.onset, a.duration, a.annotation});
    }
    edfclose_file(handle);
    return file;
}

// The converted record: its signals and its annotation file's notes (onset,
// duration and text as the converter writes them: "ONSET DURATION TEXT").
READ_FILE ReadConverted(const std::string& edfPath, const CTempFolder& out, double* resolution)
{
    READ_FILE file;
    EXPECT_TRUE(WFDBConvertEDF(edfPath.c_str(), out.Path().c_str())) << edfPath;
    char name[256];
    EXPECT_TRUE(EDFRecordName(edfPath.c_str(), name, sizeof name));
    CHeaderPtr header(WFDBReadHeader(out.Path(std::string(name) + ".hea").c_str()));
    if (!header) {
        ADD_FAILURE() << "no header for " << edfPath;
        return file;
    }
    // The frequency as written (the header keeps its integer part).
    const std::string recordLine = ReadWholeFile(out.Path(std::string(name) + ".hea"));
    const double frequency = std::stod(recordLine.substr(recordLine.find(' ', recordLine.find(' ') + 1) + 1));
    file.Signals.resize(size_t(header->NumberOfSignals));
    if (header->NumberOfSignals > 0) {
        EXPECT_TRUE(WFDBLoadSignal(out.Path().c_str(), header.get()));
        std::vector<int32_t> frame(size_t(WFDBFrameSize(header.get())));
        while (WFDBNextFrameRaw(header.get(), frame.data(), 1) == 1) {
            size_t at = 0;
            for (long i = 0; i < header->NumberOfSignals; ++i) {
                for (int32_t k = 0; k < header->Signal[i].SamplesPerFrame; ++k) {
                    file.Signals[size_t(i)].Samples.push_back(frame[at++]);
                }
            }
        }
        for (long i = 0; i < header->NumberOfSignals; ++i) {
            const WFDB_SIGNAL& s = header->Signal[i];
            READ_SIGNAL& signal = file.Signals[size_t(i)];
            signal.Label = s.Description;
            signal.Rate = frequency * s.SamplesPerFrame;
            signal.Gain = s.ADCGain;
            signal.Offset = -s.ADCBaseLine / s.ADCGain;
        }
    }
    const std::string atr = out.Path(std::string(name) + ".atr");
    *resolution = 0;
    if (out.Exists(std::string(name) + ".atr")) {
        EXPECT_TRUE(WFDBLoadAnnotation(atr.c_str(), header.get()));
        WFDB_ANNOTATION annotation;
        while (WFDBNextAnnotation(header.get(), &annotation)) {
            *resolution = WFDBAnnotationResolution(header.get());
            const std::string aux = annotation.AuxText;
            const size_t first = aux.find(' ');
            const size_t second = aux.find(' ', first + 1);
            const std::string duration = aux.substr(first + 1, second - first - 1);
            file.Notes.push_back({std::llround(annotation.Ticks / *resolution * EDFLIB_TIME_DIMENSION),
                                  duration == "-" ? "" : duration, aux.substr(second + 1)});
        }
    }
    return file;
}

// Both readings agree: the signals' labels, rates, samples and scales (to
// within half an ADC step: a WFDB baseline is a whole number), and the
// annotations' onsets (to within one tick of the annotation file),
// durations and texts, in time order.
void ExpectSameReading(const std::string& edfPath, size_t notes)
{
    SCOPED_TRACE(edfPath);
    CTempFolder out;
    double resolution = 0;
    const READ_FILE theirs = ReadWithEdflib(edfPath);
    const READ_FILE ours = ReadConverted(edfPath, out, &resolution);
    ASSERT_EQ(ours.Signals.size(), theirs.Signals.size());
    for (size_t i = 0; i < ours.Signals.size(); ++i) {
        const READ_SIGNAL& a = ours.Signals[i];
        const READ_SIGNAL& b = theirs.Signals[i];
        EXPECT_EQ(a.Label, b.Label.substr(0, 15)) << i;
        EXPECT_NEAR(a.Rate, b.Rate, 1e-9 * b.Rate) << i;
        EXPECT_NEAR(a.Gain, b.Gain, 1e-11 * b.Gain) << i; // the header writes 12 digits
        EXPECT_LE(std::fabs(a.Offset - b.Offset), 0.5 / b.Gain + 1e-12) << i;
        EXPECT_EQ(a.Samples, b.Samples) << i;
    }
    std::vector<READ_NOTE> expected = theirs.Notes;
    std::stable_sort(expected.begin(), expected.end());
    ASSERT_EQ(expected.size(), notes);
    ASSERT_EQ(ours.Notes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_LE(std::llabs(ours.Notes[i].Onset - std::max(0LL, expected[i].Onset)),
                  std::llround(EDFLIB_TIME_DIMENSION / resolution))
            << i;
        EXPECT_EQ(ours.Notes[i].Duration, expected[i].Duration) << i;
        EXPECT_EQ(ours.Notes[i].Text, expected[i].Text) << i;
    }
}

TEST(EdflibDifferential, TheReferenceAndTestDataFiles)
{
    const std::string data = std::string(PULX_TEST_DATA);
    const struct {
        const char* Name;
        size_t Notes;
    } files[] = {{"h05", 0}, {"ann2", 7}, {"annonly", 3}, {"yr84", 0}};
    for (const auto& f : files) {
        ExpectSameReading(data + "/wfdb-reference/edf/" + f.Name + ".edf", f.Notes);
    }
    // (EDFlib refuses test_generator_2.edf as a format error; edf2mit's
    // reading of it is the check there.)
    ExpectSameReading(data + "/edf/test_edfann.edf", 856);
}

// EDF+ files that EDFlib writes: data records of 0.7 s (signals at 10 and
// 4.29 Hz), 0.5 s and 1 s, with annotations (UTF-8 and a duration among
// them).
TEST(EdflibDifferential, FilesEdflibWrites)
{
    const struct {
        const char* Name;
        int Duration;                   // EDFlib's units of 10 us
        std::vector<int> SamplesPerRecord;
        int Records;
    } cases[] = {
        {"r07", 70000, {7, 3}, 20},
        {"r05", 50000, {125, 5, 50}, 8},
        {"r1", 100000, {500, 256}, 3},
    };
    CTempFolder in;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = in.Path(std::string(c.Name) + ".edf");
        const int signals = int(c.SamplesPerRecord.size());
        const int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS, signals);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(edf_set_datarecord_duration(handle, c.Duration), 0);
        for (int s = 0; s < signals; ++s) {
            ASSERT_EQ(edf_set_samplefrequency(handle, s, c.SamplesPerRecord[size_t(s)]), 0);
            ASSERT_EQ(edf_set_physical_maximum(handle, s, 5.0 + s), 0);
            ASSERT_EQ(edf_set_physical_minimum(handle, s, -5.0), 0);
            ASSERT_EQ(edf_set_digital_maximum(handle, s, 2047), 0);
            ASSERT_EQ(edf_set_digital_minimum(handle, s, -2048), 0);
            ASSERT_EQ(edf_set_physical_dimension(handle, s, "mV"), 0);
            ASSERT_EQ(edf_set_label(handle, s, ("lead " + std::to_string(s)).c_str()), 0);
        }
        for (int r = 0; r < c.Records; ++r) {
            for (int s = 0; s < signals; ++s) {
                std::vector<short> samples(size_t(c.SamplesPerRecord[size_t(s)]));
                for (size_t k = 0; k < samples.size(); ++k) {
                    samples[k] = short((r * 131 + int(k) * 37 + s * 1000) % 4096 - 2048);
                }
                ASSERT_EQ(edfwrite_digital_short_samples(handle, samples.data()), 0);
            }
        }
        // Onsets and durations in 100-us units.
        ASSERT_EQ(edfwrite_annotation_utf8(handle, 0, -1, "start"), 0);
        ASSERT_EQ(edfwrite_annotation_utf8(handle, 12345, 2500, "\xC3\x9C" "bergang"), 0);
        ASSERT_EQ(edfwrite_annotation_utf8(handle, 21000, -1, "late beat"), 0);
        ASSERT_EQ(edfclose_file(handle), 0);
        ExpectSameReading(path, 3);
    }
}

} // namespace

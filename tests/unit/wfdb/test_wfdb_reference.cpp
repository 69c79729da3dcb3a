// The readers and the amplitude measurement against WFDB's own readings of
// the edge records in tests/data/wfdb-reference (its README says how each was
// made): skewed signals, each format's invalid value, sigamp's figures.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wfdb/annotation.h"
#include "wfdb/header.h"
#include "wfdb/sigamp.h"
#include "wfdb/signal.h"
#include "wfdb_fixture.h"
#include "wfdb_reference.h"

namespace {

CHeaderPtr OpenReference(const std::string& group, const std::string& record)
{
    const std::string directory = WfdbReferenceDirectory(group);
    CHeaderPtr header(WFDBReadHeader((directory + "/" + record + ".hea").c_str()));
    if (header && !WFDBLoadSignal(directory.c_str(), header.get())) {
        header.reset();
    }
    return header;
}

// Every frame as the table's NextSampleEx gives it (a signal's samples of a
// frame averaged), from where the record stands.
std::vector<std::vector<long>> MeanFrames(WFDB_HEADER* header)
{
    std::vector<std::vector<long>> frames;
    std::vector<int32_t> frame(static_cast<size_t>(header->NumberOfSignals));
    while (GetSignalHandler(header)->NextSampleEx(header, frame.data(), 1) == 1) {
        frames.emplace_back(frame.begin(), frame.end());
    }
    return frames;
}

// WFDB's raw printout with the library's marker for a sample it lacks.
std::vector<std::vector<long>> WfdbRaw(const std::string& group, const std::string& file)
{
    std::vector<std::vector<long>> frames = ReadWfdbRawSamples(WfdbReferenceDirectory(group) + "/" + file);
    for (auto& frame : frames) {
        for (long& value : frame) {
            if (value == -32768) {
                value = WFDB_INVALID_SAMPLE;
            }
        }
    }
    return frames;
}

TEST(WfdbReferenceSkew, SignalsOfOneSamplePerFrameAreDeskewedAsWfdbDeskewsThem)
{
    // sk16: skews 0, 3 and 7; WFDB delivers 993 of the 1000 stored frames,
    // frame t holding stored frames t, t + 3 and t + 7.
    CHeaderPtr header = OpenReference("skew", "sk16");
    ASSERT_TRUE(header);
    const auto expected = WfdbRaw("skew", "sk16_raw.txt");
    ASSERT_EQ(expected.size(), 993u);
    EXPECT_EQ(MeanFrames(header.get()), expected);
    EXPECT_EQ(WFDBStoredFrames(header.get()), 993);
    // A seek lands on the deskewed frame, also after reading on to the end.
    for (int frame : {500, 0, 992, 7, 993}) {
        ASSERT_TRUE(WFDBSeekFrame(header.get(), frame)) << frame;
        const auto rest = MeanFrames(header.get());
        ASSERT_EQ(rest.size(), expected.size() - static_cast<size_t>(frame)) << frame;
        if (!rest.empty()) {
            EXPECT_EQ(rest.front(), expected[static_cast<size_t>(frame)]) << frame;
        }
    }
}

TEST(WfdbReferenceSkew, SeveralSamplesPerFrameAreDeskewedInWholeFrames)
{
    // skmf: signal 0 is 212x2:5, a skew of 5 samples taken as 3 frames;
    // 718 of 721 frames.
    CHeaderPtr header = OpenReference("skew", "skmf");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Signal[0].Skew, 3);
    // Without -H: signal 0 is the mean of its two samples, rounded half up.
    EXPECT_EQ(MeanFrames(header.get()), WfdbRaw("skew", "skmf_raw.txt"));
    // With -H: every sample, two rows per frame (the second repeats signal 1).
    const auto rows = WfdbRaw("skew", "skmf_rawH.txt");
    ASSERT_EQ(rows.size(), 2u * 718);
    ASSERT_TRUE(WFDBSeekFrame(header.get(), 0));
    int32_t frame[3];
    for (size_t f = 0; f < 718; ++f) {
        ASSERT_EQ(WFDBNextFrameRaw(header.get(), frame, 1), 1) << f;
        EXPECT_EQ(frame[0], rows[2 * f][0]) << "frame " << f;
        EXPECT_EQ(frame[1], rows[2 * f + 1][0]) << "frame " << f;
        EXPECT_EQ(frame[2], rows[2 * f][1]) << "frame " << f;
    }
    EXPECT_EQ(WFDBNextFrameRaw(header.get(), frame, 1), 0);
}

TEST(WfdbReferenceSkew, ChecksumsCoverTheStoredFrames)
{
    for (const char* record : {"sk16", "skmf"}) {
        CHeaderPtr header = OpenReference("skew", record);
        ASSERT_TRUE(header) << record;
        EXPECT_TRUE(WFDBVerifyChecksums(header.get())) << record;
    }
}

struct INVALID_CASE {
    const char* Record;
    // (frame, signal) of the stored value -32768 that WFDB cannot tell from
    // its own invalid marker in formats 24 and 32: the library reads it as
    // the value it is.
    std::vector<std::pair<size_t, size_t>> Values;
};

const INVALID_CASE kInvalidCases[] = {
    {"iv212", {}}, {"iv310", {}}, {"iv311", {}}, {"iv8", {}}, {"iv80", {}},
    {"iv16", {}},  {"iv61", {}},  {"iv160", {}}, {"iv24", {{1500, 0}, {1600, 1}}}, {"iv32", {{1000, 0}, {1001, 1}}},
};

TEST(WfdbReferenceInvalid, EachFormatsInvalidValueIsASampleTheRecordLacks)
{
    for (const INVALID_CASE& c : kInvalidCases) {
        SCOPED_TRACE(c.Record);
        CHeaderPtr header = OpenReference("invalid", c.Record);
        ASSERT_TRUE(header);
        auto expected = WfdbRaw("invalid", std::string(c.Record) + "_raw.txt");
        for (const auto& at : c.Values) {
            ASSERT_EQ(expected[at.first][at.second], WFDB_INVALID_SAMPLE);
            expected[at.first][at.second] = -32768;
        }
        EXPECT_EQ(MeanFrames(header.get()), expected);
        EXPECT_TRUE(WFDBVerifyChecksums(header.get())) << "the sums are of the stored values";
    }
}

TEST(WfdbReferenceInvalid, PhysicalValuesOfMissingSamplesAreNaN)
{
    // rdsamp -P prints "-" where it has no sample.
    CHeaderPtr header = OpenReference("invalid", "iv212");
    ASSERT_TRUE(header);
    const auto rows = ReadWfdbPrintout(WfdbReferenceDirectory("invalid") + "/iv212_P.txt");
    ASSERT_EQ(rows.size(), 900u);
    double values[3];
    int missing = 0;
    for (size_t f = 0; f < rows.size(); ++f) {
        ASSERT_EQ(WFDBNextSample(header.get(), values, 1), 1);
        for (size_t s = 0; s < 3; ++s) {
            const std::string& text = rows[f][s + 1];
            if (text == "-") {
                ++missing;
                EXPECT_TRUE(std::isnan(values[s])) << "frame " << f << " signal " << s;
            } else {
                EXPECT_NEAR(values[s], std::stod(text), 5e-9) << "frame " << f << " signal " << s;
            }
        }
    }
    EXPECT_EQ(missing, 43);
}

// sigamp's figures as WFDB prints them (%g): the amplitudes, or one line of
// measurements.
std::vector<std::string> Printed(const double* values, size_t count)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", values[i]);
        texts.emplace_back(text);
    }
    return texts;
}

struct SIGAMP_CASE {
    const char* Group;
    const char* Record;
    bool Beats;            // measured about the beats of R.atr
    int Window;            // RMS window in frames (-w); 0: one second
    const char* Expected;  // sigamp's printout without -v, or null
    const char* Measures;  // with -v: one line per measurement, then the trimmed mean
};

const SIGAMP_CASE kSigampCases[] = {
    // One-second RMS windows at 250 and 1000 Hz.
    {"sigamp", "sa250", false, 0, "sa250_rms.txt", "sa250_rmsv.txt"},
    {"sigamp", "sa1k", false, 0, "sa1k_rms.txt", "sa1k_rmsv.txt"},
    // Invalid samples count as the sample before them.
    {"sigamp", "sa250i", false, 0, "sa250i_rms.txt", "sa250i_rmsv.txt"},
    // Windows of 360 frames, as -w s360 asks.
    {"sigamp", "sa250", false, 360, nullptr, "sa250_w360.txt"},
    {"sigamp", "sa1k", false, 360, nullptr, "sa1k_w360.txt"},
    {"sigamp", "sa250i", false, 360, nullptr, "sa250i_w360.txt"},
    // Peak to peak within 13 frames (0.05 s rounded) at 250 Hz, 50 at 1000 Hz;
    // a window before the start taken from its absolute value, one past the
    // end ending the measurement.
    {"sigamp", "sa250", true, 0, "sa250_p2p.txt", "sa250_p2pv.txt"},
    {"sigamp", "sa1k", true, 0, "sa1k_p2p.txt", "sa1k_p2pv.txt"},
    {"sigamp", "sa250i", true, 0, "sa250i_p2p.txt", "sa250i_p2pv.txt"},
};

TEST(WfdbReferenceSigamp, FiguresAsWfdbPrintsThem)
{
    for (const SIGAMP_CASE& c : kSigampCases) {
        SCOPED_TRACE(std::string(c.Record) + (c.Beats ? " p2p" : " rms"));
        CHeaderPtr header = OpenReference(c.Group, c.Record);
        ASSERT_TRUE(header);
        const std::string directory = WfdbReferenceDirectory(c.Group) + "/";
        if (c.Beats) {
            ASSERT_TRUE(WFDBLoadAnnotation((directory + c.Record + ".atr").c_str(), header.get()));
        }
        const size_t signals = static_cast<size_t>(header->NumberOfSignals);
        std::vector<double> rows(signals * static_cast<size_t>(g_nRunMax));
        std::vector<double*> arrays;
        for (size_t i = 0; i < signals; ++i) {
            arrays.push_back(rows.data() + i * static_cast<size_t>(g_nRunMax));
        }
        SIGAMP_LIMITS limits;
        limits.Window = c.Window;
        const int made = c.Beats ? sigamp_p2p(header.get(), arrays.data(), limits)
                                 : sigamp_rms(header.get(), arrays.data(), limits);
        const auto lines = ReadWfdbPrintout(directory + c.Measures);
        ASSERT_EQ(lines.size(), static_cast<size_t>(made) + 1) << "one line per measurement and the trimmed mean";
        for (int run = 0; run < made; ++run) {
            std::vector<double> measured;
            for (size_t i = 0; i < signals; ++i) {
                measured.push_back(arrays[i][run]);
            }
            const std::vector<std::string>& line = lines[static_cast<size_t>(run)];
            EXPECT_EQ(Printed(measured.data(), signals), std::vector<std::string>(line.begin() + 1, line.end()))
                << "measurement " << run;
        }

        ASSERT_TRUE(WFDBSeekFrame(header.get(), 0));
        double* amplitude = nullptr;
        ASSERT_EQ(sigamp(header.get(), &amplitude, limits, nullptr), static_cast<int>(signals));
        const std::vector<std::string> printed = Printed(amplitude, signals);
        WFDBMemFree(amplitude);
        const std::vector<std::string>& trimmed = lines.back(); // "Trimmed mean" and the figures
        ASSERT_EQ(trimmed.size(), signals + 2);
        EXPECT_EQ(printed, std::vector<std::string>(trimmed.begin() + 2, trimmed.end()));
        if (c.Expected != nullptr) {
            EXPECT_EQ(printed, ReadWfdbPrintout(directory + c.Expected).at(0));
        }
    }
}

TEST(WfdbReferenceSigamp, Record100sGivesWfdbsExpectedFigures)
{
    // PhysioNet's own test package expects "\t294.221\t195.279" of
    // sigamp -r 100s -a atr.
    const std::string directory = RecordDirectory();
    CHeaderPtr header(WFDBReadHeader((directory + "/100s.hea").c_str()));
    ASSERT_TRUE(header);
    ASSERT_TRUE(WFDBLoadSignal(directory.c_str(), header.get()));
    ASSERT_TRUE(WFDBLoadAnnotation((directory + "/100s.atr").c_str(), header.get()));
    double* amplitude = nullptr;
    ASSERT_EQ(sigamp(header.get(), &amplitude), 2);
    const std::vector<std::string> printed = Printed(amplitude, 2);
    WFDBMemFree(amplitude);
    EXPECT_EQ(printed, ReadWfdbPrintout(WfdbReferenceDirectory("checkpkg") + "/sigamp.out").at(0));
}

} // namespace

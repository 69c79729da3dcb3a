// The amplitude measurement against WFDB's own sigamp printouts of the edge
// records in tests/data/wfdb-reference (its README says how each was made),
// and against the figures of WFDB's test package for record 100s.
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
        CHeaderPtr header = OpenReferenceRecord(WfdbReferenceDirectory(c.Group), c.Record);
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

// The readers and the amplitude measurement against WFDB's own readings of
// the edge records in tests/data/wfdb-reference (its README says how each was
// made): skewed signals, each format's invalid value (sigamp's figures:
// test_sigamp_reference.cpp).
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wfdb/header.h"
#include "wfdb/signal.h"
#include "wfdb_fixture.h"
#include "wfdb_reference.h"

namespace {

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
    CHeaderPtr header = OpenReferenceRecord(WfdbReferenceDirectory("skew"), "sk16");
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
    CHeaderPtr header = OpenReferenceRecord(WfdbReferenceDirectory("skew"), "skmf");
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
        CHeaderPtr header = OpenReferenceRecord(WfdbReferenceDirectory("skew"), record);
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
        CHeaderPtr header = OpenReferenceRecord(WfdbReferenceDirectory("invalid"), c.Record);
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
    CHeaderPtr header = OpenReferenceRecord(WfdbReferenceDirectory("invalid"), "iv212");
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

} // namespace

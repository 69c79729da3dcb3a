// Every kind of WFDB record on the virtual simulator: each signal format,
// the header's optional fields, several samples per frame and multi-segment
// records play code for code what their signal files hold.
#include "e2e/play_fixture.h"

#include <cmath>
#include <cstring>

#include "engine/record.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

namespace {

struct FORMAT_CASE {
    const char* Record;   // in tests/data/wfdb-formats, or Folder
    uint32_t Rate;        // what the record plays at
    int StartSecond;
    double Seconds;       // how much of it is played
    const char* Folder = "wfdb-formats";
};

void PrintTo(const FORMAT_CASE& c, std::ostream* os)
{
    *os << c.Record;
}

// The outputs of the signal names these records use (others play nothing);
// a record whose signals have no names plays its first two on II and V5.
int OutputOf(const char* description, long index)
{
    if (description[0] == '\0') {
        return index == 0 ? 1 : (index == 1 ? 10 : -1);
    }
    static const struct {
        const char* Name;
        int Lead; // signal-frame index: 0 I, 1 II, 6..11 V1..V6
    } kLeads[] = {{"MLII", 1}, {"V5", 10}, {"i", 0},  {"ii", 1}, {"v1", 6},     {"v2", 7},      {"v3", 8},
                  {"v4", 9},   {"v5", 10}, {"v6", 11}, {"II", 1}, {"V", 6}, {"ECG I", 0}, {"ECG II", 1}};
    for (const auto& lead : kLeads) {
        if (std::strcmp(lead.Name, description) == 0) {
            return lead.Lead;
        }
    }
    return -1;
}

// The lead values of every sample of the record at its full resolution, read
// through the toolkit's reader: each frame gives the largest samples per frame
// of its signals, a signal with fewer holding each sample until its next one;
// invalid samples (stored as the format's invalid value, a gap of a
// multi-segment record) play as 0 mV.
std::vector<std::array<double, 12>> RecordLeads(const std::string& folder, const std::string& path, uint64_t samples)
{
    std::vector<std::array<double, 12>> leads;
    WFDB_HEADER* wfdb = WFDBReadHeader(path.c_str());
    EXPECT_NE(wfdb, nullptr) << path;
    if (wfdb == nullptr) {
        return leads;
    }
    EXPECT_TRUE(WFDBLoadSignal(folder.c_str(), wfdb));
    const int frameSize = WFDBFrameSize(wfdb);
    int most = 1;
    for (long s = 0; s < wfdb->NumberOfSignals; ++s) {
        most = std::max(most, static_cast<int>(wfdb->Signal[s].SamplesPerFrame));
    }
    std::vector<int32_t> frame(static_cast<size_t>(frameSize));
    while (leads.size() < samples && WFDBNextFrameRaw(wfdb, frame.data(), 1) == 1) {
        for (int j = 0; j < most; ++j) {
            std::array<double, 12> values{};
            size_t offset = 0;
            for (long s = 0; s < wfdb->NumberOfSignals; ++s) {
                const WFDB_SIGNAL& signal = wfdb->Signal[s];
                const int spf = signal.SamplesPerFrame;
                const int32_t v = frame[offset + static_cast<size_t>(j * spf / most)];
                offset += static_cast<size_t>(spf);
                const int lead = OutputOf(signal.Description, s);
                if (lead < 0 || v == WFDB_INVALID_SAMPLE) {
                    continue;
                }
                const double scale = signal.ADCUnit == 'u' ? 1.0 / 1000.0 : 1.0;
                values[static_cast<size_t>(lead)] = (v - signal.ADCBaseLine) / signal.ADCGain * scale;
            }
            leads.push_back(values);
        }
    }
    WFDBFreeHeader(wfdb);
    return leads;
}

class WfdbFormatPlay : public PlayE2ETest, public ::testing::WithParamInterface<FORMAT_CASE> {};

TEST_P(WfdbFormatPlay, DevicePlaysTheRecordsSamples)
{
    const FORMAT_CASE& c = GetParam();
    CVirtualSimulator& sim = ConnectSim();
    const std::string folder = std::string(PULX_TEST_DATA "/") + c.Folder;
    const std::string path = folder + "/" + c.Record + ".hea";
    ECG_HEADER* header = PULXLoadMITHeader(path.c_str());
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->SamplingFrequency, static_cast<long>(c.Rate));
    const uint64_t count = static_cast<uint64_t>((c.StartSecond + c.Seconds) * c.Rate);
    ASSERT_GE(static_cast<uint64_t>(header->NumberOfSamples), count);
    header->NumberOfSamples = static_cast<long>(count);
    ECG_SIGNAL* signals = ECGHeaderSignals(header);
    if (signals[0].Description[0] == '\0') {
        signals[0].Lead = LEAD_II;
        signals[1].Lead = LEAD_V5;
        PULXUpdateECGHeaderMappingLead(header);
    }
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    PULXFreeECGHeader(header);

    const std::vector<std::array<double, 12>> leads = RecordLeads(folder, path, count);
    ASSERT_EQ(leads.size(), count);
    std::vector<std::array<int, 8>> expected;
    for (uint64_t n = static_cast<uint64_t>(c.StartSecond) * c.Rate; n < count; ++n) {
        expected.push_back(ExpectedCodes(leads[n], 0.0, 5.0, 12));
    }

    ASSERT_TRUE(PULXOutputWaveform(c.StartSecond, RecordReport, RecordDelay));
    ASSERT_TRUE(WaitForEndReport(static_cast<unsigned>(c.Seconds * 1000) + kWaitMs));
    ASSERT_TRUE(sim.WaitForFrames(expected.size(), kWaitMs));
    PULXStopOutput();
    ExpectPlayedFrames(sim, expected, c.Rate, true);
}

const FORMAT_CASE kFormatCases[] = {
    {"fmt8", 360, 0, 1.0},     {"fmt16", 360, 0, 1.0},     {"fmt24", 360, 0, 1.0},
    {"fmt32", 360, 0, 1.0},    {"fmt61", 360, 0, 1.0},     {"fmt80", 360, 0, 1.0},
    {"fmt160", 360, 0, 1.0},   {"fmt212", 360, 0, 1.0},    {"fmt310", 360, 0, 1.0},
    {"fmt311", 360, 5, 1.0},   {"manysig", 1000, 0, 1.0},  {"mfreq", 1000, 0, 1.0},
    {"edflike", 200, 1, 1.0},  {"multiseg", 360, 2, 3.0},  {"varlayout", 360, 2, 3.0},
    {"q_nsamp0", 360, 9, 1.0}, {"q_nosamp", 360, 0, 1.0},  {"q_nofreq", 250, 0, 1.0},
    {"q_offset", 360, 0, 1.0}, {"q_f8noinit", 360, 0, 1.0}, {"q_uV", 360, 0, 1.0},
    {"q_crlf", 360, 0, 1.0},   {"q_noinit", 360, 0, 1.0},  {"q_nocksum", 360, 0, 1.0},
    {"q_basetime", 360, 0, 1.0}, {"q_counter", 360, 0, 1.0},
    // Samples stored as 212's invalid value play as 0 mV: iv212's in frames
    // 0, 1 and 100-104, v102s's lead II at 22.364 s.
    {"iv212", 300, 0, 1.0, "wfdb-reference/invalid"}, {"v102s", 250, 22, 1.0, "wfdb"},
};

// f257 (257.5 Hz, 772 frames) plays at 257.5 Hz, not at 257: the device's
// clock is set within 0.01 Hz of it, every frame plays its codes, and the
// reports end at 2.998 s, the length wfdbdesc gives it (f257_desc.txt).
class FractionalRatePlay : public PlayE2ETest {};

TEST_F(FractionalRatePlay, RecordPlaysAtItsWrittenRate)
{
    CVirtualSimulator& sim = ConnectSim();
    const std::string folder = PULX_TEST_DATA "/wfdb-reference/freq";
    const std::string path = folder + "/f257.hea";
    ECG_HEADER* header = PULXLoadMITHeader(path.c_str());
    ASSERT_NE(header, nullptr);
    const uint64_t count = static_cast<uint64_t>(header->NumberOfSamples);
    ASSERT_EQ(count, 772u);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    PULXFreeECGHeader(header);
    const std::vector<std::array<double, 12>> leads = RecordLeads(folder, path, count);
    ASSERT_EQ(leads.size(), count);
    std::vector<std::array<int, 8>> expected;
    for (const std::array<double, 12>& frame : leads) {
        expected.push_back(ExpectedCodes(frame, 0.0, 5.0, 12));
    }

    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    ASSERT_TRUE(WaitForEndReport(3000 + kWaitMs));
    ASSERT_TRUE(sim.WaitForFrames(expected.size(), kWaitMs));
    const SIM_COUNTERS counters = sim.Counters();
    PULXStopOutput();
    ExpectPlayedFrames(sim, expected, 257.5, true);
    EXPECT_NEAR(counters.NominalRate, 257.5, 0.01);
    EXPECT_NEAR(sim.Capture().Runs[0].Rate, 257.5, 0.01);
    std::printf("f257: nominal %.4f Hz, measured %.4f Hz\n", counters.NominalRate, counters.MeasuredRate);

    const std::vector<REPORT> reports = Reports();
    ASSERT_EQ(reports.size(), count + 1);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_DOUBLE_EQ(reports[i].Position, i / 257.5) << i;
        ASSERT_FALSE(reports[i].End) << i;
    }
    EXPECT_TRUE(reports.back().End);
    EXPECT_DOUBLE_EQ(reports.back().Position, count / 257.5);
    EXPECT_EQ(std::lround(reports.back().Position * 1000), 2998); // wfdbdesc: 0:02.998
}

INSTANTIATE_TEST_SUITE_P(Records, WfdbFormatPlay, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FORMAT_CASE>& info) { return info.param.Record; });

} // namespace

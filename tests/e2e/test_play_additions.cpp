// A DC offset and a mains interference added to a record played from its
// files, an atlas record and a generator: the virtual simulator captures,
// code for code, the source's own values plus the offset and the mains of
// each sample, on every output; the reports show the same sums.
#include "e2e/play_fixture.h"

#include <cmath>

#include "engine/file_record.h"
#include "engine/record.h"
#include "interface/toolkit.h"

namespace {

constexpr double kOffset = 0.5;           // mV
constexpr double kMainsFrequency = 50.0;  // Hz
constexpr double kMainsAmplitude = 0.3;   // mV peak to peak

enum ADDED_SOURCE { ADDED_FILE_RECORD, ADDED_ATLAS, ADDED_SINE };

struct ADDED_CASE {
    const char* Name;
    ADDED_SOURCE Source;
    uint32_t Rate;
};

void PrintTo(const ADDED_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

class PlayAdditions : public PlayE2ETest, public ::testing::WithParamInterface<ADDED_CASE> {};

// What sample n carries besides its source: the offset and the mains.
double Added(uint64_t n, double rate)
{
    double cycles = static_cast<double>(n) * (kMainsFrequency / rate);
    cycles -= std::floor(cycles);
    return kOffset + kMainsAmplitude / 2.0 * std::sin(6.283185307179586 * cycles);
}

void LoadAddedSource(ADDED_SOURCE source)
{
    switch (source) {
    case ADDED_FILE_RECORD: {
        ECG_HEADER* header = PULXLoadMITHeader(PULX_TEST_DATA "/wfdb/100.hea");
        ASSERT_NE(header, nullptr);
        ASSERT_TRUE(PULXLoadMITDatabase(header));
        ASSERT_TRUE(HasFileRecord());
        PULXFreeECGHeader(header);
        break;
    }
    case ADDED_ATLAS: {
        ECG_HEADER* header = PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_NOISE_NONE);
        ASSERT_NE(header, nullptr);
        PULXFreeECGHeader(header);
        break;
    }
    case ADDED_SINE:
        ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 7.0, 3.0));
        break;
    }
}

TEST_P(PlayAdditions, DevicePlaysTheSourcePlusTheOffsetAndTheMainsOfEachSample)
{
    const ADDED_CASE& c = GetParam();
    CVirtualSimulator& sim = ConnectSim();
    LoadAddedSource(c.Source);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(g_nSampleRate, c.Rate);
    constexpr int kSeconds = 2;
    const size_t frames = static_cast<size_t>(kSeconds) * c.Rate;
    // The source's own values, then the sum that each output must carry:
    // I, II and V1..V6 each the value plus what is added.
    const std::vector<std::array<double, 12>> own = PreviewSamples(0, kSeconds);
    ASSERT_GE(own.size(), frames);
    std::vector<std::array<double, 12>> summed(own.begin(), own.begin() + static_cast<long>(frames));
    std::vector<std::array<int, 8>> expected;
    bool changed = false;
    for (size_t n = 0; n < frames; ++n) {
        const double added = Added(n, c.Rate);
        for (size_t lead : {0, 1, 6, 7, 8, 9, 10, 11}) {
            summed[n][lead] += added;
        }
        expected.push_back(ExpectedCodes(summed[n], 0.0, 5.0, 12));
        changed = changed || expected.back() != ExpectedCodes(own[n], 0.0, 5.0, 12);
    }
    ASSERT_TRUE(changed);

    ASSERT_TRUE(ToolkitAddToPlay(kOffset, kMainsFrequency, kMainsAmplitude));
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    ASSERT_TRUE(sim.WaitForFrames(frames + 10, static_cast<unsigned>(kSeconds * 1000) + kWaitMs));
    ASSERT_TRUE(WaitForLog([frames](HOST_LOG& log) { return log.Reports.size() >= frames; }, kWaitMs));
    PULXStopOutput();
    ExpectPlayedFrames(sim, expected, c.Rate, false);

    // The reports show what played: I and II as summed, III none of it, aVR
    // minus it, a chest lead all of it.
    const std::vector<REPORT> reports = Reports();
    for (size_t n = 0; n < frames; n += 7) {
        const double added = Added(n, c.Rate);
        EXPECT_NEAR(reports[n].Signal[0], summed[n][0], 1e-9) << "sample " << n;
        EXPECT_NEAR(reports[n].Signal[1], summed[n][1], 1e-9) << "sample " << n;
        EXPECT_NEAR(reports[n].Signal[2], own[n][2], 1e-9) << "sample " << n;
        EXPECT_NEAR(reports[n].Signal[3], own[n][3] - added, 1e-9) << "sample " << n;
        EXPECT_NEAR(reports[n].Signal[7], summed[n][7], 1e-9) << "sample " << n;
    }
}

const ADDED_CASE kAddedCases[] = {
    {"RecordFromItsFiles", ADDED_FILE_RECORD, 360},
    {"AtlasRecord", ADDED_ATLAS, 1000},
    {"SineGenerator", ADDED_SINE, 1000},
};

INSTANTIATE_TEST_SUITE_P(Sources, PlayAdditions, ::testing::ValuesIn(kAddedCases),
                         [](const ::testing::TestParamInfo<ADDED_CASE>& info) { return info.param.Name; });

} // namespace

// Noise-test loading: the stress-test record of record 100 loaded through the
// MIT loader, its clean start and alternating noisy segments, the configured
// form, and no temporary folder or file left behind on any path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loader_files.h"
#include "loaders/noise_test.h"
#include "platform/file_util.h"
#include "unit/engine/engine_state.h"
#include "unit/wfdb/toolkit_files.h"
#include "wfdb/nst.h"

namespace {

class NoiseTestLoad : public EngineTest {
protected:
    CTempFolder m_folder;
    // The library's temporary directory for these tests: the folders a load
    // makes there are this test's alone, whatever runs beside it.
    CTempFolder m_temporary;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(SetTempDirectory(m_temporary.Path().c_str()));
        WFDBNoiseTestExResetNoise();
    }
    void TearDown() override
    {
        WFDBNoiseTestExResetNoise();
        WFDBNoiseTestExSetSignal("");
        SetTempDirectory(nullptr);
        EngineTest::TearDown();
    }

    // Every folder and file the loads made is gone once they have returned.
    void ExpectNothingLeft()
    {
        const std::vector<std::string> left = m_temporary.Files();
        EXPECT_TRUE(left.empty()) << "left in the temporary directory: " << left.front();
    }
};

TEST_F(NoiseTestLoad, Record100WithNoise)
{
    const std::string input = RealRecordPath("100.hea");
    const std::string noise = WriteNoiseRecord(m_folder, "noise", 360 * 120);
    HeaderGuard header(LoadDatabaseNoiseTest(input.c_str(), noise.c_str(), 6));
    ASSERT_NE(header.get(), nullptr);
    ExpectNothingLeft();
    EXPECT_STREQ(header->RecordName, "pulx");
    ASSERT_EQ(header->NumberOfSignals, 2);
    EXPECT_EQ(header->SamplingFrequency, 360);
    EXPECT_EQ(header->NumberOfSamples, 650000);
    EXPECT_EQ(g_WaveformType, WT_MIT);
    // Played on the leads the input's descriptions select: MLII and V5.
    EXPECT_STREQ(header->Signal[0].Description, "MLII");
    EXPECT_EQ(header->Signal[0].Lead, LEAD_II);
    EXPECT_EQ(header->Signal[1].Lead, LEAD_V5);
    EXPECT_EQ(g_ECGMappingLead[LEAD_II], 0);
    EXPECT_EQ(g_ECGMappingLead[LEAD_V5], 1);

    const auto in = ReadRawFrames(input);
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE("signal " + std::to_string(j));
        const std::vector<double> loaded = EngineBuffer(j);
        ASSERT_EQ(loaded.size(), in.size());
        // The first five minutes: the input less its baseline, in mV.
        for (size_t f = 0; f < 108000; ++f) {
            ASSERT_DOUBLE_EQ(loaded[f], (in[f][j] - 1024) / 200.0) << f;
        }
        // Then segments of 43200 frames: noisy, clean (the input shifted by
        // a constant), noisy, ...
        for (size_t start = 108000, segment = 0; start + 43200 <= in.size(); start += 43200, ++segment) {
            double spread = 0.0;
            const double offset = loaded[start] - (in[start][j] - 1024) / 200.0;
            for (size_t f = start; f < start + 43200; ++f) {
                spread = std::max(spread, std::fabs(loaded[f] - (in[f][j] - 1024) / 200.0 - offset));
            }
            if (segment % 2 == 0) {
                EXPECT_GT(spread, 0.05) << "segment from " << start << " carries no noise";
            } else {
                EXPECT_LT(spread, 1e-9) << "segment from " << start << " is not clean";
            }
        }
    }
}

TEST_F(NoiseTestLoad, ConfiguredFormLeavesItsConfiguration)
{
    const std::string input = RealRecordPath("100s.hea");
    const std::string a = WriteNoiseRecord(m_folder, "a", 4000, 2, 360, 80.0, 30.0, 3);
    const std::string b = WriteNoiseRecord(m_folder, "b", 5000, 1, 360, 0.0, 60.0, 4);
    WFDBNoiseTestExSetSignal(input.c_str());
    WFDBNoiseTestExAddNoise(a.c_str(), 6.0);
    WFDBNoiseTestExAddNoise(b.c_str(), 12.0);
    {
        HeaderGuard header(LoadDatabaseNoiseTest());
        ASSERT_NE(header.get(), nullptr);
        EXPECT_EQ(header->NumberOfSamples, 21600);
        // One minute: all of it before the first noisy segment.
        const auto in = ReadRawFrames(input);
        EXPECT_DOUBLE_EQ(EngineBuffer(1)[20000], (in[20000][1] - 1024) / 200.0);
    }
    EXPECT_EQ(g_vecNoiseItem.size(), 2u);
    EXPECT_EQ(g_strSignalFilePath, input);
    // It runs again the same way.
    HeaderGuard again(LoadDatabaseNoiseTest());
    EXPECT_NE(again.get(), nullptr);
    ExpectNothingLeft();
}

TEST_F(NoiseTestLoad, RatioReachesTheTestAsDecibels)
{
    const std::string input = WriteNoiseRecord(m_folder, "in", 360 * 420, 2, 360, 0.0, 400.0, 1);
    const std::string noise = WriteNoiseRecord(m_folder, "noise", 360 * 60, 2, 360, 30.0, 50.0, 2);
    std::vector<double> byInt;
    {
        HeaderGuard header(LoadDatabaseNoiseTest(input.c_str(), noise.c_str(), 6));
        ASSERT_NE(header.get(), nullptr);
        byInt = EngineBuffer(0);
    }
    // The one-call form left its one noise item configured.
    EXPECT_EQ(g_vecNoiseItem.size(), 1u);
    WFDBNoiseTestExSetSignal(input.c_str());
    WFDBNoiseTestExResetNoise();
    WFDBNoiseTestExAddNoise(noise.c_str(), 6.0);
    HeaderGuard header(LoadDatabaseNoiseTest());
    ASSERT_NE(header.get(), nullptr);
    EXPECT_EQ(EngineBuffer(0), byInt);
    EXPECT_NE(byInt[110000], ReadRawFrames(input)[110000][0] / 200.0);  // noise was added
}

TEST_F(NoiseTestLoad, FailuresLeaveNothingAndTheRecordAsItWas)
{
    const std::string input = RealRecordPath("100s.hea");
    const std::string noise = WriteNoiseRecord(m_folder, "noise", 1000);
    HeaderGuard loaded(LoadDatabaseNoiseTest(input.c_str(), noise.c_str(), 6));
    ASSERT_NE(loaded.get(), nullptr);
    const ENGINE_SNAPSHOT before = TakeEngineSnapshot();

    EXPECT_EQ(LoadDatabaseNoiseTest(input.c_str(), m_folder.Path("missing.hea").c_str(), 6), nullptr);
    EXPECT_EQ(LoadDatabaseNoiseTest(m_folder.Path("missing.hea").c_str(), noise.c_str(), 6), nullptr);
    EXPECT_EQ(LoadDatabaseNoiseTest(nullptr, nullptr, 6), nullptr);
    WFDBNoiseTestExResetNoise();
    EXPECT_EQ(LoadDatabaseNoiseTest(), nullptr);  // nothing configured
    ExpectEngineUnchanged(before);
    ExpectNothingLeft();
}

} // namespace

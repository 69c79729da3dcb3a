// A WFDB record played from its files on the virtual simulator plays what
// the same record loaded into buffers played: from a start second, through
// loop restarts across the reader's chunks, with a preview and the
// mapping changed while it plays.
#include "e2e/play_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_record.h"
#include "engine/frame_prep.h"
#include "engine/record.h"
#include "engine/sync.h"

namespace {

constexpr uint32_t kRate = 360;
constexpr long kSeconds = 8;      // 2880 samples: two chunks of the reader
constexpr int kStartSecond = 5;   // a lap of 3 s from sample 1800, across the chunk boundary at 2048

using CODES = std::array<int, 8>;

class FileRecordPlay : public PlayE2ETest {
protected:
    ECG_HEADER* LoadRecord(bool fileBacked)
    {
        g_bFileBackedRecords = fileBacked;
        ECG_HEADER* header = PULXLoadMITHeader(PULX_TEST_DATA "/wfdb/100.hea");
        EXPECT_NE(header, nullptr);
        if (header == nullptr) {
            return nullptr;
        }
        header->NumberOfSamples = kSeconds * kRate;
        EXPECT_TRUE(PULXLoadMITDatabase(header));
        EXPECT_EQ(HasFileRecord(), fileBacked);
        g_bFileBackedRecords = true;
        return header;
    }

    // The codes of every sample under the header's mapping as it stands.
    static std::vector<CODES> CodesOfEverySample()
    {
        CAutoCriticalSection lock(g_CriticalSection);
        std::vector<CODES> codes(static_cast<size_t>(g_nSampleCount));
        for (uint64_t n = 0; n < g_nSampleCount; ++n) {
            g_nSampleCurrent = n;
            PrepareRawData(codes[n].data());
        }
        g_nSampleCurrent = 0;
        return codes;
    }

    // Plays the record on MLII and V5, then on I and II.
    static void SwapTheLeads(ECG_HEADER* header)
    {
        ECGHeaderSignals(header)[0].Lead = LEAD_I;
        ECGHeaderSignals(header)[1].Lead = LEAD_II;
        PULXUpdateECGHeaderMappingLead(header);
    }
};

TEST_F(FileRecordPlay, LoopFromAStartSecondAndAMappingChangedWhilePlaying)
{
    CVirtualSimulator& sim = ConnectSim();
    // What the buffered load gives, under the record's mapping and the other.
    ECG_HEADER* buffered = LoadRecord(false);
    ASSERT_NE(buffered, nullptr);
    const std::vector<CODES> before = CodesOfEverySample();
    const std::vector<std::array<double, 12>> preview = PreviewSamples(0, 2);
    SwapTheLeads(buffered);
    const std::vector<CODES> after = CodesOfEverySample();
    PULXFreeECGHeader(buffered);
    ASSERT_NE(before[2000], after[2000]);

    ECG_HEADER* header = LoadRecord(true);
    ASSERT_NE(header, nullptr);
    PULXEnableLoop(true);
    ASSERT_TRUE(PULXOutputWaveform(kStartSecond, RecordReport, RecordDelay));
    // A preview while it plays gives what the buffers gave.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(PreviewSamples(0, 2), preview);
    const size_t laps = 3;
    const size_t lap = static_cast<size_t>(kSeconds - kStartSecond) * kRate;
    // A third into the second lap (4 s into the run on an idle machine).
    ASSERT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.FramesReceived >= lap + lap / 3; }, kWaitMs));
    SwapTheLeads(header);
    ASSERT_TRUE(sim.WaitForFrames(laps * lap, kWaitMs));
    PULXStopOutput();
    PULXEnableLoop(false);
    PULXFreeECGHeader(header);

    // Frame k plays sample 1800 + k mod 1080: under the record's mapping up
    // to the change, under the other after it.
    SIM_CAPTURE capture = sim.Capture();
    ASSERT_GE(capture.Frames.size(), laps * lap);
    size_t changed = 0;
    for (size_t k = 0; k < laps * lap; ++k) {
        const size_t n = static_cast<size_t>(kStartSecond) * kRate + k % lap;
        const CODES played = CapturedCodes(capture, k);
        if (changed == 0 && played != before[n]) {
            changed = k;
        }
        ASSERT_EQ(played, changed == 0 ? before[n] : after[n]) << "frame " << k << ", sample " << n;
    }
    // The change came in the second lap, after what the device had been
    // sent before it.
    EXPECT_GT(changed, lap + lap / 3);
    EXPECT_LT(changed, 2 * lap);
}

// A signal file cut after the load: what it no longer holds plays as 0 mV
// and is counted as lost, so a run that played it can say it did not play
// its record.
TEST_F(FileRecordPlay, ASignalFileCutAfterTheLoadIsCountedAsLost)
{
    ConnectSim();
    char folder[] = "/tmp/pulx_cut_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    for (const char* name : {"100.hea", "100.dat"}) {
        std::filesystem::copy_file(std::string(PULX_TEST_DATA "/wfdb/") + name, dir + "/" + name);
    }
    ECG_HEADER* header = PULXLoadMITHeader((dir + "/100.hea").c_str());
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(PULXLoadMITDatabase(header));
    ASSERT_TRUE(HasFileRecord());
    // Ten seconds stay (three bytes a frame); the run starts at 600 s,
    // beyond the chunks read ahead of the start.
    ASSERT_EQ(truncate((dir + "/100.dat").c_str(), 10 * kRate * 3), 0);
    const uint64_t before = FileRecordLostSamples();
    ASSERT_TRUE(PULXOutputWaveform(600, RecordReport, RecordDelay));
    WaitUntil([before] { return FileRecordLostSamples() != before; });
    PULXStopOutput();
    PULXFreeECGHeader(header);
    EXPECT_GT(FileRecordLostSamples(), before);
    std::filesystem::remove_all(dir);
}

} // namespace

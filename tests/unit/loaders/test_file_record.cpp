// WFDB records played from their files against the same records loaded into
// buffers: every DAC code and every reported value of every frame, on every
// test record, for every signal, in play order, in loops and at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_record.h"
#include "engine/frame_prep.h"
#include "engine/play_scale.h"
#include "engine/preview.h"
#include "loaders/mit.h"
#include "unit/engine/engine_state.h"

namespace {

// Every header under the test data folders.
std::vector<std::string> TestRecords()
{
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(PULX_TEST_DATA)) {
        if (entry.path().extension() == ".hea") {
            paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// What a frame gives at sample i: the DAC codes on the play thread's path and
// the twelve reported values.
struct FRAME_OUT {
    int Codes[8];
    double Signal[12];
};

FRAME_OUT FrameAt(uint64_t i)
{
    FRAME_OUT out{};
    g_nSampleCurrent = i;
    PrepareRawData(out.Codes);
    PrepareSignalData(i, out.Signal);
    return out;
}

// The mappings a record is compared under: its own, then signals 8b .. 8b+7
// on the eight outputs, so that every signal plays somewhere.
std::vector<std::vector<int>> Mappings(int signals)
{
    std::vector<std::vector<int>> mappings{CurrentMapping()};
    for (int b = 0; b < signals; b += 8) {
        std::vector<int> m(8);
        for (int k = 0; k < 8; ++k) {
            m[k] = b + k < signals ? b + k : -1;
        }
        mappings.push_back(m);
    }
    return mappings;
}

// Sample positions in the orders a run and a preview read them: straight
// through, a loop over the last few chunks (at least three, whatever the
// samples per frame) that wraps twice, and a seeded scatter.
std::vector<uint64_t> Positions(uint64_t count)
{
    std::vector<uint64_t> order;
    for (uint64_t i = 0; i < count; ++i) {
        order.push_back(i);
    }
    const uint64_t loop = 12 * kFileChunkFrames;
    const uint64_t start = count > 2 * loop ? count - loop : count / 2;
    for (int lap = 0; lap < 2; ++lap) {
        for (uint64_t i = start; i < count; ++i) {
            order.push_back(i);
        }
    }
    uint64_t x = 12345;
    for (int k = 0; k < 300; ++k) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        order.push_back((x >> 17) % count);
    }
    return order;
}

// The header's text without its comment lines: two headers that differ only
// in comments are one record.
std::string RecordText(const std::string& path)
{
    std::ifstream in(path);
    std::string text, line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] != '#') {
            text += line + "\n";
        }
    }
    return text;
}

class FileRecordTest : public EngineTest {
protected:
    void TearDown() override
    {
        g_bFileBackedRecords = true;
        EngineTest::TearDown();
    }

    // Loads path into buffers (fileBacked false) or from its files; false when
    // the record does not load.
    bool LoadRecord(const std::string& path, bool fileBacked, int32_t kind)
    {
        g_bFileBackedRecords = fileBacked;
        ECG_HEADER* header = LoadMITHeader(path.c_str());
        bool loaded = header != nullptr && LoadMITDatabase(header) == 1;
        FreeECGHeader(header);
        g_WaveformType = kind;
        return loaded && HasFileRecord() == fileBacked;
    }

    std::vector<FRAME_OUT> Play(const std::vector<int>& mapping, const std::vector<uint64_t>& order)
    {
        SetMapping(mapping);
        std::vector<FRAME_OUT> frames;
        frames.reserve(order.size());
        for (uint64_t i : order) {
            g_nStartPosition = static_cast<uint32_t>(order[order.size() / 2]);
            frames.push_back(FrameAt(i));
        }
        return frames;
    }
};

TEST_F(FileRecordTest, EveryFrameOfEveryTestRecordMatchesTheBufferedLoad)
{
    int compared = 0;
    std::set<std::string> seen;
    for (const std::string& path : TestRecords()) {
        SCOPED_TRACE(path);
        if (!seen.insert(RecordText(path)).second) {
            continue; // a copy of a record compared already, with other comments
        }
        if (!LoadRecord(path, false, WT_MIT)) {
            continue; // not a record the engine plays (no signal file, a segment's own header...)
        }
        const int signals = g_iECGSignalNumber;
        const uint64_t count = g_nSampleCount;
        if (count == 0) {
            continue;
        }
        const std::vector<std::vector<int>> mappings = Mappings(signals);
        const std::vector<uint64_t> all = Positions(count);
        // The EDF kinds build their chest codes their own way from the same
        // values: under the record's own mapping, on the first samples.
        for (int32_t kind : {WT_MIT, WT_EDF6, WT_EDF8}) {
            SCOPED_TRACE("kind " + std::to_string(kind));
            const size_t used = kind == WT_MIT ? mappings.size() : 1;
            const std::vector<uint64_t> order =
                kind == WT_MIT ? all : std::vector<uint64_t>(all.begin(), all.begin() + std::min<size_t>(all.size(), 8192));
            std::vector<std::vector<FRAME_OUT>> expected;
            ASSERT_TRUE(LoadRecord(path, false, kind));
            for (size_t m = 0; m < used; ++m) {
                expected.push_back(Play(mappings[m], order));
            }
            ASSERT_TRUE(LoadRecord(path, true, kind));
            ASSERT_EQ(g_nSampleCount, count);
            for (size_t m = 0; m < used; ++m) {
                SetMapping(mappings[m]);
                for (size_t k = 0; k < order.size(); ++k) {
                    g_nStartPosition = static_cast<uint32_t>(order[order.size() / 2]);
                    const FRAME_OUT got = FrameAt(order[k]);
                    // Bit for bit: the same codes and the same values.
                    if (std::memcmp(&got, &expected[m][k], sizeof(FRAME_OUT)) == 0) {
                        continue;
                    }
                    for (int c = 0; c < 8; ++c) {
                        EXPECT_EQ(got.Codes[c], expected[m][k].Codes[c]) << "channel " << c;
                    }
                    for (int c = 0; c < 12; ++c) {
                        EXPECT_EQ(got.Signal[c], expected[m][k].Signal[c]) << "lead " << c;
                    }
                    FAIL() << "mapping " << m << ", sample " << order[k];
                }
            }
        }
        ++compared;
    }
    // The single-segment formats, both multi-segment layouts and the PhysioNet records.
    EXPECT_GE(compared, 25);
}

TEST_F(FileRecordTest, HeaderAloneIsSilentAndANewLoadEndsTheFileRecord)
{
    ECG_HEADER* header = LoadMITHeader((std::string(PULX_TEST_DATA) + "/wfdb/100.hea").c_str());
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(ValidateECGData());
    EXPECT_EQ(LoadedSample(0, 1000), 0.0);
    ASSERT_EQ(LoadMITDatabase(header), 1);
    EXPECT_EQ(LoadedSample(0, 0), (995 - 1024) / 200.0);
    // A description the engine did not read last loads into buffers, as before.
    ECG_HEADER* other = LoadMITHeader((std::string(PULX_TEST_DATA) + "/wfdb/100s.hea").c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(LoadMITDatabase(header), 1);
    EXPECT_FALSE(HasFileRecord());
    EXPECT_EQ(LoadedSample(0, 0), (995 - 1024) / 200.0);
    ASSERT_EQ(LoadMITDatabase(other), 1);
    EXPECT_TRUE(HasFileRecord());
    FreeECGHeader(header);
    FreeECGHeader(other);
}

TEST_F(FileRecordTest, RecordOfMoreSignalsThanTheBuffersBeforeItReplacesThem)
{
    // Eight generator buffers, then a record of twelve signals.
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 10.0, 1.0));
    ECG_HEADER* header = LoadMITHeader((std::string(PULX_TEST_DATA) + "/wfdb/s0010_re.hea").c_str());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(g_pECGData, nullptr);
    EXPECT_EQ(g_iECGSignalNumber, 12);
    ASSERT_EQ(LoadMITDatabase(header), 1);
    EXPECT_TRUE(HasFileRecord());
    FreeECGHeader(header);
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 10.0, 1.0));
    EXPECT_FALSE(HasFileRecord());
    EXPECT_EQ(g_iECGSignalNumber, 8);
}

// The previewed values of samples [first, first + count) of the current
// record, in the order given (forward or backward), twelve per sample.
std::vector<double> PreviewRun(uint64_t first, uint64_t count, bool backward)
{
    std::vector<double> values(count * 12);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t i = backward ? first + count - 1 - k : first + k;
        PreviewSignalData(i, &values[(i - first) * 12]);
    }
    return values;
}

class FileRecordReads : public FileRecordTest {
protected:
    // Record 100's previewed values from buffers into expected, then the
    // record loaded from its files; false when either load fails.
    bool LoadRecord100FromFiles(std::vector<double>& expected)
    {
        const std::string path = std::string(PULX_TEST_DATA) + "/wfdb/100.hea";
        if (!LoadRecord(path, false, WT_MIT)) {
            return false;
        }
        expected = PreviewRun(0, g_nSampleCount, false);
        return LoadRecord(path, true, WT_MIT);
    }
};

// Reads that jump back and forth through record 100 (runs forward and
// backward, each from a chunk far from the last, some across chunk ends)
// give exactly the buffered load's values, and none is lost.
TEST_F(FileRecordReads, AReadThatJumpsBackAndForthGivesExactSamples)
{
    std::vector<double> expected;
    ASSERT_TRUE(LoadRecord100FromFiles(expected));
    const uint64_t count = g_nSampleCount;
    const uint64_t lost = FileRecordLostSamples();
    const uint64_t run = 3 * kFileChunkFrames + 77;
    for (uint64_t k = 0; k < 60; ++k) {
        // Far into the record, back near its start, on past the end of the
        // reader's window, and so on.
        const uint64_t first = (k % 2 == 0 ? count - run - (k * 7919 * 31) % (count / 2) : (k * 4099) % (count / 3));
        SCOPED_TRACE("from sample " + std::to_string(first));
        const std::vector<double> got = PreviewRun(first, run, k % 3 == 1);
        ASSERT_EQ(std::memcmp(got.data(), &expected[first * 12], got.size() * sizeof(double)), 0);
    }
    EXPECT_EQ(FileRecordLostSamples(), lost);
}

// Two readers at once read record 100 through from start to end and its last
// quarter, beside as many busy threads as the machine has cores: each gets
// every sample from the files (the buffered load's values; none played as
// 0 mV for want of its chunk within the chunk deadline).
TEST_F(FileRecordReads, SequentialReadsOnABusyMachineGetEverySampleFromTheFiles)
{
    std::vector<double> expected;
    ASSERT_TRUE(LoadRecord100FromFiles(expected));
    const uint64_t count = g_nSampleCount;
    const uint64_t lost = FileRecordLostSamples();
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned k = 0; k < cores; ++k) {
        busy.emplace_back([&stop] {
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                x = x + 1;
            }
        });
    }
    std::vector<double> second;
    std::thread other([&second, count] { second = PreviewRun(count / 4 * 3, count - count / 4 * 3, false); });
    const std::vector<double> first = PreviewRun(0, count, false);
    other.join();
    stop = true;
    for (std::thread& t : busy) {
        t.join();
    }
    EXPECT_EQ(std::memcmp(first.data(), expected.data(), first.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(second.data(), &expected[count / 4 * 3 * 12], second.size() * sizeof(double)), 0);
    EXPECT_EQ(FileRecordLostSamples(), lost);
}

// What the preview gave, twelve values a sample (the end call left out), and
// the changes its callback makes to the source at the samples named.
std::vector<double> g_previewed;
std::vector<int> g_swapped; // the record's mapping with outputs 0 and 1 swapped

void KeepPreviewed(double, double* values, bool end)
{
    if (end) {
        return;
    }
    g_previewed.insert(g_previewed.end(), values, values + 12);
    const size_t sample = g_previewed.size() / 12;
    if (sample == 1000) {
        SetPlayScale(2.0, 1.0);
    } else if (sample == 1500) {
        SetPlayAdditions(0.5, 0.0, 0.0);
    } else if (sample == 2000) {
        SetMapping(g_swapped);
    } else if (sample == 3000) {
        PULXLoadWaveform(WAVEFORM_SINE, 10.0, 1.0);
    }
}

// The preview takes a record played from its files a run of a chunk's
// samples at a time: record 100 whole gives the buffered load's values bit
// for bit. A callback that changes the source in the middle of a run (1000
// and 3000 are no run's ends) has the next sample from the source as it
// left it: twice the values from 1000, 0.5 mV added from 1500 (and what the
// derived leads make of it), leads I and II swapped from 2000, a sine from
// 3000.
TEST_F(FileRecordReads, ThePreviewInRunsFollowsACallbackThatChangesTheSource)
{
    std::vector<double> expected;
    ASSERT_TRUE(LoadRecord100FromFiles(expected));
    const uint64_t count = g_nSampleCount;
    const uint64_t lost = FileRecordLostSamples();
    g_previewed.clear();
    g_previewed.reserve(count * 12);
    ASSERT_TRUE(GetWaveformSignal(0, static_cast<int>(count / 360 + 1), [](double, double* values, bool end) {
        if (!end) {
            g_previewed.insert(g_previewed.end(), values, values + 12);
        }
    }));
    ASSERT_EQ(g_previewed.size(), count * 12);
    EXPECT_EQ(std::memcmp(g_previewed.data(), expected.data(), expected.size() * sizeof(double)), 0);
    EXPECT_EQ(FileRecordLostSamples(), lost);

    g_swapped = CurrentMapping();
    std::swap(g_swapped[0], g_swapped[1]);
    g_previewed.clear();
    ASSERT_TRUE(GetWaveformSignal(0, 20, KeepPreviewed));
    ASSERT_EQ(g_previewed.size(), 7200u * 12);
    EXPECT_EQ(std::memcmp(g_previewed.data(), expected.data(), 1000 * 12 * sizeof(double)), 0);
    for (size_t i = 1000; i < 3000; ++i) {
        for (int lead = 0; lead < 12; ++lead) {
            const double given = expected[i * 12 + (i < 2000 || lead > 1 ? lead : 1 - lead)];
            // I, II, III, aVR, aVL, aVF, V1..V6 of 0.5 mV added to I, II and V1..V6.
            static const double kAdded[12] = {1, 1, 0, -1, 0.5, 0.5, 1, 1, 1, 1, 1, 1};
            const double added = i < 1500 ? 0.0 : 0.5 * kAdded[lead];
            if (i < 1500) {
                ASSERT_EQ(g_previewed[i * 12 + lead], 2.0 * given) << "sample " << i << ", lead " << lead;
            } else if (i < 2000 || lead < 2) {
                ASSERT_NEAR(g_previewed[i * 12 + lead], 2.0 * given + added, 1e-12)
                    << "sample " << i << ", lead " << lead;
            }
        }
    }
    double sine[12];
    for (size_t i = 3000; i < 7200; ++i) {
        PreviewSignalData(i, sine);
        ASSERT_EQ(std::memcmp(&g_previewed[i * 12], sine, sizeof sine), 0) << "sample " << i;
    }
}

} // namespace

// Firmware update against the virtual simulator through its pseudo-terminal:
// the exchange, the progress reports, the device's return after "FWPU" and
// every way the update can end. Plus the image file and the packets on memory.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <pulx/pulx.h>

#include "interface/flash_update.h"
#include "test_device_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Step = std::pair<int, int>;

// The progress callback is a plain function: the steps go to one list, which
// only the test's own thread touches.
std::vector<Step> g_Steps;
void Record(int stage, int value)
{
    g_Steps.emplace_back(stage, value);
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::vector<unsigned char> Pattern(size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

std::vector<SIM_COMMAND_ENTRY> CommandsOf(const CVirtualSimulator& sim, SIM_COMMAND_KIND kind)
{
    std::vector<SIM_COMMAND_ENTRY> found;
    for (auto& entry : sim.Commands()) {
        if (entry.Kind == kind) {
            found.push_back(entry);
        }
    }
    return found;
}

// Waits that keep a run short: the simulator comes back after 200 ms, the
// update waits 1 s for it and tries 3 times.
constexpr FLASH_TIMING kShortTiming = {5, 1000, 3};

class FlashTest : public DeviceE2ETest {
protected:
    void SetUp() override
    {
        DeviceE2ETest::SetUp();
        FlashSetTiming(&kShortTiming);
        g_Steps.clear();
        g_bBinMainVer = 3;
        g_bBinSubVer = 7;
    }
    void TearDown() override
    {
        PULXFree(); // nothing when no connection manager runs
        DeviceE2ETest::TearDown();
        FlashSetTiming(nullptr);
        FlashReleaseBinFile();
        g_pBurnBuf = nullptr;
        g_nBurnWords = 0;
        g_bBinMainVer = 0;
        g_bBinSubVer = 0;
    }

    // A simulator that comes back 200 ms after "FWPU" unless told otherwise.
    CVirtualSimulator& StartFlashSim(SIM_CONFIG config, int port)
    {
        if (config.FirmwareReturnMs == SIM_CONFIG().FirmwareReturnMs) {
            config.FirmwareReturnMs = 200;
        }
        return StartSim(config, port);
    }

    // Uses bytes as the image (g_pBurnBuf points into image_).
    void SetImage(std::vector<unsigned char> bytes)
    {
        image_ = std::move(bytes);
        g_pBurnBuf = image_.data();
        g_nBurnWords = static_cast<int>(image_.size() / kFlashBlockSize);
    }

    // The run closed what it opened: no port, no lock file.
    void ExpectPortReleased(int port)
    {
        EXPECT_FALSE(DeviceIsConnected());
        EXPECT_FALSE(Exists(Lock(port)));
    }

    std::string WriteFile(const std::string& name, const std::vector<unsigned char>& bytes)
    {
        std::string path = dir_.Path() + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::vector<unsigned char> image_;
};

// A 100-byte file is an image of 4 blocks, the last padded with 0xFF. With
// the real waits: the update pauses 3 s after "FWPU", the device comes back
// on its port, and its record carries the new version.
TEST_F(FlashTest, FourBlocksFromAFileWithTheRealWaits)
{
    FlashSetTiming(nullptr);
    CVirtualSimulator& sim = StartFlashSim(SIM_CONFIG(), 1);
    const std::vector<unsigned char> file = Pattern(100);
    std::string path = WriteFile("image.bin", file);
    int size = 0;
    int blocks = 0;
    ASSERT_TRUE(FlashLoadBinFile(&path[0], &size, &blocks));
    EXPECT_EQ(size, 100);
    EXPECT_EQ(blocks, 4);

    auto start = Clock::now();
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_OK);
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 3000);
    EXPECT_LT(elapsed, 3000 + 2 * kWaitMs);

    const std::vector<Step> expected = {{1, 0},  {1, 12}, {1, 25}, {1, 37}, {2, 49}, {2, 61},
                                        {2, 74}, {2, 86}, {3, 99}, {4, 100}, {5, 0}};
    EXPECT_EQ(g_Steps, expected);

    std::vector<unsigned char> padded = file;
    padded.resize(4 * kFlashBlockSize, 0xFF);
    std::vector<unsigned char> stored = sim.FirmwareImage();
    ASSERT_GE(stored.size(), padded.size());
    EXPECT_EQ(std::vector<unsigned char>(stored.begin(), stored.begin() + 128), padded);

    SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.FirmwareBlocksWritten, 4u);
    EXPECT_EQ(counters.FirmwareBlocksRead, 4u);
    EXPECT_EQ(counters.FirmwareUpdates, 1u);
    EXPECT_EQ(sim.PortNumber(), 1);

    uint8_t record[SIM_RECORD_SIZE];
    ASSERT_TRUE(sim.Record(record));
    EXPECT_EQ(record[14], 3);
    EXPECT_EQ(record[15], 7);
    EXPECT_EQ(record[3], 0xFF);
    HW_INFORMATION_EX hardware;
    ASSERT_TRUE(GetHWInfo(&hardware));
    EXPECT_EQ(hardware.Value1, 3u); // record bytes 14 and 15
    EXPECT_EQ(hardware.Value2, 7u);
    EXPECT_EQ(g_bIsISPSupported.load(), 1);
    ExpectPortReleased(1);
}

// The commands in the order the device took them: "FWPS", every block
// written (block 9 at address 0x0120), every block read back, "FWPU", and
// after the return under another number the record write.
TEST_F(FlashTest, TwelveBlocksComeBackUnderAnotherPort)
{
    SIM_CONFIG config;
    config.FirmwareReturnPort = 6;
    CVirtualSimulator& sim = StartFlashSim(config, 2);
    SetImage(Pattern(12 * kFlashBlockSize));

    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_OK);
    ASSERT_FALSE(g_Steps.empty());
    EXPECT_EQ(g_Steps.back(), Step(5, 0));
    EXPECT_EQ(sim.PortNumber(), 6);
    EXPECT_TRUE(sim.IsPlugged());

    std::vector<SIM_COMMAND_KIND> kinds;
    for (auto& entry : sim.Commands()) {
        if (entry.Kind >= SIM_CMD_FW_ENTER || entry.Kind == SIM_CMD_RECORD_WRITE) {
            kinds.push_back(entry.Kind);
        }
    }
    std::vector<SIM_COMMAND_KIND> expected = {SIM_CMD_FW_ENTER};
    expected.insert(expected.end(), 12, SIM_CMD_FW_WRITE);
    expected.insert(expected.end(), 12, SIM_CMD_FW_READ);
    expected.push_back(SIM_CMD_FW_UPDATE);
    expected.push_back(SIM_CMD_RECORD_WRITE);
    EXPECT_EQ(kinds, expected);

    auto writes = CommandsOf(sim, SIM_CMD_FW_WRITE);
    ASSERT_EQ(writes.size(), 12u);
    const std::vector<uint8_t>& block9 = writes[9].Bytes;
    ASSERT_EQ(block9.size(), static_cast<size_t>(kFlashPacketSize));
    EXPECT_EQ(std::string(block9.begin(), block9.begin() + 4), "FWPW");
    EXPECT_EQ(block9[4], 0x00);
    EXPECT_EQ(block9[5], 0xA0);
    EXPECT_EQ(block9[6], 0x01);
    EXPECT_EQ(block9[7], 0x20);
    EXPECT_TRUE(std::equal(block9.begin() + 8, block9.end(), image_.begin() + 9 * kFlashBlockSize));
    auto reads = CommandsOf(sim, SIM_CMD_FW_READ);
    ASSERT_EQ(reads.size(), 12u);
    EXPECT_EQ(reads[9].Bytes[6], 0x01);
    EXPECT_EQ(reads[9].Bytes[7], 0x20);

    std::vector<unsigned char> stored = sim.FirmwareImage();
    ASSERT_GE(stored.size(), image_.size());
    EXPECT_TRUE(std::equal(image_.begin(), image_.end(), stored.begin()));
    uint8_t record[SIM_RECORD_SIZE];
    ASSERT_TRUE(sim.Record(record));
    EXPECT_EQ(record[14], 3);
    EXPECT_EQ(record[15], 7);
    ExpectPortReleased(6);
}

// No image: "FWPS", no block, "FWPU", and only stages 3, 4 and 5.
TEST_F(FlashTest, ZeroBlocksStillEnterAndSwitch)
{
    CVirtualSimulator& sim = StartFlashSim(SIM_CONFIG(), 0);
    g_pBurnBuf = nullptr;
    g_nBurnWords = 0;

    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_OK);
    const std::vector<Step> expected = {{3, 99}, {4, 100}, {5, 0}};
    EXPECT_EQ(g_Steps, expected);
    SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.CommandCounts[SIM_CMD_FW_ENTER], 1u);
    EXPECT_EQ(counters.CommandCounts[SIM_CMD_FW_WRITE], 0u);
    EXPECT_EQ(counters.CommandCounts[SIM_CMD_FW_READ], 0u);
    EXPECT_EQ(counters.CommandCounts[SIM_CMD_FW_UPDATE], 1u);
    ExpectPortReleased(0);
}

// A block that comes back changed ends the run before "FWPU": the device
// stays in programming mode on its port, which is closed again.
TEST_F(FlashTest, ChangedReadBackStopsBeforeTheSwitch)
{
    SIM_CONFIG config;
    config.Faults = SIM_FAULT_BAD_READBACK;
    CVirtualSimulator& sim = StartFlashSim(config, 0);
    SetImage(Pattern(4 * kFlashBlockSize));

    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_VERIFY_FAILED);
    const std::vector<Step> expected = {{1, 0}, {1, 12}, {1, 25}, {1, 37}, {2, 49}, {5, -9}};
    EXPECT_EQ(g_Steps, expected);
    SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.CommandCounts[SIM_CMD_FW_UPDATE], 0u);
    EXPECT_TRUE(counters.Programming);
    EXPECT_TRUE(sim.IsPlugged());
    ExpectPortReleased(0);
}

TEST_F(FlashTest, NoDeviceGivesUpAfterFiveTries)
{
    FlashSetTiming(nullptr);
    SetImage(Pattern(kFlashBlockSize));
    auto start = Clock::now();
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_NO_DEVICE);
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 4500);
    EXPECT_LT(elapsed, 4500 + kWaitMs);
    EXPECT_EQ(g_Steps, std::vector<Step>({{5, -3}}));
}

TEST_F(FlashTest, DeviceThatStaysAwayAfterTheSwitch)
{
    SIM_CONFIG config;
    config.Faults = SIM_FAULT_NO_RETURN;
    CVirtualSimulator& sim = StartFlashSim(config, 0);
    SetImage(Pattern(2 * kFlashBlockSize));

    auto start = Clock::now();
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_NO_RETURN);
    EXPECT_LT(MsSince(start), 2 * kWaitMs);
    ASSERT_GE(g_Steps.size(), 2u);
    EXPECT_EQ(g_Steps[g_Steps.size() - 2], Step(4, 100));
    EXPECT_EQ(g_Steps.back(), Step(5, -11));
    EXPECT_EQ(sim.Counters().FirmwareUpdates, 1u);
    EXPECT_FALSE(sim.IsPlugged());
    ExpectPortReleased(0);
}

// A device that goes silent or unplugs once the update has started. The
// update's steps as the simulator counts them, for 4 blocks: 0 the record
// read, 1 "FWPS", 2..5 the writes, 6..9 the read-backs, 10 "FWPU", and after
// the return 11 the record read and 12 the record write. Where the device
// must be gone before the host's next write (a write that fails), the test
// unplugs it from the progress callback, at the step it names: the
// simulator cannot time that against the host.
struct MID_UPDATE_CASE {
    const char* Name;
    uint32_t Fault;       // SIM_FAULT_UPDATE_SILENT, SIM_FAULT_UPDATE_UNPLUG or none
    unsigned FaultStep;   // SIM_CONFIG::UpdateFaultStep
    Step UnplugAt;        // the progress report at which the test unplugs; {0, 0}: none
    int Result;
    std::vector<Step> Steps; // the progress reports, the result's included
};

const std::vector<Step> kFourWrites = {{1, 0}, {1, 12}, {1, 25}, {1, 37}};
const std::vector<Step> kFourReadBacks = {{2, 49}, {2, 61}, {2, 74}, {2, 86}};

std::vector<Step> Steps(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

CVirtualSimulator* g_pUnplugSim = nullptr;
Step g_UnplugAt;

void RecordAndUnplug(int stage, int value)
{
    Record(stage, value);
    if (g_pUnplugSim != nullptr && Step(stage, value) == g_UnplugAt) {
        g_pUnplugSim->Unplug();
    }
}

class FlashMidUpdateTest : public FlashTest, public ::testing::WithParamInterface<MID_UPDATE_CASE> {
protected:
    void TearDown() override
    {
        g_pUnplugSim = nullptr;
        FlashTest::TearDown();
    }
};

TEST_P(FlashMidUpdateTest, EndsWithTheCodeOfItsStep)
{
    const MID_UPDATE_CASE& c = GetParam();
    SIM_CONFIG config;
    config.Faults = c.Fault;
    config.UpdateFaultStep = c.FaultStep;
    CVirtualSimulator& sim = StartFlashSim(config, 0);
    SetImage(Pattern(4 * kFlashBlockSize));
    g_UnplugAt = c.UnplugAt;
    g_pUnplugSim = c.UnplugAt != Step(0, 0) ? &sim : nullptr;

    EXPECT_EQ(FlashBurnBinFile(RecordAndUnplug), c.Result);
    EXPECT_EQ(g_Steps, c.Steps);
    ExpectPortReleased(0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlashMidUpdateTest,
    ::testing::Values(
        MID_UPDATE_CASE{"UnpluggedAfterProgrammingMode", SIM_FAULT_UPDATE_UNPLUG, 1, {0, 0}, FLASH_WRITE_FAILED,
                        {{1, 0}, {5, FLASH_WRITE_FAILED}}},
        MID_UPDATE_CASE{"UnpluggedBeforeTheThirdWrite", SIM_FAULT_NONE, 0, {1, 25}, FLASH_WRITE_FAILED,
                        {{1, 0}, {1, 12}, {1, 25}, {5, FLASH_WRITE_FAILED}}},
        MID_UPDATE_CASE{"SilentAtTheSecondWrite", SIM_FAULT_UPDATE_SILENT, 3, {0, 0}, FLASH_WRITE_NO_ANSWER,
                        {{1, 0}, {1, 12}, {5, FLASH_WRITE_NO_ANSWER}}},
        MID_UPDATE_CASE{"UnpluggedBeforeReadBack", SIM_FAULT_NONE, 0, {2, 49}, FLASH_READ_FAILED,
                        Steps({kFourWrites, {{2, 49}, {5, FLASH_READ_FAILED}}})},
        MID_UPDATE_CASE{"SilentAtTheFirstReadBack", SIM_FAULT_UPDATE_SILENT, 6, {0, 0}, FLASH_READ_NO_ANSWER,
                        Steps({kFourWrites, {{2, 49}, {5, FLASH_READ_NO_ANSWER}}})},
        MID_UPDATE_CASE{"UnplugsAtTheSecondReadBack", SIM_FAULT_UPDATE_UNPLUG, 7, {0, 0}, FLASH_READ_NO_ANSWER,
                        Steps({kFourWrites, {{2, 49}, {2, 61}, {5, FLASH_READ_NO_ANSWER}}})},
        MID_UPDATE_CASE{"UnpluggedBeforeTheSwitch", SIM_FAULT_NONE, 0, {3, 99}, FLASH_SWITCH_FAILED,
                        Steps({kFourWrites, kFourReadBacks, {{3, 99}, {5, FLASH_SWITCH_FAILED}}})},
        MID_UPDATE_CASE{"SilentAtTheRecordAfterTheReturn", SIM_FAULT_UPDATE_SILENT, 12, {0, 0}, FLASH_RECORD_FAILED,
                        Steps({kFourWrites, kFourReadBacks, {{3, 99}, {4, 100}, {5, FLASH_RECORD_FAILED}}})},
        MID_UPDATE_CASE{"UnplugsAtTheRecordAfterTheReturn", SIM_FAULT_UPDATE_UNPLUG, 12, {0, 0},
                        FLASH_RECORD_FAILED,
                        Steps({kFourWrites, kFourReadBacks, {{3, 99}, {4, 100}, {5, FLASH_RECORD_FAILED}}})}),
    [](const ::testing::TestParamInfo<MID_UPDATE_CASE>& info) { return std::string(info.param.Name); });

// A device without a valid hardware record is not programmed: nothing but
// the identity exchange reaches it.
class FlashNoRecordTest : public FlashTest, public ::testing::WithParamInterface<SIM_CONFIG> {};

TEST_P(FlashNoRecordTest, IsRefusedBeforeProgramming)
{
    CVirtualSimulator& sim = StartFlashSim(GetParam(), 0);
    SetImage(Pattern(kFlashBlockSize));
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_NO_RECORD);
    EXPECT_EQ(g_Steps, std::vector<Step>({{5, -2}}));
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_FW_ENTER], 0u);
    ExpectPortReleased(0);
}

SIM_CONFIG WithoutRecord()
{
    SIM_CONFIG config;
    config.RecordLayout = SIM_RECORD_NONE;
    return config;
}
SIM_CONFIG WithFault(uint32_t fault)
{
    SIM_CONFIG config;
    config.Faults = fault;
    return config;
}
INSTANTIATE_TEST_SUITE_P(Devices, FlashNoRecordTest,
                         ::testing::Values(WithoutRecord(), WithFault(SIM_FAULT_NO_RECORD),
                                           WithFault(SIM_FAULT_BAD_SIGNATURE)));

// After the switch another simulator answers first (it sits on a lower port
// than the one the updated device comes back on): its record is not
// overwritten with the updated device's serial.
TEST_F(FlashTest, AnotherDeviceInItsPlaceKeepsItsRecord)
{
    SIM_CONFIG updated;
    updated.RecordLayout = SIM_RECORD_OLDER;
    updated.FirmwareReturnPort = 7;
    CVirtualSimulator& first = StartFlashSim(updated, 1);
    CVirtualSimulator& second = StartFlashSim(SIM_CONFIG(), 3);
    SetImage(Pattern(kFlashBlockSize));
    uint8_t before[SIM_RECORD_SIZE];
    ASSERT_TRUE(second.Record(before));

    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_OTHER_DEVICE);
    EXPECT_EQ(g_Steps.back(), Step(5, -14));
    EXPECT_EQ(first.Counters().FirmwareUpdates, 1u);
    EXPECT_TRUE(first.WaitForPlugged(true, kWaitMs));
    EXPECT_EQ(first.PortNumber(), 7);
    uint8_t after[SIM_RECORD_SIZE];
    ASSERT_TRUE(second.Record(after));
    EXPECT_TRUE(std::equal(before, before + SIM_RECORD_SIZE, after));
    EXPECT_EQ(second.Counters().CommandCounts[SIM_CMD_RECORD_WRITE], 0u);
    ExpectPortReleased(3);
}

// A port that is already open belongs to someone (the connection manager, a
// tool): the update leaves it alone.
TEST_F(FlashTest, OpenPortIsLeftToItsHolder)
{
    CVirtualSimulator& sim = StartFlashSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(DeviceConnect(-1, 1));
    SetImage(Pattern(kFlashBlockSize));
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_BUSY);
    EXPECT_EQ(DoFlashBurnBinFile(Record), FLASH_BUSY);
    EXPECT_EQ(g_Steps, std::vector<Step>({{5, -1}, {5, -1}}));
    EXPECT_TRUE(DeviceIsConnected());
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_FW_ENTER], 0u);
    EXPECT_TRUE(IsTargetDevice());
}

// While the connection manager runs, searching or connected, the update
// refuses at once and leaves the port and the device to it; once PULXFree
// has ended it the update runs.
TEST_F(FlashTest, ConnectionManagerKeepsTheDevice)
{
    SetImage(Pattern(kFlashBlockSize));
    ASSERT_TRUE(PULXInit(nullptr)); // searching: no port open most of the time
    auto start = Clock::now();
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_BUSY);
    EXPECT_LT(MsSince(start), kWaitMs); // at most the end of one search pass

    CVirtualSimulator& sim = StartFlashSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(PULXConnect(-1, kWaitMs));
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_BUSY);
    EXPECT_TRUE(DeviceIsConnected());
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_FW_ENTER], 0u);
    EXPECT_EQ(g_Steps, std::vector<Step>({{5, -1}, {5, -1}}));

    PULXFree();
    g_Steps.clear();
    EXPECT_EQ(FlashBurnBinFile(Record), FLASH_OK);
    EXPECT_EQ(g_Steps.back(), Step(5, 0));
    EXPECT_EQ(sim.Counters().FirmwareUpdates, 1u);
}

// An image the globals describe wrongly is refused before any device is
// looked for.
TEST_F(FlashTest, ImpossibleImagesAreRefusedAtOnce)
{
    CVirtualSimulator& sim = StartFlashSim(SIM_CONFIG(), 0);
    const std::pair<bool, int> cases[] = {{false, 1}, {true, -1}, {true, kFlashMaxBlocks + 1}};
    std::vector<unsigned char> bytes(kFlashMaxImageSize + kFlashBlockSize, 0);
    for (auto& c : cases) {
        g_Steps.clear();
        g_pBurnBuf = c.first ? bytes.data() : nullptr;
        g_nBurnWords = c.second;
        auto start = Clock::now();
        EXPECT_EQ(FlashBurnBinFile(Record), FLASH_BAD_IMAGE) << c.second;
        EXPECT_LT(MsSince(start), kWaitMs); // no device contact
        EXPECT_EQ(g_Steps, std::vector<Step>({{5, -13}}));
    }
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_IDENTIFY], 0u);
}

// A null callback is allowed: the update runs and only returns its result.
TEST_F(FlashTest, WithoutCallback)
{
    CVirtualSimulator& sim = StartFlashSim(SIM_CONFIG(), 0);
    SetImage(Pattern(2 * kFlashBlockSize));
    EXPECT_EQ(DoFlashBurnBinFile(nullptr), FLASH_OK);
    // DoFlashBurnBinFile leaves the port of the returned device open.
    EXPECT_TRUE(DeviceIsConnected());
    EXPECT_EQ(sim.Counters().FirmwareBlocksRead, 2u);
}

// ---- the image file and the packets, on memory --------------------------

TEST(FlashImage, PadsToWholeBlocksWithErasedBytes)
{
    const struct {
        size_t Size;
        int Blocks;
    } cases[] = {{1, 1}, {31, 1}, {32, 1}, {33, 2}, {100, 4}, {kFlashMaxImageSize, kFlashMaxBlocks}};
    for (auto& c : cases) {
        std::vector<unsigned char> bytes = Pattern(c.Size);
        FIRMWARE_IMAGE image;
        ASSERT_TRUE(ParseFirmwareImage(bytes.data(), bytes.size(), &image)) << c.Size;
        EXPECT_EQ(image.Blocks, c.Blocks);
        EXPECT_EQ(image.FileSize, c.Size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.Data));
        for (size_t i = c.Size; i < static_cast<size_t>(c.Blocks) * kFlashBlockSize; ++i) {
            EXPECT_EQ(image.Data[i], 0xFF);
        }
        delete[] image.Data;
    }
}

TEST(FlashImage, RefusesEmptyAndOversizedImages)
{
    std::vector<unsigned char> bytes(kFlashMaxImageSize + 1, 0);
    FIRMWARE_IMAGE image;
    EXPECT_FALSE(ParseFirmwareImage(bytes.data(), 0, &image));
    EXPECT_FALSE(ParseFirmwareImage(bytes.data(), bytes.size(), &image));
    EXPECT_EQ(image.Data, nullptr);
    EXPECT_FALSE(ParseFirmwareImage(nullptr, 10, &image));
    EXPECT_FALSE(ParseFirmwareImage(bytes.data(), 10, nullptr));
}

// A file that is no image leaves the loaded one and the out-values alone.
TEST(FlashImage, FailedLoadKeepsThePreviousImage)
{
    CSimTempDir dir;
    std::string good = dir.Path() + "/good.bin";
    std::string empty = dir.Path() + "/empty.bin";
    std::string big = dir.Path() + "/big.bin";
    std::string missing = dir.Path() + "/missing.bin";
    std::ofstream(good, std::ios::binary) << std::string(40, 'x');
    std::ofstream(empty, std::ios::binary).close();
    std::ofstream(big, std::ios::binary) << std::string(kFlashMaxImageSize + 1, 'x');

    ASSERT_TRUE(FlashLoadBinFile(&good[0], nullptr, nullptr));
    unsigned char* loaded = g_pBurnBuf;
    EXPECT_EQ(g_nBurnWords, 2);
    for (std::string* path : {&empty, &big, &missing}) {
        int size = -5;
        int blocks = -5;
        EXPECT_FALSE(FlashLoadBinFile(&(*path)[0], &size, &blocks)) << *path;
        EXPECT_EQ(size, -5);
        EXPECT_EQ(blocks, -5);
        EXPECT_EQ(g_pBurnBuf, loaded);
        EXPECT_EQ(g_nBurnWords, 2);
    }
    EXPECT_FALSE(FlashLoadBinFile(nullptr, nullptr, nullptr));
    FlashReleaseBinFile();
    EXPECT_EQ(g_pBurnBuf, nullptr);
    EXPECT_EQ(g_nBurnWords, 0);
    for (const std::string& path : {good, empty, big}) {
        std::remove(path.c_str());
    }
}

TEST(FlashPacket, AddressesAndReadBackLayout)
{
    unsigned char data[kFlashBlockSize];
    for (int i = 0; i < kFlashBlockSize; ++i) {
        data[i] = static_cast<unsigned char>(0xC0 + i);
    }
    unsigned char packet[kFlashPacketSize];
    const struct {
        int Index;
        unsigned char High, Low;
    } cases[] = {{0, 0x00, 0x00}, {1, 0x00, 0x20}, {9, 0x01, 0x20}, {8, 0x01, 0x00}, {2047, 0xFF, 0xE0}};
    for (auto& c : cases) {
        ASSERT_TRUE(BuildFlashPacket(true, c.Index, data, packet));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(packet), 4), "FWPW");
        EXPECT_EQ(packet[6], c.High) << c.Index;
        EXPECT_EQ(packet[7], c.Low) << c.Index;
        EXPECT_TRUE(std::equal(data, data + kFlashBlockSize, packet + 8));
    }
    ASSERT_TRUE(BuildFlashPacket(false, 9, nullptr, packet));
    const unsigned char head[8] = {'F', 'W', 'P', 'R', 0x00, 0xA0, 0x01, 0x20};
    EXPECT_TRUE(std::equal(head, head + 8, packet));
    for (int i = 8; i < kFlashPacketSize; ++i) {
        EXPECT_EQ(packet[i], 0x00);
    }
    EXPECT_FALSE(BuildFlashPacket(true, 2048, data, packet));
    EXPECT_FALSE(BuildFlashPacket(true, -1, data, packet));
    EXPECT_FALSE(BuildFlashPacket(true, 0, nullptr, packet));
}

} // namespace

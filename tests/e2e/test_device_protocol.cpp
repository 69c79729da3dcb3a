// Identity, every command and the streaming format against the virtual
// simulator.
#include <cstring>

#include "test_device_fixture.h"

// Runs the device calls against a virtual simulator and compares both ends: what the calls return
// and leave in the globals, and what the simulator counted, stored or played. A test usually
// starts the simulator from a SIM_CONFIG and opens its port, with FindDevice or through
// ConnectSim; CommandsWithoutAPortFail does neither. Where the sample width matters,
// ReadDeviceHWInfo comes before streaming, as g_nDACBit holds the width after it. The streaming
// tests then hand a ramp to StreamRecord and check its result against the simulator's counters and
// capture.
extern "C" const char* PULXGetSerialNumber(void);
extern "C" bool PULXGetDeviceInformation(MODEL_INFORMATION* info);

namespace {

using Clock = std::chrono::steady_clock;
using DeviceProtocolTest = DeviceE2ETest;

// Name labels the test, the next three fields set up the simulator, and the fields from HasRecord
// on are the values expected after the record read.
struct IDENTITY_CASE {
    const char* Name;
    int DacBits;
    SIM_RECORD_LAYOUT Layout;
    uint32_t Faults;
    bool HasRecord;
    // 0 stands for 12 bits and 1 for 16. Without a valid record 0 is expected even from a 16-bit
    // simulator, as in the RecordSilent row.
    int DACBit;
    const char* HWInfo;
    const char* Serial;
    // The text PULXGetSerialNumber returns: equal to HWInfo when there is a record, otherwise "NP"
    // followed by Serial, so a bare "NP" when there is no serial either.
    const char* Exported;
};

// The serial is the tail of the hardware text: NAB2003-190007 gives 03-190007, NA1605042 gives
// 1605042. A missing or silent record still yields a serial, while a bad signature or a short
// legacy reply yields none.
const IDENTITY_CASE kIdentityCases[] = {
    {"Newer12", 12, SIM_RECORD_NEWER, 0, true, 0, "NAB2003-190007", "03-190007", "NAB2003-190007"},
    {"Newer16", 16, SIM_RECORD_NEWER, 0, true, 1, "NAB2103-190007", "03-190007", "NAB2103-190007"},
    {"Older12", 12, SIM_RECORD_OLDER, 0, true, 0, "NA1605042", "1605042", "NA1605042"},
    {"Older16", 16, SIM_RECORD_OLDER, 0, true, 1, "NA1605042", "1605042", "NA1605042"},
    {"NoRecord", 12, SIM_RECORD_NONE, 0, false, 0, "", "1234567", "NP1234567"},
    {"RecordSilent", 16, SIM_RECORD_NEWER, SIM_FAULT_NO_RECORD, false, 0, "", "1234567", "NP1234567"},
    {"BadSignature", 16, SIM_RECORD_NEWER, SIM_FAULT_BAD_SIGNATURE, false, 0, "", "", "NP"},
    {"ShortLegacy", 12, SIM_RECORD_NONE, SIM_FAULT_SHORT_LEGACY, false, 0, "", "", "NP"},
};

// Each table row runs as a test of its own with a new fixture, so a failed ASSERT in one row does
// not keep the others from running.
class IdentityTest : public DeviceE2ETest, public ::testing::WithParamInterface<IDENTITY_CASE> {
};

TEST_P(IdentityTest, RecordReadGivesTheIdentity)
{
    const IDENTITY_CASE& c = GetParam();
    SIM_CONFIG config;
    config.DacBits = c.DacBits;
    config.RecordLayout = c.Layout;
    config.Faults = c.Faults;
    StartSim(config, 1);
    ASSERT_TRUE(FindDevice(1));
    auto start = Clock::now();
    // This call must come first: the globals, the exported texts and the DAC path checked below
    // all follow from what it read.
    EXPECT_EQ(ReadDeviceHWInfo(), c.HasRecord);
    EXPECT_LT(MsSince(start), kWaitMs); // a read time-out or two without a record
    EXPECT_EQ(g_bIsISPSupported.load(), c.HasRecord ? 1 : 0);
    EXPECT_EQ(g_nDACBit.load(), c.DACBit);
    EXPECT_STREQ(g_strHWInfo, c.HWInfo);
    EXPECT_STREQ(g_strSerialNumber, c.Serial);
    EXPECT_STREQ(PULXGetSerialNumber(), c.Exported);
    MODEL_INFORMATION info;
    ASSERT_TRUE(PULXGetDeviceInformation(&info));
    EXPECT_STREQ(info.ModelName, "PULX 2.0");
    // The cut to 15 characters shortens no row of the table: the longest text, NAB2003-190007, has
    // 14.
    EXPECT_EQ(std::string(info.SerialNumber), std::string(c.Exported).substr(0, 15));
    // The file name uses the short serial, not the exported text: 03-190007 gives
    // PULX_DAC03-190007.txt. The NP fallback alone names no file, so the path is then empty.
    if (c.Serial[0] != '\0') {
        EXPECT_EQ(std::string(GetDACFilePath()), dir_.Path() + "/PULX_DAC" + c.Serial + ".txt");
    } else {
        EXPECT_STREQ(GetDACFilePath(), "");
    }
    // The identity names the last device also after it has gone.
    DeviceClose();
    EXPECT_STREQ(PULXGetSerialNumber(), c.Exported);
}

// The generator puts the row's Name into the test name. GoogleTest wants these names unique and
// free of spaces and punctuation, which binds new rows too.
INSTANTIATE_TEST_SUITE_P(Devices, IdentityTest, ::testing::ValuesIn(kIdentityCases),
                         [](const ::testing::TestParamInfo<IDENTITY_CASE>& info) { return std::string(info.param.Name); });

TEST_F(DeviceProtocolTest, LegacyModelQueryFillsTheRecordLayout)
{
    SIM_CONFIG config;
    config.RecordLayout = SIM_RECORD_NONE;
    config.LegacySerial = "7654321";
    StartSim(config, 0);
    ASSERT_TRUE(FindDevice(0));
    MODEL_INFORMATION record;
    // Zeroed first, so that a padding byte the call failed to fill would show as 0 and not pass
    // for a space.
    std::memset(&record, 0, sizeof record);
    ASSERT_TRUE(DoGetModelInfo(&record));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    // The serial field starts at byte 16: "SN" and seven digits take bytes 16 to 24, and spaces
    // fill it up to 31. It is compared by length because no terminator follows the digits.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 16), 9), "SN7654321");
    for (int i = 8; i < 16; ++i) {
        EXPECT_EQ(bytes[i], ' ') << i;
    }
    for (int i = 25; i < 32; ++i) {
        EXPECT_EQ(bytes[i], ' ') << i;
    }
}

TEST_F(DeviceProtocolTest, RecordUpdateAndManufacturingData)
{
    CVirtualSimulator& sim = StartSim(SIM_CONFIG(), 0);
    ASSERT_TRUE(FindDevice(0));
    ASSERT_TRUE(ReadDeviceHWInfo());

    MODEL_INFORMATION_EX model;
    // Starting from the stored model keeps the fields that are not changed here: NAB2003-190007
    // becomes NCD2003-191234, with "2003-19" left as it was.
    ASSERT_TRUE(GetModelInfo(&model));
    model.ModelCode[0] = 'C';
    model.ModelCode[1] = 'D';
    model.SequenceNumber = 1234;
    HW_INFORMATION_EX hardware{7, 8, 9};
    ASSERT_TRUE(UpdateDeviceInformation(&model, &hardware));
    unsigned char stored[SIM_RECORD_SIZE];
    ASSERT_TRUE(sim.Record(stored));
    EXPECT_EQ(stored[3], 0xFF);
    EXPECT_EQ(stored[6], 'C');
    EXPECT_EQ(stored[7], 'D');
    // The sequence number is stored high byte first: 1234 is 0x04D2, so byte 11 holds 0x04 and
    // byte 12 holds 0xD2.
    EXPECT_EQ((stored[11] << 8) | stored[12], 1234);
    EXPECT_EQ(stored[14], 7);
    EXPECT_EQ(stored[15], 8);
    // The third hardware value sits in front of the other two, at byte 13.
    EXPECT_EQ(stored[13], 9);
    // Read back: the texts follow the new record.
    EXPECT_STREQ(g_strHWInfo, "NCD2003-191234");
    EXPECT_STREQ(g_strSerialNumber, "03-191234");

    unsigned char mfg[40];
    for (int i = 0; i < 40; ++i) {
        // The 40 values, 0xA0 to 0xC7, all differ, so a shifted copy would be noticed.
        mfg[i] = static_cast<unsigned char>(0xA0 + i);
    }
    ASSERT_TRUE(WriteMfgInfo(mfg, 40));
    ASSERT_TRUE(sim.Record(stored));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(stored[48 + i], 0xA0 + i);
    }
    unsigned char back[40];
    // The filler 0x11 does not occur in the pattern; a 17th copied byte would turn back[16] into
    // 0xB0.
    std::memset(back, 0x11, sizeof back);
    ASSERT_TRUE(ReadMfgInfo(back, 40));
    EXPECT_EQ(std::memcmp(back, mfg, 16), 0);
    EXPECT_EQ(back[16], 0x11); // 16 bytes copied, no more
}

TEST_F(DeviceProtocolTest, RecordWritesNeedARecord)
{
    SIM_CONFIG config;
    config.RecordLayout = SIM_RECORD_NONE;
    CVirtualSimulator& sim = StartSim(config, 0);
    ASSERT_TRUE(FindDevice(0));
    EXPECT_FALSE(ReadDeviceHWInfo());
    MODEL_INFORMATION_EX model{};
    HW_INFORMATION_EX hardware{};
    unsigned char mfg[16] = {};
    EXPECT_FALSE(UpdateDeviceInformation(&model, &hardware));
    EXPECT_FALSE(WriteMfgInfo(mfg, 16));
    EXPECT_FALSE(GetModelInfo(&model));
    EXPECT_FALSE(GetHWInfo(&hardware));
    // The refusal happens on the host: no record write reached the simulator.
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_RECORD_WRITE], 0u);
}

TEST_F(DeviceProtocolTest, LinkIdStaticValueStopAndClose)
{
    SIM_CONFIG config;
    config.LinkId = 0x3C;
    CVirtualSimulator& sim = StartSim(config, 0);
    ASSERT_TRUE(FindDevice(0));
    EXPECT_EQ(GetLinkID(), 0x3C);
    EXPECT_EQ(DACSendStaticValue(0x800), 64);
    // The simulator takes the packet in its own time, so the test waits for the count before
    // asking for the value.
    ASSERT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.StaticValues >= 1; }, kWaitMs));
    unsigned char packet[SIM_PACKET_SIZE];
    uint16_t codes[SIM_CHANNELS];
    ASSERT_TRUE(sim.StaticValue(packet, codes));
    for (uint16_t code : codes) {
        EXPECT_EQ(code, 0x800);
    }
    NotifyToStopOutputing();
    EXPECT_TRUE(APClose());
    // Waiting for the last command makes sure the list taken next also holds the stop before it.
    ASSERT_TRUE(sim.WaitForCommand(SIM_CMD_CLOSE, 1, kWaitMs));
    std::vector<SIM_COMMAND_ENTRY> commands = sim.Commands();
    std::vector<SIM_COMMAND_KIND> kinds;
    for (const auto& entry : commands) {
        kinds.push_back(entry.Kind);
    }
    // The whole list is compared, so an extra command, such as a second identify, fails the test
    // as well as a missing one.
    const std::vector<SIM_COMMAND_KIND> expected = {SIM_CMD_IDENTIFY, SIM_CMD_LINK_ID, SIM_CMD_STATIC_VALUE,
                                                    SIM_CMD_STOP, SIM_CMD_CLOSE};
    EXPECT_EQ(kinds, expected);
    ASSERT_EQ(commands[1].Bytes.size(), 3u);
    EXPECT_EQ(commands[1].Bytes[0], 'D');
    EXPECT_EQ(commands[1].Bytes[1], 0x01);
}

// No simulator is started, so no port is open: the bool calls return false and those that return a
// number give 0.
TEST_F(DeviceProtocolTest, CommandsWithoutAPortFail)
{
    EXPECT_FALSE(ReadDeviceHWInfo());
    MODEL_INFORMATION record;
    EXPECT_FALSE(DoGetModelInfo(&record));
    EXPECT_FALSE(APClose());
    EXPECT_EQ(GetLinkID(), 0);
    EXPECT_EQ(DACSendStaticValue(1), 0);
    EXPECT_FALSE(DoUpdateFlashTable());
    const unsigned char command[1] = {'Q'};
    unsigned char reply[4];
    EXPECT_FALSE(SendCommand(command, 1, reply, 4));
    EXPECT_FALSE(SendCommand(nullptr, 1, nullptr, 0));
    EXPECT_FALSE(DACCompensation(nullptr));
    NotifyToStopOutputing(); // nothing to write to, no harm
}

// The codes the simulator played equal the codes built, frame for frame, and
// the packet counters ran without a gap.
class StreamTest : public DeviceE2ETest, public ::testing::WithParamInterface<int> {
};

TEST_P(StreamTest, PlayedFramesEqualTheBuiltOnes)
{
    const int bits = GetParam();
    const int dacBit = bits == 16 ? 1 : 0;
    SIM_CONFIG config;
    config.DacBits = bits;
    config.DrainOnStop = true;
    CVirtualSimulator& sim = StartSim(config, 0);
    ASSERT_TRUE(FindDevice(0));
    ASSERT_TRUE(ReadDeviceHWInfo());
    ASSERT_EQ(g_nDACBit.load(), dacBit);

    // A record that ends inside the fifth burst.
    const uint64_t count = static_cast<uint64_t>(FramesPerBurst(dacBit)) * 4 + 17;
    RAMP_RECORD record{{PLAY_END_AT_COUNT, 2000, count, 0, 0.0}, {0, 0.0, 0}, bits, {}};
    // The limit of 100 bursts is never reached; the end of the record stops the stream after five.
    STREAM_RESULT result = StreamRecord(record, dacBit, 100, 2000, true);
    EXPECT_EQ(result.Bursts, 5);
    EXPECT_EQ(result.ShortWrites, 0);
    // The first burst goes out without a request, so five bursts need at least four.
    EXPECT_GE(result.Requests, 4);
    EXPECT_EQ(result.Statuses, 1);
    ASSERT_EQ(record.Sent.size(), count);

    SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.Reload, 65536 - 3000 + 79);
    EXPECT_EQ(counters.Range, 5u);
    // 50 packets a burst times five, at either width; only the number of frames in a packet
    // depends on the width.
    EXPECT_EQ(counters.Packets, 250u);
    EXPECT_EQ(counters.CounterGaps, 0u);
    EXPECT_EQ(counters.MarkerErrors, 0u); // (a dry FIFO on a busy machine is bench_playback's figure)
    EXPECT_EQ(counters.StopsAnswered, 1u);

    SIM_CAPTURE capture = sim.Capture();
    ASSERT_EQ(capture.Runs.size(), 1u);
    EXPECT_EQ(capture.Runs[0].DacBits, bits);
    // Every frame slot of the five bursts was played: the record, then the
    // zero slots of its last packet, then repeats of its last frame.
    ASSERT_EQ(capture.Frames.size(), static_cast<size_t>(FramesPerBurst(dacBit)) * 5);
    for (uint64_t i = 0; i < count; ++i) {
        for (int c = 0; c < 8; ++c) {
            ASSERT_EQ(capture.Frames[i].Codes[c], RampCode(i, c, bits)) << "frame " << i << " channel " << c;
        }
    }
    // Rounds count up to a whole packet. With 5 frames to a packet, for example, the 17 extra
    // frames would fill three packets and two slots of a fourth, leaving three zero slots.
    const size_t packetEnd = ((count + FramesPerPacket(dacBit) - 1) / FramesPerPacket(dacBit)) * FramesPerPacket(dacBit);
    for (size_t i = count; i < capture.Frames.size(); ++i) {
        for (int c = 0; c < 8; ++c) {
            ASSERT_EQ(capture.Frames[i].Codes[c], i < packetEnd ? 0 : RampCode(count - 1, c, bits)) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, StreamTest, ::testing::Values(12, 16));

TEST_F(DeviceProtocolTest, LateBurstIsReportedAsADelay)
{
    SIM_CONFIG config;
    CVirtualSimulator& sim = StartSim(config, 0);
    ASSERT_TRUE(FindDevice(0));
    ASSERT_TRUE(ReadDeviceHWInfo());
    RAMP_RECORD record = EndlessRamp();
    // Two bursts of 125 ms fit in the FIFO; answering the first request
    // 400 ms late runs it dry.
    STREAM_RESULT result = StreamRecord(record, 0, 6, 2000, true, 10000, 400);
    EXPECT_EQ(result.Bursts, 6);
    EXPECT_GE(sim.Counters().Underruns, 1u);
    ASSERT_FALSE(result.Delays.empty());
    EXPECT_GT(result.Delays[0], 0);
    EXPECT_LT(result.Delays[0], 400 + kWaitMs); // how long the answer really took
}

// Fault switches: each ends in a bounded time with the documented result.
TEST_F(DeviceProtocolTest, StalledDeviceLeavesTheLoopWaiting)
{
    ConnectSim(SIM_FAULT_STALL, 0);
    RAMP_RECORD record = EndlessRamp();
    auto start = Clock::now();
    STREAM_RESULT result = StreamRecord(record, 0, 5, 2000, false, 1000);
    EXPECT_LT(MsSince(start), 1000 + kWaitMs);
    EXPECT_EQ(result.Requests, 0);
    // Only the unrequested first burst was sent; the loop then waited for a request until its 1000
    // ms limit.
    EXPECT_EQ(result.Bursts, 1);
    EXPECT_EQ(result.Statuses, 1); // "S" is still answered
}

TEST_F(DeviceProtocolTest, CutAndGarbledNotificationsStillPace)
{
    for (uint32_t fault : {SIM_FAULT_CUT_NOTIFY, SIM_FAULT_GARBAGE_NOTIFY}) {
        // The number of simulators so far serves as the port number, so the second one does not
        // collide with the first, which is still there.
        CVirtualSimulator& sim = ConnectSim(fault, static_cast<int>(sims_.size()));
        RAMP_RECORD record = EndlessRamp();
        // (A cut status block is never whole: not waited for long.)
        STREAM_RESULT result = StreamRecord(record, 0, 5, 2000, true, kWaitMs, 0, 1000);
        // Even a damaged notification counts as a request, otherwise the stream would stop after
        // its first burst.
        EXPECT_EQ(result.Bursts, 5) << SimFaultName(fault);
        EXPECT_EQ(sim.Counters().CounterGaps, 0u);
        // Only one port can be open at a time, so this one is closed before the next simulator is
        // connected.
        DeviceClose();
    }
}

TEST_F(DeviceProtocolTest, SlowConsumerShortensTheWriteToItsTimeOut)
{
    ConnectSim(SIM_FAULT_SLOW_CONSUMER, 0);
    DeviceSetTimeoutSetting(1000, 500);
    static unsigned char burst[kBurstSize];
    std::memset(burst, 0, sizeof burst);
    // Once the port's buffer is full, a burst waits out the write time-out
    // and goes out short.
    int written = kBurstSize;
    long long took = 0;
    // Stops at the first short write, so took is the time of that write alone. The cap of 200 ends
    // the test if the buffer never fills.
    for (int i = 0; i < 200 && written == kBurstSize; ++i) {
        auto start = Clock::now();
        written = SendBurst(burst);
        took = MsSince(start);
    }
    EXPECT_LT(written, kBurstSize);
    // The lower bound is 100 ms under the 500 ms write time-out, to allow for timing differences.
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 500 + kWaitMs);
}

TEST_F(DeviceProtocolTest, UnplugInTheMiddleOfABurstEndsTheWrite)
{
    ConnectSim(SIM_FAULT_UNPLUG_MID_BURST, 0, 1);
    RAMP_RECORD record = EndlessRamp();
    auto start = Clock::now();
    // The time limit is twice the bound checked next, so a stream that ran until the limit would
    // fail that check.
    STREAM_RESULT result = StreamRecord(record, 0, 10, 2000, true, 2 * kWaitMs);
    EXPECT_LT(MsSince(start), kWaitMs); // ended by the unplug, not the time limit
    EXPECT_LE(result.Bursts, 2);
    EXPECT_FALSE(DeviceIsAlive());
}

} // namespace

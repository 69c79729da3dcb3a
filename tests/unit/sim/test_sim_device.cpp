// The device state machine on a made-up clock: commands and answers, burst
// pacing, the FIFO, underruns, overflows, stop, firmware update and the
// fault switches, all without real time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "sim/sim_device.h"
#include "unit/sim/sim_test_util.h"

using simtest::BYTES;

namespace {

// The device's clock is passed in as a plain number in nanoseconds, so one millisecond is a
// million units.
constexpr int64_t kMs = 1000000;

// What a host would make of the device's bytes.
struct NOTES {
    int Requests = 0;
    std::vector<unsigned> DelaysMs;
    std::vector<BYTES> Status;
    size_t OtherBytes = 0;
};

// Walks the bytes by message length: two for "N", three for "X", fifteen for "S". A message cut
// off at the end of the buffer fails its length check and counts byte by byte in OtherBytes;
// nothing is carried over to the next call.
void ParseNotes(const BYTES& bytes, NOTES* notes)
{
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] == 'N' && i + 2 <= bytes.size()) {
            ++notes->Requests;
            i += 2;
        } else if (bytes[i] == 'X' && i + 3 <= bytes.size()) {
            // The delay arrives as two base-100 digits in steps of 5 ms. Bytes 0 and 50 give (0 *
            // 100 + 50) * 5 = 250 ms.
            notes->DelaysMs.push_back((bytes[i + 1] * 100u + bytes[i + 2]) * 5u);
            i += 3;
        } else if (bytes[i] == 'S' && i + 15 <= bytes.size()) {
            notes->Status.emplace_back(bytes.begin() + static_cast<long>(i),
                                       bytes.begin() + static_cast<long>(i) + 15);
            i += 15;
        } else {
            ++notes->OtherBytes;
            ++i;
        }
    }
}

// Owns the device, the made-up clock and the host's side of the stream. Time moves only in
// Advance, so a test decides exactly how many milliseconds lie between two commands. Answers pile
// up in m_Out until TakeOut or Ask empties it.
class DeviceTest : public ::testing::Test {
protected:
    // Replaces the device but leaves the clock, m_Out and the host's frame count as they were.
    // After a second Make the ramp therefore goes on from the frames already sent, and
    // ExpectCaptureIsRamp, which starts at frame 0, would not match if bursts had been sent
    // before.
    void Make(const SIM_CONFIG& config = SIM_CONFIG())
    {
        m_Bits = config.DacBits;
        m_Device.reset(new CSimDevice(config));
    }

    // Hands bytes to the device as a port would; returns how many it took.
    size_t Feed(const BYTES& bytes)
    {
        // The tick at the same instant lets the device act on the new bytes with no time passing,
        // so a test can check an immediate answer straight after Feed. The count can be less than
        // the size when the FIFO is full; the caller has to offer the rest again.
        size_t taken = m_Device->Receive(bytes.data(), bytes.size(), m_Now);
        m_Device->Tick(m_Now);
        m_Device->TakeOutput(&m_Out);
        return taken;
    }

    BYTES Ask(const BYTES& command)
    {
        // Leftover notes from earlier steps would otherwise be taken for part of this answer.
        m_Out.clear();
        Feed(command);
        Advance(25); // past the settling time of a lone record read
        return TakeOut();
    }

    // Steps one millisecond at a time instead of jumping, so the device sees each moment at which
    // a request, an underrun or a timeout may fall due.
    void Advance(int64_t ms)
    {
        for (int64_t i = 0; i < ms; ++i) {
            m_Now += kMs;
            m_Device->Tick(m_Now);
            m_Device->TakeOutput(&m_Out);
        }
    }

    BYTES TakeOut()
    {
        BYTES out;
        out.swap(m_Out);
        return out;
    }

    // MakeBurst gets pointers to the packet counter and the frame count, so successive bursts join
    // up: with 12 bits the first holds frames 0 to 249 and the next starts at 250.
    BYTES NextBurst()
    {
        return simtest::MakeBurst(&m_Counter, m_Bits, &m_SentFrames,
                                  [this](uint64_t f, uint16_t codes[8]) { simtest::RampCodes(f, m_Bits, codes); });
    }

    void StartRun(double rate = 1000, bool isp = true)
    {
        // The device expects packet counter 0 after each output start, so the host's counter goes
        // back too. The frame count does not, which keeps the ramp continuous over several runs.
        Feed(simtest::OutputStart(rate, isp));
        m_Counter = 0;
    }

    // A host that answers every "N" at once, for ms milliseconds.
    NOTES Host(int64_t ms, bool answer = true)
    {
        // Each millisecond is parsed on its own and added up. Whatever the device sends in reply
        // to a burst fed here stays in m_Out and is parsed in the next round.
        NOTES all;
        for (int64_t i = 0; i < ms; ++i) {
            Advance(1);
            NOTES notes;
            ParseNotes(TakeOut(), &notes);
            for (int r = 0; r < notes.Requests && answer; ++r) {
                // A request promises room for a whole burst of 50 packets of 64 bytes, so all 3200
                // bytes must be taken at once.
                EXPECT_EQ(Feed(NextBurst()), 3200u);
            }
            all.Requests += notes.Requests;
            all.DelaysMs.insert(all.DelaysMs.end(), notes.DelaysMs.begin(), notes.DelaysMs.end());
            all.Status.insert(all.Status.end(), notes.Status.begin(), notes.Status.end());
            all.OtherBytes += notes.OtherBytes;
        }
        return all;
    }

    // The capture holds the frames sent, in order, from the first one.
    void ExpectCaptureIsRamp()
    {
        // The position in the capture serves as the frame number, so a lost, repeated or swapped
        // frame shows up at the first place where it differs. An empty capture passes, so tests
        // check the frame counters as well.
        const SIM_CAPTURE& capture = m_Device->Capture();
        for (size_t f = 0; f < capture.Frames.size(); ++f) {
            uint16_t expected[8];
            simtest::RampCodes(f, m_Bits, expected);
            ASSERT_EQ(0, std::memcmp(capture.Frames[f].Codes, expected, sizeof(expected))) << "frame " << f;
        }
    }

    std::unique_ptr<CSimDevice> m_Device;
    // Starts at 1000 seconds instead of zero, so the device cannot rely on a clock that begins at
    // 0.
    int64_t m_Now = 1000 * 1000 * kMs;
    int m_Bits = 12;
    // Wraps from 255 to 0 in the sixth burst, since each burst uses 50 values; longer runs thus
    // cover the wrap as well.
    uint8_t m_Counter = 0;
    uint64_t m_SentFrames = 0;
    BYTES m_Out;
};

TEST_F(DeviceTest, AnswersTheCommandSet)
{
    Make();
    EXPECT_EQ(Ask({0xAA}), (BYTES{'P', 'U', '2', '0', 0}));
    BYTES legacy = Ask({'U'});
    ASSERT_EQ(legacy.size(), 19u);
    EXPECT_EQ(std::string(legacy.begin() + 11, legacy.begin() + 18), "1234567");
    BYTES record = Ask({0x12, 0x55, 0xAA, 0x00, 0x00});
    ASSERT_EQ(record.size(), 64u);
    EXPECT_EQ(BYTES(record.begin(), record.begin() + 3), (BYTES{0x12, 0x55, 0xAA}));
    EXPECT_EQ(Ask({'D', 0x01, 0x3C}), (BYTES{'D', 0x3C, 0x5A}));

    // A written record is kept and answered with what is kept.
    BYTES written = record;
    written[48] = 0xAB;
    written[14] = 7;
    EXPECT_EQ(Ask(written), written);
    EXPECT_EQ(Ask({0x12, 0x55, 0xAA, 0x00, 0x00}), written);

    // The static DAC value: twelve bit planes of 0x800 on every channel.
    BYTES value(64, 0);
    // The bit planes start at byte 4, highest bit first, with one bit per channel in each byte.
    // 0xFF in the first plane sets bit 11 on all eight channels, which makes each code 0x800.
    value[0] = 0x09;
    value[1] = 0x01;
    value[4] = 0xFF;
    EXPECT_TRUE(Ask(value).empty());
    uint8_t packet[64];
    uint16_t codes[8];
    ASSERT_TRUE(m_Device->StaticValue(packet, codes));
    EXPECT_EQ(codes[3], 0x800);
    EXPECT_EQ(BYTES(packet, packet + 64), value);

    // Neither byte gets an answer, but they are recorded differently: 0x7E raises UnknownBytes and
    // is absent from the command list below, while "C" appears there as a close.
    EXPECT_TRUE(Ask({0x7E, 'C'}).empty());
    SIM_COUNTERS counters = m_Device->Counters();
    EXPECT_EQ(counters.UnknownBytes, 1u);
    EXPECT_EQ(counters.StaticValues, 1u);
    std::vector<SIM_COMMAND_KIND> kinds;
    for (const SIM_COMMAND_ENTRY& entry : m_Device->Commands()) {
        kinds.push_back(entry.Kind);
    }
    EXPECT_EQ(kinds, (std::vector<SIM_COMMAND_KIND>{SIM_CMD_IDENTIFY, SIM_CMD_LEGACY_QUERY, SIM_CMD_RECORD_READ,
                                                    SIM_CMD_LINK_ID, SIM_CMD_RECORD_WRITE, SIM_CMD_RECORD_READ,
                                                    SIM_CMD_STATIC_VALUE, SIM_CMD_CLOSE}));
}

TEST_F(DeviceTest, RecordReadWaitsBrieflyForARecordThatBeginsTheSameWay)
{
    SIM_CONFIG config;
    config.UseRecordBytes = true;
    SimBuildRecord(SIM_RECORD_NEWER, 12, config.RecordBytes);
    config.RecordBytes[3] = 0x00; // a record whose first five bytes are the read request
    Make(config);
    BYTES record(config.RecordBytes, config.RecordBytes + 64);
    // Those five bytes could be a whole read request or the start of a 64-byte write, so the
    // device has to wait before it decides. Five milliseconds is still inside that wait; the 25 in
    // Ask are past it.
    Feed(BYTES(record.begin(), record.begin() + 5));
    Advance(5);
    EXPECT_TRUE(TakeOut().empty()) << "a lone read request is answered only after it has settled";
    BYTES changed = record;
    // Makes the written record differ from the configured one, so the answer shows which of the
    // two came back.
    changed[20] = 0x99;
    Feed(BYTES(changed.begin() + 5, changed.end()));
    EXPECT_EQ(TakeOut(), changed) << "the rest arrived at once: it was a written record";
    EXPECT_EQ(m_Device->Counters().CommandCounts[SIM_CMD_RECORD_WRITE], 1u);
}

TEST_F(DeviceTest, DropsACommandCutOffForASecond)
{
    Make();
    // These two bytes begin a longer command. At 900 ms the device still waits for the rest; at
    // 1100 ms it has given up.
    Feed({0x00, 0xE8});
    Advance(900);
    EXPECT_EQ(m_Device->Counters().IncompleteCommands, 0u);
    Advance(200);
    EXPECT_EQ(m_Device->Counters().IncompleteCommands, 1u);
    // If the old bytes were still pending, 0xAA would be swallowed as the next part of that
    // command and nothing would be answered.
    EXPECT_EQ(Ask({0xAA}).size(), 5u);
    EXPECT_FALSE(m_Device->Counters().Streaming);
}

TEST_F(DeviceTest, StreamsAtTheRequestedRateOneBurstPerRequest)
{
    Make();
    StartRun(1000, true);
    Feed(NextBurst());
    NOTES notes = Host(2000);
    SIM_COUNTERS counters = m_Device->Counters();
    EXPECT_NEAR(static_cast<double>(counters.FramesPlayed), 2000.0, 2.0);
    EXPECT_NEAR(counters.MeasuredRate, 1000.0, 1.0);
    EXPECT_DOUBLE_EQ(counters.NominalRate, 1000.0);
    EXPECT_EQ(counters.Underruns, 0u);
    EXPECT_EQ(counters.CounterGaps, 0u);
    EXPECT_EQ(counters.MarkerErrors, 0u);
    EXPECT_EQ(counters.Overflows, 0u);
    // The first burst is sent unasked, so there is one request fewer than there are bursts, and
    // each request gives one latency measurement.
    EXPECT_EQ(static_cast<uint64_t>(notes.Requests), counters.Bursts - 1);
    EXPECT_EQ(counters.LatencyCount, counters.Bursts - 1);
    // It asks when one burst's room is free, so the FIFO never runs low.
    EXPECT_GE(counters.FifoFrames, 240u);
    ExpectCaptureIsRamp();
}

TEST_F(DeviceTest, AsksOnceAndOnlyWhenAWholeBurstFits)
{
    Make();
    StartRun();
    Feed(NextBurst());
    // Half of the 500-frame FIFO is free from the start, so it is the settling time and not a lack
    // of room that holds the request back here.
    NOTES notes = Host(10, false);
    EXPECT_EQ(notes.Requests, 0) << "it waits for the host to settle";
    notes = Host(200, false);
    EXPECT_EQ(notes.Requests, 1) << "one request at a time";

    // A host that sends a second burst unasked right after the first one.
    Make();
    StartRun();
    Feed(NextBurst());
    Feed(NextBurst());
    // Two bursts fill all 500 frames. After 200 ms only 200 are free, less than the 250 a burst
    // needs; the next 100 ms pass that mark and bring the request.
    notes = Host(200, false);
    EXPECT_EQ(notes.Requests, 0) << "the FIFO is full";
    notes = Host(100, false);
    EXPECT_EQ(notes.Requests, 1) << "a burst has played";
    EXPECT_EQ(m_Device->Counters().Overflows, 0u);
}

TEST_F(DeviceTest, UnderrunHoldsTheOutputAndReportsTheDelay)
{
    Make();
    StartRun();
    Feed(NextBurst());
    Host(300, false); // the host answers nothing: 250 frames play, then the FIFO is dry
    SIM_COUNTERS counters = m_Device->Counters();
    EXPECT_EQ(counters.FramesPlayed, 250u);
    EXPECT_EQ(counters.Underruns, 1u);
    EXPECT_TRUE(counters.Stalled);
    Advance(200);
    EXPECT_EQ(m_Device->Counters().Underruns, 1u) << "one underrun per dry spell";

    Feed(NextBurst());
    // The burst that ends the dry spell also triggers the "X" note, so it is already in m_Out
    // without another Advance.
    NOTES notes;
    ParseNotes(TakeOut(), &notes);
    ASSERT_EQ(notes.DelaysMs.size(), 1u);
    EXPECT_NEAR(notes.DelaysMs[0], 250.0, 5.0); // dry from 250 ms to 500 ms
    notes = Host(600);
    counters = m_Device->Counters();
    EXPECT_FALSE(counters.Stalled);
    EXPECT_EQ(counters.Underruns, 1u);
    EXPECT_NEAR(counters.MeasuredRate, 1000.0, 2.0) << "the dry spell does not count as playing time";
    ExpectCaptureIsRamp(); // nothing repeated, nothing lost
}

TEST_F(DeviceTest, MoreThanFitsWaitsInThePortAndIsNotLost)
{
    Make();
    StartRun();
    BYTES four;
    for (int b = 0; b < 4; ++b) {
        BYTES burst = NextBurst();
        four.insert(four.end(), burst.begin(), burst.end());
    }
    // Four bursts are 1000 frames, twice what the FIFO holds, so part of the data has to stay with
    // the sender.
    size_t taken = Feed(four);
    EXPECT_LT(taken, four.size()) << "the device stops taking bytes";
    size_t offset = taken;
    // Offers the remainder again each millisecond from the first byte not taken, as a port with a
    // waiting buffer would. About 500 frames must play before the last byte fits, so 1500 rounds
    // leave ample slack.
    for (int ms = 0; ms < 1500 && offset < four.size(); ++ms) {
        Advance(1);
        offset += Feed(BYTES(four.begin() + static_cast<long>(offset), four.end()));
    }
    EXPECT_EQ(offset, four.size());
    EXPECT_GE(m_Device->Counters().Overflows, 1u);
    Advance(1000);
    SIM_COUNTERS counters = m_Device->Counters();
    EXPECT_EQ(counters.FramesReceived, 1000u);
    EXPECT_EQ(counters.FramesPlayed, 1000u);
    ExpectCaptureIsRamp();
}

TEST_F(DeviceTest, ChecksCountersAndMarkers)
{
    Make();
    StartRun();
    BYTES burst = NextBurst();
    // In each 64-byte packet, byte 1 is the counter and byte 2 the marker. Here 9 is followed by
    // 99 and 99 by 11, so both steps count as gaps.
    burst[10 * 64 + 1] = 99;    // packet 10 carries a wrong counter: two gaps (to it and back)
    burst[5 * 64 + 2] = 0x00;   // marker missing in the sixth packet
    burst[7 * 64 + 2] = 0x45;   // and present in the eighth
    burst[8 * 64 + 3] = 0x01;   // byte 3 is not zero
    Feed(burst);
    SIM_COUNTERS counters = m_Device->Counters();
    // Packets with errors still count as received, so all 50 are here.
    EXPECT_EQ(counters.Packets, 50u);
    EXPECT_EQ(counters.CounterGaps, 2u);
    EXPECT_EQ(counters.MarkerErrors, 3u);

    // A new output start begins the counter at 0 again.
    StartRun();
    Feed(NextBurst());
    // The counters add up over runs, so the two gaps are the old ones: going from 49 back to 0
    // after an output start is not a gap.
    EXPECT_EQ(m_Device->Counters().CounterGaps, 2u);
    EXPECT_EQ(m_Device->Counters().Runs, 2u);
}

TEST_F(DeviceTest, StopAnswersAndDiscardsOrDrains)
{
    for (bool drain : {false, true}) {
        SIM_CONFIG config;
        config.DrainOnStop = drain;
        Make(config);
        StartRun();
        Feed(NextBurst());
        Host(100, false);
        Feed({'S'});
        NOTES notes;
        // At the stop about 150 of the 250 frames are left. Draining them takes about 150 ms
        // before the answer comes, so 200 ms is enough; discarding answers within the first
        // millisecond.
        Advance(drain ? 200 : 1);
        ParseNotes(TakeOut(), &notes);
        SIM_COUNTERS counters = m_Device->Counters();
        ASSERT_EQ(notes.Status.size(), 1u) << "drain " << drain;
        EXPECT_EQ(counters.StopsAnswered, 1u);
        EXPECT_FALSE(counters.Streaming);
        // A FIFO that runs empty while draining is the expected end of the run, not an underrun.
        EXPECT_EQ(counters.Underruns, 0u);
        const BYTES& status = notes.Status[0];
        // Frames played, highest byte first: 100 frames arrive as 0, 0, 0, 100. Bytes 11 and 12
        // hold the discarded frames in the same order, so 150 arrives as 0, 150.
        uint32_t played = (status[2] << 24) | (status[3] << 16) | (status[4] << 8) | status[5];
        EXPECT_EQ(played, counters.FramesPlayed);
        if (drain) {
            EXPECT_EQ(counters.FramesPlayed, 250u);
            EXPECT_EQ(counters.FramesDiscarded, 0u);
        } else {
            EXPECT_NEAR(static_cast<double>(counters.FramesPlayed), 100.0, 2.0);
            EXPECT_EQ(counters.FramesPlayed + counters.FramesDiscarded, 250u);
            EXPECT_EQ((status[11] << 8) | status[12], static_cast<int>(counters.FramesDiscarded));
        }
        Advance(300);
        // The one request dates from the 100 ms before the stop; the count must not grow
        // afterwards.
        EXPECT_EQ(m_Device->Counters().Requests, 1u) << "no requests after the stop";
        TakeOut();
        Feed({'S'});
        EXPECT_TRUE(TakeOut().empty()) << "a second stop has nothing to report";
        EXPECT_EQ(m_Device->Counters().StopsAnswered, 1u);
    }
}

TEST_F(DeviceTest, SixteenBitBurstsAtFiveHundredHertz)
{
    SIM_CONFIG config;
    config.DacBits = 16;
    config.Isp = SIM_ISP_OFF;
    Make(config);
    StartRun(500, false);
    Feed(NextBurst());
    Host(1500);
    SIM_COUNTERS counters = m_Device->Counters();
    EXPECT_DOUBLE_EQ(counters.NominalRate, 500.0);
    EXPECT_NEAR(static_cast<double>(counters.FramesPlayed), 750.0, 2.0);
    // A 16-bit burst carries 150 frames instead of 250, so the same two bursts of FIFO hold 300.
    EXPECT_EQ(counters.FifoCapacity, 300u);
    EXPECT_EQ(counters.Underruns, 0u);
    ExpectCaptureIsRamp();
    ASSERT_EQ(m_Device->Capture().Runs.size(), 1u);
    EXPECT_EQ(m_Device->Capture().Runs[0].DacBits, 16);
}

TEST_F(DeviceTest, TimerConstantFollowsTheRecordUnlessSet)
{
    // With SIM_ISP_AUTO the device takes the constant from whether it has a record; ON and OFF
    // override that. The same reload value means 6000 ticks or 67 fewer, and 5933 ticks at 6
    // million per second would play about 1011 frames per second.
    struct {
        SIM_RECORD_LAYOUT Layout;
        SIM_ISP_MODE Isp;
        uint32_t Ticks; // for the 1000 Hz reload a host with in-system programming sends
    } cases[] = {{SIM_RECORD_NEWER, SIM_ISP_AUTO, 6000}, {SIM_RECORD_NONE, SIM_ISP_AUTO, 5933},
                 {SIM_RECORD_NEWER, SIM_ISP_OFF, 5933}, {SIM_RECORD_NONE, SIM_ISP_ON, 6000}};
    for (const auto& c : cases) {
        SIM_CONFIG config;
        config.RecordLayout = c.Layout;
        config.Isp = c.Isp;
        Make(config);
        StartRun(1000, true);
        EXPECT_EQ(m_Device->Counters().TicksPerFrame, c.Ticks);
    }
}

TEST_F(DeviceTest, FirmwareUpdateExchange)
{
    SIM_CONFIG config;
    config.FirmwareReturnMs = 250;
    config.FirmwareReturnPort = 9;
    Make(config);
    BYTES write(40, 0);
    std::memcpy(write.data(), "FWPW", 4);
    write[5] = 0xA0;
    // Bytes 6 and 7 are the address, high byte first: 0x0120 is 288, which is 9 * 32.
    write[6] = 0x01; // block 9: address 288
    write[7] = 0x20;
    for (int i = 0; i < 32; ++i) {
        write[8 + i] = static_cast<uint8_t>(i * 3);
    }
    EXPECT_TRUE(Ask(write).empty()) << "not in programming mode";
    EXPECT_TRUE(Ask({'F', 'W', 'P', 'S'}).empty());
    EXPECT_EQ(Ask(write), write);
    BYTES read = write;
    read[3] = 'R';
    // The request goes out with its data cleared, so the data in the answer can come only from the
    // device's memory.
    std::fill(read.begin() + 8, read.end(), 0);
    BYTES answer = Ask(read);
    ASSERT_EQ(answer.size(), 40u);
    EXPECT_EQ(BYTES(answer.begin() + 8, answer.end()), BYTES(write.begin() + 8, write.end()));
    read[7] = 0x00; // block 0, never written
    answer = Ask(read);
    EXPECT_EQ(answer[8], 0xFF);

    m_Device->SetFaults(SIM_FAULT_BAD_READBACK);
    read[7] = 0x20;
    answer = Ask(read);
    // The fault flips the lowest bit of the first data byte in the answer. The stored block stays
    // as written, which the comparison with the image further down confirms.
    EXPECT_EQ(answer[8], write[8] ^ 0x01);
    m_Device->SetFaults(SIM_FAULT_NONE);

    EXPECT_EQ(m_Device->TakeAction().Kind, SIM_ACTION_NONE);
    Ask({'F', 'W', 'P', 'U'});
    SIM_DEVICE_ACTION action = m_Device->TakeAction();
    EXPECT_EQ(action.Kind, SIM_ACTION_REENUMERATE);
    EXPECT_EQ(action.DelayMs, 250u);
    EXPECT_EQ(action.PortNumber, 9);
    const std::vector<uint8_t>& image = m_Device->FirmwareImage();
    // The image reaches to the end of the highest block written: 288 + 32 = 320 bytes.
    ASSERT_EQ(image.size(), 320u);
    EXPECT_EQ(BYTES(image.begin() + 288, image.end()), BYTES(write.begin() + 8, write.end()));
    EXPECT_EQ(m_Device->Counters().FirmwareUpdates, 1u);

    // Programming mode is entered again for a second update, which now ends in an unplug instead
    // of a return on another port.
    m_Device->SetFaults(SIM_FAULT_NO_RETURN);
    Ask({'F', 'W', 'P', 'S'});
    Ask({'F', 'W', 'P', 'U'});
    EXPECT_EQ(m_Device->TakeAction().Kind, SIM_ACTION_UNPLUG);
}

// Answer faults: what the host gets for one command.
struct ANSWER_FAULT {
    uint32_t Fault;
    BYTES Command;
    size_t Size;      // bytes answered
    int ByteIndex;    // a byte to look at, -1 none
    uint8_t ByteValue;
};

class AnswerFault : public DeviceTest, public ::testing::WithParamInterface<ANSWER_FAULT> {};

TEST_P(AnswerFault, ChangesTheAnswer)
{
    const ANSWER_FAULT& c = GetParam();
    SIM_CONFIG config;
    config.Faults = c.Fault;
    Make(config);
    BYTES answer = Ask(c.Command);
    EXPECT_EQ(answer.size(), c.Size) << SimFaultName(c.Fault);
    // The size check above does not end the test, so this guard keeps a too short answer from
    // being read past its end.
    if (c.ByteIndex >= 0 && answer.size() > static_cast<size_t>(c.ByteIndex)) {
        EXPECT_EQ(answer[static_cast<size_t>(c.ByteIndex)], c.ByteValue) << SimFaultName(c.Fault);
    }
}

const BYTES kRecordRead = {0x12, 0x55, 0xAA, 0x00, 0x00};

// SIM_FAULT_NO_RECORD is listed twice because it must silence the record read and still leave the
// legacy answer whole. The shortened legacy answer loses two of its 19 bytes, yet byte 11, the
// first of the serial number, is still there.
INSTANTIATE_TEST_SUITE_P(
    Faults, AnswerFault,
    ::testing::Values(ANSWER_FAULT{SIM_FAULT_NO_IDENTIFY, {0xAA}, 0, -1, 0},
                      ANSWER_FAULT{SIM_FAULT_WRONG_IDENTIFY, {0xAA}, 5, 1, 'X'},
                      ANSWER_FAULT{SIM_FAULT_NO_RECORD, kRecordRead, 0, -1, 0},
                      ANSWER_FAULT{SIM_FAULT_NO_RECORD, {'U'}, 19, 11, '1'},
                      ANSWER_FAULT{SIM_FAULT_BAD_SIGNATURE, kRecordRead, 64, 0, 0x21},
                      ANSWER_FAULT{SIM_FAULT_SHORT_LEGACY, {'U'}, 17, 11, '1'}));

TEST_F(DeviceTest, NoRecordConfigurationAnswersOnlyTheLegacyQuery)
{
    SIM_CONFIG config;
    config.RecordLayout = SIM_RECORD_NONE;
    config.LegacySerial = "7654321";
    Make(config);
    EXPECT_TRUE(Ask(kRecordRead).empty());
    BYTES record(64, 0);
    record[0] = 0x12;
    record[1] = 0x55;
    record[2] = 0xAA;
    // Keeps the first five bytes from matching the read request, so this is a plain record write;
    // it too stays unanswered without a record.
    record[3] = 0xFF;
    EXPECT_TRUE(Ask(record).empty());
    BYTES legacy = Ask({'U'});
    EXPECT_EQ(std::string(legacy.begin() + 11, legacy.begin() + 18), "7654321");
    EXPECT_FALSE(m_Device->HasRecord());
}

TEST_F(DeviceTest, StallFaultsStopTheRequests)
{
    SIM_CONFIG config;
    config.Faults = SIM_FAULT_STALL;
    Make(config);
    StartRun();
    Feed(NextBurst());
    // The single burst lasts 250 ms, so with no request to answer the FIFO runs dry once within
    // the 400 ms.
    NOTES notes = Host(400);
    EXPECT_EQ(notes.Requests, 0);
    EXPECT_EQ(m_Device->Counters().Underruns, 1u);

    config.Faults = SIM_FAULT_STALL_AFTER_STOP;
    Make(config);
    StartRun();
    Feed(NextBurst());
    // This run has to behave normally first, or the missing requests after the stop would prove
    // nothing about the stop.
    notes = Host(400);
    EXPECT_GE(notes.Requests, 1) << "normal until the first stop";
    Feed({'S'});
    StartRun();
    Feed(NextBurst());
    notes = Host(400);
    EXPECT_EQ(notes.Requests, 0);
}

TEST_F(DeviceTest, GarbageAndCutNotifications)
{
    SIM_CONFIG config;
    config.Faults = SIM_FAULT_GARBAGE_NOTIFY;
    Make(config);
    StartRun();
    Feed(NextBurst());
    Advance(30);
    BYTES out = TakeOut();
    // The normal two-byte request is followed by three stray bytes. The first of them must not
    // look like the start of a message, since a host that reads on after the request meets it
    // there.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], 'N');
    EXPECT_NE(out[2], 'N');
    EXPECT_NE(out[2], 'X');
    EXPECT_NE(out[2], 'S');

    config.Faults = SIM_FAULT_CUT_NOTIFY;
    Make(config);
    StartRun();
    Feed(NextBurst());
    Advance(30);
    EXPECT_EQ(TakeOut(), (BYTES{'N'}));
    Advance(300); // no answer: underrun
    Feed(NextBurst());
    // Only the first two of three bytes arrive. The FIFO was dry for about 80 ms, or 16 steps of 5
    // ms, so the high digit is 0 and the cut byte would have carried the 16.
    EXPECT_EQ(TakeOut(), (BYTES{'X', 0x00}));
    Feed({'S'});
    BYTES status = TakeOut();
    EXPECT_EQ(status.size(), 6u);
    EXPECT_EQ(status[0], 'S');
}

TEST_F(DeviceTest, UnplugMidBurstFault)
{
    SIM_CONFIG config;
    config.Faults = SIM_FAULT_UNPLUG_MID_BURST;
    // Bursts are counted from 0 here, so 1 means the second burst: the first passes untouched, and
    // the unplug comes after 50 + 25 = 75 packets.
    config.UnplugBurst = 1;
    Make(config);
    StartRun();
    Feed(NextBurst());
    EXPECT_EQ(m_Device->TakeAction().Kind, SIM_ACTION_NONE);
    Feed(NextBurst());
    EXPECT_EQ(m_Device->TakeAction().Kind, SIM_ACTION_UNPLUG);
    EXPECT_EQ(m_Device->Counters().Packets, 75u) << "nothing after the 25th packet is taken in";
    // The device reports the unplug as an action for its owner to carry out; Detach is the owner's
    // part, and no run may be left going after it.
    m_Device->Detach();
    EXPECT_FALSE(m_Device->Counters().Streaming);
}

} // namespace

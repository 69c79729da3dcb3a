// A raw-byte host against the simulator through its pseudo-terminal: the
// whole exchange of a playback in real time.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/simulator.h"
#include "unit/sim/sim_test_util.h"

using simtest::BYTES;
using simtest::CRawClient;

namespace {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Dir.Path().empty());
        m_Config.LinkDir = m_Dir.Path();
        m_Config.PortNumber = 3;
    }

    void StartSimulator()
    {
        m_Sim.reset(new CVirtualSimulator(m_Config));
        ASSERT_TRUE(m_Sim->Start()) << m_Sim->LastError();
        ASSERT_TRUE(m_Client.Open(m_Sim->LinkPath()));
    }

    BYTES NextBurst()
    {
        int bits = m_Config.DacBits;
        return simtest::MakeBurst(&m_Counter, bits, &m_SentFrames,
                                  [bits](uint64_t f, uint16_t codes[8]) { simtest::RampCodes(f, bits, codes); });
    }

    // Streams like a host for seconds: a first burst, then one per "N".
    // Returns the bytes that were not requests.
    BYTES Stream(double seconds)
    {
        BYTES other;
        EXPECT_EQ(m_Client.Write(NextBurst()), 3200u);
        int64_t end = simtest::MonotonicNs() + static_cast<int64_t>(seconds * 1e9);
        while (simtest::MonotonicNs() < end) {
            BYTES note = m_Client.Read(1, 50);
            if (note.empty()) {
                continue;
            }
            if (note[0] == 'N') {
                EXPECT_EQ(m_Client.Read(1).size(), 1u);
                EXPECT_EQ(m_Client.Write(NextBurst()), 3200u);
            } else {
                other.push_back(note[0]);
            }
        }
        return other;
    }

    // Sends "S" and returns the status block, skipping requests sent before it.
    BYTES StopAndReadStatus()
    {
        m_Client.Write({'S'});
        for (int i = 0; i < 8; ++i) {
            BYTES head = m_Client.Read(1);
            if (head.empty()) {
                break;
            }
            if (head[0] == 'N') {
                m_Client.Read(1);
                continue;
            }
            BYTES rest = m_Client.Read(14);
            head.insert(head.end(), rest.begin(), rest.end());
            return head;
        }
        return BYTES();
    }

    CSimTempDir m_Dir;
    SIM_CONFIG m_Config;
    std::unique_ptr<CVirtualSimulator> m_Sim;
    CRawClient m_Client;
    uint8_t m_Counter = 0;
    uint64_t m_SentFrames = 0;
};

TEST_F(SessionTest, IdentifyRecordStartStreamThreeSecondsAndStop)
{
    StartSimulator();
    EXPECT_EQ(m_Client.Ask({0xAA}, 5), (BYTES{'P', 'U', '2', '0', 0}));
    BYTES record = m_Client.Ask({0x12, 0x55, 0xAA, 0x00, 0x00}, 64);
    ASSERT_EQ(record.size(), 64u);
    EXPECT_EQ(BYTES(record.begin(), record.begin() + 3), (BYTES{0x12, 0x55, 0xAA}));

    // The device has a record, so it does in-system programming: c = 79.
    m_Client.Write(simtest::OutputStart(1000, true));
    BYTES other = Stream(3.0);
    EXPECT_TRUE(other.empty()) << "only requests while all is well";
    BYTES status = StopAndReadStatus();
    ASSERT_EQ(status.size(), 15u);
    EXPECT_EQ(status[0], 'S');
    EXPECT_EQ(status[1] & 0x06, 0) << "no underrun, no counter gap";

    SIM_COUNTERS counters = m_Sim->Counters();
    EXPECT_NEAR(counters.MeasuredRate, 1000.0, 5.0); // within 0.5 %
    EXPECT_DOUBLE_EQ(counters.NominalRate, 1000.0);
    EXPECT_GE(counters.FramesPlayed, 2950u);
    EXPECT_EQ(counters.CounterGaps, 0u);
    EXPECT_EQ(counters.MarkerErrors, 0u);
    EXPECT_EQ(counters.Underruns, 0u);
    EXPECT_EQ(counters.Overflows, 0u);
    EXPECT_EQ(counters.StopsAnswered, 1u);
    EXPECT_EQ(counters.Range, 5u);
    EXPECT_EQ(counters.FramesPlayed + counters.FramesDiscarded, counters.FramesReceived);
    std::vector<double> latencies = m_Sim->RequestLatenciesMs();
    EXPECT_EQ(latencies.size(), counters.Bursts - 1);

    // What was played is what was sent, frame for frame, and reads back as
    // voltages within the run's range.
    SIM_CAPTURE capture = m_Sim->Capture();
    ASSERT_EQ(capture.Frames.size(), counters.FramesPlayed);
    ASSERT_EQ(capture.Runs.size(), 1u);
    for (size_t f = 0; f < capture.Frames.size(); ++f) {
        uint16_t expected[8];
        simtest::RampCodes(f, 12, expected);
        ASSERT_EQ(0, std::memcmp(capture.Frames[f].Codes, expected, sizeof(expected))) << f;
    }
    double volts[8];
    ASSERT_TRUE(SimFrameMillivolts(capture, 0, volts));
    EXPECT_DOUBLE_EQ(volts[0], (5.0 - 2048.0) / 2000.0 * 5.0);

    std::vector<SIM_COMMAND_KIND> kinds;
    for (const SIM_COMMAND_ENTRY& entry : m_Sim->Commands()) {
        kinds.push_back(entry.Kind);
    }
    EXPECT_EQ(kinds, (std::vector<SIM_COMMAND_KIND>{SIM_CMD_IDENTIFY, SIM_CMD_RECORD_READ,
                                                    SIM_CMD_OUTPUT_START, SIM_CMD_STOP}));
}

TEST_F(SessionTest, UnderrunIsDetectedAndReported)
{
    m_Config.DacBits = 16;
    StartSimulator();
    m_Client.Write(simtest::OutputStart(1000, true));
    m_Client.Write(NextBurst()); // 150 frames, and no answer to the request
    ASSERT_TRUE(m_Sim->WaitFor([](const SIM_COUNTERS& c) { return c.Underruns == 1; }, kWaitMs));
    EXPECT_EQ(m_Sim->Counters().FramesPlayed, 150u);
    EXPECT_TRUE(m_Sim->Counters().Stalled);
    BYTES request = m_Client.Read(2);
    EXPECT_EQ(request.size(), 2u);
    EXPECT_EQ(request[0], 'N');

    usleep(100000);
    m_Client.Write(NextBurst());
    BYTES report = m_Client.Read(3);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0], 'X');
    unsigned delayMs = (report[1] * 100u + report[2]) * 5u;
    EXPECT_GE(delayMs, 100u);
    EXPECT_LE(delayMs, 100u + kWaitMs); // how long the host really took
    EXPECT_TRUE(m_Sim->WaitForFrames(300, kWaitMs));
}

// Faults that change the answer to one command, through the port.
TEST_F(SessionTest, AnswerFaultsThroughThePort)
{
    StartSimulator();
    struct {
        uint32_t Fault;
        BYTES Command;
        size_t Expected;
    } cases[] = {{SIM_FAULT_NO_IDENTIFY, {0xAA}, 0},
                 {SIM_FAULT_WRONG_IDENTIFY, {0xAA}, 5},
                 {SIM_FAULT_NO_RECORD, {0x12, 0x55, 0xAA, 0x00, 0x00}, 0},
                 {SIM_FAULT_BAD_SIGNATURE, {0x12, 0x55, 0xAA, 0x00, 0x00}, 64},
                 {SIM_FAULT_SHORT_LEGACY, {'U'}, 17}};
    for (const auto& c : cases) {
        m_Sim->SetFault(c.Fault, true);
        BYTES answer = m_Client.Ask(c.Command, c.Expected == 0 ? 1 : c.Expected, c.Expected == 0 ? 300 : kWaitMs);
        BYTES more = m_Client.Read(64, 100);
        answer.insert(answer.end(), more.begin(), more.end());
        EXPECT_EQ(answer.size(), c.Expected) << SimFaultName(c.Fault);
        if (c.Fault == SIM_FAULT_WRONG_IDENTIFY) {
            EXPECT_NE(answer, (BYTES{'P', 'U', '2', '0', 0}));
        }
        if (c.Fault == SIM_FAULT_BAD_SIGNATURE && !answer.empty()) {
            EXPECT_NE(answer[0], 0x12);
        }
        m_Sim->SetFault(c.Fault, false);
    }
    EXPECT_EQ(m_Client.Ask({0xAA}, 5), (BYTES{'P', 'U', '2', '0', 0})) << "all switched off again";
}

TEST_F(SessionTest, SlowConsumerBlocksTheHostsWrites)
{
    // Packets outside output are taken and ignored, so only the fault can
    // make the port fill up.
    BYTES stray(40 * 1024, 0);
    for (size_t i = 0; i < stray.size(); i += 64) {
        stray[i] = 0x01;
    }
    StartSimulator();
    EXPECT_EQ(m_Client.Write(stray), stray.size());
    // The port's buffer is empty again once the device has taken them all.
    ASSERT_TRUE(m_Sim->WaitFor([](const SIM_COUNTERS& c) { return c.StrayPackets == 640; }, kWaitMs));
    m_Sim->SetFault(SIM_FAULT_SLOW_CONSUMER, true);
    size_t written = m_Client.Write(stray, 300);
    EXPECT_LT(written, stray.size());
    EXPECT_GT(written, 0u) << "the port buffer itself still takes bytes";
    m_Sim->SetFault(SIM_FAULT_SLOW_CONSUMER, false);
    EXPECT_EQ(m_Client.Write(BYTES(stray.begin() + static_cast<long>(written), stray.end())),
              stray.size() - written);
    EXPECT_TRUE(m_Sim->WaitFor([](const SIM_COUNTERS& c) { return c.StrayPackets == 1280; }, kWaitMs));
}

TEST_F(SessionTest, StreamingFaultsThroughThePort)
{
    // A stalled device sends no request; one that stalls after a stop
    // works until the first stop.
    m_Config.Faults = SIM_FAULT_STALL_AFTER_STOP | SIM_FAULT_GARBAGE_NOTIFY;
    StartSimulator();
    m_Client.Write(simtest::OutputStart(1000, true));
    m_Client.Write(NextBurst());
    BYTES note = m_Client.Read(5);
    ASSERT_EQ(note.size(), 5u);
    EXPECT_EQ(note[0], 'N');
    EXPECT_EQ(BYTES(note.begin() + 2, note.end()), (BYTES{0x7E, 0x00, 0xC3})) << "garbage after the request";
    EXPECT_EQ(StopAndReadStatus().size(), 15u);

    m_Counter = 0;
    m_Client.Write(simtest::OutputStart(1000, true));
    m_Client.Write(NextBurst());
    EXPECT_TRUE(m_Client.Read(1, 500).empty()) << "no request after a stop";
    // Stall first, then lift the stall after the stop: between the two
    // switches the device must not find a moment to send a request.
    m_Sim->SetFault(SIM_FAULT_STALL | SIM_FAULT_CUT_NOTIFY, true);
    m_Sim->SetFault(SIM_FAULT_STALL_AFTER_STOP | SIM_FAULT_GARBAGE_NOTIFY, false);
    EXPECT_TRUE(m_Client.Read(1, 300).empty()) << "stalled";
    m_Sim->SetFault(SIM_FAULT_STALL, false);
    EXPECT_EQ(m_Client.Read(1), (BYTES{'N'}));
    EXPECT_TRUE(m_Client.Read(1, 200).empty()) << "the request loses its byte";
    EXPECT_TRUE(m_Sim->WaitFor([](const SIM_COUNTERS& c) { return c.Underruns >= 1; }, kWaitMs));
    m_Client.Write(NextBurst());
    BYTES cut = m_Client.Read(2);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0], 'X');
    EXPECT_EQ(m_Client.Read(1), (BYTES{'N'})) << "the delay report has lost its last byte";
}

} // namespace

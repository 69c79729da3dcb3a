// The device's wire format on memory: command parsing, frame decoding and the
// answers it builds.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/sim_capture.h"
#include "sim/sim_protocol.h"
#include "unit/sim/sim_test_util.h"

using simtest::BYTES;

namespace {

// One row holds the input bytes and everything the parser must report for them. Length is the size
// of the whole command, not of the bytes at hand: "link id cut" supplies 2 bytes and still expects
// 3.
struct PARSE_CASE {
    const char* Name;
    BYTES Bytes;
    SIM_PARSE_STATUS Status;
    SIM_COMMAND_KIND Kind;
    size_t Length;
};

// Works on its own copy of head and fills the added bytes with zeros. A size below the head's
// length would cut the head instead.
BYTES Padded(BYTES head, size_t size)
{
    head.resize(size, 0);
    return head;
}

// Cut rows stop short of the full length, some by a single byte (63 of 64, 39 of 40), to pin the
// boundary. The five bytes 12 55 AA 00 00 are ambiguous: they are a complete record read, but also
// a possible start of a 64-byte write, hence the separate status. Unrecognised input has length 1,
// even when its first byte could have begun a known command.
const PARSE_CASE kParseCases[] = {
    {"identify", {0xAA, 0x55}, SIM_PARSE_DONE, SIM_CMD_IDENTIFY, 1},
    {"legacy", {'U'}, SIM_PARSE_DONE, SIM_CMD_LEGACY_QUERY, 1},
    {"stop", {'S', 0x01}, SIM_PARSE_DONE, SIM_CMD_STOP, 1},
    {"close", {'C'}, SIM_PARSE_DONE, SIM_CMD_CLOSE, 1},
    {"link id", {'D', 0x01, 0x77}, SIM_PARSE_DONE, SIM_CMD_LINK_ID, 3},
    {"link id cut", {'D', 0x01}, SIM_PARSE_NEED_MORE, SIM_CMD_LINK_ID, 3},
    {"output start", {0x00, 0xE8, 0x9C, 0x05}, SIM_PARSE_DONE, SIM_CMD_OUTPUT_START, 4},
    {"output start cut", {0x00, 0xE8}, SIM_PARSE_NEED_MORE, SIM_CMD_OUTPUT_START, 4},
    {"packet", Padded({0x01, 0x07}, 64), SIM_PARSE_DONE, SIM_CMD_DATA_PACKET, 64},
    {"packet cut", Padded({0x01}, 63), SIM_PARSE_NEED_MORE, SIM_CMD_DATA_PACKET, 64},
    {"static value", Padded({0x09, 0x01}, 64), SIM_PARSE_DONE, SIM_CMD_STATIC_VALUE, 64},
    {"0x09 without 0x01", {0x09, 0x02}, SIM_PARSE_DONE, SIM_CMD_UNKNOWN, 1},
    {"record read alone", {0x12, 0x55, 0xAA, 0x00, 0x00}, SIM_PARSE_RECORD_READ_OR_WRITE,
     SIM_CMD_RECORD_READ, 5},
    {"record read begun", {0x12, 0x55, 0xAA, 0x00}, SIM_PARSE_NEED_MORE, SIM_CMD_RECORD_READ, 5},
    {"record write", Padded({0x12, 0x55, 0xAA, 0xFF}, 64), SIM_PARSE_DONE, SIM_CMD_RECORD_WRITE, 64},
    {"record write begun", {0x12, 0x55, 0xAA, 0xFF}, SIM_PARSE_NEED_MORE, SIM_CMD_RECORD_WRITE, 64},
    {"record write like a read", Padded({0x12, 0x55, 0xAA, 0x00, 0x00, 0x00}, 64), SIM_PARSE_DONE,
     SIM_CMD_RECORD_WRITE, 64},
    {"0x12 without signature", {0x12, 0x56}, SIM_PARSE_DONE, SIM_CMD_UNKNOWN, 1},
    {"fw enter", {'F', 'W', 'P', 'S'}, SIM_PARSE_DONE, SIM_CMD_FW_ENTER, 4},
    {"fw update", {'F', 'W', 'P', 'U'}, SIM_PARSE_DONE, SIM_CMD_FW_UPDATE, 4},
    {"fw write", Padded({'F', 'W', 'P', 'W'}, 40), SIM_PARSE_DONE, SIM_CMD_FW_WRITE, 40},
    {"fw read cut", Padded({'F', 'W', 'P', 'R'}, 39), SIM_PARSE_NEED_MORE, SIM_CMD_FW_READ, 40},
    {"fw other", {'F', 'W', 'P', 'Z'}, SIM_PARSE_DONE, SIM_CMD_UNKNOWN, 1},
    {"F alone", {'F', 'X'}, SIM_PARSE_DONE, SIM_CMD_UNKNOWN, 1},
    {"unknown", {0x7E}, SIM_PARSE_DONE, SIM_CMD_UNKNOWN, 1},
    {"nothing", {}, SIM_PARSE_NEED_MORE, SIM_CMD_UNKNOWN, 1},
};

class ParseCommand : public ::testing::TestWithParam<PARSE_CASE> {};

TEST_P(ParseCommand, RecognisesTheCommandAndItsLength)
{
    const PARSE_CASE& c = GetParam();
    SIM_COMMAND command;
    // Kind and Length are compared for every status, so the parser has to fill them in for
    // incomplete and empty input too.
    EXPECT_EQ(SimParseCommand(c.Bytes.data(), c.Bytes.size(), &command), c.Status);
    EXPECT_EQ(command.Kind, c.Kind) << SimCommandName(command.Kind);
    EXPECT_EQ(command.Length, c.Length);
}

INSTANTIATE_TEST_SUITE_P(Commands, ParseCommand, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<PARSE_CASE>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, so two rows must not differ in punctuation
                             // alone. "link id cut" becomes "link_id_cut".
                             std::string name = info.param.Name;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(DecodeFrame, HandMadeFrames)
{
    uint16_t codes[8];
    // Codes 0x800 on every channel: 0xFF followed by eleven zero bytes.
    uint8_t mid[12] = {0xFF};
    // A frame is stored as bit planes: each byte carries one bit of all eight channels, highest
    // bit first, with channel c in bit c. Byte 0 therefore sets bit 11 of every code, which is
    // 0x800.
    ASSERT_TRUE(SimDecodeFrame(mid, 12, codes));
    for (uint16_t code : codes) {
        EXPECT_EQ(code, 0x800);
    }
    // Every byte 0x01: 0xFFF on channel 0, 0 elsewhere.
    uint8_t first[12];
    std::memset(first, 0x01, sizeof(first));
    // Bit 0 is set in all twelve planes, so channel 0 collects twelve ones and the other channels
    // none.
    ASSERT_TRUE(SimDecodeFrame(first, 12, codes));
    EXPECT_EQ(codes[0], 0xFFF);
    for (int c = 1; c < 8; ++c) {
        EXPECT_EQ(codes[c], 0);
    }
    // 16-bit 0x8000 on channel 7 only: byte 0 is 0x80, the rest zero.
    uint8_t top[16] = {0x80};
    ASSERT_TRUE(SimDecodeFrame(top, 16, codes));
    EXPECT_EQ(codes[7], 0x8000);
    EXPECT_EQ(codes[0], 0);
    // 14 bytes match neither 12 planes nor 16, so the length is refused.
    EXPECT_FALSE(SimDecodeFrame(top, 14, codes));
}

TEST(DecodePacket, RoundTripsHostFramesForBothWidths)
{
    for (int bits : {12, 16}) {
        // Starting at 254 makes the 8-bit counter wrap at the third packet: 254, 255, 0.
        uint8_t counter = 254;
        uint64_t frame = 0;
        BYTES burst = simtest::MakeBurst(&counter, bits, &frame, [bits](uint64_t f, uint16_t codes[8]) {
            simtest::RampCodes(f * 977, bits, codes);
        });
        // Runs on across packets instead of restarting in each, so a frame lost or repeated at a
        // packet boundary shows up in the codes that follow.
        uint64_t expectedFrame = 0;
        for (size_t p = 0; p < 50; ++p) {
            SIM_PACKET packet;
            ASSERT_TRUE(SimDecodePacket(burst.data() + p * 64, 64, bits, &packet));
            EXPECT_EQ(packet.Counter, static_cast<uint8_t>(254 + p));
            // Only the sixth packet of a burst carries the marker.
            EXPECT_EQ(packet.Marker, p == 5 ? 0x45 : 0x00);
            // Five 12-byte frames take 60 bytes of a packet and three 16-byte frames take 48.
            ASSERT_EQ(packet.FrameCount, bits == 12 ? 5u : 3u);
            for (size_t f = 0; f < packet.FrameCount; ++f) {
                uint16_t expected[8];
                simtest::RampCodes((expectedFrame++) * 977, bits, expected);
                for (int c = 0; c < 8; ++c) {
                    ASSERT_EQ(packet.Codes[f][c], expected[c]) << bits << "-bit packet " << p;
                }
            }
        }
        EXPECT_EQ(counter, 48); // 254 + 50 wraps to 48
    }
    SIM_PACKET packet;
    uint8_t shortPacket[63] = {0x01};
    EXPECT_FALSE(SimDecodePacket(shortPacket, sizeof(shortPacket), 12, &packet));
}

TEST(Timer, ReloadValuesGiveTheirRates)
{
    struct {
        uint16_t Reload;
        bool Isp;
        double Rate;
    } cases[] = {
        {59548, false, 1000.0}, {59615, true, 1000.0}, {53548, false, 500.0},
        {48881, false, 6000000.0 / 16667}, {41548, false, 250.0},
    };
    // Ticks are 65536 - Reload plus 12, or plus 79 with Isp, at 6,000,000 ticks per second. 59548
    // gives 5988 + 12 = 6000 ticks and 59615 gives 5921 + 79 = 6000, both 1000 frames per second.
    for (const auto& c : cases) {
        EXPECT_NEAR(SimFrameRate(SimTicksPerFrame(c.Reload, c.Isp)), c.Rate, 1e-9) << c.Reload;
    }
    // The same reload read with the other timer constant is off by 67 ticks.
    EXPECT_EQ(SimTicksPerFrame(59615, false), 5933u);
    SIM_OUTPUT_START start;
    BYTES command = simtest::OutputStart(1000, true, 5);
    ASSERT_TRUE(SimParseOutputStart(command.data(), command.size(), &start));
    // 0xE8DF is 59615, the Isp reload for 1000 Hz from the table above.
    EXPECT_EQ(start.Reload, 0xE8DF);
    EXPECT_EQ(start.Range, 5);
}

TEST(Answers, IdentifyLegacyAndRecord)
{
    uint8_t identify[5];
    SimBuildIdentifyAnswer(identify);
    // The fifth byte is a zero that belongs to the answer, so all five bytes are compared instead
    // of a C string.
    EXPECT_EQ(0, std::memcmp(identify, "PU20\0", 5));

    uint8_t legacy[19];
    SimBuildLegacyAnswer("7654321", legacy);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(legacy) + 11, 7), "7654321");
    SimBuildLegacyAnswer("12", legacy);
    // The text field is seven characters wide from offset 11, and shorter text is filled up with
    // blanks on the right.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(legacy) + 11, 7), "12     ");

    uint8_t record[64];
    SimBuildRecord(SIM_RECORD_OLDER, 12, record);
    EXPECT_EQ(BYTES(record, record + 3), (BYTES{0x12, 0x55, 0xAA}));
    EXPECT_EQ(record[6], 'A');
    EXPECT_EQ(record[9], 5);
    EXPECT_EQ(record[10], 16);
    // The number is stored high byte first.
    EXPECT_EQ((record[11] << 8) | record[12], 42);
    EXPECT_LE(record[8], 20);
    SimBuildRecord(SIM_RECORD_NEWER, 16, record);
    EXPECT_GT(record[8], 20);
    EXPECT_GE(record[10], 17);
    SimBuildRecord(SIM_RECORD_NONE, 16, record);
    // Without a record the answer must not begin with the 0x12 signature byte. The buffer is
    // reused, so the builder has to write this zero itself.
    EXPECT_EQ(record[0], 0);
}

TEST(Notifications, RequestDelayAndStatus)
{
    uint8_t request[2];
    SimBuildRequest(0x2A, request);
    EXPECT_EQ(BYTES(request, request + 2), (BYTES{'N', 0x2A}));

    // (b1 x 100 + b2) x 5 is the delay in milliseconds, rounded up to 5 ms.
    struct {
        uint64_t Ms;
        uint8_t High, Low;
    } delays[] = {{510, 1, 2}, {0, 0, 1}, {3, 0, 1}, {5, 0, 1}, {6, 0, 2}, {10000000, 255, 99}};
    // 510 ms is 102 units, sent as 1 and 2. A delay of 0 still reports one unit, and 10000000 ms
    // is held at the largest value, 255 x 100 + 99 = 25599 units.
    for (const auto& d : delays) {
        uint8_t report[3];
        SimBuildDelayReport(d.Ms, report);
        EXPECT_EQ(BYTES(report, report + 3), (BYTES{'X', d.High, d.Low})) << d.Ms;
    }

    SIM_STATUS_INFO info = {true, true, false, 0x01020304, 70000, 2, 0x33, 250};
    uint8_t status[15];
    // Multi-byte fields go high byte first. 70000 does not fit its 16-bit field and is held at
    // 0xFFFF instead of wrapping to 4464. The two true flags give 0x03, 250 becomes 00 FA, and two
    // zero bytes fill the block to 15.
    EXPECT_EQ(SimBuildStatus(info, status), 15u);
    EXPECT_EQ(BYTES(status, status + 15),
              (BYTES{'S', 0x03, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x00, 0x02, 0x33, 0x00, 0xFA, 0, 0}));
}

TEST(Capture, CodesBackToVoltsAndLeads)
{
    // Zero lies at mid-scale and the range spans 2000 codes either side at 12 bits, 32000 at 16:
    // (4048 - 2048) / 2000 x 5 = 5 and (64768 - 32768) / 32000 x 5 = 5.
    EXPECT_DOUBLE_EQ(SimCodeToMillivolts(2048, 12, 5), 0.0);
    EXPECT_DOUBLE_EQ(SimCodeToMillivolts(4048, 12, 5), 5.0);
    EXPECT_DOUBLE_EQ(SimCodeToMillivolts(48, 12, 5), -5.0);
    EXPECT_DOUBLE_EQ(SimCodeToMillivolts(64768, 16, 5), 5.0);
    EXPECT_DOUBLE_EQ(SimCodeToMillivolts(768, 16, 5), -5.0);

    // Forward model: channel 0 is I, 1 is II, channel k (2..7) carries V(8 - k), V1 on 7.
    const double leadI = 1.0, leadII = 2.0;
    const double chest[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6}; // V1..V6
    double volts[8] = {leadI, leadII};
    for (int k = 2; k < 8; ++k) {
        // A chest lead is measured against the mean of the three limb electrodes, which is (I +
        // II) / 3 relative to the right arm, so the model adds it back: here 3.0 / 3 = 1.0. For k
        // = 2 the index is 5, which is V6.
        volts[k] = (chest[7 - k] + (leadI + leadII) / 3.0) * SIM_CHEST_GAIN; // V(8 - k)
    }
    double leads[8];
    SimChannelsToLeads(volts, leads);
    EXPECT_DOUBLE_EQ(leads[0], leadI);
    EXPECT_DOUBLE_EQ(leads[1], leadII);
    for (int v = 0; v < 6; ++v) {
        EXPECT_NEAR(leads[2 + v], chest[v], 1e-12) << "V" << v + 1;
    }
}

} // namespace

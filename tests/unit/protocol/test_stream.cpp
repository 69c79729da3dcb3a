// The streaming wire format on memory: output start, frame packing, bursts,
// the play position and the notification reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "protocol/stream.h"

namespace {

// Straightforward bit-plane packing, to check the fast one against.
std::vector<unsigned char> ReferencePack(const int codes[8], int bits)
{
    // Eight channels with one bit each fill one byte, so a frame takes as many bytes as a code has
    // bits.
    std::vector<unsigned char> out(static_cast<size_t>(bits), 0);
    for (int j = 0; j < bits; ++j) {
        for (int c = 0; c < 8; ++c) {
            // Byte j carries bit (bits - 1 - j) of every code, highest first, with channel c at
            // bit c. At 12 bits, a code of 0x800 on channel 3 sets only byte 0, to 0x08.
            if ((codes[c] >> (bits - 1 - j)) & 1) {
                out[static_cast<size_t>(j)] |= static_cast<unsigned char>(1u << c);
            }
        }
    }
    return out;
}

std::vector<unsigned char> Pack(const int codes[8], int bits)
{
    // The non-zero fill exposes a byte the packer leaves unwritten; over zeros it could pass for a
    // packed 0.
    std::vector<unsigned char> out(static_cast<size_t>(bits), 0xEE);
    if (bits == 12) {
        PackFrame12(codes, out.data());
    } else {
        PackFrame16(codes, out.data());
    }
    return out;
}

TEST(OutputStart, ReloadValuesForCommonRates)
{
    // The values without in-system programming equal 65548 - 6000000 / rate, rounded down: 1000 Hz
    // gives 65548 - 6000 = 59548, and 92 Hz gives 330.6, so 330. In-system programming adds 67.
    struct {
        uint32_t rate;
        bool isp;
        uint16_t reload;
    } cases[] = {
        {1000, false, 59548}, {1000, true, 59615}, {500, false, 53548},
        {360, false, 48881},  {250, false, 41548}, {92, false, 330},
    };
    for (const auto& c : cases) {
        uint16_t reload = 0;
        ASSERT_TRUE(TimerReloadValue(c.rate, c.isp, &reload)) << c.rate;
        EXPECT_EQ(reload, c.reload) << c.rate;
    }
}

// A fractional rate is set to within one tick of the 6-MHz timer; it counts
// as played exactly where that is within 0.01 Hz of it.
TEST(OutputStart, FractionalRatesWithinOneTimerTick)
{
    // The clock column follows from the reload value: 65548 - 42247 = 23301 ticks, so 6e6 / 23301
    // Hz. For 10000.5 Hz the nearest fit is 600 ticks, 10000 Hz, which is 0.5 Hz off and so not
    // expressed.
    struct {
        double rate;
        uint16_t reload;   // without in-system programming
        double clock;      // the rate the device runs at
        bool expressed;
    } cases[] = {
        {257.5, 42247, 6e6 / 23301, true},   // 257.4997 Hz
        {128.125, 18718, 6e6 / 46830, true}, // 128.1230 Hz
        {1000.0, 59548, 1000.0, true},
        {10000.5, 64948, 6e6 / 600, false},  // one tick is 16.7 Hz there
    };
    for (const auto& c : cases) {
        uint16_t reload = 0;
        ASSERT_TRUE(TimerReloadValue(c.rate, false, &reload)) << c.rate;
        EXPECT_EQ(reload, c.reload) << c.rate;
        ASSERT_TRUE(TimerReloadValue(c.rate, true, &reload)) << c.rate;
        EXPECT_EQ(reload, c.reload + 67) << c.rate;
        EXPECT_DOUBLE_EQ(DeviceClockRate(c.rate), c.clock) << c.rate;
        EXPECT_EQ(DeviceClockExpresses(c.rate), c.expressed) << c.rate;
    }
    // 91.5 Hz would need about 65574 ticks, more than the 16-bit reload value can give; a rate of
    // 0 reports that.
    EXPECT_EQ(DeviceClockRate(91.5), 0.0);
    EXPECT_FALSE(DeviceClockExpresses(91.5));
}

TEST(OutputStart, CommandBytes)
{
    unsigned char command[4] = {};
    ASSERT_TRUE(BuildOutputStartCommand(1000, false, 5.0, command));
    EXPECT_EQ(command[0], 0x00);
    // The reload value goes high byte first: 59548 is 0xE89C. With in-system programming it is
    // 59615, 0xE8DF, so only the low byte differs below.
    EXPECT_EQ(command[1], 0xE8);
    EXPECT_EQ(command[2], 0x9C);
    EXPECT_EQ(command[3], 5);
    ASSERT_TRUE(BuildOutputStartCommand(1000, true, 10.0, command));
    EXPECT_EQ(command[2], 0xDF);
    EXPECT_EQ(command[3], 10);
    // Ranges outside a byte are limited, not wrapped.
    ASSERT_TRUE(BuildOutputStartCommand(1000, true, 1000.0, command));
    EXPECT_EQ(command[3], 255);
    ASSERT_TRUE(BuildOutputStartCommand(1000, true, -3.0, command));
    EXPECT_EQ(command[3], 0);
}

TEST(OutputStart, RatesTheDeviceCannotTakeAreRefused)
{
    // The array starts non-zero so that a refused call that still wrote the command's leading 0x00
    // would show.
    unsigned char command[4] = {1, 2, 3, 4};
    for (uint32_t rate : {0u, 1u, 91u, 76000u, 1000000u}) {
        EXPECT_FALSE(BuildOutputStartCommand(rate, true, 5.0, command)) << rate;
    }
    EXPECT_EQ(command[0], 1); // untouched
    // Both accepted rates sit near the top of the 16-bit range. With in-system programming 75000
    // Hz is 80 ticks: 65548 - 80 + 67 = 65535, the last value that fits, while 76000 Hz gives
    // 65536. Without it, 400000 Hz gives 65533 and 500000 Hz gives 65536.
    EXPECT_TRUE(BuildOutputStartCommand(75000, true, 5.0, command));
    EXPECT_TRUE(BuildOutputStartCommand(400000, false, 5.0, command));
    EXPECT_FALSE(BuildOutputStartCommand(500000, false, 5.0, command));
}

TEST(FramePacking, KnownFrames)
{
    // 0x800 has only the top one of 12 bits set; on all eight channels that fills byte 0 and
    // leaves the rest zero.
    const int mid[8] = {0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800, 0x800};
    std::vector<unsigned char> expected(12, 0);
    expected[0] = 0xFF;
    EXPECT_EQ(Pack(mid, 12), expected);

    // All bits set on channel 0 alone put a 1 in the lowest bit of each of the 12 bytes. Together
    // with the channel 7 case below, this pins down the channel order within a byte.
    const int top0[8] = {0xFFF, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Pack(top0, 12), std::vector<unsigned char>(12, 0x01));

    const int high7[8] = {0, 0, 0, 0, 0, 0, 0, 0x8000};
    std::vector<unsigned char> expected16(16, 0);
    expected16[0] = 0x80;
    EXPECT_EQ(Pack(high7, 16), expected16);

    // Bits above the width are not sent.
    const int wide[8] = {0x1FFF, 0, 0, 0, 0, 0, 0, 0};
    // Bit 12 of 0x1FFF is dropped, which leaves the same frame as 0xFFF.
    EXPECT_EQ(Pack(wide, 12), std::vector<unsigned char>(12, 0x01));
}

TEST(FramePacking, MatchesTheBitPlaneDefinitionForRandomCodes)
{
    // The fixed seed repeats the same codes on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        int codes[8];
        for (int& code : codes) {
            // Codes may come out negative; both packers must then take just the low 12 or 16 bits.
            code = static_cast<int>(random()); // bits above the width too
        }
        EXPECT_EQ(Pack(codes, 12), ReferencePack(codes, 12));
        EXPECT_EQ(Pack(codes, 16), ReferencePack(codes, 16));
    }
}

TEST(StaticValue, PacketLayout)
{
    unsigned char packet[64];
    // The packet is a 4-byte header, one 12-byte frame in bytes 4 to 15, and zeros up to 64. The
    // array is not initialised, so the builder has to write the zero tail itself.
    BuildStaticValuePacket(0xFFF, packet);
    EXPECT_EQ(packet[0], 0x09);
    EXPECT_EQ(packet[1], 0x01);
    EXPECT_EQ(packet[2], 0x00);
    EXPECT_EQ(packet[3], 0x00);
    for (int i = 4; i < 16; ++i) {
        EXPECT_EQ(packet[i], 0xFF) << i;
    }
    for (int i = 16; i < 64; ++i) {
        EXPECT_EQ(packet[i], 0x00) << i;
    }
    // The buffer is reused on purpose: bytes 5 to 15 still hold 0xFF from the first build and must
    // be overwritten with zeros.
    BuildStaticValuePacket(0x800, packet);
    EXPECT_EQ(packet[4], 0xFF);
    for (int i = 5; i < 16; ++i) {
        EXPECT_EQ(packet[i], 0x00) << i;
    }
    BuildStaticValuePacket(0x1800, packet); // only the low 12 bits
    EXPECT_EQ(packet[4], 0xFF);
    EXPECT_EQ(packet[5], 0x00);
}

// A record on memory: frame i has code i + 1 on every channel, i < count.
struct TEST_RECORD {
    PLAY_PARAMETERS Parameters;
    PLAY_POSITION Position;
    bool Loop;
    int Frames; // frames taken
};

// Only reads the position; moving on is left to RecordAdvance. Frames counts the calls, which lets
// the tests tell a frame taken from the record from one the burst repeats by itself.
void RecordFrame(void* context, int codes[8])
{
    auto* record = static_cast<TEST_RECORD*>(context);
    for (int c = 0; c < 8; ++c) {
        codes[c] = static_cast<int>(record->Position.SampleCurrent + 1);
    }
    ++record->Frames;
}

// The result is true when the record has ended, which AdvancePlayPosition decides; the position is
// moved in place.
bool RecordAdvance(void* context)
{
    auto* record = static_cast<TEST_RECORD*>(context);
    return AdvancePlayPosition(record->Parameters, record->Loop, record->Position);
}

// The code on channel 0 of frame slot s of packet p.
int Channel0Code(const unsigned char* burst, int dacBit, int p, int s)
{
    const int bits = FrameBytes(dacBit);
    // Skips whole packets, then the 4-byte header, then earlier slots. With 12-byte frames, packet
    // 1 slot 1 starts at 64 + 4 + 12 = 80.
    const unsigned char* frame = burst + p * kPacketSize + 4 + s * bits;
    int code = 0;
    for (int j = 0; j < bits; ++j) {
        // Undoes the packing for channel 0: its bits are the lowest of each byte, the most
        // significant first.
        code = (code << 1) | (frame[j] & 1);
    }
    return code;
}

// Looks at whole bytes, so it covers all eight channels where Channel0Code sees one.
bool SlotIsZero(const unsigned char* burst, int dacBit, int p, int s)
{
    const unsigned char* frame = burst + p * kPacketSize + 4 + s * FrameBytes(dacBit);
    for (int j = 0; j < FrameBytes(dacBit); ++j) {
        if (frame[j] != 0) {
            return false;
        }
    }
    return true;
}

class BurstTest : public ::testing::Test {
protected:
    // Replaces the record but leaves counter_ and flowing_ as they are, so a test sets those
    // before the call. dacBit 0 gives 12-bit frames, 1 gives 16-bit ones.
    void Build(uint64_t count, bool loop, uint32_t start = 0, int dacBit = 0)
    {
        // start is used twice, as the position a loop returns to and as the position of the first
        // frame. The rate is 1000 Hz without drift.
        record_ = TEST_RECORD{{PLAY_END_AT_COUNT, 1000, count, start, 0.0}, {start, 0.0, 0}, loop, 0};
        STREAM_FRAME_SOURCE source{&record_, RecordFrame, RecordAdvance};
        BuildBurst(burst_, dacBit, counter_, flowing_, source);
    }
    unsigned char burst_[kBurstSize];
    unsigned char counter_ = 0;
    int flowing_ = 1;
    TEST_RECORD record_{};
};

TEST_F(BurstTest, HeadersMarkerAndCounterWrap)
{
    counter_ = 254;
    Build(100000, false);
    for (int p = 0; p < kPacketsPerBurst; ++p) {
        const unsigned char* packet = burst_ + p * kPacketSize;
        EXPECT_EQ(packet[0], 0x01);
        // The counter is one byte: the packets carry 254, 255, 0, 1 and so on.
        EXPECT_EQ(packet[1], static_cast<unsigned char>(254 + p));
        EXPECT_EQ(packet[2], p == 5 ? 0x45 : 0x00);
        EXPECT_EQ(packet[3], 0x00);
    }
    EXPECT_EQ(burst_[322], 0x45);
    // 254 + 50 packets = 304, which wraps to 48, the number the next burst would start with.
    EXPECT_EQ(counter_, 48);
    EXPECT_EQ(record_.Frames, 250);
    EXPECT_EQ(flowing_, 1);
    // 50 packets of five frames make 250, so the last slot holds the 250th frame, and none was
    // lost or taken twice.
    EXPECT_EQ(Channel0Code(burst_, 0, 49, 4), 250);
}

TEST_F(BurstTest, SixteenBitBurstHasThreeFramesAndZeroTail)
{
    Build(100000, false, 0, 1);
    EXPECT_EQ(record_.Frames, 150);
    for (int p = 0; p < kPacketsPerBurst; ++p) {
        for (int s = 0; s < 3; ++s) {
            // Numbering runs on across packets: packet 2, slot 1 holds 2 * 3 + 1 + 1 = 8.
            EXPECT_EQ(Channel0Code(burst_, 1, p, s), p * 3 + s + 1);
        }
        // Three 16-byte frames after the header end at byte 52; the 12 bytes left cannot hold a
        // fourth and must be zero.
        for (int i = 52; i < 64; ++i) {
            EXPECT_EQ(burst_[p * kPacketSize + i], 0);
        }
    }
}

TEST_F(BurstTest, ShortRecordWithoutLoopEndsAndRepeatsTheLastFrame)
{
    Build(7, false);
    EXPECT_EQ(flowing_, 0);
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(Channel0Code(burst_, 0, 0, s), s + 1);
    }
    EXPECT_EQ(Channel0Code(burst_, 0, 1, 0), 6);
    EXPECT_EQ(Channel0Code(burst_, 0, 1, 1), 7);
    // The record ends in the middle of packet 1. The rest of that packet stays zero; repeating the
    // last frame begins with the next packet.
    for (int s = 2; s < 5; ++s) {
        EXPECT_TRUE(SlotIsZero(burst_, 0, 1, s)) << s;
    }
    for (int p = 2; p < kPacketsPerBurst; ++p) {
        for (int s = 0; s < 5; ++s) {
            EXPECT_EQ(Channel0Code(burst_, 0, p, s), 7) << p << " " << s;
        }
    }
    // The repeats come from the frame already packed: the source is not asked again once the
    // record has ended.
    EXPECT_EQ(record_.Frames, 7);
}

TEST_F(BurstTest, LoopRestartsAtTheStartPosition)
{
    Build(7, true, 2);
    EXPECT_EQ(flowing_, 1);
    // Samples 2..6, then 2..6 again.
    const int expected[] = {3, 4, 5, 6, 7, 3, 4, 5, 6, 7};
    // Five frames fill a packet, so i / 5 is the packet and i % 5 the slot. The loop goes back to
    // sample 2, code 3, and not to sample 0.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Channel0Code(burst_, 0, i / 5, i % 5), expected[i]) << i;
    }
}

TEST_F(BurstTest, StoppedFlowGivesAZeroBurst)
{
    // Must be set before Build, which passes it on by reference.
    flowing_ = 0;
    Build(7, false);
    EXPECT_EQ(record_.Frames, 0);
    for (int p = 0; p < kPacketsPerBurst; ++p) {
        for (int s = 0; s < 5; ++s) {
            EXPECT_TRUE(SlotIsZero(burst_, 0, p, s));
        }
    }
    // The marker is still sent in packet 5 (5 * 64 + 2 = 322) although no frame is.
    EXPECT_EQ(burst_[322], 0x45);
}

TEST(PlayPosition, DriftInsertsOneRepeatedSamplePerPeriod)
{
    PLAY_PARAMETERS parameters{PLAY_END_NEVER, 1000, 0, 0, 4.1e-5};
    PLAY_POSITION position{0, 0.0, 0};
    std::vector<uint64_t> repeats; // frame numbers (from 1) that repeat the previous one
    uint64_t previous = position.SampleCurrent;
    // The drift adds up to one sample every 1 / 4.1e-5 = 24390.2 frames. The sum first passes 1 at
    // advance 24391, so frame 24392 repeats its predecessor. 80000 frames leave room for the third
    // repeat, near 73172.
    for (uint64_t frame = 1; frame <= 80000; ++frame) {
        uint64_t sent = position.SampleCurrent;
        if (frame > 1 && sent == previous) {
            repeats.push_back(frame);
        }
        previous = sent;
        AdvancePlayPosition(parameters, false, position);
    }
    ASSERT_GE(repeats.size(), 3u);
    EXPECT_EQ(repeats[0], 24392u);
    EXPECT_EQ(repeats[1] - repeats[0], 24390u);
    EXPECT_NEAR(static_cast<double>(repeats[2] - repeats[1]), 24390.0, 1.0);
}

TEST(PlayPosition, EndRules)
{
    // Buffer kinds end at the count and go back to the start position.
    PLAY_PARAMETERS buffer{PLAY_END_AT_COUNT, 500, 3, 1, 0.0};
    PLAY_POSITION position{1, 0.0, 9999};
    EXPECT_FALSE(AdvancePlayPosition(buffer, false, position));
    EXPECT_EQ(position.NoiseCurrent, 0u); // wraps at 10000
    EXPECT_TRUE(AdvancePlayPosition(buffer, false, position));
    EXPECT_EQ(position.SampleCurrent, 1u);
    EXPECT_EQ(position.NoiseCurrent, 0u); // not moved at the end

    // A start at or beyond the count ends at once instead of running on.
    PLAY_POSITION beyond{5, 0.0, 0};
    EXPECT_TRUE(AdvancePlayPosition(buffer, false, beyond));

    // The maker's kind ends when its 1000 Hz clock passes the duration:
    // 10 samples at 250 Hz last 40 ms.
    PLAY_PARAMETERS clock{PLAY_END_BY_CLOCK, 250, 10, 0, 0.0};
    PLAY_POSITION ticks{0, 0.0, 0};
    int advances = 0;
    // The limit of 1000 keeps a record that fails to end from hanging the test.
    while (!AdvancePlayPosition(clock, false, ticks) && advances < 1000) {
        ++advances;
    }
    // The advance that returns true is not counted in the loop, hence the 1: 39 go on and the 40th
    // ends.
    EXPECT_EQ(advances + 1, 40);
    PLAY_POSITION looping{0, 0.0, 0};
    // 100 advances go well past the 40 that end the record above; with looping on, none may report
    // an end.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(AdvancePlayPosition(clock, true, looping));
    }

    PLAY_PARAMETERS none{PLAY_END_AT_COUNT, 0, 10, 0, 0.0};
    PLAY_POSITION any{0, 0.0, 0};
    // A rate of 0 ends at once, even with looping on.
    EXPECT_TRUE(AdvancePlayPosition(none, true, any));
}

struct SEEN {
    int Requests = 0;
    int Statuses = 0;
    std::vector<int> Delays;
};

void Collect(void* context, const DEVICE_NOTIFICATION& notification)
{
    auto* seen = static_cast<SEEN*>(context);
    if (notification.Kind == NOTIFY_REQUEST) {
        ++seen->Requests;
    } else if (notification.Kind == NOTIFY_DELAY) {
        seen->Delays.push_back(notification.DelayValue);
    } else {
        ++seen->Statuses;
    }
}

// Runs one read through HandleNotifications and returns what the callback saw; skipped, if given,
// receives the function's result, the number of unknown bytes passed over.
SEEN Handle(const std::vector<unsigned char>& bytes, int* skipped = nullptr)
{
    SEEN seen;
    int n = HandleNotifications(bytes.data(), static_cast<int>(bytes.size()), Collect, &seen);
    if (skipped != nullptr) {
        *skipped = n;
    }
    return seen;
}

TEST(Notifications, RequestAndDelay)
{
    // A request is 'N' and a number byte. A delay is 'X' and two bytes, high part first: (1 * 100
    // + 2) * 5 = 510.
    SEEN seen = Handle({'N', 0x00, 'X', 0x01, 0x02});
    EXPECT_EQ(seen.Requests, 1);
    ASSERT_EQ(seen.Delays.size(), 1u);
    EXPECT_EQ(seen.Delays[0], 510);

    SEEN none = Handle({'X', 0x00, 0x00});
    ASSERT_EQ(none.Delays.size(), 1u);
    EXPECT_EQ(none.Delays[0], 0); // the caller's callback is not called for 0
}

TEST(Notifications, SecondBytesAndStatusContentAreNotTakenForNotifications)
{
    std::vector<unsigned char> bytes = {'N', 'N', 'S'}; // a request numbered 0x4E, then a status
    for (int i = 0; i < 14; ++i) {
        bytes.push_back(i % 3 == 0 ? 'N' : static_cast<unsigned char>('X'));
    }
    // Read in order: 'X' takes 'S' and 'N' as its value, then 'N' with 'X' and 'N' with 'S' are
    // two requests. With the first one that makes three, and the 'S' bytes here start no status.
    const unsigned char tail[] = {'X', 'S', 'N', 'N', 'X', 'N', 'S'};
    bytes.insert(bytes.end(), tail, tail + sizeof tail);
    SEEN seen = Handle(bytes);
    EXPECT_EQ(seen.Requests, 3);
    EXPECT_EQ(seen.Statuses, 1);
    ASSERT_EQ(seen.Delays.size(), 1u);
    EXPECT_EQ(seen.Delays[0], ('S' * 100 + 'N') * 5);
}

TEST(Notifications, UnknownBytesAreSkippedOneByOne)
{
    int skipped = 0;
    SEEN seen = Handle({0x01, 0x02, 'N', 0, 0x7F, 'N', 1}, &skipped);
    EXPECT_EQ(seen.Requests, 2);
    // 0x01, 0x02 and 0x7F are skipped; the number bytes 0 and 1 belong to their requests and do
    // not count.
    EXPECT_EQ(skipped, 3);
}

TEST(Notifications, CutNotificationsAtTheEndOfARead)
{
    EXPECT_EQ(Handle({'N'}).Requests, 1); // acted on at once
    EXPECT_TRUE(Handle({'X', 1}).Delays.empty());
    // A status is 15 bytes long, so these seven are not reported; the same holds for a delay cut
    // after two of its three bytes.
    EXPECT_EQ(Handle({'S', 1, 2, 3, 4, 5, 6}).Statuses, 0);
    SEEN seen = Handle({'N', 3, 'X', 1});
    EXPECT_EQ(seen.Requests, 1);
    EXPECT_TRUE(seen.Delays.empty());
    // A null buffer gives 0 even with a length of 5.
    EXPECT_EQ(HandleNotifications(nullptr, 5, Collect, &seen), 0);
}

TEST(Notifications, ParseNotificationNeedsTheWholeNotification)
{
    DEVICE_NOTIFICATION n{};
    const unsigned char x[] = {'X', 1, 2};
    // The bytes are all there, but the length passed says 2 of 3: the parser must go by the
    // length.
    EXPECT_FALSE(ParseNotification(x, 2, &n));
    ASSERT_TRUE(ParseNotification(x, 3, &n));
    EXPECT_EQ(n.Kind, NOTIFY_DELAY);
    EXPECT_EQ(n.DelayValue, 510);
    const unsigned char unknown[] = {'Q', 0};
    EXPECT_FALSE(ParseNotification(unknown, 2, &n));
    EXPECT_EQ(NotificationLength('S'), 15);
    // A length of 0 marks a byte that starts no known notification.
    EXPECT_EQ(NotificationLength(0), 0);
}

} // namespace

/*
 * Turns frames of eight DAC codes into the bytes the device plays, and decodes what it sends back.
 * For each slot of a burst, BuildBurst asks the frame source for codes, packs them as bit planes
 * through an 8x8 bit transposition and then advances the source. The rate functions all rest on
 * TimerReloadValue, so a rate it refuses is refused by them too. The packet counter, the flowing
 * flag and the play position belong to the caller and carry over from one call to the next.
 */
#include "protocol/stream.h"

#include <cmath>
#include <cstring>

#include "device/serial.h"
#include "platform/trace.h"

namespace {

const double kTimerHz = 6000000.0;
constexpr int kStatusLength = 15;

// Transposes an 8x8 bit matrix held in 64 bits, bit 8r + c <-> bit 8c + r.
inline uint64_t Transpose8x8(uint64_t x)
{
    // Three rounds of swaps across the diagonal: single bits in 2x2 blocks, 2x2 blocks in 4x4
    // blocks, then the 4x4 quarters. In each round t marks the pairs that differ, and the two XORs
    // flip both members. Bit 1 (row 0, column 1) moves to bit 8 in the first round and stays
    // there.
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// The low and the high bytes of the eight codes, byte c being channel c.
inline void GatherBytes(const int codes[8], uint64_t& low, uint64_t& high)
{
    // Bits above 15 of a code are dropped; a code of -1 gives 0xFF in both words.
    low = 0;
    high = 0;
    for (int c = 0; c < 8; ++c) {
        const uint64_t code = static_cast<uint32_t>(codes[c]);
        low |= (code & 0xFFu) << (8 * c);
        high |= ((code >> 8) & 0xFFu) << (8 * c);
    }
}

// Stores the planes of bits 7 down to 0 (byte 7 of planes first), or of bits
// 3 down to 0 for the high part of a 12-bit frame.
inline void Store8Planes(uint64_t planes, unsigned char* out)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian host the byte swap puts plane 7 first in memory, the order the loop below
    // produces. memcpy is used because out need not be aligned to 8 bytes.
    const uint64_t reversed = __builtin_bswap64(planes);
    std::memcpy(out, &reversed, 8);
#else
    for (int k = 7; k >= 0; --k) {
        *out++ = static_cast<unsigned char>(planes >> (8 * k));
    }
#endif
}

inline void Store4Planes(uint64_t planes, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(planes >> 24);
    out[1] = static_cast<unsigned char>(planes >> 16);
    out[2] = static_cast<unsigned char>(planes >> 8);
    out[3] = static_cast<unsigned char>(planes);
}

} // namespace

bool TimerReloadValue(double rate, bool isp, uint16_t* reload)
{
    // NaN fails the comparison too.
    if (reload == nullptr || !(rate >= kLowestOutputRate)) {
        return false;
    }
    // 1000 frames per second without in-system programming gives 65536 - 6000 + 12 = 59548, or
    // 0xE89C. The limits are checked on the double, before the cast that drops the fraction;
    // dropping it rounds the frame time up to a whole tick.
    double value = 65536.0 - kTimerHz / rate + (isp ? 79.0 : 12.0);
    if (value < 0.0 || value >= 65536.0) {
        return false;
    }
    *reload = static_cast<uint16_t>(static_cast<uint32_t>(value));
    return true;
}

// Puts the truncated reload value back into the formula: 257.5 gives reload 42247, hence 23301
// ticks a frame and about 257.4997 Hz.
double DeviceClockRate(double rate)
{
    uint16_t reload = 0;
    if (!TimerReloadValue(rate, false, &reload)) {
        return 0.0;
    }
    // The timer counts from the reload value to its overflow and c more.
    return kTimerHz / (65536.0 - static_cast<double>(reload) + 12.0);
}

bool DeviceClockExpresses(double rate)
{
    const double clock = DeviceClockRate(rate);
    // Without the first test a rate of 0 would match the 0 returned for a refused rate. 44100
    // fails the second: it takes 137 whole ticks, about 43796 Hz.
    return clock > 0.0 && std::fabs(clock - rate) <= kClockRateTolerance;
}

bool BuildOutputStartCommand(double rate, bool isp, double range, unsigned char out[kOutputStartSize])
{
    uint16_t reload = 0;
    if (out == nullptr || !TimerReloadValue(rate, isp, &reload)) {
        return false;
    }
    // The 0.01 keeps a result that rounding left just below a whole number from losing a unit in
    // the truncation. The limits come before the cast because converting a double that does not
    // fit an int is undefined.
    double whole = range / 5.0 * 5.0 + 0.01;
    // NaN fails both comparisons and ends at 0.
    int millivolts = whole >= 255.0 ? 255 : (whole > 0.0 ? static_cast<int>(whole) : 0);
    out[0] = 0x00;
    out[1] = static_cast<unsigned char>(reload >> 8);
    out[2] = static_cast<unsigned char>(reload & 0xFF);
    out[3] = static_cast<unsigned char>(millivolts);
    return true;
}

void PackFrame12(const int codes[8], unsigned char out[12])
{
    uint64_t low, high;
    GatherBytes(codes, low, high);
    // After the transposition byte k holds bit k of the eight high bytes, channel c at bit c. A
    // code of 0x800 on channel 0 alone gives out[0] = 0x01 and eleven zero bytes.
    Store4Planes(Transpose8x8(high & 0x0F0F0F0F0F0F0F0FULL), out);
    Store8Planes(Transpose8x8(low), out + 4);
}

void PackFrame16(const int codes[8], unsigned char out[16])
{
    uint64_t low, high;
    GatherBytes(codes, low, high);
    Store8Planes(Transpose8x8(high), out);
    Store8Planes(Transpose8x8(low), out + 8);
}

namespace {

// The packets of a burst for one frame width; the packing is a template
// argument so that it is inlined into the frame loop.
template <int FrameSize, int SlotsPerPacket, void (*Pack)(const int*, unsigned char*)>
void BuildPackets(unsigned char* burst, unsigned char& counter, int& flowing, const STREAM_FRAME_SOURCE& source)
{
    // Still zero if flowing is clear on entry, so the last frame of a record is held only to the
    // end of the burst in which the record ended.
    int frame[8] = {};
    unsigned char packed[FrameSize] = {};
    bool packedValid = false; // packed holds frame
    for (int p = 0; p < kPacketsPerBurst; ++p) {
        unsigned char* packet = burst + p * kPacketSize;
        packet[0] = 0x01;
        packet[1] = counter++;
        for (int s = 0; s < SlotsPerPacket; ++s) {
            unsigned char* slot = packet + 4 + s * FrameSize;
            if (flowing != 0) {
                // The frame is fetched and packed before Advance, so the frame that ends the
                // record is still sent.
                source.GetFrame(source.Context, frame);
                Pack(frame, slot);
                if (source.Advance(source.Context)) {
                    flowing = 0;
                    std::memcpy(packed, slot, FrameSize);
                    packedValid = true;
                    break; // the rest of this packet stays zero
                }
                continue;
            }
            // The record has ended: every further frame repeats the last one.
            if (!packedValid) {
                Pack(frame, packed);
                packedValid = true;
            }
            std::memcpy(slot, packed, FrameSize);
        }
    }
}

} // namespace

void BuildBurst(unsigned char* burst, int dacBit, unsigned char& counter, int& flowing,
                const STREAM_FRAME_SOURCE& source)
{
    // Header bytes 2 and 3, the packet tails and the slots skipped when a record ends are not
    // written later and rely on this clearing.
    std::memset(burst, 0, kBurstSize);
    if (dacBit != 0) {
        BuildPackets<16, 3, PackFrame16>(burst, counter, flowing, source);
    } else {
        BuildPackets<12, 5, PackFrame12>(burst, counter, flowing, source);
    }
    burst[kMarkerPacket * kPacketSize + 2] = kBurstMarker;
}

int SendBurst(const unsigned char* burst)
{
    return DeviceWriteData(burst, kBurstSize, 0);
}

void BuildStaticValuePacket(int value, unsigned char out[kPacketSize])
{
    std::memset(out, 0, kPacketSize);
    out[0] = 0x09;
    out[1] = 0x01;
    int codes[8];
    for (int& code : codes) {
        // Larger values wrap: 4096 becomes 0 and -1 becomes 4095.
        code = value & 0xFFF;
    }
    PackFrame12(codes, out + 4);
}

bool AdvancePlayPosition(const PLAY_PARAMETERS& parameters, bool loop, PLAY_POSITION& position)
{
    // Must come before the divisions by the rate.
    if (parameters.Rate == 0) {
        return true;
    }
    const double rate = static_cast<double>(parameters.Rate);
    const double period = 1.0 / rate;
    position.SampleCurrent += 1;
    // DelayPerSecond is spread over the frames of a second. At rate 1000 with 0.01, each frame
    // adds 0.00001 against a period of 0.001, so about every 100th frame is repeated.
    double d = position.DelayAccumulated + parameters.DelayPerSecond / rate;
    if (d >= period) {
        // The device's clock runs slow: send this sample once more.
        d -= period;
        position.SampleCurrent -= 1;
    }
    position.DelayAccumulated = d;
    bool ended = false;
    switch (parameters.EndRule) {
    case PLAY_END_BY_CLOCK:
        // SampleCurrent counts milliseconds here, whatever the rate: 500 samples at rate 250 last
        // 2 s and end at position 2000. With loop set this rule never ends the record and does not
        // wind the position back.
        if (!loop && static_cast<double>(position.SampleCurrent) / 1000.0 >=
                         static_cast<double>(parameters.SampleCount) / rate) {
            ended = true;
        }
        break;
    case PLAY_END_AT_COUNT:
        if (position.SampleCurrent >= parameters.SampleCount) {
            // The position goes back to the start even when the record ends here.
            position.SampleCurrent = parameters.StartPosition;
            ended = !loop;
        }
        break;
    case PLAY_END_NEVER:
        break;
    }
    if (!ended) {
        uint64_t noise = position.NoiseCurrent + 1;
        position.NoiseCurrent = noise >= 10000u ? noise % 10000u : noise;
    }
    return ended;
}

namespace {

// One line a notification at debug level; nothing but the level check when
// the trace is off.
inline void TraceNotification(const unsigned char* data, int size, const DEVICE_NOTIFICATION& notification)
{
    if (!TraceEnabled(TRACE_DEBUG)) {
        return;
    }
    static const char kWhere[] = "HandleNotifications";
    char quoted[80];
    switch (notification.Kind) {
    case NOTIFY_REQUEST:
        // An N is accepted without its second byte, so data[1] may lie past the read.
        if (size >= 2) {
            TraceWrite(TRACE_DEBUG, kWhere, "notification N %u: next burst", data[1]);
        } else {
            TraceWrite(TRACE_DEBUG, kWhere, "notification N (its second byte not in this read): next burst");
        }
        break;
    case NOTIFY_DELAY:
        TraceWrite(TRACE_DEBUG, kWhere, "notification X %u %u: delay %d", data[1], data[2], notification.DelayValue);
        break;
    case NOTIFY_STATUS:
        TraceWrite(TRACE_DEBUG, kWhere, "notification S: status %s",
                   TraceQuoteBytes(data + 1, kStatusLength - 1, quoted, sizeof quoted));
        break;
    }
}

} // namespace

int NotificationLength(unsigned char first)
{
    switch (first) {
    case 'N':
        return 2;
    case 'X':
        return 3;
    case 'S':
        return kStatusLength;
    default:
        return 0;
    }
}

bool ParseNotification(const unsigned char* data, int size, DEVICE_NOTIFICATION* out)
{
    if (data == nullptr || out == nullptr || size <= 0) {
        return false;
    }
    int length = NotificationLength(data[0]);
    if (length == 0 || size < length) {
        return false;
    }
    // out is written only from here on; a refused notification leaves it as it was.
    out->DelayValue = 0;
    switch (data[0]) {
    case 'N':
        out->Kind = NOTIFY_REQUEST;
        break;
    case 'X':
        out->Kind = NOTIFY_DELAY;
        // Bytes 2 and 30 give (200 + 30) * 5 = 1150.
        out->DelayValue = (static_cast<int>(data[1]) * 100 + static_cast<int>(data[2])) * 5;
        break;
    default:
        out->Kind = NOTIFY_STATUS;
        break;
    }
    return true;
}

int HandleNotifications(const unsigned char* data, int size,
                        void (*handler)(void* context, const DEVICE_NOTIFICATION& notification),
                        void* context)
{
    if (data == nullptr || size <= 0) {
        return 0;
    }
    // The read Q, N, 5, X, 1 skips Q, handles N with its 5, drops the cut X and returns 1: dropped
    // bytes are not counted as skipped.
    int skipped = 0;
    int i = 0;
    while (i < size) {
        const int length = NotificationLength(data[i]);
        if (length == 0) {
            PULX_TRACE_DEBUG("byte 0x%02X begins no notification: skipped", data[i]);
            ++skipped;
            ++i;
            continue;
        }
        DEVICE_NOTIFICATION notification{};
        // N bypasses ParseNotification, which would refuse one standing in the last byte of the
        // read.
        if (data[i] == 'N') {
            notification.Kind = NOTIFY_REQUEST;
        } else if (!ParseNotification(data + i, size - i, &notification)) {
            PULX_TRACE_DEBUG("notification %c cut by the end of the read (%d of %d bytes): dropped", data[i], size - i,
                             length);
            break; // cut by the end of the read
        }
        TraceNotification(data + i, size - i, notification);
        if (handler != nullptr) {
            handler(context, notification);
        }
        // For an N in the last byte this steps one past size, which ends the loop.
        i += length;
    }
    return skipped;
}

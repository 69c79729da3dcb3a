#include "protocol/stream.h"

#include <cstring>

#include "device/serial.h"

namespace {

const double kTimerHz = 6000000.0;
constexpr int kStatusLength = 15;

// Transposes an 8x8 bit matrix held in 64 bits, bit 8r + c <-> bit 8c + r.
inline uint64_t Transpose8x8(uint64_t x)
{
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// Byte c of the result is byte `shift / 8` of code c.
inline uint64_t GatherByte(const int codes[8], int shift)
{
    uint64_t x = 0;
    for (int c = 0; c < 8; ++c)
        x |= static_cast<uint64_t>((static_cast<unsigned>(codes[c]) >> shift) & 0xFFu) << (8 * c);
    return x;
}

// Stores bit planes k = first .. last (descending) of the transposed planes.
inline void StorePlanes(uint64_t planes, int highest, int lowest, unsigned char* out)
{
    for (int k = highest; k >= lowest; --k)
        *out++ = static_cast<unsigned char>(planes >> (8 * k));
}

} // namespace

bool TimerReloadValue(uint32_t rate, bool isp, uint16_t* reload)
{
    if (reload == nullptr || rate < static_cast<uint32_t>(kLowestOutputRate))
        return false;
    double value = 65536.0 - kTimerHz / static_cast<double>(rate) + (isp ? 79.0 : 12.0);
    if (value < 0.0 || value >= 65536.0)
        return false;
    *reload = static_cast<uint16_t>(static_cast<uint32_t>(value));
    return true;
}

bool BuildOutputStartCommand(uint32_t rate, bool isp, double range, unsigned char out[kOutputStartSize])
{
    uint16_t reload = 0;
    if (out == nullptr || !TimerReloadValue(rate, isp, &reload))
        return false;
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
    uint64_t high = Transpose8x8(GatherByte(codes, 8));
    uint64_t low = Transpose8x8(GatherByte(codes, 0));
    StorePlanes(high, 3, 0, out);
    StorePlanes(low, 7, 0, out + 4);
}

void PackFrame16(const int codes[8], unsigned char out[16])
{
    uint64_t high = Transpose8x8(GatherByte(codes, 8));
    uint64_t low = Transpose8x8(GatherByte(codes, 0));
    StorePlanes(high, 7, 0, out);
    StorePlanes(low, 7, 0, out + 8);
}

void BuildBurst(unsigned char* burst, int dacBit, unsigned char& counter, int& flowing,
                const STREAM_FRAME_SOURCE& source)
{
    std::memset(burst, 0, kBurstSize);
    const int framesPerPacket = FramesPerPacket(dacBit);
    const int frameBytes = FrameBytes(dacBit);
    void (*pack)(const int*, unsigned char*) = dacBit != 0 ? PackFrame16 : PackFrame12;
    int frame[8] = {};
    unsigned char packed[16] = {};
    bool packedValid = false; // packed holds frame
    for (int p = 0; p < kPacketsPerBurst; ++p) {
        unsigned char* packet = burst + p * kPacketSize;
        packet[0] = 0x01;
        packet[1] = counter++;
        for (int s = 0; s < framesPerPacket; ++s) {
            unsigned char* slot = packet + 4 + s * frameBytes;
            if (flowing != 0) {
                source.GetFrame(source.Context, frame);
                pack(frame, slot);
                if (source.Advance(source.Context)) {
                    flowing = 0;
                    std::memcpy(packed, slot, static_cast<size_t>(frameBytes));
                    packedValid = true;
                    break; // the rest of this packet stays zero
                }
                continue;
            }
            // The record has ended: every further frame repeats the last one.
            if (!packedValid) {
                pack(frame, packed);
                packedValid = true;
            }
            std::memcpy(slot, packed, static_cast<size_t>(frameBytes));
        }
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
    for (int& code : codes)
        code = value & 0xFFF;
    PackFrame12(codes, out + 4);
}

bool AdvancePlayPosition(const PLAY_PARAMETERS& parameters, bool loop, PLAY_POSITION& position)
{
    if (parameters.Rate == 0)
        return true;
    const double period = 1.0 / static_cast<double>(parameters.Rate);
    position.SampleCurrent += 1;
    double d = position.DelayAccumulated + parameters.DelayPerSecond * period;
    if (d >= period) {
        // The device's clock runs slow: send this sample once more.
        d -= period;
        position.SampleCurrent -= 1;
    }
    position.DelayAccumulated = d;
    bool ended = false;
    switch (parameters.EndRule) {
    case PLAY_END_BY_CLOCK:
        if (!loop && static_cast<double>(position.SampleCurrent) / 1000.0 >=
                         static_cast<double>(parameters.SampleCount) / static_cast<double>(parameters.Rate))
            ended = true;
        break;
    case PLAY_END_AT_COUNT:
        if (position.SampleCurrent >= parameters.SampleCount) {
            position.SampleCurrent = parameters.StartPosition;
            ended = !loop;
        }
        break;
    case PLAY_END_NEVER:
        break;
    }
    if (!ended)
        position.NoiseCurrent = (position.NoiseCurrent + 1) % 10000u;
    return ended;
}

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
    if (data == nullptr || out == nullptr || size <= 0)
        return false;
    int length = NotificationLength(data[0]);
    if (length == 0 || size < length)
        return false;
    out->DelayValue = 0;
    switch (data[0]) {
    case 'N':
        out->Kind = NOTIFY_REQUEST;
        break;
    case 'X':
        out->Kind = NOTIFY_DELAY;
        out->DelayValue = (static_cast<int>(data[1]) * 100 + static_cast<int>(data[2])) * 5;
        break;
    default:
        out->Kind = NOTIFY_STATUS;
        break;
    }
    return true;
}

void CNotificationReader::Feed(const unsigned char* data, int size,
                               void (*handler)(void* context, const DEVICE_NOTIFICATION& notification),
                               void* context)
{
    if (data == nullptr || size <= 0)
        return;
    DEVICE_NOTIFICATION notification{};
    for (int i = 0; i < size; ++i) {
        const unsigned char b = data[i];
        if (m_swallow > 0) {
            --m_swallow;
            continue;
        }
        if (m_pending == 0) {
            int length = NotificationLength(b);
            if (length == 0) {
                ++m_skipped;
                continue;
            }
            if (b == 'N') {
                notification.Kind = NOTIFY_REQUEST;
                notification.DelayValue = 0;
                m_swallow = 1;
                if (handler != nullptr)
                    handler(context, notification);
                continue;
            }
            m_buffer[0] = b;
            m_pending = 1;
            continue;
        }
        m_buffer[m_pending++] = b;
        if (m_pending == NotificationLength(m_buffer[0])) {
            if (ParseNotification(m_buffer, m_pending, &notification) && handler != nullptr)
                handler(context, notification);
            m_pending = 0;
        }
    }
}

// The streaming wire format: the output-start command, the 64-byte packets
// of DAC codes that go out in bursts of 50, the advance of the play position
// from frame to frame, and the notifications the device sends back while it
// plays ("N" asks for the next burst, "X" reports a delay, "S" a status).
//
// Everything here works on memory and keeps no state of its own, except the
// notification reader, whose state its owner keeps. The play thread builds
// bursts with BuildBurst and writes them with SendBurst; the receive thread
// feeds what it reads to a CNotificationReader.
#pragma once

#include <cstdint>

constexpr int kPacketSize = 64;
constexpr int kPacketsPerBurst = 50;
constexpr int kBurstSize = kPacketSize * kPacketsPerBurst; // 3200
constexpr int kOutputStartSize = 4;
constexpr int kMarkerPacket = 5;       // the sixth packet of a burst carries the marker
constexpr unsigned char kBurstMarker = 0x45; // "E", byte 2 of that packet
constexpr int kLowestOutputRate = 92;  // below it the timer reload value would be negative

// Frames per packet (5 at 12 bits, 3 at 16), bytes per frame (12 or 16) and
// frames per burst (250 or 150) for a DAC width flag (0: 12-bit, else 16-bit).
inline int FramesPerPacket(int dacBit) { return dacBit != 0 ? 3 : 5; }
inline int FrameBytes(int dacBit) { return dacBit != 0 ? 16 : 12; }
inline int FramesPerBurst(int dacBit) { return FramesPerPacket(dacBit) * kPacketsPerBurst; }

// The device's sample timer reload value for a frame rate:
// trunc(65536 - 6000000 / rate + c), c 79 with in-system programming, else
// 12. false when rate is below kLowestOutputRate or the value would not fit
// in 16 bits (from about 75950 frames per second with in-system programming,
// 500000 without): such rates cannot be set on the device. A fractional
// rate (257.5) is set to within one tick of the 6-MHz timer.
bool TimerReloadValue(double rate, bool isp, uint16_t* reload);

// How far the rate the device runs at may be from the rate asked for when a
// fractional rate counts as one the device plays exactly, Hz.
constexpr double kClockRateTolerance = 0.01;

// The rate the device's timer runs at when it is set to rate: 6000000 ticks
// a second over the ticks of one frame, 65536 - reload + c (the same with
// in-system programming or without). 0 when rate cannot be set.
double DeviceClockRate(double rate);

// Whether the device runs within kClockRateTolerance of rate when set to it.
bool DeviceClockExpresses(double rate);

// The 4-byte output-start command: 0x00, the reload value high byte first,
// and the full-scale range in whole millivolts, trunc(range / 5 * 5 + 0.01),
// limited to 0..255. false (out untouched) when the rate cannot be set (see
// TimerReloadValue) or out is null.
bool BuildOutputStartCommand(double rate, bool isp, double range, unsigned char out[kOutputStartSize]);

// Packs the eight codes of a frame as bit planes, most significant first:
// byte j holds bit (B-1-j) of the codes, bit c of the byte being DAC channel
// c. Only the low 12 (or 16) bits of a code are sent.
void PackFrame12(const int codes[8], unsigned char out[12]);
void PackFrame16(const int codes[8], unsigned char out[16]);

// Where the frames of a burst come from. GetFrame fills the eight codes at
// the current play position; Advance moves the position on by one frame and
// returns true when that ended the record. Both run on the play thread.
struct STREAM_FRAME_SOURCE {
    void* Context;
    void (*GetFrame)(void* context, int codes[8]);
    bool (*Advance)(void* context);
};

// Builds one burst into burst (kBurstSize bytes): 50 packets 0x01, counter
// (then incremented, wrapping at 255), 0x00 (0x45 in packet 5), 0x00, and 5
// frames of 12 bytes (or 3 of 16, the last 12 bytes zero). While flowing is
// non-zero each frame comes from the source and the position advances; when
// the record ends, flowing is cleared, the rest of that packet stays zero and
// every later frame repeats the last one. With flowing clear on entry every
// frame repeats the last one of this burst (all zeros). No allocation.
void BuildBurst(unsigned char* burst, int dacBit, unsigned char& counter, int& flowing,
                const STREAM_FRAME_SOURCE& source);

// Writes a burst (DeviceWriteData, pieces of 64 bytes); the bytes written.
int SendBurst(const unsigned char* burst);

// The 64-byte static-value packet: 0x09, 0x01, 0x00, 0x00, one 12-bit frame
// with the low 12 bits of value on all eight channels, zeros.
void BuildStaticValuePacket(int value, unsigned char out[kPacketSize]);

// ---- play position -------------------------------------------------------------

// How a record ends.
enum PLAY_END_RULE {
    PLAY_END_AT_COUNT = 0, // buffer kinds: at g_nSampleCount, back to the start position
    PLAY_END_BY_CLOCK = 1, // the resampled maker's kind: when the 1000 Hz clock passes the duration
    PLAY_END_NEVER = 2,    // periodic generators
};

struct PLAY_PARAMETERS {
    PLAY_END_RULE EndRule;
    uint32_t Rate;          // g_nSampleRate
    uint64_t SampleCount;   // g_nSampleCount
    uint32_t StartPosition; // g_nStartPosition
    double DelayPerSecond;  // g_fDelayPerSecond
};

struct PLAY_POSITION {
    uint64_t SampleCurrent;  // g_nSampleCurrent
    double DelayAccumulated; // g_fDelayAccumulated
    uint64_t NoiseCurrent;   // g_nNoiseCurrent, 0..9999
};

// Advances the play position by one frame: the next sample; one sample taken
// back whenever the accumulated clock drift reaches a sample period; then the
// end check of the rule (with loop set, a buffer kind starts again at the
// start position and does not end; a position at or past the count also
// counts as the end, so a start beyond the record cannot play on forever);
// while the record goes on, the noise index moves on (mod 10000). Returns true
// when the record ended. A rate of 0 ends at once.
bool AdvancePlayPosition(const PLAY_PARAMETERS& parameters, bool loop, PLAY_POSITION& position);

// ---- notifications ----------------------------------------------------------------

enum NOTIFICATION_KIND {
    NOTIFY_REQUEST = 0, // "N" and a byte: send the next burst
    NOTIFY_DELAY = 1,   // "X" b1 b2: a delay of (b1 * 100 + b2) * 5
    NOTIFY_STATUS = 2,  // "S" and 14 bytes: a status block, not interpreted
};

struct DEVICE_NOTIFICATION {
    NOTIFICATION_KIND Kind;
    int DelayValue; // NOTIFY_DELAY: (b1 * 100 + b2) * 5, bytes unsigned
};

// Bytes a notification that begins with first occupies: 2, 3 or 15; 0 for a
// byte that begins none.
int NotificationLength(unsigned char first);

// Reads the notification that begins at data[0] from exactly its bytes
// (NotificationLength(data[0]) of them); false for an unknown first byte or
// too few bytes.
bool ParseNotification(const unsigned char* data, int size, DEVICE_NOTIFICATION* out);

// Handles the notifications in the bytes of one read, in order, calling
// handler(context, notification) for each. Every read is parsed on its own,
// from its first byte: an "N" at the very end of a read counts (its second
// byte carries nothing the library uses), an "X" or "S" cut by the end of the
// read is dropped (the device sends each notification whole, so a cut one
// never gets its tail; the next read starts with a fresh notification), and
// a byte that begins no notification is skipped alone, so a notification
// that follows it in the same read is still seen. A delay of 0 is reported
// too; the caller's delay callback is called only for other values. Returns
// the number of bytes skipped. Null data or size <= 0 does nothing.
int HandleNotifications(const unsigned char* data, int size,
                        void (*handler)(void* context, const DEVICE_NOTIFICATION& notification),
                        void* context);

// The notification handling of a receive thread: HandleNotifications on every
// read, counting the bytes skipped. Not thread-safe: one per receive thread.
class CNotificationReader {
public:
    // Handles the bytes of one read (see HandleNotifications).
    void Feed(const unsigned char* data, int size,
              void (*handler)(void* context, const DEVICE_NOTIFICATION& notification), void* context)
    {
        m_skipped += static_cast<uint64_t>(HandleNotifications(data, size, handler, context));
    }
    // Bytes skipped because they began no notification, since construction.
    uint64_t Skipped() const { return m_skipped; }

private:
    uint64_t m_skipped = 0;
};

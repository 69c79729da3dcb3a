// The virtual simulator's wire format, seen from the device: what the host
// sends (commands, the output start, streaming packets, firmware packets)
// and what the device answers (identify, legacy answer, hardware record,
// notifications, firmware answers).
//
// Everything here works on memory only: a buffer in, a structure or bytes
// out. Nothing blocks, allocates or keeps state, so the parser and the frame
// decoder can be tested and fuzzed without a port. This code is the device's
// own and shares nothing with the host library.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SIM_PACKET_SIZE = 64;
constexpr size_t SIM_PACKETS_PER_BURST = 50;
constexpr size_t SIM_BURST_SIZE = SIM_PACKET_SIZE * SIM_PACKETS_PER_BURST;
constexpr size_t SIM_RECORD_SIZE = 64;
constexpr size_t SIM_RECORD_READ_SIZE = 5;
constexpr size_t SIM_OUTPUT_START_SIZE = 4;
constexpr size_t SIM_LINK_ID_SIZE = 3;
constexpr size_t SIM_FW_PACKET_SIZE = 40;
constexpr size_t SIM_FW_COMMAND_SIZE = 4;
constexpr size_t SIM_FW_BLOCK_SIZE = 32;
constexpr size_t SIM_IDENTIFY_ANSWER_SIZE = 5;
constexpr size_t SIM_LEGACY_ANSWER_SIZE = 19;
constexpr size_t SIM_LEGACY_SERIAL_SIZE = 7;
constexpr size_t SIM_STATUS_SIZE = 15;
constexpr size_t SIM_CHANNELS = 8;
constexpr size_t SIM_MAX_FRAMES_PER_PACKET = 5;
constexpr uint8_t SIM_BURST_MARKER = 0x45;      // byte 2 of the sixth packet of a burst
constexpr size_t SIM_MARKER_PACKET = 5;
constexpr double SIM_TIMER_HZ = 6000000.0;      // the device's sample timer
constexpr unsigned SIM_TIMER_CONSTANT_ISP = 79; // timer constant with in-system programming
constexpr unsigned SIM_TIMER_CONSTANT = 12;     // and without

// What a run of bytes at a command boundary is.
enum SIM_COMMAND_KIND {
    SIM_CMD_UNKNOWN = 0,   // one byte the device does not know; discarded
    SIM_CMD_IDENTIFY,      // 0xAA
    SIM_CMD_LEGACY_QUERY,  // "U"
    SIM_CMD_RECORD_READ,   // 0x12 0x55 0xAA 0x00 0x00
    SIM_CMD_RECORD_WRITE,  // a 64-byte record beginning 0x12 0x55 0xAA
    SIM_CMD_STOP,          // "S"
    SIM_CMD_CLOSE,         // "C"
    SIM_CMD_LINK_ID,       // "D", 0x01, a byte
    SIM_CMD_STATIC_VALUE,  // 64-byte packet beginning 0x09 0x01
    SIM_CMD_OUTPUT_START,  // 0x00, reload high, reload low, range
    SIM_CMD_DATA_PACKET,   // 64-byte streaming packet beginning 0x01
    SIM_CMD_FW_ENTER,      // "FWPS"
    SIM_CMD_FW_WRITE,      // 40-byte "FWPW" packet
    SIM_CMD_FW_READ,       // 40-byte "FWPR" packet
    SIM_CMD_FW_UPDATE,     // "FWPU"
    SIM_CMD_COUNT
};

// Result of SimParseCommand.
enum SIM_PARSE_STATUS {
    SIM_PARSE_NEED_MORE = 0, // the bytes so far are the start of a longer command
    SIM_PARSE_DONE,          // one whole command; its length is in SIM_COMMAND
    // Exactly the five bytes of the record read, which are also how a written
    // record may begin. The command is the record read unless more bytes
    // follow at once; the caller decides by time (the host sends a record in
    // one write and waits 300 ms after a read request).
    SIM_PARSE_RECORD_READ_OR_WRITE
};

struct SIM_COMMAND {
    SIM_COMMAND_KIND Kind;
    const uint8_t* Bytes; // points into the parsed buffer
    size_t Length;        // bytes the command occupies
};

// Parses the command that begins at data[0]. size 0 gives NEED_MORE.
// On DONE and RECORD_READ_OR_WRITE, *out holds the command (for the latter,
// the 5-byte record read). On NEED_MORE, *out->Kind names the command being
// received and Length its full size. Never reads beyond data[size - 1].
SIM_PARSE_STATUS SimParseCommand(const uint8_t* data, size_t size, SIM_COMMAND* out);

// Name of a command kind for logs ("identify", "data-packet", ...); never null.
const char* SimCommandName(SIM_COMMAND_KIND kind);

// Frames per 64-byte packet and bytes per frame for a DAC width; 0 for a
// width other than 12 or 16.
size_t SimFramesPerPacket(int dacBits);
size_t SimFrameBytes(int dacBits);

// Decodes one bit-plane frame of dacBits bytes (12 or 16): byte j holds bit
// (dacBits - 1 - j) of the codes, bit c of the byte belonging to channel c.
// Returns false (codes untouched) for another width or a null pointer.
bool SimDecodeFrame(const uint8_t* frame, int dacBits, uint16_t codes[SIM_CHANNELS]);

// One streaming packet, decoded.
struct SIM_PACKET {
    uint8_t Type;     // byte 0, 0x01 for a streaming packet
    uint8_t Counter;  // byte 1, the host's running packet counter
    uint8_t Marker;   // byte 2, 0x45 in the sixth packet of a burst, else 0
    uint8_t Reserved; // byte 3, 0
    size_t FrameCount;
    uint16_t Codes[SIM_MAX_FRAMES_PER_PACKET][SIM_CHANNELS];
};

// Decodes a 64-byte packet for the DAC width. False when size is not 64 or
// the width is not 12 or 16.
bool SimDecodePacket(const uint8_t* packet, size_t size, int dacBits, SIM_PACKET* out);

// The output-start command: timer reload value and full-scale range.
struct SIM_OUTPUT_START {
    uint16_t Reload;
    uint8_t Range; // whole millivolts
};
bool SimParseOutputStart(const uint8_t* data, size_t size, SIM_OUTPUT_START* out);

// Timer ticks per frame for a reload value: 65536 - reload + c, with c 79 when
// the device does in-system programming and 12 when not. Always >= 13.
uint32_t SimTicksPerFrame(uint16_t reload, bool isp);

// Frame rate for that many ticks of the 6 MHz timer.
double SimFrameRate(uint32_t ticks);

// A firmware packet (write or read-back): block address and data.
struct SIM_FW_PACKET {
    bool IsWrite;
    uint16_t Address;
    const uint8_t* Data; // 32 bytes; meaningful for a write
};
bool SimParseFwPacket(const uint8_t* data, size_t size, SIM_FW_PACKET* out);

// The device's answers.

// "PU20" and a NUL. Returns 5.
size_t SimBuildIdentifyAnswer(uint8_t out[SIM_IDENTIFY_ANSWER_SIZE]);

// The 19-byte answer to "U": model name in bytes 0 to 7, a space, "SN" in
// bytes 9 and 10, the legacy serial (7 characters, space padded or cut) in
// bytes 11 to 17, and a carriage return. serial may be null. Returns 19.
size_t SimBuildLegacyAnswer(const char* serial, uint8_t out[SIM_LEGACY_ANSWER_SIZE]);

// Serial layouts of the hardware record.
enum SIM_RECORD_LAYOUT {
    SIM_RECORD_NONE = 0, // no hardware record: only the legacy query answers
    SIM_RECORD_OLDER,    // byte 10 below 17
    SIM_RECORD_NEWER     // byte 10 17 or above
};

// Builds a plausible hardware record: signature, byte 3 0xFF, letters 'A' and
// 'B', byte 8 21 for 16-bit DACs and 20 for 12-bit, then byte 9 5, byte 10 16
// and sequence 42 (older layout: serial NA1605042) or byte 9 3, byte 10 19 and
// sequence 7 (newer layout: NAB2x03-190007); hardware values 1, 0, 0 (bytes
// 14, 15, 13). For SIM_RECORD_NONE the record is all zero.
void SimBuildRecord(SIM_RECORD_LAYOUT layout, int dacBits, uint8_t out[SIM_RECORD_SIZE]);

// Notifications. "N" and a byte: the device asks for the next burst; the byte
// is the low byte of the device's running request number. Returns 2.
size_t SimBuildRequest(uint8_t sequence, uint8_t out[2]);

// "X" and two bytes b1, b2 with (b1 x 100 + b2) x 5 = the delay in
// milliseconds (rounded up to whole 5 ms, at least 5 ms, at most 127995 ms).
// Returns 3.
size_t SimBuildDelayReport(uint64_t delayMs, uint8_t out[3]);

// What the status block says about the run that "S" ended.
struct SIM_STATUS_INFO {
    bool WasStreaming;
    bool HadUnderrun;
    bool HadCounterGap;
    uint64_t FramesPlayed;
    uint64_t Underruns;
    uint64_t CounterGaps;
    uint8_t NextCounter;
    uint64_t FramesDiscarded;
};

// The 15-byte status block: "S"; a flag byte (bit 0 streaming, bit 1 an
// underrun happened, bit 2 a counter gap happened); frames played (4 bytes,
// big-endian); underruns (2, BE); counter gaps (2, BE); the next expected
// packet counter; frames discarded by the stop (2, BE); two zero bytes.
// Counts that do not fit are saturated. Returns 15.
size_t SimBuildStatus(const SIM_STATUS_INFO& info, uint8_t out[SIM_STATUS_SIZE]);

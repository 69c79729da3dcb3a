// The device's side of the wire format; see sim_protocol.h.
#include "sim/sim_protocol.h"

#include <cstring>

namespace {

// Turns bytes from the host into commands and settings, and builds the device's answers byte by
// byte. SimParseCommand picks a kind from the first byte and reports where the command lies
// without copying it; the packet, output-start and firmware decoders can then take fields from the
// same bytes. An unknown first byte or a broken signature becomes a one-byte unknown command, so a
// caller that drops Length bytes and parses again finds the next command. Numbers of two or four
// bytes are big-endian in both directions.
const uint8_t kRecordSignature[3] = {0x12, 0x55, 0xAA};

SIM_PARSE_STATUS Done(SIM_COMMAND* out, SIM_COMMAND_KIND kind, const uint8_t* data, size_t length)
{
    out->Kind = kind;
    out->Bytes = data;
    out->Length = length;
    return SIM_PARSE_DONE;
}

// A command of a fixed length: done when that many bytes are there.
SIM_PARSE_STATUS Fixed(SIM_COMMAND* out, SIM_COMMAND_KIND kind, const uint8_t* data, size_t size,
                       size_t length)
{
    // The result is filled in even when bytes are still missing: ten bytes of a data packet give
    // NEED_MORE with Length 64.
    Done(out, kind, data, length);
    return size >= length ? SIM_PARSE_DONE : SIM_PARSE_NEED_MORE;
}

// Tells the 5-byte read request from the 64-byte written record as early as the bytes allow. 12 55
// 00 is an unknown byte of length 1, 12 55 AA 07 is a record waiting for 64 bytes, and 12 55 AA 00
// is for now a read request waiting for its fifth byte.
SIM_PARSE_STATUS ParseRecordCommand(const uint8_t* data, size_t size, SIM_COMMAND* out)
{
    // The three signature bytes decide whether this is a record command at
    // all; a mismatch makes the 0x12 a stray byte.
    for (size_t i = 1; i < 3; ++i) {
        // The signature matches so far but is incomplete. The read request is only a provisional
        // kind, and Fixed returns NEED_MORE because size is at most 2 here.
        if (size <= i) {
            return Fixed(out, SIM_CMD_RECORD_READ, data, size, SIM_RECORD_READ_SIZE);
        }
        if (data[i] != kRecordSignature[i]) {
            return Done(out, SIM_CMD_UNKNOWN, data, 1);
        }
    }
    if (size < SIM_RECORD_READ_SIZE) {
        // Bytes 3 and 4 of a read request are zero; anything else there is a
        // written record.
        if (size > 3 && data[3] != 0) {
            return Fixed(out, SIM_CMD_RECORD_WRITE, data, size, SIM_RECORD_SIZE);
        }
        return Fixed(out, SIM_CMD_RECORD_READ, data, size, SIM_RECORD_READ_SIZE);
    }
    bool readRequest = data[3] == 0 && data[4] == 0;
    // Only exactly five bytes are ambiguous. With a sixth byte the same start is taken as a
    // written record and waits for 64. The status returned by Done is replaced on purpose.
    if (readRequest && size == SIM_RECORD_READ_SIZE) {
        Done(out, SIM_CMD_RECORD_READ, data, SIM_RECORD_READ_SIZE);
        return SIM_PARSE_RECORD_READ_OR_WRITE;
    }
    return Fixed(out, SIM_CMD_RECORD_WRITE, data, size, SIM_RECORD_SIZE);
}

// The fourth letter chooses between 4-byte commands and 40-byte packets. Until it arrives the kind
// is reported as fw-enter with Length 4, so a caller must not treat that length as final: a
// following 'W' raises it to 40.
SIM_PARSE_STATUS ParseFirmwareCommand(const uint8_t* data, size_t size, SIM_COMMAND* out)
{
    static const char kPrefix[] = "FWP";
    // Starts at 1 because SimParseCommand has already matched the 'F'.
    for (size_t i = 1; i < 3; ++i) {
        if (size <= i) {
            return Fixed(out, SIM_CMD_FW_ENTER, data, size, SIM_FW_COMMAND_SIZE);
        }
        if (data[i] != static_cast<uint8_t>(kPrefix[i])) {
            return Done(out, SIM_CMD_UNKNOWN, data, 1);
        }
    }
    if (size < 4) {
        return Fixed(out, SIM_CMD_FW_ENTER, data, size, SIM_FW_COMMAND_SIZE);
    }
    switch (data[3]) {
    case 'S':
        // Done needs no length check here, since at least four bytes are present and the command
        // has no more.
        return Done(out, SIM_CMD_FW_ENTER, data, SIM_FW_COMMAND_SIZE);
    case 'U':
        return Done(out, SIM_CMD_FW_UPDATE, data, SIM_FW_COMMAND_SIZE);
    case 'W':
        return Fixed(out, SIM_CMD_FW_WRITE, data, size, SIM_FW_PACKET_SIZE);
    case 'R':
        return Fixed(out, SIM_CMD_FW_READ, data, size, SIM_FW_PACKET_SIZE);
    default:
        return Done(out, SIM_CMD_UNKNOWN, data, 1);
    }
}

// Saturates instead of wrapping: 300 gives 01 2C, while 70000 gives FF FF and not the 4464 a plain
// cast would leave.
void PutBigEndian16(uint8_t* out, uint64_t value)
{
    if (value > 0xFFFF) {
        value = 0xFFFF;
    }
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

} // namespace

SIM_PARSE_STATUS SimParseCommand(const uint8_t* data, size_t size, SIM_COMMAND* out)
{
    if (out == nullptr) {
        return SIM_PARSE_NEED_MORE;
    }
    // Set before the empty-input check, so *out is defined even when there is nothing to parse.
    out->Kind = SIM_CMD_UNKNOWN;
    out->Bytes = data;
    out->Length = 1;
    if (data == nullptr || size == 0) {
        return SIM_PARSE_NEED_MORE;
    }
    switch (data[0]) {
    case 0xAA:
        return Done(out, SIM_CMD_IDENTIFY, data, 1);
    case 'U':
        return Done(out, SIM_CMD_LEGACY_QUERY, data, 1);
    case 'S':
        return Done(out, SIM_CMD_STOP, data, 1);
    case 'C':
        return Done(out, SIM_CMD_CLOSE, data, 1);
    case 'D':
        return Fixed(out, SIM_CMD_LINK_ID, data, size, SIM_LINK_ID_SIZE);
    case 0x00:
        return Fixed(out, SIM_CMD_OUTPUT_START, data, size, SIM_OUTPUT_START_SIZE);
    case 0x01:
        return Fixed(out, SIM_CMD_DATA_PACKET, data, size, SIM_PACKET_SIZE);
    case 0x09:
        // The second byte decides. If it is not 0x01, only the 0x09 is given up and that second
        // byte is parsed next as a possible command of its own.
        if (size < 2) {
            return Fixed(out, SIM_CMD_STATIC_VALUE, data, size, SIM_PACKET_SIZE);
        }
        if (data[1] != 0x01) {
            return Done(out, SIM_CMD_UNKNOWN, data, 1);
        }
        return Fixed(out, SIM_CMD_STATIC_VALUE, data, size, SIM_PACKET_SIZE);
    case 0x12:
        return ParseRecordCommand(data, size, out);
    case 'F':
        return ParseFirmwareCommand(data, size, out);
    default:
        return Done(out, SIM_CMD_UNKNOWN, data, 1);
    }
}

const char* SimCommandName(SIM_COMMAND_KIND kind)
{
    // Indexed by the enum value, so the order must follow SIM_COMMAND_KIND; a new kind needs its
    // name at the same position.
    static const char* const kNames[SIM_CMD_COUNT] = {
        "unknown",     "identify",     "legacy-query", "record-read",  "record-write",
        "stop",        "close",        "link-id",      "static-value", "output-start",
        "data-packet", "fw-enter",     "fw-write",     "fw-read",      "fw-update"};
    if (kind < 0 || kind >= SIM_CMD_COUNT) {
        return "invalid";
    }
    return kNames[kind];
}

size_t SimFramesPerPacket(int dacBits)
{
    // After the 4-byte header 60 bytes remain: five 12-byte frames fill them, three 16-byte frames
    // use 48 and leave 12 over.
    return dacBits == 12 ? 5 : dacBits == 16 ? 3 : 0;
}

size_t SimFrameBytes(int dacBits)
{
    // A frame has one byte per bit plane, so the DAC width is also its size in bytes.
    return dacBits == 12 || dacBits == 16 ? static_cast<size_t>(dacBits) : 0;
}

bool SimDecodeFrame(const uint8_t* frame, int dacBits, uint16_t codes[SIM_CHANNELS])
{
    if (frame == nullptr || codes == nullptr || SimFrameBytes(dacBits) == 0) {
        return false;
    }
    uint16_t result[SIM_CHANNELS] = {};
    for (int j = 0; j < dacBits; ++j) {
        // The highest bit comes first. For 12 bits, byte 0 stands for 0x800 and byte 11 for 0x001;
        // a byte 0 of 0x05 sets 0x800 in channels 0 and 2.
        uint16_t bit = static_cast<uint16_t>(1u << (dacBits - 1 - j));
        for (size_t c = 0; c < SIM_CHANNELS; ++c) {
            if (frame[j] & (1u << c)) {
                result[c] = static_cast<uint16_t>(result[c] | bit);
            }
        }
    }
    std::memcpy(codes, result, sizeof(result));
    return true;
}

bool SimDecodePacket(const uint8_t* packet, size_t size, int dacBits, SIM_PACKET* out)
{
    size_t frames = SimFramesPerPacket(dacBits);
    if (packet == nullptr || out == nullptr || size != SIM_PACKET_SIZE || frames == 0) {
        return false;
    }
    // The header bytes are copied without a check, so a packet of another type decodes too;
    // testing Type and Marker is up to the caller.
    out->Type = packet[0];
    out->Counter = packet[1];
    out->Marker = packet[2];
    out->Reserved = packet[3];
    out->FrameCount = frames;
    size_t frameBytes = SimFrameBytes(dacBits);
    for (size_t f = 0; f < frames; ++f) {
        // Frames follow each other directly: the fifth 12-bit frame covers bytes 52 to 63. With 16
        // bits the last two rows of Codes are not written, so readers must stop at FrameCount.
        SimDecodeFrame(packet + 4 + f * frameBytes, dacBits, out->Codes[f]);
    }
    return true;
}

bool SimParseOutputStart(const uint8_t* data, size_t size, SIM_OUTPUT_START* out)
{
    if (data == nullptr || out == nullptr || size < SIM_OUTPUT_START_SIZE || data[0] != 0x00) {
        return false;
    }
    out->Reload = static_cast<uint16_t>((data[1] << 8) | data[2]);
    out->Range = data[3];
    return true;
}

uint32_t SimTicksPerFrame(uint16_t reload, bool isp)
{
    // A reload of 55536 gives 10000 + 12 = 10012 ticks, about 599.3 frames per second, or 10079
    // ticks and about 595.3 with isp set.
    return 65536u - reload + (isp ? SIM_TIMER_CONSTANT_ISP : SIM_TIMER_CONSTANT);
}

double SimFrameRate(uint32_t ticks)
{
    return ticks == 0 ? 0.0 : SIM_TIMER_HZ / ticks;
}

bool SimParseFwPacket(const uint8_t* data, size_t size, SIM_FW_PACKET* out)
{
    if (data == nullptr || out == nullptr || size < SIM_FW_PACKET_SIZE) {
        return false;
    }
    // Only the two 40-byte packets are accepted; "FWPS" and "FWPU" carry no address or data.
    if (std::memcmp(data, "FWP", 3) != 0 || (data[3] != 'W' && data[3] != 'R')) {
        return false;
    }
    out->IsWrite = data[3] == 'W';
    out->Address = static_cast<uint16_t>((data[6] << 8) | data[7]);
    // Points into the caller's buffer, so it is valid only as long as that buffer is. It is set
    // for a read as well.
    out->Data = data + 8;
    return true;
}

size_t SimBuildIdentifyAnswer(uint8_t out[SIM_IDENTIFY_ANSWER_SIZE])
{
    std::memcpy(out, "PU20", 5); // with its NUL
    return SIM_IDENTIFY_ANSWER_SIZE;
}

size_t SimBuildLegacyAnswer(const char* serial, uint8_t out[SIM_LEGACY_ANSWER_SIZE])
{
    // The fill supplies the space at byte 8 and the padding of a short or null serial: "1234"
    // takes bytes 11 to 14 and leaves 15 to 17 blank.
    std::memset(out, ' ', SIM_LEGACY_ANSWER_SIZE);
    std::memcpy(out, "PULX 2.0", 8);
    out[9] = 'S';
    out[10] = 'N';
    for (size_t i = 0; serial != nullptr && i < SIM_LEGACY_SERIAL_SIZE && serial[i] != '\0'; ++i) {
        out[11 + i] = static_cast<uint8_t>(serial[i]);
    }
    out[18] = '\r';
    return SIM_LEGACY_ANSWER_SIZE;
}

void SimBuildRecord(SIM_RECORD_LAYOUT layout, int dacBits, uint8_t out[SIM_RECORD_SIZE])
{
    // Clearing first gives the bytes not set below, among them 13 and 15, their zero.
    std::memset(out, 0, SIM_RECORD_SIZE);
    if (layout == SIM_RECORD_NONE) {
        return;
    }
    std::memcpy(out, kRecordSignature, 3);
    out[3] = 0xFF; // as after an update, so a written-back record never looks like a read request
    out[6] = 'A';
    out[7] = 'B';
    out[8] = dacBits == 16 ? 21 : 20;
    bool older = layout == SIM_RECORD_OLDER;
    out[9] = older ? 5 : 3;
    out[10] = older ? 16 : 19;
    PutBigEndian16(out + 11, older ? 42 : 7);
    out[14] = 1; // hardware value 1: firmware main version
}

size_t SimBuildRequest(uint8_t sequence, uint8_t out[2])
{
    out[0] = 'N';
    out[1] = sequence;
    return 2;
}

size_t SimBuildDelayReport(uint64_t delayMs, uint8_t out[3])
{
    // Rounds up to units of 5 ms: 12 ms becomes 3 units, reported as 15 ms.
    uint64_t units = (delayMs + 4) / 5;
    if (units == 0) {
        units = 1;
    }
    // 25599 is the largest count that fits, as b1 is at most 255 and b2 at most 99. Without the
    // cap b1 would wrap.
    if (units > 255 * 100 + 99) {
        units = 255 * 100 + 99;
    }
    out[0] = 'X';
    // 1234 ms is 247 units, sent as 2 and 47, which the host reads as 1235 ms.
    out[1] = static_cast<uint8_t>(units / 100);
    out[2] = static_cast<uint8_t>(units % 100);
    return 3;
}

size_t SimBuildStatus(const SIM_STATUS_INFO& info, uint8_t out[SIM_STATUS_SIZE])
{
    std::memset(out, 0, SIM_STATUS_SIZE);
    out[0] = 'S';
    // A streaming run with a counter gap but no underrun gives 1 | 4 = 5.
    out[1] = static_cast<uint8_t>((info.WasStreaming ? 1 : 0) | (info.HadUnderrun ? 2 : 0) |
                                  (info.HadCounterGap ? 4 : 0));
    // Capped before the cast, since 2^32 frames would otherwise be reported as 0.
    uint32_t frames = info.FramesPlayed > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                      : static_cast<uint32_t>(info.FramesPlayed);
    out[2] = static_cast<uint8_t>(frames >> 24);
    out[3] = static_cast<uint8_t>(frames >> 16);
    out[4] = static_cast<uint8_t>(frames >> 8);
    out[5] = static_cast<uint8_t>(frames);
    PutBigEndian16(out + 6, info.Underruns);
    PutBigEndian16(out + 8, info.CounterGaps);
    out[10] = info.NextCounter;
    PutBigEndian16(out + 11, info.FramesDiscarded);
    return SIM_STATUS_SIZE;
}

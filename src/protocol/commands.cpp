#include "protocol/commands.h"

#include <cstring>
#include <ctime>
#include <random>

#include "device/serial.h"
#include "platform/thread.h"
#include "platform/thread_annotations.h"
#include "platform/trace.h"
#include "protocol/stream.h"

namespace {

const unsigned char kRecordRequest[5] = {0x12, 0x55, 0xAA, 0x00, 0x00};
const unsigned char kModelQuery = 0x55; // "U"
const unsigned char kStopCommand = 0x53; // "S"
const unsigned char kCloseCommand = 0x43; // "C"
// After a command without an answer, before the next may follow.
constexpr unsigned int kReplyPauseMs = 10;
constexpr int kLegacyAnswerSize = 19;

// The record request and its answer: unread input dropped, the request, the
// 64 bytes, read as they come (the device takes up to 300 ms; the read waits
// up to its time-out, so no pause goes before it). The bytes read (-1 or 0 for none as
// DeviceReadData gives them); -2 when the request was not written.
int RequestRecord(unsigned char record[kHWRecordSize]) PULX_REQUIRES(g_DeviceCommandCriticalSection)
{
    DeviceFlushInput();
    if (DeviceWriteData(kRecordRequest, sizeof kRecordRequest, 1) != static_cast<int>(sizeof kRecordRequest)) {
        return -2;
    }
    return DeviceReadData(record, kHWRecordSize);
}

// Writes the 64-byte record and reads its answer; the bytes of the answer,
// -2 when the record did not go out whole.
int WriteRecord(const unsigned char record[kHWRecordSize]) PULX_REQUIRES(g_DeviceCommandCriticalSection)
{
    DeviceFlushInput();
    if (DeviceWriteData(record, kHWRecordSize, 1) != kHWRecordSize) {
        return -2;
    }
    // The answer is read to take it off the line; its content is dropped, and callers judge the
    // write by the count alone.
    unsigned char answer[kHWRecordSize];
    return DeviceReadData(answer, kHWRecordSize);
}

} // namespace

bool SendCommand(const unsigned char* command, int length, unsigned char* reply, int replyLength)
{
    if (command == nullptr || length <= 0) {
        PULX_TRACE_ERROR("no command (%s, length %d)", command == nullptr ? "null" : "given", length);
        return false;
    }
    bool wantsReply = reply != nullptr && replyLength > 0;
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    if (wantsReply) {
        DeviceFlushInput();
    }
    const int written = DeviceWriteData(command, length, 1);
    if (written != length) {
        PULX_TRACE_ERROR("command 0x%02X: %d of %d bytes written", command[0], written, length);
        return false;
    }
    if (!wantsReply) {
        SleepEx(kReplyPauseMs);
        return true;
    }
    // The read waits for the answer.
    const int n = DeviceReadData(reply, replyLength);
    if (n != replyLength) {
        PULX_TRACE_ERROR("command 0x%02X: answered %d of %d bytes", command[0], n < 0 ? 0 : n, replyLength);
        return false;
    }
    return true;
}

bool DoGetModelInfo(MODEL_INFORMATION* record)
{
    if (record == nullptr) {
        PULX_TRACE_ERROR("no record to fill (null)");
        return false;
    }
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    DeviceFlushInput();
    if (DeviceWriteData(&kModelQuery, 1, 1) != 1) {
        PULX_TRACE_ERROR("model query \"U\" not written");
        return false;
    }
    unsigned char answer[kLegacyAnswerSize] = {};
    int n = DeviceReadData(answer, kLegacyAnswerSize);
    // The last answer byte used below is number 17, so 18 bytes are enough although 19 are asked
    // for.
    if (n < 18) {
        PULX_TRACE_FAILURE(TRACE_INFO, "model query \"U\" answered %d bytes, 18 needed", n < 0 ? 0 : n);
        return false;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record);
    // Spaces fill what the answer does not supply. Answer bytes 0 to 7 go to the start of the
    // record, byte 8 is skipped, and bytes 9 to 17 go to positions 16 to 24.
    std::memset(bytes, ' ', sizeof *record);
    std::memcpy(bytes, answer, 8);
    std::memcpy(bytes + 16, answer + 9, 9);
    return true;
}

// Returns true only for a full record with a valid signature. False does not mean that no device
// answered: one of the older kind also gives false, with its serial stored.
bool DoReadDeviceHWInfo()
{
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    SetIdentity(nullptr, nullptr, nullptr);
    unsigned char record[kHWRecordSize] = {};
    const int n = RequestRecord(record);
    if (n == -2) {
        PULX_TRACE_ERROR("hardware record request not written");
        return false;
    }
    if (n == kHWRecordSize) {
        HW_IDENTITY identity;
        // A full record with a wrong signature is still stored, but counts as invalid and does not
        // lead to the model query.
        bool valid = ParseHWRecord(record, n, &identity);
        SetIdentity(record, identity.HWInfo, identity.SerialNumber);
        if (!valid) {
            char quoted[24];
            PULX_TRACE_ERROR("hardware record signature %s, not '\\x12U\\xAA': no serial, 12-bit DACs",
                             TraceQuoteBytes(record, 3, quoted, sizeof quoted));
        }
        return valid;
    }
    // No record: a device of the older kind, which answers the model query.
    MODEL_INFORMATION legacy;
    std::memset(&legacy, 0, sizeof legacy);
    char serial[kSerialTextSize] = {};
    if (DoGetModelInfo(&legacy)) {
        // Record positions 18..24 hold answer bytes 11..17.
        unsigned char answer[kLegacyAnswerSize] = {};
        // Undoes the move made by DoGetModelInfo, record positions 16 to 24 back to answer bytes 9
        // to 17, so that ParseLegacyAnswer finds them where the device sent them.
        std::memcpy(answer + 9, reinterpret_cast<unsigned char*>(&legacy) + 16, 9);
        ParseLegacyAnswer(answer, kLegacyAnswerSize, serial);
    }
    const unsigned char none[kHWRecordSize] = {};
    SetIdentity(none, nullptr, serial);
    // Recorded last, this reason replaces the one DoGetModelInfo leaves when the model query fails
    // too.
    PULX_TRACE_FAILURE(TRACE_INFO, "no hardware record (%d of 64 bytes answered): a device of the older kind, legacy serial '%s'",
                       n < 0 ? 0 : n, serial);
    return false;
}

bool ReadDeviceHWInfo()
{
    // The flags change with the record, before any other command.
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    bool hasRecord = DoReadDeviceHWInfo();
    int dacBit = 0;
    {
        CAutoCriticalSection guard(IdentityLock());
        // Record byte 8 decides: 20 gives 0 and 21 gives 1. Without a valid record the byte is not
        // consulted and the result is 0.
        dacBit = hasRecord && g_DeviceHWInfo[8] > 20 ? 1 : 0;
    }
    g_bIsISPSupported.store(hasRecord ? 1 : 0);
    g_nDACBit.store(dacBit);
    return hasRecord;
}

bool DoUpdateFlashTable()
{
    unsigned char record[kHWRecordSize];
    {
        CAutoCriticalSection guard(IdentityLock());
        // The record is copied under the identity lock and sent from the copy, so readers of the
        // identity need not wait for the serial exchange.
        std::memcpy(record, g_DeviceHWInfo, sizeof record);
    }
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    const int n = WriteRecord(record);
    if (n == -2) {
        PULX_TRACE_ERROR("hardware record not written in full");
        return false;
    }
    if (n != kHWRecordSize) {
        PULX_TRACE_ERROR("written hardware record answered %d of 64 bytes", n < 0 ? 0 : n);
        return false;
    }
    return true;
}

bool UpdateDeviceInformation(const MODEL_INFORMATION_EX* model, const HW_INFORMATION_EX* hardware)
{
    if (model == nullptr || hardware == nullptr || g_bIsISPSupported.load() == 0) {
        PULX_TRACE_ERROR("%s", g_bIsISPSupported.load() == 0 ? "the device has no hardware record" : "no values (null)");
        return false;
    }
    {
        CAutoCriticalSection guard(IdentityLock());
        // The code fills record bytes 6 to 9. Its third character lands in byte 8, the one
        // ReadDeviceHWInfo compares with 20.
        for (int i = 0; i < 4; ++i) {
            g_DeviceHWInfo[6 + i] = static_cast<unsigned char>(model->ModelCode[i]);
        }
        g_DeviceHWInfo[10] = static_cast<unsigned char>(model->RecordByte10 & 0xFF);
        // The number is stored high byte first and only its low 16 bits are kept: 0x1234 gives
        // 0x12 in byte 11 and 0x34 in byte 12.
        g_DeviceHWInfo[11] = static_cast<unsigned char>((model->SequenceNumber >> 8) & 0xFF);
        g_DeviceHWInfo[12] = static_cast<unsigned char>(model->SequenceNumber & 0xFF);
        g_DeviceHWInfo[14] = static_cast<unsigned char>(hardware->Value1 & 0xFF);
        g_DeviceHWInfo[15] = static_cast<unsigned char>(hardware->Value2 & 0xFF);
        g_DeviceHWInfo[13] = static_cast<unsigned char>(hardware->Value3 & 0xFF);
        g_DeviceHWInfo[3] = 0xFF;
    }
    // The write and the read that checks it, with no command between.
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    if (!DoUpdateFlashTable()) {
        return false;
    }
    // Reading the record back replaces the cache with what the device returns, so the result
    // depends on a valid record and not just on the write being answered.
    return DoReadDeviceHWInfo();
}

// Copies from the cached record without asking the device. A count above kMfgInfoSize is cut to it
// and still gives true, leaving the rest of buffer untouched.
bool ReadMfgInfo(unsigned char* buffer, unsigned int count)
{
    if (buffer == nullptr) {
        PULX_TRACE_ERROR("no buffer (null)");
        return false;
    }
    unsigned int n = count < static_cast<unsigned int>(kMfgInfoSize) ? count : kMfgInfoSize;
    CAutoCriticalSection guard(IdentityLock());
    std::memcpy(buffer, g_DeviceHWInfo + kMfgInfoOffset, n);
    return true;
}

bool WriteMfgInfo(const unsigned char* buffer, unsigned int count)
{
    if (buffer == nullptr || g_bIsISPSupported.load() == 0) {
        PULX_TRACE_ERROR("%s", g_bIsISPSupported.load() == 0 ? "the device has no hardware record" : "no data (null)");
        return false;
    }
    // A smaller count changes only the first bytes of the area; the others keep their cached
    // values, and the whole record is sent either way.
    unsigned int n = count < static_cast<unsigned int>(kMfgInfoSize) ? count : kMfgInfoSize;
    {
        CAutoCriticalSection guard(IdentityLock());
        std::memcpy(g_DeviceHWInfo + kMfgInfoOffset, buffer, n);
    }
    return DoUpdateFlashTable();
}

// Waits for an exchange in progress before it sends the command, and reads no answer. A failed
// write is traced at debug level only, so this method leaves the thread's last-failure reason
// alone.
void NotifyToStopOutputing()
{
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    if (DeviceWriteData(&kStopCommand, 1, 1) != 1) {
        PULX_TRACE_DEBUG("stop command \"S\" not written (no port, or the device has gone)");
    }
}

bool APClose()
{
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    if (DeviceWriteData(&kCloseCommand, 1, 1) != 1) {
        PULX_TRACE_ERROR("close command \"C\" not written");
        return false;
    }
    return true;
}

unsigned char GetLinkID()
{
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    unsigned char command[3] = {0x44, 0x01, static_cast<unsigned char>(generator() & 0xFF)};
    // Zeroed beforehand, so a command that could not be written makes the method return 0.
    unsigned char answer[3] = {};
    SendCommand(command, 3, answer, 3);
    return answer[2];
}

// Returns the number of bytes written as DeviceWriteData gives it, so success is kPacketSize and
// not merely a value other than zero. The packet is built before the section is entered, which is
// then held for the write alone.
int DACSendStaticValue(int value)
{
    unsigned char packet[kPacketSize];
    BuildStaticValuePacket(value, packet);
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    const int written = DeviceWriteData(packet, kPacketSize, 1);
    if (written != kPacketSize) {
        PULX_TRACE_ERROR("static DAC value packet: %d of %d bytes written", written, kPacketSize);
    }
    return written;
}

bool DACCompensation(void (*)(int*))
{
    return false;
}

/*
 * Turns the raw bytes a device answers with into serial texts, keeps them with the record as the
 * current identity, and serves them to callers. The two parsers work only on their arguments;
 * SetIdentity is where record and texts are stored together under IdentityLock, and the readers
 * below take the same lock. g_bIsISPSupported decides which form a reader gives: the full text
 * from the hardware record, or "NP" followed by the short serial.
 */
#include "protocol/identity.h"

#include <cstdio>
#include <cstring>

#include "device/fixed_paths.h"
#include "platform/file_util.h"
#include "platform/persistent.h"
#include "platform/trace.h"

unsigned char g_DeviceHWInfo[kHWRecordSize] PULX_GUARDED_BY(IdentityLock());
std::atomic<int> g_bIsISPSupported{0};
std::atomic<int> g_nDACBit{0};
char g_strHWInfo[kSerialTextSize] PULX_GUARDED_BY(IdentityLock());
char g_strSerialNumber[kSerialTextSize] PULX_GUARDED_BY(IdentityLock());
char g_szDACFilePath[256] PULX_GUARDED_BY(IdentityLock());

namespace {

const unsigned char kRecordSignature[3] = {0x12, 0x55, 0xAA};
const char kModelName[] = "PULX 2.0";

// The serial comes from device bytes and ends up in a file path, so only letters, digits and '-'
// pass. Path separators and dots are refused, as is an empty text.
bool IsSafeSerialText(const char* text)
{
    if (text[0] == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Cuts a text that is too long and terminates the result; null becomes an empty text.
void CopyText(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

} // namespace

namespace {
struct IdentityLockTag;
} // namespace

CSimpleCriticalSection& IdentityLock()
{
    return Persistent<IdentityLockTag, CSimpleCriticalSection>();
}

bool ParseHWRecord(const unsigned char* record, int size, HW_IDENTITY* out)
{
    if (out == nullptr) {
        return false;
    }
    std::memset(out, 0, sizeof *out);
    if (record == nullptr || size != kHWRecordSize || std::memcmp(record, kRecordSignature, 3) != 0) {
        return false;
    }
    const char letter1 = static_cast<char>(record[6]);
    const char letter2 = static_cast<char>(record[7]);
    // High byte first: 0x01 and 0x2C give 300, and the range is 0 to 65535.
    const int sequence = (record[11] << 8) | record[12];
    // A letter may be any byte, also a NUL; the digits that follow it are
    // still formatted, and the short serial is taken from the formatted
    // bytes, not from the visible text.
    char text[kSerialTextSize];
    int length;
    int tail;
    // Byte 10 selects the layout, and tail is the number of leading characters the short serial
    // drops. With letter 'A', byte 10 = 16, byte 9 = 3 and sequence 7, the text is "NA1603007" and
    // the short serial "1603007". With letters 'A' and 'B', byte 8 = 21, byte 9 = 3, byte 10 = 18
    // and sequence 7, they are "NAB2103-180007" and "03-180007". The widths are minimums, so
    // larger values print more digits.
    if (record[10] < 17) {
        length = std::snprintf(text, sizeof text, "N%c%02d%02d%03d", letter1, record[10], record[9], sequence);
        tail = 2;
    } else {
        length = std::snprintf(text, sizeof text, "N%c%c%02d%02d-%02d%04d", letter1, letter2, record[8],
                               record[9], record[10], sequence);
        tail = 5;
    }
    if (length < tail || length >= kSerialTextSize) {
        return false; // cannot happen: at most 18 characters
    }
    // Copied by size, not as a string, so that a NUL letter does not cut off the digits behind it.
    std::memcpy(out->HWInfo, text, sizeof text);
    std::memcpy(out->SerialNumber, text + tail, static_cast<size_t>(length - tail));
    out->SerialNumber[length - tail] = '\0';
    out->DACBit = record[8] > 20 ? 1 : 0;
    return true;
}

// Takes the serial from answer byte 11 on, up to a NUL or kLegacySerialLength characters, then
// trims trailing spaces. An all-blank serial gives an empty text and still returns true.
bool ParseLegacyAnswer(const unsigned char* answer, int size, char serial[kSerialTextSize])
{
    if (serial == nullptr) {
        return false;
    }
    serial[0] = '\0';
    if (answer == nullptr || size < 18) {
        return false;
    }
    int n = 0;
    while (n < kLegacySerialLength && answer[11 + n] != 0) {
        serial[n] = static_cast<char>(answer[11 + n]);
        ++n;
    }
    while (n > 0 && serial[n - 1] == ' ') {
        --n;
    }
    serial[n] = '\0';
    return true;
}

// A null record leaves the stored one as it is while both texts are replaced. One hold of the lock
// covers all three, so a reader under it never finds a new text beside an old record.
void SetIdentity(const unsigned char* record, const char* hwInfo, const char* serialNumber)
{
    CAutoCriticalSection guard(IdentityLock());
    if (record != nullptr) {
        std::memcpy(g_DeviceHWInfo, record, sizeof g_DeviceHWInfo);
    }
    CopyText(g_strHWInfo, sizeof g_strHWInfo, hwInfo);
    CopyText(g_strSerialNumber, sizeof g_strSerialNumber, serialNumber);
}

// The result points to the shared buffer, which the next call rewrites, so callers must be done
// with it or copy it before then.
const char* GetDACFilePath()
{
    CAutoCriticalSection guard(IdentityLock());
    // Emptied first, so a refused serial yields an empty path and not that of an earlier device.
    g_szDACFilePath[0] = '\0';
    if (IsSafeSerialText(g_strSerialNumber)) {
        FormatFixedPath(g_szDACFilePath, sizeof g_szDACFilePath, DACFilePattern(), g_strSerialNumber);
    }
    return g_szDACFilePath;
}

void FormatSerialNumber(char out[kSerialTextSize])
{
    if (out == nullptr) {
        return;
    }
    CAutoCriticalSection guard(IdentityLock());
    if (g_bIsISPSupported.load() != 0) {
        strncpy_s(out, kSerialTextSize, g_strHWInfo, kSerialTextSize - 1);
    } else {
        out[0] = 'N';
        out[1] = 'P';
        // Two characters are already used, hence the reduced size; _TRUNCATE shortens a long
        // serial instead of treating it as an error.
        strncpy_s(out + 2, kSerialTextSize - 2, g_strSerialNumber, _TRUNCATE);
    }
}

bool GetModelInfo(MODEL_INFORMATION* info)
{
    if (info == nullptr) {
        PULX_TRACE_ERROR("no record to fill (null)");
        return false;
    }
    // Copies the name with its terminator, 9 bytes; the rest of ModelName is left as it was.
    std::memcpy(info->ModelName, kModelName, sizeof kModelName);
    CAutoCriticalSection guard(IdentityLock());
    if (g_bIsISPSupported.load() != 0) {
        strncpy_s(info->SerialNumber, sizeof info->SerialNumber, g_strHWInfo, _TRUNCATE);
    } else {
        info->SerialNumber[0] = 'N';
        info->SerialNumber[1] = 'P';
        strncpy_s(info->SerialNumber + 2, sizeof info->SerialNumber - 2, g_strSerialNumber, _TRUNCATE);
    }
    return true;
}

bool GetModelInfo(MODEL_INFORMATION_EX* info)
{
    if (info == nullptr || g_bIsISPSupported.load() == 0) {
        PULX_TRACE_ERROR("%s", info == nullptr ? "no record to fill (null)" : "the device has no hardware record");
        return false;
    }
    CAutoCriticalSection guard(IdentityLock());
    info->ModelCode[0] = 'P';
    info->ModelCode[1] = 'U';
    // Bytes 8 and 9 go over as raw values, not digits: a byte of 21 becomes the character code 21.
    info->ModelCode[2] = static_cast<char>(g_DeviceHWInfo[8]);
    info->ModelCode[3] = static_cast<char>(g_DeviceHWInfo[9]);
    info->SequenceNumber = (static_cast<uint32_t>(g_DeviceHWInfo[11]) << 8) | g_DeviceHWInfo[12];
    info->RecordByte10 = g_DeviceHWInfo[10];
    return true;
}

bool GetHWInfo(HW_INFORMATION_EX* info)
{
    if (info == nullptr || g_bIsISPSupported.load() == 0) {
        PULX_TRACE_ERROR("%s", info == nullptr ? "no record to fill (null)" : "the device has no hardware record");
        return false;
    }
    CAutoCriticalSection guard(IdentityLock());
    // The order 14, 15, 13 mirrors the one UpdateDeviceInformation writes, so values read here can
    // be handed back unchanged. After a firmware update the first two are the version numbers.
    info->Value1 = g_DeviceHWInfo[14];
    info->Value2 = g_DeviceHWInfo[15];
    info->Value3 = g_DeviceHWInfo[13];
    return true;
}

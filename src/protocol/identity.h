// The device's identity, read when a device has been connected and kept until
// the next connection: the 64-byte hardware record, the DAC width and the
// serial texts, the path of its DAC calibration file, and the views of them
// that the exported functions and the internal tools get.
//
// Writers: the connection thread (ReadDeviceHWInfo, protocol/commands.h) and
// the internal record updates, under IdentityLock. Readers: the exported
// identity functions (under the API lock), the engine at output start and the
// DAC-file loader. The functions below that read or write the texts or the
// record take IdentityLock themselves; the two flags are atomic.
#pragma once

#include <pulx/pulx.h>

#include <atomic>
#include <cstdint>

#include "platform/event.h"

constexpr int kHWRecordSize = 64;
constexpr int kSerialTextSize = 32;
constexpr int kLegacySerialLength = 7;
constexpr int kMfgInfoOffset = 48;
constexpr int kMfgInfoSize = 16;

// Guards the record and the texts below. Recursive; taken after the API lock
// and the engine lock, held only to copy.
CSimpleCriticalSection& IdentityLock();

// hardware record as last read; zeros without one
extern unsigned char g_DeviceHWInfo[kHWRecordSize] PULX_GUARDED_BY(IdentityLock());
extern std::atomic<int> g_bIsISPSupported; // a valid 64-byte record was read
extern std::atomic<int> g_nDACBit;         // 1: 16-bit DACs, 0: 12-bit DACs
// full serial text from the record
extern char g_strHWInfo[kSerialTextSize] PULX_GUARDED_BY(IdentityLock());
// short serial text, or the legacy serial
extern char g_strSerialNumber[kSerialTextSize] PULX_GUARDED_BY(IdentityLock());
// the device's DAC calibration file; empty when none
extern char g_szDACFilePath[256] PULX_GUARDED_BY(IdentityLock());

// Model code, sequence number and a copy of record byte 10, for tools.
struct MODEL_INFORMATION_EX {
    char ModelCode[4]; // "PU" and record bytes 8 and 9, not terminated
    uint32_t SequenceNumber;
    uint32_t RecordByte10;
};

// The three hardware values of the record (bytes 14, 15 and 13).
struct HW_INFORMATION_EX {
    uint32_t Value1;
    uint32_t Value2;
    uint32_t Value3;
};

// What a hardware record says.
struct HW_IDENTITY {
    int DACBit;                        // 1 when byte 8 is above 20
    char HWInfo[kSerialTextSize];      // "N%c%02d%02d%03d" or "N%c%c%02d%02d-%02d%04d"
    char SerialNumber[kSerialTextSize]; // its tail: from the 3rd or the 6th character
};

// Reads a hardware record on memory: true when size is 64 and the record
// starts with 0x12 0x55 0xAA; out then holds the serial texts (older layout
// when byte 10 < 17, else newer) and the DAC width. false otherwise, with out
// cleared. A null record or out gives false.
bool ParseHWRecord(const unsigned char* record, int size, HW_IDENTITY* out);

// Reads the legacy serial from the answer to the model query on memory: the 7
// characters of answer bytes 11 to 17, cut at a NUL, without trailing blanks
// (the field is space-padded), into serial (32 bytes). true when size >= 18;
// false otherwise (serial empty), also for null pointers.
bool ParseLegacyAnswer(const unsigned char* answer, int size, char serial[kSerialTextSize]);

// Fills g_szDACFilePath from the DAC-file pattern and g_strSerialNumber and
// returns it. Only letters, digits and '-' are accepted in the serial text
// (it comes from the device and goes into a path); anything else, or a path
// that does not fit, leaves it empty: there is then no calibration file.
const char* GetDACFilePath();

// The serial text of the exported interface, into out (32 bytes): the full
// serial text (at most 31 characters) for a device with a record, otherwise
// "NP" and the short serial (at most 29 more). Before any connection "NP".
void FormatSerialNumber(char out[kSerialTextSize]);

// Fills info for the host without asking the device: "PULX 2.0" and a NUL in
// the first nine bytes of ModelName (the other seven are left as they are)
// and the serial text in SerialNumber: the full one (cut to 15 characters)
// with a record, otherwise "NP" and the short one (cut to 13). true; false
// only for a null info (nothing written).
bool GetModelInfo(MODEL_INFORMATION* info);

// Model code, sequence number and byte 10 of the record; false without a
// record or for null.
bool GetModelInfo(MODEL_INFORMATION_EX* info);

// The three hardware values; false without a record or for null.
bool GetHWInfo(HW_INFORMATION_EX* info);

// Sets the record (64 bytes; null keeps the one in memory) and the two texts
// (null gives empty) under IdentityLock. The flags are not touched: the
// record read sets them (ReadDeviceHWInfo).
void SetIdentity(const unsigned char* record, const char* hwInfo, const char* serialNumber);

// The device's command set outside the streaming data path: the hardware
// record and the legacy model query that give the identity, the stop and
// close commands, writing the record back, the manufacturing data, the
// link-id exchange and the static DAC test value. Every command is written
// with DeviceWriteData and every reply read with DeviceReadData under the
// current time-outs (device/serial.h); commands that expect a reply first
// drop unread input (DeviceFlushInput).
//
// Callers: the connection thread (ReadDeviceHWInfo), the caller's thread
// under the API lock (APClose, the tool operations), the play thread ("S").
// Every exchange holds the device's command lock (device/serial.h) from its
// request to its answer, so that no other command or output start gets
// between them; ReadDeviceHWInfo and UpdateDeviceInformation hold it for
// all their exchanges. IdentityLock is taken inside it for the copy of the
// identity. A command sent while the play thread streams would mix its bytes
// into the stream, and the library never does that.
#pragma once

#include <pulx/pulx.h>

#include "protocol/identity.h"

// Writes length bytes of command (all must be written), then reads
// replyLength bytes into reply as they come; without a reply it sleeps 10 ms
// before it returns. true when the command went out and,
// with a reply asked for (reply not null, replyLength > 0), exactly
// replyLength bytes came; false for a null command or length <= 0.
bool SendCommand(const unsigned char* command, int length, unsigned char* reply, int replyLength);

// Reads the connected device's identity: g_bIsISPSupported =
// DoReadDeviceHWInfo(); g_nDACBit = 1 when it has a record and record byte 8
// is above 20, else 0. Returns g_bIsISPSupported. Called by the connection
// thread after every connection, before the DAC file is loaded.
bool ReadDeviceHWInfo();

// Asks for the hardware record (0x12 0x55 0xAA 0x00 0x00; the 64 bytes are
// read as they come, within the read time-out). A valid record sets the record and both serial texts and returns
// true. A record with a wrong signature: record kept as read, texts empty,
// false. A short or missing answer: record zeros, full text empty, the short
// text the legacy serial when the model query answers (else empty), false.
// A failed write: texts empty, false.
bool DoReadDeviceHWInfo();

// The legacy model query: writes "U", reads up to 19 bytes (at least 18
// needed); fills all 32 bytes of record with spaces, then answer bytes 0..7
// into bytes 0..7 and answer bytes 9..17 into bytes 16..24 (not terminated).
// false when the write or the read fell short (record untouched), or null.
bool DoGetModelInfo(MODEL_INFORMATION* record);

// Writes new values into the record and the record to the device: model
// code characters into bytes 6..9, byte 10, the sequence number into bytes
// 11 (high) and 12, the three hardware values (low bytes) into bytes 14, 15
// and 13, 0xFF into byte 3; then DoUpdateFlashTable and, when that
// succeeded, the record is read again (DoReadDeviceHWInfo, whose result is
// returned). false without a record or for a null argument (nothing
// changed), or when the write failed (the memory copy keeps the new values).
bool UpdateDeviceInformation(const MODEL_INFORMATION_EX* model, const HW_INFORMATION_EX* hardware);

// Writes the 64-byte record in memory to the device and reads its 64-byte
// answer (not examined). true when all 64 went out and 64 came back.
bool DoUpdateFlashTable();

// Copies min(count, 16) bytes of the manufacturing data (record byte 48 on)
// into buffer; true, false for a null buffer.
bool ReadMfgInfo(unsigned char* buffer, unsigned int count);

// Copies min(count, 16) bytes into the manufacturing data and writes the
// record (DoUpdateFlashTable; byte 3 is not touched). false without a record
// (an all-zero record is never written to a device) or for a null buffer.
bool WriteMfgInfo(const unsigned char* buffer, unsigned int count);

// Writes "S" (stop output); the device's answer is a status notification
// that the receive thread reads, if it still runs. A failed write is ignored.
void NotifyToStopOutputing();

// Writes "C" (close); true when the byte was written.
bool APClose();

// The link-id exchange: "D", 0x01 and a random byte (its own generator,
// seeded from the clock; the host's rand() sequence is left alone), 10 ms,
// a 3-byte answer; returns answer byte 2, 0 when no answer came.
unsigned char GetLinkID();

// Writes the static-value packet (protocol/stream.h) for value; the bytes
// written (64 on success, 0 when no port is open).
int DACSendStaticValue(int value);

// Kept for the interface of the maker's tools: does nothing, false.
bool DACCompensation(void (*callback)(int*));

// Firmware update over the serial link, its wire part: the device is put
// into programming mode ("FWPS"), the image goes out in 32-byte blocks, every
// block is read back and compared, "FWPU" switches the device to the new
// firmware, and once the device is back the new version is written into its
// hardware record (bytes 14 and 15). The image file format is in
// docs/firmware.md.
//
// An internal module: no exported function reaches it and the shared library
// does not export it. The exchanges below work on the open port and leave the
// order of the steps, the connecting and the API lock to the update itself
// (interface/flash_update.h), on the caller's thread while it runs.
#pragma once

#include <cstddef>

#include "protocol/identity.h"

// The image: g_nBurnWords blocks of 32 bytes at g_pBurnBuf; block i goes to
// device address 32 i. The version numbers go into record bytes 14 and 15.
// null, 0, 0, 0 at load. Set by FlashLoadBinFile or by the caller.
extern unsigned char* g_pBurnBuf;
extern int g_nBurnWords;
extern unsigned char g_bBinMainVer;
extern unsigned char g_bBinSubVer;

constexpr int kFlashBlockSize = 32;
constexpr int kFlashPacketSize = 40;  // 8 header bytes and one block
constexpr int kFlashCommandSize = 4;  // "FWPS", "FWPU"
constexpr int kFlashMaxBlocks = 2048; // block addresses are 16 bits
constexpr unsigned int kFlashMaxImageSize = kFlashMaxBlocks * kFlashBlockSize; // 64 KiB

// The progress callback's stages (first argument); the second is the value.
enum FLASH_STAGE {
    FLASH_STAGE_WRITE = 1,    // before block i is written: trunc(50 i / blocks), 0..49
    FLASH_STAGE_VERIFY = 2,   // before block i is read back: trunc(50 i / blocks) + 49, 49..98
    FLASH_STAGE_VERIFIED = 3, // every block verified: 99
    FLASH_STAGE_SWITCHED = 4, // "FWPU" sent and the port closed: 100
    FLASH_STAGE_RESULT = 5    // once, at the end: the result code
};

// Result codes of the update (also the value of stage 5).
enum FLASH_RESULT {
    FLASH_OK = 0,              // written, verified, switched, version recorded
    FLASH_BUSY = -1,           // the connection manager runs or a port is open; nothing done
    FLASH_NO_RECORD = -2,      // the device has no valid hardware record
    FLASH_NO_DEVICE = -3,      // no device found in the connect tries (5)
    FLASH_ENTER_FAILED = -4,   // "FWPS" not written
    FLASH_WRITE_FAILED = -5,   // a write packet not written completely
    FLASH_WRITE_NO_ANSWER = -6, // no complete answer to a write packet
    FLASH_READ_FAILED = -7,    // a read-back packet not written completely
    FLASH_READ_NO_ANSWER = -8, // no complete answer to a read-back packet
    FLASH_VERIFY_FAILED = -9,  // a block read back differs from the image
    FLASH_SWITCH_FAILED = -10, // "FWPU" not written
    FLASH_NO_RETURN = -11,     // the device did not come back in the return tries (15)
    FLASH_RECORD_FAILED = -12, // the updated record not written, or not answered with 64 bytes
    FLASH_BAD_IMAGE = -13,     // g_nBurnWords below 0 or above 2048, or blocks without g_pBurnBuf
    FLASH_OTHER_DEVICE = -14   // another device answered after the switch; its record is left alone
};

// Builds the 40-byte write ("FWPW", write true) or read-back ("FWPR")
// packet of block index: 0x00, 0xA0, the address 32 index big-endian, then
// the 32 bytes of data (write) or zeros (read-back; data may be null). false
// (out untouched) for an index outside 0..2047, a null out, or a write
// without data.
bool BuildFlashPacket(bool write, int index, const unsigned char* data, unsigned char out[kFlashPacketSize]);

// The progress values of block index of blocks (blocks > 0).
int FlashWriteProgress(int index, int blocks);
int FlashVerifyProgress(int index, int blocks);

// A firmware image as read from a file: blocks x 32 bytes at Data (a new[]
// array, released by the owner with delete[]), the file's bytes followed by
// 0xFF up to the next multiple of 32.
struct FIRMWARE_IMAGE {
    unsigned char* Data;
    int Blocks;
    unsigned int FileSize; // bytes of the file, before padding
};

// Reads a raw binary image on memory. true: out holds a new padded copy.
// false (out cleared, nothing allocated) for null data or out, an empty
// image, an image above 64 KiB, or when the copy cannot be allocated.
bool ParseFirmwareImage(const unsigned char* data, size_t size, FIRMWARE_IMAGE* out);

// Loads the image file at path (docs/firmware.md) into g_pBurnBuf and
// g_nBurnWords; *fileSize (may be null) gets the file's bytes, *blocks (may
// be null) the block count. The version numbers are not in the file: the
// caller sets g_bBinMainVer and g_bBinSubVer. The buffer belongs to this
// module and replaces one it loaded before. false, with the variables and
// the out-values untouched, when the file cannot be read or is not an image
// (see ParseFirmwareImage). The caller's thread; not while an update runs.
bool FlashLoadBinFile(char* path, int* fileSize, int* blocks);

// Releases the image FlashLoadBinFile loaded; when g_pBurnBuf points to it,
// g_pBurnBuf and g_nBurnWords are cleared. Nothing when none is loaded.
void FlashReleaseBinFile();

// ---- the exchanges of an update, in its order; each traces why it failed --

// Reports one progress step: progress(stage, value) when progress is not null.
void FlashReport(void (*progress)(int stage, int value), int stage, int value);

// Writes "FWPS" and drains what the device sends for a while. FLASH_OK or
// FLASH_ENTER_FAILED.
int FlashEnterProgramming();

// Writes the image block by block (progress stage 1 before each), each write
// answered with 40 bytes. FLASH_OK, FLASH_WRITE_FAILED or
// FLASH_WRITE_NO_ANSWER at the first block that fails.
int FlashWriteBlocks(void (*progress)(int stage, int value), int blocks);

// Reads every block back (progress stage 2 before each) and compares it with
// the image. FLASH_OK, FLASH_READ_FAILED, FLASH_READ_NO_ANSWER or
// FLASH_VERIFY_FAILED at the first block that fails.
int FlashVerifyBlocks(void (*progress)(int stage, int value), int blocks);

// Writes "FWPU". FLASH_OK or FLASH_SWITCH_FAILED.
int FlashSwitch();

// After the switch: the device that came back gets the record with the new
// version. `before` is its record as read at the start. When the device now
// answers the record request with a record of another device, nothing is
// written (FLASH_OTHER_DEVICE); when it answers none (new firmware that lost
// it), the record from the start is written back. The device's answer, or
// what was written, becomes the identity (protocol/identity.h). FLASH_OK or
// FLASH_RECORD_FAILED.
int FlashRecordNewVersion(const unsigned char before[kHWRecordSize]);

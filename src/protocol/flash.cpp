/*
 * Carries a firmware image to the device in fixed 40-byte packets and checks it by reading it
 * back. Loading runs from the file through ParseFirmwareImage into g_pBurnBuf and g_nBurnWords;
 * the write and verify passes then both cut their blocks from that one buffer and let
 * BuildFlashPacket form the request. Each exchange returns a FLASH_RESULT code and ends at its
 * first failure, so the caller decides what follows. FlashRecordNewVersion comes last, once the
 * device is connected again, and also refreshes the shared identity.
 */
#include "protocol/flash.h"

#include <cstring>
#include <new>

#include "device/serial.h"
#include "platform/file_util.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "protocol/commands.h"
#include "protocol/identity.h"

unsigned char* g_pBurnBuf = nullptr;
int g_nBurnWords = 0;
unsigned char g_bBinMainVer = 0;
unsigned char g_bBinSubVer = 0;

namespace {

const unsigned char kEnterCommand[kFlashCommandSize] = {'F', 'W', 'P', 'S'};
const unsigned char kSwitchCommand[kFlashCommandSize] = {'F', 'W', 'P', 'U'};
constexpr unsigned int kPacketPauseMs = 6;
constexpr unsigned int kRecordPauseMs = 10;
constexpr int kDrainChunk = 32;
// The drain after "FWPS" stops after this many reads even when the device
// keeps talking, so a chattering device cannot hold the update for ever.
constexpr int kDrainReadLimit = 128;

// Kept apart from g_pBurnBuf because a caller may point that at a buffer of its own, which must
// not be deleted here.
unsigned char* g_pLoadedImage = nullptr; // the image FlashLoadBinFile owns

// The bytes that name a device: signature, serial letters, numbers, sequence.
bool SameDevice(const unsigned char* a, const unsigned char* b)
{
    // Bytes 3, 14 and 15 stay out of the comparison because an update rewrites them; bytes 6 to 12
    // must all match.
    return std::memcmp(a, b, 3) == 0 && std::memcmp(a + 6, b + 6, 7) == 0;
}

// Throws away whatever the device still sends until a read brings nothing. FlashWriteBlocks does
// not flush its input, so leftover bytes would be counted as part of the answer to the first
// block. The limit caps this at 128 reads of 32 bytes, 4096 bytes in all.
void Drain()
{
    unsigned char scratch[kDrainChunk];
    SleepEx(kPacketPauseMs);
    for (int reads = 0; reads < kDrainReadLimit && DeviceReadData(scratch, kDrainChunk) > 0; ++reads) {
        SleepEx(kPacketPauseMs);
    }
}

} // namespace

void FlashReport(void (*progress)(int stage, int value), int stage, int value)
{
    if (progress != nullptr) {
        progress(stage, value);
    }
}

int FlashEnterProgramming()
{
    if (DeviceWriteData(kEnterCommand, kFlashCommandSize, 1) != kFlashCommandSize) {
        PULX_TRACE_ERROR("\"FWPS\" (programming mode) not written");
        return FLASH_ENTER_FAILED;
    }
    Drain();
    return FLASH_OK;
}

// Sends one block at a time and waits for its answer before the next. g_pBurnBuf must hold blocks
// x 32 bytes and blocks must not exceed 2048; the caller sees to both. With blocks 0 nothing is
// sent and the result is FLASH_OK.
int FlashWriteBlocks(void (*progress)(int, int), int blocks)
{
    unsigned char packet[kFlashPacketSize];
    unsigned char answer[kFlashPacketSize];
    for (int i = 0; i < blocks; ++i) {
        FlashReport(progress, FLASH_STAGE_WRITE, FlashWriteProgress(i, blocks));
        // Block 3, for example, starts at byte 96 of the buffer and goes to device address 0x0060.
        BuildFlashPacket(true, i, g_pBurnBuf + static_cast<size_t>(i) * kFlashBlockSize, packet);
        if (DeviceWriteData(packet, kFlashPacketSize, 1) != kFlashPacketSize) {
            PULX_TRACE_ERROR("block %d of %d: write packet not written in full", i, blocks);
            return FLASH_WRITE_FAILED;
        }
        // Only the length of the answer counts here; whether the block was stored correctly shows
        // in FlashVerifyBlocks.
        if (DeviceReadData(answer, kFlashPacketSize) != kFlashPacketSize) {
            PULX_TRACE_ERROR("block %d of %d: no complete answer to the write packet", i, blocks);
            return FLASH_WRITE_NO_ANSWER;
        }
        SleepEx(kPacketPauseMs);
    }
    return FLASH_OK;
}

int FlashVerifyBlocks(void (*progress)(int, int), int blocks)
{
    unsigned char packet[kFlashPacketSize];
    unsigned char answer[kFlashPacketSize];
    for (int i = 0; i < blocks; ++i) {
        FlashReport(progress, FLASH_STAGE_VERIFY, FlashVerifyProgress(i, blocks));
        BuildFlashPacket(false, i, nullptr, packet);
        if (DeviceWriteData(packet, kFlashPacketSize, 1) != kFlashPacketSize) {
            PULX_TRACE_ERROR("block %d of %d: read-back packet not written in full", i, blocks);
            return FLASH_READ_FAILED;
        }
        if (DeviceReadData(answer, kFlashPacketSize) != kFlashPacketSize) {
            PULX_TRACE_ERROR("block %d of %d: no complete answer to the read-back packet", i, blocks);
            return FLASH_READ_NO_ANSWER;
        }
        const unsigned char* block = g_pBurnBuf + static_cast<size_t>(i) * kFlashBlockSize;
        // The answer has the layout of a packet, so the block starts after the 8 header bytes; the
        // header itself is not compared.
        if (std::memcmp(answer + 8, block, kFlashBlockSize) != 0) {
            PULX_TRACE_ERROR("block %d of %d (address 0x%04X) read back differs from the image", i, blocks,
                             static_cast<unsigned int>(i) * kFlashBlockSize);
            return FLASH_VERIFY_FAILED;
        }
    }
    return FLASH_OK;
}

// No answer is read, so FLASH_OK means only that the four bytes were written.
int FlashSwitch()
{
    if (DeviceWriteData(kSwitchCommand, kFlashCommandSize, 1) != kFlashCommandSize) {
        PULX_TRACE_ERROR("\"FWPU\" (switch to the new firmware) not written");
        return FLASH_SWITCH_FAILED;
    }
    return FLASH_OK;
}

int FlashRecordNewVersion(const unsigned char before[kHWRecordSize])
{
    unsigned char record[kHWRecordSize];
    if (ReadDeviceHWInfo()) {
        // The lock covers just the copy; the edits below work on the local record, and the shared
        // one changes only after the device has answered.
        CAutoCriticalSection guard(IdentityLock());
        std::memcpy(record, g_DeviceHWInfo, sizeof record);
    } else {
        // With the starting record as the source, the SameDevice check below passes by itself.
        std::memcpy(record, before, sizeof record);
    }
    if (!SameDevice(record, before)) {
        PULX_TRACE_ERROR("another device answered after the switch: its record is left alone");
        return FLASH_OTHER_DEVICE;
    }
    record[14] = g_bBinMainVer;
    record[15] = g_bBinSubVer;
    record[3] = 0xFF;
    // A record write like any other: nothing else gets between it and its
    // answer.
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    DeviceFlushInput();
    if (DeviceWriteData(record, kHWRecordSize, 1) != kHWRecordSize) {
        PULX_TRACE_ERROR("the record with the new version was not written in full");
        return FLASH_RECORD_FAILED;
    }
    SleepEx(kRecordPauseMs);
    unsigned char answer[kHWRecordSize] = {};
    if (DeviceReadData(answer, kHWRecordSize) != kHWRecordSize) {
        PULX_TRACE_ERROR("the record with the new version was not answered with 64 bytes");
        return FLASH_RECORD_FAILED;
    }
    // The device answers with the record as stored; keep that when it is one,
    // else what was written.
    HW_IDENTITY identity;
    // A failed parse clears identity, so the chosen record is parsed again to fill it in either
    // case. This relies on `before` carrying a valid signature when it is the one used.
    const unsigned char* stored = ParseHWRecord(answer, kHWRecordSize, &identity) ? answer : record;
    ParseHWRecord(stored, kHWRecordSize, &identity);
    SetIdentity(stored, identity.HWInfo, identity.SerialNumber);
    g_nDACBit.store(identity.DACBit);
    // Raised after the record and texts are in place, because GetModelInfo and GetHWInfo take a
    // nonzero flag to mean that the record can be read.
    g_bIsISPSupported.store(1);
    return FLASH_OK;
}

bool BuildFlashPacket(bool write, int index, const unsigned char* data, unsigned char out[kFlashPacketSize])
{
    if (out == nullptr || index < 0 || index >= kFlashMaxBlocks || (write && data == nullptr)) {
        return false;
    }
    // Index 300 gives 9600, or 0x2580, sent as 0x25 then 0x80. The highest index, 2047, gives
    // 0xFFE0, which still fits the two address bytes.
    const unsigned int address = static_cast<unsigned int>(index) * kFlashBlockSize;
    std::memcpy(out, write ? "FWPW" : "FWPR", 4);
    out[4] = 0x00;
    out[5] = 0xA0;
    out[6] = static_cast<unsigned char>(address >> 8);
    out[7] = static_cast<unsigned char>(address & 0xFF);
    if (write) {
        std::memcpy(out + 8, data, kFlashBlockSize);
    } else {
        std::memset(out + 8, 0, kFlashBlockSize);
    }
    return true;
}

int FlashWriteProgress(int index, int blocks)
{
    // The 64-bit product cannot overflow for any int index. Truncation keeps the last block below
    // 50: 2047 of 2048 gives 49.
    return blocks > 0 ? static_cast<int>(50LL * index / blocks) : 0;
}

int FlashVerifyProgress(int index, int blocks)
{
    return FlashWriteProgress(index, blocks) + 49;
}

bool ParseFirmwareImage(const unsigned char* data, size_t size, FIRMWARE_IMAGE* out)
{
    if (out == nullptr) {
        return false;
    }
    // Cleared before the input checks, so Data is null after a failure and there is nothing to
    // release.
    std::memset(out, 0, sizeof *out);
    if (data == nullptr || size == 0 || size > kFlashMaxImageSize) {
        return false;
    }
    // Rounds up to whole blocks: 100 bytes give 4 blocks, 128 bytes padded, of which the last 28
    // become 0xFF.
    const size_t blocks = (size + kFlashBlockSize - 1) / kFlashBlockSize;
    const size_t padded = blocks * kFlashBlockSize;
    unsigned char* copy = new (std::nothrow) unsigned char[padded];
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, data, size);
    std::memset(copy + size, 0xFF, padded - size); // erased flash
    out->Data = copy;
    out->Blocks = static_cast<int>(blocks);
    out->FileSize = static_cast<unsigned int>(size);
    return true;
}

bool FlashLoadBinFile(char* path, int* fileSize, int* blocks)
{
    unsigned char* data = nullptr;
    unsigned int size = 0;
    if (!ReadFileBinaryData(path, &data, &size, kFlashMaxImageSize)) {
        return false;
    }
    FIRMWARE_IMAGE image;
    bool ok = ParseFirmwareImage(data, size, &image);
    delete[] data;
    if (!ok) {
        return false;
    }
    // The former image is released only now that the new one is complete, so a failed load leaves
    // the old one usable.
    FlashReleaseBinFile();
    g_pLoadedImage = image.Data;
    g_pBurnBuf = image.Data;
    g_nBurnWords = image.Blocks;
    if (fileSize != nullptr) {
        *fileSize = static_cast<int>(image.FileSize);
    }
    if (blocks != nullptr) {
        *blocks = image.Blocks;
    }
    return true;
}

void FlashReleaseBinFile()
{
    if (g_pLoadedImage == nullptr) {
        return;
    }
    // A g_pBurnBuf that the caller has since pointed elsewhere keeps its pointer and its block
    // count.
    if (g_pBurnBuf == g_pLoadedImage) {
        g_pBurnBuf = nullptr;
        g_nBurnWords = 0;
    }
    delete[] g_pLoadedImage;
    g_pLoadedImage = nullptr;
}

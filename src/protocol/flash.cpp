#include "protocol/flash.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "device/serial.h"
#include "interface/api.h"
#include "interface/connection.h"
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

constexpr FLASH_TIMING kDefaultTiming = {5, 3000, 15};
FLASH_TIMING s_Timing = kDefaultTiming;
int s_nPort = -1; // the port the update connects first; -1: every port

unsigned char* s_pLoadedImage = nullptr; // the image FlashLoadBinFile owns

// The bytes that name a device: signature, serial letters, numbers, sequence.
bool SameDevice(const unsigned char* a, const unsigned char* b)
{
    return std::memcmp(a, b, 3) == 0 && std::memcmp(a + 6, b + 6, 7) == 0;
}

// Reports one progress step, when there is someone to tell.
void Report(void (*progress)(int, int), int stage, int value)
{
    if (progress != nullptr)
        progress(stage, value);
}

void Drain()
{
    unsigned char scratch[kDrainChunk];
    SleepEx(kPacketPauseMs);
    for (int reads = 0; reads < kDrainReadLimit && DeviceReadData(scratch, kDrainChunk) > 0; ++reads)
        SleepEx(kPacketPauseMs);
}

// Writes the image block by block, each answered with 40 bytes.
int WriteBlocks(void (*progress)(int, int), int blocks)
{
    unsigned char packet[kFlashPacketSize];
    unsigned char answer[kFlashPacketSize];
    for (int i = 0; i < blocks; ++i) {
        Report(progress, FLASH_STAGE_WRITE, FlashWriteProgress(i, blocks));
        BuildFlashPacket(true, i, g_pBurnBuf + static_cast<size_t>(i) * kFlashBlockSize, packet);
        if (DeviceWriteData(packet, kFlashPacketSize, 1) != kFlashPacketSize) {
            PULX_TRACE_ERROR("block %d of %d: write packet not written in full", i, blocks);
            return FLASH_WRITE_FAILED;
        }
        if (DeviceReadData(answer, kFlashPacketSize) != kFlashPacketSize) {
            PULX_TRACE_ERROR("block %d of %d: no complete answer to the write packet", i, blocks);
            return FLASH_WRITE_NO_ANSWER;
        }
        SleepEx(kPacketPauseMs);
    }
    return FLASH_OK;
}

// Reads every block back and compares it with the image.
int VerifyBlocks(void (*progress)(int, int), int blocks)
{
    unsigned char packet[kFlashPacketSize];
    unsigned char answer[kFlashPacketSize];
    for (int i = 0; i < blocks; ++i) {
        Report(progress, FLASH_STAGE_VERIFY, FlashVerifyProgress(i, blocks));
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
        if (std::memcmp(answer + 8, block, kFlashBlockSize) != 0) {
            PULX_TRACE_ERROR("block %d of %d (address 0x%04X) read back differs from the image", i, blocks,
                             static_cast<unsigned int>(i) * kFlashBlockSize);
            return FLASH_VERIFY_FAILED;
        }
    }
    return FLASH_OK;
}

// After the switch: the device that came back gets the record with the new
// version. `before` is its record as read at the start. When the device now
// answers the record request with a record of another device, nothing is
// written; when it answers none (new firmware that lost it), the record from
// the start is written back.
int RecordNewVersion(const unsigned char before[kHWRecordSize])
{
    unsigned char record[kHWRecordSize];
    if (ReadDeviceHWInfo()) {
        CAutoCriticalSection guard(IdentityLock());
        std::memcpy(record, g_DeviceHWInfo, sizeof record);
    } else {
        std::memcpy(record, before, sizeof record);
    }
    if (!SameDevice(record, before)) {
        PULX_TRACE_ERROR("another device answered after the switch: its record is left alone");
        return FLASH_OTHER_DEVICE;
    }
    record[14] = g_bBinMainVer;
    record[15] = g_bBinSubVer;
    record[3] = 0xFF;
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
    const unsigned char* stored = ParseHWRecord(answer, kHWRecordSize, &identity) ? answer : record;
    ParseHWRecord(stored, kHWRecordSize, &identity);
    SetIdentity(stored, identity.HWInfo, identity.SerialNumber);
    g_nDACBit.store(identity.DACBit);
    g_bIsISPSupported.store(1);
    return FLASH_OK;
}

int RunUpdate(void (*progress)(int, int))
{
    const int blocks = g_nBurnWords;
    if (blocks < 0 || blocks > kFlashMaxBlocks || (blocks > 0 && g_pBurnBuf == nullptr)) {
        PULX_TRACE_ERROR("image of %d blocks %s", blocks, g_pBurnBuf == nullptr ? "without data" : "(0 to 2048 allowed)");
        return FLASH_BAD_IMAGE;
    }
    const FLASH_TIMING timing = s_Timing;
    if (!DeviceConnect(s_nPort, timing.ConnectTries)) {
        char search[kTraceReasonSize];
        std::snprintf(search, sizeof search, "%s", TraceLastFailure());
        PULX_TRACE_ERROR("no device found in %d tries: %s", timing.ConnectTries, search);
        return FLASH_NO_DEVICE;
    }
    if (!ReadDeviceHWInfo()) {
        PULX_TRACE_ERROR("the device has no valid hardware record");
        return FLASH_NO_RECORD;
    }
    unsigned char before[kHWRecordSize];
    {
        CAutoCriticalSection guard(IdentityLock());
        std::memcpy(before, g_DeviceHWInfo, sizeof before);
    }
    if (DeviceWriteData(kEnterCommand, kFlashCommandSize, 1) != kFlashCommandSize) {
        PULX_TRACE_ERROR("\"FWPS\" (programming mode) not written");
        return FLASH_ENTER_FAILED;
    }
    Drain();
    int result = WriteBlocks(progress, blocks);
    if (result != FLASH_OK)
        return result;
    result = VerifyBlocks(progress, blocks);
    if (result != FLASH_OK)
        return result;
    Report(progress, FLASH_STAGE_VERIFIED, 99);
    if (DeviceWriteData(kSwitchCommand, kFlashCommandSize, 1) != kFlashCommandSize) {
        PULX_TRACE_ERROR("\"FWPU\" (switch to the new firmware) not written");
        return FLASH_SWITCH_FAILED;
    }
    // The whole close, lock file included: the device may come back under
    // the same number, and this process must be able to lock it again.
    DeviceClose();
    Report(progress, FLASH_STAGE_SWITCHED, 100);
    SleepEx(timing.RestartPauseMs);
    if (!DeviceConnect(-1, timing.ReturnTries)) {
        PULX_TRACE_ERROR("the device did not come back in %d tries after the switch", timing.ReturnTries);
        return FLASH_NO_RETURN;
    }
    return RecordNewVersion(before);
}

// Another user of the port: the connection manager's thread (which searches,
// opens and closes the port on its own; its handle stays set until PULXFree
// has ended it) or anyone who holds a port open. Asked under the API lock,
// under which alone the thread is started.
bool DeviceInUse()
{
    return g_hConnectDeviceThread.load() != 0 || DeviceIsConnected();
}

int Update(void (*progress)(int, int), bool closeAfter)
{
    CAutoCriticalSection guard(g_APICriticalSection);
    if (DeviceInUse()) {
        PULX_TRACE_ERROR("%s", DeviceIsConnected() ? "a port is open: the update needs the port alone"
                                                   : "the connection manager runs: call PULXFree first");
        Report(progress, FLASH_STAGE_RESULT, FLASH_BUSY);
        return FLASH_BUSY;
    }
    int result = RunUpdate(progress);
    if (closeAfter)
        DeviceClose();
    Report(progress, FLASH_STAGE_RESULT, result);
    return result;
}

} // namespace

bool BuildFlashPacket(bool write, int index, const unsigned char* data, unsigned char out[kFlashPacketSize])
{
    if (out == nullptr || index < 0 || index >= kFlashMaxBlocks || (write && data == nullptr))
        return false;
    const unsigned int address = static_cast<unsigned int>(index) * kFlashBlockSize;
    std::memcpy(out, write ? "FWPW" : "FWPR", 4);
    out[4] = 0x00;
    out[5] = 0xA0;
    out[6] = static_cast<unsigned char>(address >> 8);
    out[7] = static_cast<unsigned char>(address & 0xFF);
    if (write)
        std::memcpy(out + 8, data, kFlashBlockSize);
    else
        std::memset(out + 8, 0, kFlashBlockSize);
    return true;
}

int FlashWriteProgress(int index, int blocks)
{
    return blocks > 0 ? static_cast<int>(50LL * index / blocks) : 0;
}

int FlashVerifyProgress(int index, int blocks)
{
    return FlashWriteProgress(index, blocks) + 49;
}

bool ParseFirmwareImage(const unsigned char* data, size_t size, FIRMWARE_IMAGE* out)
{
    if (out == nullptr)
        return false;
    std::memset(out, 0, sizeof *out);
    if (data == nullptr || size == 0 || size > kFlashMaxImageSize)
        return false;
    const size_t blocks = (size + kFlashBlockSize - 1) / kFlashBlockSize;
    const size_t padded = blocks * kFlashBlockSize;
    unsigned char* copy = new (std::nothrow) unsigned char[padded];
    if (copy == nullptr)
        return false;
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
    if (!ReadFileBinaryData(path, &data, &size, kFlashMaxImageSize))
        return false;
    FIRMWARE_IMAGE image;
    bool ok = ParseFirmwareImage(data, size, &image);
    delete[] data;
    if (!ok)
        return false;
    FlashReleaseBinFile();
    s_pLoadedImage = image.Data;
    g_pBurnBuf = image.Data;
    g_nBurnWords = image.Blocks;
    if (fileSize != nullptr)
        *fileSize = static_cast<int>(image.FileSize);
    if (blocks != nullptr)
        *blocks = image.Blocks;
    return true;
}

void FlashReleaseBinFile()
{
    if (s_pLoadedImage == nullptr)
        return;
    if (g_pBurnBuf == s_pLoadedImage) {
        g_pBurnBuf = nullptr;
        g_nBurnWords = 0;
    }
    delete[] s_pLoadedImage;
    s_pLoadedImage = nullptr;
}

int DoFlashBurnBinFile(void (*progress)(int stage, int value))
{
    return Update(progress, false);
}

int FlashBurnBinFile(void (*progress)(int stage, int value))
{
    return Update(progress, true);
}

void FlashSetTiming(const FLASH_TIMING* timing)
{
    s_Timing = timing != nullptr ? *timing : kDefaultTiming;
}

FLASH_TIMING FlashGetTiming()
{
    return s_Timing;
}

void FlashSetPort(int port)
{
    s_nPort = port < 0 ? -1 : port;
}

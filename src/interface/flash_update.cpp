#include "interface/flash_update.h"

#include <cstdio>
#include <cstring>

#include "device/serial.h"
#include "interface/api.h"
#include "interface/connection.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "protocol/commands.h"
#include "protocol/identity.h"

namespace {

constexpr FLASH_TIMING kDefaultTiming = {5, 3000, 15};
FLASH_TIMING g_FlashTiming = kDefaultTiming;
int g_nFlashPort = -1; // the port the update connects first; -1: every port

int RunUpdate(void (*progress)(int, int)) PULX_REQUIRES(g_APICriticalSection)
{
    const int blocks = g_nBurnWords;
    if (blocks < 0 || blocks > kFlashMaxBlocks || (blocks > 0 && g_pBurnBuf == nullptr)) {
        PULX_TRACE_ERROR("image of %d blocks %s", blocks, g_pBurnBuf == nullptr ? "without data" : "(0 to 2048 allowed)");
        return FLASH_BAD_IMAGE;
    }
    const FLASH_TIMING timing = g_FlashTiming;
    if (!DeviceConnect(g_nFlashPort, timing.ConnectTries)) {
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
    int result = FlashEnterProgramming();
    if (result == FLASH_OK) {
        result = FlashWriteBlocks(progress, blocks);
    }
    if (result == FLASH_OK) {
        result = FlashVerifyBlocks(progress, blocks);
    }
    if (result != FLASH_OK) {
        return result;
    }
    FlashReport(progress, FLASH_STAGE_VERIFIED, 99);
    result = FlashSwitch();
    if (result != FLASH_OK) {
        return result;
    }
    // The whole close, lock file included: the device may come back under
    // the same number, and this process must be able to lock it again.
    DeviceClose();
    FlashReport(progress, FLASH_STAGE_SWITCHED, 100);
    SleepEx(timing.RestartPauseMs);
    if (!DeviceConnect(-1, timing.ReturnTries)) {
        PULX_TRACE_ERROR("the device did not come back in %d tries after the switch", timing.ReturnTries);
        return FLASH_NO_RETURN;
    }
    return FlashRecordNewVersion(before);
}

// Another user of the port: the connection manager's thread (which searches,
// opens and closes the port on its own; its handle stays set until PULXFree
// has ended it) or anyone who holds a port open. Asked under the API lock,
// under which alone the thread is started.
bool DeviceInUse() PULX_REQUIRES(g_APICriticalSection)
{
    return g_hConnectDeviceThread.load() != 0 || DeviceIsConnected();
}

int Update(void (*progress)(int, int), bool closeAfter)
{
    CAutoCriticalSection guard(g_APICriticalSection);
    if (DeviceInUse()) {
        PULX_TRACE_ERROR("%s", DeviceIsConnected() ? "a port is open: the update needs the port alone"
                                                   : "the connection manager runs: call PULXFree first");
        FlashReport(progress, FLASH_STAGE_RESULT, FLASH_BUSY);
        return FLASH_BUSY;
    }
    int result = RunUpdate(progress);
    if (closeAfter) {
        DeviceClose();
    }
    FlashReport(progress, FLASH_STAGE_RESULT, result);
    return result;
}

} // namespace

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
    g_FlashTiming = timing != nullptr ? *timing : kDefaultTiming;
}

FLASH_TIMING FlashGetTiming()
{
    return g_FlashTiming;
}

void FlashSetPort(int port)
{
    g_nFlashPort = port < 0 ? -1 : port;
}

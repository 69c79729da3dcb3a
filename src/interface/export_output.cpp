// Exported functions of the output run and the synchronisation signal: each
// takes the API lock and calls one engine operation.
#include <pulx/pulx.h>

#include "device/serial.h"
#include "engine/output.h"
#include "engine/play.h"
#include "interface/api.h"
#include "interface/connection.h"
#include "platform/trace.h"

namespace {
// A stop is in progress; only under the API lock.
bool g_bStopping = false;
} // namespace

extern "C" {

PULX_API bool PULXOutputWaveform(int startSecond, PULX_OUTPUT_SIGNAL_CALLBACK onSignal, PULX_DELAY_CALLBACK onDelay)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    if (!DeviceIsConnected()) {
        PULX_TRACE_ERROR("no device is connected");
        return false;
    }
    // A port the connection manager has just opened is not the device's until
    // its identity (record, DAC width, calibration file) has been read:
    // output waits for that.
    if (g_hConnectDeviceThread.load() != 0 && g_bDeviceReported.load() == 0) {
        PULX_TRACE_ERROR("the device is being set up (its identity is being read)");
        return false;
    }
    return OutputWaveform(startSecond, onSignal, onDelay) != 0;
}

PULX_API void PULXStopOutput(void)
{
    // A second stop that comes while one is in progress, from any thread,
    // returns at once.
    {
        CAutoCriticalSection lock(g_APICriticalSection);
        if (g_bStopping) {
            return;
        }
        g_bStopping = true;
    }
    {
        CAutoCriticalSection lock(g_APICriticalSection);
        StopOutput();
    }
    CAutoCriticalSection lock(g_APICriticalSection);
    g_bStopping = false;
}

PULX_API PULX_SYNC_SIGNAL PULXCreateSynchronizationSignal(void)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    return CreateSynchronizationSignal();
}

PULX_API void PULXSetSynchronizationSignal(PULX_SYNC_SIGNAL signal)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    SetSynchronizationSignal(static_cast<CManualResetEvent*>(signal));
}

PULX_API void PULXSynchronizationSignalSetEvent(PULX_SYNC_SIGNAL)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    SynchronizationSignalSetEvent();
}

PULX_API void PULXSynchronizationSignalResetEvent(PULX_SYNC_SIGNAL signal)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    SynchronizationSignalResetEvent(static_cast<CManualResetEvent*>(signal));
}

} // extern "C"

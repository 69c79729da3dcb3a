// The connection thread on Windows: discovery through SetupAPI, no polling
// monitor (the hidden window's device-change messages wake the thread, which
// then looks for its device among the present ones), and a bounded wait for
// the thread's end: 3000 ms, after which it is terminated.
#include "platform/windows_win32.h"

#include <cstdint>

#include "device/monitor.h"
#include "device/serial.h"
#include "engine/dac.h"
#include "engine/output.h"
#include "interface/api.h"
#include "interface/connection.h"
#include "platform/thread.h"
#include "protocol/commands.h"

namespace {

// A search that found nothing pauses this long before the next; the pause is
// a wait on the reconnect event, so PULXFree cuts it short.
constexpr unsigned int kSearchPauseMs = 1000;
constexpr unsigned int kAfterSearchMs = 10;
// The longest wait for the thread's end before it is terminated.
constexpr unsigned int kEndBoundMs = 3000;
constexpr unsigned int kDeviceChangeMessage = 537; // WM_DEVICECHANGE

thread_local bool t_bConnectDeviceThread = false;

bool StopRequested()
{
    return g_bStopConnectDeviceThread.load() != 0;
}

// Connected: waits for a device-change message (or PULXFree) and looks for
// the open port among the present devices at every wake-up; returns when it
// has gone or the thread is to stop.
void StayConnected()
{
    while (!StopRequested()) {
        g_hReconnectEvent.Wait();
        if (!DeviceIsConnected())
            return;
        if (!DeviceIsAlive()) {
            DeviceClose();
            return;
        }
    }
}

HANDLE ThreadHandle(unsigned long handle)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

} // namespace

void* ConnectDeviceThread(void*)
{
    t_bConnectDeviceThread = true;
    while (!StopRequested()) {
        if (!FindDevice(g_nPortNumber.load())) {
            g_hReconnectEvent.WaitTimeout(kSearchPauseMs);
            if (StopRequested())
                break;
            SleepEx(kAfterSearchMs);
            continue;
        }
        ReadDeviceHWInfo();
        LoadDACFile();
        g_bDeviceReported.store(1);
        NotifyListener(true);
        RegisterNotifyEvent(kDeviceChangeMessage, WinEventCb);
        StayConnected();
        {
            CAutoCriticalSection lock(g_APICriticalSection);
            DeviceClose();
            StopOutputOnClosing();
            g_bDeviceReported.store(0);
        }
        RegisterNotifyEvent(kDeviceChangeMessage, nullptr);
        NotifyListener(false);
    }
    ConnectDeviceThreadEnding();
    return nullptr;
}

bool StartConnectDeviceThread(unsigned long* handle)
{
    return CreateThread(handle, ConnectDeviceThread, nullptr);
}

// Waits at most 3000 ms (less when ms is less); a thread that has not ended
// by then is terminated. Its handle is closed either way.
bool JoinConnectDeviceThread(unsigned long handle, unsigned int ms)
{
    if (handle == 0)
        return true;
    HANDLE thread = ThreadHandle(handle);
    DWORD bound = ms < kEndBoundMs ? ms : kEndBoundMs;
    if (WaitForSingleObject(thread, bound) != WAIT_OBJECT_0) {
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, kEndBoundMs);
        // A thread stopped in the middle of its work may have left the
        // message 537 entry set.
        RegisterNotifyEvent(kDeviceChangeMessage, nullptr);
    }
    CloseHandle(thread);
    return true;
}

bool OnConnectDeviceThread()
{
    return t_bConnectDeviceThread;
}

// The thread ends on its own: its handle is closed here, as nobody joins it.
void DetachConnectDeviceThread()
{
    unsigned long handle = g_hConnectDeviceThread.load();
    if (handle != 0)
        CloseHandle(ThreadHandle(handle));
}

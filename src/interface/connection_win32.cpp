// The connection thread on Windows: no polling monitor (the hidden window's
// device-change messages wake the thread: a search's pause ends, a connected
// thread looks for its device among the present ones), and a bounded wait for the thread's end: 3000 ms,
// after which it is terminated.
#include "platform/windows_win32.h"

#include <cstdint>

#include "device/monitor.h"
#include "interface/connection.h"
#include "platform/thread.h"

namespace {

// The longest wait for the thread's end before it is terminated.
constexpr unsigned int kEndBoundMs = 3000;
constexpr unsigned int kDeviceChangeMessage = 537; // WM_DEVICECHANGE

HANDLE ThreadHandle(unsigned long handle)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
}

} // namespace

// The device-change message is handled for the thread's whole life: while
// it searches, a device that arrives ends the pause; while it is connected,
// the thread checks its device at each one.
void WatchForPorts(bool on)
{
    RegisterNotifyEvent(kDeviceChangeMessage, on ? WinEventCb : nullptr);
}

void WatchConnectedDevice(bool) {}

void PauseSearch(unsigned int ms)
{
    g_hReconnectEvent.WaitTimeout(ms);
}

// WinEventCb and the reconnect event wake the pause.
void WakeSearchPause() {}

// The join waits on the thread handle itself.
void MarkConnectDeviceThreadEnded() {}

bool StartConnectDeviceThread(unsigned long* handle)
{
    return CreateThread(handle, ConnectDeviceThread, nullptr);
}

// Waits at most 3000 ms (less when ms is less); a thread that has not ended
// by then is terminated. Its handle is closed either way.
bool JoinConnectDeviceThread(unsigned long handle, unsigned int ms)
{
    if (handle == 0) {
        return true;
    }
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

// The thread ends on its own: its handle is closed here, as nobody joins it.
void DetachConnectDeviceThread()
{
    unsigned long handle = g_hConnectDeviceThread.load();
    if (handle != 0) {
        CloseHandle(ThreadHandle(handle));
    }
}

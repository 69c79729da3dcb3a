// The connection thread on Linux and macOS: the port watch ends a search's
// pause when a port appears, the hot-plug monitor watches a connected device;
// pthread joins.
#include <pthread.h>

#include "device/monitor.h"
#include "device/port_watch.h"
#include "interface/connection.h"
#include "platform/persistent.h"
#include "platform/thread.h"

namespace {

struct EndedEventTag;

// Manual-reset, so once the thread has set it, it stays set however late a join looks at it.
// Persistent keys the one shared object by the tag type.
CManualResetEvent& EndedEvent()
{
    return Persistent<EndedEventTag, CManualResetEvent>();
}

} // namespace

void WatchConnectedDevice(bool on)
{
    if (on) {
        g_AutoMonitor.StartMonitor();
    } else {
        g_AutoMonitor.PauseMonitor();
    }
}

void WatchForPorts(bool on)
{
    if (on) {
        PortWatchOpen();
    } else {
        PortWatchClose();
    }
}

void PauseSearch(unsigned int ms)
{
    const PORT_WATCH_RESULT result = PortWatchWait(ms);
    if (result == PORT_WATCH_NONE) {
        g_hReconnectEvent.WaitTimeout(ms); // no watch: the timed search
    } else {
        g_hReconnectEvent.WaitTimeout(0); // taken with the wake-up it came with
    }
}

void WakeSearchPause()
{
    PortWatchWake();
}

void MarkConnectDeviceThreadEnded()
{
    EndedEvent().SetEvent();
}

bool StartConnectDeviceThread(unsigned long* handle)
{
    // Must come before the thread is created: a thread that ended quickly would otherwise have its
    // mark wiped, and a bounded join would time out.
    EndedEvent().ResetEvent();
    return CreateThread(handle, ConnectDeviceThread, nullptr);
}

bool JoinConnectDeviceThread(unsigned long handle, unsigned int ms)
{
    if (handle == 0) {
        return true;
    }
    // A time-out leaves the thread unjoined and the handle still valid, so the caller can join
    // again later. INFINITE skips the event and relies on the join alone.
    if (ms != INFINITE && EndedEvent().WaitTimeout(ms) != 0) {
        return false;
    }
    // After a bounded wait this can only block for the short stretch between the thread's mark and
    // its real end; it also releases the thread's resources.
    JoinThread(handle);
    return true;
}

void DetachConnectDeviceThread()
{
    // A detached thread must not be joined afterwards, so its handle may no longer be passed to
    // JoinConnectDeviceThread.
    pthread_detach(pthread_self());
}

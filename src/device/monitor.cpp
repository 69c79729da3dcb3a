// The monitor's gate, stop event, reconnect handler and the Windows message
// table: the parts every system shares.
#include "device/monitor.h"

#include "platform/persistent.h"

namespace {
// Holds a signalled/reset gate that switches device monitoring on and off, and a locked table that
// maps message numbers to callbacks. StartMonitor opens the gate and starts the thread, and
// PauseMonitor only closes the gate, so the thread outlives a pause. Registering a non-null
// callback also starts the thread.
struct NotifyLockTag;
struct GateTag;
struct StopEventTag;
struct CheckLockTag;
} // namespace

// Constant-initialized, so it is valid before any static constructor runs. Once it is true, Start
// creates no thread.
std::atomic<bool> g_bStopMonitor{false};

namespace {

typedef void (*NOTIFY_CALLBACK)(unsigned int, unsigned int, unsigned long);

struct NOTIFY_ENTRY {
    unsigned int Message;
    NOTIFY_CALLBACK Callback;
};

// The message table: a few entries (the library registers one message).
constexpr int kNotifyEntries = 16;
NOTIFY_ENTRY g_NotifyTable[kNotifyEntries];
int g_nNotifyEntries = 0;

CSimpleCriticalSection& NotifyLock()
{
    return Persistent<NotifyLockTag, CSimpleCriticalSection>();
}

// Constructed while the library is loaded, so that its destructor runs at
// unload.
CAutoMonitor& g_AutoMonitorAtLoad = AutoMonitor();

} // namespace

CManualResetEvent& CAutoMonitor::Gate()
{
    return Persistent<GateTag, CManualResetEvent>();
}

CManualResetEvent& CAutoMonitor::StopEvent()
{
    return Persistent<StopEventTag, CManualResetEvent>();
}

CSimpleCriticalSection& CAutoMonitor::CheckLock()
{
    return Persistent<CheckLockTag, CSimpleCriticalSection>();
}

CAutoMonitor& AutoMonitor()
{
    static CAutoMonitor monitor;
    return monitor;
}

void CAutoMonitor::StartMonitor()
{
    // Opened before the thread starts, so that its first wait on the gate succeeds.
    Gate().SetEvent();
    Start();
}

void CAutoMonitor::PauseMonitor()
{
    Gate().ResetEvent();
}

bool CAutoMonitor::IsMonitored()
{
    // A wait of 0 ms only polls, and a manual-reset event stays signalled afterwards.
    return Gate().WaitTimeout(0) == 0;
}

void CAutoMonitor::SetReconnectHandler(void (*handler)())
{
    m_reconnect.store(handler);
}

void CAutoMonitor::CallReconnectHandler()
{
    // Loaded once, so a handler set to null in between cannot slip past the check.
    void (*handler)() = m_reconnect.load();
    if (handler != nullptr) {
        handler();
    }
}

void RegisterNotifyEvent(unsigned int message, NOTIFY_CALLBACK callback)
{
    if (callback != nullptr) {
        // Called before NotifyLock is taken, so the two locks are not nested here.
        g_AutoMonitor.Start();
    }
    CAutoCriticalSection guard(NotifyLock());
    for (int i = 0; i < g_nNotifyEntries; ++i) {
        if (g_NotifyTable[i].Message == message) {
            g_NotifyTable[i].Callback = callback;
            return;
        }
    }
    // With 16 entries in use, only numbers already present can be changed.
    if (g_nNotifyEntries < kNotifyEntries) {
        g_NotifyTable[g_nNotifyEntries++] = NOTIFY_ENTRY{message, callback};
    }
}

NOTIFY_CALLBACK FindNotifyEvent(unsigned int message)
{
    CAutoCriticalSection guard(NotifyLock());
    for (int i = 0; i < g_nNotifyEntries; ++i) {
        if (g_NotifyTable[i].Message == message) {
            // The lock is released on return, so the caller runs the callback without it.
            return g_NotifyTable[i].Callback;
        }
    }
    return nullptr;
}

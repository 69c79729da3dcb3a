// The polling monitor thread of Linux and macOS.
#include "device/monitor.h"

#include "device/serial.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// Between looks at the node at the port's name; a hang-up of the descriptor
// ends the wait at once.
constexpr unsigned int kCheckPeriodMs = 100;
constexpr unsigned int kPausedWaitMs = 100; // longest wait on the gate
constexpr unsigned int kAfterCloseMs = 100;

void* MonitorDeviceThread(void* monitor)
{
    static_cast<CAutoMonitor*>(monitor)->Run();
    return nullptr;
}

} // namespace

CAutoMonitor::CAutoMonitor()
{
    Gate();
    StopEvent();
}

bool CAutoMonitor::Start()
{
    CAutoCriticalSection lock(m_startLock);
    if (!m_started.load() && !g_bStopMonitor.load()) {
        m_started.store(CreateThread(&m_thread, MonitorDeviceThread, this));
    }
    return m_started.load();
}

CAutoMonitor::~CAutoMonitor()
{
    g_bStopMonitor.store(true);
    StopEvent().SetEvent();
    Gate().SetEvent();
    if (m_started.load()) {
        JoinThread(m_thread);
    }
    m_started.store(false);
}

bool CAutoMonitor::Sleep(unsigned int ms)
{
    return StopEvent().WaitTimeout(ms) != 0 && !g_bStopMonitor.load();
}

void CAutoMonitor::Run()
{
    while (!g_bStopMonitor.load()) {
        // Paused: wait on the gate, running no check.
        if (Gate().WaitTimeout(kPausedWaitMs) != 0) {
            continue;
        }
        if (g_bStopMonitor.load()) {
            break;
        }
        if (!RunCheckCycle()) {
            return;
        }
    }
}

bool CAutoMonitor::RunCheckCycle()
{
    bool alive;
    {
        CAutoCriticalSection check(CheckLock());
        // Paused between the look at the gate and now: no check.
        if (!IsMonitored()) {
            return true;
        }
        // One failed check is enough: a port that has hung up, or whose name
        // now names another node, never comes back, and keeping it would
        // keep its number from the device when it returns.
        alive = DeviceIsAlive();
        if (!alive) {
            if (TraceEnabled(TRACE_DEBUG)) {
                char path[kDevicePathSize];
                DeviceGetPath(path, sizeof path);
                PULX_TRACE_DEBUG("%s has gone: closing it", path[0] != '\0' ? path : "the port");
            }
            DeviceClose();
            CallReconnectHandler();
        }
    }
    // A hang-up of the descriptor ends the wait at once.
    if (alive) {
        DeviceWaitForHangUp(kCheckPeriodMs);
    } else if (!Sleep(kAfterCloseMs)) {
        return false;
    }
    return !g_bStopMonitor.load();
}

void CAutoMonitor::WaitForCheckCycle()
{
    CAutoCriticalSection check(CheckLock());
}

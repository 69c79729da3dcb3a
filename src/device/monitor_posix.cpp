// The polling monitor thread of Linux and macOS.
#include "device/monitor.h"

#include "device/serial.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

constexpr unsigned int kCheckPeriodMs = 1200; // between checks while all is well
constexpr unsigned int kRetryPeriodMs = 500;  // between the confirming checks
constexpr int kConfirmingChecks = 3;
constexpr unsigned int kPausedWaitMs = 100;   // longest wait on the gate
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
    m_started = CreateThread(&m_thread, MonitorDeviceThread, this);
}

CAutoMonitor::~CAutoMonitor()
{
    g_bStopMonitor.store(true);
    StopEvent().SetEvent();
    Gate().SetEvent();
    if (m_started)
        JoinThread(m_thread);
    m_started = false;
}

bool CAutoMonitor::Sleep(unsigned int ms)
{
    return StopEvent().WaitTimeout(ms) != 0 && !g_bStopMonitor.load();
}

void CAutoMonitor::Run()
{
    while (!g_bStopMonitor.load()) {
        // Paused: wait on the gate, running no check.
        if (Gate().WaitTimeout(kPausedWaitMs) != 0)
            continue;
        if (g_bStopMonitor.load())
            break;
        if (!RunCheckCycle())
            return;
    }
}

bool CAutoMonitor::RunCheckCycle()
{
    bool alive;
    {
        CAutoCriticalSection check(CheckLock());
        // Paused between the look at the gate and now: no check.
        if (!IsMonitored())
            return true;
        alive = DeviceIsAlive();
        // A failed check is confirmed by up to three more, 0.5 s apart; one
        // success among them keeps the connection.
        for (int i = 0; !alive && i < kConfirmingChecks; ++i) {
            if (!Sleep(kRetryPeriodMs))
                return false;
            alive = DeviceIsAlive();
        }
        if (!alive) {
            if (TraceEnabled(TRACE_DEBUG)) {
                char path[kDevicePathSize];
                DeviceGetPath(path, sizeof path);
                PULX_TRACE_DEBUG("%s has gone (%d checks): closing it", path[0] != '\0' ? path : "the port",
                                kConfirmingChecks + 1);
            }
            DeviceClose();
            CallReconnectHandler();
        }
    }
    Sleep(alive ? kCheckPeriodMs : kAfterCloseMs);
    return true;
}

void CAutoMonitor::WaitForCheckCycle()
{
    CAutoCriticalSection check(CheckLock());
}

// The connection thread on Linux and macOS: the port search of the serial
// link, the polling hot-plug monitor, pthread joins.
#include <pthread.h>

#include <new>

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

thread_local bool t_bConnectDeviceThread = false;

CManualResetEvent& EndedEvent()
{
    alignas(CManualResetEvent) static unsigned char storage[sizeof(CManualResetEvent)];
    static CManualResetEvent* event = new (storage) CManualResetEvent(false);
    return *event;
}

bool StopRequested()
{
    return g_bStopConnectDeviceThread.load() != 0;
}

// Connected: waits for the monitor (or PULXFree) and checks the device at
// every wake-up; returns when it has gone or the thread is to stop.
void StayConnected()
{
    while (!StopRequested()) {
        g_hReconnectEvent.Wait();
        if (!DeviceIsAlive()) {
            DeviceClose();
            return;
        }
    }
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
        g_AutoMonitor.StartMonitor();
        StayConnected();
        {
            CAutoCriticalSection lock(g_APICriticalSection);
            DeviceClose();
            StopOutputOnClosing();
            g_bDeviceReported.store(0);
        }
        g_AutoMonitor.PauseMonitor();
        NotifyListener(false);
    }
    ConnectDeviceThreadEnding();
    EndedEvent().SetEvent();
    return nullptr;
}

bool StartConnectDeviceThread(unsigned long* handle)
{
    EndedEvent().ResetEvent();
    return CreateThread(handle, ConnectDeviceThread, nullptr);
}

bool JoinConnectDeviceThread(unsigned long handle, unsigned int ms)
{
    if (handle == 0)
        return true;
    if (ms != INFINITE && EndedEvent().WaitTimeout(ms) != 0)
        return false;
    JoinThread(handle);
    return true;
}

bool OnConnectDeviceThread()
{
    return t_bConnectDeviceThread;
}

void DetachConnectDeviceThread()
{
    pthread_detach(pthread_self());
}

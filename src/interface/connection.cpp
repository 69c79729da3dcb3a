// The connection manager's shared part: the connection thread's body,
// starting, waiting for and ending the thread, and its end when the library
// unloads.
#include "interface/connection.h"

#include <new>

#include "device/fixed_paths.h"
#include "device/monitor.h"
#include "device/serial.h"
#include "engine/dac.h"
#include "engine/output.h"
#include "engine/play.h"
#include "engine/report.h"
#include "interface/api.h"
#include "platform/thread.h"
#include "protocol/commands.h"

std::atomic<unsigned long> g_hConnectDeviceThread{0};
std::atomic<int> g_bStopConnectDeviceThread{0};
std::atomic<PULX_CONNECTION_CALLBACK> g_Callback{nullptr};
std::atomic<int> g_nPortNumber{-1};
std::atomic<int> g_bDeviceReported{0};

namespace {

// How long the unload waits for the connection thread before it leaves it
// running (the thread touches nothing that the unload destroys).
constexpr unsigned int kUnloadWaitMs = 3000;

// A PULXFree is ending the thread (under the API lock); the event is set
// once it has ended.
int g_bFreeInProgress = 0;
// PULXFree was called on the connection thread itself: the thread cleans up
// after itself when it ends.
int g_bCleanUpAtEnd = 0;

// Made on first use and never destroyed: threads still running at exit find
// it valid.
CManualResetEvent& FreeDoneEvent()
{
    alignas(CManualResetEvent) static unsigned char storage[sizeof(CManualResetEvent)];
    static CManualResetEvent* event = new (storage) CManualResetEvent(false);
    return *event;
}

// The first steps of PULXFree, under the API lock. false when there is no
// thread, or another PULXFree already took them.
bool BeginFree(unsigned long* handle)
{
    *handle = g_hConnectDeviceThread.load();
    if (*handle == 0 || g_bFreeInProgress != 0)
        return false;
    g_bFreeInProgress = 1;
    FreeDoneEvent().ResetEvent();
    StopOutputOnClosing();
    if (DeviceIsConnected())
        APClose();
    g_bStopConnectDeviceThread.store(1);
    g_Callback.store(nullptr);
    ReconnectDevice();
    return true;
}

void FinishFree()
{
    {
        CAutoCriticalSection lock(g_APICriticalSection);
        g_hConnectDeviceThread.store(0);
        g_bFreeInProgress = 0;
        g_bCleanUpAtEnd = 0;
    }
    FreeDoneEvent().SetEvent();
}

// Ends the connection manager when the library unloads and the host has not
// called PULXFree: the same steps, with a bounded wait.
class CConnectionAtUnload {
public:
    CConnectionAtUnload()
    {
        // Made first, so that they are destroyed after this object.
        g_APICriticalSection;
        g_AutoMonitor;
        g_AutoFreeResource;
        g_hReconnectEvent;
        g_hConnectedEvent;
        FreeDoneEvent();
    }
    ~CConnectionAtUnload()
    {
        unsigned long handle = 0;
        bool owner;
        {
            CAutoCriticalSection lock(g_APICriticalSection);
            owner = BeginFree(&handle);
            if (owner && OnConnectDeviceThread())
                g_bCleanUpAtEnd = 1;
        }
        if (owner && !OnConnectDeviceThread() && JoinConnectDeviceThread(handle, kUnloadWaitMs))
            FinishFree();
    }
    CConnectionAtUnload(const CConnectionAtUnload&) = delete;
    CConnectionAtUnload& operator=(const CConnectionAtUnload&) = delete;
};

CConnectionAtUnload g_ConnectionAtUnload;

} // namespace

CAutoResetEvent& ReconnectEvent()
{
    alignas(CAutoResetEvent) static unsigned char storage[sizeof(CAutoResetEvent)];
    static CAutoResetEvent* event = new (storage) CAutoResetEvent(false);
    return *event;
}

CAutoResetEvent& ConnectedEvent()
{
    alignas(CAutoResetEvent) static unsigned char storage[sizeof(CAutoResetEvent)];
    static CAutoResetEvent* event = new (storage) CAutoResetEvent(false);
    return *event;
}

void NotifyListener(bool connected)
{
    PULX_CONNECTION_CALLBACK cb = g_Callback.load();
    if (cb != nullptr)
        cb(connected);
}

void ReconnectDevice()
{
    g_hReconnectEvent.SetEvent();
}

void ConnectedHandler(bool connected)
{
    if (connected)
        g_hConnectedEvent.SetEvent();
}

void WinEventCb(unsigned int message, unsigned int, unsigned long)
{
    if (message == 537)
        g_hReconnectEvent.SetEvent();
}

bool DoInit(PULX_CONNECTION_CALLBACK callback)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    if (g_bFreeInProgress != 0)
        return false;
    g_bStopConnectDeviceThread.store(0);
    g_Callback.store(callback);
    g_AutoMonitor.SetReconnectHandler(ReconnectDevice);
    SetDeviceLostHandler(ReconnectDevice);
    // A running thread keeps a pending wake-up: it may be the monitor's news
    // that the device has gone.
    if (g_hConnectDeviceThread.load() != 0)
        return true;
    g_hReconnectEvent.ResetEvent();
    unsigned long handle = 0;
    if (!StartConnectDeviceThread(&handle))
        return false;
    g_hConnectDeviceThread.store(handle);
    return true;
}

bool DoConnect(int port, unsigned int timeoutMs)
{
    g_nPortNumber.store(port);
    g_hConnectedEvent.ResetEvent();
    if (!DoInit(ConnectedHandler))
        return false;
    {
        // A device already connected on that port is not reported again:
        // the answer is yes at once.
        CAutoCriticalSection lock(g_APICriticalSection);
        if (g_bDeviceReported.load() != 0 && DeviceIsConnected()) {
            if (port < 0)
                return true;
            char path[kDevicePathSize];
            if (FormatFixedPath(path, sizeof path, PortPathPattern(), port) && DeviceCheckPath(path))
                return true;
        }
    }
    bool connected = timeoutMs == INFINITE ? g_hConnectedEvent.Wait() == 0
                                           : g_hConnectedEvent.WaitTimeout(timeoutMs) == 0;
    if (connected)
        return true;
    DoFree();
    return false;
}

void DoFree()
{
    unsigned long handle = 0;
    bool owner;
    {
        CAutoCriticalSection lock(g_APICriticalSection);
        owner = BeginFree(&handle);
        if (handle == 0)
            return;
        if (OnConnectDeviceThread()) {
            // Waiting here would wait for this very thread.
            if (owner)
                g_bCleanUpAtEnd = 1;
            return;
        }
    }
    if (!owner) {
        FreeDoneEvent().Wait(); // another PULXFree is ending the thread
        return;
    }
    JoinConnectDeviceThread(handle, INFINITE);
    FinishFree();
}

namespace {

// A search that found nothing pauses this long before the next; the pause is
// a wait on the reconnect event, so PULXFree cuts it short.
constexpr unsigned int kSearchPauseMs = 1000;
constexpr unsigned int kAfterSearchMs = 10;

thread_local bool t_bConnectDeviceThread = false;

bool StopRequested()
{
    return g_bStopConnectDeviceThread.load() != 0;
}

// Connected: waits until the system's watch (or PULXFree) wakes it and checks
// the device at every wake-up; returns when it has gone or the thread is to
// stop. A lost device is closed at once, which ends any call still blocked
// on it.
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

// Called by the thread body as it ends: a PULXFree made from its own
// callback left the clean-up to it.
void ConnectDeviceThreadEnding()
{
    bool cleanUp;
    {
        CAutoCriticalSection lock(g_APICriticalSection);
        cleanUp = g_bCleanUpAtEnd != 0;
    }
    if (!cleanUp)
        return;
    DetachConnectDeviceThread();
    FinishFree();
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
        WatchConnectedDevice(true);
        StayConnected();
        {
            CAutoCriticalSection lock(g_APICriticalSection);
            DeviceClose();
            StopOutputOnClosing();
            g_bDeviceReported.store(0);
        }
        WatchConnectedDevice(false);
        NotifyListener(false);
    }
    ConnectDeviceThreadEnding();
    MarkConnectDeviceThreadEnded();
    return nullptr;
}

bool OnConnectDeviceThread()
{
    return t_bConnectDeviceThread;
}

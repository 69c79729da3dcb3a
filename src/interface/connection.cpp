// The connection manager's shared part: the connection thread's body,
// starting, waiting for and ending the thread, and its end when the library
// unloads.
#include "interface/connection.h"

#include <cstdio>
#include <cstring>

#include "device/fixed_paths.h"
#include "device/monitor.h"
#include "device/serial.h"
#include "engine/dac.h"
#include "engine/output.h"
#include "engine/play.h"
#include "engine/report.h"
#include "interface/api.h"
#include "platform/persistent.h"
#include "platform/thread.h"
#include "platform/trace.h"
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
int g_bFreeInProgress PULX_GUARDED_BY(g_APICriticalSection) = 0;
// PULXFree was called on the connection thread itself: the thread cleans up
// after itself when it ends.
int g_bCleanUpAtEnd PULX_GUARDED_BY(g_APICriticalSection) = 0;

// The writers of the atomics that are written under the API lock, so that
// the analysis checks the lock; their lock-free readers read them as flags.
void SetConnectDeviceThread(unsigned long handle) PULX_REQUIRES(g_APICriticalSection)
{
    g_hConnectDeviceThread.store(handle);
}

void SetStopConnectDeviceThread(int stop) PULX_REQUIRES(g_APICriticalSection)
{
    g_bStopConnectDeviceThread.store(stop);
}

void ClearDeviceReported() PULX_REQUIRES(g_APICriticalSection)
{
    g_bDeviceReported.store(0);
}

struct FreeDoneEventTag;

// Made on first use and never destroyed: threads still running at exit find
// it valid.
CManualResetEvent& FreeDoneEvent()
{
    return Persistent<FreeDoneEventTag, CManualResetEvent>();
}

// The first steps of PULXFree, under the API lock. false when there is no
// thread, or another PULXFree already took them.
bool BeginFree(unsigned long* handle) PULX_REQUIRES(g_APICriticalSection)
{
    *handle = g_hConnectDeviceThread.load();
    if (*handle == 0 || g_bFreeInProgress != 0) {
        return false;
    }
    g_bFreeInProgress = 1;
    FreeDoneEvent().ResetEvent();
    StopOutputOnClosing();
    // "C" goes to the device, not to a port the search is still asking
    // whether it is one (its path is published once it has answered).
    char path[kDevicePathSize];
    DeviceGetPath(path, sizeof path);
    if (path[0] != '\0') {
        APClose();
    }
    SetStopConnectDeviceThread(1);
    g_Callback.store(nullptr);
    ReconnectDevice();
    return true;
}

void FinishFree() PULX_EXCLUDES(g_APICriticalSection)
{
    {
        CAutoCriticalSection lock(g_APICriticalSection);
        SetConnectDeviceThread(0);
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
            if (owner && OnConnectDeviceThread()) {
                g_bCleanUpAtEnd = 1;
            }
        }
        bool ended = handle == 0;
        if (owner && !OnConnectDeviceThread() && JoinConnectDeviceThread(handle, kUnloadWaitMs)) {
            FinishFree();
            ended = true;
        }
        // A thread that outlived the wait keeps the link it still uses.
        if (ended) {
            DeviceReleaseAtUnload();
        }
    }
    CConnectionAtUnload(const CConnectionAtUnload&) = delete;
    CConnectionAtUnload& operator=(const CConnectionAtUnload&) = delete;
};

CConnectionAtUnload g_ConnectionAtUnload;

// What the connection thread's searches found, for the answer of a
// PULXConnect that timed out (on the caller's thread) and so that a search
// that fails the same way every second is traced as an error once.
struct LAST_SEARCH {
    unsigned int Searches; // searches ended since the thread started
    PORT_RESULT Result;    // of the last one
    char Reason[kTraceReasonSize];
};
struct SearchLockTag;
CSimpleCriticalSection& SearchLock();
LAST_SEARCH g_LastSearch PULX_GUARDED_BY(SearchLock());

CSimpleCriticalSection& SearchLock()
{
    return Persistent<SearchLockTag, CSimpleCriticalSection>();
}

void ForgetSearches() PULX_EXCLUDES(SearchLock())
{
    CAutoCriticalSection lock(SearchLock());
    g_LastSearch.Searches = 0;
    g_LastSearch.Result = PORT_ABSENT;
    g_LastSearch.Reason[0] = '\0';
}

// Connection thread: the search's result, with the thread's reason when it
// failed. A failure is traced as an error when it differs from the last
// search's (its ports were traced at debug level already).
void NoteSearch(PORT_RESULT result) PULX_EXCLUDES(SearchLock())
{
    const char* reason = result == PORT_OK ? "" : TraceLastFailure();
    bool changed;
    {
        CAutoCriticalSection lock(SearchLock());
        changed = g_LastSearch.Searches == 0 || g_LastSearch.Result != result ||
                  std::strcmp(g_LastSearch.Reason, reason) != 0;
        ++g_LastSearch.Searches;
        g_LastSearch.Result = result;
        std::snprintf(g_LastSearch.Reason, sizeof g_LastSearch.Reason, "%s", reason);
    }
    if (result != PORT_OK && changed) {
        TraceWrite(TRACE_ERROR, "ConnectDeviceThread", "no device: %s", reason);
    }
}

// Caller's thread, after PULXConnect timed out: why, as its last-failure
// reason. A port in use is named alone, since the device may well be there.
void ExplainConnectTimeout(int port, unsigned int timeoutMs) PULX_EXCLUDES(SearchLock())
{
    LAST_SEARCH last;
    {
        CAutoCriticalSection lock(SearchLock());
        last = g_LastSearch;
    }
    const double seconds = timeoutMs / 1000.0;
    char connected[kDevicePathSize];
    DeviceGetPath(connected, sizeof connected);
    char why[kTraceLineSize];
    if (connected[0] != '\0' && last.Result == PORT_OK) {
        std::snprintf(why, sizeof why, "no device found on port %d within %.1f s: the device on %s is connected, and "
                      "no other port is searched until it goes", port, seconds, connected);
    } else if (last.Searches == 0) {
        std::snprintf(why, sizeof why, "no device found within %.1f s: the first search had not ended", seconds);
    } else if (last.Result == PORT_IN_USE) {
        std::snprintf(why, sizeof why, "%s", last.Reason);
    } else if (last.Result == PORT_OK) {
        std::snprintf(why, sizeof why, "the device was found but not set up within %.1f s", seconds);
    } else {
        std::snprintf(why, sizeof why, "no device found within %.1f s: %s", seconds, last.Reason);
    }
    TraceFailure(TRACE_ERROR, "PULXConnect", "%s", why);
}

} // namespace

namespace {
struct ReconnectEventTag;
struct ConnectedEventTag;
} // namespace

CAutoResetEvent& ReconnectEvent()
{
    return Persistent<ReconnectEventTag, CAutoResetEvent>();
}

CAutoResetEvent& ConnectedEvent()
{
    return Persistent<ConnectedEventTag, CAutoResetEvent>();
}

void NotifyListener(bool connected)
{
    PULX_CONNECTION_CALLBACK cb = g_Callback.load();
    if (cb != nullptr) {
        cb(connected);
    }
}

void ReconnectDevice()
{
    g_hReconnectEvent.SetEvent();
    WakeSearchPause();
}

void ConnectedHandler(bool connected)
{
    if (connected) {
        g_hConnectedEvent.SetEvent();
    }
}

void WinEventCb(unsigned int message, unsigned int, unsigned long)
{
    if (message == 537) {
        g_hReconnectEvent.SetEvent();
    }
}

bool DoInit(PULX_CONNECTION_CALLBACK callback)
{
    CAutoCriticalSection lock(g_APICriticalSection);
    if (g_bFreeInProgress != 0) {
        PULX_TRACE_ERROR("PULXFree is still ending the connection thread on another thread");
        return false;
    }
    SetStopConnectDeviceThread(0);
    g_Callback.store(callback);
    g_AutoMonitor.SetReconnectHandler(ReconnectDevice);
    SetDeviceLostHandler(ReconnectDevice);
    // A running thread keeps a pending wake-up: it may be the monitor's news
    // that the device has gone.
    if (g_hConnectDeviceThread.load() != 0) {
        return true;
    }
    g_hReconnectEvent.ResetEvent();
    ForgetSearches();
    unsigned long handle = 0;
    if (!StartConnectDeviceThread(&handle)) {
        PULX_TRACE_ERROR("the connection thread cannot be started");
        return false;
    }
    SetConnectDeviceThread(handle);
    if (g_nPortNumber.load() < 0) {
        PULX_TRACE_INFO("connection thread started: searching every port");
    } else {
        PULX_TRACE_INFO("connection thread started: searching port %d", g_nPortNumber.load());
    }
    return true;
}

bool DoConnect(int port, unsigned int timeoutMs)
{
    g_nPortNumber.store(port);
    g_hConnectedEvent.ResetEvent();
    if (!DoInit(ConnectedHandler)) {
        return false;
    }
    {
        // A device already connected on that port is not reported again:
        // the answer is yes at once.
        CAutoCriticalSection lock(g_APICriticalSection);
        if (g_bDeviceReported.load() != 0 && DeviceIsConnected()) {
            if (port < 0) {
                return true;
            }
            char path[kDevicePathSize];
            if (FormatFixedPath(path, sizeof path, PortPathPattern(), port) && DeviceCheckPath(path)) {
                return true;
            }
        }
    }
    bool connected = timeoutMs == INFINITE ? g_hConnectedEvent.Wait() == 0
                                           : g_hConnectedEvent.WaitTimeout(timeoutMs) == 0;
    if (connected) {
        return true;
    }
    ExplainConnectTimeout(port, timeoutMs);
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
        if (handle == 0) {
            return;
        }
        if (OnConnectDeviceThread()) {
            // Waiting here would wait for this very thread.
            if (owner) {
                g_bCleanUpAtEnd = 1;
            }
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

// A search that found nothing pauses this long before the next; a port that
// appears (the system's watch) or PULXFree cuts the pause short.
constexpr unsigned int kSearchPauseMs = 1000;

thread_local bool t_bConnectDeviceThread = false;

bool StopRequested()
{
    return g_bStopConnectDeviceThread.load() != 0;
}

// Connected: waits until the system's watch (or PULXFree) wakes it and checks
// the device at every wake-up; returns when it has gone or the thread is to
// stop. A lost device is closed at once, which ends any call still blocked
// on it.
void StayConnected() PULX_EXCLUDES(g_APICriticalSection)
{
    while (!StopRequested()) {
        g_hReconnectEvent.Wait();
        if (!DeviceIsConnected()) {
            return;
        }
        if (!DeviceIsAlive()) {
            DeviceClose();
            return;
        }
    }
}

// Called by the thread body as it ends: a PULXFree made from its own
// callback left the clean-up to it.
void ConnectDeviceThreadEnding() PULX_EXCLUDES(g_APICriticalSection)
{
    bool cleanUp;
    {
        CAutoCriticalSection lock(g_APICriticalSection);
        cleanUp = g_bCleanUpAtEnd != 0;
    }
    if (!cleanUp) {
        return;
    }
    DetachConnectDeviceThread();
    FinishFree();
}

// Traces the device just set up (info level).
void TraceIdentified(const char* path)
{
    if (!TraceEnabled(TRACE_INFO)) {
        return;
    }
    char serial[kSerialTextSize];
    FormatSerialNumber(serial);
    const char* file = GetDACFilePath();
    TraceWrite(TRACE_INFO, "ConnectDeviceThread", "identified %s: serial %s, %d-bit DACs, %s; DAC file %s %s", path,
               serial, g_nDACBit.load() != 0 ? 16 : 12,
               g_bIsISPSupported.load() != 0 ? "hardware record read" : "no hardware record",
               file[0] != '\0' ? file : "(none for this serial)",
               IsDACFileLoaded() ? "loaded" : "not loaded: codes are not corrected");
}

} // namespace

void* ConnectDeviceThread(void*)
{
    t_bConnectDeviceThread = true;
    // Watched from before the first search, so that a port that appears
    // while a search finds nothing ends the pause after it.
    WatchForPorts(true);
    bool lost = false; // a device was lost and has not come back
    while (!StopRequested()) {
        const PORT_RESULT found = SearchDevice(g_nPortNumber.load());
        NoteSearch(found);
        if (found != PORT_OK) {
            PauseSearch(kSearchPauseMs);
            continue;
        }
        char path[kDevicePathSize];
        DeviceGetPath(path, sizeof path);
        PULX_TRACE_INFO("%s the simulator on %s", lost ? "reconnected: found" : "found", path);
        lost = false;
        ReadDeviceHWInfo();
        LoadDACFile();
        TraceIdentified(path);
        g_bDeviceReported.store(1);
        NotifyListener(true);
        WatchConnectedDevice(true);
        StayConnected();
        if (StopRequested()) {
            PULX_TRACE_INFO("closing %s: the connection is being freed", path);
        } else {
            PULX_TRACE_INFO("lost %s: its port has gone; searching again", path);
            lost = true;
        }
        {
            CAutoCriticalSection lock(g_APICriticalSection);
            DeviceClose();
            StopOutputOnClosing();
            ClearDeviceReported();
        }
        WatchConnectedDevice(false);
        NotifyListener(false);
    }
    WatchForPorts(false);
    ConnectDeviceThreadEnding();
    MarkConnectDeviceThreadEnded();
    return nullptr;
}

bool OnConnectDeviceThread()
{
    return t_bConnectDeviceThread;
}

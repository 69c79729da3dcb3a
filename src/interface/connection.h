// The connection manager: one thread that searches for the simulator, sets it
// up when it is plugged in (hardware record, DAC calibration file), tells the
// host through its connection callback, hands the device to the hot-plug
// monitor, sleeps until the monitor (or PULXFree) wakes it, and when the
// device has gone closes the port, stops any output, tells the host and
// searches again.
//
// The thread holds the API lock only while it closes a lost device and stops
// output; it calls the host's callback without any lock. The exported
// PULXInit, PULXConnect and PULXFree start, wait for and end it.
//
// connection.cpp holds what every system shares, the thread body included;
// how a connected device is watched and how the thread is started and
// waited for are per system (connection_posix.cpp, connection_win32.cpp:
// the functions below the line).
#pragma once

#include <pulx/pulx.h>

#include <atomic>

#include "device/serial.h"
#include "interface/api.h"
#include "platform/event.h"

// The connection thread's handle; 0 when none. Written under the API lock.
extern std::atomic<unsigned long> g_hConnectDeviceThread;
// Asks the thread to end. Written under the API lock, read by the thread.
extern std::atomic<int> g_bStopConnectDeviceThread;
// The host's callback, or ConnectedHandler during PULXConnect; null: none.
extern std::atomic<PULX_CONNECTION_CALLBACK> g_Callback;
// The port to search, -1 for any; read at every search. -1 at load.
extern std::atomic<int> g_nPortNumber;
// A device is connected, its identity read and its DAC file loaded, and it
// was reported with callback(true); cleared under the API lock when it is
// closed. While the thread runs, PULXOutputWaveform refuses output as long as
// it is clear.
extern std::atomic<int> g_bDeviceReported;

// Wakes the connected thread to check the device (auto-reset); also cuts a
// search pause short.
CAutoResetEvent& ReconnectEvent();
#define g_hReconnectEvent (ReconnectEvent())
// Set by ConnectedHandler when a connection is reported (auto-reset).
CAutoResetEvent& ConnectedEvent();
#define g_hConnectedEvent (ConnectedEvent())

// Under the API lock: clears the stop flag, stores the callback and, when no
// connection thread runs, resets g_hReconnectEvent and starts one (a running
// thread keeps a pending wake-up, which may tell of a lost device). true when
// the thread runs (newly or already started; a second call only replaces the
// callback and is not told about a connection that exists); false when it
// cannot be started, or while PULXFree on another thread is still ending the
// previous one.
bool DoInit(PULX_CONNECTION_CALLBACK callback);

// Calls g_Callback with connected when it is not null. Connection thread.
void NotifyListener(bool connected);

// Sets g_hReconnectEvent and ends a search pause. Called by the hot-plug monitor after it has closed
// a vanished device, by the receive thread when the device hangs up during a
// run, and by PULXFree. Any thread.
void ReconnectDevice();

// The library's own callback during PULXConnect: true sets g_hConnectedEvent.
void ConnectedHandler(bool connected);

// PULXConnect: sets the port, starts the manager with ConnectedHandler and
// waits up to timeoutMs (INFINITE: no limit) without the API lock. true once
// the device is connected, at once when a device on that port (any port for
// -1) is connected already; on time-out the manager is freed and the result
// is false.
bool DoConnect(int port, unsigned int timeoutMs) PULX_EXCLUDES(g_APICriticalSection);

// PULXFree: under the API lock stops output, sends "C" when the device's port
// is open (not to a port the search is still identifying), asks the thread
// to end, clears the callback and wakes it; then, without the lock, waits
// for the thread to end (the port is closed when it returns).
// Returns at once when no thread exists. Called on the connection thread
// itself (from its callback) it does not wait: the thread ends when the
// callback returns. Two calls at once: both return after the thread ended.
void DoFree() PULX_EXCLUDES(g_APICriticalSection);

// The thread body: searches, connects, waits, closes, until the stop flag is
// seen; then marks its end. Returns null.
void* ConnectDeviceThread(void* unused) PULX_EXCLUDES(g_APICriticalSection);

// The calling thread is the connection thread.
bool OnConnectDeviceThread();

// ---- per system ----------------------------------------------------------------

// On: from now on, the device's going away sets g_hReconnectEvent (the
// hot-plug monitor; on Windows the device-change message). Off: no more.
// Connection thread.
void WatchConnectedDevice(bool on);

// On: from now on, a port that appears ends the pause between two searches
// (Linux and macOS: the port watch; Windows: the device-change message).
// Off: no more. Connection thread, for its whole life.
void WatchForPorts(bool on);

// The pause after a search that found nothing: up to ms, ended early by a
// port that appears and by WakeSearchPause. Connection thread.
void PauseSearch(unsigned int ms);

// Ends the current or next search pause (with g_hReconnectEvent). Any thread.
void WakeSearchPause();

// The last step of the thread body, on the thread: lets a bounded join see
// that the thread has ended.
void MarkConnectDeviceThreadEnded();

// Starts ConnectDeviceThread; true when it runs. Caller holds the API lock.
bool StartConnectDeviceThread(unsigned long* handle) PULX_REQUIRES(g_APICriticalSection);

// Waits for the thread to end: without limit (INFINITE) or at most ms
// milliseconds; true when it has ended and was joined. Called without the
// API lock and the device's command lock.
bool JoinConnectDeviceThread(unsigned long handle, unsigned int ms)
    PULX_EXCLUDES(g_APICriticalSection, g_DeviceCommandCriticalSection);

// Lets the calling connection thread end without being joined.
void DetachConnectDeviceThread();

// Windows: the handler the connection thread registers for message 537
// (WM_DEVICECHANGE) while it runs; sets g_hReconnectEvent, which wakes a
// search pause and a connected thread's liveness check.
void WinEventCb(unsigned int message, unsigned int wparam, unsigned long lparam);

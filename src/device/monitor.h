// The hot-plug monitor: notices that the connected device has gone and tells
// the connection manager.
//
// Linux and macOS: a thread, started when monitoring is first switched on,
// watches the open port while monitoring is on: it waits on the descriptor for a
// hang-up (DeviceWaitForHangUp, which wakes within milliseconds of one) and
// every 0.1 s checks that the port is alive (DeviceIsAlive: no hang-up, no
// EIO, the node at the name is the one opened). The first failed check
// closes the port (DeviceClose), so that its number is free for the device
// when it returns, and calls the reconnect handler. While monitoring is
// paused the thread waits on its gate and runs no check. At unload the
// destructor wakes the thread (within 0.1 s) and joins it.
//
// Windows: a hidden window, made by a thread started when the first callback
// is registered, receives the system's device-change broadcasts and hands
// them to the callbacks registered per message number.
#pragma once

#include <atomic>

#include "platform/event.h"

class CAutoMonitor {
public:
    CAutoMonitor();
    ~CAutoMonitor();

    // Switches monitoring on (and starts the thread the first time). Called
    // by the connection thread once a device is connected. Any thread; no
    // lock held.
    void StartMonitor();
    // Switches it off; a check that is running finishes its cycle. Called by
    // the connection thread after a connection has ended. Any thread.
    void PauseMonitor();
    // Monitoring is switched on.
    bool IsMonitored();
    // Returns once no check is running (a check that has begun finishes its
    // cycle first). With monitoring paused none begins until it is switched
    // on again, so the caller may then change what a check reads (the fixed
    // paths). Windows: returns at once (no checks). Any thread; no lock held.
    void WaitForCheckCycle();

    // The function the monitor calls, on its own thread and without any lock,
    // after it has closed a vanished device (the connection manager's
    // ReconnectDevice, which only sets an event). null: none. Any thread.
    void SetReconnectHandler(void (*handler)());

    CAutoMonitor(const CAutoMonitor&) = delete;
    CAutoMonitor& operator=(const CAutoMonitor&) = delete;

    // Starts the monitor's thread unless it runs; true when it runs. Any
    // thread; no lock held.
    bool Start();

    // The thread body and its pieces; internal.
    void Run();
    void CallReconnectHandler();
    bool Sleep(unsigned int ms); // false when the monitor is to stop
    bool RunCheckCycle();        // false when the monitor is to stop

    // The gate (signalled: monitoring on) and the stop event that ends the
    // thread's sleeps. They are made on first use and never destroyed:
    // threads of the connection manager may still switch monitoring on or off
    // while the process exits, after the static destructors have run.
    static CManualResetEvent& Gate();
    static CManualResetEvent& StopEvent();
    // Held by the monitor thread for a check cycle, from its look at the
    // gate to the end of the cycle. Made on first use, never destroyed.
    static CSimpleCriticalSection& CheckLock();

private:
    std::atomic<void (*)()> m_reconnect{nullptr};
    CSimpleCriticalSection m_startLock;
    unsigned long m_thread = 0;
    std::atomic<bool> m_started{false};
};

// The library's one monitor, constructed when the library is loaded (and on
// first use from an earlier static constructor).
CAutoMonitor& AutoMonitor();
#define g_AutoMonitor (AutoMonitor())

// Set by the destructor to end the monitor thread.
extern std::atomic<bool> g_bStopMonitor;

// Windows message table: sets the callback for a window message number,
// creating the entry when needed (a callback starts the monitor's thread);
// null disables the entry. Entries are never
// removed. Guarded by its own lock: the connection thread writes it while the
// window procedure reads it. Used by the Windows monitor only.
void RegisterNotifyEvent(unsigned int message, void (*callback)(unsigned int, unsigned int, unsigned long));

// The callback registered for message, or null (no entry, or a null one).
void (*FindNotifyEvent(unsigned int message))(unsigned int, unsigned int, unsigned long);

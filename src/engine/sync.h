// The engine's process-wide locks and events. Each lives in static storage,
// is made on first use (so code that runs in other static constructors finds
// it ready) and is never destroyed (so threads still running at unload find
// it valid). Lock order: the API lock, then g_CriticalSection, then
// g_OutputCriticalSection.
#pragma once

#include "platform/event.h"

// Guards the current-record state against loads, the output start and the
// switches. Recursive.
CSimpleCriticalSection& EngineLock();
#define g_CriticalSection (EngineLock())

// Guards the report queue (engine/output.h).
CSimpleCriticalSection& OutputQueueLock();
#define g_OutputCriticalSection (OutputQueueLock())

// Requests the end of a run (manual-reset; also set by the output-signal
// thread when it ends).
CManualResetEvent& StopPlayEvent();
#define g_hStopPlayEvent (StopPlayEvent())

// Ends the receive thread (manual-reset).
CManualResetEvent& StopReceiveEvent();
#define g_hStopReceiveEvent (StopReceiveEvent())

// The device asked for the next burst (auto-reset).
CAutoResetEvent& SendEvent();
#define g_hSendEvent (SendEvent())

// The receive thread should read the device (auto-reset).
CAutoResetEvent& ReadEvent();
#define g_hReadEvent (ReadEvent())

// Reports are queued (auto-reset).
CAutoResetEvent& OutputDataEvent();
#define g_hOutputDataEvent (OutputDataEvent())

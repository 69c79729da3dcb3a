// An output run: the output start, the play thread that writes bursts of DAC
// codes whenever the device asks for them, the receive thread that reads the
// device's notifications, and the external synchronisation signal that can
// hold a run back until the host releases it.
//
// A run is started and stopped only by callers that hold the API lock (the
// exported functions; the connection thread when the device goes away); the
// thread handles of engine/output.h are written and joined only by them. The
// worker threads never take the API lock or g_CriticalSection.
#pragma once

#include <pulx/pulx.h>

#include <atomic>

#include "engine/run_state.h"
#include "platform/event.h"

// Output frames per second of WT_NORDAVIK, whatever the record's own rate.
constexpr unsigned int kNordavikClock = 1000;

// Drift of the sample clock of devices with in-system programming, seconds
// per second of signal.
constexpr double kISPDelayPerSecond = 4.1e-5;

// The host's callbacks of the current run; set at output start. The
// output-signal callback is read by the dispatcher (engine/report.h), the
// delay callback by the receive thread.
extern std::atomic<PULX_OUTPUT_SIGNAL_CALLBACK> g_OutputSignalCB;
extern std::atomic<PULX_DELAY_CALLBACK> g_OutputDelayCB;

// The host's external synchronisation signal; null when none is installed.
extern std::atomic<CManualResetEvent*> g_PlaySyncEvent;

// Called by the receive thread, without any lock, when the device hangs up
// during a run (the connection manager's ReconnectDevice, which only sets an
// event), so that a lost device is noticed at once rather than at the
// monitor's next check; again at every read (every 10 ms) for as long as the
// hung-up port stays open. null: none. Any thread.
void SetDeviceLostHandler(void (*handler)());

// Set by the play thread once its first burst has gone out (or it has given
// up on the run): reports start with the device's playing, not before.
CManualResetEvent& PlayStartedEvent();
#define g_hPlayStartedEvent (PlayStartedEvent())

// Starts a run: stops the previous one, then checks the source and the device
// and writes the output-start command (sample clock and range), and starts
// the receive, play and output-signal threads. Takes g_CriticalSection for
// its whole length, sleeps 100 ms after the start (so the first burst is out
// when it returns). The command is written under the device's command lock
// (device/serial.h), so it never lands inside another command's exchange. Returns 1 when the run has started; 0, with nothing
// started, when nothing playable is loaded, no port is open, startSecond is
// negative, a buffer record would start at or beyond its end, the rate
// cannot be set on the device (below 92 samples per second, or too high), the
// command could not be written, or a thread could not be started. Caller
// holds the API lock.
int OutputWaveform(int startSecond, PULX_OUTPUT_SIGNAL_CALLBACK signalCB, PULX_DELAY_CALLBACK delayCB);

// Joins the threads of the last run, empties the report queue, sets the play
// position to the start position, resets the run's events and its rules
// (RunState) and starts the receive, play and output-signal threads in that
// order. The play thread sends the first burst unasked and every other one
// at the device's request only. false when a thread cannot be started: the
// threads that did start are ended and joined again. Caller holds
// g_CriticalSection.
bool RunPlayThread();

// The thread bodies; each returns null.
void* PlayRawDataThread(void* unused);
void* ReadNotifyThread(void* unused);

// Builds the next burst from the play position and writes it: of the record
// while it flows (a burst in which the record ends holds the last frame in
// its remaining slots), or, with held, of the record's held last frame. What
// went out: the bytes written (3200, fewer when the write fell short, 0 when
// no port is open), the frames of new samples, whether the record ended.
// counter is the play thread's packet counter. Play thread only.
BURST_WRITTEN SendPacket(unsigned char& counter, bool held);

// The rules of the current run (engine/run_state.h), fed by the play and
// output-signal threads and reset by RunPlayThread, always under
// RunStateLock(). That lock is taken last (after g_CriticalSection) and held
// only while the state is called: no I/O, no wait, no other lock under it.
CSimpleCriticalSection& RunStateLock();
CRunState& RunState() PULX_REQUIRES(RunStateLock());

// Waits until the installed synchronisation signal is set, or returns at
// once when none is installed (a signal removed meanwhile releases the wait
// too). false when a stop was requested first. Play thread.
bool WaitExternalSynchronizationSignal();

// The synchronisation-signal functions of the exported interface. Caller
// holds the API lock.
// A new, non-signalled manual-reset event for the host, never destroyed by
// the library; null when it cannot be allocated.
CManualResetEvent* CreateSynchronizationSignal();
// Installs signal; null removes the installed one.
void SetSynchronizationSignal(CManualResetEvent* signal);
// Sets the installed signal; nothing when none is installed.
void SynchronizationSignalSetEvent();
// Resets signal; nothing for null.
void SynchronizationSignalResetEvent(CManualResetEvent* signal);

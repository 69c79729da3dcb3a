// The output pipeline's shared pieces: the report type and queue, the thread
// handles of a run, the stop, and the switches that act while output runs.
// The run itself (output start, play, receive and output-signal threads, the
// dispatcher) builds on these.
#pragma once

#include <vector>

#include "device/serial.h"
#include "engine/sync.h"

// One report to the host's output-signal callback.
struct OUTPUT_SIGNAL_DATA {
    double fTime;       // reports made before this one in the run / g_nSampleRate, seconds
    double fPosition;   // position in the record, seconds
    double fSignal[12]; // I, II, III, aVR, aVL, aVF, V1..V6 in mV
    bool bEnd;          // last report of the run
};

// The report queue, first in first out; only under g_OutputCriticalSection.
std::vector<OUTPUT_SIGNAL_DATA>& OutputSignalQueue();
#define g_vecOutputSignalData (OutputSignalQueue())

// Threads of the current or last run; 0 when none. Written and joined only by
// callers that hold the API lock (exported functions, the connection thread
// closing a lost device).
extern unsigned long g_hPlayThread;
extern unsigned long g_hReceiveThread;
extern unsigned long g_hOutputThread;

// Ends the run: signals g_hStopPlayEvent, joins the play, receive and
// output-signal threads that are recorded (clearing their handles) and drops
// the reports not yet delivered except the run's final one. Every load and
// generator calls it before it changes the source. Does not take
// g_CriticalSection (it may be held). Returns within about 4 s even on a
// stalled device (the play thread's write time-out, then its bounded wait
// for the device's next request, engine/play.h). Not under the locks that
// the run's threads take.
void StopOutput() PULX_EXCLUDES(g_DeviceCommandCriticalSection, g_OutputCriticalSection);
// The same operation, as the connection thread and the shutdown call it.
void StopOutputOnClosing() PULX_EXCLUDES(g_DeviceCommandCriticalSection, g_OutputCriticalSection);

// g_bIsOutputting, read under g_CriticalSection.
bool IsOutputting();

// g_bPlayLoop under g_CriticalSection; acts at once, also during a run.
void SetOutputLoop(bool loop);

// g_NoiseOn under g_CriticalSection (the noise applies to WT_CSE only).
void EnableNoise(bool enable);

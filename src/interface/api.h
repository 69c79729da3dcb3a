// The frame every exported function shares: the API lock and the argument
// checks of the generator exports.
//
// Every exported function that can fail (a false or null result) first
// clears the calling thread's last-failure reason (TraceClearFailure,
// platform/trace.h), so that after a failed call the reason, when the
// library recorded one, is that call's. The library's own tools show it
// (TraceLastFailure); hosts see it in the trace (PULX_DEBUG).
#pragma once

#include <pulx/pulx.h>

#include "platform/event.h"

// The process-wide, recursive API lock. Every exported function except
// PULXGetVersion holds it (through CAutoCriticalSection) for its work; the
// connection thread takes it only while it closes a lost device.
CSimpleCriticalSection& ApiLock();
#define g_APICriticalSection (ApiLock())

// Packs "a.b.c.d" as (a << 24) | (b << 16) | (c << 8) | d; null gives 0.
int PackVersion(const char* text);

// Rounds a frequency to two decimals (half away from zero) and limits it to
// 0..100 Hz, in place. Runs on the caller's thread before the lock is taken.
void ValidateFrequency(double& frequency);

// Limits an amplitude to -10..+10 mV, in place.
void ValidateAmplitude(double& amplitude);

// Threads, sleeping and the periodic output clock.
#pragma once

#include "platform/event.h"

// Starts a joinable thread running fn(arg); stores its handle in *handle.
// true when the thread started. Owners join it with JoinThread.
bool CreateThread(unsigned long* handle, void* (*fn)(void*), void* arg);

// Waits for a thread started by CreateThread to end. A handle of 0 is ignored.
void JoinThread(unsigned long handle);

// Sleeps ms milliseconds; an interrupted sleep resumes for the time left.
void SleepEx(unsigned int ms);

// Closes a file descriptor; true on success.
bool CloseHandle(int fd);

// The two timer slots. Each tick of a slot's timer makes its auto-reset event
// signalled; the clock's user waits for it with WaitForMultipleObjects.
unsigned int TimerSlot1();
unsigned int TimerSlot2();
CAutoResetEvent& SigTimer1Event();
CAutoResetEvent& SigTimer2Event();
#define g_hSigTimer1Event (SigTimer1Event())
#define g_hSigTimer2Event (SigTimer2Event())
// The event of a slot identifier; nullptr for any other value.
CAutoResetEvent* TimerSlotEvent(unsigned int slot);

// Creates and starts a periodic timer of ms milliseconds on a slot (its
// identifier from TimerSlot1/TimerSlot2). The first tick comes one period after
// creation. Returns the timer handle, or nullptr when it could not be created
// or armed (or for an unknown slot).
void* CreateNewTimer(unsigned int ms, unsigned int slot);

// Stops and deletes a timer; nullptr does nothing. Neither clears the caller's
// variable nor resets the event. After it returns no further tick is made.
void DeleteTimer(unsigned int slot, void*& timer);

// Threads, sleeping and the periodic output clock.
#pragma once

#include "platform/event.h"

// Starts a joinable thread running fn(arg); stores its handle in *handle.
// true when the thread started. Owners join it with JoinThread.
bool CreateThread(unsigned long* handle, void* (*fn)(void*), void* arg);

// Waits for a thread started by CreateThread to end. A handle of 0 is ignored.
// Windows: while the DLL is being unloaded (LibraryUnloading) a thread cannot
// end, the loader holding its lock; the wait is then bounded (100 ms) and the
// handle closed.
void JoinThread(unsigned long handle);

#if defined(_WIN32)
// The DLL is being unloaded by FreeLibrary: its static objects are being
// destroyed inside the loader, where no other thread can end. (At process
// exit the DLL destroys nothing: platform/unload_win32.cpp.) Any thread.
bool LibraryUnloading();
// Called by the DLL's DllMain as the unload begins.
void NoteLibraryUnloading();
#endif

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

// Threads, sleeping and the output clock on Windows.
#include <windows.h>
#include <mmsystem.h>
#include <process.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/thread.h"

namespace {
struct ThreadStart {
    void* (*fn)(void*);
    void* arg;
};

unsigned __stdcall ThreadEntry(void* p)
{
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    start.fn(start.arg);
    return 0;
}
} // namespace

namespace {
std::atomic<bool> g_bLibraryUnloading{false};
} // namespace

bool LibraryUnloading()
{
    return g_bLibraryUnloading.load();
}

void NoteLibraryUnloading()
{
    g_bLibraryUnloading.store(true);
}

bool CreateThread(unsigned long* handle, void* (*fn)(void*), void* arg)
{
    ThreadStart* start = new (std::nothrow) ThreadStart{fn, arg};
    if (start == nullptr) {
        return false;
    }
    uintptr_t h = _beginthreadex(nullptr, 0, ThreadEntry, start, 0, nullptr);
    if (h == 0) {
        delete start;
        return false;
    }
    // unsigned long is 32-bit on Windows; kernel handle values fit in it
    // (they are kept below 2^32 for 32-bit interoperability).
    if (handle != nullptr) {
        *handle = static_cast<unsigned long>(h);
    }
    return true;
}

void JoinThread(unsigned long handle)
{
    if (handle == 0) {
        return;
    }
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
    // Inside the loader a thread that has left its function still waits for
    // the loader lock to end: give it a moment to leave the library's code.
    ::WaitForSingleObject(h, LibraryUnloading() ? 100 : INFINITE);
    ::CloseHandle(h);
}

void SleepEx(unsigned int ms)
{
    ::Sleep(ms);
}

bool CloseHandle(int fd)
{
    return ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd))) != FALSE;
}

unsigned int TimerSlot1() { return 1; }
unsigned int TimerSlot2() { return 2; }

// The multimedia timer sets the slot's event itself on every period.
void* CreateNewTimer(unsigned int ms, unsigned int slot)
{
    CAutoResetEvent* event = TimerSlotEvent(slot);
    if (event == nullptr || ms == 0) {
        return nullptr;
    }
    MMRESULT id = timeSetEvent(ms, 1, reinterpret_cast<LPTIMECALLBACK>(event->Handle()),
                               reinterpret_cast<DWORD_PTR>(event->Handle()),
                               TIME_PERIODIC | TIME_CALLBACK_EVENT_SET);
    if (id == 0) {
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

void DeleteTimer(unsigned int /*slot*/, void*& timer)
{
    if (timer == nullptr) {
        return;
    }
    timeKillEvent(static_cast<UINT>(reinterpret_cast<uintptr_t>(timer)));
}

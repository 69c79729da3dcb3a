// Events and critical sections on kernel32.
#include <windows.h>

#include "platform/event.h"

// m_lock is cast to CRITICAL_SECTION in the methods below, so the opaque bytes must be large
// enough to hold one.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PULX_LOCK), "CRITICAL_SECTION storage");

// CreateEventA takes manual-reset before the initial state, the reverse of this constructor's
// order. The event has no name, so no other event can share it by name.
CWin32Event::CWin32Event(bool initialState, bool manualReset)
    : m_handle(CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr))
{
}

CWin32Event::~CWin32Event()
{
    if (m_handle != nullptr) {
        ::CloseHandle(m_handle);
    }
}

int CWin32Event::SetEvent()
{
    ::SetEvent(m_handle);
    return 0;
}

int CWin32Event::ResetEvent()
{
    ::ResetEvent(m_handle);
    return 0;
}

int CWin32Event::Wait()
{
    ::WaitForSingleObject(m_handle, INFINITE);
    return 0;
}

int CWin32Event::WaitTimeout(unsigned int ms)
{
    // WAIT_OBJECT_0 is 0 and WAIT_TIMEOUT is 258, so the kernel's result already matches the
    // values event.h promises.
    return static_cast<int>(::WaitForSingleObject(m_handle, ms));
}

CSimpleCriticalSection::CSimpleCriticalSection()
{
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&m_lock));
}

CSimpleCriticalSection::~CSimpleCriticalSection() = default;

void CSimpleCriticalSection::Lock()
{
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&m_lock));
}

void CSimpleCriticalSection::Unlock()
{
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(&m_lock));
}

unsigned int WaitForSingleObject(CEvent* event, unsigned int ms)
{
    return static_cast<unsigned int>(event->WaitTimeout(ms));
}

// The kernel waits for all the handles at once; the lowest signalled index
// wins and only that auto-reset event is consumed, as on the other systems.
unsigned int WaitForMultipleObjects(unsigned int count, CEvent** events, int waitAll, unsigned int ms)
{
    if (waitAll != 0) {
        return PULX_WAIT_TIMEOUT;
    }
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
    if (count > MAXIMUM_WAIT_OBJECTS) {
        count = MAXIMUM_WAIT_OBJECTS;
    }
    for (unsigned int i = 0; i < count; ++i) {
        // The cast holds only for objects built on CWin32Event, as both event classes in event.h
        // are here.
        handles[i] = static_cast<CWin32Event*>(events[i])->Handle();
    }
    DWORD rc = ::WaitForMultipleObjects(count, handles, FALSE, ms);
    // With three events, a result of 2 is index 2; a time-out (258) or WAIT_FAILED is not below 3
    // and falls through to the time-out code.
    if (rc < WAIT_OBJECT_0 + count) {
        return rc - WAIT_OBJECT_0;
    }
    return PULX_WAIT_TIMEOUT;
}

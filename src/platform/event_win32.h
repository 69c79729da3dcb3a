// Windows backend of the events and critical sections: thin wrappers around
// kernel32 event objects and CRITICAL_SECTION. Included by platform/event.h
// only; windows.h stays out of the shared headers, so handles are kept as
// void* and the critical section as opaque storage of its size.
#pragma once

class CWin32Event : public CEvent {
public:
    int SetEvent() override;
    int ResetEvent() override;
    int Wait() override;
    int WaitTimeout(unsigned int ms) override;
    // The kernel32 handle, for the Win32 wait functions and the timer.
    void* Handle() const { return m_handle; }

    CWin32Event(const CWin32Event&) = delete;
    CWin32Event& operator=(const CWin32Event&) = delete;

protected:
    CWin32Event(bool initialState, bool manualReset);
    ~CWin32Event();

private:
    void* m_handle;
};

class CAutoResetEvent final : public CWin32Event {
public:
    explicit CAutoResetEvent(bool initialState = false) : CWin32Event(initialState, false) {}
};

class CManualResetEvent final : public CWin32Event {
public:
    explicit CManualResetEvent(bool initialState = false) : CWin32Event(initialState, true) {}
};

class CSimpleCriticalSection {
public:
    CSimpleCriticalSection();
    ~CSimpleCriticalSection();
    void Lock();
    void Unlock();

    CSimpleCriticalSection(const CSimpleCriticalSection&) = delete;
    CSimpleCriticalSection& operator=(const CSimpleCriticalSection&) = delete;

private:
    // Storage for a CRITICAL_SECTION (40 bytes on x64), aligned for it.
    alignas(8) unsigned char m_section[64];
};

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

// Storage for a CRITICAL_SECTION (40 bytes on x64), aligned for it.
struct PULX_LOCK {
    alignas(8) unsigned char Bytes[64];
};
typedef CWin32Event CBackendEvent;

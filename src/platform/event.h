// Events and critical sections with Windows semantics, and the two free wait
// functions. The engine, protocol and connection code is written once against
// these; the POSIX backend builds them from a recursive pthread mutex, a
// condition variable (bound to CLOCK_MONOTONIC on Linux) and a flag.
//
// Every operation may be called from any thread at any time. An event's own
// mutex is held only inside its operations, so events impose no lock order.
#pragma once

#include <cstdint>

#include "platform/thread_annotations.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif

// Result of a wait that ran out of time. Callers compare results with 0 (or
// an index) only; they never rely on this value.
#if defined(_WIN32)
#define PULX_WAIT_TIMEOUT 258u
#else
#include <cerrno>
#define PULX_WAIT_TIMEOUT static_cast<unsigned int>(ETIMEDOUT)
#endif

class CEvent {
public:
    // Makes the event signalled; wakes one waiter (auto-reset) or all
    // (manual-reset). Returns 0.
    virtual int SetEvent() = 0;
    // Makes the event non-signalled. Returns 0.
    virtual int ResetEvent() = 0;
    // Blocks until the event is signalled; an auto-reset event consumes the
    // signal. Returns 0.
    virtual int Wait() = 0;
    // Waits at most ms milliseconds: 0 when signalled (an auto-reset event
    // consumes the signal), the time-out code otherwise. ms 0 never blocks.
    virtual int WaitTimeout(unsigned int ms) = 0;

protected:
    CEvent() = default;
    ~CEvent() = default; // never destroyed through a CEvent pointer
};

#if defined(_WIN32)
#include "platform/event_win32.h"
#else
class CPosixEvent : public CEvent {
public:
    int SetEvent() override;
    int ResetEvent() override;
    int Wait() override;
    int WaitTimeout(unsigned int ms) override;

    CPosixEvent(const CPosixEvent&) = delete;
    CPosixEvent& operator=(const CPosixEvent&) = delete;

protected:
    CPosixEvent(bool initialState, bool manualReset);
    ~CPosixEvent();

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    bool m_signalled;
    const bool m_manualReset;
};

// The recursive mutex behind a critical section.
typedef pthread_mutex_t PULX_LOCK;
typedef CPosixEvent CBackendEvent;
#endif

class CAutoResetEvent final : public CBackendEvent {
public:
    explicit CAutoResetEvent(bool initialState = false) : CBackendEvent(initialState, false) {}
};

class CManualResetEvent final : public CBackendEvent {
public:
    explicit CManualResetEvent(bool initialState = false) : CBackendEvent(initialState, true) {}
};

// A recursive lock: the owner may take it again and must release it as often.
class PULX_CAPABILITY("mutex") CSimpleCriticalSection {
public:
    CSimpleCriticalSection();
    ~CSimpleCriticalSection();
    void Lock() PULX_ACQUIRE();
    void Unlock() PULX_RELEASE();

    CSimpleCriticalSection(const CSimpleCriticalSection&) = delete;
    CSimpleCriticalSection& operator=(const CSimpleCriticalSection&) = delete;

private:
    PULX_LOCK m_lock;
};

// Holds a critical section for the length of a scope.
class PULX_SCOPED_CAPABILITY CAutoCriticalSection {
public:
    explicit CAutoCriticalSection(CSimpleCriticalSection& section) PULX_ACQUIRE(section) : m_section(section)
    {
        m_section.Lock();
    }
    ~CAutoCriticalSection() PULX_RELEASE() { m_section.Unlock(); }
    CAutoCriticalSection(const CAutoCriticalSection&) = delete;
    CAutoCriticalSection& operator=(const CAutoCriticalSection&) = delete;

private:
    CSimpleCriticalSection& m_section;
};

// Waits for one event: the event's WaitTimeout(ms).
unsigned int WaitForSingleObject(CEvent* event, unsigned int ms);

// Polls the events in array order every millisecond until one is signalled
// (a signalled auto-reset event that is reported is consumed) and returns its
// index, or the time-out code after ms (INFINITE: no time-out). A wait-all
// flag other than 0 is not supported: the time-out code at once.
unsigned int WaitForMultipleObjects(unsigned int count, CEvent** events, int waitAll, unsigned int ms);

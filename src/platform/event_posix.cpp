// Events and critical sections on POSIX threads.
#include "platform/event.h"

#include <unistd.h>

#include "platform/deadline.h"

// m_signalled is the event's state; the condition variable only wakes threads to look at it again,
// so a signal set while nobody waits is not lost.
CPosixEvent::CPosixEvent(bool initialState, bool manualReset)
    : m_signalled(initialState), m_manualReset(manualReset)
{
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &ma);
    pthread_mutexattr_destroy(&ma);

    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
#if !defined(__APPLE__)
    // Bound to the same clock as the deadlines (monotonic on Linux; the macOS
    // variant waits on the real-time clock, the default).
    pthread_condattr_setclock(&ca, WaitClock());
#endif
    pthread_cond_init(&m_condition, &ca);
    pthread_condattr_destroy(&ca);
}

CPosixEvent::~CPosixEvent()
{
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

int CPosixEvent::SetEvent()
{
    pthread_mutex_lock(&m_mutex);
    // Changed under the mutex, so a waiter cannot miss it between its test of the flag and its
    // sleep.
    m_signalled = true;
    if (m_manualReset) {
        // The flag stays set on a manual-reset event, so every waiter may pass; on an auto-reset
        // event only one can consume it, and waking one is enough.
        pthread_cond_broadcast(&m_condition);
    } else {
        pthread_cond_signal(&m_condition);
    }
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

int CPosixEvent::ResetEvent()
{
    pthread_mutex_lock(&m_mutex);
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

int CPosixEvent::Wait()
{
    pthread_mutex_lock(&m_mutex);
    // A loop, because a condition wait may return without a signal, and another thread may have
    // consumed the signal before this one got the mutex back.
    while (!m_signalled) {
        pthread_cond_wait(&m_condition, &m_mutex);
    }
    if (!m_manualReset) {
        m_signalled = false;
    }
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

int CPosixEvent::WaitTimeout(unsigned int ms)
{
    pthread_mutex_lock(&m_mutex);
    // A single look at the flag, without reading the clock; WaitForMultipleObjects polls with this
    // case.
    if (ms == 0) {
        int result = static_cast<int>(PULX_WAIT_TIMEOUT);
        if (m_signalled) {
            if (!m_manualReset) {
                m_signalled = false;
            }
            result = 0;
        }
        pthread_mutex_unlock(&m_mutex);
        return result;
    }
    // Absolute and computed once, so an early wake-up goes back to waiting for the rest of the
    // time, not for another full ms.
    timespec deadline = DeadlineAfterMs(ms);
    for (;;) {
        // Tested before the first wait, so an event that is already signalled returns at once.
        if (m_signalled) {
            if (!m_manualReset) {
                m_signalled = false;
            }
            pthread_mutex_unlock(&m_mutex);
            return 0;
        }
        int rc = pthread_cond_timedwait(&m_condition, &m_mutex, &deadline);
        if (rc == ETIMEDOUT) {
            pthread_mutex_unlock(&m_mutex);
            return static_cast<int>(PULX_WAIT_TIMEOUT);
        }
    }
}

CSimpleCriticalSection::CSimpleCriticalSection()
{
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_lock, &ma);
    pthread_mutexattr_destroy(&ma);
}

// The library's critical sections are static objects that live as long as
// the library; nothing to release.
CSimpleCriticalSection::~CSimpleCriticalSection() = default;

void CSimpleCriticalSection::Lock()
{
    pthread_mutex_lock(&m_lock);
}

void CSimpleCriticalSection::Unlock()
{
    pthread_mutex_unlock(&m_lock);
}

unsigned int WaitForSingleObject(CEvent* event, unsigned int ms)
{
    return static_cast<unsigned int>(event->WaitTimeout(ms));
}

unsigned int WaitForMultipleObjects(unsigned int count, CEvent** events, int waitAll, unsigned int ms)
{
    if (waitAll != 0) {
        return PULX_WAIT_TIMEOUT;
    }
    const bool hasDeadline = ms != INFINITE;
    // In 64 bits, since ms times 1000000 passes 32 bits from 4295 ms on. The 0 for INFINITE is not
    // read, as hasDeadline guards it.
    const int64_t endNs = hasDeadline ? WaitClockNowNs() + static_cast<int64_t>(ms) * 1000000LL : 0;
    for (;;) {
        for (unsigned int i = 0; i < count; ++i) {
            // This call also consumes an auto-reset signal. The scan stops at the first hit, so
            // events at higher indexes keep theirs for a later call.
            if (events[i]->WaitTimeout(0) == 0) {
                return i;
            }
        }
        // Checked after the scan, so each event is looked at least once even when ms is 0.
        if (hasDeadline && WaitClockNowNs() > endNs) {
            return PULX_WAIT_TIMEOUT;
        }
        usleep(1000);
    }
}

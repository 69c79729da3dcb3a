/*
 * Measures waits on one clock, so an end time can be compared with a later reading. A CDeadline
 * fixes its end at construction and each query subtracts a fresh reading, so retries share one
 * time budget.
 */
#include "platform/deadline.h"

#include <sys/time.h>

clockid_t WaitClock()
{
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    return CLOCK_REALTIME;
#else
    return CLOCK_MONOTONIC;
#endif
}

int64_t WaitClockNowNs()
{
    timespec now{};
    clock_gettime(WaitClock(), &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

timespec DeadlineAfterMs(unsigned int ms)
{
    timespec now{};
    clock_gettime(WaitClock(), &now);
    // The sum can pass one second, so it is split again: 900000000 ns plus 200 ms carries one
    // second and leaves 100000000 ns.
    int64_t total = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(ms) * 1000000LL;
    timespec end{};
    end.tv_sec = now.tv_sec + static_cast<time_t>(total / 1000000000LL);
    end.tv_nsec = static_cast<long>(total % 1000000000LL);
    return end;
}

CDeadline::CDeadline(unsigned int ms) : m_endNs(WaitClockNowNs() + static_cast<int64_t>(ms) * 1000000LL) {}

unsigned int CDeadline::RemainingMs() const
{
    int64_t left = m_endNs - WaitClockNowNs();
    if (left <= 0) {
        return 0;
    }
    // Rounding down would give 0 while Expired() is still false: 400000 ns left gives 1.
    return static_cast<unsigned int>((left + 999999) / 1000000);
}

void CDeadline::Remaining(struct timeval* tv) const
{
    int64_t left = m_endNs - WaitClockNowNs();
    if (left < 0) {
        left = 0;
    }
    tv->tv_sec = static_cast<time_t>(left / 1000000000LL);
    tv->tv_usec = static_cast<suseconds_t>((left % 1000000000LL) / 1000);
}

bool CDeadline::Expired() const
{
    return WaitClockNowNs() >= m_endNs;
}

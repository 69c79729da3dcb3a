/*
 * Turns the performance counter into nanoseconds and bases the deadlines on that reading, so an
 * end time compares only with WaitClockNowNs(), not with the time of day.
 */
#include <windows.h>

#include "platform/deadline.h"

// The monotonic performance counter.
int64_t WaitClockNowNs()
{
    // Queried once, on the first call: the frequency is fixed while the system runs.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Computed in double because ticks times 1000000000 would overflow 64 bits, at 10 MHz after
    // about 922 seconds.
    return static_cast<int64_t>(static_cast<double>(now.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart));
}

timespec DeadlineAfterMs(unsigned int ms)
{
    int64_t end = WaitClockNowNs() + static_cast<int64_t>(ms) * 1000000LL;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(end / 1000000000LL);
    ts.tv_nsec = static_cast<long>(end % 1000000000LL);
    return ts;
}

CDeadline::CDeadline(unsigned int ms) : m_endNs(WaitClockNowNs() + static_cast<int64_t>(ms) * 1000000LL) {}

unsigned int CDeadline::RemainingMs() const
{
    int64_t left = m_endNs - WaitClockNowNs();
    return left <= 0 ? 0 : static_cast<unsigned int>((left + 999999) / 1000000);
}

bool CDeadline::Expired() const
{
    return WaitClockNowNs() >= m_endNs;
}

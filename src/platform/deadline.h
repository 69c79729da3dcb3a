// Deadline arithmetic and clock reads in one place, so that every wait loop
// (events, serial reads and writes, sleeps) computes time-outs the same way.
#pragma once

#include <cstdint>
#include <ctime>

#if !defined(_WIN32)
#include <sys/time.h>

// The clock that the library's waits are measured on: CLOCK_MONOTONIC on
// Linux (a change of the wall clock does not stretch or cut a wait),
// CLOCK_REALTIME where condition variables cannot use another clock.
clockid_t WaitClock();
#endif

// Now on the wait clock, in nanoseconds.
int64_t WaitClockNowNs();

// Absolute time ms milliseconds from now on the wait clock, in 64 bits (a
// time-out above 4294 ms does not wrap).
timespec DeadlineAfterMs(unsigned int ms);

// A deadline that callers count down across retries of an interrupted call.
class CDeadline {
public:
    explicit CDeadline(unsigned int ms);
    // Milliseconds left, rounded up; 0 once the deadline has passed.
    unsigned int RemainingMs() const;
#if !defined(_WIN32)
    // Time left as a timeval for select(); zero once passed.
    void Remaining(struct timeval* tv) const;
#endif
    bool Expired() const;

private:
    int64_t m_endNs;
};

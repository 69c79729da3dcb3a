// Events, critical sections and the wait functions.
#include <atomic>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/deadline.h"
#include "platform/event.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each row is checked with two zero waits in a row: expectSignalled describes the first,
// expectStateAfter the second.
struct ZeroWaitCase {
    bool manual;
    bool signalled;
    bool expectSignalled;     // WaitTimeout(0) returns 0
    bool expectStateAfter;    // event still signalled afterwards
};

class ZeroWait : public ::testing::TestWithParam<ZeroWaitCase> {};

TEST_P(ZeroWait, NeverBlocksAndConsumesOnlyAutoReset)
{
    const ZeroWaitCase& c = GetParam();
    CAutoResetEvent autoEvent(c.signalled);
    CManualResetEvent manualEvent(c.signalled);
    // The cast on one arm gives the conditional the common type CEvent*; pointers to two sibling
    // classes would not convert to each other.
    CEvent* event = c.manual ? static_cast<CEvent*>(&manualEvent) : &autoEvent;

    auto start = Clock::now();
    int result = event->WaitTimeout(0);
    EXPECT_LT(MsSince(start), kWaitMs); // returns, at once (bench_platform_wait: how fast)
    EXPECT_EQ(result == 0, c.expectSignalled);
    // A second zero wait serves as the probe of the state. For the signalled auto-reset row the
    // first wait takes the signal, so this one fails; the manual-reset event still answers 0.
    EXPECT_EQ(event->WaitTimeout(0) == 0, c.expectStateAfter);
}

INSTANTIATE_TEST_SUITE_P(Events, ZeroWait,
                         ::testing::Values(ZeroWaitCase{false, false, false, false},
                                           ZeroWaitCase{true, false, false, false},
                                           ZeroWaitCase{false, true, true, false},
                                           ZeroWaitCase{true, true, true, true}),
                         [](const ::testing::TestParamInfo<ZeroWaitCase>& info) {
                             // Suite names must be unique and free of punctuation; type and state
                             // together give four distinct ones, such as AutoClear and
                             // ManualSignalled.
                             return std::string(info.param.manual ? "Manual" : "Auto") +
                                    (info.param.signalled ? "Signalled" : "Clear");
                         });

TEST(Event, TimedWaitReturnsTimeoutCodeAfterItsTime)
{
    CAutoResetEvent event(false);
    auto start = Clock::now();
    EXPECT_EQ(static_cast<unsigned int>(event.WaitTimeout(150)), PULX_WAIT_TIMEOUT);
    double waited = SecondsSince(start);
    // The lower bound leaves 10 ms below the 150 ms asked for, so clock granularity does not fail
    // the test.
    EXPECT_GE(waited, 0.14);
    EXPECT_LT(waited, kWaitMs / 1000.0); // how late: bench_platform_wait
}

TEST(Event, TimedWaitWakesWhenSetFromAnotherThread)
{
    CAutoResetEvent event(false);
    // The 50 ms delay makes it likely that the main thread is already blocked. Should the set come
    // first, the event keeps the signal and the wait still returns 0.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.SetEvent();
    });
    // 0: woken by the set, not by the time-out.
    EXPECT_EQ(event.WaitTimeout(kWaitMs), 0);
    // The thread holds a reference to the local event, so it must be joined before the event goes
    // out of scope.
    setter.join();
    EXPECT_NE(event.WaitTimeout(0), 0) << "the signal was consumed";
}

TEST(Event, TwoSetsReleaseOneWaitOfAnAutoResetEvent)
{
    CAutoResetEvent event(false);
    // No wait comes between the sets. The signal is a state and not a count, so the second set
    // adds nothing and only the first wait below succeeds.
    event.SetEvent();
    event.SetEvent();
    EXPECT_EQ(event.WaitTimeout(0), 0);
    EXPECT_NE(event.WaitTimeout(0), 0);
}

// Counts how many of three blocked waiters one SetEvent releases: waits
// until expected are out, then gives any others a while to follow.
int WaitersReleasedByOneSet(CEvent& event, int expected)
{
    std::atomic<int> released{0};
    std::atomic<int> started{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            ++started;
            event.Wait();
            ++released;
        });
    }
    // started shows that a thread is running, not that it has reached Wait; the sleep below covers
    // that gap.
    while (started.load() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most likely all in Wait now
    event.SetEvent();
    EXPECT_TRUE(WaitUntil([&] { return released.load() >= expected; }));
    // Without this pause a second waiter wrongly released by an auto-reset event could still be on
    // its way, and the count would read 1 too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The count must be taken before the clean-up sets below, which drive released to 3 whatever
    // the event did.
    int count = released.load();
    // Let the rest go so the threads can be joined.
    while (released.load() < 3) {
        // Sets that come close together can merge into one signal, so the loop runs on the
        // released counter and not for a fixed number of sets.
        event.SetEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& t : waiters) {
        t.join();
    }
    return count;
}

TEST(Event, SetReleasesAllWaitersOfManualResetButOneOfAutoReset)
{
    CManualResetEvent manual(false);
    // Each kind gets a fresh event: a manual-reset event stays signalled after the call and would
    // let later waiters straight through.
    EXPECT_EQ(WaitersReleasedByOneSet(manual, 3), 3);
    CAutoResetEvent automatic(false);
    EXPECT_EQ(WaitersReleasedByOneSet(automatic, 1), 1);
}

TEST(WaitForMultiple, WaitAllIsRefusedAtOnceEvenWhenEverythingIsSignalled)
{
    CManualResetEvent a(true), b(true);
    CEvent* events[] = {&a, &b};
    auto start = Clock::now();
    // The third argument asks for all events at once. Both are set, so a wait for any would give
    // 0; the time-out code therefore shows the refusal. The limit of twice kWaitMs lets the next
    // check tell a refusal from a wait that ran its full time.
    EXPECT_EQ(WaitForMultipleObjects(2, events, 1, 2 * kWaitMs), PULX_WAIT_TIMEOUT);
    EXPECT_LT(MsSince(start), kWaitMs); // well below the time it was given
}

TEST(WaitForMultiple, LowestIndexWinsAndOnlyItIsConsumed)
{
    CAutoResetEvent a(true), b(true);
    CEvent* events[] = {&a, &b};
    // Both are set, so the first call takes a and returns 0. The second finds only b and returns
    // 1, which shows that the first left b alone; the third finds neither.
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0, 0), 0u);
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0, 0), 1u);
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0, 0), PULX_WAIT_TIMEOUT);
}

TEST(WaitForMultiple, SeesAnEventSetLaterAndTimesOutOtherwise)
{
    CAutoResetEvent a(false), b(false);
    CEvent* events[] = {&a, &b};
    auto start = Clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0, 120), PULX_WAIT_TIMEOUT);
    EXPECT_GE(SecondsSince(start), 0.11);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        b.SetEvent();
    });
    // Only b is set, so the index must be 1. With no time limit, the setter thread is what ends
    // this wait.
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0, INFINITE), 1u);
    setter.join();
}

TEST(Deadline, LongTimeOutsDoNotWrap)
{
    // 5000 ms in nanoseconds exceeds 32 bits; the deadline must still lie
    // five seconds after the call.
    int64_t before = WaitClockNowNs();
    // The call reads the clock somewhere between before and after, so the deadline must lie
    // between those two plus 5 s. Cut to 32 bits, 5000000000 ns would become 705032704 ns, about
    // 0.7 s, and fail the lower bound.
    timespec end = DeadlineAfterMs(5000);
    int64_t after = WaitClockNowNs();
    // Widening comes before the multiplication, since tv_sec may itself be a 32-bit type.
    int64_t endNs = static_cast<int64_t>(end.tv_sec) * 1000000000LL + end.tv_nsec;
    EXPECT_GE(endNs, before + 5000000000LL);
    EXPECT_LE(endNs, after + 5000000000LL);
    // Timed waits reject a timespec whose nanoseconds reach a full second, so the carry must have
    // gone into tv_sec.
    EXPECT_LT(end.tv_nsec, 1000000000L);

    before = WaitClockNowNs();
    CDeadline deadline(4500);
    unsigned int remaining = deadline.RemainingMs();
    after = WaitClockNowNs();
    // The extra 1 makes up for the fractions of a millisecond lost in whole-number division.
    EXPECT_GE(remaining + (after - before) / 1000000 + 1, 4500u); // what passed between, at most
    EXPECT_LE(remaining, 4500u);
    EXPECT_FALSE(deadline.Expired());
    EXPECT_TRUE(CDeadline(0).Expired());
    EXPECT_EQ(CDeadline(0).RemainingMs(), 0u);
}

#if !defined(_WIN32) // Windows waits on the performance counter
TEST(Deadline, WaitsRunOnTheSystemsWaitClock)
{
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    EXPECT_EQ(WaitClock(), CLOCK_REALTIME); // condition variables use it there
#else
    EXPECT_EQ(WaitClock(), CLOCK_MONOTONIC);
#endif
}
#endif

// The lock analysis does not count a recursive lock's depth: the lock taken
// twice and released once is out of its sight.
void LockTwice(CSimpleCriticalSection& section) PULX_NO_THREAD_SAFETY_ANALYSIS
{
    section.Lock();
    section.Lock();
}

void UnlockOnce(CSimpleCriticalSection& section) PULX_NO_THREAD_SAFETY_ANALYSIS
{
    section.Unlock();
}

TEST(CriticalSection, IsRecursiveAndNeedsAsManyUnlocks)
{
    CSimpleCriticalSection section;
    std::atomic<bool> otherIn{false};
    // The lock is taken before the other thread starts, so that thread cannot get in first.
    LockTwice(section);
    std::thread other([&] {
        CAutoCriticalSection guard(section);
        otherIn = true;
    });
    UnlockOnce(section);
    // This gives the other thread time to enter if the first unlock had wrongly freed the section.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(otherIn.load()) << "one unlock of two must keep the lock";
    // The second unlock must come before the join: the other thread is blocked in its guard until
    // then, and joining first would deadlock.
    UnlockOnce(section);
    other.join();
    EXPECT_TRUE(otherIn.load());
}

} // namespace

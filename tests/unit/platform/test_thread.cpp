// Threads, sleeping and the periodic output clock.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time does not disturb the limits below.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// arg is the address of the test's flag. The test joins the thread before the flag goes out of
// scope.
void* ReturnAtOnce(void* arg)
{
    static_cast<std::atomic<bool>*>(arg)->store(true);
    return nullptr;
}

TEST(Thread, StartsAJoinableThread)
{
    std::atomic<bool> ran{false};
    unsigned long handle = 0;
    ASSERT_TRUE(CreateThread(&handle, ReturnAtOnce, &ran));
    // A handle of 0 stands for no thread, as the last call of this test uses it.
    EXPECT_NE(handle, 0ul);
    JoinThread(handle);
    EXPECT_TRUE(ran.load());
    JoinThread(0); // no thread: nothing to do
}

struct SleepCase {
    unsigned int ms;
    // Limits in seconds, while ms is in milliseconds. The upper one is wide, to allow for a busy
    // machine.
    double low, high;
};

class Sleep : public ::testing::TestWithParam<SleepCase> {};

// At least its time; how much more is bench_platform_wait's figure.
TEST_P(Sleep, SleepsItsTime)
{
    auto start = Clock::now();
    SleepEx(GetParam().ms);
    double slept = SecondsSince(start);
    EXPECT_GE(slept, GetParam().low);
    EXPECT_LT(slept, GetParam().high);
}

INSTANTIATE_TEST_SUITE_P(Thread, Sleep,
                         ::testing::Values(SleepCase{0, 0.0, kWaitMs / 1000.0},
                                           SleepCase{500, 0.49, 0.5 + kWaitMs / 1000.0}),
                         [](const ::testing::TestParamInfo<SleepCase>& info) {
                             return "Ms" + std::to_string(info.param.ms);
                         });

// Ticks, never faster than its period (how close to fifty a second it
// comes is bench_platform_wait's figure).
TEST(Timer, TicksNoFasterThanItsPeriodOfTwentyMilliseconds)
{
    CManualResetEvent stop(false);
    SigTimer2Event().ResetEvent();
    auto start = Clock::now();
    void* timer = CreateNewTimer(20, TimerSlot2());
    ASSERT_NE(timer, nullptr);
    CEvent* events[] = {&stop, &SigTimer2Event()};
    int ticks = 0;
    while (ticks < 20 && MsSince(start) < kWaitMs) {
        if (WaitForMultipleObjects(2, events, 0, 100) == 1) {
            ++ticks;
        }
    }
    const double seconds = SecondsSince(start);
    DeleteTimer(TimerSlot2(), timer);
    EXPECT_NE(timer, nullptr) << "the caller's variable is not cleared";
    EXPECT_EQ(ticks, 20);
    EXPECT_LE(ticks, seconds * 50 + 2) << "in " << seconds << " s";
}

TEST(Timer, ASlowPollerSeesOneTickPerPoll)
{
    SigTimer2Event().ResetEvent();
    void* timer = CreateNewTimer(20, TimerSlot2());
    ASSERT_NE(timer, nullptr);
    // About five ticks pass during each poll's sleep; they do not queue up.
    // A second one counts only when a tick lands between the two checks.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int seen = 0;
        if (SigTimer2Event().WaitTimeout(kWaitMs) == 0) { // there at once unless the timer thread was held up
            ++seen;
        }
        while (seen < 10 && SigTimer2Event().WaitTimeout(0) == 0) {
            ++seen;
        }
        EXPECT_GE(seen, 1) << "poll " << i;
        EXPECT_LE(seen, 2) << "poll " << i;
    }
    DeleteTimer(TimerSlot2(), timer);
}

TEST(Timer, NoTickAfterDelete)
{
    void* timer = CreateNewTimer(10, TimerSlot1());
    ASSERT_NE(timer, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DeleteTimer(TimerSlot1(), timer);
    // Reset after the delete, not before: a tick that came in between would otherwise be taken for
    // a late one.
    SigTimer1Event().ResetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(SigTimer1Event().WaitTimeout(0), 0);

    void* none = nullptr;
    DeleteTimer(TimerSlot1(), none); // no timer: no effect
    EXPECT_EQ(none, nullptr);
}

TEST(Timer, PeriodsAboveTwoSecondsKeepTheirLength)
{
    SigTimer1Event().ResetEvent();
    auto start = Clock::now();
    void* timer = CreateNewTimer(2500, TimerSlot1());
    ASSERT_NE(timer, nullptr);
    CManualResetEvent stop(false);
    CEvent* events[] = {&stop, &SigTimer1Event()};
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    // The macOS clock ticks once at creation; the period counts from there.
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0, kWaitMs), 1u);
    start = Clock::now();
#endif
    EXPECT_EQ(WaitForMultipleObjects(2, events, 0, 2500 + kWaitMs), 1u);
    double first = SecondsSince(start);
    DeleteTimer(TimerSlot1(), timer);
    EXPECT_GE(first, 2.4); // how late: bench_platform_wait
    EXPECT_LT(first, 2.5 + kWaitMs / 1000.0);
}

TEST(Timer, UnknownSlotGetsNoTimer)
{
    // The slot decides which event ticks, so a number that names no slot gives null.
    EXPECT_EQ(CreateNewTimer(20, 12345), nullptr);
}

} // namespace

// The cost of one poll of WaitForMultipleObjects over three events: the
// output and notification threads spend their lives in it, waking every
// millisecond. Then how late sleeps, timed waits and timers end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench_util.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

void BM_WaitForMultiplePollThreeEvents(benchmark::State& state)
{
    CManualResetEvent stop(false);
    CAutoResetEvent send(false), read(false);
    CEvent* events[] = {&stop, &send, &read};
    for (auto _ : state) {
        // Time-out 0: one pass over the three events, none signalled.
        benchmark::DoNotOptimize(WaitForMultipleObjects(3, events, 0, 0));
    }
}
BENCHMARK(BM_WaitForMultiplePollThreeEvents);

void BM_WaitForMultipleLastSignalled(benchmark::State& state)
{
    CManualResetEvent stop(false), send(false), read(true);
    CEvent* events[] = {&stop, &send, &read};
    for (auto _ : state) {
        benchmark::DoNotOptimize(WaitForMultipleObjects(3, events, 0, 0));
    }
}
BENCHMARK(BM_WaitForMultipleLastSignalled);

} // namespace

// ---- How close the waits keep to their time. The tests check only that a
// wait is never short and that it ends; how late it ends, and how fast a
// timer ticks, are these figures (milliseconds late, ticks a second), which
// grow on a loaded machine.

namespace {

using Clock = std::chrono::steady_clock;

// A sleep's time past what it was asked (0 and 500 ms).
void BM_SleepLate(benchmark::State& state)
{
    const unsigned ms = static_cast<unsigned>(state.range(0));
    double late = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        SleepEx(ms);
        late = std::max(late, MsSince(start) - ms);
    }
    state.counters["max_late_ms"] = late;
}
BENCHMARK(BM_SleepLate)->Arg(0)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

// A timed event wait that runs out (150 ms), and a zero wait.
void BM_EventTimeOutLate(benchmark::State& state)
{
    const int ms = static_cast<int>(state.range(0));
    CAutoResetEvent event(false);
    double late = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(event.WaitTimeout(ms));
        late = std::max(late, MsSince(start) - ms);
    }
    state.counters["max_late_ms"] = late;
}
BENCHMARK(BM_EventTimeOutLate)->Arg(0)->Arg(150)->Iterations(5)->Unit(benchmark::kMillisecond);

// From a set on another thread to the end of the wait it releases.
void BM_EventWakeLatency(benchmark::State& state)
{
    CAutoResetEvent event(false);
    double worst = 0;
    for (auto _ : state) {
        Clock::time_point setAt;
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            setAt = Clock::now();
            event.SetEvent();
        });
        event.WaitTimeout(60000);
        const auto woken = Clock::now();
        setter.join();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(woken - setAt).count());
    }
    state.counters["max_wake_ms"] = worst;
}
BENCHMARK(BM_EventWakeLatency)->Iterations(20)->Unit(benchmark::kMillisecond);

// The 20 ms timer's ticks in one second (50 on an idle machine).
void BM_TimerTicksInASecond(benchmark::State& state)
{
    CManualResetEvent stop(false);
    CEvent* events[] = {&stop, &SigTimer2Event()};
    int ticks = 0;
    for (auto _ : state) {
        SigTimer2Event().ResetEvent();
        void* timer = CreateNewTimer(20, TimerSlot2());
        if (timer == nullptr) {
            state.SkipWithError("no timer");
            return;
        }
        ticks = 0;
        auto start = Clock::now();
        while (MsSince(start) < 1000) {
            if (WaitForMultipleObjects(2, events, 0, 100) == 1) {
                ++ticks;
            }
        }
        DeleteTimer(TimerSlot2(), timer);
    }
    state.counters["ticks"] = ticks;
}
BENCHMARK(BM_TimerTicksInASecond)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 2500 ms timer's first tick: how late (a period above two seconds keeps
// its length).
void BM_TimerLongPeriodLate(benchmark::State& state)
{
    CManualResetEvent stop(false);
    CEvent* events[] = {&stop, &SigTimer1Event()};
    double late = 0;
    for (auto _ : state) {
        SigTimer1Event().ResetEvent();
        auto start = Clock::now();
        void* timer = CreateNewTimer(2500, TimerSlot1());
        if (timer == nullptr) {
            state.SkipWithError("no timer");
            return;
        }
        const unsigned got = WaitForMultipleObjects(2, events, 0, 60000);
        late = MsSince(start) - 2500;
        DeleteTimer(TimerSlot1(), timer);
        if (got != 1u) {
            state.SkipWithError("the timer did not tick");
            return;
        }
    }
    state.counters["late_ms"] = late;
}
BENCHMARK(BM_TimerLongPeriodLate)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

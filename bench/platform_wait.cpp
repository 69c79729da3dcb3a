// The cost of one poll of WaitForMultipleObjects over three events: the
// output and notification threads spend their lives in it, waking every
// millisecond.
#include <benchmark/benchmark.h>

#include "platform/event.h"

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

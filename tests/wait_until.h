// How long a test waits for what it checks, and the wait itself. A test
// waits for a condition, never for a fixed time; the bound is there only so
// that a test whose condition never comes fails instead of hanging, and it is
// wide enough for a sanitizer build on a busy two-core machine, where what
// takes milliseconds on an idle one can take seconds. How fast things happen
// is measured in bench/, not here.
#pragma once

#include <chrono>
#include <thread>

// The bound of a wait for something that takes about a second or less on an
// idle machine.
constexpr int kWaitMs = 30000;

// Milliseconds since start on the steady clock.
inline long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Polls condition every few milliseconds until it holds (true) or ms have
// passed (false; the condition is checked once more at the end).
template <typename CONDITION>
bool WaitUntil(CONDITION condition, int ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

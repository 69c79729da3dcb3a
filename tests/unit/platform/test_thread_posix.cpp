// Library threads and sleeps among the host's signals (POSIX systems).
#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void* ReportBlockedSignal(void* arg)
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    static_cast<std::atomic<int>*>(arg)->store(sigismember(&mask, SIGINT));
    return nullptr;
}

TEST(Thread, LibraryThreadsLeaveTheHostsSignalsToTheHost)
{
    std::atomic<int> blocked{-1};
    unsigned long handle = 0;
    ASSERT_TRUE(CreateThread(&handle, ReportBlockedSignal, &blocked));
    JoinThread(handle);
    EXPECT_EQ(blocked.load(), 1);
}

void NoteSignal(int) {}

TEST(Thread, SleepResumesAfterSignals)
{
    struct sigaction action{}, previous{};
    action.sa_handler = NoteSignal; // no SA_RESTART: nanosleep sees EINTR
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous);

    pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done.load()) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto start = Clock::now();
    SleepEx(1500);
    double slept = SecondsSince(start);
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, 1.49);
    EXPECT_LT(slept, 3.0);
}

} // namespace

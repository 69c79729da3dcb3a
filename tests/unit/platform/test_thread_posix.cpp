// Library threads and sleeps among the host's signals (POSIX systems).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "wait_until.h"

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

    // The sleep runs on a thread of its own, as the library's do, which this
    // thread signals until it wakes: the handler never runs on the thread that
    // joins (under qemu-i386 a thread that took a signal while another ran
    // cannot join that one: EDEADLK).
    std::atomic<bool> done{false};
    double slept = 0;
    std::thread sleeper([&] {
        auto start = Clock::now();
        SleepEx(1500);
        slept = SecondsSince(start);
        done = true;
    });
    while (!done.load()) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, 1.49);
    EXPECT_LT(slept, 1.5 + kWaitMs / 1000.0); // a sleep that starts again at each signal never ends
}

} // namespace

// ---- The periodic timers tick without signals: a host's blocking call runs on
// undisturbed while both slots tick, and no timer or real-time signal
// reaches the host's handlers (POSIX systems).

namespace {

std::atomic<int> g_nCaught{0};

void CountSignal(int)
{
    ++g_nCaught;
}

// Handlers without SA_RESTART on every signal a timer could be made to
// raise; restored at the end of the scope.
class CSignalWatch {
public:
    CSignalWatch()
    {
        std::vector<int> numbers = {SIGALRM, SIGVTALRM, SIGPROF};
        for (int n = SIGRTMIN; n <= SIGRTMAX; ++n) {
            numbers.push_back(n);
        }
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        for (int n : numbers) {
            struct sigaction previous {};
            if (sigaction(n, &action, &previous) == 0) {
                m_Saved.push_back({n, previous});
            }
        }
    }
    ~CSignalWatch()
    {
        for (const SAVED& s : m_Saved) {
            sigaction(s.Number, &s.Action, nullptr);
        }
    }

private:
    struct SAVED {
        int Number;
        struct sigaction Action;
    };
    std::vector<SAVED> m_Saved;
};

TEST(Timer, TicksNeitherSignalTheHostNorInterruptItsBlockingCalls)
{
    g_nCaught = 0;
    CSignalWatch watch;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    SigTimer1Event().ResetEvent();
    SigTimer2Event().ResetEvent();
    void* fast = CreateNewTimer(10, TimerSlot1());
    void* slow = CreateNewTimer(20, TimerSlot2());
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(slow, nullptr);

    // Another thread sees the ticks and, after eight of them (some 400 ms
    // of both timers), ends the host's read.
    std::atomic<int> ticks{0};
    std::thread watcher([&] {
        const auto start = std::chrono::steady_clock::now();
        while (ticks.load() < 8 && MsSince(start) < kWaitMs) {
            if (SigTimer2Event().WaitTimeout(100) == 0) {
                ++ticks;
            }
        }
        const char byte = 'x';
        EXPECT_EQ(write(ends[1], &byte, 1), 1);
    });
    char got = 0;
    const ssize_t n = read(ends[0], &got, 1); // blocks; an EINTR would end it early
    const int error = errno;
    watcher.join();
    DeleteTimer(TimerSlot1(), fast);
    DeleteTimer(TimerSlot2(), slow);
    close(ends[0]);
    close(ends[1]);

    EXPECT_EQ(n, 1) << "the host's read was interrupted: " << error;
    EXPECT_EQ(got, 'x');
    EXPECT_GE(ticks.load(), 8) << "the timer did not tick";
    EXPECT_EQ(g_nCaught.load(), 0) << "a signal reached the host";
}

} // namespace

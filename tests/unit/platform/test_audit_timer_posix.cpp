// The periodic timers tick without signals: a host's blocking call runs on
// undisturbed while both slots tick, and no timer or real-time signal
// reaches the host's handlers (POSIX systems).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"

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
        for (int n = SIGRTMIN; n <= SIGRTMAX; ++n)
            numbers.push_back(n);
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        for (int n : numbers) {
            struct sigaction previous {};
            if (sigaction(n, &action, &previous) == 0)
                m_Saved.push_back({n, previous});
        }
    }
    ~CSignalWatch()
    {
        for (const SAVED& s : m_Saved)
            sigaction(s.Number, &s.Action, nullptr);
    }

private:
    struct SAVED {
        int Number;
        struct sigaction Action;
    };
    std::vector<SAVED> m_Saved;
};

TEST(AuditTimer, TicksNeitherSignalTheHostNorInterruptItsBlockingCalls)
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

    // Another thread sees the ticks and, after a while, ends the host's read.
    std::atomic<int> ticks{0};
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < until) {
            if (SigTimer2Event().WaitTimeout(100) == 0)
                ++ticks;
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

// The periodic output clock on Linux. Each timer is a timer file descriptor
// read by a thread of the library's own, which sets the slot's event on every
// expiry. A process-directed signal would do the same but would interrupt the
// host application's own blocking calls every period, which a library must
// not do to its host.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/thread.h"

namespace {

struct CTickTimer {
    int timerFd = -1;
    int stopFd = -1;
    unsigned long thread = 0;
    CAutoResetEvent* event = nullptr;
};

void* TickThread(void* arg)
{
    CTickTimer* timer = static_cast<CTickTimer*>(arg);
    pollfd fds[2] = {{timer->timerFd, POLLIN, 0}, {timer->stopFd, POLLIN, 0}};
    for (;;) {
        int rc = poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t expiries = 0;
            if (read(timer->timerFd, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries)) {
                timer->event->SetEvent();
            }
        }
    }
    return nullptr;
}

void Release(CTickTimer* timer)
{
    if (timer->timerFd >= 0) {
        close(timer->timerFd);
    }
    if (timer->stopFd >= 0) {
        close(timer->stopFd);
    }
    delete timer;
}

} // namespace

// Slot identifiers as on the signal-based clock: the first two real-time
// signal numbers.
unsigned int TimerSlot1() { return static_cast<unsigned int>(SIGRTMIN); }
unsigned int TimerSlot2() { return static_cast<unsigned int>(SIGRTMIN + 1); }

void* CreateNewTimer(unsigned int ms, unsigned int slot)
{
    CAutoResetEvent* event = TimerSlotEvent(slot);
    if (event == nullptr || ms == 0) {
        return nullptr;
    }

    CTickTimer* timer = new (std::nothrow) CTickTimer;
    if (timer == nullptr) {
        return nullptr;
    }
    timer->event = event;
    timer->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    timer->stopFd = eventfd(0, EFD_CLOEXEC);
    if (timer->timerFd < 0 || timer->stopFd < 0) {
        Release(timer);
        return nullptr;
    }
    itimerspec period{};
    period.it_interval.tv_sec = static_cast<time_t>(ms / 1000);
    period.it_interval.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    period.it_value = period.it_interval; // first tick one period after creation
    if (timerfd_settime(timer->timerFd, 0, &period, nullptr) != 0 ||
        !CreateThread(&timer->thread, TickThread, timer)) {
        Release(timer);
        return nullptr;
    }
    return timer;
}

void DeleteTimer(unsigned int /*slot*/, void*& handle)
{
    if (handle == nullptr) {
        return;
    }
    CTickTimer* timer = static_cast<CTickTimer*>(handle);
    uint64_t one = 1;
    while (write(timer->stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    JoinThread(timer->thread);
    Release(timer);
}

// The port watch's wait on Linux and macOS: one poll on the directory watch
// and on a pipe that PortWatchWake writes to.
#include "device/port_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "device/fixed_paths.h"
#include "platform/event.h"
#include "platform/persistent.h"
#include "platform/trace.h"

namespace {

struct WakeLockTag;

// The wake-up pipe lives as long as the watch; its lock keeps a wake-up from
// another thread off a descriptor that is being closed.
CSimpleCriticalSection& WakeLock()
{
    return Persistent<WakeLockTag, CSimpleCriticalSection>();
}
int g_nWakeRead = -1;  // connection thread only
int g_nWakeWrite = -1; // under WakeLock
// Connection thread only.
int g_nWatch = -1;
int g_nWatchExtra = -1;

bool MakeWakePipe()
{
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    for (int fd : ends) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    CAutoCriticalSection lock(WakeLock());
    g_nWakeRead = ends[0];
    g_nWakeWrite = ends[1];
    return true;
}

void CloseWakePipe()
{
    CAutoCriticalSection lock(WakeLock());
    if (g_nWakeWrite >= 0) {
        close(g_nWakeWrite);
        close(g_nWakeRead);
    }
    g_nWakeWrite = -1;
    g_nWakeRead = -1;
}

void DrainWakePipe()
{
    char bytes[64];
    while (read(g_nWakeRead, bytes, sizeof bytes) > 0) {
    }
}

} // namespace

bool PortWatchOpen()
{
    PortWatchClose();
    if (!MakeWakePipe()) {
        PULX_TRACE_DEBUG("no port watch: no pipe (errno %d); the search looks every second", errno);
        return false;
    }
    g_nWatch = OpenDirectoryWatch(PortDirectory(), &g_nWatchExtra);
    if (g_nWatch < 0) {
        CloseWakePipe();
        PULX_TRACE_DEBUG("no port watch on %s (errno %d): the search looks every second", PortDirectory(), errno);
        return false;
    }
    return true;
}

void PortWatchClose()
{
    if (g_nWatch >= 0) {
        CloseDirectoryWatch(g_nWatch, g_nWatchExtra);
        CloseWakePipe();
    }
    g_nWatch = -1;
    g_nWatchExtra = -1;
}

PORT_WATCH_RESULT PortWatchWait(unsigned int ms)
{
    if (g_nWatch < 0) {
        return PORT_WATCH_NONE;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            return PORT_WATCH_TIMEOUT;
        }
        pollfd fds[2] = {{g_nWakeRead, POLLIN, 0}, {g_nWatch, POLLIN, 0}};
        // Rounded up, so that the wait does not end just short of its time.
        const int n = poll(fds, 2, static_cast<int>(left.count()) + 1);
        if (n < 0 && errno != EINTR) {
            return PORT_WATCH_NONE;
        }
        if (n <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            DrainWakePipe();
            return PORT_WATCH_WOKEN;
        }
        if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            PortWatchClose(); // the timed search alone from now on
            return PORT_WATCH_NONE;
        }
        if (ReadDirectoryWatch(g_nWatch, PortNamePrefix())) {
            return PORT_WATCH_PORT;
        }
    }
}

void PortWatchWake()
{
    CAutoCriticalSection lock(WakeLock());
    if (g_nWakeWrite >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        ssize_t written = write(g_nWakeWrite, &byte, 1);
        (void)written;
    }
}

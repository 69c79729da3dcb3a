// The port directory's watch on macOS: a kqueue on the directory, which
// reports a write to it when an entry is made (a port's node appears in
// /dev). The report names no entry, so every one ends a wait. The macOS
// variant built on another system has no kqueue: there the timed search alone
// finds a port.
#include "device/port_watch.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <sys/event.h>
#endif

int OpenDirectoryWatch(const char* directory, int* extra)
{
    *extra = -1;
#if defined(__APPLE__)
    int folder = open(directory, O_EVTONLY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    int queue = kqueue();
    if (queue < 0) {
        close(folder);
        return -1;
    }
    struct kevent change;
    EV_SET(&change, folder, EVFILT_VNODE, EV_ADD | EV_CLEAR, NOTE_WRITE | NOTE_ATTRIB, 0, nullptr);
    if (kevent(queue, &change, 1, nullptr, 0, nullptr) != 0) {
        close(queue);
        close(folder);
        return -1;
    }
    *extra = folder;
    return queue;
#else
    (void)directory;
    return -1;
#endif
}

bool ReadDirectoryWatch(int fd, const char*)
{
#if defined(__APPLE__)
    struct kevent events[8];
    const struct timespec now = {0, 0};
    return kevent(fd, nullptr, 0, events, 8, &now) > 0;
#else
    (void)fd;
    return false;
#endif
}

void CloseDirectoryWatch(int fd, int extra)
{
    close(fd);
    if (extra >= 0) {
        close(extra);
    }
}

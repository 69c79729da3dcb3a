// The port directory's watch on Linux: inotify. A port appears as a new node
// (devtmpfs, or a link in a test root), and udev may set its owner and mode
// after it was made: both end a wait.
#include "device/port_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

int OpenDirectoryWatch(const char* directory, int* extra)
{
    *extra = -1;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (inotify_add_watch(fd, directory, IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ReadDirectoryWatch(int fd, const char* prefix)
{
    alignas(inotify_event) char buffer[4096];
    bool port = false;
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A lost event (the queue overflowed) may have been a port's.
            if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->len > 0 && std::strncmp(event->name, prefix, std::strlen(prefix)) == 0)) {
                port = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return port;
}

void CloseDirectoryWatch(int fd, int)
{
    close(fd);
}

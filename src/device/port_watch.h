// The port watch: wakes the connection thread's search as soon as a port may
// have appeared, instead of leaving it to the next timed search.
//
// Linux and macOS: while it is open, the system tells it of every entry made
// or changed in the ports' directory (PortDirectory(): "/dev", or a test
// root's); an entry whose name begins with the ports' prefix ends a wait.
// Linux watches with inotify (a new node and its permissions set by udev),
// macOS with a kqueue on the directory. Windows has no port watch: the
// device-change message of the hot-plug monitor wakes the search.
//
// The watch is the connection thread's: it opens, waits on and closes it;
// PortWatchWake may be called on any thread. The watch holds two or three
// descriptors while it is open, none when closed.
#pragma once

enum PORT_WATCH_RESULT {
    PORT_WATCH_NONE = 0, // no watch is open: the caller waits its own way
    PORT_WATCH_TIMEOUT,  // nothing happened within the time
    PORT_WATCH_PORT,     // an entry of a port's name was made or changed
    PORT_WATCH_WOKEN     // PortWatchWake
};

// Starts watching the ports' directory as the fixed paths now give it. false
// when the system gives no watch (the timed search alone then finds a port).
bool PortWatchOpen();
void PortWatchClose();

// Waits up to ms for a port's entry, or for PortWatchWake (one given while
// the watch is open and no wait runs ends the next wait at once).
// PORT_WATCH_NONE at once when no watch is open.
PORT_WATCH_RESULT PortWatchWait(unsigned int ms);

// Ends the current or the next wait. Any thread; no lock.
void PortWatchWake();

// ---- per system ----------------------------------------------------------------

// A descriptor that is readable while changes of the directory's entries are
// pending, -1 when none can be made; *extra is what the backend keeps besides
// (-1 for nothing).
int OpenDirectoryWatch(const char* directory, int* extra);
// Reads what is pending; true when an entry whose name begins with prefix
// (or one of an unknown name) was made or changed.
bool ReadDirectoryWatch(int fd, const char* prefix);
void CloseDirectoryWatch(int fd, int extra);

// The serial link to the simulator: discovery, exclusive use, line settings,
// the identify command, and the raw reads and writes with time-outs that are
// the only way the rest of the library talks to the device.
//
// One port at a time. Any thread may call any function here. The open port is
// guarded internally: DeviceClose (from the monitor or the connection thread)
// may run while another thread is inside a read or a write; that call then
// ends at once (it wakes from its wait) and reports what it had, and the
// descriptor is closed only after every such call has left it, so a
// descriptor number is never reused under a running read or write.
//
// Nothing here throws or writes a message of its own; a search that finds no
// device records why as the calling thread's last-failure reason and traces
// it (platform/trace.h: every port tried at debug level). Every wait loop is
// bounded by the current time-out (platform/deadline.h) and tolerates EINTR.
#pragma once

#include <atomic>

#include "device/fixed_paths.h"
#include "platform/event.h" // INFINITE, CSimpleCriticalSection
#include "platform/thread_annotations.h"

// Time-outs of reads and writes in milliseconds: 1000 and 2000 at load. The
// output pipeline uses read 0 (collect what has arrived) and write 2000 while
// it plays. Atomic: the play thread changes them while the receive thread reads.
extern std::atomic<unsigned int> g_nDeviceReadTimeout;
extern std::atomic<unsigned int> g_nDeviceWriteTimeout;

// Size of the port-path buffer (g_szDevicePath of the link).
constexpr unsigned int kDevicePathSize = 512;

// How a search, or the probe of one port, ended. Every result but PORT_OK
// comes with the calling thread's last-failure reason (platform/trace.h),
// which names the port and what was wrong with it.
enum PORT_RESULT {
    PORT_OK = 0,  // opened, locked and identified: the port stays open
    PORT_ABSENT,  // no such port; for a search of every port: none present
    PORT_REFUSED, // present, but it could not be opened, locked or set up, or
                  // it did not answer as the simulator does
    PORT_IN_USE,  // present and used by another process: its lock file names
                  // a live process, or the system refused the open as busy
};

// Up to tries attempts of FindDevice(port); after each failed attempt,
// including the last, it sleeps 1 second. true as soon as one succeeds.
// tries <= 0 makes no attempt and returns false at once.
bool DeviceConnect(int port, int tries);

// port -1: tries the ports in the system's order (Linux: ttyACM0 .. 127) and
// keeps the first that DoFindDevice accepts; any other value tries that port
// only. false when none was accepted, or when a port is already open (close
// it first).
bool FindDevice(int port);

// FindDevice with how it ended. A search of every port that finds no device
// reports the most telling port: one in use by another process, else the
// last one present that was refused, else PORT_ABSENT ("no port ... is
// present").
PORT_RESULT SearchDevice(int port);

// Opens, locks, configures and identifies one port (Linux: open read-write,
// O_NOCTTY | O_NONBLOCK; lock file; raw 115200 line; identify command). true:
// the port stays open and DeviceCheckPath(its path) holds. false: the port
// was not opened, was locked by a live process, is not a terminal, or did not
// answer the identify command; whatever was opened is closed and its lock
// released.
bool DoFindDevice(int port);

// Exclusive use of a port (Linux: the lock file of the lock-file pattern,
// created 0600 with O_EXCL, holding this process id in 4 bytes in host order,
// kept open while the port is open). A lock file whose process is gone (or
// names no process: an id <= 0, or this process's own id while this library
// holds no lock) is replaced; a file that names a live process, also of
// another user (kill reports EPERM), is left alone and the result is false.
// Lock files are opened without following symbolic links: a link in its place
// counts as locked. false also when the file cannot be created or written.
bool LockDevice(int port);
// Closes and deletes the lock file this library holds; nothing when none.
void UnlockDevice();

// Closes the open port: wakes and waits out every read and write that uses
// it, releases the lock, clears the path, closes the descriptor. Nothing when
// no port is open. Never blocks longer than the longest time a read or a
// write needs to notice the close (one piece of a write: a drain).
void DeviceClose();

// At unload, once no library thread uses the link any more: closes the port
// if one is open and releases what the link made for itself (Linux and
// macOS: the pipe that wakes waits; Windows: the close event), so that a
// library loaded and unloaded again and again leaves no descriptor behind.
// The link works again after it (an open makes them anew).
void DeviceReleaseAtUnload();

// A port is open. Says nothing about whether the device is still there.
bool DeviceIsConnected();

// The open port is still the device: Linux and macOS: it has shown no sign
// of a hang-up (poll reports no POLLHUP or POLLERR, no read returned 0, no
// call failed with EIO: any of these marks the port gone for good) and the
// node at its path is still the one that was opened (device and inode
// numbers of the path and of the descriptor agree); Windows: its device is
// among the present ones. false when no port is open.
bool DeviceIsAlive();

// Linux and macOS: waits up to ms for a sign that the open port has hung up
// (the descriptor's own poll, so it is seen within milliseconds). true at
// once when one is seen, when the port is marked gone, is being closed or
// none is open; false when ms passed without one. For the monitor.
bool DeviceWaitForHangUp(unsigned int ms);

// A port is open and its path equals path exactly; false for null.
bool DeviceCheckPath(const char* path);

// Copies the open port's path into out (size bytes, cut to fit); an empty
// text when none is open. false when out is null or size is 0.
bool DeviceGetPath(char* out, unsigned int size);

// Sets the read and write time-outs (milliseconds). INFINITE is accepted and
// means no time-out.
void DeviceSetTimeoutSetting(unsigned int readMs, unsigned int writeMs);

// Reads up to count bytes into buffer, waiting at most the read time-out for
// all of them (0: collect only what has arrived). Returns the bytes read
// (1..count); -1 when nothing arrived in time; 0 when no port is open, count
// <= 0 or buffer is null, when the read failed, when the other side has hung
// up (a read of 0, EIO, POLLHUP) before any byte came, when the port was
// marked gone earlier, or when the port was closed meanwhile.
int DeviceReadData(unsigned char* buffer, int count);

// Writes count bytes in pieces of at most 64, each drained before the next
// (the output queue watched until it is empty, never longer than the call's
// time-out), within the write time-out for the whole call. Returns the bytes
// written: count on success, fewer when the time-out passed (a piece that
// went into the port but did not drain in time counts as written), the port
// failed or hung up, or it was closed meanwhile; 0 when no port is open, count <= 0
// or buffer is null. flags is kept for the Windows backend (the streaming
// burst passes 0, every other caller 1) and not used here.
int DeviceWriteData(const unsigned char* buffer, int count, int flags);

// Cancels asynchronous requests on the port (aio_cancel). The library issues
// none, so this has no effect on a port in the state the link leaves it; the
// result of aio_cancel, or -1 when no port is open.
int DeviceCancelIO();

// The device's command lock: held from a command's request to its answer by
// every command exchange (the identify command here; the record read and
// write, the model query, the link-id exchange, stop, close and the static
// value in protocol/commands.h; the output start in engine/play.h). No other
// command and no output start gets between a request and its answer, where
// the device would take the bytes as part of the command: a record request
// followed by other bytes is a record write. The streaming bursts of a run
// are not commands and do not take it. Recursive. Taken after the API lock
// and the engine's locks, before IdentityLock; never held while waiting for
// a thread.
CSimpleCriticalSection& DeviceCommandLock();
#define g_DeviceCommandCriticalSection (DeviceCommandLock())

// Drops bytes that the device sent and nobody has read (tcflush of the input
// queue). Commands that expect a reply call it first, so that a late reply
// or a notification left from an earlier exchange is not taken for the
// answer. Nothing when no port is open. Inside a command's exchange.
void DeviceFlushInput() PULX_REQUIRES(g_DeviceCommandCriticalSection);

// The identify command: writes 0xAA (exactly one byte), reads 5 bytes into a
// zeroed buffer (exactly 5 must arrive) and returns true when they are "PU20"
// and a NUL. Under the command lock.
bool IsTargetDevice();

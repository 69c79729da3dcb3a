// What each system's backend of the serial link implements. The common part
// (serial.cpp: time-outs, DeviceConnect, the identify command) is written
// once against this list.
//
// Backends:
//   serial_posix.cpp  Linux and macOS: the open port and its guard, line
//                     settings, reads and writes with poll, close, flush;
//                     opening one numbered port, the liveness scan.
//   serial_linux.cpp  Linux: "/dev/ttyACM%d", lock files, the search order
//                     0..127.
//   serial_darwin.cpp macOS: "/dev/cu.usbmodem%d", TIOCEXCL, the search in
//                     the order of the present names, the I/O lock.
//   serial_win32.cpp  Windows: SetupAPI discovery, overlapped I/O.
//
// Of the functions of device/serial.h, every system provides: SearchDevice,
// LockDevice, UnlockDevice (its own discovery and exclusive use) and
// DoFindDevice, DeviceIsAlive, DeviceClose, DeviceIsConnected,
// DeviceCheckPath, DeviceGetPath, DeviceReadData, DeviceWriteData,
// DeviceCancelIO, DeviceFlushInput (the POSIX systems share these in
// serial_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/serial.h"
#include "platform/trace.h"

// Applies new time-outs to the open port, where the system keeps them in the
// port (Windows: COMMTIMEOUTS and SetupComm); the POSIX systems read the
// variables at every call and do nothing here. Called by
// DeviceSetTimeoutSetting after the variables are set.
void SysApplyTimeouts(unsigned int readMs, unsigned int writeMs);

// The outcome of a search over several ports (serial.cpp): fed the result
// of every port tried, in order; keeps the reason of the most telling one.
class CPortSearch {
public:
    // Notes one port's result (the calling thread's last-failure reason
    // describes it); true when it ends the search (PORT_OK).
    bool Note(PORT_RESULT result);
    // How the search ended: PORT_OK once a port was accepted; otherwise a
    // port in use by another process, else the last refused one, whose
    // reason becomes the calling thread's last-failure reason again; else
    // PORT_ABSENT with the reason "no port <nothingPresent> is present".
    PORT_RESULT Finish(const char* nothingPresent);

private:
    PORT_RESULT m_result = PORT_ABSENT;
    char m_szReason[kTraceReasonSize] = "";
};

#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
#include "platform/event.h"

// macOS: taken by every read and write for its whole length, so that reads
// and writes of the port never overlap (serial_darwin.cpp).
CSimpleCriticalSection& DeviceIOCriticalSection();
#define g_DeviceIOCriticalSection (DeviceIOCriticalSection())
#endif

#if defined(_WIN32)
// ---- Windows test entry (serial_win32.cpp) -------------------------------------

// Opens the named port (for instance "\\\\.\\COM9") directly, with the time-outs
// and the identify command of the discovery; SetupAPI lists no port that is
// not a USB device, such as the one a test maps onto a pseudo-terminal. true:
// the port stays open as the link's port. false when a port is open already
// or the port cannot be opened or does not answer.
bool SerialOpenNamedPort(const char* path);

// With a path, discovery (FindDevice, and the liveness check DeviceIsAlive)
// looks at that one port instead of the USB devices that SetupAPI lists: the
// port counts as present while it can be found (opened, or refused as in
// use), and its number is the one in its name. null or "" restores SetupAPI. Not thread-safe: call it
// while no device thread runs.
void SerialSetNamedPort(const char* path);

// The port number in a device's friendly name: the decimal number after
// "COM", which must end the name or be followed by ")" ("USB Serial Device
// (COM7)" gives 7); -1 when there is none or null.
int PortNumberOfFriendlyName(const char* name);
#endif

#if !defined(_WIN32) && !defined(__APPLE__) && !defined(PULX_DARWIN_VARIANT)
// The simulator's USB ids.
constexpr uint16_t kDeviceVendorId = 0x04D8;
constexpr uint16_t kDeviceProductId = 0x000A;

// A sysfs id file's content (size bytes, not NUL-terminated): exactly four
// hexadecimal digits, optionally followed by one newline. false otherwise.
bool ParseUsbIdText(const char* text, size_t size, uint16_t* id);
#endif

#if !defined(_WIN32)
// ---- provided by serial_posix.cpp for the POSIX discovery backends ----------

// Opens path read-write with O_NOCTTY, O_NONBLOCK and O_CLOEXEC and makes it
// the open port (the path is not yet published: DeviceCheckPath stays false).
// false when a port is already open (*error EALREADY) or the open fails
// (*error its errno: ENOENT for a port that is not there, EBUSY for one in
// exclusive use elsewhere); error may be null.
bool SerialOpenPort(const char* path, int* error = nullptr);

// DoFindDevice with how it ended (the backends' searches use it): open,
// exclusive use (SysLockPort), line settings, identify.
PORT_RESULT SerialProbePort(int port);

// The open port's descriptor, or -1; for the lock of the darwin backend,
// which works on the descriptor.
int SerialPortDescriptor();

// Applies the raw 115200 line settings to the open port (tcgetattr, the
// changes, tcsetattr TCSANOW). false when no port is open or the port is not
// a terminal.
bool SerialConfigurePort();

// Publishes path as the open port's path (after a successful identify).
void SerialSetPath(const char* path);

// Calls fn(path, context) for every present port name (the port directory's
// entries that start with the port prefix, as full paths), until fn returns
// true. false when the directory cannot be read, else true.
bool SerialForEachPortName(bool (*fn)(const char* path, void* context), void* context);

// ---- provided by each POSIX discovery backend ---------------------------------

// Whether the port may be tried at all, asked before it is opened: anything
// written to it, even the identify command, reaches whatever device it is.
// Linux: a port whose USB device (sysfs: TtyClassDirectory()/ttyACM<N>/
// device/..) has ids other than the simulator's 04d8:000a is PORT_REFUSED
// with the ids in the reason, as is one whose id files cannot be read as
// ids; a port without USB ids (a pseudo-terminal) is PORT_OK. macOS: PORT_OK.
PORT_RESULT SysCheckPortIds(int port);

// LockDevice with how it ended: PORT_OK (locked), PORT_IN_USE (another live
// process holds the port) or PORT_REFUSED, the reason recorded.
PORT_RESULT SysLockPort(int port);

// Releases the port's exclusive use just before its descriptor is closed
// (Linux: UnlockDevice; macOS: the record-lock release on fd). Called by
// DeviceClose with the port guard held and no read or write running.
void SysReleasePortLock(int fd);
#endif

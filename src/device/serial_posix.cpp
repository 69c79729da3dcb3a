// The open port on Linux and macOS: its guard, line settings, reads and
// writes with poll, flush, cancel and close.
//
// Every read and write holds a use of the port for its length. DeviceClose
// marks the port closing, wakes the users through a pipe that every wait
// also watches, waits until the last use is given back and only then closes
// the descriptor: no call ever reads from or writes to a descriptor number
// that has been closed and perhaps reused. poll is used rather than select,
// so that a descriptor above FD_SETSIZE works too.
//
// A port is alive while the descriptor it opened is: any sign of a hang-up
// (poll reports POLLHUP or POLLERR, a read returns 0, a call fails with EIO)
// marks it gone for good, and so does another node at its name (a device
// plugged in again while the old descriptor was still open). Every wait
// then ends at once; the monitor, which watches the descriptor, closes it.
#include <aio.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "device/serial.h"
#include "device/serial_sys.h"
#include "platform/deadline.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// All constant-initialised, so the link works before static constructors and
// after static destructors (threads may still run while the process exits).
pthread_mutex_t g_PortMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_PortIdle = PTHREAD_COND_INITIALIZER; // users reached 0, or a close ended
std::atomic<int> g_hDevice{-1};                      // the open port; -1 when none
std::atomic<bool> g_bPortClosing{false};             // DeviceClose is waiting for the users
int g_nPortUsers = 0;                                // reads and writes inside the port
char g_szDevicePath[kDevicePathSize];                // published after identify; under the mutex
int g_WakePipe[2] = {-1, -1};                        // written by DeviceClose, watched by every wait
std::atomic<bool> g_bPortGone{false};                // the open port has hung up or failed with EIO
struct stat g_OpenedNode;                            // the open port's node as opened; under the mutex

constexpr int kPieceSize = 64;
constexpr unsigned int kRetrySleepMs = 10;
constexpr int kDrainPollMs = 2; // between looks at the output queue

// Takes a use of the open port for the length of a scope; fd is -1 when no
// port is open or it is being closed.
class CPortUse {
public:
    CPortUse()
    {
        pthread_mutex_lock(&g_PortMutex);
        int fd = g_hDevice.load();
        if (fd >= 0 && !g_bPortClosing.load()) {
            m_fd = fd;
            ++g_nPortUsers;
        }
        pthread_mutex_unlock(&g_PortMutex);
    }
    ~CPortUse()
    {
        if (m_fd < 0) {
            return;
        }
        pthread_mutex_lock(&g_PortMutex);
        if (--g_nPortUsers == 0) {
            pthread_cond_broadcast(&g_PortIdle);
        }
        pthread_mutex_unlock(&g_PortMutex);
    }
    int Fd() const { return m_fd; }
    CPortUse(const CPortUse&) = delete;
    CPortUse& operator=(const CPortUse&) = delete;

private:
    int m_fd = -1;
};

// One read or write: a use of the port and the deadline of its time-out.
struct PORT_CALL {
    explicit PORT_CALL(unsigned int timeout)
        : Infinite(timeout == INFINITE), Deadline(timeout == INFINITE ? 0 : timeout)
    {
    }
    int Fd() const { return Use.Fd(); }
    CPortUse Use;
    const bool Infinite;
    const CDeadline Deadline;
};

// poll time-out for what is left of a deadline; -1 for no time-out.
int PollTimeout(const PORT_CALL& call)
{
    if (call.Infinite) {
        return -1;
    }
    unsigned int ms = call.Deadline.RemainingMs();
    return ms > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void RetrySleep(const PORT_CALL& call)
{
    unsigned int ms = kRetrySleepMs;
    if (!call.Infinite) {
        unsigned int left = call.Deadline.RemainingMs();
        if (left < ms) {
            ms = left;
        }
    }
    if (ms > 0) {
        SleepEx(ms);
    }
}

// What one wait for the port found.
enum WAIT_RESULT { WAIT_READY, WAIT_TIMEOUT, WAIT_FAILED, WAIT_CLOSING };

// Marks the open port gone (called by a user of it, so the port is open and
// the pipe valid). The first sign wakes every wait, the monitor's among them.
void NotePortGone()
{
    if (g_bPortGone.exchange(true)) {
        return;
    }
    const unsigned char wake = 1;
    if (write(g_WakePipe[1], &wake, 1) < 0) {
        // The pipe is full: a wake-up is pending already.
    }
}

// A failed call on the port: EIO (and the errors of a vanished device) means
// the device has gone.
void NoteFailure(int error)
{
    if (error == EIO || error == ENXIO || error == ENODEV) {
        NotePortGone();
    }
}

bool IsHangUp(short revents)
{
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

WAIT_RESULT WaitForPort(const PORT_CALL& call, short events)
{
    const int fd = call.Fd();
    for (;;) {
        if (g_bPortClosing.load()) {
            return WAIT_CLOSING;
        }
        if (g_bPortGone.load()) {
            return WAIT_FAILED;
        }
        pollfd fds[2] = {{fd, events, 0}, {g_WakePipe[0], POLLIN, 0}};
        int r = poll(fds, 2, PollTimeout(call));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WAIT_TIMEOUT; // a failed wait ends the call as a time-out does
        }
        if (r == 0) {
            return WAIT_TIMEOUT;
        }
        if (fds[1].revents != 0) {
            return g_bPortGone.load() ? WAIT_FAILED : WAIT_CLOSING;
        }
        // With a hang-up, what arrived before it may still be read.
        if (IsHangUp(fds[0].revents)) {
            NotePortGone();
        }
        if ((fds[0].revents & events) != 0) {
            return WAIT_READY;
        }
        return WAIT_FAILED; // POLLHUP, POLLERR or POLLNVAL alone: the other side is gone
    }
}

void DrainWakePipe()
{
    unsigned char scratch[16];
    while (read(g_WakePipe[0], scratch, sizeof scratch) > 0) {
    }
}

// Waits until the bytes written have left the port (the output queue is
// empty), within the call's time-out: tcdrain has no limit, and a device that
// stops taking data would hold it for good. false when the time-out ran out,
// the port failed or it is being closed.
bool Drain(const PORT_CALL& call)
{
    for (;;) {
        int queued = 0;
        if (ioctl(call.Fd(), TIOCOUTQ, &queued) != 0) {
            if (errno == EINTR) {
                continue;
            }
            NoteFailure(errno);
            return !g_bPortGone.load(); // no queue to look at: nothing to wait for
        }
        if (queued <= 0) {
            return true;
        }
        if (g_bPortClosing.load() || g_bPortGone.load() || (!call.Infinite && call.Deadline.Expired())) {
            return false;
        }
        int ms = PollTimeout(call);
        pollfd wake{g_WakePipe[0], POLLIN, 0};
        poll(&wake, 1, ms < 0 || ms > kDrainPollMs ? kDrainPollMs : ms);
    }
}

} // namespace

void SysApplyTimeouts(unsigned int, unsigned int) {}

bool SerialOpenPort(const char* path, int* error)
{
    int scratch = 0;
    if (error == nullptr) {
        error = &scratch;
    }
    *error = EINVAL;
    if (path == nullptr) {
        return false;
    }
    pthread_mutex_lock(&g_PortMutex);
    bool ok = false;
    *error = EALREADY;
    if (g_WakePipe[0] < 0) {
        int fds[2];
        if (pipe(fds) == 0) {
            for (int fd : fds) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
            g_WakePipe[0] = fds[0];
            g_WakePipe[1] = fds[1];
        }
    }
    if (g_WakePipe[0] >= 0 && g_hDevice.load() < 0 && !g_bPortClosing.load()) {
        int fd;
        do {
            fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            g_szDevicePath[0] = '\0';
            if (fstat(fd, &g_OpenedNode) != 0) {
                std::memset(&g_OpenedNode, 0, sizeof g_OpenedNode);
            }
            g_bPortGone.store(false);
            g_hDevice.store(fd);
            ok = true;
            *error = 0;
        } else {
            *error = errno;
        }
    }
    pthread_mutex_unlock(&g_PortMutex);
    return ok;
}

int SerialPortDescriptor()
{
    return g_hDevice.load();
}

bool SerialConfigurePort()
{
    CPortUse use;
    int fd = use.Fd();
    if (fd < 0) {
        return false;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        NoteFailure(errno);
        return false;
    }
    tio.c_iflag |= IGNPAR;
    tio.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    // The protocol uses no modem lines: with CLOCAL cleared a dropped
    // carrier would hang the port up while the device is still there.
    tio.c_cflag |= CLOCAL;
    tio.c_lflag = 0;
    tio.c_cc[VEOF] = 4;
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        NoteFailure(errno);
        return false;
    }
    return true;
}

void SerialSetPath(const char* path)
{
    pthread_mutex_lock(&g_PortMutex);
    if (g_hDevice.load() >= 0 && path != nullptr) {
        std::snprintf(g_szDevicePath, sizeof g_szDevicePath, "%s", path);
    }
    pthread_mutex_unlock(&g_PortMutex);
}

bool SerialForEachPortName(bool (*fn)(const char* path, void* context), void* context)
{
    const char* directory = PortDirectory();
    const char* prefix = PortNamePrefix();
    size_t prefixLength = std::strlen(prefix);
    DIR* dir = opendir(directory);
    if (dir == nullptr) {
        return false;
    }
    char path[kDevicePathSize];
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix, prefixLength) != 0) {
            continue;
        }
        int n = std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            continue;
        }
        if (fn(path, context)) {
            break;
        }
    }
    closedir(dir);
    return true;
}

void DeviceClose()
{
    pthread_mutex_lock(&g_PortMutex);
    while (g_bPortClosing.load()) { // another thread is closing: wait for it to finish
        pthread_cond_wait(&g_PortIdle, &g_PortMutex);
    }
    int fd = g_hDevice.load();
    if (fd < 0) {
        pthread_mutex_unlock(&g_PortMutex);
        return;
    }
    g_bPortClosing.store(true);
    const unsigned char wake = 1;
    if (write(g_WakePipe[1], &wake, 1) < 0) {
        // The pipe is full: a wake-up is pending already.
    }
    while (g_nPortUsers > 0) {
        pthread_cond_wait(&g_PortIdle, &g_PortMutex);
    }
    SysReleasePortLock(fd);
    g_szDevicePath[0] = '\0';
    CloseHandle(fd);
    g_hDevice.store(-1);
    DrainWakePipe();
    g_bPortClosing.store(false);
    pthread_cond_broadcast(&g_PortIdle);
    pthread_mutex_unlock(&g_PortMutex);
}

void DeviceReleaseAtUnload()
{
    DeviceClose();
    pthread_mutex_lock(&g_PortMutex);
    // A port opened meanwhile keeps the pipe: its waits watch it.
    if (g_hDevice.load() < 0 && g_WakePipe[0] >= 0) {
        close(g_WakePipe[0]);
        close(g_WakePipe[1]);
        g_WakePipe[0] = -1;
        g_WakePipe[1] = -1;
    }
    pthread_mutex_unlock(&g_PortMutex);
}

bool DeviceIsConnected()
{
    return g_hDevice.load() >= 0;
}

bool DeviceCheckPath(const char* path)
{
    if (path == nullptr) {
        return false;
    }
    pthread_mutex_lock(&g_PortMutex);
    bool same = g_hDevice.load() >= 0 && g_szDevicePath[0] != '\0' && std::strcmp(path, g_szDevicePath) == 0;
    pthread_mutex_unlock(&g_PortMutex);
    return same;
}

bool DeviceGetPath(char* out, unsigned int size)
{
    if (out == nullptr || size == 0) {
        return false;
    }
    pthread_mutex_lock(&g_PortMutex);
    std::snprintf(out, size, "%s", g_hDevice.load() >= 0 ? g_szDevicePath : "");
    pthread_mutex_unlock(&g_PortMutex);
    return true;
}

int DeviceReadData(unsigned char* buffer, int count)
{
    if (buffer == nullptr || count <= 0) {
        return 0;
    }
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    CAutoCriticalSection io(g_DeviceIOCriticalSection);
#endif
    PORT_CALL call(g_nDeviceReadTimeout.load());
    if (call.Fd() < 0) {
        return 0;
    }
    int total = 0;
    bool timedOut = false;
    while (total < count) {
        WAIT_RESULT wait = WaitForPort(call, POLLIN);
        if (wait == WAIT_TIMEOUT) {
            timedOut = true;
            break;
        }
        if (wait != WAIT_READY) {
            break;
        }
        ssize_t n = read(call.Fd(), buffer + total, static_cast<size_t>(count - total));
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n == 0) {
            NotePortGone(); // a terminal reads 0 only once it has hung up
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            RetrySleep(call);
            continue;
        }
        NoteFailure(errno); // EIO and the like: the device has gone
        break;
    }
    if (total > 0) {
        return total;
    }
    return timedOut ? -1 : 0;
}

int DeviceWriteData(const unsigned char* buffer, int count, int)
{
    if (buffer == nullptr || count <= 0) {
        return 0;
    }
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    CAutoCriticalSection io(g_DeviceIOCriticalSection);
#endif
    PORT_CALL call(g_nDeviceWriteTimeout.load());
    if (call.Fd() < 0) {
        return 0;
    }
    int total = 0;
    while (total < count) {
        if (WaitForPort(call, POLLOUT) != WAIT_READY) {
            break;
        }
        int piece = count - total < kPieceSize ? count - total : kPieceSize;
        ssize_t n = write(call.Fd(), buffer + total, static_cast<size_t>(piece));
        if (n > 0) {
            total += static_cast<int>(n);
            if (!Drain(call)) {
                break;
            }
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!call.Infinite && call.Deadline.Expired()) {
                break;
            }
            RetrySleep(call);
            continue;
        }
        if (n < 0) {
            NoteFailure(errno);
        }
        break;
    }
    return total;
}

int DeviceCancelIO()
{
    CPortUse use;
    if (use.Fd() < 0) {
        return -1;
    }
    return aio_cancel(use.Fd(), nullptr);
}

void DeviceFlushInput()
{
    CPortUse use;
    if (use.Fd() >= 0 && tcflush(use.Fd(), TCIFLUSH) != 0) {
        NoteFailure(errno);
    }
}

// Open, lock (the system's exclusive use), configure, identify. A port that
// is passed over is routine in a search: its reason is traced at debug level.
PORT_RESULT SerialProbePort(int port)
{
    char path[kDevicePathSize];
    if (port < 0 || !FormatFixedPath(path, sizeof path, PortPathPattern(), port)) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: no port path of the pattern %s", port, PortPathPattern());
        return PORT_REFUSED;
    }
    const PORT_RESULT candidate = SysCheckPortIds(port);
    if (candidate != PORT_OK) {
        return candidate;
    }
    int error = 0;
    if (!SerialOpenPort(path, &error)) {
        if (error == ENOENT) {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d (%s) does not exist", port, path);
            return PORT_ABSENT;
        }
        if (error == EBUSY) {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d is in use by another process (%s: %s)", port, path,
                               std::strerror(error));
            return PORT_IN_USE;
        }
        if (error == EALREADY) {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: not tried, a port is open already", port);
        } else {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d (%s) cannot be opened: %s", port, path, std::strerror(error));
        }
        return PORT_REFUSED;
    }
    const PORT_RESULT locked = SysLockPort(port);
    if (locked != PORT_OK) {
        DeviceClose();
        return locked;
    }
    DeviceCancelIO();
    if (!SerialConfigurePort()) {
        DeviceClose();
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d (%s) is not a terminal (its line cannot be set)", port, path);
        return PORT_REFUSED;
    }
    if (!IsTargetDevice()) {
        DeviceClose();
        char identify[kTraceReasonSize];
        std::snprintf(identify, sizeof identify, "%s", TraceLastFailure());
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d (%s): %s", port, path, identify);
        return PORT_REFUSED;
    }
    SerialSetPath(path);
    return PORT_OK;
}

bool DoFindDevice(int port)
{
    return SerialProbePort(port) == PORT_OK;
}

bool DeviceIsAlive()
{
    char path[kDevicePathSize];
    struct stat opened {};
    {
        CPortUse use;
        if (use.Fd() < 0 || g_bPortGone.load()) {
            return false;
        }
        pollfd port{use.Fd(), 0, 0}; // hang-up and errors are reported whatever is asked
        int r;
        do {
            r = poll(&port, 1, 0);
        } while (r < 0 && errno == EINTR);
        if (r > 0 && IsHangUp(port.revents)) {
            NotePortGone();
            return false;
        }
        pthread_mutex_lock(&g_PortMutex);
        std::snprintf(path, sizeof path, "%s", g_szDevicePath);
        opened = g_OpenedNode;
        pthread_mutex_unlock(&g_PortMutex);
    }
    // The node at the name must still be the one opened: a device that came
    // back while the old descriptor was open is another terminal there.
    struct stat current {};
    if (path[0] == '\0' || stat(path, &current) != 0) {
        return false;
    }
    return current.st_rdev == opened.st_rdev && current.st_dev == opened.st_dev && current.st_ino == opened.st_ino;
}

bool DeviceWaitForHangUp(unsigned int ms)
{
    CPortUse use;
    if (use.Fd() < 0) {
        return true;
    }
    CDeadline deadline(ms);
    for (;;) {
        if (g_bPortGone.load() || g_bPortClosing.load()) {
            return true;
        }
        unsigned int left = deadline.RemainingMs();
        if (left == 0) {
            return false;
        }
        pollfd fds[2] = {{use.Fd(), 0, 0}, {g_WakePipe[0], POLLIN, 0}};
        int r = poll(fds, 2, left > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(left));
        if (r < 0 && errno != EINTR) {
            return false;
        }
        if (r > 0 && IsHangUp(fds[0].revents)) {
            NotePortGone();
            return true;
        }
        if (r > 0 && fds[1].revents != 0) {
            return true; // closing, or marked gone
        }
    }
}

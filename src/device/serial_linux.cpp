// Discovery, lock files and liveness on Linux: the simulator is a CDC ACM
// port "/dev/ttyACM<N>", used exclusively through a lock file that holds the
// owner's process id.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/serial.h"
#include "device/serial_sys.h"
#include "platform/trace.h"

namespace {

constexpr int kLastSearchedPort = 127;

pthread_mutex_t g_LockMutex = PTHREAD_MUTEX_INITIALIZER;
char g_szLockFilePath[kDevicePathSize]; // the lock file held; empty when none
int g_nLockFile = -1;                   // its descriptor; -1 when none

// Whether the process that a lock file names still exists. EPERM means it
// exists but belongs to another user. Ids that name no single process (0 and
// negative ones address process groups) and this process's own id (this
// library holds no lock when it asks, so the file was left by an earlier
// process with the same id) count as gone.
bool IsLockOwnerAlive(int32_t pid)
{
    if (pid <= 0 || pid == static_cast<int32_t>(getpid())) {
        return false;
    }
    if (kill(static_cast<pid_t>(pid), 0) == 0) {
        return true;
    }
    return errno == EPERM;
}

int OpenNoFollow(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t ReadAt(int fd, void* buffer, size_t size)
{
    ssize_t n;
    do {
        n = pread(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t WriteAll(int fd, const void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Deletes the stale lock file open as fd, unless the path meanwhile names
// another file (another process took the port over first).
void RemoveStaleLock(int fd, const char* path)
{
    struct stat opened {};
    struct stat current {};
    if (fstat(fd, &opened) == 0 && lstat(path, &current) == 0 && opened.st_dev == current.st_dev &&
        opened.st_ino == current.st_ino) {
        unlink(path);
    }
}

// Reads a sysfs id file. 1: *id holds the id; 0: there is no such file (no
// USB device above the port); -1: it is there but holds no id.
int ReadUsbIdFile(const char* path, uint16_t* id)
{
    int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    }
    char text[16];
    ssize_t n = ReadAt(fd, text, sizeof text);
    close(fd);
    return n > 0 && ParseUsbIdText(text, static_cast<size_t>(n), id) ? 1 : -1;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool ParseUsbIdText(const char* text, size_t size, uint16_t* id)
{
    if (text == nullptr || id == nullptr || size < 4 || size > 5 || (size == 5 && text[4] != '\n')) {
        return false;
    }
    unsigned int value = 0;
    for (size_t i = 0; i < 4; ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0) {
            return false;
        }
        value = value << 4 | static_cast<unsigned int>(digit);
    }
    *id = static_cast<uint16_t>(value);
    return true;
}

PORT_RESULT SysCheckPortIds(int port)
{
    // TTY/device is the ACM interface; its parent, the USB device, holds the ids.
    char vendorPath[kDevicePathSize];
    char productPath[kDevicePathSize];
    int n = std::snprintf(vendorPath, sizeof vendorPath, "%s/%s%d/device/../idVendor", TtyClassDirectory(),
                          PortNamePrefix(), port);
    int m = std::snprintf(productPath, sizeof productPath, "%s/%s%d/device/../idProduct", TtyClassDirectory(),
                          PortNamePrefix(), port);
    if (n < 0 || m < 0 || static_cast<unsigned int>(n) >= sizeof vendorPath ||
        static_cast<unsigned int>(m) >= sizeof productPath) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: no sysfs path under %s", port, TtyClassDirectory());
        return PORT_REFUSED;
    }
    uint16_t vendor = 0;
    uint16_t product = 0;
    const int haveVendor = ReadUsbIdFile(vendorPath, &vendor);
    const int haveProduct = ReadUsbIdFile(productPath, &product);
    if (haveVendor == 0 && haveProduct == 0) {
        return PORT_OK; // not a USB device: a pseudo-terminal or the like
    }
    if (haveVendor != 1 || haveProduct != 1) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: its USB ids (%s, idProduct) cannot be read: not tried", port,
                           vendorPath);
        return PORT_REFUSED;
    }
    if (vendor != kDeviceVendorId || product != kDeviceProductId) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d is USB device %04x:%04x, not the simulator (%04x:%04x): not tried",
                           port, vendor, product, kDeviceVendorId, kDeviceProductId);
        return PORT_REFUSED;
    }
    return PORT_OK;
}

PORT_RESULT SysLockPort(int port)
{
    char path[kDevicePathSize];
    if (!FormatFixedPath(path, sizeof path, LockFilePattern(), port)) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: no lock file path of the pattern %s", port, LockFilePattern());
        return PORT_REFUSED;
    }
    pthread_mutex_lock(&g_LockMutex);
    PORT_RESULT result = PORT_REFUSED;
    bool explained = false; // the reason is recorded
    if (g_nLockFile >= 0) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: this library holds the lock %s already", port, g_szLockFilePath);
        explained = true;
    }
    int shortContent = -1; // bytes of a lock file too short to hold an id, at the last look
    for (int attempt = 0; attempt < 2 && g_nLockFile < 0; ++attempt) {
        int fd = OpenNoFollow(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            int32_t pid = static_cast<int32_t>(getpid());
            if (WriteAll(fd, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) {
                g_nLockFile = fd;
                std::snprintf(g_szLockFilePath, sizeof g_szLockFilePath, "%s", path);
                result = PORT_OK;
            } else {
                PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: lock file %s cannot be written: %s", port, path,
                                   std::strerror(errno));
                close(fd);
                unlink(path);
            }
            explained = true;
            break;
        }
        if (errno != EEXIST) {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: lock file %s cannot be created: %s", port, path,
                               std::strerror(errno));
            explained = true;
            break;
        }
        // The file exists. Non-blocking, so that a FIFO in its place cannot
        // hold the read; a symbolic link fails to open (O_NOFOLLOW).
        fd = OpenNoFollow(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) {
                continue; // removed meanwhile: try to create it again
            }
            if (errno == ELOOP) {
                PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: lock file %s is a symbolic link (counts as locked)", port,
                                   path);
            } else {
                PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: lock file %s cannot be opened: %s (counts as locked)",
                                   port, path, std::strerror(errno));
            }
            explained = true;
            break;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: lock file %s is not a regular file (counts as locked)", port,
                               path);
            explained = true;
            break;
        }
        int32_t pid = 0;
        ssize_t n = ReadAt(fd, &pid, sizeof pid);
        if (n == static_cast<ssize_t>(sizeof pid)) {
            if (IsLockOwnerAlive(pid)) {
                close(fd);
                PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d is in use by process %ld (lock file %s)", port,
                                   static_cast<long>(pid), path);
                result = PORT_IN_USE;
                explained = true;
                break;
            }
            RemoveStaleLock(fd, path);
            PULX_TRACE_DEBUG("port %d: lock file %s of process %ld, which has ended, taken over", port, path,
                             static_cast<long>(pid));
            shortContent = -1;
        } else {
            // Fewer than 4 bytes: the owner may be writing it; look again.
            shortContent = n < 0 ? 0 : static_cast<int>(n);
        }
        close(fd);
    }
    if (result != PORT_OK && !explained) {
        if (shortContent >= 0) {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: lock file %s holds %d bytes, no process id (counts as locked)",
                               port, path, shortContent);
        } else {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: lock file %s changed under every attempt to take it (counts as locked)",
                               port, path);
        }
    }
    pthread_mutex_unlock(&g_LockMutex);
    return result;
}

bool LockDevice(int port)
{
    return SysLockPort(port) == PORT_OK;
}

void UnlockDevice()
{
    pthread_mutex_lock(&g_LockMutex);
    if (g_nLockFile >= 0) {
        close(g_nLockFile);
        g_nLockFile = -1;
        unlink(g_szLockFilePath);
        g_szLockFilePath[0] = '\0';
    }
    pthread_mutex_unlock(&g_LockMutex);
}

void SysReleasePortLock(int)
{
    UnlockDevice();
}

PORT_RESULT SearchDevice(int port)
{
    if (DeviceIsConnected()) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "not searched: a port is open already");
        return PORT_REFUSED;
    }
    if (port != -1) {
        return SerialProbePort(port);
    }
    CPortSearch search;
    for (int n = 0; n <= kLastSearchedPort; ++n) {
        if (search.Note(SerialProbePort(n))) {
            break;
        }
    }
    return search.Finish(PortListPattern());
}

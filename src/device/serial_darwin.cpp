// Discovery, exclusive use and liveness on macOS: the simulator is a CDC ACM
// port "/dev/cu.usbmodem<N>". The port is kept for this process by the
// terminal's exclusive-use mode (TIOCEXCL) instead of a lock file; a further
// open of it fails with EBUSY until the descriptor is closed. The search goes
// through the present port names in the order a directory listing prints
// them, each number read back from its name.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device/serial.h"
#include "device/serial_sys.h"
#include "platform/persistent.h"
#include "platform/trace.h"

namespace {
struct DeviceIOCriticalSectionTag;
} // namespace

CSimpleCriticalSection& DeviceIOCriticalSection()
{
    // Constant storage and never destroyed: reads and writes of threads that
    // still run while the process exits find the lock intact.
    return Persistent<DeviceIOCriticalSectionTag, CSimpleCriticalSection>();
}

namespace {

// The most names one search looks at; a Mac has a handful.
constexpr int kMaxListedPorts = 256;

// Releases any record lock of this process on the port's file. A port of
// this library carries none of its own; the release keeps a lock taken on
// the same device by other code of the host from outliving our descriptor.
void ReleaseRecordLock(int fd)
{
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    unlock.l_start = 0;
    unlock.l_len = 0; // the whole file
    while (fcntl(fd, F_SETLK, &unlock) != 0 && errno == EINTR) {
    }
}

// The number of a port path: the decimal digits after the port pattern's
// prefix ("/dev/cu.usbmodem"), which must make up the rest of the name.
// -1 for any other name (cu.usbmodemFD131 has no number of this form).
int PortNumberOfPath(const char* path)
{
    const char* pattern = PortPathPattern();
    const char* mark = std::strstr(pattern, "%d");
    if (mark == nullptr) {
        return -1;
    }
    size_t prefixLength = static_cast<size_t>(mark - pattern);
    if (std::strncmp(path, pattern, prefixLength) != 0) {
        return -1;
    }
    const char* digits = path + prefixLength;
    if (*digits < '0' || *digits > '9') {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(digits, &end, 10);
    if (errno != 0 || *end != '\0' || number > 0x7FFFFFFF) {
        return -1;
    }
    return static_cast<int>(number);
}

struct PORT_LIST {
    char Names[kMaxListedPorts][16]; // the decimal text of each number, for the listing order
    int Numbers[kMaxListedPorts];
    int Count;
};

bool CollectPort(const char* path, void* context)
{
    PORT_LIST* list = static_cast<PORT_LIST*>(context);
    int number = PortNumberOfPath(path);
    if (number < 0 || list->Count == kMaxListedPorts) {
        return false;
    }
    const char* digits = path + std::strlen(path);
    while (digits > path && digits[-1] >= '0' && digits[-1] <= '9') {
        --digits;
    }
    std::strncpy(list->Names[list->Count], digits, sizeof list->Names[0] - 1);
    list->Names[list->Count][sizeof list->Names[0] - 1] = '\0';
    list->Numbers[list->Count] = number;
    ++list->Count;
    return false;
}

// The listing order of "/bin/ls /dev/cu.usbmodem*": names sorted as text,
// so cu.usbmodem12 comes before cu.usbmodem3. The names share the prefix,
// so the digits decide. Insertion sort: the list is short.
void SortAsListed(PORT_LIST& list)
{
    for (int i = 1; i < list.Count; ++i) {
        char name[16];
        std::memcpy(name, list.Names[i], sizeof name);
        int number = list.Numbers[i];
        int j = i;
        while (j > 0 && std::strcmp(list.Names[j - 1], name) > 0) {
            std::memcpy(list.Names[j], list.Names[j - 1], sizeof name);
            list.Numbers[j] = list.Numbers[j - 1];
            --j;
        }
        std::memcpy(list.Names[j], name, sizeof name);
        list.Numbers[j] = number;
    }
}

} // namespace

// The ports are found by name; their USB ids are not looked at here.
PORT_RESULT SysCheckPortIds(int)
{
    return PORT_OK;
}

PORT_RESULT SysLockPort(int port)
{
    int fd = SerialPortDescriptor();
    if (fd < 0) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: no port is open to take for exclusive use", port);
        return PORT_REFUSED;
    }
    int rc;
    do {
        rc = ioctl(fd, TIOCEXCL);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "port %d: exclusive use (TIOCEXCL) refused: %s", port, std::strerror(errno));
        return PORT_REFUSED;
    }
    return PORT_OK;
}

bool LockDevice(int port)
{
    return SysLockPort(port) == PORT_OK;
}

// Before the close: the record lock is released and the exclusive use ended.
// Closing ends it too where the close is the terminal's last; a port whose
// other end stays open (a pseudo-terminal) would otherwise stay barred.
void UnlockDevice()
{
    int fd = SerialPortDescriptor();
    if (fd >= 0) {
        SysReleasePortLock(fd);
    }
}

void SysReleasePortLock(int fd)
{
    ReleaseRecordLock(fd);
    while (ioctl(fd, TIOCNXCL) != 0 && errno == EINTR) {
    }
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
    // About 5 KB: kept off the stack of the connection thread.
    PORT_LIST* list = static_cast<PORT_LIST*>(std::malloc(sizeof(PORT_LIST)));
    if (list == nullptr) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "not searched: no memory for the list of ports");
        return PORT_REFUSED;
    }
    list->Count = 0;
    CPortSearch search;
    if (SerialForEachPortName(CollectPort, list)) {
        SortAsListed(*list);
        for (int i = 0; i < list->Count; ++i) {
            if (search.Note(SerialProbePort(list->Numbers[i]))) {
                break;
            }
        }
    }
    std::free(list);
    return search.Finish(PortListPattern());
}

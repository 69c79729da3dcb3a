// The serial link on Windows: discovery through SetupAPI among the present
// USB device interfaces, the open port with its time-outs (COMMTIMEOUTS and
// SetupComm), and reads and writes as overlapped requests.
//
// The port is opened for overlapped I/O. A synchronous handle would serialise
// the receive thread's reads with the play thread's writes and could not be
// woken by a close; here every request is bounded by the link's own time-out
// as well as the port's COMMTIMEOUTS, a request that is still running at the
// time-out (or when the port closes) is cancelled, and the call returns only
// once the request has ended, so no request outlives the buffer it was given.
//
// Every read and write holds a use of the port; DeviceClose wakes them, waits
// until the last use is given back and only then closes the handle.
#include "platform/windows_win32.h"
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/serial.h"
#include "device/serial_sys.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: the interface class of USB devices.
const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The simulator's USB vendor and product, as they appear in its interface path.
const char kDeviceIdFilter[] = "vid_04d8&pid_000a";

constexpr DWORD kQueueSize = 4096;
constexpr unsigned int kFriendlyNameSize = 300;
// Extra wait beyond a request's COMMTIMEOUTS before the link cancels it:
// the port's own time-out, which hands back what has arrived, comes first.
constexpr unsigned int kCancelMarginMs = 50;

// Process-wide state, valid before any constructor and after every
// destructor (SRWLOCK and CONDITION_VARIABLE are constant-initialised).
SRWLOCK g_PortLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_PortIdle = CONDITION_VARIABLE_INIT;
HANDLE g_hDevice = INVALID_HANDLE_VALUE; // the open port; under the lock
bool g_bPortClosing = false;             // DeviceClose waits for the users
int g_nPortUsers = 0;                    // reads and writes inside the port
HANDLE g_hCloseEvent = nullptr;          // manual reset; set while a close wakes the users
char g_szDevicePath[kDevicePathSize];    // the open port's path; empty when none
char g_szNamedPort[kDevicePathSize];     // test entry: a port path searched instead of SetupAPI

// Takes a use of the open port for a scope; Handle() is INVALID_HANDLE_VALUE
// when no port is open or it is being closed.
class CPortUse {
public:
    CPortUse()
    {
        AcquireSRWLockExclusive(&g_PortLock);
        if (g_hDevice != INVALID_HANDLE_VALUE && !g_bPortClosing) {
            m_handle = g_hDevice;
            ++g_nPortUsers;
        }
        ReleaseSRWLockExclusive(&g_PortLock);
    }
    ~CPortUse()
    {
        if (m_handle == INVALID_HANDLE_VALUE) {
            return;
        }
        AcquireSRWLockExclusive(&g_PortLock);
        if (--g_nPortUsers == 0) {
            WakeAllConditionVariable(&g_PortIdle);
        }
        ReleaseSRWLockExclusive(&g_PortLock);
    }
    HANDLE Handle() const { return m_handle; }
    CPortUse(const CPortUse&) = delete;
    CPortUse& operator=(const CPortUse&) = delete;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

HANDLE CloseEvent()
{
    // Made on the first open; closed at unload (DeviceReleaseAtUnload).
    AcquireSRWLockExclusive(&g_PortLock);
    if (g_hCloseEvent == nullptr) {
        g_hCloseEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    HANDLE event = g_hCloseEvent;
    ReleaseSRWLockExclusive(&g_PortLock);
    return event;
}

// The port's time-outs: a read time-out of 0 returns at once with what is
// buffered; any other value r waits up to r ms for the whole count.
// INFINITE maps to the ports' "no time-out" (all zero).
void ApplyTimeouts(HANDLE handle, unsigned int readMs, unsigned int writeMs)
{
    COMMTIMEOUTS timeouts{};
    if (readMs == 0) {
        timeouts.ReadIntervalTimeout = MAXDWORD;
    } else if (readMs != INFINITE) {
        timeouts.ReadTotalTimeoutConstant = readMs;
    }
    timeouts.WriteTotalTimeoutConstant = writeMs == INFINITE ? 0 : writeMs;
    SetCommTimeouts(handle, &timeouts);
    SetupComm(handle, kQueueSize, kQueueSize);
}

// How an overlapped request ended.
enum TRANSFER_END {
    TRANSFER_DONE,     // completed, perhaps short or empty at the port's own time-out
    TRANSFER_TIMEOUT,  // still running at the link's time-out: cancelled
    TRANSFER_CLOSING,  // the port is being closed: cancelled
    TRANSFER_FAILED    // the request failed (the device has gone, for one)
};

// One overlapped read or write of the whole count, waited for up to the
// time-out plus a margin (or until the port closes), cancelled if it is still
// running then, and always waited for to its end, so that the buffer and the
// OVERLAPPED are free when this returns. *moved: the bytes transferred.
TRANSFER_END Transfer(HANDLE handle, bool write, void* buffer, int count, unsigned int timeoutMs, int* moved)
{
    *moved = 0;
    OVERLAPPED overlapped{};
    // Manual reset: GetOverlappedResult waits on it after a cancel.
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) {
        return TRANSFER_FAILED;
    }
    BOOL started = write ? WriteFile(handle, buffer, static_cast<DWORD>(count), nullptr, &overlapped)
                         : ReadFile(handle, buffer, static_cast<DWORD>(count), nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(overlapped.hEvent);
        return TRANSFER_FAILED;
    }
    TRANSFER_END end = TRANSFER_DONE;
    if (!started) {
        HANDLE waits[2] = {overlapped.hEvent, CloseEvent()};
        DWORD limit = INFINITE;
        if (timeoutMs != INFINITE) {
            limit = timeoutMs < INFINITE - 1 - kCancelMarginMs ? timeoutMs + kCancelMarginMs : INFINITE - 1;
        }
        DWORD woken = WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, limit);
        if (woken != WAIT_OBJECT_0) {
            end = woken == WAIT_OBJECT_0 + 1 ? TRANSFER_CLOSING : TRANSFER_TIMEOUT;
            CancelIoEx(handle, &overlapped);
        }
    }
    DWORD count32 = 0;
    BOOL ok = GetOverlappedResult(handle, &overlapped, &count32, TRUE);
    if (!ok) {
        // A cancelled request still tells what it moved before the cancel.
        // wine completes a request at the port's time-out with a time-out
        // status where Windows completes it successfully, short.
        count32 = static_cast<DWORD>(overlapped.InternalHigh);
        DWORD error = GetLastError();
        bool portTimeout = error == ERROR_TIMEOUT || error == WAIT_TIMEOUT || error == ERROR_SEM_TIMEOUT;
        if (end == TRANSFER_DONE && error != ERROR_OPERATION_ABORTED && !portTimeout) {
            end = TRANSFER_FAILED;
        }
    }
    CloseHandle(overlapped.hEvent);
    *moved = static_cast<int>(count32 <= static_cast<DWORD>(count) ? count32 : static_cast<DWORD>(count));
    return end;
}

// Opens one candidate path (of port number port, -1 when unknown), sets the
// opening time-outs and asks the identify command. PORT_OK: the port stays
// open as the link's port; otherwise the reason is recorded.
PORT_RESULT OpenAndIdentify(const char* path, int port)
{
    char subject[kDevicePathSize + 32];
    if (port >= 0) {
        std::snprintf(subject, sizeof subject, "port %d (%s)", port, path);
    } else {
        std::snprintf(subject, sizeof subject, "%s", path);
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            PULX_TRACE_FAILURE(TRACE_DEBUG, "%s is in use by another process (error %lu)", subject,
                               static_cast<unsigned long>(error));
            return PORT_IN_USE;
        }
        PULX_TRACE_FAILURE(TRACE_DEBUG, "%s cannot be opened (error %lu)", subject, static_cast<unsigned long>(error));
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PORT_ABSENT : PORT_REFUSED;
    }
    CloseEvent();
    g_nDeviceReadTimeout.store(1000);
    g_nDeviceWriteTimeout.store(2000);
    ApplyTimeouts(handle, 1000, 2000);
    AcquireSRWLockExclusive(&g_PortLock);
    bool free = g_hDevice == INVALID_HANDLE_VALUE && !g_bPortClosing;
    if (free) {
        g_hDevice = handle;
        g_szDevicePath[0] = '\0';
    }
    ReleaseSRWLockExclusive(&g_PortLock);
    if (!free) {
        CloseHandle(handle);
        PULX_TRACE_FAILURE(TRACE_DEBUG, "%s: not tried, a port is open already", subject);
        return PORT_REFUSED;
    }
    if (!IsTargetDevice()) {
        DeviceClose();
        char identify[kTraceReasonSize];
        std::snprintf(identify, sizeof identify, "%s", TraceLastFailure());
        PULX_TRACE_FAILURE(TRACE_DEBUG, "%s: %s", subject, identify);
        return PORT_REFUSED;
    }
    AcquireSRWLockExclusive(&g_PortLock);
    if (g_hDevice == handle) {
        std::snprintf(g_szDevicePath, sizeof g_szDevicePath, "%s", path);
    }
    ReleaseSRWLockExclusive(&g_PortLock);
    return PORT_OK;
}

// Calls fn(path, portNumber, context) for every present USB device interface
// (the test entry's named port instead, when one is set) until fn returns
// true. false when the device-information set cannot be built.
bool ForEachPresentDevice(bool (*fn)(const char* path, int port, void* context), void* context)
{
    if (g_szNamedPort[0] != '\0') {
        // A named port is present while it can be found: an open without
        // access rights succeeds, or is refused because the port is in use
        // (by this library, for one); a port that has gone is not found.
        HANDLE probe = CreateFileA(g_szNamedPort, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD error = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
        }
        if (error == ERROR_SUCCESS || error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            const char* name = std::strrchr(g_szNamedPort, '\\');
            fn(g_szNamedPort, PortNumberOfFriendlyName(name != nullptr ? name + 1 : g_szNamedPort), context);
        }
        return true;
    }
    HDEVINFO set = SetupDiGetClassDevsA(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The detail structure holds the path after its size field.
    union {
        SP_DEVICE_INTERFACE_DETAIL_DATA_A Detail;
        char Bytes[sizeof(DWORD) + kDevicePathSize + 8];
    } detail;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceInterface, index, &interfaceData)) {
            break; // ERROR_NO_MORE_ITEMS, or the set failed
        }
        std::memset(&detail, 0, sizeof detail);
        detail.Detail.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA deviceData{};
        deviceData.cbSize = sizeof deviceData;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &interfaceData, &detail.Detail, sizeof detail.Bytes, nullptr,
                                              &deviceData)) {
            continue; // a path longer than the link keeps
        }
        char friendlyName[kFriendlyNameSize] = {};
        int port = -1;
        if (SetupDiGetDeviceRegistryPropertyA(set, &deviceData, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(friendlyName), sizeof friendlyName - 1,
                                              nullptr)) {
            port = PortNumberOfFriendlyName(friendlyName);
        }
        if (fn(detail.Detail.DevicePath, port, context)) {
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

struct SEARCH {
    int Port;
    CPortSearch Outcome;
};

bool TryCandidate(const char* path, int port, void* context)
{
    SEARCH* search = static_cast<SEARCH*>(context);
    if (std::strstr(path, kDeviceIdFilter) == nullptr && g_szNamedPort[0] == '\0') {
        return false;
    }
    if (search->Port != -1 && port != search->Port) {
        return false;
    }
    return search->Outcome.Note(OpenAndIdentify(path, port));
}

bool MatchOpenPort(const char* path, int, void* context)
{
    bool* found = static_cast<bool*>(context);
    *found = DeviceCheckPath(path);
    return *found;
}

} // namespace

void SysApplyTimeouts(unsigned int readMs, unsigned int writeMs)
{
    CPortUse use;
    if (use.Handle() != INVALID_HANDLE_VALUE) {
        ApplyTimeouts(use.Handle(), readMs, writeMs);
    }
}

void SerialSetNamedPort(const char* path)
{
    std::snprintf(g_szNamedPort, sizeof g_szNamedPort, "%s", path != nullptr ? path : "");
}

bool SerialOpenNamedPort(const char* path)
{
    if (path == nullptr || DeviceIsConnected()) {
        return false;
    }
    return OpenAndIdentify(path, -1) == PORT_OK;
}

int PortNumberOfFriendlyName(const char* name)
{
    const char* com = name != nullptr ? std::strstr(name, "COM") : nullptr;
    if (com == nullptr) {
        return -1;
    }
    const char* digits = com + 3;
    if (*digits < '0' || *digits > '9') {
        return -1;
    }
    long long number = 0; // long is 32 bits on Windows
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        number = number * 10 + (*digits - '0');
        if (number > 0x7FFFFFFF) {
            return -1;
        }
    }
    if (*digits != '\0' && *digits != ')') {
        return -1;
    }
    return static_cast<int>(number);
}

PORT_RESULT SearchDevice(int port)
{
    DeviceClose();
    SEARCH search{port, CPortSearch()};
    if (!ForEachPresentDevice(TryCandidate, &search)) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "the list of USB devices cannot be read (error %lu)",
                           static_cast<unsigned long>(GetLastError()));
        return PORT_REFUSED;
    }
    char present[64];
    if (port != -1) {
        std::snprintf(present, sizeof present, "COM%d of a USB device %s", port, kDeviceIdFilter);
    } else {
        std::snprintf(present, sizeof present, "of a USB device %s", kDeviceIdFilter);
    }
    return search.Outcome.Finish(g_szNamedPort[0] != '\0' ? g_szNamedPort : present);
}

bool DoFindDevice(int port)
{
    return FindDevice(port);
}

// The port is opened without sharing: that is its exclusive use.
bool LockDevice(int)
{
    return DeviceIsConnected();
}

void UnlockDevice() {}

void DeviceClose()
{
    AcquireSRWLockExclusive(&g_PortLock);
    while (g_bPortClosing) { // another thread is closing: wait for it to finish
        SleepConditionVariableSRW(&g_PortIdle, &g_PortLock, INFINITE, 0);
    }
    HANDLE handle = g_hDevice;
    if (handle == INVALID_HANDLE_VALUE) {
        ReleaseSRWLockExclusive(&g_PortLock);
        return;
    }
    g_bPortClosing = true;
    if (g_hCloseEvent != nullptr) {
        SetEvent(g_hCloseEvent);
    }
    while (g_nPortUsers > 0) {
        SleepConditionVariableSRW(&g_PortIdle, &g_PortLock, INFINITE, 0);
    }
    g_szDevicePath[0] = '\0';
    CloseHandle(handle);
    g_hDevice = INVALID_HANDLE_VALUE;
    if (g_hCloseEvent != nullptr) {
        ResetEvent(g_hCloseEvent);
    }
    g_bPortClosing = false;
    WakeAllConditionVariable(&g_PortIdle);
    ReleaseSRWLockExclusive(&g_PortLock);
}

void DeviceReleaseAtUnload()
{
    DeviceClose();
    AcquireSRWLockExclusive(&g_PortLock);
    // A port opened meanwhile keeps the event: its calls wait on it.
    if (g_hDevice == INVALID_HANDLE_VALUE && g_hCloseEvent != nullptr) {
        CloseHandle(g_hCloseEvent);
        g_hCloseEvent = nullptr;
    }
    ReleaseSRWLockExclusive(&g_PortLock);
}

bool DeviceIsConnected()
{
    AcquireSRWLockShared(&g_PortLock);
    bool open = g_hDevice != INVALID_HANDLE_VALUE;
    ReleaseSRWLockShared(&g_PortLock);
    return open;
}

// The open port's path is still among the present device interfaces.
bool DeviceIsAlive()
{
    if (!DeviceIsConnected()) {
        return false;
    }
    bool found = false;
    if (!ForEachPresentDevice(MatchOpenPort, &found)) {
        return false;
    }
    return found;
}

bool DeviceCheckPath(const char* path)
{
    if (path == nullptr) {
        return false;
    }
    AcquireSRWLockShared(&g_PortLock);
    bool same = g_hDevice != INVALID_HANDLE_VALUE && g_szDevicePath[0] != '\0' && std::strcmp(path, g_szDevicePath) == 0;
    ReleaseSRWLockShared(&g_PortLock);
    return same;
}

bool DeviceGetPath(char* out, unsigned int size)
{
    if (out == nullptr || size == 0) {
        return false;
    }
    AcquireSRWLockShared(&g_PortLock);
    std::snprintf(out, size, "%s", g_hDevice != INVALID_HANDLE_VALUE ? g_szDevicePath : "");
    ReleaseSRWLockShared(&g_PortLock);
    return true;
}

namespace {

// A read or write of the open port with the current time-out.
TRANSFER_END PortTransfer(bool write, void* buffer, int count, int* moved)
{
    *moved = 0;
    if (buffer == nullptr || count <= 0) {
        return TRANSFER_FAILED;
    }
    CPortUse use;
    if (use.Handle() == INVALID_HANDLE_VALUE) {
        return TRANSFER_FAILED;
    }
    unsigned int timeout = write ? g_nDeviceWriteTimeout.load() : g_nDeviceReadTimeout.load();
    return Transfer(use.Handle(), write, buffer, count, timeout, moved);
}

} // namespace

int DeviceReadData(unsigned char* buffer, int count)
{
    int n = 0;
    TRANSFER_END end = PortTransfer(false, buffer, count, &n);
    if (n > 0) {
        return n;
    }
    // Nothing came within the time-out (the port's own, which completes the
    // request empty, or the link's): -1. No port, a failed request or a
    // close: 0.
    return end == TRANSFER_DONE || end == TRANSFER_TIMEOUT ? -1 : 0;
}

int DeviceWriteData(const unsigned char* buffer, int count, int)
{
    int n = 0;
    PortTransfer(true, const_cast<unsigned char*>(buffer), count, &n);
    return n;
}

// Every request of the link is waited for inside its own call, so none is
// ever left to cancel; 0 with a port open, -1 without.
int DeviceCancelIO()
{
    return DeviceIsConnected() ? 0 : -1;
}

void DeviceFlushInput()
{
    CPortUse use;
    if (use.Handle() != INVALID_HANDLE_VALUE) {
        PurgeComm(use.Handle(), PURGE_RXCLEAR);
    }
}

// What the Windows tests share: the simulator's COM port (named by
// with_sim.sh in PULX_TEST_COM), waits with a bound, and the host's log of
// connection and output reports.
#pragma once

#include "platform/windows_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <pulx/pulx.h>

#include "device/fixed_paths.h"
#include "device/serial.h"
#include "device/serial_sys.h"
#include "wait_until.h"

// "\\.\COM<n>", or "" when the program runs without the simulator.
inline std::string TestPortPath()
{
    const char* com = std::getenv("PULX_TEST_COM");
    return com != nullptr && com[0] != '\0' ? std::string("\\\\.\\") + com : std::string();
}

inline int TestPortNumber()
{
    const char* com = std::getenv("PULX_TEST_COM");
    return com != nullptr && std::strncmp(com, "COM", 3) == 0 ? std::atoi(com + 3) : -1;
}

// wine, not Windows, runs the program (it differs in a few places).
inline bool RunningUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Sends a signal to the simulator (a Linux process; wine starts Linux
// programs): "USR1" unplugs it, "USR2" plugs it in again. true when /bin/kill
// was started; wine gives no handle to wait on for a Linux program, so
// callers wait for the effect.
inline bool SignalSimulator(const char* signal)
{
    const char* pid = std::getenv("PULX_TEST_SIM_PID");
    if (pid == nullptr || !RunningUnderWine()) {
        return false;
    }
    char command[128];
    std::snprintf(command, sizeof command, "/bin/kill -%s %s", signal, pid);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    return CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) != FALSE;
}

// What the library told the host.
struct HOST_LOG {
    std::mutex Mutex;
    std::vector<bool> Connections;
    std::vector<double> Positions; // fPosition of each output report
    bool Ended = false;
};

inline HOST_LOG& HostLog()
{
    static HOST_LOG log;
    return log;
}

inline void ClearHostLog()
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    log.Connections.clear();
    log.Positions.clear();
    log.Ended = false;
}

inline void RecordConnection(bool connected)
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    log.Connections.push_back(connected);
}

inline void RecordReport(double, double position, double*, bool end)
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    log.Positions.push_back(position);
    log.Ended = log.Ended || end;
}

inline std::vector<bool> Connections()
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    return log.Connections;
}

// The hidden device-change window of this process's library copy whose
// class carries index; null when there is none. (Other test programs running
// at the same time have windows of the same class names.)
inline HWND MonitorWindow(int index)
{
    char name[128];
    std::snprintf(name, sizeof name, "MsgMonitorWnd-PULX20{5F3C7A10-9B2E-4D61-8E47-2A0C6B9D13F5}-%03d", index);
    HWND window = nullptr;
    while ((window = FindWindowExA(nullptr, window, name, "title")) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
            return window;
        }
    }
    return nullptr;
}

// A fresh link for every test: no port open, the opening time-outs, SetupAPI
// discovery, DAC files in the system place.
class Win32DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(TestPortPath().empty()) << "run through tests/win32/with_sim.sh";
        ClearHostLog();
    }
    void TearDown() override
    {
        PULXStopOutput();
        PULXFree();
        DeviceClose();
        DeviceSetTimeoutSetting(1000, 2000);
        SerialSetNamedPort(nullptr);
    }
};

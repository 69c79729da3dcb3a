// The hot-plug monitor on Windows: a thread, started when the first callback
// is registered (the connection thread's, as it starts), owns a hidden
// top-level window. As a top-level window it receives
// the system's broadcast device-change messages; its window procedure hands
// every message that has an entry in the message table to that entry's
// callback (the connection thread registers one for WM_DEVICECHANGE while it
// runs) and then to the default procedure.
//
// The window class name carries an index 000 to 999: a name that is taken
// (another copy of the library in the same process) makes the thread try the
// next one.
#include "platform/windows_win32.h"

#include <cstdio>

#include "device/monitor.h"
#include "platform/thread.h"

namespace {

constexpr int kClassIndices = 1000;
constexpr DWORD kEndWaitMs = 1000;
// Inside the loader the thread cannot end: a moment to leave its message loop.
constexpr DWORD kUnloadEndWaitMs = 100;

// The class name registered last, for the unregistration at unload.
char g_szClassName[128];
// The module the classes are registered for: the process's own.
HINSTANCE g_hModule = nullptr;

LRESULT CALLBACK MonitorWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    void (*callback)(unsigned int, unsigned int, unsigned long) = FindNotifyEvent(message);
    if (callback != nullptr) {
        callback(message, static_cast<unsigned int>(wparam), static_cast<unsigned long>(lparam));
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

void* MonitorWindowThread(void*)
{
    g_hModule = GetModuleHandleA(nullptr);
    for (int index = 0; index < kClassIndices && !g_bStopMonitor.load(); ++index) {
        std::snprintf(g_szClassName, sizeof g_szClassName,
                      "MsgMonitorWnd-PULX20{5F3C7A10-9B2E-4D61-8E47-2A0C6B9D13F5}-%03d", index);
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = MonitorWindowProc;
        windowClass.hInstance = g_hModule;
        windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
        windowClass.hIconSm = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        windowClass.lpszClassName = g_szClassName;
        if (RegisterClassExA(&windowClass) == 0) {
            continue; // the name is taken
        }
        HWND window = CreateWindowExA(0, g_szClassName, "title", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, g_hModule, nullptr);
        if (window == nullptr) {
            UnregisterClassA(g_szClassName, g_hModule);
            continue;
        }
        // The window is never shown. A failing GetMessageA (-1) ends its
        // loop as WM_QUIT does, rather than spinning on the error.
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        DestroyWindow(window);
        if (g_bStopMonitor.load()) {
            break; // the class stays until the unload unregisters it
        }
        UnregisterClassA(g_szClassName, g_hModule);
    }
    return nullptr;
}

} // namespace

CAutoMonitor::CAutoMonitor()
{
    Gate();
    StopEvent();
}

bool CAutoMonitor::Start()
{
    CAutoCriticalSection lock(m_startLock);
    if (!m_started.load() && !g_bStopMonitor.load()) {
        m_started.store(CreateThread(&m_thread, MonitorWindowThread, this));
    }
    return m_started.load();
}

// At unload: the window thread is asked to end (WM_QUIT) and, when it has not
// ended within a second (100 ms inside the loader, where a thread cannot end
// while FreeLibrary holds the loader lock), terminated; then the class name
// is unregistered.
void CAutoMonitor::WaitForCheckCycle()
{
    // The window's callbacks run no checks of their own.
}

CAutoMonitor::~CAutoMonitor()
{
    g_bStopMonitor.store(true);
    StopEvent().SetEvent();
    if (!m_started.load()) {
        return;
    }
    HANDLE thread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(m_thread));
    PostThreadMessageA(GetThreadId(thread), WM_QUIT, 0, 0);
    if (WaitForSingleObject(thread, LibraryUnloading() ? kUnloadEndWaitMs : kEndWaitMs) != WAIT_OBJECT_0) {
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, kEndWaitMs);
    }
    CloseHandle(thread);
    UnregisterClassA(g_szClassName, g_hModule);
    m_started.store(false);
}

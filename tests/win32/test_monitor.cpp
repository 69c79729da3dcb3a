// The hidden device-change window: its class name, the message table that
// hands messages to the registered callback, and a second copy of the
// library in the same process (the DLL beside this program's static copy),
// which takes the next class name and gives it back when it is unloaded.
#include "device/monitor.h"
#include "win32_fixture.h"

namespace {

std::atomic<int> g_nCalls{0};
std::atomic<unsigned int> g_nLastParam{0};

void CountMessage(unsigned int, unsigned int wparam, unsigned long)
{
    ++g_nCalls;
    g_nLastParam = wparam;
}

TEST(MonitorWindow, HandsRegisteredMessagesToTheirCallback)
{
    ASSERT_TRUE(g_AutoMonitor.Start()); // the first callback's registration starts it too
    ASSERT_TRUE(WaitUntil([] { return MonitorWindow(0) != nullptr; }, kWaitMs));
    HWND window = MonitorWindow(0);
    g_nCalls = 0;
    SendMessageA(window, WM_DEVICECHANGE, 7, 0);
    EXPECT_EQ(g_nCalls.load(), 0) << "no entry: no callback";

    RegisterNotifyEvent(WM_DEVICECHANGE, CountMessage);
    SendMessageA(window, WM_DEVICECHANGE, 0x8004 /* DBT_DEVICEREMOVECOMPLETE */, 0);
    EXPECT_EQ(g_nCalls.load(), 1);
    EXPECT_EQ(g_nLastParam.load(), 0x8004u);
    SendMessageA(window, WM_USER + 1, 0, 0);
    EXPECT_EQ(g_nCalls.load(), 1) << "other messages go to the default procedure only";

    RegisterNotifyEvent(WM_DEVICECHANGE, nullptr);
    SendMessageA(window, WM_DEVICECHANGE, 7, 0);
    EXPECT_EQ(g_nCalls.load(), 1) << "a null entry counts as absent";
}

// The DLL's path as Windows sees it: the build tree on drive Z:.
std::string DllPath()
{
    std::string path = "Z:" PULX_DLL_PATH;
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

TEST(MonitorWindow, ASecondCopyTakesTheNextClassNameAndReturnsIt)
{
    ASSERT_TRUE(g_AutoMonitor.Start());
    ASSERT_TRUE(WaitUntil([] { return MonitorWindow(0) != nullptr; }, kWaitMs));
    HMODULE dll = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(dll, nullptr) << DllPath() << " error " << GetLastError();
    auto version = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "PULXGetVersion")));
    auto init = reinterpret_cast<bool (*)(PULX_CONNECTION_CALLBACK)>(
        reinterpret_cast<void*>(GetProcAddress(dll, "PULXInit")));
    auto release = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(dll, "PULXFree")));
    ASSERT_TRUE(version && init && release);
    EXPECT_EQ(version(), 0x01000702);
    EXPECT_EQ(GetProcAddress(dll, "SetFixedPathRoot"), nullptr) << "internal names are not exported";
    EXPECT_EQ(MonitorWindow(1), nullptr) << "the copy made its window before a call needed it";
    ASSERT_TRUE(init(nullptr)); // its connection thread registers for device changes
    EXPECT_TRUE(WaitUntil([] { return MonitorWindow(1) != nullptr; }, kWaitMs));
    release();

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(FreeLibrary(dll));
    EXPECT_LT(MsSince(start), kWaitMs) << "the unload does not hang on the library's threads";
    EXPECT_TRUE(WaitUntil([] { return MonitorWindow(1) == nullptr; }, kWaitMs));
    WNDCLASSEXA info{};
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetClassInfoExA(GetModuleHandleA(nullptr),
                                 "MsgMonitorWnd-PULX20{5F3C7A10-9B2E-4D61-8E47-2A0C6B9D13F5}-001", &info))
        << "the class name is free again";
    EXPECT_NE(MonitorWindow(0), nullptr) << "this program's own copy keeps its window";
}

} // namespace

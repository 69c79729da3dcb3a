// The DLL's entry points for its unload (linked into the DLL only; the test
// programs link the library statically and unload nothing).
//
// At process exit Windows has ended every other thread of the process before
// it tells the DLL, perhaps in the middle of holding one of the library's
// locks or a use of the serial port: a destructor that took them would wait
// for ever. So at process exit the library destroys nothing (the system
// reclaims memory, handles and the port); PulxDllEntry, the DLL's entry
// point, does not hand the process-exit detach to the C runtime, which would
// run the static destructors.
//
// At FreeLibrary the threads still run and the destructors end them; the C
// runtime calls DllMain before it destroys the static objects, so they can
// tell that they run inside the loader, where no other thread can end.
#include "platform/windows_win32.h"

#include "platform/thread.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) {
        NoteLibraryUnloading();
    }
    return TRUE;
}

// The C runtime's own entry point of a DLL.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI PulxDllEntry(HANDLE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        return TRUE; // process exit: nothing is destroyed
    }
    return DllMainCRTStartup(module, reason, reserved);
}

// The trace's file, standard error, thread id and clock on Windows.
#include "platform/windows_win32.h"

#include <cstdio>

#include "platform/trace.h"

// Opens, writes and closes the trace's file through Win32 handles and supplies the thread id and
// local time for each line. The file is opened with append access alone, so writes go to its end,
// and is shared for reading and writing so that other processes can use it meanwhile. The handle
// travels as an integer sink from TraceSysOpenFile to TraceSysWrite and TraceSysCloseFile.
bool TraceSysOpenFile(const char* path, intptr_t* sink, char* why, unsigned int size)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link itself, which is
    // then refused, instead of the file it points to.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::snprintf(why, size, "cannot be opened (error %lu)", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    // The file type is tested first, as a path can also name a console or a pipe. The attributes
    // then rule out links and directories, read from the open handle and not from the path.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        std::snprintf(why, size, "is a symbolic link or not a regular file");
        return false;
    }
    *sink = reinterpret_cast<intptr_t>(file);
    return true;
}

void TraceSysCloseFile(intptr_t sink)
{
    // The standard error value -1 is also that of INVALID_HANDLE_VALUE, so no opened file can be
    // mistaken for it.
    if (sink != kTraceStandardError) {
        CloseHandle(reinterpret_cast<HANDLE>(sink));
    }
}

void TraceSysWrite(intptr_t sink, const char* text, unsigned int length)
{
    HANDLE handle = sink == kTraceStandardError ? GetStdHandle(STD_ERROR_HANDLE) : reinterpret_cast<HANDLE>(sink);
    // A process without a console may have no standard error handle; its lines are dropped.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD done = 0;
    while (done < length) {
        DWORD n = 0;
        // A successful write of zero bytes also ends the loop, which would otherwise never finish.
        if (!WriteFile(handle, text + done, length - done, &n, nullptr) || n == 0) {
            return;
        }
        done += n;
    }
}

unsigned long TraceSysThreadId()
{
    return static_cast<unsigned long>(GetCurrentThreadId());
}

void TraceSysClock(char* out, unsigned int size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
}

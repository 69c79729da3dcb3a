// windows.h for the Windows backend files (*_win32.cpp) only: shared headers
// never include it. Its macros that clash with the library's own names
// (CreateDirectory, DeleteFile, GetTempFileName, GetTempPath; PathAppend and
// the other shell path macros come with shlwapi.h) are removed again; the
// backends call the A functions by their full names.
#pragma once

#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef GetTempFileName
#undef GetTempPath
#undef PathAppend

// The file-name lookup on Windows: the shell library's PathFindFileNameA,
// which takes "\" and ":" as separators as well as "/". The library's header
// comes first: shlwapi.h defines PathFindFileName, PathFindExtension and
// PathAppend as macros, which are removed again before the definition.
#include "platform/path_util.h"

#include <windows.h>
#include <shlwapi.h>

#undef PathFindFileName
#undef PathFindExtension
#undef PathAppend

const char* PathFindFileName(const char* pszPath)
{
    if (pszPath == nullptr || pszPath[0] == '\0') {
        return nullptr;
    }
    return PathFindFileNameA(pszPath);
}

// The file-name lookup and file removal for the POSIX systems.
#include "platform/path_util.h"

#include <cstring>

#include <unistd.h>

const char* PathFindFileName(const char* pszPath)
{
    if (pszPath == nullptr || pszPath[0] == '\0') {
        return nullptr;
    }
    const size_t length = strlen(pszPath);
    // The last "/" before the final character; a trailing "/" does not count.
    for (size_t i = length - 1; i > 0; --i) {
        if (pszPath[i - 1] == '/') {
            return pszPath + i;
        }
    }
    return pszPath;
}

bool DeleteFile(const char* pszFilePath)
{
    return pszFilePath != nullptr && unlink(pszFilePath) == 0;
}

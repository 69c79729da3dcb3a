// File removal for the POSIX systems.
#include "platform/path_util.h"

#include <unistd.h>

bool DeleteFile(const char* pszFilePath)
{
    return pszFilePath != nullptr && unlink(pszFilePath) == 0;
}

// The file-name lookup, file removal and the user's cache folder for the
// POSIX systems.
#include "platform/path_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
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

namespace {

// The home folder: $HOME when absolute, else the password database's entry
// for this user; null when neither is known. The pointer is into the
// environment or into entryBuffer.
const char* HomeFolder(char* entryBuffer, size_t entrySize)
{
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, entryBuffer, entrySize, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return nullptr;
}

} // namespace

bool GetUserCacheFolder(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    int written;
    const char* xdg = getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        written = snprintf(buffer, size, "%s", xdg);
    } else {
        char entryBuffer[4096];
        const char* home = HomeFolder(entryBuffer, sizeof entryBuffer);
        if (home == nullptr) {
            return false;
        }
#if defined(__APPLE__)
        written = snprintf(buffer, size, "%s/Library/Caches", home);
#else
        written = snprintf(buffer, size, "%s/.cache", home);
#endif
    }
    if (written < 0 || static_cast<size_t>(written) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

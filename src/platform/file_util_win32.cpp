// Opening input files on Windows.
#include "platform/file_util.h"

#include <cerrno>
#include <sys/stat.h>

FILE* OpenInputFile(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // A directory cannot be opened as a file here; a device name (CON, a
    // COM port) or a pipe can, and is refused.
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        struct _stat64 info;
        if (_stat64(path, &info) == 0 && (info.st_mode & _S_IFDIR) != 0) {
            errno = EISDIR;
        }
        return nullptr;
    }
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFREG) == 0) {
        fclose(file);
        errno = EINVAL;
        return nullptr;
    }
    return file;
}

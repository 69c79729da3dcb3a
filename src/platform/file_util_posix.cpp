// The Win32 temporary-file, directory and safe-copy functions that the shared
// code calls, for the POSIX systems.
#include "platform/file_util.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kTempDirectory[] = "/tmp";
char g_szTempDirectory[PULX_PATH_SIZE] = "/tmp"; // SetTempDirectory's, else kTempDirectory

} // namespace

unsigned int GetTempPath(unsigned int size, char* buffer)
{
    // Counts the terminating NUL: "/tmp" needs 5. Success returns 4, so a result below size tells
    // the caller that the buffer was filled.
    const unsigned int needed = static_cast<unsigned int>(strlen(g_szTempDirectory)) + 1;
    if (buffer == nullptr || size < needed) {
        return needed;
    }
    memcpy(buffer, g_szTempDirectory, needed);
    return needed - 1;
}

bool SetTempDirectory(const char* directory)
{
    if (directory == nullptr) {
        directory = kTempDirectory;
    }
    // The length must leave room for the NUL, so 255 characters is the longest accepted. Null has
    // become the default above and passes both tests.
    if (directory[0] != '/' || strlen(directory) >= sizeof g_szTempDirectory) {
        return false;
    }
    memcpy(g_szTempDirectory, directory, strlen(directory) + 1);
    return true;
}

unsigned int GetTempFileName(const char* directory, const char* prefix, unsigned int unique,
                             char* out, unsigned int outSize)
{
    (void)unique;
    if (out == nullptr || outSize == 0) {
        return 0;
    }
    out[0] = '\0';
    if (directory == nullptr || prefix == nullptr) {
        return 0;
    }
    const size_t directoryLength = strlen(directory);
    // "/tmp" gets a separator and "/tmp/" does not; an empty directory gets one too, which puts
    // the file in the root.
    const bool slash = directoryLength == 0 || directory[directoryLength - 1] != '/';
    // The 6 is the unique tail: "/tmp" with prefix "ab" gives 4 + 1 + 2 + 6 = 13, so outSize must
    // be at least 14.
    const size_t length = directoryLength + (slash ? 1 : 0) + strlen(prefix) + 6;
    if (length >= outSize) {
        return 0;
    }
    memcpy(out, directory, directoryLength);
    size_t at = directoryLength;
    if (slash) {
        out[at++] = '/';
    }
    memcpy(out + at, prefix, strlen(prefix));
    at += strlen(prefix);
    // Seven bytes, to copy the NUL as well. mkstemp needs the name to end in these six characters
    // and replaces them in place.
    memcpy(out + at, "XXXXXX", 7);
    const int descriptor = mkstemp(out);
    if (descriptor < 0) {
        out[0] = '\0';
        return 0;
    }
    // Only the name is handed back; the empty file stays on disk and keeps the name taken.
    close(descriptor);
    return static_cast<unsigned int>(length);
}

bool CreateDirectory(const char* path, void* attributes)
{
    (void)attributes;
    return path != nullptr && mkdir(path, 0777) == 0;
}

int strncpy_s(char* dest, unsigned int destSize, const char* src, unsigned int count)
{
    if (dest == nullptr || destSize == 0) {
        return EINVAL;
    }
    if (src == nullptr) {
        dest[0] = '\0';
        return EINVAL;
    }
    if (count == 0) {
        dest[0] = '\0';
        return 0;
    }
    // Looking at no more than destSize characters is enough to tell whether src fits. With
    // destSize 4, "abc" is copied whole, while "abcd" becomes "abc" and returns STRUNCATE.
    if (count == _TRUNCATE) {
        const size_t length = strnlen(src, destSize);
        if (length < destSize) {
            memcpy(dest, src, length + 1);
            return 0;
        }
        memcpy(dest, src, destSize - 1);
        dest[destSize - 1] = '\0';
        return STRUNCATE;
    }
    // Bounded by count, so src needs no NUL within those characters. With destSize 4, "abcdef" and
    // count 3 give "abc"; count 4 gives "" and ERANGE.
    const size_t length = strnlen(src, count);
    if (length >= destSize) {
        dest[0] = '\0';
        return ERANGE;
    }
    memcpy(dest, src, length);
    dest[length] = '\0';
    return 0;
}

FILE* OpenInputFile(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Non-blocking, so that opening a FIFO without a writer or a terminal
    // returns at once; the mode is put back once the file is known to be
    // regular.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat info;
    int error = 0;
    // Asks about the open descriptor, not the path, so the answer holds for the file that will be
    // read even if the path is replaced meanwhile.
    if (fstat(descriptor, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else {
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = errno;
        }
    }
    // From here the stream owns the descriptor and fclose closes it; when there is no stream it is
    // closed below.
    FILE* file = error == 0 ? fdopen(descriptor, "rb") : nullptr;
    if (file == nullptr) {
        if (error == 0) {
            error = errno;
        }
        close(descriptor);
        // Set after close, which may change errno itself.
        errno = error;
    }
    return file;
}

int CreateFileBeside(const char* path, char* temporary, size_t size)
{
    // Atomic, so two threads never draw the same number; relaxed order is enough because no other
    // data depends on it.
    static std::atomic<unsigned> s_nNext{0};
    if (path == nullptr || temporary == nullptr || size == 0) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int length = snprintf(temporary, size, "%s.tmp-%ld-%u", path, static_cast<long>(getpid()),
                                    s_nNext.fetch_add(1, std::memory_order_relaxed));
        // snprintf returns the length the whole name would have, so a cut name is caught here
        // before a file is created under it.
        if (length < 0 || static_cast<size_t>(length) >= size) {
            temporary[0] = '\0';
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = open(temporary, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try, with the next number; any other error
        // ends the loop with the errno that open left.
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0) {
                temporary[0] = '\0';
            }
            return fd;
        }
    }
    temporary[0] = '\0';
    return -1;
}

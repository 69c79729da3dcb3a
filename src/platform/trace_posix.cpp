// The trace's file, standard error, thread id and clock on Linux and macOS.
#include "platform/trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Opens, writes and closes the trace's file through POSIX descriptors and supplies the thread id
// and local time for each line. TraceSysOpenFile hands out the descriptor as the sink, which
// TraceSysWrite uses until TraceSysCloseFile ends it; the value -1 stands for standard error,
// which is never closed here. Failures to write are dropped without a report, since the trace has
// nowhere else to go.
bool TraceSysOpenFile(const char* path, intptr_t* sink, char* why, unsigned int size)
{
    // Non-blocking, so that a FIFO in its place cannot hold the open; a
    // symbolic link fails to open (O_NOFOLLOW).
    int fd;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // The error is saved first because lstat may change errno. The lstat only finds the
        // wording of the refusal; a FIFO without a reader, for example, fails the open itself and
        // is named here.
        const int error = errno;
        struct stat info {};
        const bool exists = lstat(path, &info) == 0;
        if (exists && S_ISLNK(info.st_mode)) {
            std::snprintf(why, size, "is a symbolic link");
        } else if (exists && !S_ISREG(info.st_mode)) {
            std::snprintf(why, size, "is not a regular file");
        } else {
            std::snprintf(why, size, "cannot be opened: %s", std::strerror(error));
        }
        return false;
    }
    struct stat info {};
    // The check is made on the open descriptor, not on the path, so it concerns the very file that
    // will be written.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        std::snprintf(why, size, "is not a regular file");
        return false;
    }
    // Drops O_NONBLOCK, which was needed for the open only. F_SETFL replaces the status flags as a
    // set, so O_APPEND has to be named again or it would be lost.
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    *sink = fd;
    return true;
}

void TraceSysCloseFile(intptr_t sink)
{
    if (sink >= 0) {
        close(static_cast<int>(sink));
    }
}

void TraceSysWrite(intptr_t sink, const char* text, unsigned int length)
{
    const int fd = sink == kTraceStandardError ? STDERR_FILENO : static_cast<int>(sink);
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // An error or a write of nothing gives up the rest of the line; going on could loop
        // forever.
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

unsigned long TraceSysThreadId()
{
#if defined(__linux__)
    return static_cast<unsigned long>(syscall(SYS_gettid));
#elif defined(__APPLE__)
    uint64_t id = 0;
    pthread_threadid_np(nullptr, &id);
    return static_cast<unsigned long>(id);
#else
    return reinterpret_cast<unsigned long>(pthread_self());
#endif
}

void TraceSysClock(char* out, unsigned int size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    char date[24] = "";
    if (localtime_r(&seconds, &local) != nullptr) {
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    }
    // The division cuts instead of rounding, so 999999999 ns gives 999 and never a fourth digit.
    std::snprintf(out, size, "%s.%03ld", date, static_cast<long>(now.tv_nsec / 1000000));
}

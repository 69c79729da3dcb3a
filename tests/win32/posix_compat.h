// The few POSIX calls that the shared unit tests' helpers make and the
// Windows C library lacks, for the Windows test programs only (included ahead
// of every source of the unit tests in the Windows build). The library itself
// never sees this file.
#pragma once

#include <direct.h>
#include <errno.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>

// Makes a new directory from a pattern ending in XXXXXX, replacing the X
// characters; the directory above it is created when it is missing (tests
// name "/tmp", which a Windows drive does not have). The pattern on success,
// null with errno set otherwise.
inline char* mkdtemp(char* pattern)
{
    static std::atomic<unsigned> counter{0};
    size_t length = pattern != nullptr ? strlen(pattern) : 0;
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    char* slash = strrchr(pattern, '/');
    if (slash != nullptr && slash != pattern) {
        *slash = '\0';
        struct _stat info;
        if (_stat(pattern, &info) != 0) {
            _mkdir(pattern);
        }
        *slash = '/';
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned value = (static_cast<unsigned>(_getpid()) * 2654435761u) ^ (counter++ * 40503u) ^
                         static_cast<unsigned>(rand());
        for (size_t i = length - 6; i < length; ++i) {
            pattern[i] = kLetters[value % 36];
            value /= 36;
            if (value == 0) {
                value = static_cast<unsigned>(rand()) + 7u;
            }
        }
        if (_mkdir(pattern) == 0) {
            return pattern;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

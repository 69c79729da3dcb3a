// Whole-file reads and writes, and the Win32 file and string functions that
// the shared code calls (GetTempPath, GetTempFileName, CreateDirectory,
// strncpy_s). The POSIX builds supply these names themselves at global scope;
// no C library of the supported systems defines them. The Windows build takes
// the system's own, so the replacements are compiled only off Windows.
//
// None of these functions keeps state; all may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdio>

// Size of the library's fixed path buffers (directory and file paths).
#define PULX_PATH_SIZE 256u

#if !defined(_WIN32)
#ifndef _TRUNCATE
// The count argument of strncpy_s that asks for "copy what fits".
#define _TRUNCATE (static_cast<unsigned int>(-1))
#endif
#ifndef STRUNCATE
// strncpy_s result: the text was cut to fit.
#define STRUNCATE 80
#endif
#endif

// Opens path for reading as raw bytes, only when it names a regular file:
// the open itself never blocks (a FIFO, a terminal or a device is opened
// without waiting and refused), and a directory, FIFO, socket or device gives
// null with errno EISDIR (a directory) or EINVAL (anything else that is not a
// regular file); any other failure leaves the open's own errno. The file is
// opened in blocking mode for its reads and closed on exec.
FILE* OpenInputFile(const char* path);

// Reads a whole file into a new buffer. On success *data is a new array of
// *size bytes (a zero-length array for an empty file) that the caller releases
// with delete[], and the result is true. False when an argument is null, the
// file cannot be opened or is not a regular file (OpenInputFile), its length cannot be taken or is above maxSize, the
// buffer cannot be allocated, or fewer bytes than the file's length could be
// read; *data and *size are then untouched and nothing stays allocated.
bool ReadFileBinaryData(const char* path, unsigned char** data, unsigned int* size,
                        unsigned int maxSize = 0xFFFFFFFFu);

// Writes size bytes to path, creating or emptying the file. True when every
// byte was written and the file was closed without error; false otherwise
// (the file may then exist with part of the data).
bool WriteFileBinaryData(const char* path, const unsigned char* data, unsigned int size);

#if !defined(_WIN32)
// Creates a new file beside path under a name of its own,
// "path.tmp-<pid>-<n>", for writing (O_EXCL: never an existing name nor a
// symbolic link; the mode a new file of the user's gets, the umask applied)
// and writes that name into temporary (size characters). Returns the open
// descriptor, or -1 with errno set (ENAMETOOLONG when the name does not fit
// in temporary). For files that are written whole and then renamed into
// place. Any thread.
int CreateFileBeside(const char* path, char* temporary, size_t size);

// Copies the temporary directory, "/tmp", into buffer and returns its length
// (4). When buffer is null or holds fewer than 5 characters nothing is
// written and the result is the size the buffer needs (5), as on Windows; a
// caller checks result < size.
unsigned int GetTempPath(unsigned int size, char* buffer);

#if !defined(_WIN32)
// Test hook: GetTempPath gives directory (an absolute path of fewer than
// PULX_PATH_SIZE characters) instead of "/tmp", so that a test sees the
// temporary folders of its own loads alone; null restores "/tmp". false,
// nothing changed, for a relative path or one that does not fit. Not
// thread-safe: call it while nothing asks for the temporary directory.
bool SetTempDirectory(const char* directory);
#endif

// Creates a new empty file directory/prefixXXXXXX with a unique six-character
// tail and writes its name into out, which holds outSize characters (the
// library's path buffers: PULX_PATH_SIZE). unique is not used. Returns the
// length of the name, or 0 when the name does not fit in out or the file
// could not be created; out is then an empty string (when outSize >= 1).
unsigned int GetTempFileName(const char* directory, const char* prefix, unsigned int unique,
                             char* out, unsigned int outSize = PULX_PATH_SIZE);

// Creates the directory path (mode 0777 less the umask). True when it was
// created; false when it exists already or cannot be created. attributes is
// not used.
bool CreateDirectory(const char* path, void* attributes);

// The safe copy of the Windows runtime:
// - dest null or destSize 0: returns EINVAL, writes nothing;
// - src null: dest becomes "", returns EINVAL;
// - count 0: dest becomes "", returns 0;
// - count _TRUNCATE: copies what fits in destSize - 1 characters and a NUL;
//   returns 0 when all of src fitted, STRUNCATE (80) when it was cut;
// - any other count: copies min(count, strlen(src)) characters and a NUL; when
//   they do not fit, dest becomes "" and the result is ERANGE.
// Never writes past destSize; dest is terminated whenever destSize >= 1.
int strncpy_s(char* dest, unsigned int destSize, const char* src, unsigned int count);
#endif

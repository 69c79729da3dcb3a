// Whole-file reads and writes with the C library's stdio.
#include "platform/file_util.h"

#include <cstdio>
#include <new>

namespace {

// Closes a stdio file when the scope ends.
struct CFileCloser {
    FILE* file;
    ~CFileCloser()
    {
        if (file != nullptr) {
            fclose(file);
        }
    }
};

// The length of an open file in bytes, or -1 when it cannot be taken (a
// pipe, a device). Leaves the file at its start.
long long FileLength(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const long long length = ftello(file);
    if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return length;
}

} // namespace

bool ReadFileBinaryData(const char* path, unsigned char** data, unsigned int* size, unsigned int maxSize)
{
    if (path == nullptr || data == nullptr || size == nullptr) {
        return false;
    }
    CFileCloser file{OpenInputFile(path)};
    if (file.file == nullptr) {
        return false;
    }
    const long long length = FileLength(file.file);
    if (length < 0 || static_cast<unsigned long long>(length) > maxSize) {
        return false;
    }
    const size_t count = static_cast<size_t>(length);
    unsigned char* buffer = new (std::nothrow) unsigned char[count];
    if (buffer == nullptr) {
        return false;
    }
    if (fread(buffer, 1, count, file.file) != count) {
        delete[] buffer;
        return false;
    }
    *data = buffer;
    *size = static_cast<unsigned int>(count);
    return true;
}

bool WriteFileBinaryData(const char* path, const unsigned char* data, unsigned int size)
{
    if (path == nullptr || (data == nullptr && size != 0)) {
        return false;
    }
    FILE* file = fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || fwrite(data, 1, size, file) == size;
    // A full disk often shows only when the buffered data is flushed.
    const bool closed = fclose(file) == 0;
    return written && closed;
}

// Trimming and path helpers on the caller's buffers.
#include "platform/path_util.h"

#include <cstring>

namespace {

// The last directory separator of a path: "/", and on Windows also the
// backslash (hosts there pass paths such as c:\db\100.hea). Null when none.
const char* LastSeparator(const char* path)
{
    const char* last = strrchr(path, '/');
#if defined(_WIN32)
    const char* back = strrchr(path, '\\');
    // Both pointers lie in the same string, so the higher address is the later separator: in
    // c:\db/100.hea the "/" wins.
    if (back != nullptr && (last == nullptr || back > last)) {
        last = back;
    }
#endif
    return last;
}

} // namespace

void StringTrimRight(char* szText)
{
    if (szText == nullptr) {
        return;
    }
    size_t length = strlen(szText);
    while (length > 0 && IsWhiteSpace(static_cast<unsigned char>(szText[length - 1]))) {
        --length;
    }
    // This write happens even when nothing was trimmed, so the text must be in writable memory.
    szText[length] = '\0';
}

void StringTrimLeft(char* szText)
{
    if (szText == nullptr) {
        return;
    }
    size_t skip = 0;
    while (szText[skip] != '\0' && IsWhiteSpace(static_cast<unsigned char>(szText[skip]))) {
        ++skip;
    }
    if (skip > 0) {
        // The two ranges overlap, which memmove allows and memcpy does not. The extra 1 carries
        // the NUL along: two spaces before "ab" make a move of 3 bytes.
        memmove(szText, szText + skip, strlen(szText + skip) + 1);
    }
}

void StringTrim(char* szText)
{
    // With the right end trimmed first, text that is all white space is already empty when the
    // left trim runs.
    StringTrimRight(szText);
    StringTrimLeft(szText);
}

bool PathAppend(char* pszPath, const char* pszMore, unsigned int pathSize)
{
    if (pszPath == nullptr || pszMore == nullptr || pathSize == 0) {
        return false;
    }
    // The scan stops at pathSize, so a buffer without a NUL is not read past its end.
    const size_t length = strnlen(pszPath, pathSize);
    if (length == pathSize) {
        return false; // not a terminated string of this buffer
    }
    const bool slash = length > 0 && pszPath[length - 1] != '/' && pszPath[length - 1] != '\\';
    const size_t moreLength = strlen(pszMore);
    // Equality fails too, because the NUL needs a place: /data and 100.hea make 5 + 1 + 7 = 13
    // characters and need a pathSize of 14. Nothing has been written yet, so a refusal leaves the
    // path intact.
    if (length + (slash ? 1 : 0) + moreLength >= pathSize) {
        return false;
    }
    char* at = pszPath + length;
    if (slash) {
        *at++ = '/';
    }
    memcpy(at, pszMore, moreLength + 1);
    return true;
}

// The const form is per system (path_util_posix.cpp, path_util_win32.cpp).
char* PathFindFileName(char* pszPath)
{
    // The cast to const char* picks the const overload; without it this function would call itself
    // endlessly.
    return const_cast<char*>(PathFindFileName(static_cast<const char*>(pszPath)));
}

const char* PathFindExtension(const char* pszPath)
{
    return pszPath == nullptr ? nullptr : strrchr(pszPath, '.');
}

char* PathFindExtension(char* pszPath)
{
    return const_cast<char*>(PathFindExtension(static_cast<const char*>(pszPath)));
}

bool GetRecordName(const char* pFilePath, char* pRecordName, unsigned int recordNameSize)
{
    if (pRecordName == nullptr || recordNameSize == 0) {
        return false;
    }
    pRecordName[0] = '\0';
    const char* name = PathFindFileName(pFilePath);
    if (name == nullptr) {
        return pFilePath != nullptr; // an empty path has an empty name
    }
    // The search starts at the file name, so a dot in a directory does not count: /db.v1/100 gives
    // 100.
    const char* dot = strrchr(name, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - name) : strlen(name);
    const size_t stored = length < recordNameSize ? length : recordNameSize - 1;
    memcpy(pRecordName, name, stored);
    pRecordName[stored] = '\0';
    return stored == length;
}

bool GetPathName(const char* pFilePath, char* pPathName, unsigned int pathNameSize)
{
    if (pPathName == nullptr || pathNameSize == 0) {
        return false;
    }
    // The result is cleared before the path is read, so the two must not share a buffer.
    pPathName[0] = '\0';
    if (pFilePath == nullptr) {
        return false;
    }
    const char* slash = LastSeparator(pFilePath);
    const char* directory = "./";
    size_t length = 2;
    // A separator at index 0 would give a directory of length 0, so the root is spelled out.
    if (slash == pFilePath) {
        directory = "/";
        length = 1;
    } else if (slash != nullptr) {
        directory = pFilePath;
        length = static_cast<size_t>(slash - pFilePath);
    }
    if (length >= pathNameSize) {
        return false;
    }
    memcpy(pPathName, directory, length);
    pPathName[length] = '\0';
    return true;
}

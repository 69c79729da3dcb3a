// Text trimming and path helpers on NUL-terminated buffers that the caller
// owns. Paths use "/" as the separator ("\" also counts as the end of a
// directory when joining). No state, no allocation; any thread.
//
// Every helper that writes a buffer takes its size and never writes past it.
// A path that does not fit its buffer is never produced cut down: the helper
// reports failure and the caller's operation fails instead.
#pragma once

#include "platform/file_util.h"

// White space for the text and path helpers: space, tab, newline, vertical
// tab, form feed and carriage return, whatever the host's locale.
inline bool IsWhiteSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Remove trailing, leading, or both runs of white space (space, tab, newline,
// vertical tab, form feed, carriage return) in place. A null text is ignored.
void StringTrimRight(char* szText);
void StringTrimLeft(char* szText);
void StringTrim(char* szText);

// Joins pszMore to the path in pszPath (a buffer of pathSize characters):
// an empty path becomes pszMore; otherwise a "/" is added unless the path
// already ends in "/" or "\", then pszMore. True on success. False, with
// pszPath unchanged, when either argument is null or the joined path and its
// NUL would not fit in pathSize characters.
bool PathAppend(char* pszPath, const char* pszMore, unsigned int pathSize = PULX_PATH_SIZE);

// The file-name part of a path: null for a null or empty string; the string
// itself when it has one character; otherwise just after the last "/" that
// lies before the final character (a/b/c.hea -> c.hea, /x -> x,
// dir/sub/ -> sub/), or the whole string when there is no such "/". On
// Windows the shell's PathFindFileNameA: "\" and ":" count as "/" does.
char* PathFindFileName(char* pszPath);
const char* PathFindFileName(const char* pszPath);

// The last "." of the whole string (a "." in a directory name counts when the
// file name has none), or null when the string is null, empty or has no ".".
char* PathFindExtension(char* pszPath);
const char* PathFindExtension(const char* pszPath);

// Writes the file name of pFilePath without its last extension
// (/data/100.hea -> 100, a.b.c -> a.b) into pRecordName (recordNameSize
// characters, 16 for the library's record names). True when the whole name
// fitted. When it is longer, its first recordNameSize - 1 characters are
// written and the result is false, so a caller that needs the exact name can
// refuse it. False with an empty result for a null path.
bool GetRecordName(const char* pFilePath, char* pRecordName, unsigned int recordNameSize = 16);

// Writes the directory part of pFilePath, without a trailing "/", into
// pPathName (pathNameSize characters): /data/100.hea -> /data; a path without
// "/" gives "./"; a file in the root directory (/100.hea) gives "/". On
// Windows "\" separates as well (c:\db\100.hea -> c:\db). True on
// success; false, with an empty result, when the path is null or the
// directory does not fit.
bool GetPathName(const char* pFilePath, char* pPathName, unsigned int pathNameSize = PULX_PATH_SIZE);

#if !defined(_WIN32)
// Removes the file. True when it was removed; callers may ignore the result.
bool DeleteFile(const char* pszFilePath);

// Writes the user's cache folder, without a trailing "/", into buffer (size
// characters): $XDG_CACHE_HOME when that variable holds an absolute path,
// else the home folder's .cache (Library/Caches on macOS), the home folder
// being $HOME when that is an absolute path, else the password database's.
// True when a folder is known and fitted; false otherwise, with an empty
// buffer when size is above 0. Any thread (the environment is only read).
bool GetUserCacheFolder(char* buffer, size_t size);
#endif

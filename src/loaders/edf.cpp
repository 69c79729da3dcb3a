// EDF loading through the WFDB converter and the MIT loader.
#include "loaders/edf.h"

// The Windows deliverable carries no EDF loading.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/output.h"
#include "engine/sync.h"
#include "loaders/mit.h"
#include "platform/file_util.h"
#include "platform/path_util.h"
#include "platform/trace.h"
#include "wfdb/aha2mit.h"
#include "wfdb/edf2mit.h"
#include "wfdb/header.h"

const char* g_pszRepository = nullptr;

namespace {

// Largest header of a converted record that is searched for its source note.
constexpr unsigned int kMaxHeaderBytes = 1u << 20;

// Creates every missing folder of path, each private to the user.
bool MakeFolders(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The note that ties a converted record to the file it was made of and the
// converter that made it: the converter's revision, the file's real path,
// size and modification time. Empty when the file cannot be looked at.
std::string SourceNote(const char* path)
{
    struct stat info;
    char* real = realpath(path, nullptr);
    if (real == nullptr) {
        return std::string();
    }
    std::string where = real;
    free(real);
    if (stat(where.c_str(), &info) != 0) {
        return std::string();
    }
    // A line end in the path would end the comment line.
    for (char& c : where) {
        if (c == '\n' || c == '\r') {
            c = '?';
        }
    }
#if defined(__APPLE__)
    const long nanoseconds = info.st_mtimespec.tv_nsec;
#else
    const long nanoseconds = info.st_mtim.tv_nsec;
#endif
    char line[128];
    snprintf(line, sizeof line, "#pulx-edf-source r%d %lld %lld.%09ld ", EDF_CONVERTER_REVISION,
             static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtime), nanoseconds);
    return line + where + "\n";
}

bool FileExists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// True when the repository's record was converted from the file of note,
// with its signal file (an annotation-only record has none).
bool IsConvertedFrom(const WFDB_OUTPUT_RECORD& record, const std::string& note)
{
    if (note.empty()) {
        return false;
    }
    WFDB_HEADER* header = WFDBReadHeader(record.HeaderPath);
    const bool whole = header != nullptr && (header->NumberOfSignals == 0 || FileExists(record.SignalPath));
    WFDBFreeHeader(header);
    if (!whole) {
        return false;
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    if (!ReadFileBinaryData(record.HeaderPath, &data, &size, kMaxHeaderBytes)) {
        return false;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    delete[] data;
    return text.find(note) != std::string::npos;
}

bool AppendNote(const char* headerPath, const std::string& note)
{
    // The header was just written by the conversion: never a link elsewhere.
    const int fd = open(headerPath, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    FILE* file = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    const bool written = fputs(note.c_str(), file) >= 0;
    return fclose(file) == 0 && written;
}

// Holds the repository's lock file (".lock" in its folder) for as long as it
// lives, so that processes that convert or load EDF files take turns: none
// reads a record that another is still writing.
class CRepositoryLock {
public:
    explicit CRepositoryLock(const char* folder)
    {
        const std::string path = std::string(folder) + "/.lock";
        m_fd = open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A conversion takes well under a second; a holder that keeps the
        // lock for a minute is stuck, and the load fails.
        for (int waited = 0; m_fd >= 0 && !m_locked && waited < kLockWaitMs; waited += kLockPollMs) {
            m_locked = flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            if (!m_locked) {
                usleep(kLockPollMs * 1000);
            }
        }
    }
    ~CRepositoryLock()
    {
        if (m_fd >= 0) {
            close(m_fd); // also releases the lock
        }
    }
    CRepositoryLock(const CRepositoryLock&) = delete;
    CRepositoryLock& operator=(const CRepositoryLock&) = delete;

    bool Locked() const { return m_locked; }

private:
    static constexpr int kLockWaitMs = 60000;
    static constexpr int kLockPollMs = 10;
    int m_fd = -1;
    bool m_locked = false;
};

} // namespace

bool EDFDefaultRepository(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    char cache[PULX_PATH_SIZE];
    if (!GetUserCacheFolder(cache, sizeof cache)) {
        return false;
    }
    const std::string path = std::string(cache) + "/pulx/edf";
    if (path.size() >= size) {
        return false;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

bool EDFRepositoryRecord(const char* path, char* folder, size_t size, WFDB_OUTPUT_RECORD* record)
{
    if (path == nullptr || folder == nullptr || record == nullptr) {
        return false;
    }
    if (g_pszRepository != nullptr) {
        if (strlen(g_pszRepository) >= size) {
            return false;
        }
        strcpy(folder, g_pszRepository);
    } else if (!EDFDefaultRepository(folder, size)) {
        return false;
    }
    return MakeEDFOutputRecord(path, folder, record);
}

bool EDFConvertIntoRepository(const char* path, WFDB_OUTPUT_RECORD* record)
{
    char folder[PULX_PATH_SIZE];
    if (!EDFRepositoryRecord(path, folder, sizeof folder, record)) {
        return false;
    }
    if (!MakeFolders(folder)) {
        PULX_TRACE_ERROR("cannot make the repository folder %s (%s)", folder, strerror(errno));
        return false;
    }
    CRepositoryLock repositoryLock(folder);
    if (!repositoryLock.Locked()) {
        PULX_TRACE_ERROR("%s: the repository's lock file cannot be taken", folder);
        return false;
    }
    const std::string note = SourceNote(path);
    if (!IsConvertedFrom(*record, note)) {
        if (note.empty() || !WFDBConvertEDF(path, folder)) {
            PULX_TRACE_ERROR("%s %s", path, note.empty() ? "cannot be found" : "is not a readable EDF file");
            // Whatever the folder held under this name was made of another
            // file: it is not loaded in this one's place.
            return false;
        }
        AppendNote(record->HeaderPath, note);
    }
    return true;
}

ECG_HEADER* LoadDatabaseEDF(const char* path, WaveformType kind)
{
    StopOutput();
    if (path == nullptr || (kind != WT_EDF6 && kind != WT_EDF8)) {
        return nullptr;
    }
    // One lock over conversion, load and kind, so that no other load slips
    // in between.
    CAutoCriticalSection lock(g_CriticalSection);
    WFDB_OUTPUT_RECORD record;
    if (!EDFConvertIntoRepository(path, &record)) {
        return nullptr;
    }
    if (!FileExists(record.SignalPath)) {
        PULX_TRACE_ERROR("%s holds EDF+ annotations only: there is no signal to play", path);
        return nullptr;
    }
    ECG_HEADER* header = LoadMITHeader(record.HeaderPath);
    if (header == nullptr) {
        return nullptr;
    }
    if (LoadMITDatabase(header) == 0) {
        FreeECGHeader(header);
        return nullptr;
    }
    g_WaveformType = kind;
    return header;
}

#endif

/*
 * Writes a file under a temporary name and gives it its real one once its bytes are known to have
 * arrived. Open creates the temporary file and returns its stream, CloseToolOutput finds out
 * whether a write or the close failed, and Commit renames. m_Temporary ties the steps together:
 * while it is set the destructor removes that file, and a successful Commit clears it.
 * WriteToolFile runs the whole sequence for a text.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_util.h"

namespace {

// A name that holds no file of its own: renaming a file over it would
// replace a device (as root, /dev/null itself) or a pipe.
bool IsWrittenInPlace(const std::string& path)
{
    // stat follows links, so a link to a device counts as the device; a name that does not exist
    // yet gives false.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::string OutputName(const std::string& path)
{
    return path == "-" ? std::string("standard output") : "'" + path + "'";
}

} // namespace

CToolOutputFile::~CToolOutputFile()
{
    // When written in place, m_Temporary is the real name, and unlinking it would remove the
    // device or pipe.
    if (!m_Temporary.empty() && !m_InPlace) {
        unlink(m_Temporary.c_str());
    }
}

bool CToolOutputFile::Create(const std::string& path, std::string& error)
{
    m_Path = path;
    if (IsWrittenInPlace(path)) {
        m_InPlace = true;
        m_Temporary = path;
        return true;
    }
    std::vector<char> name(path.size() + 64);
    const int fd = CreateFileBeside(path.c_str(), name.data(), name.size());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Just the name is kept; Open opens the file again by it.
    close(fd);
    m_Temporary = name.data();
    return true;
}

std::FILE* CToolOutputFile::Open(const std::string& path, std::string& error)
{
    if (!Create(path, error)) {
        return nullptr;
    }
    std::FILE* file = std::fopen(m_Temporary.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
    }
    return file;
}

bool CToolOutputFile::Commit(std::string& error)
{
    if (m_InPlace && !m_Temporary.empty()) {
        m_Temporary.clear();
        return true;
    }
    if (m_Temporary.empty() || std::rename(m_Temporary.c_str(), m_Path.c_str()) != 0) {
        error = "cannot write '" + m_Path + "': " + std::strerror(errno);
        return false;
    }
    m_Temporary.clear();
    return true;
}

bool CloseToolOutput(std::FILE* file, const std::string& path, std::string& error, int writeError)
{
    // A write that failed earlier leaves its mark; the flush of what is
    // still buffered tells its own reason.
    const bool failed = std::ferror(file) != 0 || writeError != 0;
    // Cleared so that an errno from earlier, unrelated work is not given as the reason.
    errno = 0;
    const bool closed = file == stdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
    const int reason = writeError != 0 ? writeError : errno;
    if (!failed && closed) {
        return true;
    }
    error = "cannot write " + OutputName(path) + (reason != 0 ? std::string(": ") + std::strerror(reason) : "");
    return false;
}

bool WriteToolFile(const std::string& path, const std::string& text, std::string& error)
{
    if (path == "-") {
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        return CloseToolOutput(stdout, path, error, written ? 0 : errno);
    }
    CToolOutputFile output;
    std::FILE* file = output.Open(path, error);
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close comes first, and && keeps Commit from running after a failure; the destructor then
    // drops the temporary file.
    return CloseToolOutput(file, path, error, written ? 0 : errno) && output.Commit(error);
}

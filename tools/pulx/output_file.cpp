/*
 * Writes a file under a temporary name and renames it into place. Create makes the empty file and
 * closes it, the caller writes to Temporary(), and Commit renames it and clears the name, which
 * keeps the destructor from unlinking anything afterwards.
 */
#include "output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_util.h"

CToolOutputFile::~CToolOutputFile()
{
    if (!m_Temporary.empty()) {
        unlink(m_Temporary.c_str());
    }
}

bool CToolOutputFile::Create(const std::string& path, std::string& error)
{
    m_Path = path;
    std::vector<char> name(path.size() + 64);
    const int fd = CreateFileBeside(path.c_str(), name.data(), name.size());
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    close(fd);
    m_Temporary = name.data();
    return true;
}

bool CToolOutputFile::Commit(std::string& error)
{
    if (m_Temporary.empty() || std::rename(m_Temporary.c_str(), m_Path.c_str()) != 0) {
        error = "cannot write '" + m_Path + "': " + std::strerror(errno);
        return false;
    }
    m_Temporary.clear();
    return true;
}

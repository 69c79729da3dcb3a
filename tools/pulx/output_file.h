// Files the tool writes whole: plots and tables.
#pragma once

#include <string>

// A file the tool writes (a plot, a CSV table): made under a temporary name
// beside its real one, created new (so never through a symbolic link), and
// renamed into place by Commit once complete; dropped when the object goes
// without a Commit, so a failed write leaves no cut file and whatever the
// real name held stays as it was.
class CToolOutputFile {
public:
    CToolOutputFile() = default;
    ~CToolOutputFile();
    CToolOutputFile(const CToolOutputFile&) = delete;
    CToolOutputFile& operator=(const CToolOutputFile&) = delete;

    // Creates the temporary file for path; false with "cannot write 'P': ..."
    // in error.
    bool Create(const std::string& path, std::string& error);
    // The name to write to.
    const std::string& Temporary() const { return m_Temporary; }
    // Gives the written file its real name (a symbolic link there is
    // replaced, not followed); false with the reason in error.
    bool Commit(std::string& error);

private:
    std::string m_Path;
    std::string m_Temporary;
};

// Files the tool writes whole: plots and tables.
#pragma once

#include <cstdio>
#include <string>

// A file the tool writes (a plot, a CSV table): made under a temporary name
// beside its real one, created new (so never through a symbolic link), and
// renamed into place by Commit once complete; dropped when the object goes
// without a Commit, so a failed write leaves no cut file and whatever the
// real name held stays as it was. A name that is a device, a pipe or a
// socket (/dev/stdout, /dev/null, a FIFO), or a symbolic link to one, is
// written in place: it is never replaced by a file.
class CToolOutputFile {
public:
    CToolOutputFile() = default;
    ~CToolOutputFile();
    CToolOutputFile(const CToolOutputFile&) = delete;
    CToolOutputFile& operator=(const CToolOutputFile&) = delete;

    // Creates the temporary file for path; false with "cannot write 'P': ..."
    // in error.
    bool Create(const std::string& path, std::string& error);
    // Create, then the temporary file opened for writing ("wb"); null with
    // the reason in error.
    std::FILE* Open(const std::string& path, std::string& error);
    // The name to write to (the real name itself when written in place).
    const std::string& Temporary() const { return m_Temporary; }
    // Gives the written file its real name (a symbolic link there is
    // replaced, not followed); false with the reason in error.
    bool Commit(std::string& error);

private:
    std::string m_Path;
    std::string m_Temporary;
    bool m_InPlace = false;
};

// Closes a file written for path (fclose; for standard output, a flush) and
// tells whether every byte reached it: false, with "cannot write 'P': the
// reason" in error (path "-": "cannot write standard output: ..."), when a
// write before or the close failed. writeError: the errno of a write that
// the caller saw fail, else 0 (the close's own reason is given then).
bool CloseToolOutput(std::FILE* file, const std::string& path, std::string& error, int writeError = 0);

// Writes text whole to path through a CToolOutputFile ("-": standard
// output); false with "cannot write 'P': ..." in error.
bool WriteToolFile(const std::string& path, const std::string& text, std::string& error);

// Runs the built pulx tool as a child process and collects what it wrote.
#pragma once

#include <string>
#include <vector>

struct TOOL_RESULT {
    int ExitStatus = -1;  // exit status; 128 + signal number when killed by a signal
    bool TimedOut = false;
    std::string Out;      // standard output
    std::string Err;      // standard error
};

// Runs the tool with args (argv[1..]) in directory workDir (empty: the
// current one), feeding stdinText, and kills it after timeoutMs. With
// interruptAfterMs >= 0 it gets SIGINT (Ctrl-C) that long after its start,
// or, with interruptAfterText, that long after the text first shows in its
// output or error output. With stdoutPath its standard output is that file
// (opened for writing, as a shell's "> PATH" does) instead of Out. Its
// standard input ends after stdinText, or, with keepStdinOpen, only when it
// has ended (it waits for input that never comes).
TOOL_RESULT RunTool(const std::vector<std::string>& args, const std::string& workDir = std::string(),
                    int timeoutMs = 60000, const std::string& stdinText = std::string(), int interruptAfterMs = -1,
                    const std::string& interruptAfterText = std::string(),
                    const std::string& stdoutPath = std::string(), bool keepStdinOpen = false);

// Path of the tool under test and of the test data folder.
std::string ToolPath();
std::string TestData(const std::string& relative);

// A fresh temporary directory, removed with its files when destroyed.
class CScratchDir {
public:
    CScratchDir();
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;
    const std::string& Path() const { return m_Path; }
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// Whole file as a string; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Number of lines of text (a last line without LF counts).
size_t CountLines(const std::string& text);

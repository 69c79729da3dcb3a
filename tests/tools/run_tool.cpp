/*
 * Starts the tool in a forked child with its three standard streams on pipes, then polls output
 * and error output together until both end or the deadline passes. Only after that is the child
 * reaped and its status translated. The remaining helpers locate the tool and test data, manage a
 * scratch directory and read or count text.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

TOOL_RESULT RunTool(const std::vector<std::string>& args, const std::string& workDir, int timeoutMs,
                    const std::string& stdinText, int interruptAfterMs, const std::string& interruptAfterText,
                    const std::string& stdoutPath, bool keepStdinOpen)
{
    TOOL_RESULT result;
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) {
        return result;
    }
    // argv borrows its pointers from tool and args, so both must stay alive and unchanged until
    // execv.
    const std::string tool = ToolPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        // Opened before the chdir below, so a relative stdoutPath is resolved against the caller's
        // directory, not workDir.
        const int out = stdoutPath.empty() ? outPipe[1] : open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || dup2(out, 1) < 0) {
            _exit(126);
        }
        if (out != outPipe[1]) {
            close(out);
        }
        dup2(errPipe[1], 2);
        // The child must drop its copy of inPipe[1]; while it held a write end of its own standard
        // input, it would never read end of file there.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        execv(tool.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test program. 127
        // means execv failed, 126 that the setup before it did.
        _exit(127);
    }
    // The parent's write ends must go, or the reads below would never return 0. With stdoutPath no
    // writer is left on outPipe, so Out ends at once and stays empty.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!stdinText.empty()) {
        ssize_t ignored = write(inPipe[1], stdinText.data(), stdinText.size());
        (void)ignored;
    }
    if (!keepStdinOpen) {
        close(inPipe[1]);
    }

    auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::milliseconds(timeoutMs);
    // A negative interruptAfterMs counts as already interrupted, so no SIGINT is sent.
    bool interrupted = interruptAfterMs < 0;
    bool textSeen = interruptAfterText.empty();
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.Out, &result.Err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.TimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        int wait = int(left.count());
        // Seeing the text restarts the clock for the interrupt only; deadline keeps counting from
        // the launch.
        if (!textSeen && (result.Out.find(interruptAfterText) != std::string::npos ||
                          result.Err.find(interruptAfterText) != std::string::npos)) {
            textSeen = true;
            started = std::chrono::steady_clock::now();
        }
        if (!interrupted && textSeen) {
            const auto due = started + std::chrono::milliseconds(interruptAfterMs);
            const auto toDue = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (toDue.count() <= 0) {
                kill(pid, SIGINT);
                interrupted = true;
                continue;
            }
            // Wakes for whichever comes first: with 59000 ms left and the interrupt due in 200,
            // poll waits 200.
            wait = std::min(wait, int(toDue.count()));
        }
        const int ready = poll(fds, 2, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN, because a hang-up may come alone and the read
            // must then find the end. A closed entry has fd -1, which poll ignores.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Streams are still open here only when the loop stopped at the deadline.
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    if (keepStdinOpen) {
        close(inPipe[1]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.ExitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed at the deadline gives 128 + 9 = 137; one ended by SIGINT gives 130.
        result.ExitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

std::string ToolPath()
{
    return PULX_TOOL_PATH;
}

std::string TestData(const std::string& relative)
{
    return std::string(PULX_TEST_DATA) + "/" + relative;
}

CScratchDir::CScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pulx-tool-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure m_Path stays empty, and the destructor then
    // removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_Path = pattern;
    }
}

CScratchDir::~CScratchDir()
{
    std::error_code ignored;
    if (!m_Path.empty()) {
        // The error_code overload reports failures without a filesystem exception, which must not
        // leave a destructor.
        std::filesystem::remove_all(m_Path, ignored);
    }
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

size_t CountLines(const std::string& text)
{
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    // "a\nb" has one LF and counts 2, "a\n" counts 1, an empty text 0.
    if (!text.empty() && text.back() != '\n') {
        ++lines;
    }
    return lines;
}

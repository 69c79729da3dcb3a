/*
 * Turns the marked code blocks of a Markdown page into shell commands, runs such a command and
 * compares what it prints with what the page quotes. ScanDocPage hands the text to a scanner that
 * reads a mark, then the block after it, and collects commands and errors side by side, so one bad
 * mark does not stop the scan. CheckDocCommand takes one collected command, has RunShell execute
 * it and looks for the quoted lines with QuotedLineMatches. Page text and command output pass
 * through the same line splitter, so both lose trailing blanks before they are compared.
 */
#include "doc_pages.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

const char kMarkStart[] = "<!-- docs-test:";
const char kNotInCi[] = "not in CI:";

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Carriage returns go too, so a page with CRLF line ends reads like one with LF. A line of
        // blanks alone becomes empty, which the block reader relies on when it tests for empty
        // lines.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // compare clips the range to the text's length, so a text shorter than the prefix is simply
    // unequal; an empty prefix matches everything.
    return text.compare(0, prefix.size(), prefix) == 0;
}

size_t Indent(const std::string& line)
{
    // Only spaces count: a line that starts with a tab has indent 0.
    const size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

bool IsFence(const std::string& line)
{
    return StartsWith(Trim(line), "```");
}

// What a mark says about the block after it.
struct MARK {
    bool Run = false;
    std::string NotInCi;                                      // the whole block
    std::vector<std::pair<std::string, std::string>> Skipped; // command beginning, reason
    std::vector<std::string> Varies;
    int ExitStatus = 0;
};

// "`PREFIX`: REST" -> PREFIX and REST; false when not so written.
bool TakeQuotedPrefix(const std::string& text, std::string& prefix, std::string& rest)
{
    if (text.size() < 2 || text[0] != '`') {
        return false;
    }
    const size_t close = text.find('`', 1);
    // An empty quote is refused, because an empty prefix would match every command or quoted line.
    if (close == std::string::npos || close == 1) {
        return false;
    }
    prefix = text.substr(1, close - 1);
    rest = Trim(text.substr(close + 1));
    if (!rest.empty() && rest[0] == ':') {
        rest = Trim(rest.substr(1));
    }
    return true;
}

// One line of a mark; false with the reason when it says nothing known.
bool ReadMarkLine(const std::string& item, MARK& mark, std::string& why)
{
    std::string prefix;
    std::string rest;
    if (item == "run") {
        mark.Run = true;
    } else if (StartsWith(item, kNotInCi) && !TakeQuotedPrefix(Trim(item.substr(sizeof kNotInCi - 1)), prefix, rest)) {
        // Without a quoted command the reason covers the whole block.
        mark.NotInCi = Trim(item.substr(sizeof kNotInCi - 1));
        if (mark.NotInCi.empty()) {
            why = "'not in CI:' without the reason";
            return false;
        }
    } else if (StartsWith(item, kNotInCi)) {
        // prefix and rest were filled by the TakeQuotedPrefix call in the condition before this
        // one, which failed only because that call succeeded. "not in CI: `pulx info`: needs a
        // real device" arrives here as "pulx info" and "needs a real device".
        if (rest.empty()) {
            why = "'not in CI: `" + prefix + "`' without the reason";
            return false;
        }
        mark.Skipped.emplace_back(prefix, rest);
    } else if (StartsWith(item, "varies:") && TakeQuotedPrefix(Trim(item.substr(7)), prefix, rest) && rest.empty()) {
        mark.Varies.push_back(prefix);
    } else if (StartsWith(item, "exit ") && item.find_first_not_of("0123456789", 5) == std::string::npos &&
               item.size() > 5 && item.size() < 9) {
        // The condition lets through one to three digits, so "exit 12" gives 12 and atoi cannot
        // overflow.
        mark.ExitStatus = std::atoi(item.c_str() + 5);
    } else {
        why = "'" + item + "' is no part of a mark (run, exit N, varies: `TEXT`, not in CI: [`COMMAND`:] REASON)";
        return false;
    }
    return true;
}

// Serves one scan: m_Scan gathers results across the methods and is not cleared, so a second Scan
// would add everything again.
class CPageScanner {
public:
    CPageScanner(const std::string& page, const std::string& text) : m_Page(page), m_Lines(SplitLines(text)) {}

    DOC_SCAN Scan()
    {
        bool inFence = false;
        for (size_t i = 0; i < m_Lines.size(); ++i) {
            const std::string& line = m_Lines[i];
            if (IsFence(line)) {
                inFence = !inFence;
                continue;
            }
            if (!inFence && StartsWith(Trim(line), kMarkStart)) {
                // The block reader returns the last line it used up, and the loop's increment
                // steps past it. For a fenced block that is the closing fence, which would
                // otherwise be taken here for an opening one.
                i = ReadMarkedBlock(i);
                continue;
            }
            // Outside a fence, four spaces of indent make a Markdown code block; a prompt in
            // running text is left alone.
            if ((inFence || Indent(line) >= 4) && StartsWith(Trim(line), "$ ")) {
                Error(i, "a command in a code block without a docs-test mark: " + Trim(line));
            }
        }
        return m_Scan;
    }

private:
    void Error(size_t index, const std::string& what)
    {
        m_Scan.Errors.push_back(m_Page + " line " + std::to_string(index + 1) + ": " + what);
    }

    // Reads the mark at m_Lines[start] and the block after it; returns the
    // index of the block's last line.
    size_t ReadMarkedBlock(size_t start)
    {
        MARK mark;
        std::string text = Trim(m_Lines[start]).substr(sizeof kMarkStart - 1);
        size_t i = start;
        bool closed = false;
        bool good = true;
        while (true) {
            // Each line of the mark holds one item, and what follows the closing arrow on its line
            // is ignored.
            size_t end = text.find("-->");
            std::string item = Trim(end == std::string::npos ? text : text.substr(0, end));
            std::string why;
            if (!item.empty() && !ReadMarkLine(item, mark, why)) {
                Error(i, why);
                // Reading goes on after a bad item, so that further bad items are reported and the
                // end of the mark is still found.
                good = false;
            }
            if (end != std::string::npos) {
                closed = true;
                break;
            }
            if (++i == m_Lines.size()) {
                break;
            }
            text = m_Lines[i];
        }
        if (!closed) {
            Error(start, "the docs-test mark is not closed with -->");
            return i;
        }
        // True when both are set or neither is. A mark that only names single commands to skip
        // therefore still needs run.
        if (mark.Run == !mark.NotInCi.empty()) {
            Error(start, "a docs-test mark says either run or not in CI: REASON");
            good = false;
        }
        size_t first = i + 1;
        while (first < m_Lines.size() && m_Lines[first].empty()) {
            ++first;
        }
        std::vector<std::pair<size_t, std::string>> block; // line index, text without the margin
        size_t last = first;
        if (first < m_Lines.size() && IsFence(m_Lines[first])) {
            const size_t margin = Indent(m_Lines[first]);
            for (last = first + 1; last < m_Lines.size() && !IsFence(m_Lines[last]); ++last) {
                // A line indented less than the fence loses only the spaces it has, so no text is
                // cut off.
                block.emplace_back(last, m_Lines[last].substr(std::min(margin, Indent(m_Lines[last]))));
            }
        } else if (first < m_Lines.size() && Indent(m_Lines[first]) >= 4) {
            const size_t margin = Indent(m_Lines[first]);
            for (size_t k = first; k < m_Lines.size(); ++k) {
                // Empty lines do not end an indented block; they are dropped, and last stays on
                // the final line with text.
                if (!m_Lines[k].empty() && Indent(m_Lines[k]) < margin) {
                    break;
                }
                if (!m_Lines[k].empty()) {
                    block.emplace_back(k, m_Lines[k].substr(margin));
                    last = k;
                }
            }
        } else {
            Error(start, "the docs-test mark is not followed by a code block");
            return i;
        }
        // The block of a bad mark is still passed over, so its prompts are not reported a second
        // time as unmarked.
        if (good) {
            AddCommands(mark, block);
        }
        return last;
    }

    void AddCommands(const MARK& mark, const std::vector<std::pair<size_t, std::string>>& block)
    {
        // One prompt anywhere decides how the whole block is read.
        bool prompts = false;
        for (const auto& line : block) {
            prompts = prompts || StartsWith(line.second, "$ ");
        }
        // Tells this block's commands from those of earlier blocks: text before the first prompt
        // must not be quoted as output of the previous block's last command.
        const size_t before = m_Scan.Commands.size();
        for (const auto& line : block) {
            const std::string& text = line.second;
            if (prompts && !StartsWith(text, "$ ")) {
                if (m_Scan.Commands.size() > before && Trim(text) != "...") {
                    m_Scan.Commands.back().Quoted.push_back(text);
                }
                continue;
            }
            if (!prompts && (text.empty() || text[0] == ' ')) {
                continue; // a description's further lines
            }
            DOC_COMMAND command;
            command.Page = m_Page;
            command.Line = static_cast<int>(line.first + 1);
            // "pulx list  shows the records" gives "pulx list"; without two blanks find returns
            // npos and the whole line is the command.
            command.Command = prompts ? Trim(text.substr(2)) : text.substr(0, text.find("  "));
            command.Varies = mark.Varies;
            command.ExitStatus = mark.ExitStatus;
            command.NotInCi = mark.NotInCi;
            // A matching entry replaces the block's own reason, and of several that match the last
            // one wins.
            for (const auto& skipped : mark.Skipped) {
                if (StartsWith(command.Command, skipped.first)) {
                    command.NotInCi = skipped.second;
                }
            }
            m_Scan.Commands.push_back(command);
        }
        if (m_Scan.Commands.size() == before) {
            Error(block.empty() ? 0 : block.front().first, "a docs-test mark on a block without commands");
        }
    }

    std::string m_Page;
    std::vector<std::string> m_Lines;
    DOC_SCAN m_Scan;
};

bool IsVarying(const DOC_COMMAND& command, const std::string& quoted)
{
    for (const std::string& prefix : command.Varies) {
        if (StartsWith(quoted, prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

DOC_SCAN ScanDocPage(const std::string& page, const std::string& text)
{
    return CPageScanner(page, text).Scan();
}

bool QuotedLineMatches(const std::string& quoted, const std::string& line)
{
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t at = quoted.find("..."); at != std::string::npos; at = quoted.find("...", from)) {
        pieces.push_back(quoted.substr(from, at - from));
        from = at + 3;
    }
    pieces.push_back(quoted.substr(from));
    // Without a gap the whole line must be equal.
    if (pieces.size() == 1) {
        return quoted == line;
    }
    const std::string& head = pieces.front();
    const std::string& tail = pieces.back();
    // The length test keeps head and tail from sharing characters: "a...a" does not match "a".
    if (line.size() < head.size() + tail.size() || !StartsWith(line, head) ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    size_t at = head.size();
    const size_t end = line.size() - tail.size();
    for (size_t k = 1; k + 1 < pieces.size(); ++k) {
        // Taking the leftmost place for each middle piece leaves the most room for the next. For
        // "rate ... Hz ... : ok" and "rate 999.9 Hz (asked 1000 Hz) : ok" the search starts at 5,
        // finds " Hz " at 10 and goes on from 14, well before the tail at 29.
        at = line.find(pieces[k], at);
        if (at == std::string::npos || at + pieces[k].size() > end) {
            return false;
        }
        at += pieces[k].size();
    }
    return true;
}

SHELL_RESULT RunShell(const std::string& command, const std::string& dir, const std::vector<std::string>& env,
                      int timeoutMs)
{
    SHELL_RESULT result;
    int out[2];
    // Close-on-exec drops the pipe's original descriptors in the shell; the copies that dup2 makes
    // do not carry the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.Output = std::string("pipe: ") + std::strerror(errno);
        // Status keeps its -1, which no mark can give as the expected status, so the check reports
        // this as a failure.
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leads a new process group whose number is its pid, so the kill below can also
        // reach what the shell starts.
        setpgid(0, 0);
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0 || chdir(dir.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers inherited from the parent.
            _exit(126);
        }
        for (const std::string& variable : env) {
            // putenv keeps the pointer itself; the strings live until execl replaces the process.
            // The parent's environment is untouched, since this runs in the child.
            putenv(const_cast<char*>(variable.c_str()));
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its write end, or read would never report the end of the output.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        result.Output = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.TimedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        pollfd watch = {out[0], POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        // Zero means that the last holder of the write end closed it, background processes of the
        // command included.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            break;
        }
        if (n > 0) {
            result.Output.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string CheckDocCommand(const DOC_COMMAND& command, const std::string& dir,
                            const std::vector<std::string>& env, int timeoutMs)
{
    const SHELL_RESULT run = RunShell(command.Command, dir, env, timeoutMs);
    std::string problems;
    // A killed shell also has a status, 137 for SIGKILL, so the timeout is tested first and
    // reported alone. NotInCi is not looked at here; the caller has to skip such commands.
    if (run.TimedOut) {
        problems += "it did not end within " + std::to_string(timeoutMs / 1000) + " s\n";
    } else if (run.Status != command.ExitStatus) {
        problems += "its exit status is " + std::to_string(run.Status) + ", the page's " +
                    std::to_string(command.ExitStatus) + "\n";
    }
    const std::vector<std::string> lines = SplitLines(run.Output);
    // Order and number are not compared: a quoted line may match anywhere, and one output line can
    // satisfy several quoted ones.
    for (const std::string& quoted : command.Quoted) {
        if (IsVarying(command, quoted)) {
            continue;
        }
        bool found = false;
        for (const std::string& line : lines) {
            found = found || QuotedLineMatches(quoted, line);
        }
        if (!found) {
            problems += "the page's line \"" + quoted + "\" is not in its output\n";
        }
    }
    if (problems.empty()) {
        return problems;
    }
    return command.Page + " line " + std::to_string(command.Line) + ": `" + command.Command + "`: " + problems +
           "its output:\n" + run.Output;
}

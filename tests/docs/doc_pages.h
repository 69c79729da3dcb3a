// The commands that the README and the user guide show, read from the
// pages' Markdown, and how one of them is run and checked.
//
// A code block whose commands the docs test runs carries a mark in an HTML
// comment just before it:
//
//     <!-- docs-test: run
//          exit 1                                the status the commands end with (default 0)
//          varies: `DAC calibration file:`       quoted lines that differ per run, not compared
//          not in CI: `pulx info`: needs a real device   commands so beginning are skipped
//     -->
//
// or `<!-- docs-test: not in CI: REASON -->` for a block none of whose
// commands can run here. In a block with `$ ` prompts each prompt line is a
// command and the lines up to the next prompt are its quoted output: each
// must be a whole line of what the command writes (standard output and
// error together), where `...` stands for any text and a line of `...` alone
// for lines left out. In a block without prompts each line that begins at
// the block's margin is a command up to two blanks (a description may
// follow); its output is not quoted. A `$ ` prompt in a code block without a
// mark is an error, so no shown command escapes the test.
#pragma once

#include <string>
#include <vector>

struct DOC_COMMAND {
    std::string Page;                // "docs/user-guide.md"
    int Line = 0;                    // of the command, from 1
    std::string Command;             // for /bin/sh -c
    std::vector<std::string> Quoted; // output lines the page shows
    std::vector<std::string> Varies; // beginnings of quoted lines that are not compared
    int ExitStatus = 0;
    std::string NotInCi; // why it cannot run here; empty: it runs
};

struct DOC_SCAN {
    std::vector<DOC_COMMAND> Commands;
    std::vector<std::string> Errors; // "README.md line 12: ..."
};

// The commands of one page's text.
DOC_SCAN ScanDocPage(const std::string& page, const std::string& text);

// Whether an output line is the quoted line (`...` matching any text).
bool QuotedLineMatches(const std::string& quoted, const std::string& line);

struct SHELL_RESULT {
    int Status = -1; // exit status; 128 + signal number when killed by one
    bool TimedOut = false;
    std::string Output; // standard output and error, interleaved
};

// Runs command with /bin/sh in dir, with the variables of env (NAME=VALUE)
// added, standard input empty; its process group is killed after timeoutMs.
SHELL_RESULT RunShell(const std::string& command, const std::string& dir, const std::vector<std::string>& env,
                      int timeoutMs);

// Runs one command and compares its status and output with the page: empty
// when they agree, otherwise what differs, with the output.
std::string CheckDocCommand(const DOC_COMMAND& command, const std::string& dir,
                            const std::vector<std::string>& env, int timeoutMs);

// Tests that run under an emulator (the i386 build through qemu-i386 on a
// kernel that runs no 32-bit programs): CTest names the emulator's command in
// PULX_TEST_EMULATOR (words separated by spaces). The emulator does not follow
// an exec into another program of this build, so a test that starts one (the
// simulator program, the test program itself as a child) starts it through
// the emulator.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The emulator's command words; empty when the tests run natively.
inline std::vector<std::string> EmulatorCommand()
{
    std::vector<std::string> words;
    const char* value = std::getenv("PULX_TEST_EMULATOR");
    std::istringstream in(value != nullptr ? value : "");
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The emulator's words quoted for the shell, each followed by a space: the
// start of a shell command that runs a program of this build.
inline std::string EmulatorShellPrefix()
{
    std::string prefix;
    for (const std::string& word : EmulatorCommand()) {
        prefix += "'" + word + "' ";
    }
    return prefix;
}

// posix_spawn of a program of this build with the arguments argv (argv[0] the
// program's path, /proc/self/exe for this program; at least that word),
// through the emulator when the tests run under one (its first word an
// absolute path). Returns posix_spawn's result.
inline int SpawnBuiltProgram(pid_t* pid, std::vector<std::string> argv, const posix_spawn_file_actions_t* actions,
                             char* const envp[])
{
    std::vector<std::string> words = EmulatorCommand();
    if (!words.empty() && argv[0] == "/proc/self/exe") {
        // The emulator answers with the program it runs; a second emulator
        // opening that path would find itself.
        char self[PATH_MAX] = {};
        if (readlink("/proc/self/exe", self, sizeof(self) - 1) > 0) {
            argv[0] = self;
        }
    }
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(&word[0]);
    }
    pointers.push_back(nullptr);
    return posix_spawn(pid, pointers[0], actions, nullptr, pointers.data(), envp);
}

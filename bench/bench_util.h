// Helpers of the benchmarks: elapsed milliseconds; for those that play
// against the virtual simulator, the CPU time of the process and of single
// threads, the threads that exist, and the resident memory of the process.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

// Milliseconds since start on the steady clock, with their fraction.
inline double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// User and system CPU time of the whole process, seconds.
inline double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The ids of the process's threads.
inline std::set<std::string> Tasks()
{
    std::set<std::string> tasks;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                tasks.insert(entry->d_name);
            }
        }
        closedir(dir);
    }
    return tasks;
}

// CPU time of one thread of this process, from its scheduler statistics.
inline double ThreadCpuSeconds(const std::string& tid)
{
    std::ifstream in("/proc/self/task/" + tid + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e9;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
inline long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::stol(line.substr(length + 1));
        }
    }
    return -1;
}

// Gives the heap's free memory back to the system, then makes the peak
// resident set (VmHWM) the current one, so that a later peak is that of the
// work in between (and not lowered by pages an earlier run left in the heap).
// false where the system cannot.
inline bool ResetPeakResident()
{
    malloc_trim(0);
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

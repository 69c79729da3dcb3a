// Where a unit test program finds the programs built beside it: the test
// runs as <build>/tests/unit_<name>, so <build> is two levels up.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

// <build>/relative; empty when the running program cannot be found.
inline std::string BuildTreePath(const std::string& relative)
{
    char self[PATH_MAX] = {};
    if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) {
        return "";
    }
    std::string build(self);
    build.erase(build.rfind('/'));
    build.erase(build.rfind('/'));
    return build + "/" + relative;
}

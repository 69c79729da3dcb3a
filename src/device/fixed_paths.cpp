#include "device/fixed_paths.h"

#include <cstdio>
#include <string>

namespace {

#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
const char kPortName[] = "cu.usbmodem";
const char kSystemPortDir[] = "/dev";
#else
const char kPortName[] = "ttyACM";
const char kSystemPortDir[] = "/dev";
#endif
const char kSystemLockDir[] = "/var/lock";
const char kSystemDACDir[] = "/usr/local/nordavik/pulx";

struct FixedPaths {
    std::string port;
    std::string list;
    std::string lock;
    std::string dac;
};

FixedPaths MakePaths(const std::string& portDir, const std::string& lockDir, const std::string& dacDir)
{
    FixedPaths p;
    p.port = portDir + "/" + kPortName + "%d";
    p.list = portDir + "/" + kPortName + "*";
    p.lock = lockDir + "/nordavik.ACM%d.lock";
    p.dac = dacDir + "/PULX_DAC%s.txt";
    return p;
}

// Function-local static: usable from any static constructor.
FixedPaths& Paths()
{
    static FixedPaths paths = MakePaths(kSystemPortDir, kSystemLockDir, kSystemDACDir);
    return paths;
}

} // namespace

const char* PortPathPattern() { return Paths().port.c_str(); }
const char* PortListPattern() { return Paths().list.c_str(); }
const char* LockFilePattern() { return Paths().lock.c_str(); }
const char* DACFilePattern() { return Paths().dac.c_str(); }

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
bool FormatFixedPath(char* out, unsigned int size, const char* pattern, int number)
{
    if (out == nullptr || size == 0)
        return false;
    int n = std::snprintf(out, size, pattern, number);
    if (n < 0 || static_cast<unsigned int>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool FormatFixedPath(char* out, unsigned int size, const char* pattern, const char* text)
{
    if (out == nullptr || size == 0 || text == nullptr)
        return false;
    int n = std::snprintf(out, size, pattern, text);
    if (n < 0 || static_cast<unsigned int>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

void SetFixedPathRoot(const char* directory)
{
    if (directory == nullptr || directory[0] == '\0')
        Paths() = MakePaths(kSystemPortDir, kSystemLockDir, kSystemDACDir);
    else
        Paths() = MakePaths(directory, directory, directory);
}

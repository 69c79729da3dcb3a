/*
 * Keeps one set of paths and patterns in a static struct and hands out pointers into it. Those
 * pointers stay valid for the whole process, but SetFixedPathRoot changes the text behind them,
 * including behind pointers already handed out. The printf patterns are completed by
 * FormatFixedPath, with a number for ports and lock files and with text for DAC files.
 */
#include "device/fixed_paths.h"

#include <cstdio>
#include <cstring>

namespace {

#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
const char kPortName[] = "cu.usbmodem";
#else
const char kPortName[] = "ttyACM";
#endif
const char kSystemPortDir[] = "/dev";
const char kSystemLockDir[] = "/var/lock";
#if defined(_WIN32)
const char kSystemDACDir[] = "c:\\NORDAVIK";
#define PULX_DAC_NAME "\\PULX_DAC%%s.txt"
#else
const char kSystemDACDir[] = "/usr/local/nordavik/pulx";
#define PULX_DAC_NAME "/PULX_DAC%%s.txt"
#endif

// Includes the terminating zero, so a finished pattern holds at most 447 characters.
constexpr unsigned int kPatternSize = 448;

struct FIXED_PATHS {
    char PortDir[kPatternSize];
    char Port[kPatternSize];
    char List[kPatternSize];
    char Lock[kPatternSize];
    char DAC[kPatternSize];
    char TtyClass[kPatternSize];
};

// Constant-initialised: valid before any constructor and after every
// destructor has run.
FIXED_PATHS g_FixedPaths = {
    "/dev",
#if defined(__APPLE__) || defined(PULX_DARWIN_VARIANT)
    "/dev/cu.usbmodem%d",
    "/dev/cu.usbmodem*",
#else
    "/dev/ttyACM%d",
    "/dev/ttyACM*",
#endif
    "/var/lock/nordavik.ACM%d.lock",
#if defined(_WIN32)
    "c:\\NORDAVIK\\PULX_DAC%s.txt",
#else
    "/usr/local/nordavik/pulx/PULX_DAC%s.txt",
#endif
    "/sys/class/tty",
};

// Fills p from the four root directories. On false some members may hold cut text, so p must then
// be discarded.
bool MakePaths(FIXED_PATHS& p, const char* portDir, const char* lockDir, const char* dacDir, const char* sysRoot)
{
    int n[6];
    n[0] = std::snprintf(p.PortDir, sizeof p.PortDir, "%s", portDir);
    // The doubled percent sign comes out single, so the result is itself a pattern: "/tmp/x" gives
    // "/tmp/x/ttyACM%d" with the ttyACM prefix. The lock and DAC patterns work the same way.
    n[1] = std::snprintf(p.Port, sizeof p.Port, "%s/%s%%d", portDir, kPortName);
    n[2] = std::snprintf(p.List, sizeof p.List, "%s/%s*", portDir, kPortName);
    n[3] = std::snprintf(p.Lock, sizeof p.Lock, "%s/nordavik.ACM%%d.lock", lockDir);
    n[4] = std::snprintf(p.DAC, sizeof p.DAC, "%s" PULX_DAC_NAME, dacDir);
    n[5] = std::snprintf(p.TtyClass, sizeof p.TtyClass, "%s/sys/class/tty", sysRoot);
    for (int v : n) {
        if (v < 0 || static_cast<unsigned int>(v) >= kPatternSize) {
            return false;
        }
    }
    return true;
}

} // namespace

const char* PortPathPattern() { return g_FixedPaths.Port; }
const char* PortListPattern() { return g_FixedPaths.List; }
const char* PortDirectory() { return g_FixedPaths.PortDir; }
// Points at the constant rather than the struct, since changing the root moves the directory but
// keeps the prefix.
const char* PortNamePrefix() { return kPortName; }
const char* LockFilePattern() { return g_FixedPaths.Lock; }
const char* DACFilePattern() { return g_FixedPaths.DAC; }
const char* TtyClassDirectory() { return g_FixedPaths.TtyClass; }

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
// The pattern must take exactly one int, as the port and lock patterns do; a %s here would read
// the number as a pointer.
bool FormatFixedPath(char* out, unsigned int size, const char* pattern, int number)
{
    if (out == nullptr || size == 0) {
        return false;
    }
    int n = std::snprintf(out, size, pattern, number);
    if (n < 0 || static_cast<unsigned int>(n) >= size) {
        // A cut path could name another port: "/dev/ttyACM12" in 13 bytes would end as
        // "/dev/ttyACM1".
        out[0] = '\0';
        return false;
    }
    return true;
}

bool FormatFixedPath(char* out, unsigned int size, const char* pattern, const char* text)
{
    if (out == nullptr || size == 0) {
        return false;
    }
    // Passing null for %s is undefined in printf, so it is refused before formatting.
    if (text == nullptr) {
        out[0] = '\0';
        return false;
    }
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

bool SetFixedPathRoot(const char* directory)
{
    // Built aside and copied only on success, so a refused directory leaves the current paths in
    // place.
    FIXED_PATHS paths{};
    bool ok;
    if (directory == nullptr || directory[0] == '\0') {
        // The empty root works because the sysfs pattern brings its own leading slash.
        ok = MakePaths(paths, kSystemPortDir, kSystemLockDir, kSystemDACDir, "");
    } else if (std::strchr(directory, '%') != nullptr) {
        ok = false; // it would become part of a printf pattern
    } else {
        ok = MakePaths(paths, directory, directory, directory, directory);
    }
    if (ok) {
        g_FixedPaths = paths;
    }
    return ok;
}

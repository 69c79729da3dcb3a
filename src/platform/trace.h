// The library's diagnostics: a trace of what it does, and the reason of the
// last failure. No exported function reports why it failed (its result is
// false, null or empty); this is how a developer of a host, or the library's
// own tools, find out.
//
// Switching the trace on: the environment variable PULX_DEBUG, read once, at
// the first trace call of the process (any thread; a later change of the
// variable is not seen):
//   error or 1   every failure return of the library: which check failed and
//                the values it saw
//   info or 2    and every connection event (found, identified, lost,
//                reconnected, closed)
//   debug or 3   and every device notification ("N", "X", status), every
//                port a search tried and why it was passed over
// Unset, empty, "0", "off" or "none": no trace. The names are read without
// regard to case; a number above 3 means debug; any other text traces
// errors and says so in a first line.
//
// Where the lines go: standard error, or, when PULX_DEBUG_FILE names a file,
// that file, opened for appending and created with mode 0600 when missing.
// The file is opened without following a symbolic link, and it must be a
// regular file: a link, a FIFO or a device in its place is refused, and the
// lines go to standard error after one line that says why.
//
// A line: local time to the millisecond, "pulx", the level, the system's id
// of the calling thread in brackets, the function and the message:
//   2025-03-14 09:26:53.589 pulx error [4711] PULXConnect: port 60 is in use by process 1234 (lock file ...)
// Each line is written with one write call, so lines of several threads (or
// processes appending to one file) do not mix. Control characters of a
// message are written as \xNN, so a message is always one line; a line is
// cut at kTraceLineSize characters.
//
// The last failure: PULX_TRACE_ERROR and PULX_TRACE_FAILURE record their
// message as the calling thread's last-failure reason, whether or not the
// line is written. The reason is thread-local: it belongs to the thread whose
// call failed, so another thread's failure (the connection thread searching,
// the receive thread losing the device) never replaces it. A failure that
// happens on a library thread for a caller's call (PULXConnect waits for the
// connection thread) is handed on by the caller's side. The exported
// functions that can fail clear the reason as they begin (interface/api.h),
// so after a failed call the reason, when there is one, is that call's.
//
// Cost: with the trace off, PULX_TRACE_INFO and PULX_TRACE_DEBUG are one
// relaxed atomic load and a compare, and their arguments are not evaluated;
// use them freely on the play path. PULX_TRACE_ERROR formats its message
// every time (it is the reason), so it belongs on failure paths only.
//
// No function here takes a lock of the library's or throws, and its state is
// constant-initialised: every one may be called from any thread, also from
// static constructors and destructors and while the process exits. (The
// system's clock and local-time conversion may lock for themselves.)
//
// Use (printf formats, checked by the compiler):
//   if (size < kHeaderSize) {
//       PULX_TRACE_ERROR("%s: %u bytes, a header needs %u", path, size, kHeaderSize);
//       return nullptr;
//   }
//   PULX_TRACE_INFO("connected %s, serial %s", path, serial);
//   PULX_TRACE_DEBUG("notification N %u", data[1]);
// A failure that is routine where it happens (a port of a search that is not
// the simulator) records its reason but traces it at a lower level:
//   PULX_TRACE_FAILURE(TRACE_DEBUG, "%s: not a terminal", path);
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__MINGW32__)
#define PULX_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define PULX_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define PULX_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

enum TRACE_LEVEL {
    TRACE_OFF = 0,
    TRACE_ERROR = 1,
    TRACE_INFO = 2,
    TRACE_DEBUG = 3,
};

// Longest line written, its end of line included; longer messages are cut.
constexpr unsigned int kTraceLineSize = 1024;
// Room of the last-failure reason, its NUL included; longer reasons are cut.
constexpr unsigned int kTraceReasonSize = 512;

// The level in force; -1 until PULX_DEBUG has been read.
extern std::atomic<int> g_nTraceLevel;

// Reads PULX_DEBUG and PULX_DEBUG_FILE the first time it is called (once per
// process, whichever thread comes first; the others wait for it) and returns
// the level in force.
int TraceStart();

// Lines of this level are written.
inline bool TraceEnabled(TRACE_LEVEL level)
{
    int current = g_nTraceLevel.load(std::memory_order_relaxed);
    if (current < 0) {
        current = TraceStart();
    }
    return static_cast<int>(level) <= current;
}

// Writes one line of level for function when that level is on.
void TraceWrite(TRACE_LEVEL level, const char* function, const char* format, ...) PULX_PRINTF_FORMAT(3, 4);

// Records the message as the calling thread's last-failure reason and writes
// it as a line of level for function when that level is on.
void TraceFailure(TRACE_LEVEL level, const char* function, const char* format, ...) PULX_PRINTF_FORMAT(3, 4);

#define PULX_TRACE_FAILURE(level, ...) TraceFailure((level), __func__, __VA_ARGS__)
#define PULX_TRACE_ERROR(...) TraceFailure(TRACE_ERROR, __func__, __VA_ARGS__)
#define PULX_TRACE_INFO(...)                                                                                     \
    do {                                                                                                         \
        if (TraceEnabled(TRACE_INFO))                                                                            \
            TraceWrite(TRACE_INFO, __func__, __VA_ARGS__);                                                       \
    } while (0)
#define PULX_TRACE_DEBUG(...)                                                                                    \
    do {                                                                                                         \
        if (TraceEnabled(TRACE_DEBUG))                                                                           \
            TraceWrite(TRACE_DEBUG, __func__, __VA_ARGS__);                                                      \
    } while (0)

// The calling thread's last-failure reason: the message of its last
// PULX_TRACE_ERROR or PULX_TRACE_FAILURE since TraceClearFailure; "" when
// none. Valid until the thread's next failure or clear (thread-local
// storage: never null).
const char* TraceLastFailure();

// Forgets the calling thread's last-failure reason.
void TraceClearFailure();

// Records reason (null: "") as the calling thread's last-failure reason
// without writing a line: for handing on a reason that another thread
// recorded and traced already, or for restoring an earlier one.
void TraceSetFailure(const char* reason);

// bytes as a quoted text for a message: printable ASCII as it is, a quote or
// backslash escaped, every other byte as \xNN: 'PU20\x00'. At most count
// bytes; cut with "..." when out (size characters) is too small. Returns out.
const char* TraceQuoteBytes(const unsigned char* bytes, int count, char* out, unsigned int size);

// The level named by text, as PULX_DEBUG is read: TRACE_OFF for null, "",
// "0", "off", "none"; TRACE_ERROR for "error", "1"; TRACE_INFO for "info",
// "2"; TRACE_DEBUG for "debug", "3" and larger numbers. Any other text gives
// TRACE_ERROR with *understood false (else true).
TRACE_LEVEL ParseTraceLevel(const char* text, bool* understood);

// "error", "info", "debug" ("off" for TRACE_OFF).
const char* TraceLevelName(TRACE_LEVEL level);

// Test hook: starts the trace again as if PULX_DEBUG held level and
// PULX_DEBUG_FILE held file (null: unset), and returns false when the file
// was refused (the lines then go to standard error). The file opened by the
// previous start is closed. Not thread-safe: call it while no other thread
// traces.
bool TraceRestart(const char* level, const char* file);

// ---- per system (trace_posix.cpp, trace_win32.cpp) -------------------------------

// The sink of the lines: an open file, or kTraceStandardError.
constexpr intptr_t kTraceStandardError = -1;

// Opens path for appending (created 0600), refusing what is not a regular
// file and not following a symbolic link. false with the reason in why (size
// characters) when it cannot be opened or is refused.
bool TraceSysOpenFile(const char* path, intptr_t* sink, char* why, unsigned int size);
void TraceSysCloseFile(intptr_t sink);
// Writes length bytes to the sink in one call where the system allows
// (repeated for a partial write); an interrupted call is repeated.
void TraceSysWrite(intptr_t sink, const char* text, unsigned int length);
// The system's id of the calling thread (Linux: the kernel thread id).
unsigned long TraceSysThreadId();
// Local time as "YYYY-MM-DD hh:mm:ss.mmm" into out (size characters, 24
// needed; cut to fit).
void TraceSysClock(char* out, unsigned int size);

// The trace and the last-failure reason: the parts every system shares (the
// level, the line's layout, the reason's storage).
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns trace calls into escaped lines of limited length for the system's sink, and keeps one
// failure text per thread. TraceWrite and TraceFailure format into a stack buffer; StoreMessage
// then escapes and cuts it, both for the line that WriteLine builds and for the thread's reason.
// The level and the sink are process-wide atomics that StartFrom sets, once from the environment
// through TraceStart and again on each TraceRestart. Until then the level is -1, which makes the
// first TraceEnabled call TraceStart.
std::atomic<int> g_nTraceLevel{-1};

namespace {

const char kEllipsis[] = "...";

// Constant-initialised: valid before any constructor and after every
// destructor.
std::atomic<intptr_t> g_hTraceSink{kTraceStandardError};

// The calling thread's last-failure reason.
thread_local char t_szLastFailure[kTraceReasonSize];

bool IsControl(unsigned char c)
{
    // Bytes from 0x80 up are not counted as control characters, so UTF-8 text passes through
    // unchanged.
    return c < 0x20 || c == 0x7F;
}

// Copies text into out (size >= 1 characters), control characters as \xNN.
// Returns false when the text was cut to fit.
bool CopyEscaped(const char* text, char* out, size_t size)
{
    static const char kHex[] = "0123456789ABCDEF";
    size_t at = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        const size_t need = IsControl(*p) ? 4 : 1;
        // The test keeps a place for the NUL and never splits an escape: with size 5 and at 0, a
        // \xNN of 4 characters fits and its NUL goes to index 4; with size 4 nothing is written
        // but the NUL.
        if (at + need >= size) {
            out[at] = '\0';
            return false;
        }
        if (need == 1) {
            out[at++] = static_cast<char>(*p);
        } else {
            out[at++] = '\\';
            out[at++] = 'x';
            out[at++] = kHex[*p >> 4];
            out[at++] = kHex[*p & 0x0F];
        }
    }
    out[at] = '\0';
    return true;
}

// Formats into out (size characters); false when the message did not fit.
bool FormatMessage(char* out, size_t size, const char* format, va_list arguments)
{
    int n = std::vsnprintf(out, size, format, arguments);
    if (n < 0) {
        // A message that cannot be formatted is replaced by its raw format text, so the failure
        // still leaves a trace.
        std::snprintf(out, size, "(message cannot be formatted: %s)", format);
        return true;
    }
    // vsnprintf returns the length the whole message needs, without its NUL: for a size of 1024,
    // 1023 fits and 1024 has lost a character.
    return static_cast<size_t>(n) < size;
}

// Copies message into out with its control characters escaped, ending it
// with "..." when it was cut here or before (complete false). A message that
// fits is never cut, so a stored reason copied again stays as it is.
void StoreMessage(const char* message, bool complete, char* out, size_t size)
{
    if (complete && CopyEscaped(message, out, size)) {
        return;
    }
    // The copy starts again from the beginning with three characters less. For a size of 512 it
    // gets 509, so at most 508 characters and then "..." and the NUL fill the buffer exactly. The
    // size must therefore be larger than the ellipsis, and message must not overlap out.
    CopyEscaped(message, out, size - (sizeof kEllipsis - 1));
    std::strcat(out, kEllipsis);
}

void WriteLine(TRACE_LEVEL level, const char* function, const char* message, bool complete)
{
    char clock[32];
    TraceSysClock(clock, sizeof clock);
    char line[kTraceLineSize];
    int n = std::snprintf(line, sizeof line, "%s pulx %s [%lu] %s: ", clock, TraceLevelName(level),
                          TraceSysThreadId(), function != nullptr ? function : "?");
    // snprintf returns the length it wanted, which can lie beyond the buffer, so it must be
    // limited before it serves as an index. At the limit of 512 the message overwrites the rest of
    // the prefix and still has 511 characters of room, its NUL included.
    size_t at = n < 0 ? 0 : static_cast<size_t>(n);
    if (at > sizeof line / 2) {
        at = sizeof line / 2; // a function name cannot take the message's room
    }
    StoreMessage(message, complete, line + at, sizeof line - at - 1); // room for the end of line
    at += std::strlen(line + at);
    // The end of line replaces the NUL, so the line is no longer a C string and goes out by its
    // length.
    line[at++] = '\n';
    TraceSysWrite(g_hTraceSink.load(), line, static_cast<unsigned int>(at));
}

int StartFrom(const char* levelText, const char* file, bool* fileRefused)
{
    bool understood = true;
    const TRACE_LEVEL level = ParseTraceLevel(levelText, &understood);
    intptr_t sink = kTraceStandardError;
    char why[256] = "";
    *fileRefused = false;
    // The file is opened only when the level is on: with tracing off, a file name alone creates
    // nothing and cannot be refused.
    if (level != TRACE_OFF && file != nullptr && file[0] != '\0' && !TraceSysOpenFile(file, &sink, why, sizeof why)) {
        sink = kTraceStandardError;
        *fileRefused = true;
    }
    // The new sink is in place before the old one is closed, so a line that reads the sink after
    // this does not get a closed file.
    const intptr_t previous = g_hTraceSink.exchange(sink);
    if (previous != kTraceStandardError) {
        TraceSysCloseFile(previous);
    }
    // This must come before the TraceWrite calls below. With the level still at -1, TraceEnabled
    // would call TraceStart again while its static is being initialised by this same thread.
    g_nTraceLevel.store(static_cast<int>(level));
    if (!understood) {
        TraceWrite(TRACE_ERROR, "TraceStart", "PULX_DEBUG '%s' names no level (error, info, debug or 1, 2, 3): tracing errors",
                   levelText);
    }
    if (*fileRefused) {
        TraceWrite(TRACE_ERROR, "TraceStart", "PULX_DEBUG_FILE %s: %s; tracing to standard error", file, why);
    }
    return static_cast<int>(level);
}

int StartFromEnvironment()
{
    bool refused = false;
    return StartFrom(std::getenv("PULX_DEBUG"), std::getenv("PULX_DEBUG_FILE"), &refused);
}

} // namespace

int TraceStart()
{
    // A static of a function: one thread reads the environment, the others
    // wait until it has.
    static const int started = StartFromEnvironment();
    (void)started;
    // The level is loaded afresh instead of returning the static, which keeps the first start's
    // value after a TraceRestart.
    return g_nTraceLevel.load();
}

bool TraceRestart(const char* level, const char* file)
{
    TraceStart(); // the environment is read first, so that it cannot override this later
    bool refused = false;
    StartFrom(level, file, &refused);
    return !refused;
}

void TraceWrite(TRACE_LEVEL level, const char* function, const char* format, ...)
{
    // TRACE_OFF is ruled out by itself, because its value 0 would pass TraceEnabled at every level
    // in force.
    if (level == TRACE_OFF || !TraceEnabled(level)) {
        return;
    }
    char message[kTraceLineSize];
    va_list arguments;
    va_start(arguments, format);
    const bool complete = FormatMessage(message, sizeof message, format, arguments);
    va_end(arguments);
    WriteLine(level, function, message, complete);
}

void TraceFailure(TRACE_LEVEL level, const char* function, const char* format, ...)
{
    char message[kTraceLineSize];
    va_list arguments;
    va_start(arguments, format);
    // Formatting goes to a local buffer first, so an argument may point to the very reason that is
    // replaced below.
    const bool complete = FormatMessage(message, sizeof message, format, arguments);
    va_end(arguments);
    // The reason is stored before the level is looked at, and is cut to its own 512 characters
    // independently of the longer line.
    StoreMessage(message, complete, t_szLastFailure, sizeof t_szLastFailure);
    if (level != TRACE_OFF && TraceEnabled(level)) {
        WriteLine(level, function, message, complete);
    }
}

const char* TraceLastFailure()
{
    return t_szLastFailure;
}

void TraceClearFailure()
{
    t_szLastFailure[0] = '\0';
}

void TraceSetFailure(const char* reason)
{
    // A thread handing back its own TraceLastFailure pointer has the text in place already;
    // StoreMessage would read and write the same buffer.
    if (reason == t_szLastFailure) {
        return;
    }
    StoreMessage(reason != nullptr ? reason : "", true, t_szLastFailure, sizeof t_szLastFailure);
}

const char* TraceQuoteBytes(const unsigned char* bytes, int count, char* out, unsigned int size)
{
    if (out == nullptr || size == 0) {
        return out;
    }
    out[0] = '\0';
    // Six characters are the least that hold two quotes, "..." and the NUL; a smaller buffer gets
    // an empty text.
    if (size < 2 + sizeof kEllipsis) {
        return out;
    }
    static const char kHex[] = "0123456789ABCDEF";
    // Room for the closing quote, "..." and the NUL.
    const size_t limit = size - 2 - (sizeof kEllipsis - 1);
    size_t at = 0;
    out[at++] = '\'';
    bool cut = false;
    // Null bytes or a count of zero or less skip the loop and give an empty pair of quotes.
    for (int i = 0; bytes != nullptr && i < count; ++i) {
        const unsigned char c = bytes[i];
        char piece[5];
        size_t length;
        if (c == '\'' || c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
            length = 2;
        } else if (c >= 0x20 && c < 0x7F) {
            piece[0] = static_cast<char>(c);
            length = 1;
        } else {
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = kHex[c >> 4];
            piece[3] = kHex[c & 0x0F];
            length = 4;
        }
        // The limit counts the opening quote and is checked for the whole piece, so an escape is
        // never split. With size 24 the limit is 19: the closing quote, "..." and the NUL then end
        // at index 23.
        if (at + length > limit) {
            cut = true;
            break;
        }
        std::memcpy(out + at, piece, length);
        at += length;
    }
    out[at++] = '\'';
    if (cut) {
        std::memcpy(out + at, kEllipsis, sizeof kEllipsis - 1);
        at += sizeof kEllipsis - 1;
    }
    out[at] = '\0';
    return out;
}

namespace {

// Only text is folded to lower case, so name must be given in lower case. The text need not end at
// length, which lets the caller leave out trailing blanks without copying.
bool EqualsNoCase(const char* text, size_t length, const char* name)
{
    size_t i = 0;
    for (; i < length && name[i] != '\0'; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != name[i]) {
            return false;
        }
    }
    // Both must end together: "err" and "errors" are each different from "error".
    return i == length && name[i] == '\0';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

TRACE_LEVEL ParseTraceLevel(const char* text, bool* understood)
{
    if (understood != nullptr) {
        *understood = true;
    }
    if (text == nullptr) {
        return TRACE_OFF;
    }
    while (IsBlank(*text)) {
        ++text;
    }
    size_t length = std::strlen(text);
    while (length > 0 && IsBlank(text[length - 1])) {
        --length;
    }
    if (length == 0 || EqualsNoCase(text, length, "off") || EqualsNoCase(text, length, "none")) {
        return TRACE_OFF;
    }
    if (EqualsNoCase(text, length, "error")) {
        return TRACE_ERROR;
    }
    if (EqualsNoCase(text, length, "info")) {
        return TRACE_INFO;
    }
    if (EqualsNoCase(text, length, "debug")) {
        return TRACE_DEBUG;
    }
    bool digits = true;
    unsigned int value = 0;
    for (size_t i = 0; i < length && digits; ++i) {
        digits = text[i] >= '0' && text[i] <= '9';
        // The value stops growing once it is above 3, so a long number cannot overflow: "99999"
        // stops at 9 and means debug. The remaining characters are still checked, so "99x" is not
        // a number.
        if (digits && value <= static_cast<unsigned int>(TRACE_DEBUG)) {
            value = value * 10 + static_cast<unsigned int>(text[i] - '0');
        }
    }
    if (digits) {
        return value >= static_cast<unsigned int>(TRACE_DEBUG) ? TRACE_DEBUG : static_cast<TRACE_LEVEL>(value);
    }
    if (understood != nullptr) {
        *understood = false;
    }
    return TRACE_ERROR;
}

const char* TraceLevelName(TRACE_LEVEL level)
{
    switch (level) {
    case TRACE_ERROR:
        return "error";
    case TRACE_INFO:
        return "info";
    case TRACE_DEBUG:
        return "debug";
    case TRACE_OFF:
        break;
    }
    return "off";
}

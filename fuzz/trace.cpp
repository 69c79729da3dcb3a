// The trace's handling of outside text on arbitrary bytes: PULX_DEBUG's
// value, device bytes quoted for a message, and messages that carry what a
// file or a device held (control characters, any length) as the calling
// thread's last-failure reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* value = text.c_str(); // up to the first NUL, as getenv gives it
    bool understood = false;
    const TRACE_LEVEL level = ParseTraceLevel(value, &understood);
    if (level < TRACE_OFF || level > TRACE_DEBUG || (!understood && level != TRACE_ERROR)) {
        std::abort();
    }

    // Quoting: never past the buffer, always terminated, quoted when there is room.
    const unsigned int room = size > 0 ? 1u + data[0] : 1u;
    char* quoted = new char[room];
    std::memset(quoted, 'x', room);
    TraceQuoteBytes(data, static_cast<int>(size), quoted, room);
    const size_t length = strnlen(quoted, room);
    if (length >= room || (room >= 6 && quoted[0] != '\'')) {
        std::abort();
    }
    delete[] quoted;

    // The reason: one line without control characters, cut to its room.
    PULX_TRACE_FAILURE(TRACE_DEBUG, "%s: %s", "input", value);
    const char* reason = TraceLastFailure();
    const size_t reasonLength = std::strlen(reason);
    if (reasonLength >= kTraceReasonSize) {
        std::abort();
    }
    for (size_t i = 0; i < reasonLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(reason[i]);
        if (c < 0x20 || c == 0x7F) {
            std::abort();
        }
    }
    // Handing a reason on keeps it as it is.
    char copy[kTraceReasonSize];
    std::memcpy(copy, reason, reasonLength + 1);
    TraceClearFailure();
    TraceSetFailure(copy);
    if (std::strcmp(TraceLastFailure(), copy) != 0) {
        std::abort();
    }
    return 0;
}

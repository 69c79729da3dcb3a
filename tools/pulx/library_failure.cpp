/*
 * Copies the library's recorded failure text for messages and clears it on request.
 */
#include "library_failure.h"

#include "platform/trace.h"

std::string LibraryFailure(const std::string& fallback)
{
    const char* reason = TraceLastFailure();
    return reason[0] != '\0' ? std::string(reason) : fallback;
}

void ForgetLibraryFailure()
{
    TraceClearFailure();
}

#include "interface/api.h"

#include "platform/persistent.h"

namespace {
struct ApiLockTag;
} // namespace

// Made on first use, so exported functions called from other static
// constructors find it ready, and never destroyed, so a thread that still
// calls in while the process exits finds it intact.
CSimpleCriticalSection& ApiLock()
{
    return Persistent<ApiLockTag, CSimpleCriticalSection>();
}

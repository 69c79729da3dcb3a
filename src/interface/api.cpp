#include "interface/api.h"

// A function-local static: constructed on first use, so exported functions
// called from other static constructors find it ready.
CSimpleCriticalSection& ApiLock()
{
    static CSimpleCriticalSection lock;
    return lock;
}

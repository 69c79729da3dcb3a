// The engine's locks and events, made on first use and never destroyed.
#include "engine/sync.h"

#include <new>

namespace {

// Constructs a T in static storage the first time it is asked for. It is
// never destroyed: a thread that still runs while the process unloads the
// library keeps valid objects.
template <typename T, int Tag>
T& Persistent()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();
    return *object;
}

} // namespace

CSimpleCriticalSection& EngineLock()
{
    return Persistent<CSimpleCriticalSection, 0>();
}

CSimpleCriticalSection& OutputQueueLock()
{
    return Persistent<CSimpleCriticalSection, 1>();
}

CManualResetEvent& StopPlayEvent()
{
    return Persistent<CManualResetEvent, 0>();
}

CManualResetEvent& StopReceiveEvent()
{
    return Persistent<CManualResetEvent, 1>();
}

CAutoResetEvent& SendEvent()
{
    return Persistent<CAutoResetEvent, 0>();
}

CAutoResetEvent& ReadEvent()
{
    return Persistent<CAutoResetEvent, 1>();
}

CAutoResetEvent& OutputDataEvent()
{
    return Persistent<CAutoResetEvent, 2>();
}

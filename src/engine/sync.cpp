// The engine's locks and events, made on first use and never destroyed.
#include "engine/sync.h"

#include "platform/persistent.h"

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

// The engine's locks and events, made on first use and never destroyed.
#include "engine/sync.h"

#include "platform/persistent.h"

namespace {
// Each tag is only declared, since it serves just as a template argument: it gives objects of the
// same type separate Persistent instances. Reusing a tag with the same type would make two
// accessors return one object.
struct EngineLockTag;
struct OutputQueueLockTag;
struct StopPlayEventTag;
struct StopReceiveEventTag;
struct SendEventTag;
struct ReadEventTag;
struct OutputDataEventTag;
} // namespace

CSimpleCriticalSection& EngineLock()
{
    return Persistent<EngineLockTag, CSimpleCriticalSection>();
}

CSimpleCriticalSection& OutputQueueLock()
{
    return Persistent<OutputQueueLockTag, CSimpleCriticalSection>();
}

CManualResetEvent& StopPlayEvent()
{
    return Persistent<StopPlayEventTag, CManualResetEvent>();
}

CManualResetEvent& StopReceiveEvent()
{
    return Persistent<StopReceiveEventTag, CManualResetEvent>();
}

CAutoResetEvent& SendEvent()
{
    return Persistent<SendEventTag, CAutoResetEvent>();
}

CAutoResetEvent& ReadEvent()
{
    return Persistent<ReadEventTag, CAutoResetEvent>();
}

// One wake-up can stand for many reports, as a batch signals once, so the waiter must empty the
// queue each time.
CAutoResetEvent& OutputDataEvent()
{
    return Persistent<OutputDataEventTag, CAutoResetEvent>();
}

// The periodic output clock on macOS: a dispatch timer source on the
// default-priority global queue. Its first tick comes at once; every tick
// runs a full SetEvent of the slot's event on a queue thread.
#include <cstdint>
#include <ctime>

#include "platform/dispatch.h"
#include "platform/thread.h"

namespace {
void TickSlot(void* context)
{
    static_cast<CAutoResetEvent*>(context)->SetEvent();
}
} // namespace

unsigned int TimerSlot1() { return 30; }
unsigned int TimerSlot2() { return 31; }

void* CreateNewTimer(unsigned int ms, unsigned int slot)
{
    CAutoResetEvent* event = TimerSlotEvent(slot);
    if (event == nullptr || ms == 0) {
        return nullptr;
    }
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
    if (source == nullptr) {
        return nullptr;
    }
    dispatch_source_set_timer(source, dispatch_walltime(nullptr, 0), static_cast<uint64_t>(ms) * 1000000ull, 1000000ull);
    dispatch_set_context(source, event);
    dispatch_source_set_event_handler_f(source, TickSlot);
    dispatch_resume(source);
    return source;
}

void DeleteTimer(unsigned int /*slot*/, void*& timer)
{
    if (timer == nullptr) {
        return;
    }
    dispatch_source_t source = static_cast<dispatch_source_t>(timer);
    dispatch_source_cancel(source);
#if defined(__APPLE__)
    dispatch_release(source);
#endif
}

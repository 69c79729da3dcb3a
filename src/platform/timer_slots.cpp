// The two timer slots' events, shared by every system's clock.
#include "platform/thread.h"

CAutoResetEvent& SigTimer1Event()
{
    static CAutoResetEvent event(false);
    return event;
}

CAutoResetEvent& SigTimer2Event()
{
    static CAutoResetEvent event(false);
    return event;
}

CAutoResetEvent* TimerSlotEvent(unsigned int slot)
{
    if (slot == TimerSlot1()) {
        return &SigTimer1Event();
    }
    if (slot == TimerSlot2()) {
        return &SigTimer2Event();
    }
    return nullptr;
}

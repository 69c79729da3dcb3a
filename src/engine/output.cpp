// The stop of a run and the switches that act while output runs.
#include "engine/output.h"

#include "engine/record.h"
#include "engine/report.h"
#include "engine/sync.h"
#include "platform/persistent.h"
#include "platform/thread.h"

unsigned long g_hPlayThread = 0;
unsigned long g_hReceiveThread = 0;
unsigned long g_hOutputThread = 0;

namespace {
struct OutputSignalQueueTag;
} // namespace

std::vector<OUTPUT_SIGNAL_DATA>& OutputSignalQueue()
{
    // Made on first use and never destroyed, like the locks that guard it.
    return Persistent<OutputSignalQueueTag, std::vector<OUTPUT_SIGNAL_DATA>>();
}

namespace {

void JoinRunThread(unsigned long& handle)
{
    if (handle != 0) {
        JoinThread(handle);
        handle = 0;
    }
}

} // namespace

void StopOutputOnClosing()
{
    g_hStopPlayEvent.SetEvent();
    JoinRunThread(g_hPlayThread);
    JoinRunThread(g_hReceiveThread);
    JoinRunThread(g_hOutputThread);
    // Reports not yet delivered are dropped, but not the final one that the
    // stop has just queued: the host always learns that the run ended.
    DropUndeliveredReports(true);
}

void StopOutput()
{
    StopOutputOnClosing();
}

bool IsOutputting()
{
    // A flag the run's own threads keep: no lock, so that an output start
    // or stop in progress on another thread (which holds the engine lock
    // across its device exchange) does not hold the answer up.
    return g_bIsOutputting.load() != 0;
}

void SetOutputLoop(bool loop)
{
    CAutoCriticalSection lock(g_CriticalSection);
    g_bPlayLoop.store(loop ? 1 : 0);
}

void EnableNoise(bool enable)
{
    CAutoCriticalSection lock(g_CriticalSection);
    g_NoiseOn.store(enable ? 1 : 0);
}

// The tools' operations that no exported function offers.
#include "interface/toolkit.h"

#include "engine/play_scale.h"
#include "interface/api.h"
#include "loaders/output_order.h"
#include "platform/trace.h"

ECG_HEADER* ToolkitLoadOutputOrder(const double* samples, size_t count, uint32_t rate, uint64_t fill,
                                   const char* name)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadOutputOrderSamples(samples, count, rate, fill, name);
}

bool ToolkitScalePlay(double gain, double speed)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return SetPlayScale(gain, speed);
}

bool ToolkitAddToPlay(double offset, double mainsFrequency, double mainsAmplitude)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return SetPlayAdditions(offset, mainsFrequency, mainsAmplitude);
}

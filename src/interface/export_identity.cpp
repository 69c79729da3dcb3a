// Exported identity functions: the serial text and the model information of
// the device connected last. Neither asks the device anything.
#include "interface/api.h"
#include "protocol/identity.h"

namespace {
// Rewritten by every call; valid until the next one.
char g_szSerialNumberText[kSerialTextSize];
} // namespace

extern "C" PULX_API const char* PULXGetSerialNumber(void)
{
    CAutoCriticalSection guard(g_APICriticalSection);
    FormatSerialNumber(g_szSerialNumberText);
    return g_szSerialNumberText;
}

extern "C" PULX_API bool PULXGetDeviceInformation(MODEL_INFORMATION* info)
{
    CAutoCriticalSection guard(g_APICriticalSection);
    return GetModelInfo(info);
}

// The tools' EDF load (the Windows DLL has no EDF loader).
#include "interface/api.h"
#include "interface/toolkit.h"
#include "loaders/edf.h"
#include "platform/trace.h"

ECG_HEADER* ToolkitLoadEDF(const char* path)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadDatabaseEDF(path, WT_EDF8);
}

// Exported loaders of AHA, CSE and the maker's database files and of the
// built-in atlas: each runs its loader under the API lock and returns its
// description unchanged.
#include <cstring>

#include "interface/api.h"
#include "loaders/aha.h"
#include "loaders/cse.h"
#include "loaders/ctscse.h"
#include "loaders/nordavik.h"
#include "platform/trace.h"

extern "C" PULX_API ECG_HEADER* PULXLoadDatabaseAHA(const char* path)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadDatabaseAHA(path);
}

extern "C" PULX_API ECG_HEADER* PULXLoadDatabaseCSE(const char* path)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadDatabaseCSE(path);
}

extern "C" PULX_API ECG_HEADER* PULXLoadDatabaseNordavik(const char* path)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadDatabaseNordavik(path);
}

namespace {

// A host may pass any 32-bit value for an enumeration; read it as the
// integer it is, so that a value outside the enumeration is refused by the
// range check rather than read as an invalid enumeration value.
template <typename Enumeration>
int32_t EnumerationValue(const Enumeration& value)
{
    static_assert(sizeof(Enumeration) == sizeof(int32_t), "enumerations cross as 32-bit integers");
    int32_t integer;
    std::memcpy(&integer, &value, sizeof integer);
    return integer;
}

} // namespace

extern "C" PULX_API ECG_HEADER* PULXLoadDatabaseCTS_CSE(CTSCSE_Database record, CTSCSE_Noise noise)
{
    TraceClearFailure();
    CAutoCriticalSection lock(g_APICriticalSection);
    return LoadDatabaseCTS_CSE(EnumerationValue(record), EnumerationValue(noise));
}

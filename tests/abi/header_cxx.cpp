// The public header compiles as C++ with every function declared extern "C".
#include <pulx/pulx.h>

#include <type_traits>

static_assert(std::is_same<decltype(&PULXGetVersion), int (*)()>::value, "PULXGetVersion");
static_assert(CTSCSE_DB_COUNT == 119, "119 atlas records");
static_assert(CTSCSE_DB_MA1_015 == 31 && CTSCSE_DB_MA1_115 == 113, "atlas record numbers");
static_assert(CTSCSE_NOISE_HF_50 == 13, "noise numbers");

int PulxAbiCxxProbe()
{
    return static_cast<int>(sizeof(ECG_HEADER));
}

// Index tables of the built-in atlas. The arrays they point to, the sample
// counts and the origin flags come from the generated atlas source.
#include "atlas/atlas.h"

#define PULX_ATLAS_RECORD_POINTER(name, suffix) CTSCSE_Database_##suffix,
#define PULX_ATLAS_RECORD_NAME(name, suffix) #name,
#define PULX_ATLAS_NOISE_POINTER(name) CTSCSE_Noise_##name,
#define PULX_ATLAS_NOISE_NAME(name) #name,

const double* const g_Database_CTSCSE[kAtlasRecordCount] = {
    PULX_ATLAS_RECORDS(PULX_ATLAS_RECORD_POINTER)};

const char* const g_Database_CTSCSE_Name[kAtlasRecordCount] = {
    PULX_ATLAS_RECORDS(PULX_ATLAS_RECORD_NAME)};

const int32_t* const g_Database_CTSCSE_Noise[kAtlasNoiseCount] = {
    PULX_ATLAS_NOISES(PULX_ATLAS_NOISE_POINTER)};

const char* const g_Database_CTSCSE_NoiseName[kAtlasNoiseCount] = {
    PULX_ATLAS_NOISES(PULX_ATLAS_NOISE_NAME)};

// A list that drifts from the public enumeration fails the build here.
#define PULX_ATLAS_COUNT_ONE(...) +1
static_assert(0 PULX_ATLAS_RECORDS(PULX_ATLAS_COUNT_ONE) == kAtlasRecordCount,
              "one atlas record per CTSCSE_Database value");
static_assert(0 PULX_ATLAS_NOISES(PULX_ATLAS_COUNT_ONE) == kAtlasNoiseCount,
              "one noise signal per CTSCSE_Noise value");

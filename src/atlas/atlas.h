// The built-in CTS/CSE atlas: 119 eight-lead test records and 14 noise
// signals, as read-only tables that the atlas loader copies from.
//
// The tables are made at build time by the atlas generator
// (src/atlas/generator): from its own synthetic models, or from a folder of
// CSV files given with the CMake option PULX_ATLAS_DIR (docs/atlas.md). They
// live in read-only data for the life of the process; any thread may read
// them at any time without a lock.
//
// Record tables, indexed by a CTSCSE_Database value (0 .. CTSCSE_DB_COUNT-1):
//   g_Database_CTSCSE[r]             the record's stored segment: 8 x count
//                                    doubles in millivolts at 1000 samples per
//                                    second, channel after channel (I, II,
//                                    V1, V2, V3, V4, V5, V6); never null
//   g_Database_CTSCSE_Name[r]        NUL-terminated name, at most 8 characters
//   g_Database_CTSCSE_SampleCount[r] count: samples per channel (at least 1)
// Noise table, indexed by a CTSCSE_Noise value (0 .. kAtlasNoiseCount-1;
// CTSCSE_NOISE_NONE has no array):
//   g_Database_CTSCSE_Noise[n]       kAtlasNoiseSamples 32-bit microvolt
//                                    values (10 s at 1000 samples per second)
//   g_Database_CTSCSE_NoiseName[n]   the signal's name ("50HZ", "BL_HF", ...)
#pragma once

#include <pulx/pulx.h>

#include <cstdint>

constexpr int kAtlasRecordCount = CTSCSE_DB_COUNT;  // 119
constexpr int kAtlasNoiseCount = CTSCSE_NOISE_NONE; // 14
constexpr int kAtlasChannelCount = 8;               // I, II, V1..V6
constexpr int kAtlasSampleRate = 1000;              // samples per second
constexpr int kAtlasNoiseSamples = 10000;           // 10 s

// The records in CTSCSE_Database order: X(name, array suffix). The array of a
// record is CTSCSE_Database_<suffix>; the MA1 records' arrays are called
// after their PCTH numbers.
#define PULX_ATLAS_RECORDS(X)                                                   \
    X(ANE20000, ANE20000) X(ANE20001, ANE20001) X(ANE20002, ANE20002)           \
    X(CAL05000, CAL05000) X(CAL10000, CAL10000) X(CAL15000, CAL15000)           \
    X(CAL20000, CAL20000) X(CAL20002, CAL20002) X(CAL20100, CAL20100)           \
    X(CAL20110, CAL20110) X(CAL20160, CAL20160) X(CAL20200, CAL20200)           \
    X(CAL20210, CAL20210) X(CAL20260, CAL20260) X(CAL20500, CAL20500)           \
    X(CAL20502, CAL20502) X(CAL30000, CAL30000) X(CAL40000, CAL40000)           \
    X(CAL50000, CAL50000)                                                       \
    X(MA1_001, PCTH001) X(MA1_002, PCTH002) X(MA1_003, PCTH003)                 \
    X(MA1_004, PCTH004) X(MA1_005, PCTH005) X(MA1_007, PCTH007)                 \
    X(MA1_008, PCTH008) X(MA1_009, PCTH009) X(MA1_011, PCTH011)                 \
    X(MA1_012, PCTH012) X(MA1_013, PCTH013) X(MA1_014, PCTH014)                 \
    X(MA1_015, PCTH015) X(MA1_016, PCTH016) X(MA1_017, PCTH017)                 \
    X(MA1_019, PCTH019) X(MA1_021, PCTH021) X(MA1_022, PCTH022)                 \
    X(MA1_024, PCTH024) X(MA1_025, PCTH025) X(MA1_026, PCTH026)                 \
    X(MA1_027, PCTH027) X(MA1_028, PCTH028) X(MA1_029, PCTH029)                 \
    X(MA1_030, PCTH030) X(MA1_031, PCTH031) X(MA1_032, PCTH032)                 \
    X(MA1_033, PCTH033) X(MA1_034, PCTH034) X(MA1_035, PCTH035)                 \
    X(MA1_036, PCTH036) X(MA1_037, PCTH037) X(MA1_038, PCTH038)                 \
    X(MA1_039, PCTH039) X(MA1_040, PCTH040) X(MA1_041, PCTH041)                 \
    X(MA1_042, PCTH042) X(MA1_043, PCTH043) X(MA1_044, PCTH044)                 \
    X(MA1_046, PCTH046) X(MA1_047, PCTH047) X(MA1_048, PCTH048)                 \
    X(MA1_049, PCTH049) X(MA1_051, PCTH051) X(MA1_053, PCTH053)                 \
    X(MA1_055, PCTH055) X(MA1_058, PCTH058) X(MA1_059, PCTH059)                 \
    X(MA1_060, PCTH060) X(MA1_061, PCTH061) X(MA1_062, PCTH062)                 \
    X(MA1_063, PCTH063) X(MA1_064, PCTH064) X(MA1_065, PCTH065)                 \
    X(MA1_066, PCTH066) X(MA1_068, PCTH068) X(MA1_069, PCTH069)                 \
    X(MA1_071, PCTH071) X(MA1_072, PCTH072) X(MA1_073, PCTH073)                 \
    X(MA1_074, PCTH074) X(MA1_075, PCTH075) X(MA1_076, PCTH076)                 \
    X(MA1_077, PCTH077) X(MA1_078, PCTH078) X(MA1_079, PCTH079)                 \
    X(MA1_080, PCTH080) X(MA1_081, PCTH081) X(MA1_082, PCTH082)                 \
    X(MA1_083, PCTH083) X(MA1_084, PCTH084) X(MA1_085, PCTH085)                 \
    X(MA1_086, PCTH086) X(MA1_087, PCTH087) X(MA1_088, PCTH088)                 \
    X(MA1_090, PCTH090) X(MA1_091, PCTH091) X(MA1_095, PCTH095)                 \
    X(MA1_096, PCTH096) X(MA1_097, PCTH097) X(MA1_098, PCTH098)                 \
    X(MA1_099, PCTH099) X(MA1_101, PCTH101) X(MA1_102, PCTH102)                 \
    X(MA1_103, PCTH103) X(MA1_104, PCTH104) X(MA1_105, PCTH105)                 \
    X(MA1_106, PCTH106) X(MA1_107, PCTH107) X(MA1_108, PCTH108)                 \
    X(MA1_110, PCTH110) X(MA1_112, PCTH112) X(MA1_113, PCTH113)                 \
    X(MA1_114, PCTH114) X(MA1_115, PCTH115) X(MA1_116, PCTH116)                 \
    X(MA1_118, PCTH118) X(MA1_123, PCTH123) X(MA1_124, PCTH124)                 \
    X(MA1_125, PCTH125)

// The noise signals in CTSCSE_Noise order: X(name); the array of a signal is
// CTSCSE_Noise_<name>.
#define PULX_ATLAS_NOISES(X)                                                    \
    X(50HZ) X(60HZ) X(BL) X(BL_HF) X(HF_05) X(HF_10) X(HF_15) X(HF_20)          \
    X(HF_25) X(HF_30) X(HF_35) X(HF_40) X(HF_45) X(HF_50)

// The per-record and per-noise arrays are placed in read-only data by the
// generated atlas source under these plain (unmangled) names.
#if defined(_WIN32)
#  define PULX_ATLAS_HIDDEN
#else
#  define PULX_ATLAS_HIDDEN __attribute__((visibility("hidden")))
#endif
extern "C" {
#define PULX_ATLAS_DECLARE_RECORD(name, suffix) \
    PULX_ATLAS_HIDDEN extern const double CTSCSE_Database_##suffix[];
#define PULX_ATLAS_DECLARE_NOISE(name) PULX_ATLAS_HIDDEN extern const int32_t CTSCSE_Noise_##name[];
PULX_ATLAS_RECORDS(PULX_ATLAS_DECLARE_RECORD)
PULX_ATLAS_NOISES(PULX_ATLAS_DECLARE_NOISE)
#undef PULX_ATLAS_DECLARE_RECORD
#undef PULX_ATLAS_DECLARE_NOISE
}

extern const double* const g_Database_CTSCSE[kAtlasRecordCount];
extern const char* const g_Database_CTSCSE_Name[kAtlasRecordCount];
extern const int32_t g_Database_CTSCSE_SampleCount[kAtlasRecordCount];
extern const int32_t* const g_Database_CTSCSE_Noise[kAtlasNoiseCount];
extern const char* const g_Database_CTSCSE_NoiseName[kAtlasNoiseCount];

// Where each table came from: 1 when the generator's synthetic model made it,
// 0 when it was read from a CSV file of the PULX_ATLAS_DIR folder.
extern const uint8_t g_Database_CTSCSE_Synthetic[kAtlasRecordCount];
extern const uint8_t g_Database_CTSCSE_NoiseSynthetic[kAtlasNoiseCount];

// The current-record state, record descriptions and the lead mapping.
#include "engine/record.h"

#include <cstdlib>
#include <cstring>

#include "wfdb/header.h"

// Holds the process-wide record state and works out which signal of a record feeds which output. A
// description is a single heap block, allocated zeroed, with its signal entries at the end.
// ReplaceEngineECGHeader installs one as the engine's own, and UpdateMITMappingLeadIndex then
// turns the leads in its entries into the index table g_ECGMappingLead. UpdateMappingLead runs the
// same derivation after taking over leads a caller has edited. The engine's description and the
// caller's copy can refer to the same WFDB_HEADER, so they are released differently.
int32_t g_WaveformType = WT_NONE;
double** g_pECGData = nullptr;
int32_t g_iECGSignalNumber = 0;
uint64_t g_nSampleCount = 0;
uint32_t g_nSampleRate = 0;
uint64_t g_nSampleCurrent = 0;
uint32_t g_nStartPosition = 0;
std::atomic<int32_t> g_bPlayLoop{0};
ECG_HEADER* g_pECGHeader = nullptr;
// Starts as zeros, which means signal 0 and not "no signal" (-1); the entries follow a description
// only once UpdateMITMappingLeadIndex has run.
std::atomic<int32_t> g_ECGMappingLead[kOutputLeadCount];
std::atomic<int32_t> g_NoiseOn{0};
int32_t g_NoiseData[kNoiseSampleCount];
uint64_t g_nNoiseCurrent = 0;
double g_fPeriodFrequency = 0.0;
double g_fPeriodAmplitude[kOutputLeadCount];
int32_t g_nPeriodPulseWidth = 0;
double g_fVoltageRange = 5.0;
std::atomic<int32_t> g_bIsOutputting{0};
double g_fDelayPerSecond = 0.0;
double g_fDelayAccumulated = 0.0;

namespace {

struct LEAD_NAME {
    // Room for 15 characters and the NUL; a longer literal in the table does not compile.
    char Text[16];
    ECG_Lead Lead;
};

// Signal descriptions met in WFDB records and the output each plays on,
// searched in this order; texts compare exactly, trailing blanks included.
const LEAD_NAME kLeadNames[] = {
    {"ECG0", LEAD_II},          {"ECG 1", LEAD_I},          {"ECG1", LEAD_I},
    {"ECG 2", LEAD_II},         {"ECG2", LEAD_II},          {"ECG", LEAD_II},
    {"ECG [ECG1]", LEAD_I},     {"ECG I", LEAD_I},          {"ECG II", LEAD_II},
    {"ECG lead 1", LEAD_I},     {"ECG lead 2", LEAD_II},    {"ECG lead I", LEAD_I},
    {"ECG Lead I", LEAD_I},     {"ECG lead II ", LEAD_II},  {"ECG Lead II", LEAD_II},
    {"ECG LeadII", LEAD_II},    {"ECG Lead V3", LEAD_V3},   {"ECG Lead V4", LEAD_V4},
    {"ECG lead V5", LEAD_V5},   {"ECG Lead V5", LEAD_V5},   {"ECG lead V6", LEAD_V6},
    {"ECG lead V", LEAD_V1},    {"ECG Lead V ", LEAD_V1},   {"ECG Lead V", LEAD_V1},
    {"ECG signal 0", LEAD_I},   {"ECG signal 1", LEAD_II},  {"ECG V1", LEAD_V1},
    {"ECG V2", LEAD_V2},        {"ECG V3", LEAD_V3},        {"ECG V4", LEAD_V4},
    {"ECG V5", LEAD_V5},        {"ECG V6", LEAD_V6},        {"ECG V", LEAD_V1},
    {"ECG V Lead", LEAD_V1},    {"i", LEAD_I},              {"I ", LEAD_I},
    {"I+", LEAD_I},             {"I", LEAD_I},              {"ii", LEAD_II},
    {"II ", LEAD_II},           {"II+", LEAD_II},           {"II", LEAD_II},
    {"lead I", LEAD_I},         {"lead II", LEAD_II},       {"lead V", LEAD_V1},
    {"MCL1 ", LEAD_I},          {"MCL1+", LEAD_I},          {"MCL1", LEAD_I},
    {"ML2", LEAD_II},           {"ML5", LEAD_V5},           {"MLI", LEAD_I},
    {"MLII", LEAD_II},          {"mod.V1", LEAD_V1},        {"MV2 ", LEAD_V2},
    {"MV2", LEAD_V2},           {"ST1", LEAD_I},            {"ST2", LEAD_II},
    {"ST I_1/2", LEAD_I},       {"ST I_1/3", LEAD_I},       {"ST I_2/2", LEAD_I},
    {"ST I_2/3", LEAD_I},       {"ST I_3/3", LEAD_I},       {"ST_I", LEAD_I},
    {"ST II_1/2", LEAD_II},     {"ST II_1/3", LEAD_II},     {"ST II_2/3", LEAD_II},
    {"ST II_3/3", LEAD_II},     {"ST_II", LEAD_II},         {"ST V_1/2", LEAD_V1},
    {"ST V_1/3", LEAD_V1},      {"ST V_2/2", LEAD_V1},      {"ST V_2/3", LEAD_V1},
    {"ST V_3/3", LEAD_V1},      {"v1", LEAD_V1},            {"V1", LEAD_V1},
    {"V1-V2", LEAD_V1},         {"v2", LEAD_V2},            {"V2", LEAD_V2},
    {"V2-V3", LEAD_V2},         {"v3", LEAD_V3},            {"V3", LEAD_V3},
    {"v4", LEAD_V4},            {"V4", LEAD_V4},            {"V4-V5", LEAD_V4},
    {"v5", LEAD_V5},            {"V5", LEAD_V5},            {"v6", LEAD_V6},
    {"V6", LEAD_V6},            {"V ", LEAD_V1},            {"V+", LEAD_V1},
    {"V", LEAD_V1},             {"Thorax_1", LEAD_I},       {"Thorax_2", LEAD_II},
    {"Abdomen_1", LEAD_V1},     {"Abdomen_2", LEAD_V2},     {"Abdomen_3", LEAD_V3},
    {"Abdomen_4", LEAD_V4},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof kLeadNames / sizeof kLeadNames[0] == 97, "97 lead names");

// Fields not set here keep the zeros of the allocation. WFDBHeader is therefore 0, and
// FreeECGHeader releases nothing but the block.
ECG_HEADER* NewHeader(int signals, int rate, int samples, const char* name)
{
    ECG_HEADER* header = AllocateECGHeader(signals);
    if (header == nullptr) {
        return nullptr;
    }
    CopyHeaderText(header->RecordName, name);
    header->NumberOfSignals = signals;
    header->SamplingFrequency = rate;
    header->NumberOfSamples = samples;
    return header;
}

// The index is not checked: it must be below the signal count the header was allocated for.
void SetEntry(ECG_HEADER* header, int index, const char* text, ECG_Lead lead)
{
    ECG_SIGNAL& entry = ECGHeaderSignals(header)[index];
    CopyHeaderText(entry.Description, text);
    entry.Lead = lead;
}

} // namespace

size_t CalcECGHeaderSize(int n)
{
    // The sign is tested before the conversion, because a negative int would become a huge size_t.
    // With n = 2 the block has three entries, with n = -3 just one.
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    return offsetof(ECG_HEADER, Signal) + sizeof(ECG_SIGNAL) * (count + 1);
}

ECG_HEADER* AllocateECGHeader(int n)
{
    return static_cast<ECG_HEADER*>(std::calloc(1, CalcECGHeaderSize(n)));
}

void CopyHeaderText(char field[16], const char* text)
{
    size_t length = 0;
    if (text != nullptr) {
        // Stops at 15 so that the NUL below still fits: a 20-character text puts it at field[15],
        // "ECG V1" at field[6]. Bytes after the NUL keep their old contents.
        while (length < 15 && text[length] != '\0') {
            ++length;
        }
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
}

WFDB_HEADER* GetWFDBHeader(const ECG_HEADER* header)
{
    if (header == nullptr) {
        return nullptr;
    }
    // The header stores the pointer as an integer; going through uintptr_t gives it pointer width,
    // and a stored 0 comes back as null.
    return reinterpret_cast<WFDB_HEADER*>(static_cast<uintptr_t>(header->WFDBHeader));
}

ECG_Lead MappingLeadText(const char* text)
{
    if (text == nullptr) {
        return LEAD_NONE;
    }
    for (const LEAD_NAME& row : kLeadNames) {
        // Since blanks count, "MV2" and "MV2 " need a row each.
        if (std::strcmp(row.Text, text) == 0) {
            return row.Lead;
        }
    }
    return LEAD_NONE;
}

int FindMappingLeadIndex(ECG_Lead lead)
{
    if (g_pECGHeader == nullptr) {
        return -1;
    }
    const ECG_SIGNAL* entries = ECGHeaderSignals(g_pECGHeader);
    // The first match wins: with leads V5, II, II the result for LEAD_II is 1, and the third
    // signal plays on no output. The spare entry after the last signal is not searched; left
    // zeroed, it would pass for LEAD_I.
    for (long i = 0; i < g_pECGHeader->NumberOfSignals; ++i) {
        if (entries[i].Lead == lead) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void UpdateMITMappingLeadIndex()
{
    for (int k = 0; k < kOutputLeadCount; ++k) {
        // Relaxed order is enough because no entry depends on another; a concurrent reader may
        // briefly see old and new entries mixed. For a header from NewECGHeaderAHA the result is
        // 0, 1 and then six times -1.
        g_ECGMappingLead[k].store(FindMappingLeadIndex(static_cast<ECG_Lead>(k)), std::memory_order_relaxed);
    }
}

// The header must not be the block already installed, which is freed first. The mapping is left
// alone, so it still describes the previous record until UpdateMITMappingLeadIndex runs.
void ReplaceEngineECGHeader(ECG_HEADER* header)
{
    // The previous WFDB_HEADER belongs to the caller's copy of that record.
    std::free(g_pECGHeader);
    g_pECGHeader = header;
}

ECG_HEADER* NewECGHeaderAHA(int samples, const char* name)
{
    ECG_HEADER* header = NewHeader(2, 250, samples, name);
    if (header != nullptr) {
        SetEntry(header, 0, "ECG 1", LEAD_I);
        SetEntry(header, 1, "ECG 2", LEAD_II);
    }
    return header;
}

ECG_HEADER* NewECGHeaderAllChannel(int rate, int samples, const char* name)
{
    static const char* const kTexts[kOutputLeadCount] = {"ECG 1",  "ECG 2",  "ECG V1", "ECG V2",
                                                         "ECG V3", "ECG V4", "ECG V5", "ECG V6"};
    ECG_HEADER* header = NewHeader(kOutputLeadCount, rate, samples, name);
    if (header != nullptr) {
        for (int i = 0; i < kOutputLeadCount; ++i) {
            // The loop index serves as both entry and lead, so kTexts must stay in the order of
            // the ECG_Lead values.
            SetEntry(header, i, kTexts[i], static_cast<ECG_Lead>(i));
        }
    }
    return header;
}

void UpdateMappingLead(const ECG_HEADER* caller)
{
    if (caller == nullptr || g_pECGHeader == nullptr) {
        return;
    }
    long count = g_pECGHeader->NumberOfSignals;
    // The smaller count keeps the loop inside both blocks. If the engine has 3 signals and the
    // caller claims 2, the third keeps its lead; a negative count copies nothing.
    if (caller->NumberOfSignals < count) {
        count = caller->NumberOfSignals;
    }
    const ECG_SIGNAL* from = ECGHeaderSignals(caller);
    ECG_SIGNAL* to = ECGHeaderSignals(g_pECGHeader);
    for (long i = 0; i < count; ++i) {
        // The host may have written any 32-bit value: read it as an integer,
        // and keep a value that names no output as LEAD_NONE.
        int32_t lead = 0;
        std::memcpy(&lead, &from[i].Lead, sizeof lead);
        // Both -1 and 9 become LEAD_NONE, which the mapping never looks up, so that signal plays
        // on no output.
        to[i].Lead = lead >= LEAD_I && lead <= LEAD_NONE ? static_cast<ECG_Lead>(lead) : LEAD_NONE;
    }
    UpdateMITMappingLeadIndex();
}

// Not for the engine's own description: its WFDB_HEADER belongs to the caller's copy, and
// g_pECGHeader would keep pointing at the freed block.
void FreeECGHeader(ECG_HEADER* header)
{
    if (header == nullptr) {
        return;
    }
    if (header->WFDBHeader != 0) {
        // Must come before the block is freed, since the pointer is read from it.
        WFDBFreeHeader(GetWFDBHeader(header));
    }
    std::free(header);
}

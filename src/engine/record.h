// The current record: the process-wide state that loaders and generators fill
// and that frame preparation and the output threads read, the record
// description handed to callers (ECG_HEADER) and the lead mapping that decides
// which loaded signal plays on which of the eight outputs.
//
// Writers: loads and generators, after stopping any output and while holding
// g_CriticalSection (engine/sync.h). Readers: frame preparation and the output
// threads, without a lock; the state does not change while output runs, except
// g_ECGMappingLead, g_bPlayLoop and g_NoiseOn, which are atomic 32-bit values.
#pragma once

#include <pulx/pulx.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/sync.h"

struct WFDB_HEADER;

// Kind of the loaded source. Values below 128 hold their samples in buffers
// and end after g_nSampleCount samples; 129..133 are the periodic generators,
// computed sample by sample and endless.
enum WaveformType : int32_t {
    WT_NONE = 0,
    WT_CSE = 1,      // 8 buffers in output order I, II, V1..V6
    WT_AHA = 2,      // 2 buffers (the record's two channels)
    WT_MIT = 3,      // one buffer per record signal, played through g_ECGMappingLead
    WT_NORDAVIK = 4, // 8 buffers in output order, resampled to 1000 Hz on output
    WT_DIRECT = 5,   // 8 buffers in output order (calibration generators)
    WT_EDF6 = 6,     // as WT_MIT; only I, II, V1..V4 play
    WT_EDF8 = 7,     // as WT_MIT
    WT_SINE = 129,
    WT_TRIANGLE = 130,
    WT_RECTANGLE_PULSE = 131,
    WT_SQUARE = 132,
    WT_TRIANGLE_PULSE = 133,
};

// True for the periodic generator kinds 129..133.
inline bool IsPeriodicWaveform(int32_t kind)
{
    return kind >= WT_SINE && kind <= WT_TRIANGLE_PULSE;
}

constexpr int kOutputLeadCount = 8;  // LEAD_I .. LEAD_V6
constexpr int kNoiseSampleCount = 10000;

// ---- current-record state -------------------------------------------------
extern int32_t g_WaveformType;               // a WaveformType; WT_NONE before any load
extern double** g_pECGData;                  // g_iECGSignalNumber buffers of millivolts (engine/buffers.h)
extern int32_t g_iECGSignalNumber;           // entries of g_pECGData
extern uint64_t g_nSampleCount;              // samples of each buffer that play
extern uint32_t g_nSampleRate;               // samples per second
extern uint64_t g_nSampleCurrent;            // next sample to send (WT_NORDAVIK: 1000 Hz clock ticks)
extern uint32_t g_nStartPosition;            // first sample of playback, restart point of a loop
extern std::atomic<int32_t> g_bPlayLoop;     // play endlessly
extern ECG_HEADER* g_pECGHeader;             // the engine's own description of the current WFDB-kind record
extern std::atomic<int32_t> g_ECGMappingLead[kOutputLeadCount]; // output lead -> index into g_pECGData, or -1
extern std::atomic<int32_t> g_NoiseOn;       // add the noise buffer (WT_CSE only)
extern int32_t g_NoiseData[kNoiseSampleCount]; // noise samples in microvolts
extern uint64_t g_nNoiseCurrent;             // current noise sample, 0..9999
extern double g_fPeriodFrequency;            // generator frequency, Hz
extern double g_fPeriodAmplitude[kOutputLeadCount]; // generator amplitude per buffer index, mV peak to peak
extern int32_t g_nPeriodPulseWidth;          // pulse width, ms
extern double g_fVoltageRange;               // full-scale output, mV (5.0)
extern std::atomic<int32_t> g_bIsOutputting; // the output-signal thread is reporting
extern double g_fDelayPerSecond;             // drift compensation of the sample clock
extern double g_fDelayAccumulated;

// ---- record description -----------------------------------------------------

// Byte size of an ECG_HEADER with n signals: the fixed fields plus n + 1
// entries of 20 bytes (76 + 20 n where long is 64-bit, 64 + 20 n where it is
// 32-bit). A negative n counts as 0.
size_t CalcECGHeaderSize(int n);

// A zero-filled header block for n signals (n < 0 counts as 0), released with
// FreeECGHeader (or free()). Null when the allocation fails.
ECG_HEADER* AllocateECGHeader(int n);

// The entries of a header, as a pointer (the block holds NumberOfSignals + 1).
inline ECG_SIGNAL* ECGHeaderSignals(ECG_HEADER* header)
{
    return header->Signal;
}
inline const ECG_SIGNAL* ECGHeaderSignals(const ECG_HEADER* header)
{
    return header->Signal;
}

// Copies at most 15 characters of text and a NUL into a 16-byte field; null
// text gives an empty field.
void CopyHeaderText(char field[16], const char* text);

// The WFDB_HEADER a WFDB record's description carries; null for other
// sources and for a null header.
WFDB_HEADER* GetWFDBHeader(const ECG_HEADER* header);

// The output of the first lead-name table row whose text equals text exactly
// (case and trailing blanks count); LEAD_NONE when none matches or text is null.
ECG_Lead MappingLeadText(const char* text);

// Index of the first signal of g_pECGHeader whose Lead is lead; -1 when none
// matches, the header has no signals, or there is no engine header.
int FindMappingLeadIndex(ECG_Lead lead);

// g_ECGMappingLead[k] = FindMappingLeadIndex(k) for the eight outputs.
void UpdateMITMappingLeadIndex();

// Makes header the engine's description (g_pECGHeader), releasing the block
// of the previous one but not its WFDB_HEADER (a caller's copy owns that).
// Expects g_CriticalSection.
void ReplaceEngineECGHeader(ECG_HEADER* header) PULX_REQUIRES(g_CriticalSection);

// Header of a two-channel AHA record: 250 Hz, entries ("ECG 1", LEAD_I) and
// ("ECG 2", LEAD_II). Caller owns it; null when the allocation fails.
ECG_HEADER* NewECGHeaderAHA(int samples, const char* name);

// Header of an eight-signal record in output order, entries ("ECG 1", I),
// ("ECG 2", II), ("ECG V1", V1) .. ("ECG V6", V6). Caller owns it; null when
// the allocation fails.
ECG_HEADER* NewECGHeaderAllChannel(int rate, int samples, const char* name);

// Takes Lead of the caller's entries (a copy of the engine header, edited)
// into the engine header and recomputes g_ECGMappingLead. Only as many entries
// as both headers claim are copied; a value outside 0..8 becomes LEAD_NONE;
// null, or no engine header, changes nothing. Runs under the API lock only: the play thread may read the mapping
// meanwhile (each entry is one atomic store).
void UpdateMappingLead(const ECG_HEADER* caller);

// Releases a header returned by a load, with the WFDB_HEADER it owns (which
// closes its files). Null is ignored.
void FreeECGHeader(ECG_HEADER* header);

// MIT records through the WFDB toolkit.
#include "loaders/mit.h"


#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/buffers.h"
#include "engine/file_record.h"
#include "engine/output.h"
#include "engine/play_scale.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"
#include "platform/trace.h"

namespace {

// Physical values read per call of the signal reader: large reads, a scratch
// array of at most 64 KB.
constexpr size_t kScratchValues = 8192;
constexpr double kBaselineLimit = 5.0; // mV
constexpr long kBaselineSeconds = 60;
const double kGap = std::nan("");

// The header file and toolkit header of the last LoadMITHeader, under
// g_CriticalSection: LoadMITDatabase of that header reads the record through
// a reader of its own, opened from the same files.
char g_szMITHeaderPath[PATH_MAX];
const WFDB_HEADER* g_pMITHeaderWFDB = nullptr;

bool IsDirectorySeparator(char c)
{
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The directory of a header path, with its final separator ("/data/100.hea"
// gives "/data/"); empty when the path has none. False when it does not fit.
bool DirectoryOf(const char* path, char* out, size_t size)
{
    size_t length = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (IsDirectorySeparator(path[i])) {
            length = i + 1;
        }
    }
    if (length >= size) {
        return false;
    }
    std::memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

uint64_t NonNegative(long value)
{
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// A rate that does not fit the engine's (or is not positive) counts as none.
uint32_t SampleRate(long frequency)
{
    return frequency > 0 && static_cast<uint64_t>(frequency) <= UINT32_MAX ? static_cast<uint32_t>(frequency) : 0;
}

// The record's rate as written, times its samples per frame, where that is
// not the whole rate the engine took from it (257.5 Hz played as 257.5, not
// 257): the clock plays it where it can (engine/play_scale.h PlayRate).
void KeepFractionalRate(const WFDB_HEADER* wfdb, int most)
{
    if (wfdb == nullptr || g_nSampleRate == 0) {
        return;
    }
    const double exact = wfdb->ExactSamplingFrequency * most;
    const double whole = static_cast<double>(g_nSampleRate);
    if (std::isfinite(exact) && exact != whole && std::fabs(exact - whole) < most) {
        g_fSourceRate = exact;
    }
}

// The largest number of samples per frame of the record's signals, at least
// 1: the record plays at its frame rate times this.
int MaxSamplesPerFrame(const WFDB_HEADER* wfdb)
{
    int most = 1;
    for (long i = 0; i < wfdb->NumberOfSignals; ++i) {
        if (wfdb->Signal[i].SamplesPerFrame > most) {
            most = wfdb->Signal[i].SamplesPerFrame;
        }
    }
    return most;
}

// Reads up to count samples per signal from the record's start into the first
// signals buffers, in millivolts, at the full resolution of the record: every
// frame gives MaxSamplesPerFrame samples, and a signal with fewer samples per
// frame holds each of its samples until its next one.
void ReadRecordSamples(WFDB_HEADER* wfdb, int signals, uint64_t count)
{
    const int frameSize = WFDBFrameSize(wfdb);
    const int most = MaxSamplesPerFrame(wfdb);
    if (frameSize <= 0) {
        return;
    }
    size_t blockFrames = kScratchValues / static_cast<size_t>(frameSize);
    if (blockFrames == 0) {
        blockFrames = 1;
    }
    int32_t* scratch = static_cast<int32_t*>(std::malloc(blockFrames * static_cast<size_t>(frameSize) * sizeof(int32_t)));
    if (scratch == nullptr) {
        return;
    }
    // A second load of the same description reads the record again from its start.
    WFDBSeek(wfdb, 0);
    const uint64_t frames = (count + static_cast<uint64_t>(most) - 1) / static_cast<uint64_t>(most);
    uint64_t frame = 0;
    while (frame < frames) {
        uint64_t left = frames - frame;
        int want = static_cast<int>(left < blockFrames ? left : blockFrames);
        int got = WFDBNextFrameRaw(wfdb, scratch, want);
        if (got <= 0) {
            break;
        }
        int offset = 0; // where signal s's samples start in a frame
        for (int s = 0; s < signals; ++s) {
            const WFDB_SIGNAL& signal = wfdb->Signal[s];
            const int64_t spf = signal.SamplesPerFrame < 1 ? 1 : signal.SamplesPerFrame;
            const double k = signal.ADCUnit == 'u' ? 1.0 / 1000.0 : 1.0; // microvolts to millivolts
            double* out = g_pECGData[s];
            for (int f = 0; f < got; ++f) {
                const int32_t* in = scratch + static_cast<size_t>(f) * static_cast<size_t>(frameSize) + offset;
                uint64_t sample = (frame + static_cast<uint64_t>(f)) * static_cast<uint64_t>(most);
                for (int j = 0; j < most && sample < count; ++j, ++sample) {
                    const int32_t value = in[spf == most ? j : j * spf / most];
                    // A sample the record does not have (stored as the
                    // format's invalid value, a gap of a multi-segment
                    // record, a signal a segment lacks) is a gap: NaN in the
                    // buffer, 0 mV at the DAC (engine/frame_prep.h).
                    out[sample] = value == WFDB_INVALID_SAMPLE
                                      ? kGap
                                      : (static_cast<double>(value) - signal.ADCBaseLine) / signal.ADCGain * k;
                }
            }
            offset += static_cast<int>(spf);
        }
        frame += static_cast<uint64_t>(got);
        if (got < want) {
            break;
        }
    }
    std::free(scratch);
}

// Removes from each signal a first-minute mean of 5 mV or more (either sign):
// the mean of the samples of the first minute that are not gaps. A gap stays
// one.
void RemoveBaselineOffsets(int signals, uint64_t count, long rate)
{
    uint64_t n = count;
    uint64_t minute = NonNegative(rate) * kBaselineSeconds;
    if (minute < n) {
        n = minute;
    }
    if (n == 0) {
        return;
    }
    for (int s = 0; s < signals; ++s) {
        double* samples = g_pECGData[s];
        if (samples == nullptr) {
            continue;
        }
        double sum = 0.0;
        uint64_t valid = 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (!std::isnan(samples[i])) {
                sum += samples[i];
                ++valid;
            }
        }
        if (valid == 0) {
            continue;
        }
        double mean = sum / static_cast<double>(valid);
        if ((mean > -kBaselineLimit && mean < kBaselineLimit) || !std::isfinite(mean)) {
            continue;
        }
        for (uint64_t i = 0; i < count; ++i) {
            samples[i] -= mean;
        }
    }
}

// A second reader of the record LoadMITHeader last read, opened from its
// files, for the file record; null when the files no longer describe the
// same signals as wfdb (the record then loads into buffers).
WFDB_HEADER* OpenOwnReader(const WFDB_HEADER* wfdb)
{
    char directory[PATH_MAX];
    if (!DirectoryOf(g_szMITHeaderPath, directory, sizeof directory)) {
        return nullptr;
    }
    WFDB_HEADER* reader = WFDBReadHeader(g_szMITHeaderPath);
    if (reader == nullptr) {
        return nullptr;
    }
    if (!WFDBLoadSignal(directory, reader) || !IsReadableHeader(reader) ||
        reader->NumberOfSignals != wfdb->NumberOfSignals ||
        reader->NumberOfSamplesPerSignal != wfdb->NumberOfSamplesPerSignal ||
        std::memcmp(reader->Signal, wfdb->Signal, sizeof(WFDB_SIGNAL) * static_cast<size_t>(wfdb->NumberOfSignals)) != 0) {
        WFDBFreeHeader(reader);
        return nullptr;
    }
    return reader;
}

} // namespace

ECG_HEADER* LoadMITHeader(const char* path)
{
    StopOutput();
    CAutoCriticalSection lock(g_CriticalSection);
    if (path == nullptr) {
        PULX_TRACE_ERROR("no path (null)");
        return nullptr;
    }
    WFDB_HEADER* wfdb = WFDBReadHeader(path); // traces why it fails
    if (wfdb == nullptr) {
        return nullptr;
    }
    char directory[PATH_MAX];
    if (wfdb->NumberOfSignals <= 0 || wfdb->NumberOfSignals > INT_MAX || !DirectoryOf(path, directory, sizeof directory) ||
        !WFDBLoadSignal(directory, wfdb) || !IsReadableHeader(wfdb)) {
        // A signal format the readers do not know is refused: it would play
        // as a flat line.
        if (wfdb->NumberOfSignals <= 0) {
            PULX_TRACE_ERROR("%s: no signal the readers read (no signal file, or only other files than the first "
                             "signal's)",
                             path);
        } else if (SourceIsOpen(wfdb->Reserved.SignalSource) && !IsReadableHeader(wfdb)) {
            PULX_TRACE_ERROR("%s: signal format %d has no reader", path, static_cast<int>(wfdb->Signal[0].Format));
        }
        WFDBFreeHeader(wfdb);
        return nullptr;
    }
    int signals = static_cast<int>(wfdb->NumberOfSignals);
    // Both description blocks first, so that a failure leaves the current
    // record as it was.
    ECG_HEADER* engine = AllocateECGHeader(signals);
    ECG_HEADER* copy = AllocateECGHeader(signals);
    if (engine == nullptr || copy == nullptr) {
        PULX_TRACE_ERROR("%s: cannot allocate the description of %d signals", path, signals);
        std::free(engine);
        std::free(copy);
        WFDBFreeHeader(wfdb);
        return nullptr;
    }

    g_WaveformType = WT_MIT;
    // The silence that plays before the samples are read plays at the
    // record's own rate, not at the previous source's.
    // A record with several samples of a signal per frame plays at its full
    // resolution: the frame rate times the largest samples per frame.
    const int most = MaxSamplesPerFrame(wfdb);
    const long rate = wfdb->SamplingFrequency > 0 && wfdb->SamplingFrequency <= LONG_MAX / most
                          ? wfdb->SamplingFrequency * most
                          : 0;
    g_nSampleRate = SampleRate(rate);
    ReplaceEngineECGHeader(engine);
    CopyHeaderText(engine->RecordName, wfdb->RecordName);
    engine->NumberOfSignals = signals;
    engine->SamplingFrequency = rate;
    const uint64_t frames = NonNegative(wfdb->NumberOfSamplesPerSignal);
    g_nSampleCount = frames <= UINT64_MAX / static_cast<uint64_t>(most) ? frames * static_cast<uint64_t>(most) : UINT64_MAX;
    // Until its samples are read the record plays silence, and needs no
    // memory for it: the previous source's buffers go.
    FreeECGDataBuffer();
    if (!OpenSilentFileRecord(signals, g_nSampleCount)) {
        FreeECGDataBuffer();
        std::free(copy);
        WFDBFreeHeader(wfdb);
        return nullptr;
    }
    g_iECGSignalNumber = signals;
    KeepFractionalRate(wfdb, most);
    engine->NumberOfSamples = static_cast<long>(g_nSampleCount);
    ECG_SIGNAL* entries = ECGHeaderSignals(engine);
    for (int i = 0; i < signals; ++i) {
        CopyHeaderText(entries[i].Description, wfdb->Signal[i].Description);
        entries[i].Lead = MappingLeadText(entries[i].Description);
    }
    engine->WFDBHeader = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(wfdb));
    UpdateMITMappingLeadIndex();

    std::memcpy(copy, engine, CalcECGHeaderSize(signals));
    std::strcpy(g_szMITHeaderPath, path); // it fits: DirectoryOf took it
    g_pMITHeaderWFDB = wfdb;
    return copy;
}

int LoadMITDatabase(ECG_HEADER* header)
{
    StopOutput();
    CAutoCriticalSection lock(g_CriticalSection);
    if (header == nullptr || header->NumberOfSignals < 0 || header->NumberOfSignals > INT_MAX) {
        return 0;
    }
    WFDB_HEADER* wfdb = GetWFDBHeader(header);
    int signals = static_cast<int>(header->NumberOfSignals);
    g_WaveformType = WT_MIT;
    g_nSampleRate = SampleRate(header->SamplingFrequency);
    g_nSampleCount = NonNegative(header->NumberOfSamples);
    const uint64_t meanSamples = NonNegative(header->SamplingFrequency) * kBaselineSeconds;
    if (g_bFileBackedRecords && signals > 0 && g_nSampleCount > 0 && IsReadableHeader(wfdb) &&
        wfdb == g_pMITHeaderWFDB) {
        WFDB_HEADER* reader = OpenOwnReader(wfdb);
        const int most = MaxSamplesPerFrame(wfdb);
        if (reader != nullptr && g_nSampleCount <= NonNegative(wfdb->NumberOfSamplesPerSignal) * static_cast<uint64_t>(most)) {
            FreeECGDataBuffer();
            if (!OpenFileRecord(reader, signals, g_nSampleCount, most, meanSamples)) {
                return 0; // traced
            }
            g_iECGSignalNumber = signals;
            KeepFractionalRate(wfdb, most);
            return 1;
        }
        WFDBFreeHeader(reader);
    }
    if (!ReallocateECGDataBuffer(signals)) {
        PULX_TRACE_ERROR("cannot allocate %d buffers of %llu samples", signals,
                         static_cast<unsigned long long>(g_nSampleCount));
        FreeECGDataBuffer();
        return 0;
    }
    if (g_nSampleCount > 0 && IsReadableHeader(wfdb)) {
        int read = signals < wfdb->NumberOfSignals ? signals : static_cast<int>(wfdb->NumberOfSignals);
        ReadRecordSamples(wfdb, read, g_nSampleCount);
    }
    RemoveBaselineOffsets(signals, g_nSampleCount, header->SamplingFrequency);
    if (wfdb != nullptr) {
        KeepFractionalRate(wfdb, MaxSamplesPerFrame(wfdb));
    }
    return 1;
}

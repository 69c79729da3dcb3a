// Format-212 and format-16 sample readers.
#include "wfdb/signal.h"

#include <climits>
#include <cstring>

#include "platform/path_util.h"

namespace {

// A signal's samples per frame as the readers use it (a header built by hand
// may hold 0).
int SignalSamplesPerFrame(const WFDB_SIGNAL& signal)
{
    return signal.SamplesPerFrame < 1 ? 1 : signal.SamplesPerFrame;
}

// Samples per frame over all signals, or -1 when above the readers' limit.
int64_t FrameSamples(const WFDB_HEADER* pHeader)
{
    int64_t total = 0;
    for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
        total += SignalSamplesPerFrame(pHeader->Signal[i]);
        if (total > WFDB_MAX_FRAME_SAMPLES) {
            return -1;
        }
    }
    return total;
}

int SignExtend12(int value)
{
    return (value & 0x800) != 0 ? value - 4096 : value;
}

// Format 212: two samples in three bytes, the second held for the next read.
// The last sample of a file with an odd sample count is stored in two bytes.
struct FORMAT_212 {
    static bool Next(WFDB_READER_STATE& state, int& value)
    {
        if (state.Held) {
            state.Held = false;
            value = state.HeldSample;
            return true;
        }
        WFDB_BYTE_SOURCE& source = state.SignalSource;
        size_t have = static_cast<size_t>(source.End - source.Next);
        if (have < 3) {
            have = SourceFill(source, 3);
            if (have < 3) {
                if (have == 2) {
                    value = SignExtend12(source.Next[0] | ((source.Next[1] & 0x0F) << 8));
                }
                source.Next += have;
                return have == 2;
            }
        }
        const unsigned char* p = source.Next;
        source.Next += 3;
        value = SignExtend12(p[0] | ((p[1] & 0x0F) << 8));
        state.HeldSample = static_cast<int16_t>(SignExtend12(p[2] | ((p[1] & 0xF0) << 4)));
        state.Held = true;
        return true;
    }

    // Positions at sample number sample of the record: the byte triple that
    // holds it, with its second sample held when that is the one asked for.
    static bool SeekSample(WFDB_READER_STATE& state, int64_t sample)
    {
        state.Held = false;
        if (!SourceSeek(state.SignalSource, sample / 2 * 3)) {
            return false;
        }
        if (sample % 2 != 0) {
            // Read the triple and keep its second sample; when only the two
            // bytes of a last odd sample are left, nothing stays to be read.
            int first;
            Next(state, first);
        }
        return true;
    }
};

// Format 16: one sample in two bytes, low byte first.
struct FORMAT_16 {
    static bool Next(WFDB_READER_STATE& state, int& value)
    {
        WFDB_BYTE_SOURCE& source = state.SignalSource;
        if (source.End - source.Next < 2 && SourceFill(source, 2) < 2) {
            source.Next = source.End;
            return false;
        }
        const unsigned char* p = source.Next;
        source.Next += 2;
        value = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        return true;
    }

    static bool SeekSample(WFDB_READER_STATE& state, int64_t sample)
    {
        state.Held = false;
        return SourceSeek(state.SignalSource, sample * 2);
    }
};

// What a frame read makes of each signal's samples. Begin is called per
// signal, Add per sample, End after the signal's samples of the frame.
struct PHYSICAL_OUT {
    double* Out;
    const WFDB_SIGNAL* Signal;
    double Sum;
    void Begin(const WFDB_SIGNAL& signal) { Signal = &signal; Sum = 0.0; }
    void Add(int value) { Sum += (static_cast<double>(value) - Signal->ADCBaseLine) / Signal->ADCGain; }
    void End(int samplesPerFrame) { *Out++ = Sum / samplesPerFrame; }
};

// Raw values, the mean of a frame's samples truncated toward zero.
struct RAW_MEAN_OUT {
    int32_t* Out;
    int64_t Sum;
    void Begin(const WFDB_SIGNAL&) { Sum = 0; }
    void Add(int value) { Sum += value; }
    void End(int samplesPerFrame) { *Out++ = static_cast<int32_t>(Sum / samplesPerFrame); }
};

// Raw values as real numbers, the exact mean of a frame's samples.
struct ADC_MEAN_OUT {
    double* Out;
    int64_t Sum;
    void Begin(const WFDB_SIGNAL&) { Sum = 0; }
    void Add(int value) { Sum += value; }
    void End(int samplesPerFrame) { *Out++ = static_cast<double>(Sum) / samplesPerFrame; }
};

// Every stored sample.
struct RAW_ALL_OUT {
    int32_t* Out;
    void Begin(const WFDB_SIGNAL&) {}
    void Add(int value) { *Out++ = value; }
    void End(int) {}
};

template <class FORMAT, class OUT>
int ReadFrames(WFDB_HEADER* pHeader, OUT out, int count)
{
    WFDB_READER_STATE& state = pHeader->Reserved;
    const long signals = pHeader->NumberOfSignals;
    for (int frame = 0; frame < count; ++frame) {
        for (long i = 0; i < signals; ++i) {
            const WFDB_SIGNAL& signal = pHeader->Signal[i];
            const int samplesPerFrame = SignalSamplesPerFrame(signal);
            out.Begin(signal);
            for (int k = 0; k < samplesPerFrame; ++k) {
                int value;
                if (!FORMAT::Next(state, value)) {
                    return frame;
                }
                out.Add(value);
            }
            out.End(samplesPerFrame);
        }
    }
    return count;
}

bool CanRead(const WFDB_HEADER* pHeader, const void* values, int count)
{
    return pHeader != nullptr && values != nullptr && count > 0 &&
           SourceIsOpen(pHeader->Reserved.SignalSource);
}

template <class FORMAT>
int NextSampleT(WFDB_HEADER* pHeader, double* values, int count)
{
    return CanRead(pHeader, values, count) ? ReadFrames<FORMAT>(pHeader, PHYSICAL_OUT{values, nullptr, 0.0}, count) : 0;
}

template <class FORMAT>
int NextSampleExT(WFDB_HEADER* pHeader, int32_t* values, int count)
{
    return CanRead(pHeader, values, count) ? ReadFrames<FORMAT>(pHeader, RAW_MEAN_OUT{values, 0}, count) : 0;
}

// Positions at frame number frame (0 = first) of a record of S samples per
// frame. A frame beyond the record's end positions at its start.
template <class FORMAT>
bool SeekFrame(WFDB_HEADER* pHeader, int64_t frame)
{
    pHeader->Reserved.Held = false;
    if (frame < 0) {
        return false;
    }
    const int64_t frameSamples = FrameSamples(pHeader);
    if (frameSamples < 0) {
        return false;
    }
    return FORMAT::SeekSample(pHeader->Reserved, frame * frameSamples);
}

template <class FORMAT>
bool SeekExT(WFDB_HEADER* pHeader, int position)
{
    if (pHeader == nullptr) {
        return false;
    }
    const int64_t frame = position > pHeader->NumberOfSamplesPerSignal ? 0 : position;
    return SeekFrame<FORMAT>(pHeader, frame);
}

template <class FORMAT>
bool SeekT(WFDB_HEADER* pHeader, int position)
{
    if (pHeader == nullptr || position < 0) {
        return false;
    }
    const long frequency = pHeader->SamplingFrequency;
    if (frequency <= 0) {
        return SeekFrame<FORMAT>(pHeader, 0); // no time scale: only the start
    }
    const double duration = static_cast<double>(pHeader->NumberOfSamplesPerSignal) / frequency;
    const int64_t seconds = position > duration ? 0 : position;
    return SeekFrame<FORMAT>(pHeader, seconds * frequency);
}

// The new source replaces the header's old one; reading starts afresh.
void InstallSignalSource(WFDB_HEADER* pHeader, const WFDB_BYTE_SOURCE& source)
{
    WFDB_READER_STATE& state = pHeader->Reserved;
    SourceClose(state.SignalSource);
    state.SignalSource = source;
    state.Held = false;
    state.HeldSample = 0;
}

// A source can be opened for the header: it has signals and a frame of a
// size the readers accept.
bool HasReadableFrame(const WFDB_HEADER* pHeader)
{
    return pHeader != nullptr && pHeader->Signal != nullptr && pHeader->NumberOfSignals >= 1 &&
           FrameSamples(pHeader) > 0;
}

} // namespace

const SIGNAL_HANDLER g_SignalHandler212 = {NextSampleT<FORMAT_212>, NextSampleExT<FORMAT_212>, SeekT<FORMAT_212>,
                                           SeekExT<FORMAT_212>};
const SIGNAL_HANDLER g_SignalHandler16 = {NextSampleT<FORMAT_16>, NextSampleExT<FORMAT_16>, SeekT<FORMAT_16>,
                                          SeekExT<FORMAT_16>};

const SIGNAL_HANDLER* GetSignalHandler(const WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr || pHeader->Signal == nullptr || pHeader->NumberOfSignals < 1) {
        return nullptr;
    }
    switch (pHeader->Signal[0].Format) {
    case 212: return &g_SignalHandler212;
    case 16: return &g_SignalHandler16;
    default: return nullptr;
    }
}

int WFDBFrameSize(const WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr || pHeader->Signal == nullptr) {
        return 0;
    }
    const int64_t samples = FrameSamples(pHeader);
    return samples < 0 ? 0 : static_cast<int>(samples);
}

bool WFDBLoadSignal(const char* pathName, WFDB_HEADER* pHeader)
{
    if (pathName == nullptr || !HasReadableFrame(pHeader)) {
        return false;
    }
    char path[PATH_MAX];
    if (strlen(pathName) >= sizeof(path)) {
        return false;
    }
    strcpy(path, pathName);
    if (!PathAppend(path, pHeader->Signal[0].FileName, sizeof(path))) {
        return false;
    }
    WFDB_BYTE_SOURCE source;
    if (!SourceOpenFile(source, fopen(path, "rb"), pHeader->Signal[0].ByteOffset)) {
        return false;
    }
    InstallSignalSource(pHeader, source);
    return true;
}

bool WFDBAttachSignalData(WFDB_HEADER* pHeader, const unsigned char* data, size_t size)
{
    if (!HasReadableFrame(pHeader)) {
        return false;
    }
    WFDB_BYTE_SOURCE source;
    if (!SourceOpenMemory(source, data, size, pHeader->Signal[0].ByteOffset)) {
        return false;
    }
    InstallSignalSource(pHeader, source);
    return true;
}

int WFDBNextSample(WFDB_HEADER* pHeader, double* values, int count)
{
    if (!IsReadableHeader(pHeader)) {
        return 0;
    }
    return GetSignalHandler(pHeader)->NextSample(pHeader, values, count);
}

int WFDBNextFrameRaw(WFDB_HEADER* pHeader, int32_t* samples, int count)
{
    if (!IsReadableHeader(pHeader) || !CanRead(pHeader, samples, count)) {
        return 0;
    }
    if (GetSignalHandler(pHeader) == &g_SignalHandler212) {
        return ReadFrames<FORMAT_212>(pHeader, RAW_ALL_OUT{samples}, count);
    }
    return ReadFrames<FORMAT_16>(pHeader, RAW_ALL_OUT{samples}, count);
}

bool GetNextSampleWithoutDAC(WFDB_HEADER* pHeader, double* pSamples)
{
    if (!IsReadableHeader(pHeader) || !CanRead(pHeader, pSamples, 1)) {
        return false;
    }
    if (GetSignalHandler(pHeader) == &g_SignalHandler212) {
        return ReadFrames<FORMAT_212>(pHeader, ADC_MEAN_OUT{pSamples, 0}, 1) == 1;
    }
    return ReadFrames<FORMAT_16>(pHeader, ADC_MEAN_OUT{pSamples, 0}, 1) == 1;
}

bool WFDBSeek(WFDB_HEADER* pHeader, int position)
{
    if (!IsReadableHeader(pHeader)) {
        return false;
    }
    return GetSignalHandler(pHeader)->Seek(pHeader, position);
}

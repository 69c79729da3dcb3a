// Format-212 and format-16 sample readers.
#include "wfdb/signal.h"

#include <climits>
#include <cstring>

#include "platform/path_util.h"
#include "wfdb/segment.h"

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

// The read position, kept in locals while frames are decoded (so that the
// compiler holds it in registers) and written back when the read ends.
struct CURSOR {
    WFDB_READER_STATE* State;
    const unsigned char* Next;
    const unsigned char* End;
    int HeldSample;
    bool Held;

    explicit CURSOR(WFDB_READER_STATE& state)
        : State(&state), Next(state.SignalSource.Next), End(state.SignalSource.End), HeldSample(state.HeldSample),
          Held(state.Held)
    {
    }
    void Save() const
    {
        State->SignalSource.Next = Next;
        State->HeldSample = static_cast<int16_t>(HeldSample);
        State->Held = Held;
    }
    // Makes want bytes available at Next; returns how many are at hand.
    size_t Fill(size_t want)
    {
        State->SignalSource.Next = Next;
        const size_t have = SourceFill(State->SignalSource, want);
        Next = State->SignalSource.Next;
        End = State->SignalSource.End;
        return have;
    }
};

// Format 212: two samples in three bytes, the second held for the next read.
// The last sample of a file with an odd sample count is stored in two bytes.
struct FORMAT_212 {
    static bool Next(CURSOR& cursor, int& value)
    {
        if (cursor.Held) {
            cursor.Held = false;
            value = cursor.HeldSample;
            return true;
        }
        if (cursor.End - cursor.Next < 3) {
            const size_t have = cursor.Fill(3);
            if (have < 3) {
                if (have == 2) {
                    value = SignExtend12(cursor.Next[0] | ((cursor.Next[1] & 0x0F) << 8));
                }
                cursor.Next += have;
                return have == 2;
            }
        }
        const unsigned char* p = cursor.Next;
        cursor.Next += 3;
        value = SignExtend12(p[0] | ((p[1] & 0x0F) << 8));
        cursor.HeldSample = SignExtend12(p[2] | ((p[1] & 0xF0) << 4));
        cursor.Held = true;
        return true;
    }

    // Delivers up to want samples to put, whole byte triples at a time where
    // the block holds them; returns how many were delivered (fewer only at the
    // end of the data).
    template <class PUT>
    static int64_t ReadRun(CURSOR& cursor, int64_t want, PUT& put)
    {
        int64_t done = 0;
        if (want > 0 && cursor.Held) {
            cursor.Held = false;
            put(cursor.HeldSample);
            ++done;
        }
        while (want - done >= 2) {
            int64_t triples = (cursor.End - cursor.Next) / 3;
            if (triples == 0) {
                if (cursor.Fill(3) < 3) {
                    break;
                }
                triples = (cursor.End - cursor.Next) / 3;
            }
            const int64_t pairs = triples < (want - done) / 2 ? triples : (want - done) / 2;
            const unsigned char* p = cursor.Next;
            for (int64_t k = 0; k < pairs; ++k, p += 3) {
                put(SignExtend12(p[0] | ((p[1] & 0x0F) << 8)));
                put(SignExtend12(p[2] | ((p[1] & 0xF0) << 4)));
            }
            cursor.Next = p;
            done += 2 * pairs;
        }
        int value;
        while (done < want && Next(cursor, value)) {
            put(value);
            ++done;
        }
        return done;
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
            CURSOR cursor(state);
            int first;
            Next(cursor, first);
            cursor.Save();
        }
        return true;
    }
};

// Format 16: one sample in two bytes, low byte first.
struct FORMAT_16 {
    static bool Next(CURSOR& cursor, int& value)
    {
        if (cursor.End - cursor.Next < 2 && cursor.Fill(2) < 2) {
            cursor.Next = cursor.End;
            return false;
        }
        const unsigned char* p = cursor.Next;
        cursor.Next += 2;
        value = Decode(p);
        return true;
    }

    static int Decode(const unsigned char* p)
    {
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }

    // As FORMAT_212::ReadRun.
    template <class PUT>
    static int64_t ReadRun(CURSOR& cursor, int64_t want, PUT& put)
    {
        int64_t done = 0;
        while (done < want) {
            int64_t available = (cursor.End - cursor.Next) / 2;
            if (available == 0) {
                if (cursor.Fill(2) < 2) {
                    cursor.Next = cursor.End;
                    break;
                }
                available = (cursor.End - cursor.Next) / 2;
            }
            const int64_t run = available < want - done ? available : want - done;
            const unsigned char* p = cursor.Next;
            for (int64_t k = 0; k < run; ++k, p += 2) {
                put(Decode(p));
            }
            cursor.Next = p;
            done += run;
        }
        return done;
    }

    static bool SeekSample(WFDB_READER_STATE& state, int64_t sample)
    {
        state.Held = false;
        return SourceSeek(state.SignalSource, sample * 2);
    }
};

// What a frame read makes of each signal's samples. Begin is called per
// signal, Add per sample, End after the signal's samples of the frame; Put
// alone when every signal has one sample per frame.
struct PHYSICAL_OUT {
    double* Out;
    const WFDB_SIGNAL* Signal;
    double Sum;
    void Begin(const WFDB_SIGNAL& signal) { Signal = &signal; Sum = 0.0; }
    void Add(int value) { Sum += (static_cast<double>(value) - Signal->ADCBaseLine) / Signal->ADCGain; }
    void End(int samplesPerFrame) { *Out++ = samplesPerFrame == 1 ? Sum : Sum / samplesPerFrame; }
    void Put(const WFDB_SIGNAL& signal, int value)
    {
        *Out++ = (static_cast<double>(value) - signal.ADCBaseLine) / signal.ADCGain;
    }
};

// Raw values, the mean of a frame's samples truncated toward zero.
struct RAW_MEAN_OUT {
    int32_t* Out;
    int64_t Sum;
    void Begin(const WFDB_SIGNAL&) { Sum = 0; }
    void Add(int value) { Sum += value; }
    void End(int samplesPerFrame) { *Out++ = static_cast<int32_t>(Sum / samplesPerFrame); }
    void Put(const WFDB_SIGNAL&, int value) { *Out++ = value; }
};

// Raw values as real numbers, the exact mean of a frame's samples.
struct ADC_MEAN_OUT {
    double* Out;
    int64_t Sum;
    void Begin(const WFDB_SIGNAL&) { Sum = 0; }
    void Add(int value) { Sum += value; }
    void End(int samplesPerFrame) { *Out++ = static_cast<double>(Sum) / samplesPerFrame; }
    void Put(const WFDB_SIGNAL&, int value) { *Out++ = value; }
};

// Every stored sample.
struct RAW_ALL_OUT {
    int32_t* Out;
    void Begin(const WFDB_SIGNAL&) {}
    void Add(int value) { *Out++ = value; }
    void End(int) {}
    void Put(const WFDB_SIGNAL&, int value) { *Out++ = value; }
};

// Hands samples of single-sample signals to the output, signal after signal.
template <class OUT>
struct SINGLE_SAMPLE_PUT {
    OUT& Out;
    const WFDB_SIGNAL* Signal;
    long Signals;
    long Index;
    void operator()(int value)
    {
        Out.Put(Signal[Index], value);
        if (++Index == Signals) {
            Index = 0;
        }
    }
};

bool AllSingleSample(const WFDB_HEADER* pHeader)
{
    for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
        if (pHeader->Signal[i].SamplesPerFrame > 1) {
            return false;
        }
    }
    return true;
}

template <class FORMAT, class OUT>
int ReadFrames(WFDB_HEADER* pHeader, OUT out, int count)
{
    CURSOR cursor(pHeader->Reserved);
    const long signals = pHeader->NumberOfSignals;
    if (AllSingleSample(pHeader)) {
        // The usual record: the frames are a plain run of samples.
        SINGLE_SAMPLE_PUT<OUT> put{out, pHeader->Signal, signals, 0};
        const int64_t want = static_cast<int64_t>(count) * signals;
        const int64_t done = FORMAT::ReadRun(cursor, want, put);
        cursor.Save();
        return done == want ? count : static_cast<int>(done / signals);
    }
    for (int frame = 0; frame < count; ++frame) {
        for (long i = 0; i < signals; ++i) {
            const WFDB_SIGNAL& signal = pHeader->Signal[i];
            const int samplesPerFrame = SignalSamplesPerFrame(signal);
            out.Begin(signal);
            for (int k = 0; k < samplesPerFrame; ++k) {
                int value;
                if (!FORMAT::Next(cursor, value)) {
                    cursor.Save();
                    return frame;
                }
                out.Add(value);
            }
            out.End(samplesPerFrame);
        }
    }
    cursor.Save();
    return count;
}

// A read needs signals (a frame of no samples would never end a record),
// somewhere to put them and an open source.
bool CanRead(const WFDB_HEADER* pHeader, const void* values, int count)
{
    return pHeader != nullptr && pHeader->Signal != nullptr && pHeader->NumberOfSignals >= 1 && values != nullptr &&
           count > 0 && SourceIsOpen(pHeader->Reserved.SignalSource);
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

// The format of a header whose signal data is open and readable: 212, 16,
// or 0.
int ReadableFormat(const WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr || pHeader->Signal == nullptr || pHeader->NumberOfSignals < 1 ||
        !SourceIsOpen(pHeader->Reserved.SignalSource)) {
        return 0;
    }
    const int format = pHeader->Signal[0].Format;
    return format == 212 || format == 16 ? format : 0;
}

// Reads frames of a readable header in its format, without going through the
// table (the loaders read one frame per call).
template <class OUT>
int ReadOpenFrames(WFDB_HEADER* pHeader, OUT out, int count)
{
    if (out.Out == nullptr || count <= 0) {
        return 0;
    }
    switch (ReadableFormat(pHeader)) {
    case 212: return ReadFrames<FORMAT_212>(pHeader, out, count);
    case 16: return ReadFrames<FORMAT_16>(pHeader, out, count);
    default: return 0;
    }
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
    if (IsMultiSegmentHeader(pHeader)) {
        return &g_SignalHandlerSegments;
    }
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
    if (IsMultiSegmentHeader(pHeader)) {
        return SegmentLoadSignal(pathName, pHeader);
    }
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
    if (IsMultiSegmentHeader(pHeader)) {
        return false; // its signal data is its segments'
    }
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
    if (IsMultiSegmentHeader(pHeader)) {
        return SegmentNextSample(pHeader, values, count);
    }
    return ReadOpenFrames(pHeader, PHYSICAL_OUT{values, nullptr, 0.0}, count);
}

int WFDBNextFrameRaw(WFDB_HEADER* pHeader, int32_t* samples, int count)
{
    if (IsMultiSegmentHeader(pHeader)) {
        return SegmentNextFrameRaw(pHeader, samples, count);
    }
    return ReadOpenFrames(pHeader, RAW_ALL_OUT{samples}, count);
}

bool GetNextSampleWithoutDAC(WFDB_HEADER* pHeader, double* pSamples)
{
    if (IsMultiSegmentHeader(pHeader)) {
        return SegmentNextSampleWithoutDAC(pHeader, pSamples);
    }
    return ReadOpenFrames(pHeader, ADC_MEAN_OUT{pSamples, 0}, 1) == 1;
}

bool WFDBSeek(WFDB_HEADER* pHeader, int position)
{
    if (!IsReadableHeader(pHeader)) {
        return false;
    }
    return GetSignalHandler(pHeader)->Seek(pHeader, position);
}

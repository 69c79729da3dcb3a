// Sample readers of the uncompressed WFDB signal formats.
#include "wfdb/signal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/file_util.h"
#include "platform/path_util.h"
#include "platform/trace.h"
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

int32_t SignExtend(uint32_t value, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>(value ^ sign) - static_cast<int32_t>(sign);
}

int32_t Word16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

uint32_t Word32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// How each format stores its samples. A codec keeps kSamples samples in a
// group of kBytes bytes; Decode takes a whole group apart, in stream order.
// At the end of the data a group cut short to n bytes still gives its first
// Partial(n) samples: those whose bits all lie in the bytes at hand (none for
// a format of one sample per group).
// kDifferences: the stored values are first differences of each signal.
// kInvalid: the value the format stores for a sample the record does not
// have (format 8: the running sum WFDB takes for one; a difference of -128 is
// an ordinary difference).
template <int SAMPLES, int BYTES, int32_t INVALID, bool DIFFERENCES = false>
struct CODEC_SHAPE {
    static constexpr int kSamples = SAMPLES;
    static constexpr int kBytes = BYTES;
    static constexpr int32_t kInvalid = INVALID;
    static constexpr bool kDifferences = DIFFERENCES;
    static int Partial(size_t) { return 0; }
};

// Format 8: 8-bit first differences, two's complement.
struct CODEC_8 : CODEC_SHAPE<1, 1, -32768, true> {
    static void Decode(const unsigned char* p, int32_t* s) { s[0] = static_cast<int8_t>(p[0]); }
};

// Format 80: 8-bit offset binary.
struct CODEC_80 : CODEC_SHAPE<1, 1, -128> {
    static void Decode(const unsigned char* p, int32_t* s) { s[0] = p[0] - 128; }
};

// Format 16: 16-bit two's complement, low byte first.
struct CODEC_16 : CODEC_SHAPE<1, 2, -32768> {
    static void Decode(const unsigned char* p, int32_t* s) { s[0] = static_cast<int16_t>(Word16(p)); }
};

// Format 61: 16-bit two's complement, high byte first.
struct CODEC_61 : CODEC_SHAPE<1, 2, -32768> {
    static void Decode(const unsigned char* p, int32_t* s) { s[0] = static_cast<int16_t>((p[0] << 8) | p[1]); }
};

// Format 160: 16-bit offset binary, low byte first.
struct CODEC_160 : CODEC_SHAPE<1, 2, -32768> {
    static void Decode(const unsigned char* p, int32_t* s) { s[0] = Word16(p) - 32768; }
};

// Format 24: 24-bit two's complement, low byte first.
struct CODEC_24 : CODEC_SHAPE<1, 3, -(1 << 23)> {
    static void Decode(const unsigned char* p, int32_t* s)
    {
        s[0] = SignExtend(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)), 24);
    }
};

// Format 32: 32-bit two's complement, low byte first.
struct CODEC_32 : CODEC_SHAPE<1, 4, INT32_MIN> {
    static void Decode(const unsigned char* p, int32_t* s) { s[0] = static_cast<int32_t>(Word32(p)); }
};

// Format 212: two 12-bit samples in three bytes; the first takes byte 0 and
// the low half of byte 1, the second byte 2 and the high half of byte 1. The
// last sample of a file with an odd sample count is stored in two bytes.
struct CODEC_212 : CODEC_SHAPE<2, 3, -2048> {
    static void Decode(const unsigned char* p, int32_t* s)
    {
        s[0] = SignExtend(static_cast<uint32_t>(p[0] | ((p[1] & 0x0F) << 8)), 12);
        s[1] = SignExtend(static_cast<uint32_t>(p[2] | ((p[1] & 0xF0) << 4)), 12);
    }
    static int Partial(size_t bytes) { return bytes >= 2 ? 1 : 0; }
};

// Format 310: three 10-bit samples in two 16-bit words, low byte first. The
// first and second are bits 1 to 10 of words 0 and 1; the third has the top
// five bits of word 0 as its low half and those of word 1 as its high half.
struct CODEC_310 : CODEC_SHAPE<3, 4, -512> {
    static void Decode(const unsigned char* p, int32_t* s)
    {
        const uint32_t first = static_cast<uint32_t>(Word16(p));
        const uint32_t second = static_cast<uint32_t>(Word16(p + 2));
        s[0] = SignExtend((first >> 1) & 0x3FF, 10);
        s[1] = SignExtend((second >> 1) & 0x3FF, 10);
        s[2] = SignExtend((first >> 11) | ((second >> 11) << 5), 10);
    }
    static int Partial(size_t bytes) { return bytes >= 2 ? 1 : 0; }
};

// Format 311: three 10-bit samples in one 32-bit word, low byte first: bits
// 0 to 9, 10 to 19 and 20 to 29.
struct CODEC_311 : CODEC_SHAPE<3, 4, -512> {
    static void Decode(const unsigned char* p, int32_t* s)
    {
        const uint32_t word = Word32(p);
        s[0] = SignExtend(word & 0x3FF, 10);
        s[1] = SignExtend((word >> 10) & 0x3FF, 10);
        s[2] = SignExtend((word >> 20) & 0x3FF, 10);
    }
    static int Partial(size_t bytes) { return bytes >= 2 ? static_cast<int>(bytes) - 1 : 0; }
};

// The read position, kept in locals while frames are decoded (so that the
// compiler holds it in registers) and written back when the read ends.
struct CURSOR {
    WFDB_READER_STATE* State;
    const unsigned char* Next;
    const unsigned char* End;
    int32_t Held[2];
    int HeldCount;

    explicit CURSOR(WFDB_READER_STATE& state)
        : State(&state), Next(state.SignalSource.Next), End(state.SignalSource.End),
          Held{state.HeldSamples[0], state.HeldSamples[1]}, HeldCount(state.HeldCount)
    {
    }
    void Save() const
    {
        State->SignalSource.Next = Next;
        State->HeldSamples[0] = Held[0];
        State->HeldSamples[1] = Held[1];
        State->HeldCount = HeldCount;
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

// The reader of one format: samples in stream order, group after group. The
// samples of a group after the one delivered are held for the next reads;
// they belong to the record, not to a signal, and carry over from one signal
// and one frame to the next.
template <class CODEC>
struct FORMAT {
    static constexpr int kSamples = CODEC::kSamples;
    static constexpr int kBytes = CODEC::kBytes;
    static constexpr bool kDifferences = CODEC::kDifferences;
    static constexpr int32_t kInvalid = CODEC::kInvalid;
    static_assert(kSamples >= 1 && kSamples <= 3, "at most two samples are held");

    // Delivers s[0] and holds s[1..count), the next one last.
    static void Deliver(CURSOR& cursor, const int32_t* s, int count, int32_t& value)
    {
        value = s[0];
        for (int k = count - 1; k >= 1; --k) {
            cursor.Held[cursor.HeldCount++] = s[k];
        }
    }

    static bool Next(CURSOR& cursor, int32_t& value)
    {
        if constexpr (kSamples > 1) {
            if (cursor.HeldCount > 0) {
                value = cursor.Held[--cursor.HeldCount];
                return true;
            }
        }
        int32_t s[kSamples];
        if (cursor.End - cursor.Next < kBytes) {
            const size_t have = cursor.Fill(kBytes);
            if (have < static_cast<size_t>(kBytes)) {
                // A group cut short by the end of the data: its bytes read
                // as if the missing ones were zero.
                unsigned char padded[kBytes] = {};
                memcpy(padded, cursor.Next, have);
                cursor.Next += have;
                const int count = CODEC::Partial(have);
                if (count == 0) {
                    return false;
                }
                CODEC::Decode(padded, s);
                Deliver(cursor, s, count, value);
                return true;
            }
        }
        CODEC::Decode(cursor.Next, s);
        cursor.Next += kBytes;
        Deliver(cursor, s, kSamples, value);
        return true;
    }

    // Delivers up to want samples to put, whole groups at a time where the
    // block holds them; returns how many were delivered (fewer only at the
    // end of the data).
    template <class PUT>
    static int64_t ReadRun(CURSOR& cursor, int64_t want, PUT& put)
    {
        int64_t done = 0;
        if constexpr (kSamples > 1) {
            while (done < want && cursor.HeldCount > 0) {
                put(cursor.Held[--cursor.HeldCount]);
                ++done;
            }
        }
        while (want - done >= kSamples) {
            int64_t groups = (cursor.End - cursor.Next) / kBytes;
            if (groups == 0) {
                if (cursor.Fill(kBytes) < static_cast<size_t>(kBytes)) {
                    break;
                }
                groups = (cursor.End - cursor.Next) / kBytes;
            }
            const int64_t wanted = (want - done) / kSamples;
            const int64_t run = groups < wanted ? groups : wanted;
            const unsigned char* p = cursor.Next;
            for (int64_t g = 0; g < run; ++g, p += kBytes) {
                int32_t s[kSamples];
                CODEC::Decode(p, s);
                for (int k = 0; k < kSamples; ++k) {
                    put(s[k]);
                }
            }
            cursor.Next = p;
            done += kSamples * run;
        }
        int32_t value;
        while (done < want && Next(cursor, value)) {
            put(value);
            ++done;
        }
        return done;
    }

    // Samples that size bytes of data hold.
    static int64_t StoredSamples(int64_t size)
    {
        return size / kBytes * kSamples + CODEC::Partial(static_cast<size_t>(size % kBytes));
    }

    // Positions at sample number sample of the record: the group that holds
    // it, with the samples from it on held.
    static bool SeekSample(WFDB_READER_STATE& state, int64_t sample)
    {
        state.HeldCount = 0;
        if (!SourceSeek(state.SignalSource, sample / kSamples * kBytes)) {
            return false;
        }
        if constexpr (kSamples > 1) {
            CURSOR cursor(state);
            int32_t skipped;
            for (int64_t k = sample % kSamples; k > 0 && Next(cursor, skipped); --k) {
            }
            cursor.Save();
        }
        return true;
    }
};

using FORMAT_8 = FORMAT<CODEC_8>;
using FORMAT_16 = FORMAT<CODEC_16>;
using FORMAT_24 = FORMAT<CODEC_24>;
using FORMAT_32 = FORMAT<CODEC_32>;
using FORMAT_61 = FORMAT<CODEC_61>;
using FORMAT_80 = FORMAT<CODEC_80>;
using FORMAT_160 = FORMAT<CODEC_160>;
using FORMAT_212 = FORMAT<CODEC_212>;
using FORMAT_310 = FORMAT<CODEC_310>;
using FORMAT_311 = FORMAT<CODEC_311>;

// Calls action(FORMAT_n(), g_SignalHandlern) for the readable format n;
// false, calling nothing, for any other format.
template <class ACTION>
bool WithFormat(int format, ACTION&& action)
{
    switch (format) {
    case 212: action(FORMAT_212(), g_SignalHandler212); return true;
    case 16: action(FORMAT_16(), g_SignalHandler16); return true;
    case 8: action(FORMAT_8(), g_SignalHandler8); return true;
    case 24: action(FORMAT_24(), g_SignalHandler24); return true;
    case 32: action(FORMAT_32(), g_SignalHandler32); return true;
    case 61: action(FORMAT_61(), g_SignalHandler61); return true;
    case 80: action(FORMAT_80(), g_SignalHandler80); return true;
    case 160: action(FORMAT_160(), g_SignalHandler160); return true;
    case 310: action(FORMAT_310(), g_SignalHandler310); return true;
    case 311: action(FORMAT_311(), g_SignalHandler311); return true;
    default: return false;
    }
}

// What a frame read makes of each signal's samples. Begin is called per
// signal, Add per sample, End after the signal's samples of the frame; Put
// alone when every signal has one sample per frame. A sample the record does
// not have arrives as WFDB_INVALID_SAMPLE (kStored: as the file stores it,
// and the read is not deskewed).
const double kMissing = std::numeric_limits<double>::quiet_NaN();

struct PHYSICAL_OUT {
    static constexpr bool kStored = false;
    double* Out;
    const WFDB_SIGNAL* Signal;
    double Sum;
    bool Missing;
    void Begin(const WFDB_SIGNAL& signal) { Signal = &signal; Sum = 0.0; Missing = false; }
    void Add(int32_t value)
    {
        if (value == WFDB_INVALID_SAMPLE) {
            Missing = true;
        } else {
            Sum += (static_cast<double>(value) - Signal->ADCBaseLine) / Signal->ADCGain;
        }
    }
    void End(int samplesPerFrame) { *Out++ = Missing ? kMissing : samplesPerFrame == 1 ? Sum : Sum / samplesPerFrame; }
    void Put(const WFDB_SIGNAL& signal, int32_t value)
    {
        *Out++ = value == WFDB_INVALID_SAMPLE ? kMissing
                                              : (static_cast<double>(value) - signal.ADCBaseLine) / signal.ADCGain;
    }
};

// Raw values, the mean of a frame's samples rounded half up as WFDB's getvec
// rounds it (floor(mean + 0.5)).
struct RAW_MEAN_OUT {
    static constexpr bool kStored = false;
    int32_t* Out;
    int64_t Sum;
    bool Missing;
    void Begin(const WFDB_SIGNAL&) { Sum = 0; Missing = false; }
    void Add(int32_t value)
    {
        Missing = Missing || value == WFDB_INVALID_SAMPLE;
        Sum += value;
    }
    void End(int samplesPerFrame)
    {
        if (Missing) {
            *Out++ = WFDB_INVALID_SAMPLE;
            return;
        }
        *Out++ = WFDBFrameMean(Sum, samplesPerFrame);
    }
    void Put(const WFDB_SIGNAL&, int32_t value) { *Out++ = value; }
};

// Raw values as real numbers, the exact mean of a frame's samples.
struct ADC_MEAN_OUT {
    static constexpr bool kStored = false;
    double* Out;
    int64_t Sum;
    bool Missing;
    void Begin(const WFDB_SIGNAL&) { Sum = 0; Missing = false; }
    void Add(int32_t value)
    {
        Missing = Missing || value == WFDB_INVALID_SAMPLE;
        Sum += value;
    }
    void End(int samplesPerFrame) { *Out++ = Missing ? kMissing : static_cast<double>(Sum) / samplesPerFrame; }
    void Put(const WFDB_SIGNAL&, int32_t value) { *Out++ = value == WFDB_INVALID_SAMPLE ? kMissing : value; }
};

// Every sample, unaveraged.
struct RAW_ALL_OUT {
    static constexpr bool kStored = false;
    int32_t* Out;
    void Begin(const WFDB_SIGNAL&) {}
    void Add(int32_t value) { *Out++ = value; }
    void End(int) {}
    void Put(const WFDB_SIGNAL&, int32_t value) { *Out++ = value; }
};

// Every sample as the file stores it, in stored frames (the checksums).
struct STORED_OUT : RAW_ALL_OUT {
    static constexpr bool kStored = true;
};

// Nothing: stored frames passed over.
struct SKIP_OUT {
    static constexpr bool kStored = true;
    void Begin(const WFDB_SIGNAL&) {}
    void Add(int32_t) {}
    void End(int) {}
    void Put(const WFDB_SIGNAL&, int32_t) {}
};

// Format 8: a signal's sample is its previous one plus the stored
// difference (wrapping as 32-bit two's complement).
int32_t AddDifference(WFDB_SIGNAL_STATE& state, int32_t difference)
{
    state.Previous = static_cast<int32_t>(static_cast<uint32_t>(state.Previous) + static_cast<uint32_t>(difference));
    return state.Previous;
}

// A decoded sample as a reader delivers it: the format's invalid value
// becomes WFDB_INVALID_SAMPLE, unless the stored values are asked for.
template <class FORMAT, bool STORED>
inline int32_t Delivered(int32_t value)
{
    if constexpr (STORED) {
        return value;
    } else {
        return value == FORMAT::kInvalid ? WFDB_INVALID_SAMPLE : value;
    }
}

// Hands samples of single-sample signals to the output, signal after signal.
template <class FORMAT, class OUT>
struct SINGLE_SAMPLE_PUT {
    OUT& Out;
    const WFDB_SIGNAL* Signal;
    WFDB_SIGNAL_STATE* State;
    long Signals;
    long Index;
    void operator()(int32_t value)
    {
        if constexpr (FORMAT::kDifferences) {
            value = AddDifference(State[Index], value);
        }
        Out.Put(Signal[Index], Delivered<FORMAT, OUT::kStored>(value));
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

// Reads count stored frames, as they lie in the file.
template <class FORMAT, class OUT>
int ReadStoredFrames(WFDB_HEADER* pHeader, OUT& out, int count)
{
    CURSOR cursor(pHeader->Reserved);
    const long signals = pHeader->NumberOfSignals;
    WFDB_SIGNAL_STATE* state = pHeader->Reserved.SignalState;
    if (AllSingleSample(pHeader)) {
        // The usual record: the frames are a plain run of samples.
        SINGLE_SAMPLE_PUT<FORMAT, OUT> put{out, pHeader->Signal, state, signals, 0};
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
                int32_t value;
                if (!FORMAT::Next(cursor, value)) {
                    cursor.Save();
                    return frame;
                }
                if constexpr (FORMAT::kDifferences) {
                    value = AddDifference(state[i], value);
                }
                out.Add(Delivered<FORMAT, OUT::kStored>(value));
            }
            out.End(samplesPerFrame);
        }
    }
    cursor.Save();
    return count;
}

// Reads count frames of a record whose signals are skewed, as WFDB deskews
// them: frame t holds stored frame t + Skew of each signal (Skew in whole
// frames), so a record delivers its stored frames less the largest skew. The
// stored frames t to t + SkewMax wait in the reader's ring.
template <class FORMAT, class OUT>
int ReadSkewedFrames(WFDB_HEADER* pHeader, OUT& out, int count)
{
    WFDB_READER_STATE& state = pHeader->Reserved;
    const int depth = state.SkewMax + 1;
    const size_t frameSize = static_cast<size_t>(state.SkewFrameSize);
    for (int frame = 0; frame < count; ++frame) {
        while (state.SkewFilled < depth) {
            RAW_ALL_OUT slot{state.SkewRing + static_cast<size_t>((state.SkewHead + state.SkewFilled) % depth) * frameSize};
            if (ReadStoredFrames<FORMAT>(pHeader, slot, 1) != 1) {
                return frame;
            }
            ++state.SkewFilled;
        }
        size_t offset = 0;
        for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
            const WFDB_SIGNAL& signal = pHeader->Signal[i];
            const int samplesPerFrame = SignalSamplesPerFrame(signal);
            const int32_t* from =
                state.SkewRing + static_cast<size_t>((state.SkewHead + signal.Skew) % depth) * frameSize + offset;
            out.Begin(signal);
            for (int k = 0; k < samplesPerFrame; ++k) {
                out.Add(from[k]);
            }
            out.End(samplesPerFrame);
            offset += static_cast<size_t>(samplesPerFrame);
        }
        state.SkewHead = (state.SkewHead + 1) % depth;
        --state.SkewFilled;
    }
    return count;
}

template <class FORMAT, class OUT>
int ReadFrames(WFDB_HEADER* pHeader, OUT out, int count)
{
    if constexpr (!OUT::kStored) {
        if (pHeader->Reserved.SkewMax > 0) {
            return ReadSkewedFrames<FORMAT>(pHeader, out, count);
        }
    }
    return ReadStoredFrames<FORMAT>(pHeader, out, count);
}

// The header has signals, their reader state, and a frame of a size the
// readers accept.
bool HasReadableFrame(const WFDB_HEADER* pHeader)
{
    return pHeader != nullptr && pHeader->Signal != nullptr && pHeader->Reserved.SignalState != nullptr &&
           pHeader->NumberOfSignals >= 1 && FrameSamples(pHeader) > 0;
}

// A read needs signals (a frame of no samples would never end a record),
// somewhere to put them and an open source.
bool CanRead(const WFDB_HEADER* pHeader, const void* values, int count)
{
    return pHeader != nullptr && pHeader->Signal != nullptr && pHeader->Reserved.SignalState != nullptr &&
           pHeader->NumberOfSignals >= 1 && values != nullptr && count > 0 &&
           SourceIsOpen(pHeader->Reserved.SignalSource);
}

template <class FORMAT>
int NextSampleT(WFDB_HEADER* pHeader, double* values, int count)
{
    return CanRead(pHeader, values, count) ? ReadFrames<FORMAT>(pHeader, PHYSICAL_OUT{values, nullptr, 0.0, false}, count) : 0;
}

template <class FORMAT>
int NextSampleExT(WFDB_HEADER* pHeader, int32_t* values, int count)
{
    return CanRead(pHeader, values, count) ? ReadFrames<FORMAT>(pHeader, RAW_MEAN_OUT{values, 0, false}, count) : 0;
}

// Reads frames of a readable header in its format, without going through the
// table (the loaders read one frame per call).
template <class OUT>
int ReadOpenFrames(WFDB_HEADER* pHeader, OUT out, int count)
{
    if (!CanRead(pHeader, out.Out, count)) {
        return 0;
    }
    int frames = 0;
    WithFormat(pHeader->Signal[0].Format, [&](auto format, const SIGNAL_HANDLER&) {
        frames = ReadFrames<decltype(format)>(pHeader, out, count);
    });
    return frames;
}

// Every signal starts again from its initial value (format 8).
void RestartDifferences(WFDB_HEADER* pHeader)
{
    for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
        pHeader->Reserved.SignalState[i].Previous = pHeader->Signal[i].InitialValue;
    }
}

// Format 8 positions by decoding: the signals' running values are exact at
// the current position, so a frame at or after it is reached by reading on
// from there, an earlier one by reading from the start. A frame beyond the
// end of the data leaves the record at its end.
template <class FORMAT>
bool SeekDifferences(WFDB_HEADER* pHeader, int64_t frame, int64_t frameSamples)
{
    static_assert(FORMAT::kSamples == 1, "one sample per stored difference");
    WFDB_READER_STATE& state = pHeader->Reserved;
    if (pHeader->NumberOfSignals < 1 || state.SignalState == nullptr || !SourceIsOpen(state.SignalSource)) {
        return false;
    }
    const int64_t sample = SourcePosition(state.SignalSource) / FORMAT::kBytes;
    int64_t at = sample / frameSamples;
    if (sample % frameSamples != 0 || at > frame) {
        if (!SourceSeek(state.SignalSource, 0)) {
            return false;
        }
        RestartDifferences(pHeader);
        at = 0;
    }
    while (at < frame) {
        const int64_t left = frame - at;
        const int step = left < INT_MAX ? static_cast<int>(left) : INT_MAX;
        const int got = ReadFrames<FORMAT>(pHeader, SKIP_OUT(), step);
        if (got < step) {
            break;
        }
        at += got;
    }
    return true;
}

// Positions at frame number frame (0 = first).
template <class FORMAT>
bool SeekFrame(WFDB_HEADER* pHeader, int64_t frame)
{
    pHeader->Reserved.HeldCount = 0;
    pHeader->Reserved.SkewFilled = 0;
    pHeader->Reserved.SkewHead = 0;
    if (frame < 0) {
        return false;
    }
    const int64_t frameSamples = FrameSamples(pHeader);
    if (frameSamples < 0) {
        return false;
    }
    if constexpr (FORMAT::kDifferences) {
        return frameSamples > 0 && SeekDifferences<FORMAT>(pHeader, frame, frameSamples);
    } else {
        return FORMAT::SeekSample(pHeader->Reserved, frame * frameSamples);
    }
}

// A frame beyond the record's end positions at its start.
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

template <class FORMAT>
constexpr SIGNAL_HANDLER HandlerOf()
{
    return SIGNAL_HANDLER{NextSampleT<FORMAT>, NextSampleExT<FORMAT>, SeekT<FORMAT>, SeekExT<FORMAT>};
}

int64_t StoredFramesOf(const WFDB_HEADER* pHeader)
{
    const int64_t size = pHeader->Reserved.SignalSource.Size;
    const int64_t frameSamples = FrameSamples(pHeader);
    int64_t samples = -1;
    if (size >= 0 && frameSamples > 0) {
        WithFormat(pHeader->Signal[0].Format, [&](auto format, const SIGNAL_HANDLER&) {
            samples = decltype(format)::StoredSamples(size);
        });
    }
    if (samples < 0) {
        return -1;
    }
    // Deskewed, the last SkewMax stored frames complete no frame.
    const int64_t frames = samples / frameSamples - pHeader->Reserved.SkewMax;
    return frames < 0 ? 0 : frames;
}

// Largest ring of stored frames that deskewing may keep, in samples.
constexpr int64_t kMaxSkewSamples = int64_t(1) << 24;

// Sets up deskewing for the header's signals: the largest skew, and a ring
// of that many frames and one. False, with the reason traced, when the ring
// would exceed kMaxSkewSamples or cannot be allocated.
bool PrepareSkew(WFDB_HEADER* pHeader)
{
    WFDB_READER_STATE& state = pHeader->Reserved;
    int64_t most = 0;
    for (long i = 0; i < pHeader->NumberOfSignals; ++i) {
        if (pHeader->Signal[i].Skew > most) {
            most = pHeader->Signal[i].Skew;
        }
    }
    const int64_t frameSize = FrameSamples(pHeader);
    if (most > 0 && (most + 1) * frameSize > kMaxSkewSamples) {
        PULX_TRACE_ERROR("a skew of %lld frames is more than the reader keeps (%lld samples)",
                         static_cast<long long>(most), static_cast<long long>(kMaxSkewSamples));
        return false;
    }
    int32_t* ring = nullptr;
    if (most > 0) {
        ring = static_cast<int32_t*>(malloc(static_cast<size_t>((most + 1) * frameSize) * sizeof(int32_t)));
        if (ring == nullptr) {
            PULX_TRACE_ERROR("no memory to deskew the signals");
            return false;
        }
    }
    free(state.SkewRing);
    state.SkewRing = ring;
    state.SkewMax = static_cast<int32_t>(most);
    state.SkewFrameSize = static_cast<int32_t>(frameSize);
    state.SkewFilled = 0;
    state.SkewHead = 0;
    return true;
}

// The new source replaces the header's old one; reading starts afresh. A
// record line without a sample count takes the frames the source holds.
bool InstallSignalSource(WFDB_HEADER* pHeader, WFDB_BYTE_SOURCE& source)
{
    WFDB_READER_STATE& state = pHeader->Reserved;
    if (!PrepareSkew(pHeader)) {
        SourceClose(source);
        return false;
    }
    SourceClose(state.SignalSource);
    state.SignalSource = source;
    state.HeldCount = 0;
    RestartDifferences(pHeader);
    if (state.SampleCountMissing) {
        const int64_t frames = StoredFramesOf(pHeader);
        pHeader->NumberOfSamplesPerSignal = frames < 0 ? 0 : (frames < LONG_MAX ? static_cast<long>(frames) : LONG_MAX);
    }
    return true;
}

} // namespace

const SIGNAL_HANDLER g_SignalHandler8 = HandlerOf<FORMAT_8>();
const SIGNAL_HANDLER g_SignalHandler16 = HandlerOf<FORMAT_16>();
const SIGNAL_HANDLER g_SignalHandler24 = HandlerOf<FORMAT_24>();
const SIGNAL_HANDLER g_SignalHandler32 = HandlerOf<FORMAT_32>();
const SIGNAL_HANDLER g_SignalHandler61 = HandlerOf<FORMAT_61>();
const SIGNAL_HANDLER g_SignalHandler80 = HandlerOf<FORMAT_80>();
const SIGNAL_HANDLER g_SignalHandler160 = HandlerOf<FORMAT_160>();
const SIGNAL_HANDLER g_SignalHandler212 = HandlerOf<FORMAT_212>();
const SIGNAL_HANDLER g_SignalHandler310 = HandlerOf<FORMAT_310>();
const SIGNAL_HANDLER g_SignalHandler311 = HandlerOf<FORMAT_311>();

int32_t WFDBFrameMean(int64_t sum, int count)
{
    if (count <= 1) {
        return static_cast<int32_t>(sum);
    }
    // floor((2 sum + n) / 2n), the floor of a negative quotient too.
    const int64_t num = 2 * sum + count;
    const int64_t den = 2 * static_cast<int64_t>(count);
    return static_cast<int32_t>(num >= 0 ? num / den : -((-num + den - 1) / den));
}

const SIGNAL_HANDLER* GetSignalHandler(const WFDB_HEADER* pHeader)
{
    if (IsMultiSegmentHeader(pHeader)) {
        return &g_SignalHandlerSegments;
    }
    if (pHeader == nullptr || pHeader->Signal == nullptr || pHeader->NumberOfSignals < 1) {
        return nullptr;
    }
    const SIGNAL_HANDLER* handler = nullptr;
    WithFormat(pHeader->Signal[0].Format, [&](auto, const SIGNAL_HANDLER& table) { handler = &table; });
    return handler;
}

int WFDBFrameSize(const WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr || pHeader->Signal == nullptr) {
        return 0;
    }
    const int64_t samples = FrameSamples(pHeader);
    return samples < 0 ? 0 : static_cast<int>(samples);
}

int64_t WFDBStoredFrames(const WFDB_HEADER* pHeader)
{
    if (!HasReadableFrame(pHeader) || !SourceIsOpen(pHeader->Reserved.SignalSource)) {
        return -1;
    }
    return StoredFramesOf(pHeader);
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
    FILE* file = OpenInputFile(path);
    if (file == nullptr) {
        PULX_TRACE_ERROR("cannot open the signal file %s (%s)", path,
                         errno == EINVAL ? "not a regular file" : strerror(errno));
        return false;
    }
    if (!SourceOpenFile(source, file, pHeader->Signal[0].ByteOffset)) {
        PULX_TRACE_ERROR("%s: cannot read from byte %d on", path, static_cast<int>(pHeader->Signal[0].ByteOffset));
        return false;
    }
    return InstallSignalSource(pHeader, source);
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
    return InstallSignalSource(pHeader, source);
}

int WFDBNextSample(WFDB_HEADER* pHeader, double* values, int count)
{
    if (IsMultiSegmentHeader(pHeader)) {
        return SegmentNextSample(pHeader, values, count);
    }
    return ReadOpenFrames(pHeader, PHYSICAL_OUT{values, nullptr, 0.0, false}, count);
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
    return ReadOpenFrames(pHeader, ADC_MEAN_OUT{pSamples, 0, false}, 1) == 1;
}

bool WFDBSeek(WFDB_HEADER* pHeader, int position)
{
    if (!IsReadableHeader(pHeader)) {
        return false;
    }
    return GetSignalHandler(pHeader)->Seek(pHeader, position);
}

bool WFDBSeekFrame(WFDB_HEADER* pHeader, int64_t frame)
{
    if (!IsReadableHeader(pHeader) || frame < 0 || frame > pHeader->NumberOfSamplesPerSignal || frame > INT_MAX) {
        return false;
    }
    return GetSignalHandler(pHeader)->SeekEx(pHeader, static_cast<int>(frame));
}

int64_t WFDBComputeChecksums(WFDB_HEADER* pHeader, int16_t* pChecksums, int64_t frames)
{
    if (!IsReadableHeader(pHeader) || pChecksums == nullptr) {
        return -1;
    }
    const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
    const int frameSize = WFDBFrameSize(pHeader);
    const int64_t blockFrames = frameSize < 65536 ? 65536 / frameSize : 1;
    int32_t* block = static_cast<int32_t*>(malloc(static_cast<size_t>(blockFrames * frameSize) * sizeof(int32_t)));
    if (block == nullptr || !handler->SeekEx(pHeader, 0)) {
        free(block);
        return -1;
    }
    const long signals = pHeader->NumberOfSignals;
    uint16_t* sums = reinterpret_cast<uint16_t*>(pChecksums);
    for (long i = 0; i < signals; ++i) {
        sums[i] = 0;
    }
    int64_t read = 0;
    while (frames < 0 || read < frames) {
        const int64_t left = frames < 0 ? blockFrames : frames - read;
        const int want = static_cast<int>(left < blockFrames ? left : blockFrames);
        // The sums are of the samples as stored, in stored frames.
        const int got = IsMultiSegmentHeader(pHeader) ? WFDBNextFrameRaw(pHeader, block, want)
                                                      : ReadOpenFrames(pHeader, STORED_OUT{{block}}, want);
        const int32_t* sample = block;
        for (int f = 0; f < got; ++f) {
            for (long i = 0; i < signals; ++i) {
                for (int k = SignalSamplesPerFrame(pHeader->Signal[i]); k > 0; --k) {
                    sums[i] = static_cast<uint16_t>(sums[i] + static_cast<uint32_t>(*sample++));
                }
            }
        }
        read += got;
        if (got < want) {
            break;
        }
    }
    free(block);
    handler->SeekEx(pHeader, 0);
    return read;
}

bool WFDBVerifyChecksums(WFDB_HEADER* pHeader)
{
    if (!IsReadableHeader(pHeader)) {
        return false;
    }
    const long frames = pHeader->NumberOfSamplesPerSignal;
    if (pHeader->Reserved.SampleCountMissing || frames <= 0) {
        return GetSignalHandler(pHeader)->SeekEx(pHeader, 0);
    }
    const long signals = pHeader->NumberOfSignals;
    int16_t* sums = static_cast<int16_t*>(malloc(static_cast<size_t>(signals) * sizeof(int16_t)));
    bool verified = sums != nullptr && WFDBComputeChecksums(pHeader, sums, frames) == frames;
    for (long i = 0; verified && i < signals; ++i) {
        verified = !pHeader->Reserved.SignalState[i].ChecksumGiven ||
                   static_cast<uint16_t>(sums[i]) == static_cast<uint16_t>(pHeader->Signal[i].Checksum);
    }
    free(sums);
    return verified;
}

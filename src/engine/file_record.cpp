// File-backed WFDB records.
#include "engine/file_record.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/buffers.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

bool g_bFileBackedRecords = true;
uint64_t g_nFileRecordId = 0;

namespace {

constexpr double kBaselineLimit = 5.0;    // mV
constexpr unsigned int kFeedPollMs = 50;  // how often an idle reader thread looks at the play position
constexpr int kAheadChunks = 20;          // chunks kept ahead of the play position
constexpr int kBehindChunks = 6;          // and behind it, for the reports
// Chunks kept ahead of where a reader away from the play reads (a preview):
// as many as the play's while nothing plays, else a few beside the play's.
constexpr int kReadAheadPlaying = 3;
static_assert(kAheadChunks + kBehindChunks + 1 + kReadAheadPlaying + 1 < kFileChunkSlots, "room for chunks asked for");
constexpr uint64_t kNoPosition = UINT64_MAX;
// Raw values converted once per signal (after its baseline is known) into a
// table that a chunk's conversion looks up: the range of format 212, which
// holds those of the narrower formats; others are converted one by one.
constexpr int32_t kTableLowest = -2048;
constexpr uint32_t kTableValues = 4096;

// How one signal's raw values become millivolts.
struct FILE_SIGNAL {
    int32_t Offset;          // where its samples start in a frame
    int32_t SamplesPerFrame;
    double BaseLine;
    double Gain;
    double Scale;            // 1, or 1/1000 for microvolts
    double Mean;             // removed when RemoveMean
    bool RemoveMean;
    bool HasData;            // a signal the reader reads
};

struct FILE_RECORD {
    WFDB_HEADER* Reader;     // the reader thread's alone once it runs
    int32_t Signals;
    FILE_SIGNAL* Signal;
    int32_t FrameSize;       // raw values per frame
    int32_t Most;            // samples per frame of the fullest signal
    uint64_t Samples;        // per signal
    uint64_t Frames;         // frames that hold them
    int64_t Held;            // frames the signal files held at the load, -1 when not known
    int64_t LastChunk;
    // The window: slot k holds chunk Tag[k] (-1: none) in
    // Value[k * kFileChunkFrames * FrameSize ...], each raw value of its
    // frames in millivolts (converted once, as it is read). Sequence[k] is odd while
    // the slot is written and grows by two with every chunk read into it.
    std::atomic<int64_t> Tag[kFileChunkSlots];
    std::atomic<uint64_t> Sequence[kFileChunkSlots];
    std::atomic<int32_t> Filled[kFileChunkSlots]; // frames of the chunk the data held; the rest read 0 mV
    std::atomic<double>* Value;
    // The reader's (the thread that holds Reading): the reader thread, or a
    // thread that reads a chunk it misses itself while the reader thread is
    // idle.
    uint64_t Stamp[kFileChunkSlots];
    uint64_t Clock;
    int64_t ReaderFrame;     // the reader's position, -1 when not known
    int32_t* Scratch;
    double* Table;           // per signal, kTableValues millivolts of raw values kTableLowest on (ToMillivolts)
    double* Sum;             // per signal, for the baselines,
    uint64_t* Counted;       // over this many samples that are not gaps
    uint64_t MeanSamples;
    // Shared. Ready is set once the baselines are known: no value is taken
    // before.
    std::atomic<int32_t> Ready;
    std::atomic<uint64_t> PlaySample;
    std::atomic<uint64_t> StartSample;
    std::atomic<int64_t> Wanted;
    std::atomic<int64_t> ReadChunk;  // where a reader away from the play reads; -1: none
    std::atomic<int32_t> Reading;    // 1 while a thread reads from the files (the reader's fields are its)
    std::atomic<int32_t> Idle;       // the reader thread is about to wait or waits on Wake
    std::atomic<int32_t> Stop;
    std::atomic<int32_t> MissTraced;
    CAutoResetEvent Wake;
    // Readers waiting for a chunk that another thread reads wait here; told
    // when a chunk comes in or the files are free.
    std::atomic<int32_t> Waiters;
    std::mutex WaitLock;
    std::condition_variable Arrived;
    uint64_t Id;             // tells this record from earlier ones at the same address
    unsigned long Thread;
};

FILE_RECORD* g_pFileRecord = nullptr;
std::atomic<uint64_t> g_nFileRecordIds{0};

// Where the calling thread last read: the record, the chunk and the slot
// that held it, so that a sequential read finds its slot at once and tells
// the reader thread where it goes only when it moves to another chunk.
struct READ_CURSOR {
    uint64_t Record = 0;
    int64_t Chunk = -1;
    int Slot = 0;
};
thread_local READ_CURSOR t_Cursor;

// Samples played as 0 mV because the record's files no longer held them or
// did not give them in time, over the life of the process.
std::atomic<uint64_t> g_nFileRecordLostSamples{0};

const double kGap = std::nan("");

inline double ToMillivolts(const FILE_SIGNAL& signal, int32_t value)
{
    // The same operations in the same order as the buffered load; a sample
    // the record does not have is a gap (NaN).
    double x = value == WFDB_INVALID_SAMPLE ? kGap : (static_cast<double>(value) - signal.BaseLine) / signal.Gain * signal.Scale;
    if (signal.RemoveMean) {
        x -= signal.Mean;
    }
    return x;
}

// A sample past the signal data: 0 mV, as the buffered load's zeros, less
// the mean as they are.
inline double PastTheData(const FILE_SIGNAL& signal)
{
    double x = 0.0;
    if (signal.RemoveMean) {
        x -= signal.Mean;
    }
    return x;
}

// Where sample j (0 .. Most-1 within its frame) of a signal is among the
// frame's raw values.
inline size_t SampleIndex(const FILE_RECORD& r, const FILE_SIGNAL& signal, int32_t j)
{
    const int32_t spf = signal.SamplesPerFrame;
    return static_cast<size_t>(signal.Offset + (spf == r.Most ? j : j * spf / r.Most));
}

// The frame of sample n and the sample's place j in it (no division for
// the usual one sample per frame).
inline uint64_t FrameOf(const FILE_RECORD& r, uint64_t n, int32_t& j)
{
    if (r.Most == 1) {
        j = 0;
        return n;
    }
    j = static_cast<int32_t>(n % static_cast<uint64_t>(r.Most));
    return n / static_cast<uint64_t>(r.Most);
}

int FindSlot(const FILE_RECORD& r, int64_t chunk)
{
    for (int k = 0; k < kFileChunkSlots; ++k) {
        if (r.Tag[k].load(std::memory_order_relaxed) == chunk) {
            return k;
        }
    }
    return -1;
}

int64_t ChunkOf(const FILE_RECORD& r, uint64_t n)
{
    int32_t j;
    return static_cast<int64_t>(FrameOf(r, n, j) / kFileChunkFrames);
}

// The values of sample n when slot holds its chunk; false otherwise, or when
// the slot was written while it was read.
bool TryValuesAt(const FILE_RECORD& r, uint64_t n, int slot, const int32_t index[8], double v[8])
{
    int32_t j;
    const uint64_t frame = FrameOf(r, n, j);
    const int64_t chunk = static_cast<int64_t>(frame / kFileChunkFrames);
    if (slot < 0 || r.Ready.load(std::memory_order_acquire) == 0) {
        return false;
    }
    const uint64_t before = r.Sequence[slot].load(std::memory_order_acquire);
    if ((before & 1) != 0 || r.Tag[slot].load(std::memory_order_relaxed) != chunk) {
        return false;
    }
    const std::atomic<double>* values =
        r.Value + (static_cast<size_t>(slot) * kFileChunkFrames + frame % kFileChunkFrames) * static_cast<size_t>(r.FrameSize);
    const bool held = static_cast<int64_t>(frame % kFileChunkFrames) < r.Filled[slot].load(std::memory_order_relaxed);
    for (int k = 0; k < 8; ++k) {
        const uint32_t s = static_cast<uint32_t>(index[k]);
        if (s >= static_cast<uint32_t>(r.Signals) || !r.Signal[s].HasData) {
            v[k] = 0.0;
            continue;
        }
        const FILE_SIGNAL& signal = r.Signal[s];
        if (!held) {
            v[k] = PastTheData(signal);
            continue;
        }
        v[k] = values[SampleIndex(r, signal, j)].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return r.Sequence[slot].load(std::memory_order_relaxed) == before;
}

// The values of sample n when its chunk is in the window.
bool TryValues(const FILE_RECORD& r, uint64_t n, const int32_t index[8], double v[8])
{
    return TryValuesAt(r, n, FindSlot(r, ChunkOf(r, n)), index, v);
}

// Reads frames [first, first + count) into out (FrameSize values each) and
// returns how many the data held; the others come back as invalid samples.
// The thread that holds Reading.
int ReadFrames(FILE_RECORD& r, uint64_t first, int count, int32_t* out)
{
    int got = 0;
    if (static_cast<int64_t>(first) == r.ReaderFrame || WFDBSeekFrame(r.Reader, static_cast<int64_t>(first))) {
        while (got < count) {
            const int n = WFDBNextFrameRaw(r.Reader, out + static_cast<size_t>(got) * r.FrameSize, count - got);
            if (n <= 0) {
                break;
            }
            got += n;
        }
    }
    r.ReaderFrame = got == count ? static_cast<int64_t>(first) + count : -1;
    // Frames the files held at the load and hold no more (cut since).
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(first) + count, r.Held);
    const int64_t lost = end - (static_cast<int64_t>(first) + got);
    if (lost > 0) {
        g_nFileRecordLostSamples.fetch_add(static_cast<uint64_t>(lost) * static_cast<uint64_t>(r.Most));
        PULX_TRACE_ERROR("frames %lld to %lld are no longer in the record's files: they play as 0 mV",
                         static_cast<long long>(first) + got, static_cast<long long>(end) - 1);
    }
    for (size_t i = static_cast<size_t>(got) * r.FrameSize; i < static_cast<size_t>(count) * r.FrameSize; ++i) {
        out[i] = WFDB_INVALID_SAMPLE;
    }
    return got;
}

// Steps from chunk a to chunk b in play order: on to the last chunk, then,
// in a loop, from the chunk of the start position on. UINT64_MAX when b
// does not follow a.
uint64_t PlayDistance(const FILE_RECORD& r, int64_t a, int64_t b, int64_t first)
{
    if (a >= first && b >= first && a <= r.LastChunk && b <= r.LastChunk) {
        const int64_t length = r.LastChunk - first + 1;
        return static_cast<uint64_t>(((b - a) % length + length) % length);
    }
    return b >= a ? static_cast<uint64_t>(b - a) : UINT64_MAX;
}

// Where the window is kept filled: the play (its chunk, -1 when nothing
// plays, and the chunk of the loop's start) and a reader away from it (its
// chunk, -1 when none, and how many chunks ahead of it).
struct FILL_POSITIONS {
    int64_t Play;
    int64_t First;
    int64_t Read;
    int ReadAhead;
};

FILL_POSITIONS Positions(const FILE_RECORD& r)
{
    FILL_POSITIONS p;
    const uint64_t play = r.PlaySample.load(std::memory_order_relaxed);
    const uint64_t start = r.StartSample.load(std::memory_order_relaxed);
    p.Play = play == kNoPosition ? -1 : ChunkOf(r, play);
    p.First = ChunkOf(r, start);
    p.Read = r.ReadChunk.load(std::memory_order_relaxed);
    p.ReadAhead = p.Play < 0 ? kAheadChunks : kReadAheadPlaying;
    return p;
}

// True when chunk lies in the play's part of the window.
bool NearPlay(const FILE_RECORD& r, const FILL_POSITIONS& p, int64_t chunk)
{
    return p.Play >= 0 &&
           (PlayDistance(r, p.Play, chunk, p.First) <= kAheadChunks || PlayDistance(r, chunk, p.Play, p.First) <= kBehindChunks);
}

// True when chunk lies in the reader's part of the window.
bool NearRead(const FILL_POSITIONS& p, int64_t chunk)
{
    return p.Read >= 0 && chunk >= p.Read && chunk - p.Read <= p.ReadAhead;
}

// The next chunk to read, -1 when none: one asked for, then those ahead of
// the play, then those ahead of the reader.
int64_t NextChunk(FILE_RECORD& r, const FILL_POSITIONS& p)
{
    const int64_t wanted = r.Wanted.load(std::memory_order_acquire);
    if (wanted >= 0 && wanted <= r.LastChunk && FindSlot(r, wanted) < 0) {
        return wanted;
    }
    if (p.Play >= 0) {
        int64_t c = p.Play;
        for (int d = 0; d <= kAheadChunks; ++d) {
            if (FindSlot(r, c) < 0) {
                return c;
            }
            c = c >= r.LastChunk ? (p.First <= r.LastChunk ? p.First : c) : c + 1;
        }
    }
    for (int64_t c = p.Read; c >= 0 && c <= r.LastChunk && c - p.Read <= p.ReadAhead; ++c) {
        if (FindSlot(r, c) < 0) {
            return c;
        }
    }
    return -1;
}

// A slot for a new chunk: an empty one, else the least recently read of
// those outside the chunks kept around the play and the reader.
int ChooseSlot(const FILE_RECORD& r, const FILL_POSITIONS& p)
{
    int best = -1;
    for (int k = 0; k < kFileChunkSlots; ++k) {
        const int64_t tag = r.Tag[k].load(std::memory_order_relaxed);
        if (tag < 0) {
            return k;
        }
        if (NearPlay(r, p, tag) || NearRead(p, tag)) {
            continue;
        }
        if (best < 0 || r.Stamp[k] < r.Stamp[best]) {
            best = k;
        }
    }
    return best >= 0 ? best : 0;
}

// Tells the readers that wait for a chunk that one came in or that the
// files are free.
void TellWaiters(FILE_RECORD& r)
{
    if (r.Waiters.load() > 0) {
        std::lock_guard<std::mutex> hold(r.WaitLock);
        r.Arrived.notify_all();
    }
}

// Takes the files for reading; false when another thread reads them.
bool TakeFiles(FILE_RECORD& r)
{
    int32_t free = 0;
    return r.Reading.compare_exchange_strong(free, 1, std::memory_order_acquire);
}

void ReleaseFiles(FILE_RECORD& r)
{
    r.Reading.store(0, std::memory_order_release);
    TellWaiters(r);
}

// Wakes the reader thread when it waits, so that it fills the window.
void WakeReader(FILE_RECORD& r)
{
    if (r.Idle.load() != 0) {
        r.Wake.SetEvent();
    }
}

void ReadChunk(FILE_RECORD& r, int64_t chunk, int slot)
{
    const uint64_t first = static_cast<uint64_t>(chunk) * kFileChunkFrames;
    const uint64_t left = r.Frames - first;
    const int count = left < kFileChunkFrames ? static_cast<int>(left) : kFileChunkFrames;
    const int got = ReadFrames(r, first, count, r.Scratch);
    std::atomic<double>* to = r.Value + static_cast<size_t>(slot) * kFileChunkFrames * static_cast<size_t>(r.FrameSize);
    const uint64_t sequence = r.Sequence[slot].load(std::memory_order_relaxed);
    r.Sequence[slot].store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    r.Tag[slot].store(chunk, std::memory_order_relaxed);
    r.Filled[slot].store(got, std::memory_order_relaxed);
    for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
        const int32_t* raw = r.Scratch + f * static_cast<size_t>(r.FrameSize);
        std::atomic<double>* frame = to + f * static_cast<size_t>(r.FrameSize);
        for (int32_t s = 0; s < r.Signals; ++s) {
            const FILE_SIGNAL& signal = r.Signal[s];
            const double* table = r.Table + static_cast<size_t>(s) * kTableValues;
            for (int32_t k = 0; signal.HasData && k < signal.SamplesPerFrame; ++k) {
                const int32_t value = raw[signal.Offset + k];
                const uint32_t at = static_cast<uint32_t>(value) - static_cast<uint32_t>(kTableLowest);
                frame[signal.Offset + k].store(at < kTableValues ? table[at] : ToMillivolts(signal, value),
                                               std::memory_order_relaxed);
            }
        }
    }
    r.Sequence[slot].store(sequence + 2, std::memory_order_release);
    r.Stamp[slot] = ++r.Clock;
    // A chunk asked for is asked for no more once it is in (the reader that
    // waits for it asks again while it waits).
    int64_t wanted = chunk;
    r.Wanted.compare_exchange_strong(wanted, -1);
    TellWaiters(r);
}

// Each signal's first-minute mean, removed when it is 5 mV or more: summed
// sample by sample from the record's start as the buffered load sums them,
// over the samples that are not gaps.
// The reader thread's first work, so that a load does not wait for it.
void FindBaselines(FILE_RECORD& r)
{
    const uint64_t n = r.MeanSamples < r.Samples ? r.MeanSamples : r.Samples;
    const uint64_t most = static_cast<uint64_t>(r.Most);
    const uint64_t frames = (n + most - 1) / most;
    for (uint64_t frame = 0; frame < frames && r.Stop.load() == 0; frame += kFileChunkFrames) {
        const uint64_t left = frames - frame;
        const int count = left < kFileChunkFrames ? static_cast<int>(left) : kFileChunkFrames;
        const int got = ReadFrames(r, frame, count, r.Scratch);
        for (int f = 0; f < got; ++f) {
            const int32_t* values = r.Scratch + static_cast<size_t>(f) * r.FrameSize;
            for (int32_t j = 0; j < r.Most; ++j) {
                const uint64_t sample = (frame + static_cast<uint64_t>(f)) * most + static_cast<uint64_t>(j);
                if (sample >= n) {
                    break;
                }
                for (int32_t s = 0; s < r.Signals; ++s) {
                    const double x =
                        r.Signal[s].HasData ? ToMillivolts(r.Signal[s], values[SampleIndex(r, r.Signal[s], j)]) : kGap;
                    if (!std::isnan(x)) {
                        r.Sum[s] += x;
                        ++r.Counted[s];
                    }
                }
            }
        }
    }
    for (int32_t s = 0; s < r.Signals && n > 0; ++s) {
        if (r.Counted[s] == 0) {
            continue;
        }
        const double mean = r.Sum[s] / static_cast<double>(r.Counted[s]);
        r.Signal[s].Mean = mean;
        r.Signal[s].RemoveMean = !((mean > -kBaselineLimit && mean < kBaselineLimit) || !std::isfinite(mean));
    }
    for (int32_t s = 0; s < r.Signals; ++s) {
        double* table = r.Table + static_cast<size_t>(s) * kTableValues;
        for (uint32_t k = 0; r.Signal[s].HasData && k < kTableValues; ++k) {
            table[k] = ToMillivolts(r.Signal[s], kTableLowest + static_cast<int32_t>(k));
        }
    }
    r.Ready.store(1, std::memory_order_release);
}

// The reader thread: the baselines, then the window kept filled; it waits
// on Wake when there is nothing to read (or another thread reads), woken by
// a reader that moves on or misses, looking at the play position every
// kFeedPollMs.
void* FeedThread(void* context)
{
    FILE_RECORD& r = *static_cast<FILE_RECORD*>(context);
    FindBaselines(r); // the files are the thread's from the open on
    ReleaseFiles(r);
    while (r.Stop.load() == 0) {
        // Idle first: a reader that moves on after the look below sees it
        // and wakes the thread.
        r.Idle.store(1);
        int64_t chunk = -1;
        if (TakeFiles(r)) {
            const FILL_POSITIONS p = Positions(r);
            chunk = NextChunk(r, p);
            if (chunk >= 0) {
                r.Idle.store(0);
                ReadChunk(r, chunk, ChooseSlot(r, p));
            }
            ReleaseFiles(r);
        }
        if (chunk < 0) {
            r.Wake.WaitTimeout(kFeedPollMs);
        }
        r.Idle.store(0);
    }
    return nullptr;
}

void Release(FILE_RECORD* r)
{
    if (r == nullptr) {
        return;
    }
    WFDBFreeHeader(r->Reader);
    std::free(r->Signal);
    std::free(r->Scratch);
    std::free(r->Table);
    std::free(r->Sum);
    std::free(r->Counted);
    delete[] r->Value;
    delete r;
}

// The signal table of the first signals signals: each signal's place in a
// frame and its conversion.
void DescribeSignals(FILE_RECORD& r)
{
    int32_t offset = 0;
    for (int32_t s = 0; s < r.Signals; ++s) {
        FILE_SIGNAL& signal = r.Signal[s];
        signal.HasData = s < r.Reader->NumberOfSignals;
        if (!signal.HasData) {
            continue;
        }
        const WFDB_SIGNAL& line = r.Reader->Signal[s];
        signal.Offset = offset;
        signal.SamplesPerFrame = line.SamplesPerFrame < 1 ? 1 : line.SamplesPerFrame;
        signal.BaseLine = line.ADCBaseLine;
        signal.Gain = line.ADCGain;
        signal.Scale = line.ADCUnit == 'u' ? 1.0 / 1000.0 : 1.0;
        offset += signal.SamplesPerFrame;
    }
}

} // namespace

bool OpenFileRecord(WFDB_HEADER* reader, int signals, uint64_t samples, int samplesPerFrame, uint64_t meanSamples)
{
    CloseFileRecord();
    const int frameSize = WFDBFrameSize(reader);
    if (!IsReadableHeader(reader) || frameSize <= 0 || signals <= 0 || samplesPerFrame <= 0) {
        PULX_TRACE_ERROR("the record cannot be read from its signal file");
        WFDBFreeHeader(reader);
        return false;
    }
    FILE_RECORD* r = new (std::nothrow) FILE_RECORD();
    if (r == nullptr) {
        WFDBFreeHeader(reader);
        PULX_TRACE_ERROR("no memory for the record's reader");
        return false;
    }
    r->Reader = reader;
    r->Signals = signals;
    r->FrameSize = frameSize;
    r->Most = samplesPerFrame;
    r->Samples = samples;
    r->Frames = (samples + static_cast<uint64_t>(samplesPerFrame) - 1) / static_cast<uint64_t>(samplesPerFrame);
    r->Held = WFDBStoredFrames(reader);
    r->LastChunk = r->Frames == 0 ? 0 : static_cast<int64_t>((r->Frames - 1) / kFileChunkFrames);
    r->ReaderFrame = -1;
    r->Id = ++g_nFileRecordIds;
    r->ReadChunk.store(-1);
    r->Reading.store(1); // the reader thread's until the baselines are known
    r->PlaySample.store(kNoPosition);
    r->StartSample.store(0);
    r->Wanted.store(-1);
    for (int k = 0; k < kFileChunkSlots; ++k) {
        r->Tag[k].store(-1);
        r->Sequence[k].store(0);
        r->Filled[k].store(0);
    }
    const size_t chunkValues = static_cast<size_t>(kFileChunkFrames) * static_cast<size_t>(frameSize);
    r->Signal = static_cast<FILE_SIGNAL*>(std::calloc(static_cast<size_t>(signals), sizeof(FILE_SIGNAL)));
    r->Scratch = static_cast<int32_t*>(std::malloc(chunkValues * sizeof(int32_t)));
    r->Table = static_cast<double*>(std::malloc(static_cast<size_t>(signals) * kTableValues * sizeof(double)));
    r->Sum = static_cast<double*>(std::calloc(static_cast<size_t>(signals), sizeof(double)));
    r->Counted = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(signals), sizeof(uint64_t)));
    r->MeanSamples = meanSamples;
    r->Value = new (std::nothrow) std::atomic<double>[chunkValues * kFileChunkSlots];
    if (r->Signal == nullptr || r->Scratch == nullptr || r->Table == nullptr || r->Sum == nullptr ||
        r->Counted == nullptr || r->Value == nullptr) {
        PULX_TRACE_ERROR("no memory for the record's window of %d chunks of %d frames of %d samples", kFileChunkSlots,
                         kFileChunkFrames, frameSize);
        Release(r);
        return false;
    }
    DescribeSignals(*r);
    if (!CreateThread(&r->Thread, FeedThread, r)) {
        PULX_TRACE_ERROR("the record's reader thread cannot be started");
        Release(r);
        return false;
    }
    g_pFileRecord = r;
    g_nFileRecordId = r->Id;
    g_nECGDataSamples = samples;
    return true;
}

bool OpenSilentFileRecord(int signals, uint64_t samples)
{
    CloseFileRecord();
    FILE_RECORD* r = new (std::nothrow) FILE_RECORD();
    if (r == nullptr || signals <= 0) {
        delete r;
        PULX_TRACE_ERROR("no memory for a record of %d signals", signals);
        return false;
    }
    r->Signals = signals;
    r->Samples = 0; // every sample reads 0 mV
    r->Id = ++g_nFileRecordIds;
    g_pFileRecord = r;
    g_nFileRecordId = r->Id;
    g_nECGDataSamples = samples;
    return true;
}

void CloseFileRecord()
{
    FILE_RECORD* r = g_pFileRecord;
    if (r == nullptr) {
        return;
    }
    g_pFileRecord = nullptr;
    g_nFileRecordId = 0;
    if (r->Reader != nullptr) {
        r->Stop.store(1);
        r->Wake.SetEvent();
        JoinThread(r->Thread);
    }
    Release(r);
}

bool HasFileRecord()
{
    return g_pFileRecord != nullptr;
}

bool IsFileRecordSignal(int32_t index)
{
    const FILE_RECORD* r = g_pFileRecord;
    return r != nullptr && index >= 0 && index < r->Signals;
}

namespace {

// A reader that moves into chunk away from the play makes it the reader's
// position, and wakes the reader thread when less than half the chunks it
// keeps ahead are in.
void FollowReader(FILE_RECORD& r, int64_t chunk)
{
    FILL_POSITIONS p = Positions(r);
    if (NearPlay(r, p, chunk)) {
        return;
    }
    r.ReadChunk.store(chunk);
    p.Read = chunk;
    const int64_t half = std::min<int64_t>(chunk + p.ReadAhead / 2, r.LastChunk);
    if (FindSlot(r, chunk) < 0 || FindSlot(r, half) < 0) {
        WakeReader(r);
    }
}

// Sample n of a chunk not in the window: read by this thread when no other
// reads the files (the reader thread idle), else waited for until it comes
// in or the files are free, at most kFileChunkWaitMs in all. No spinning.
bool ReadMissing(FILE_RECORD& r, uint64_t n, const int32_t index[8], double v[8])
{
    const int64_t chunk = ChunkOf(r, n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileChunkWaitMs);
    for (;;) {
        if (TakeFiles(r)) {
            if (r.Ready.load(std::memory_order_acquire) != 0 && FindSlot(r, chunk) < 0) {
                ReadChunk(r, chunk, ChooseSlot(r, Positions(r)));
            }
            ReleaseFiles(r);
            // The reader thread fills on ahead.
            WakeReader(r);
            if (TryValues(r, n, index, v)) {
                return true;
            }
        }
        r.Wanted.store(chunk, std::memory_order_release);
        std::unique_lock<std::mutex> hold(r.WaitLock);
        r.Waiters.fetch_add(1);
        bool timedOut = false;
        while (!TryValues(r, n, index, v) && r.Reading.load() != 0 && !timedOut) {
            timedOut = r.Arrived.wait_until(hold, deadline) == std::cv_status::timeout;
        }
        r.Waiters.fetch_sub(1);
        hold.unlock();
        if (TryValues(r, n, index, v)) {
            return true;
        }
        if (timedOut || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

} // namespace

void FileRecordValues(uint64_t n, const int32_t index[8], double v[8])
{
    FILE_RECORD* r = g_pFileRecord;
    if (r != nullptr && n < r->Samples) {
        READ_CURSOR& cursor = t_Cursor;
        const int64_t chunk = ChunkOf(*r, n);
        if (cursor.Record == r->Id && cursor.Chunk == chunk && TryValuesAt(*r, n, cursor.Slot, index, v)) {
            return;
        }
        if (cursor.Record != r->Id || cursor.Chunk != chunk) {
            cursor.Record = r->Id;
            cursor.Chunk = chunk;
            if (r->Reader != nullptr) {
                FollowReader(*r, chunk);
            }
        }
        const int slot = FindSlot(*r, chunk);
        if (TryValuesAt(*r, n, slot, index, v)) {
            cursor.Slot = slot;
            return;
        }
        if (r->Reader != nullptr && ReadMissing(*r, n, index, v)) {
            cursor.Slot = FindSlot(*r, chunk);
            return;
        }
        if (r->Reader != nullptr) {
            g_nFileRecordLostSamples.fetch_add(1);
            if (r->MissTraced.exchange(1) == 0) {
                PULX_TRACE_ERROR("sample %llu could not be read from the record's files in %u ms: it plays as 0 mV",
                                 static_cast<unsigned long long>(n), kFileChunkWaitMs);
            }
        }
    }
    for (int k = 0; k < 8; ++k) {
        v[k] = 0.0;
    }
}

int FileRecordRun(uint64_t n, const int32_t index[8], int count, double (*v)[8])
{
    FILE_RECORD* r = g_pFileRecord;
    if (r == nullptr || n >= r->Samples || count <= 0) {
        return 0;
    }
    // The first sample as any other: it follows the reader, reads or waits
    // for its chunk, and leaves the cursor on the chunk's slot.
    FileRecordValues(n, index, v[0]);
    int32_t j;
    const uint64_t frame = FrameOf(*r, n, j);
    const int64_t chunk = static_cast<int64_t>(frame / kFileChunkFrames);
    const READ_CURSOR& cursor = t_Cursor;
    const int slot = cursor.Slot;
    const uint64_t inChunk = kFileChunkFrames - frame % kFileChunkFrames;
    const uint64_t left = std::min<uint64_t>(r->Samples - n, inChunk);
    const int wanted = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(count), left));
    if (wanted <= 1 || r->Most != 1 || cursor.Record != r->Id || cursor.Chunk != chunk || slot < 0 ||
        r->Ready.load(std::memory_order_acquire) == 0) {
        return 1;
    }
    const uint64_t before = r->Sequence[slot].load(std::memory_order_acquire);
    if ((before & 1) != 0 || r->Tag[slot].load(std::memory_order_relaxed) != chunk) {
        return 1;
    }
    // Where each output's values lie in a frame of the slot; -1 for one that
    // reads a constant.
    int32_t place[8];
    double constant[8];
    for (int k = 0; k < 8; ++k) {
        const uint32_t s = static_cast<uint32_t>(index[k]);
        place[k] = -1;
        constant[k] = 0.0;
        if (s < static_cast<uint32_t>(r->Signals) && r->Signal[s].HasData) {
            place[k] = static_cast<int32_t>(SampleIndex(*r, r->Signal[s], 0));
            constant[k] = PastTheData(r->Signal[s]);
        }
    }
    const size_t frameSize = static_cast<size_t>(r->FrameSize);
    const int64_t at = static_cast<int64_t>(frame % kFileChunkFrames);
    const int64_t filled = r->Filled[slot].load(std::memory_order_relaxed);
    const std::atomic<double>* values =
        r->Value + (static_cast<size_t>(slot) * kFileChunkFrames + static_cast<size_t>(at)) * frameSize;
    for (int i = 1; i < wanted; ++i) {
        const std::atomic<double>* row = values + static_cast<size_t>(i) * frameSize;
        const bool held = at + i < filled;
        for (int k = 0; k < 8; ++k) {
            v[i][k] = place[k] < 0 || !held ? constant[k] : row[place[k]].load(std::memory_order_relaxed);
        }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return r->Sequence[slot].load(std::memory_order_relaxed) == before ? wanted : 1;
}

uint64_t FileRecordLostSamples()
{
    return g_nFileRecordLostSamples.load();
}

void PublishFilePlayPosition(uint64_t n, uint64_t start)
{
    FILE_RECORD* r = g_pFileRecord;
    if (r == nullptr || r->Reader == nullptr) {
        return;
    }
    r->StartSample.store(start, std::memory_order_relaxed);
    r->PlaySample.store(n, std::memory_order_relaxed);
}

// Peak-to-peak and RMS amplitude of WFDB records.
#include "wfdb/sigamp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/file_util.h"
#include "platform/path_util.h"
#include "wfdb/annotation.h"
#include "wfdb/byte_source.h"
#include "wfdb/signal.h"

const int g_nRunMax = 300;
const int g_nDefaultWindowSize = 360;

// clang-format off
const int wfdb_mp1[50] = {
    0, 1, 1, 1, 1, 5, 6, 1, 1, 1,     //  0.. 9
    5, 1, 1, 1, 0, 0, 0, 0, 0, 0,     // 10..19
    0, 0, 0, 0, 0, 1, 0, 0, 0, 0,     // 20..29
    30, 5, 0, 0, 1, 1, 0, 0, 1, 0,    // 30..39
    0, 5, 0, 0, 0, 0, 0, 0, 0, 0,     // 40..49
};
// clang-format on

namespace {

// The blocks held by unique_ptr here come from calloc, so they must go back through free, not
// delete.
struct FREE_DELETER {
    void operator()(void* block) const { free(block); }
};

// The measurements of a record: g_nRunMax values for each signal.
struct MEASUREMENT {
    int Signals = 0;
    std::unique_ptr<double, FREE_DELETER> Values;   // Signals x g_nRunMax
    // The measuring functions take a double**, so the single Values block is also reachable
    // through one pointer per signal.
    std::unique_ptr<double*, FREE_DELETER> Rows;    // Signals pointers into Values

    // On failure the block that was obtained stays with its unique_ptr and is released with the
    // object, so callers can simply return.
    bool Allocate(int signals)
    {
        Signals = signals;
        const size_t n = static_cast<size_t>(signals);
        Values.reset(static_cast<double*>(calloc(n * static_cast<size_t>(g_nRunMax), sizeof(double))));
        Rows.reset(static_cast<double**>(calloc(n, sizeof(double*))));
        if (!Values || !Rows) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            // Row i starts at element i x 300: signal 2 begins at Values[600].
            Rows.get()[i] = Values.get() + i * static_cast<size_t>(g_nRunMax);
        }
        return true;
    }
};

// Per-signal scratch of a pass: two 64-bit sums and two raw frames.
struct SCRATCH {
    std::unique_ptr<int64_t, FREE_DELETER> Block;
    int32_t* Frame = nullptr;
    int32_t* First = nullptr;
    int64_t* A = nullptr;
    int64_t* B = nullptr;

    bool Allocate(long signals)
    {
        const size_t n = static_cast<size_t>(signals);
        // Two int64 arrays and two int32 arrays, in one block.
        Block.reset(static_cast<int64_t*>(calloc(n * 3, sizeof(int64_t))));
        if (!Block) {
            return false;
        }
        A = Block.get();
        B = A + n;
        Frame = reinterpret_cast<int32_t*>(B + n);
        First = Frame + n;
        return true;
    }
};

// One raw frame; false at the end of the data.
bool ReadFrame(WFDB_HEADER* pHeader, const SIGNAL_HANDLER* handler, int32_t* frame)
{
    return handler->NextSampleEx(pHeader, frame, 1) == 1;
}

bool HasAnnotations(const WFDB_HEADER* pHeader)
{
    return SourceIsOpen(pHeader->Reserved.AnnotationSource);
}

// Frames as WFDB's sigamp reads them (WFDB_GVPAD): a sample the record does
// not have counts as the signal's sample before it (0 before any).
struct PADDED_READER {
    WFDB_HEADER* Header;
    const SIGNAL_HANDLER* Handler;
    std::vector<int32_t> Last;

    PADDED_READER(WFDB_HEADER* header, const SIGNAL_HANDLER* handler, long signals)
        : Header(header), Handler(handler), Last(static_cast<size_t>(signals), 0)
    {
    }
    bool Read(int32_t* frame)
    {
        if (!ReadFrame(Header, Handler, frame)) {
            return false;
        }
        for (size_t i = 0; i < Last.size(); ++i) {
            if (frame[i] == WFDB_INVALID_SAMPLE) {
                frame[i] = Last[i];
            } else {
                Last[i] = frame[i];
            }
        }
        return true;
    }
};

// The trimmed mean of the first count values (sorted in place), cut to five
// decimal places; 0 without values.
double TrimmedMean(double* values, int count)
{
    if (count <= 0) {
        return 0.0;
    }
    qsort(values, static_cast<size_t>(count), sizeof(double), AmplitudeCompare);
    const int lo = count / 20;
    const int hi = count - lo;
    double sum = 0.0;
    for (int i = lo; i < hi; ++i) {
        sum += values[i];
    }
    const double mean = sum / (hi - lo);
    return std::trunc(mean * 100000.0) / 100000.0;
}

// Opens the record that filePath names, from the file's directory; null
// when its header or signal file cannot be opened.
WFDB_HEADER* OpenRecordOfFile(const char* filePath)
{
    char name[PULX_PATH_SIZE];
    char directory[PULX_PATH_SIZE];
    char path[PULX_PATH_SIZE];
    // The record name is the whole file name without its extension: a name
    // cut short could open another record.
    if (!GetRecordName(filePath, name, sizeof name) || name[0] == '\0' ||
        !GetPathName(filePath, directory, sizeof directory)) {
        return nullptr;
    }
    strcpy(path, directory);
    // The 4 characters of the extension and the terminator must still fit, so a path that leaves
    // less room is refused before strcat.
    if (!PathAppend(path, name, sizeof path) || strlen(path) + 4 >= sizeof path) {
        return nullptr;
    }
    strcat(path, ".hea");
    WFDB_HEADER* header = WFDBReadHeader(path);
    if (header == nullptr) {
        return nullptr;
    }
    if (!WFDBLoadSignal(directory, header)) {
        WFDBFreeHeader(header);
        return nullptr;
    }
    // Starts again from the directory because path now ends in the header file's name. The
    // annotation file is looked up under the record name that the header gives, which need not be
    // the name of the opened file.
    strcpy(path, directory);
    if (PathAppend(path, header->RecordName, sizeof path) && strlen(path) + 4 < sizeof path) {
        strcat(path, ".atr");
        // Without annotations the record is measured by RMS.
        WFDBLoadAnnotation(path, header);
    }
    return header;
}

} // namespace

// Ascending order for qsort. The values are compared, not subtracted, because a difference such as
// 0.4 would become 0 when converted to int.
int AmplitudeCompare(const void* first, const void* second)
{
    const double a = *static_cast<const double*>(first);
    const double b = *static_cast<const double*>(second);
    return a > b ? 1 : (a < b ? -1 : 0);
}

int sigamp_p2p(WFDB_HEADER* pHeader, double** pAmplitude)
{
    return sigamp_p2p(pHeader, pAmplitude, SIGAMP_LIMITS());
}

int SigampWindowFrames(const WFDB_HEADER* pHeader)
{
    const long rate = pHeader != nullptr ? pHeader->SamplingFrequency : 0;
    return rate > 0 && rate <= INT_MAX ? static_cast<int>(rate) : g_nDefaultWindowSize;
}

int SigampBeatHalfWidth(const WFDB_HEADER* pHeader)
{
    const long rate = pHeader != nullptr && pHeader->SamplingFrequency > 0 ? pHeader->SamplingFrequency : 0;
    return static_cast<int>(static_cast<double>(rate) * 0.05 + 0.5);
}

int sigamp_p2p(WFDB_HEADER* pHeader, double** pAmplitude, const SIGAMP_LIMITS& limits)
{
    const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
    if (!IsReadableHeader(pHeader) || handler == nullptr || pAmplitude == nullptr || pHeader->NumberOfSignals <= 0) {
        return 0;
    }
    SCRATCH scratch;
    if (!scratch.Allocate(pHeader->NumberOfSignals)) {
        return 0;
    }
    const long signals = pHeader->NumberOfSignals;
    const int64_t half = SigampBeatHalfWidth(pHeader);
    const int runs = std::min(std::max(limits.Runs, 0), g_nRunMax);
    int64_t* maximum = scratch.A;
    int64_t* minimum = scratch.B;
    PADDED_READER reader(pHeader, handler, signals);
    // The annotations are read from the first whose window can start at
    // From (a window of a beat before frame half starts at the absolute
    // value of its first frame, at most half: before From when From is
    // beyond half) to the first whose window ends at To or later, after
    // which every window does, their times not going back.
    if (limits.From > half) {
        WFDBAnnotationSeekFrame(pHeader, limits.From + half);
    } else {
        WFDBAnnotationSeekBegin(pHeader);
    }
    WFDB_ANNOTATION annotation;
    int run = 0;
    while (run < runs && WFDBNextAnnotation(pHeader, &annotation)) {
        const int64_t time = static_cast<int64_t>(annotation.Time);
        if (limits.To > 0 && time >= half && time + half >= limits.To) {
            break;
        }
        if (annotation.Type >= 50 || wfdb_mp1[annotation.Type] != 1) {
            continue;
        }
        // The window is the frames Time - half to Time + half. One that would
        // start before the record starts at the absolute value of that
        // frame, as WFDB's sigamp takes it.
        int64_t first = static_cast<int64_t>(annotation.Time) - half;
        if (first < 0) {
            first = -first;
        }
        const int64_t last = first + 2 * half;
        // A beat outside the frames asked for is left out.
        if (first < limits.From || (limits.To > 0 && last >= limits.To)) {
            continue;
        }
        if (first > INT_MAX || !handler->SeekEx(pHeader, static_cast<int>(first)) || !reader.Read(scratch.Frame)) {
            break;
        }
        for (long i = 0; i < signals; ++i) {
            maximum[i] = minimum[i] = scratch.Frame[i];
        }
        // A window that runs past the end of the data ends the measurement.
        bool whole = true;
        for (int64_t t = first; t < last && whole; ++t) {
            whole = reader.Read(scratch.Frame);
            for (long i = 0; i < signals && whole; ++i) {
                maximum[i] = std::max<int64_t>(maximum[i], scratch.Frame[i]);
                minimum[i] = std::min<int64_t>(minimum[i], scratch.Frame[i]);
            }
        }
        if (!whole) {
            break;
        }
        for (long i = 0; i < signals; ++i) {
            pAmplitude[i][run] = static_cast<double>(maximum[i] - minimum[i]);
        }
        ++run;
    }
    return run;
}

int sigamp_rms(WFDB_HEADER* pHeader, double** pAmplitude)
{
    return sigamp_rms(pHeader, pAmplitude, SIGAMP_LIMITS());
}

int sigamp_rms(WFDB_HEADER* pHeader, double** pAmplitude, const SIGAMP_LIMITS& limits)
{
    const SIGNAL_HANDLER* handler = GetSignalHandler(pHeader);
    if (!IsReadableHeader(pHeader) || handler == nullptr || pAmplitude == nullptr || pHeader->NumberOfSignals <= 0) {
        return 0;
    }
    SCRATCH scratch;
    const long signals = pHeader->NumberOfSignals;
    std::unique_ptr<double, FREE_DELETER> mean(static_cast<double*>(calloc(static_cast<size_t>(signals), sizeof(double))));
    if (!scratch.Allocate(signals) || !mean) {
        return 0;
    }
    int64_t* sum = scratch.A;
    // Squares of 16-bit deviations over a window need 64 bits.
    int64_t* squares = scratch.B;
    PADDED_READER reader(pHeader, handler, signals);
    const int window = limits.Window > 0 ? limits.Window : SigampWindowFrames(pHeader);
    int64_t start = 0;
    if (limits.From > 0) {
        if (limits.From > INT_MAX || !handler->SeekEx(pHeader, static_cast<int>(limits.From))) {
            return 0;
        }
        start = limits.From;
    }
    const int runs = std::min(std::max(limits.Runs, 0), g_nRunMax);
    int run = 0;
    for (; run < runs && (limits.To <= 0 || start + window <= limits.To); ++run) {
        // Mean pass over the window.
        if (!reader.Read(scratch.First)) {
            break;
        }
        for (long i = 0; i < signals; ++i) {
            sum[i] = scratch.First[i];
        }
        bool whole = true;
        for (int k = 1; k < window && whole; ++k) {
            whole = reader.Read(scratch.Frame);
            for (long i = 0; i < signals && whole; ++i) {
                sum[i] += scratch.Frame[i];
            }
        }
        if (!whole || start > INT_MAX || !handler->SeekEx(pHeader, static_cast<int>(start)) ||
            !reader.Read(scratch.Frame)) {
            break;
        }
        // Deviation pass; the mean is moved by the first frames' difference
        // when the mean pass did not begin at start.
        double* m = mean.get();
        for (long i = 0; i < signals; ++i) {
            m[i] = static_cast<double>(sum[i]) / window + scratch.Frame[i] - scratch.First[i];
            const int64_t d = static_cast<int64_t>(scratch.Frame[i] - m[i]);
            squares[i] = d * d;
        }
        for (int k = 1; k < window; ++k) {
            if (!reader.Read(scratch.Frame)) {
                break;
            }
            for (long i = 0; i < signals; ++i) {
                const int64_t d = static_cast<int64_t>(scratch.Frame[i] - m[i]);
                squares[i] += d * d;
            }
        }
        for (long i = 0; i < signals; ++i) {
            pAmplitude[i][run] = std::sqrt(static_cast<double>(squares[i]) / window);
        }
        start += window;
    }
    return run;
}

int sigamp(WFDB_HEADER* pHeader, double** amplitude)
{
    return sigamp(pHeader, amplitude, SIGAMP_LIMITS(), nullptr);
}

// Returns the signal count and hands over an array that the caller releases with free. On failure
// it returns 0 and, if amplitude is not null, leaves *amplitude null.
int sigamp(WFDB_HEADER* pHeader, double** amplitude, const SIGAMP_LIMITS& limits, int* measured)
{
    if (measured != nullptr) {
        *measured = 0;
    }
    if (amplitude == nullptr) {
        return 0;
    }
    *amplitude = nullptr;
    // NumberOfSignals is a long, which can be wider than int; the upper bound keeps the cast below
    // exact.
    if (!IsReadableHeader(pHeader) || pHeader->NumberOfSignals <= 0 || pHeader->NumberOfSignals > INT_MAX) {
        return 0;
    }
    const int signals = static_cast<int>(pHeader->NumberOfSignals);
    MEASUREMENT work;
    double* result = static_cast<double*>(calloc(static_cast<size_t>(signals), sizeof(double)));
    if (!work.Allocate(signals) || result == nullptr) {
        // Either allocation may be the one that failed; free accepts null, and work releases its
        // own blocks.
        free(result);
        return 0;
    }
    // An open annotation source settles the choice. If no beat qualifies there is no fallback to
    // RMS: made is 0, each amplitude is 0.0 and the signal count is still returned, so measured is
    // what tells this apart from a flat signal.
    const int made = HasAnnotations(pHeader) ? sigamp_p2p(pHeader, work.Rows.get(), limits)
                                             : sigamp_rms(pHeader, work.Rows.get(), limits);
    if (measured != nullptr) {
        *measured = made;
    }
    // The mean is taken over the measurements made: counting missing ones
    // as zeros would shrink the amplitude of a short record.
    for (int i = 0; i < signals; ++i) {
        result[i] = TrimmedMean(work.Rows.get()[i], made);
    }
    *amplitude = result;
    return signals;
}

// Opens the record, measures it with the default limits and closes it again. The amplitudes live
// in their own block and outlast the header.
int sigamp(const char* filePath, double** amplitude)
{
    if (amplitude == nullptr) {
        return 0;
    }
    *amplitude = nullptr;
    WFDB_HEADER* header = OpenRecordOfFile(filePath);
    if (header == nullptr) {
        return 0;
    }
    const int count = sigamp(header, amplitude);
    WFDBFreeHeader(header);
    return count;
}

// Pointer-returning form of sigamp: null, with a count of 0, when it fails. The caller frees the
// array, and numberOfSignals may be null.
double* WFDBSignalAmplitude(WFDB_HEADER* header, int* numberOfSignals)
{
    double* amplitude = nullptr;
    const int count = sigamp(header, &amplitude);
    if (numberOfSignals != nullptr) {
        *numberOfSignals = count;
    }
    return amplitude;
}

// As WFDBSignalAmplitude, but for a record named by its file; null also when that record cannot be
// opened.
double* WFDBSignalAmplitudeEx(const char* filePath, int* numberOfSignals)
{
    double* amplitude = nullptr;
    const int count = sigamp(filePath, &amplitude);
    if (numberOfSignals != nullptr) {
        *numberOfSignals = count;
    }
    return amplitude;
}

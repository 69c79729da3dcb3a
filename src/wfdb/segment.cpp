// Multi-segment WFDB records: the master header with its segment table, and
// the reader that runs across the segments.
#include "wfdb/segment.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "platform/path_util.h"
#include "wfdb/number_parse.h"

namespace {

// Samples a reader converts per pass: scratch buffers of at most 256 KB.
constexpr int kScratchSamples = 65536;

enum SEGMENT_KIND {
    SEGMENT_DATA,    // a single-segment record
    SEGMENT_GAP,     // "~": no signal
    SEGMENT_LAYOUT,  // first segment of 0 frames: the record's signals, no data
};

struct SEGMENT_ENTRY {
    char Name[WFDB_MAX_SEGMENT_NAME + 1];
    int64_t Start;   // first frame in the record
    int64_t Frames;
    SEGMENT_KIND Kind;

    int64_t End() const { return Start + Frames; }
};

// How one record signal comes from the open segment's frames.
struct SIGNAL_SOURCE {
    int Offset;           // its first sample in the segment's frame; -1 when the segment lacks it
    bool Same;            // same gain and baseline as the record signal: samples pass unchanged
    double Scale;         // record gain / segment gain
    double SegmentBase;   // segment baseline
    double RecordBase;    // record baseline
};

// A field of a header line: [Begin, End).
struct FIELD {
    const char* Begin;
    const char* End;
    size_t Length() const { return static_cast<size_t>(End - Begin); }
};

// Walks the lines of header text that carry something: not blank, and not a
// comment ("#" starts the first field). Lines end at LF or CR; a NUL ends a
// line's content; fields are separated by blanks and tabs.
class CHeaderLines {
public:
    CHeaderLines(const char* text, size_t size) : m_next(text), m_end(text + size) {}

    // The next such line, its first fields (at most maxFields) and their
    // count; false at the end of the text.
    bool Next(FIELD* fields, int maxFields, int& count, FIELD& line)
    {
        while (m_next < m_end) {
            const char* begin = m_next;
            const char* stop = begin;
            while (stop < m_end && *stop != '\n' && *stop != '\r') {
                ++stop;
            }
            m_next = stop < m_end ? stop + 1 : stop;
            const void* nul = memchr(begin, '\0', static_cast<size_t>(stop - begin));
            if (nul != nullptr) {
                stop = static_cast<const char*>(nul);
            }
            count = 0;
            const char* p = begin;
            while (count < maxFields) {
                while (p < stop && (*p == ' ' || *p == '\t')) {
                    ++p;
                }
                if (p == stop) {
                    break;
                }
                const char* fieldBegin = p;
                while (p < stop && *p != ' ' && *p != '\t') {
                    ++p;
                }
                fields[count++] = FIELD{fieldBegin, p};
            }
            if (count > 0 && fields[0].Begin[0] != '#') {
                line = FIELD{begin, stop};
                return true;
            }
        }
        return false;
    }

private:
    const char* m_next;
    const char* m_end;
};

// A decimal count of digits only, at most limit; -1 otherwise.
int64_t ParseCount(const char* begin, const char* end, int64_t limit)
{
    if (begin == end) {
        return -1;
    }
    int64_t value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        value = value * 10 + (*p - '0');
        if (value > limit) {
            return -1;
        }
    }
    return value;
}

// The segment count of a master header's first field ("multi/4"), or -1
// when the field has no "/" followed by digits alone.
int64_t SegmentCountOf(FIELD name)
{
    const char* slash = static_cast<const char*>(memchr(name.Begin, '/', name.Length()));
    return slash == nullptr ? -1 : ParseCount(slash + 1, name.End, INT32_MAX);
}

// Segment names are record names: letters, digits, "_", "-" and ".", never a
// path; "~" is a null segment.
bool StoreSegmentName(FIELD name, SEGMENT_ENTRY& entry)
{
    const size_t length = name.Length();
    if (length > WFDB_MAX_SEGMENT_NAME) {
        return false;
    }
    if (!(length == 1 && name.Begin[0] == '~')) {
        for (const char* p = name.Begin; p < name.End; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (!letterOrDigit && c != '_' && c != '-' && c != '.') {
                return false;
            }
        }
    }
    memcpy(entry.Name, name.Begin, length);
    entry.Name[length] = '\0';
    return true;
}

int SamplesOf(const WFDB_SIGNAL& signal)
{
    return signal.SamplesPerFrame < 1 ? 1 : signal.SamplesPerFrame;
}

} // namespace

struct WFDB_SEGMENT_TABLE {
    std::vector<SEGMENT_ENTRY> Segments;  // every segment line, in record order
    bool Variable = false;                // the first segment is a layout segment
    std::string Directory;                // where the segments' files are (without Fetch)
    std::string RecordName;               // the master's record name, for the messages
    WFDB_FETCH_FILE Fetch = nullptr;
    void* Context = nullptr;
    int64_t Frames = 0;                   // the segments' frames together
    bool Loaded = false;                  // WFDBLoadSignal succeeded

    // The reader.
    int64_t Position = 0;                 // next frame to deliver
    size_t Current = 0;                   // the segment being read; Segments.size() past the end
    bool Ready = false;                   // Current is a gap, or its data segment is Open
    WFDB_HEADER* Open = nullptr;          // header of the open data segment, or null
    int OpenFrameSize = 0;
    std::vector<SIGNAL_SOURCE> Sources;   // one per record signal, for Open
    std::vector<int32_t> SegmentFrames;   // scratch: frames as Open stores them
    std::vector<int32_t> RecordFrames;    // scratch: frames in the record's layout
};

namespace {

WFDB_SEGMENT_TABLE* TableOf(const WFDB_HEADER* pHeader)
{
    return pHeader != nullptr ? pHeader->Reserved.Segments : nullptr;
}

// The bytes of one file the record needs, released with the object.
struct FETCHED_FILE {
    const unsigned char* Data = nullptr;
    size_t Size = 0;
    unsigned char* Owned = nullptr;

    ~FETCHED_FILE() { delete[] Owned; }
    const char* Text() const { return reinterpret_cast<const char*>(Data); }
};

// Sets *reason, when there is one to set; false, for a return.
bool Refuse(std::string* reason, const std::string& text)
{
    if (reason != nullptr) {
        *reason = text;
    }
    return false;
}

// "segment 2 'ms_0002'": how the messages name a segment.
std::string SegmentLabel(const WFDB_SEGMENT_TABLE& table, const SEGMENT_ENTRY& entry)
{
    return "segment " + std::to_string(&entry - table.Segments.data() + 1) + " '" + entry.Name + "'";
}

// The header text of a segment: name.hea in the record's directory, or from
// the fetch function. reason: why there is none.
bool FetchSegmentHeader(const WFDB_SEGMENT_TABLE& table, const SEGMENT_ENTRY& entry, FETCHED_FILE& file,
                        std::string* reason)
{
    char name[WFDB_MAX_SEGMENT_NAME + 8];
    snprintf(name, sizeof name, "%s.hea", entry.Name);
    if (table.Fetch != nullptr) {
        return (table.Fetch(table.Context, name, &file.Data, &file.Size) && file.Size <= WFDB_MAX_HEADER_BYTES &&
                (file.Data != nullptr || file.Size == 0)) ||
               Refuse(reason, SegmentLabel(table, entry) + ": its header '" + name + "' is missing");
    }
    char path[PATH_MAX];
    if (table.Directory.size() >= sizeof path) {
        return Refuse(reason, SegmentLabel(table, entry) + ": the record's folder has too long a name");
    }
    strcpy(path, table.Directory.c_str());
    unsigned int size = 0;
    errno = 0;
    if (!PathAppend(path, name, sizeof path) || !ReadFileBinaryData(path, &file.Owned, &size, WFDB_MAX_HEADER_BYTES)) {
        const std::string why = errno == ENOENT ? "is missing" : errno != 0 ? strerror(errno) : "cannot be read";
        return Refuse(reason, SegmentLabel(table, entry) + ": its header '" + path + "' " +
                                  (errno == ENOENT || errno == 0 ? why : "cannot be read (" + why + ")"));
    }
    file.Data = file.Owned;
    file.Size = size;
    return true;
}

// Why a segment whose header is a master header of its own is refused:
// segments do not nest, and one that is the record, or names it back, is a
// loop.
std::string NestedSegmentProblem(const WFDB_SEGMENT_TABLE& table, const SEGMENT_ENTRY& entry,
                                 const FETCHED_FILE& file)
{
    const std::string label = SegmentLabel(table, entry);
    if (table.RecordName == entry.Name) {
        return label + " is the record itself: a loop";
    }
    CHeaderLines lines(file.Text(), file.Size);
    FIELD field[2];
    FIELD line;
    int count = 0;
    const int64_t declared = lines.Next(field, 1, count, line) ? SegmentCountOf(field[0]) : 0;
    for (int64_t i = 0; i < declared && lines.Next(field, 1, count, line); ++i) {
        if (table.RecordName == std::string(field[0].Begin, field[0].End)) {
            return label + " is a multi-segment record whose segments name '" + table.RecordName + "' again: a loop";
        }
    }
    return label + " is a multi-segment record itself; a segment is a single-segment record";
}

// A segment's own header, parsed; null when it is missing, does not parse
// or is itself a master header (segments do not nest), with the reason.
WFDB_HEADER* ReadSegmentText(const WFDB_SEGMENT_TABLE& table, const SEGMENT_ENTRY& entry, std::string* reason)
{
    FETCHED_FILE file;
    if (!FetchSegmentHeader(table, entry, file, reason)) {
        return nullptr;
    }
    if (WFDBIsMultiSegmentText(file.Text(), file.Size)) {
        Refuse(reason, NestedSegmentProblem(table, entry, file));
        return nullptr;
    }
    std::string why;
    WFDB_HEADER* header = WFDBParseHeader(file.Text(), file.Size, reason != nullptr ? &why : nullptr);
    if (header == nullptr) {
        Refuse(reason, SegmentLabel(table, entry) + ": its header is refused: " + why);
    }
    return header;
}

// The layout segment's header as a header whose Signal entries are the
// record's signals (file "~", format 0); null unless it declares signals
// signals and has as many signal lines.
WFDB_HEADER* ReadLayout(const WFDB_SEGMENT_TABLE& table, long signals, std::string* reason)
{
    FETCHED_FILE file;
    if (!FetchSegmentHeader(table, table.Segments[0], file, reason)) {
        return nullptr;
    }
    if (WFDBIsMultiSegmentText(file.Text(), file.Size)) {
        Refuse(reason, NestedSegmentProblem(table, table.Segments[0], file));
        return nullptr;
    }
    const std::string unfit = SegmentLabel(table, table.Segments[0]) + ", the layout, does not describe the record's " +
                              std::to_string(signals) + " signals";
    CHeaderLines lines(file.Text(), file.Size);
    FIELD field[2];
    FIELD line;
    int count = 0;
    if (!lines.Next(field, 2, count, line) || count < 2 || ParseLeadingInt(field[1].Begin, field[1].End) != signals) {
        Refuse(reason, unfit);
        return nullptr;
    }
    CHeaderLines counter = lines;
    for (long i = 0; i < signals; ++i) {
        if (!counter.Next(field, 1, count, line)) {
            Refuse(reason, unfit);
            return nullptr;
        }
    }
    WFDB_HEADER* layout = WFDBAllocHeader(signals);
    if (layout == nullptr) {
        Refuse(reason, "out of memory");
        return nullptr;
    }
    for (long i = 0; i < signals; ++i) {
        lines.Next(field, 1, count, line);
        const std::string text(line.Begin, line.End);
        ReadHeaderSignal(text.c_str(), &layout->Signal[i]);
    }
    layout->NumberOfSignals = signals;
    return layout;
}

// The segment signal that carries record signal description, not taken yet;
// -1 when there is none.
long FindSignal(const WFDB_HEADER* segment, const char* description, const std::vector<bool>& taken)
{
    for (long j = 0; j < segment->NumberOfSignals; ++j) {
        if (!taken[static_cast<size_t>(j)] && strcmp(segment->Signal[j].Description, description) == 0) {
            return j;
        }
    }
    return -1;
}

// Why segment (frames long by its segment line) does not fit the record, or
// empty when it does.
std::string MismatchOf(const WFDB_HEADER* master, bool variable, const WFDB_HEADER* segment, int64_t frames)
{
    if (segment->NumberOfSignals < 1) {
        return "it has no signal the readers read";
    }
    if (segment->SamplingFrequency != master->SamplingFrequency) {
        return "its frequency " + std::to_string(segment->SamplingFrequency) + " Hz is not the record's " +
               std::to_string(master->SamplingFrequency) + " Hz";
    }
    if (segment->NumberOfSamplesPerSignal != frames) {
        return "it holds " + std::to_string(segment->NumberOfSamplesPerSignal) + " frames, its segment line says " +
               std::to_string(frames);
    }
    if (GetSignalHandler(segment) == nullptr || WFDBFrameSize(segment) <= 0) {
        return "its signal format " + std::to_string(segment->Signal[0].Format) + " has no reader";
    }
    if (!variable && segment->NumberOfSignals != master->NumberOfSignals) {
        return "its signal count " + std::to_string(segment->NumberOfSignals) + " is not the record's " +
               std::to_string(master->NumberOfSignals);
    }
    return std::string();
}

// Works out how the record's signals come from segment (frames long by its
// segment line). False when the segment does not fit the record, with the
// reason.
bool MatchSegment(const WFDB_HEADER* master, bool variable, const WFDB_HEADER* segment, int64_t frames,
                  std::vector<SIGNAL_SOURCE>& sources, std::string* reason)
{
    const std::string mismatch = MismatchOf(master, variable, segment, frames);
    if (!mismatch.empty()) {
        return Refuse(reason, mismatch);
    }
    const size_t segmentSignals = static_cast<size_t>(segment->NumberOfSignals);
    std::vector<int> offsets(segmentSignals, 0);
    for (size_t j = 1; j < segmentSignals; ++j) {
        offsets[j] = offsets[j - 1] + SamplesOf(segment->Signal[j - 1]);
    }
    std::vector<bool> taken(segmentSignals, false);
    sources.assign(static_cast<size_t>(master->NumberOfSignals), SIGNAL_SOURCE{-1, true, 1.0, 0.0, 0.0});
    for (long i = 0; i < master->NumberOfSignals; ++i) {
        const WFDB_SIGNAL& to = master->Signal[i];
        const long j = variable ? FindSignal(segment, to.Description, taken) : i;
        if (j < 0) {
            continue;
        }
        const WFDB_SIGNAL& from = segment->Signal[j];
        if (SamplesOf(from) != SamplesOf(to)) {
            return Refuse(reason, "its signal " + std::to_string(j + 1) + " has " + std::to_string(SamplesOf(from)) +
                                      " samples per frame, the record's " + std::to_string(SamplesOf(to)));
        }
        taken[static_cast<size_t>(j)] = true;
        const bool same = from.ADCGain == to.ADCGain && from.ADCBaseLine == to.ADCBaseLine;
        sources[static_cast<size_t>(i)] = SIGNAL_SOURCE{offsets[static_cast<size_t>(j)], same, to.ADCGain / from.ADCGain,
                                                        static_cast<double>(from.ADCBaseLine),
                                                        static_cast<double>(to.ADCBaseLine)};
    }
    return true;
}

// The header of data segment index, checked against the record, with the
// sources of the record's signals in it; null when it does not fit, with the
// reason.
WFDB_HEADER* ReadSegmentHeader(const WFDB_SEGMENT_TABLE& table, const WFDB_HEADER* master, size_t index,
                               std::vector<SIGNAL_SOURCE>& sources, std::string* reason = nullptr)
{
    const SEGMENT_ENTRY& entry = table.Segments[index];
    WFDB_HEADER* segment = ReadSegmentText(table, entry, reason);
    std::string why;
    if (segment != nullptr &&
        !MatchSegment(master, table.Variable, segment, entry.Frames, sources, reason != nullptr ? &why : nullptr)) {
        Refuse(reason, SegmentLabel(table, entry) + " does not fit the record: " + why);
        WFDBFreeHeader(segment);
        return nullptr;
    }
    return segment;
}

// The segment lines that follow the record line: segments of them.
bool ReadSegmentLines(CHeaderLines& lines, int64_t segments, WFDB_SEGMENT_TABLE& table, std::string* reason)
{
    table.Segments.resize(static_cast<size_t>(segments));
    int64_t start = 0;
    for (SEGMENT_ENTRY& entry : table.Segments) {
        FIELD field[2];
        FIELD line;
        int count = 0;
        const std::string number = std::to_string(&entry - table.Segments.data() + 1);
        if (!lines.Next(field, 2, count, line)) {
            return Refuse(reason, "it declares " + std::to_string(segments) + " segments but lists " +
                                      std::to_string(&entry - table.Segments.data()));
        }
        if (count < 2 || !StoreSegmentName(field[0], entry)) {
            return Refuse(reason, "segment line " + number + " '" + std::string(line.Begin, line.End) +
                                      "' is not a segment name (letters, digits, _ - .) and a frame count");
        }
        entry.Frames = ParseCount(field[1].Begin, field[1].End, INT32_MAX);
        if (entry.Frames < 0) {
            return Refuse(reason, "segment line " + number + " '" + std::string(line.Begin, line.End) +
                                      "': the frame count is not a number of 0 to 2147483647");
        }
        entry.Start = start;
        start += entry.Frames;
        if (strcmp(entry.Name, "~") == 0) {
            entry.Kind = SEGMENT_GAP;
        } else {
            entry.Kind = &entry == &table.Segments[0] && entry.Frames == 0 ? SEGMENT_LAYOUT : SEGMENT_DATA;
        }
    }
    table.Frames = start;
    table.Variable = table.Segments[0].Kind == SEGMENT_LAYOUT;
    return true;
}

// The header that names the record's signals: the layout segment's, or that
// of the first data segment; null when there is none or it does not have
// signals signals.
WFDB_HEADER* ReadSignalSource(const WFDB_SEGMENT_TABLE& table, long signals, std::string* reason)
{
    if (table.Variable) {
        return ReadLayout(table, signals, reason);
    }
    for (const SEGMENT_ENTRY& entry : table.Segments) {
        if (entry.Kind == SEGMENT_DATA) {
            WFDB_HEADER* first = ReadSegmentText(table, entry, reason);
            if (first != nullptr && first->NumberOfSignals != signals) {
                Refuse(reason, SegmentLabel(table, entry) + " does not fit the record: its signal count " +
                                   std::to_string(first->NumberOfSignals) + " is not the record's " +
                                   std::to_string(signals));
                WFDBFreeHeader(first);
                return nullptr;
            }
            return first;
        }
    }
    Refuse(reason, "none of its segments holds data");
    return nullptr;
}

// The master header for text, whose segments table describes; null (and
// table released) when the record does not hold together, with the reason.
WFDB_HEADER* ParseMaster(const char* text, size_t size, WFDB_SEGMENT_TABLE* table, std::string* reason)
{
    std::unique_ptr<WFDB_SEGMENT_TABLE> owned(table);
    // The record line, parsed as any record line is (the segment lines name
    // no signal file).
    WFDB_HEADER* record = WFDBParseHeader(text, size, reason);
    if (record == nullptr) {
        return nullptr;
    }
    CHeaderLines lines(text, size);
    FIELD field[4];
    FIELD recordLine;
    int count = 0;
    if (!lines.Next(field, 4, count, recordLine) || count < 4) {
        WFDBFreeHeader(record);
        Refuse(reason, "the record line of a multi-segment record needs its signals, frequency and frames");
        return nullptr;
    }
    table->RecordName = record->RecordName;
    const int64_t segments = SegmentCountOf(field[0]);
    const long signals = ParseLeadingInt(field[1].Begin, field[1].End);
    bool counted = true;
    if (segments < 1 || segments > WFDB_MAX_SEGMENTS) {
        counted = Refuse(reason, "it declares " + std::to_string(segments) + " segments; a record has 1 to " +
                                     std::to_string(WFDB_MAX_SEGMENTS));
    } else if (signals < 1 || signals > WFDB_MAX_FRAME_SAMPLES) {
        counted = Refuse(reason, "it declares " + std::to_string(signals) + " signals; a record has 1 to " +
                                     std::to_string(WFDB_MAX_FRAME_SAMPLES));
    }
    if (!counted || !ReadSegmentLines(lines, segments, *table, reason)) {
        WFDBFreeHeader(record);
        return nullptr;
    }
    WFDB_HEADER* source = ReadSignalSource(*table, signals, reason);
    WFDB_HEADER* master = source != nullptr && record != nullptr ? WFDBAllocHeader(signals) : nullptr;
    if (master != nullptr) {
        memcpy(master->RecordName, record->RecordName, sizeof master->RecordName);
        memcpy(master->BaseTime, record->BaseTime, sizeof master->BaseTime);
        memcpy(master->BaseDate, record->BaseDate, sizeof master->BaseDate);
        master->SamplingFrequency = record->SamplingFrequency;
        master->NumberOfSamplesPerSignal =
            record->NumberOfSamplesPerSignal > 0 ? record->NumberOfSamplesPerSignal
                                                 : static_cast<long>(std::min<int64_t>(table->Frames, LONG_MAX));
        master->NumberOfSetments = static_cast<int32_t>(segments);
        master->NumberOfSignals = signals;
        for (long i = 0; i < signals; ++i) {
            WFDB_SIGNAL& signal = master->Signal[i];
            signal = source->Signal[i];
            // These belong to one segment's file, not to the record.
            signal.ByteOffset = 0;
            signal.InitialValue = 0;
            signal.Checksum = 0;
            signal.BlockSize = 0;
        }
        master->Reserved.Segments = owned.release();
    }
    WFDBFreeHeader(source);
    WFDBFreeHeader(record);
    if (master == nullptr) {
        return nullptr;
    }
    // Every data segment must fit the record before it is accepted.
    bool fits = WFDBFrameSize(master) > 0 ||
                Refuse(reason, "its frame of " + std::to_string(signals) + " signals is too large to read");
    std::vector<SIGNAL_SOURCE> sources;
    for (size_t i = 0; fits && i < table->Segments.size(); ++i) {
        if (table->Segments[i].Kind == SEGMENT_DATA) {
            WFDB_HEADER* segment = ReadSegmentHeader(*table, master, i, sources, reason);
            fits = segment != nullptr;
            WFDBFreeHeader(segment);
        }
    }
    if (!fits) {
        WFDBFreeHeader(master);
        return nullptr;
    }
    return master;
}

WFDB_SEGMENT_TABLE* NewTable()
{
    return new (std::nothrow) WFDB_SEGMENT_TABLE();
}

// ---- reading ----------------------------------------------------------------

void CloseSegment(WFDB_SEGMENT_TABLE& table)
{
    WFDBFreeHeader(table.Open);
    table.Open = nullptr;
    table.OpenFrameSize = 0;
    table.Ready = false;
}

// Opens the signal data of a segment header: its file in the record's
// directory, or its bytes from the fetch function.
bool AttachSegmentSignals(const WFDB_SEGMENT_TABLE& table, WFDB_HEADER* segment)
{
    if (table.Fetch == nullptr) {
        return WFDBLoadSignal(table.Directory.c_str(), segment);
    }
    const unsigned char* data = nullptr;
    size_t size = 0;
    return table.Fetch(table.Context, segment->Signal[0].FileName, &data, &size) &&
           WFDBAttachSignalData(segment, data, size);
}

// Opens data segment index at its first frame.
bool OpenDataSegment(WFDB_SEGMENT_TABLE& table, const WFDB_HEADER* master, size_t index)
{
    std::vector<SIGNAL_SOURCE> sources;
    WFDB_HEADER* segment = ReadSegmentHeader(table, master, index, sources);
    if (segment == nullptr || !AttachSegmentSignals(table, segment)) {
        WFDBFreeHeader(segment);
        return false;
    }
    table.Open = segment;
    table.OpenFrameSize = WFDBFrameSize(segment);
    table.Sources.swap(sources);
    return true;
}

// Makes the segment that holds frame the current one, open and positioned
// at frame. False past the last segment, or when the segment's data cannot
// be opened or positioned.
bool EnterSegment(WFDB_SEGMENT_TABLE& table, const WFDB_HEADER* master, int64_t frame)
{
    // Segments of 0 frames hold none.
    const auto holder = std::partition_point(table.Segments.begin(), table.Segments.end(),
                                             [frame](const SEGMENT_ENTRY& entry) { return entry.End() <= frame; });
    const size_t index = static_cast<size_t>(holder - table.Segments.begin());
    const bool fresh = index != table.Current || !table.Ready;
    if (fresh) {
        CloseSegment(table);
        table.Current = index;
        if (index == table.Segments.size() ||
            (table.Segments[index].Kind == SEGMENT_DATA && !OpenDataSegment(table, master, index))) {
            return false;
        }
        table.Ready = true;
    }
    const int64_t within = frame - table.Segments[index].Start;
    if (table.Open != nullptr && (within != 0 || !fresh) &&
        !GetSignalHandler(table.Open)->SeekEx(table.Open, static_cast<int>(within))) {
        CloseSegment(table);
        return false;
    }
    return true;
}

// Positions the record at frame (0 = first); at or past the segments' end
// nothing is left to read.
bool SeekRecordFrame(WFDB_SEGMENT_TABLE& table, const WFDB_HEADER* master, int64_t frame)
{
    table.Position = frame;
    if (frame >= table.Frames) {
        CloseSegment(table);
        table.Current = table.Segments.size();
        return true;
    }
    return EnterSegment(table, master, frame);
}

// A segment sample in the record signal's units.
int32_t Rescale(int32_t value, const SIGNAL_SOURCE& source)
{
    if (source.Same || value == WFDB_INVALID_SAMPLE) {
        return value;
    }
    // Rounded half up, as WFDB rounds: -1.5 gives -1.
    const double scaled = std::floor((value - source.SegmentBase) * source.Scale + 0.5) + source.RecordBase;
    if (std::isnan(scaled)) {
        return WFDB_INVALID_SAMPLE;
    }
    int32_t result = INT32_MIN;
    if (scaled >= static_cast<double>(INT32_MAX)) {
        result = INT32_MAX;
    } else if (scaled > static_cast<double>(INT32_MIN)) {
        result = static_cast<int32_t>(scaled);
    }
    return result == WFDB_INVALID_SAMPLE ? WFDB_INVALID_SAMPLE + 1 : result;
}

// Turns frames of the open segment into frames of the record.
void MapFrames(const WFDB_HEADER* master, const WFDB_SEGMENT_TABLE& table, const int32_t* in, int frames, int32_t* out)
{
    for (int f = 0; f < frames; ++f, in += table.OpenFrameSize) {
        for (long i = 0; i < master->NumberOfSignals; ++i) {
            const SIGNAL_SOURCE& source = table.Sources[static_cast<size_t>(i)];
            const int samples = SamplesOf(master->Signal[i]);
            for (int k = 0; k < samples; ++k) {
                *out++ = source.Offset < 0 ? WFDB_INVALID_SAMPLE : Rescale(in[source.Offset + k], source);
            }
        }
    }
}

// Reads up to count frames of the open segment as record frames.
int ReadOpenSegment(WFDB_SEGMENT_TABLE& table, const WFDB_HEADER* master, int32_t* out, int count)
{
    const size_t frameSize = static_cast<size_t>(WFDBFrameSize(master));
    const int chunk = std::max(1, kScratchSamples / table.OpenFrameSize);
    table.SegmentFrames.resize(static_cast<size_t>(std::min(chunk, count)) * static_cast<size_t>(table.OpenFrameSize));
    int done = 0;
    while (done < count) {
        const int want = std::min(chunk, count - done);
        const int got = WFDBNextFrameRaw(table.Open, table.SegmentFrames.data(), want);
        MapFrames(master, table, table.SegmentFrames.data(), got, out + static_cast<size_t>(done) * frameSize);
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

// Reads up to count record frames (every sample, WFDBFrameSize per frame)
// into out; returns the whole frames delivered.
int ReadRecordFrames(WFDB_HEADER* master, int32_t* out, int count)
{
    WFDB_SEGMENT_TABLE& table = *TableOf(master);
    const size_t frameSize = static_cast<size_t>(WFDBFrameSize(master));
    int done = 0;
    while (done < count) {
        if ((!table.Ready || table.Position >= table.Segments[table.Current].End()) &&
            !EnterSegment(table, master, table.Position)) {
            break;
        }
        const int64_t left = table.Segments[table.Current].End() - table.Position;
        const int want = static_cast<int>(std::min<int64_t>(count - done, left));
        int32_t* dest = out + static_cast<size_t>(done) * frameSize;
        int got = want;
        if (table.Open == nullptr) {
            std::fill_n(dest, static_cast<size_t>(want) * frameSize, WFDB_INVALID_SAMPLE);
        } else {
            got = ReadOpenSegment(table, master, dest, want);
        }
        table.Position += got;
        done += got;
        if (got < want) {
            break; // the segment's data ended early
        }
    }
    return done;
}

bool CanRead(const WFDB_HEADER* pHeader, const void* values, int count)
{
    return SegmentSignalsLoaded(pHeader) && values != nullptr && count > 0;
}

// Reads count frames and hands each signal's samples of each frame, in
// frame order, to convert(signal, samples, samplesPerFrame).
template <class CONVERT>
int ReadConverted(WFDB_HEADER* master, int count, CONVERT convert)
{
    WFDB_SEGMENT_TABLE& table = *TableOf(master);
    const int frameSize = WFDBFrameSize(master);
    const int chunk = std::max(1, kScratchSamples / frameSize);
    table.RecordFrames.resize(static_cast<size_t>(std::min(chunk, count)) * static_cast<size_t>(frameSize));
    int done = 0;
    while (done < count) {
        const int want = std::min(chunk, count - done);
        const int got = ReadRecordFrames(master, table.RecordFrames.data(), want);
        const int32_t* samples = table.RecordFrames.data();
        for (int f = 0; f < got; ++f) {
            for (long i = 0; i < master->NumberOfSignals; ++i) {
                const int n = SamplesOf(master->Signal[i]);
                convert(master->Signal[i], samples, n);
                samples += n;
            }
        }
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

int NextSampleExSegments(WFDB_HEADER* pHeader, int32_t* values, int count)
{
    if (!CanRead(pHeader, values, count)) {
        return 0;
    }
    return ReadConverted(pHeader, count, [&values](const WFDB_SIGNAL&, const int32_t* samples, int n) {
        int64_t sum = 0;
        for (int k = 0; k < n; ++k) {
            if (samples[k] == WFDB_INVALID_SAMPLE) {
                *values++ = WFDB_INVALID_SAMPLE;
                return;
            }
            sum += samples[k];
        }
        *values++ = WFDBFrameMean(sum, n);
    });
}

bool SeekExSegments(WFDB_HEADER* pHeader, int position)
{
    if (!SegmentSignalsLoaded(pHeader) || position < 0) {
        return false;
    }
    const int64_t frame = position > pHeader->NumberOfSamplesPerSignal ? 0 : position;
    return SeekRecordFrame(*TableOf(pHeader), pHeader, frame);
}

bool SeekSegments(WFDB_HEADER* pHeader, int position)
{
    if (!SegmentSignalsLoaded(pHeader) || position < 0) {
        return false;
    }
    const long frequency = pHeader->SamplingFrequency;
    int64_t frame = 0;
    if (frequency > 0 && position <= static_cast<double>(pHeader->NumberOfSamplesPerSignal) / frequency) {
        frame = static_cast<int64_t>(position) * frequency;
    }
    return SeekRecordFrame(*TableOf(pHeader), pHeader, frame);
}

} // namespace

const SIGNAL_HANDLER g_SignalHandlerSegments = {SegmentNextSample, NextSampleExSegments, SeekSegments, SeekExSegments};

bool WFDBIsMultiSegmentText(const char* text, size_t size)
{
    if (text == nullptr) {
        return false;
    }
    CHeaderLines lines(text, size);
    FIELD name;
    FIELD line;
    int count = 0;
    return lines.Next(&name, 1, count, line) && SegmentCountOf(name) >= 0;
}

WFDB_HEADER* WFDBParseRecordHeader(const char* text, size_t size, WFDB_FETCH_FILE fetch, void* context,
                                   std::string* reason)
{
    if (!WFDBIsMultiSegmentText(text, size)) {
        return WFDBParseHeader(text, size, reason);
    }
    WFDB_SEGMENT_TABLE* table = fetch != nullptr ? NewTable() : nullptr;
    if (table == nullptr) {
        Refuse(reason, fetch == nullptr ? "a multi-segment record without its files" : "out of memory");
        return nullptr;
    }
    table->Fetch = fetch;
    table->Context = context;
    return ParseMaster(text, size, table, reason);
}

WFDB_HEADER* WFDBParseHeaderOfFile(const char* filePath, const char* text, size_t size, std::string* reason)
{
    if (!WFDBIsMultiSegmentText(text, size)) {
        return WFDBParseHeader(text, size, reason);
    }
    char directory[PATH_MAX];
    WFDB_SEGMENT_TABLE* table = GetPathName(filePath, directory, sizeof directory) ? NewTable() : nullptr;
    if (table == nullptr) {
        Refuse(reason, "its folder cannot be told, or memory is short");
        return nullptr;
    }
    table->Directory = directory;
    return ParseMaster(text, size, table, reason);
}

bool IsMultiSegmentHeader(const WFDB_HEADER* pHeader)
{
    return TableOf(pHeader) != nullptr;
}

bool WFDBGetSegment(const WFDB_HEADER* pHeader, long index, WFDB_SEGMENT_INFO* pInfo)
{
    const WFDB_SEGMENT_TABLE* table = TableOf(pHeader);
    if (table == nullptr || pInfo == nullptr || index < 0 || static_cast<size_t>(index) >= table->Segments.size()) {
        return false;
    }
    const SEGMENT_ENTRY& entry = table->Segments[static_cast<size_t>(index)];
    memcpy(pInfo->Name, entry.Name, sizeof pInfo->Name);
    pInfo->Start = entry.Start;
    pInfo->Frames = entry.Frames;
    return true;
}

bool SegmentLoadSignal(const char* pathName, WFDB_HEADER* pHeader)
{
    WFDB_SEGMENT_TABLE* table = TableOf(pHeader);
    if (table == nullptr || pathName == nullptr) {
        return false;
    }
    if (table->Fetch == nullptr) {
        table->Directory = pathName;
    }
    table->Loaded = SeekRecordFrame(*table, pHeader, 0);
    return table->Loaded;
}

bool SegmentSignalsLoaded(const WFDB_HEADER* pHeader)
{
    const WFDB_SEGMENT_TABLE* table = TableOf(pHeader);
    return table != nullptr && table->Loaded;
}

int SegmentNextSample(WFDB_HEADER* pHeader, double* values, int count)
{
    if (!CanRead(pHeader, values, count)) {
        return 0;
    }
    return ReadConverted(pHeader, count, [&values](const WFDB_SIGNAL& signal, const int32_t* samples, int n) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            if (samples[k] == WFDB_INVALID_SAMPLE) {
                *values++ = kNaN;
                return;
            }
            sum += (static_cast<double>(samples[k]) - signal.ADCBaseLine) / signal.ADCGain;
        }
        *values++ = n == 1 ? sum : sum / n;
    });
}

int SegmentNextFrameRaw(WFDB_HEADER* pHeader, int32_t* samples, int count)
{
    return CanRead(pHeader, samples, count) ? ReadRecordFrames(pHeader, samples, count) : 0;
}

bool SegmentNextSampleWithoutDAC(WFDB_HEADER* pHeader, double* pSamples)
{
    if (!CanRead(pHeader, pSamples, 1)) {
        return false;
    }
    return ReadConverted(pHeader, 1, [&pSamples](const WFDB_SIGNAL&, const int32_t* samples, int n) {
               int64_t sum = 0;
               for (int k = 0; k < n; ++k) {
                   if (samples[k] == WFDB_INVALID_SAMPLE) {
                       *pSamples++ = kNaN;
                       return;
                   }
                   sum += samples[k];
               }
               *pSamples++ = static_cast<double>(sum) / n;
           }) == 1;
}

void SegmentFreeTable(WFDB_HEADER* pHeader)
{
    WFDB_SEGMENT_TABLE* table = TableOf(pHeader);
    if (table != nullptr) {
        CloseSegment(*table);
        delete table;
        pHeader->Reserved.Segments = nullptr;
    }
}

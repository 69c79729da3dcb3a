// Multi-segment WFDB records: a master header whose record line carries a
// segment count ("multi/4 2 360 3600") and whose next lines name the
// segments in order, one "name frames" line each. A segment is an ordinary
// single-segment record with its own header and signal file; "~" names a
// null segment, a gap of that many frames in which no signal is available.
// The record reads as one: frames run on from one segment into the next.
//
// Layouts:
// - Fixed: the record's signals are those of the first segment that holds
//   data; every data segment has the same signals in the same order.
// - Variable: the first segment has 0 frames and is the layout segment; its
//   header (signal lines with file "~" and format 0) names the record's
//   signals with their gains, baselines, units and descriptions. A data
//   segment carries any of them, in any order, matched by description; a
//   signal a segment lacks is invalid there. Signals of a segment that the
//   layout does not name are not read.
// In both, a segment's samples are brought to the record signal's gain and
// baseline: v' = round((v - segment baseline) x record gain / segment gain) +
// record baseline, rounded half up as WFDB rounds, so that a physical value
// stays what the segment says it is. Where gain and baseline agree the
// samples pass unchanged. A segment sample that is WFDB_INVALID_SAMPLE stays
// invalid; a rescaled value that would land on WFDB_INVALID_SAMPLE becomes
// one more.
//
// The master WFDB_HEADER (WFDBReadHeader, WFDBParseRecordHeader) describes
// the record: RecordName without the "/N", NumberOfSetments N (layout and
// null segments included), SamplingFrequency, BaseTime and BaseDate from the
// record line, NumberOfSamplesPerSignal the record line's count (the sum of
// the segments' when it writes 0), and one Signal entry per record signal:
// from the layout segment or the first data segment, with Checksum,
// InitialValue, BlockSize and ByteOffset 0 (they belong to one segment's
// file, not to the record). The signal readers (wfdb/signal.h) read it like
// any record: GetSignalHandler gives g_SignalHandlerSegments, and
// WFDBLoadSignal, WFDBNextSample, WFDBNextFrameRaw, GetNextSampleWithoutDAC,
// WFDBSeek and IsReadableHeader work on it. WFDBAttachSignalData refuses it.
//
// What the reader accepts (anything else makes the master header null):
// - at most WFDB_MAX_SEGMENTS segments, at least one, and as many segment
//   lines as the record line declares (further lines are not read);
// - segment names of 1 to WFDB_MAX_SEGMENT_NAME letters, digits, "_", "-"
//   and "." (no path separator), or "~"; frame counts 0 to INT32_MAX;
// - at least one record signal, a frame of at most WFDB_MAX_FRAME_SAMPLES;
// - every segment header readable, a single-segment header (a segment may
//   not itself be a multi-segment record), at the record's sampling
//   frequency, with the frame count of its segment line, a format the
//   signal readers read, and signals that fit the layout: in a fixed layout
//   the record's signal count, each with the record signal's samples per
//   frame; in a variable layout the samples per frame of each matched
//   signal. The layout header declares the record's signal count and has as
//   many signal lines.
// Segment headers are checked when the master is read; signal files are
// opened only while their segment is read, one at a time, so a record of
// thousands of segments holds one descriptor. A segment whose signal data
// cannot be opened or ends before its frame count ends the record's data
// there (the reads return what was delivered, as a short signal file does);
// a seek past it makes the rest readable again. Checksums are not verified.
//
// Threads: no process-wide state. A master header, with its open segment,
// is used by one thread at a time; the fetch function is called on the
// thread that reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wfdb/header.h"
#include "wfdb/signal.h"

// Most segments a master header may declare.
#define WFDB_MAX_SEGMENTS 65536
// Longest segment name, in characters.
#define WFDB_MAX_SEGMENT_NAME 63

// Supplies the bytes of a file that a multi-segment record needs: a segment
// header ("ms_0001.hea", the segment name and ".hea") or a signal file as a
// segment header names it ("ms_0001.dat"). Sets *data and *size and returns
// true when the file exists; the bytes must stay valid until the master
// header is released. False when there is no such file.
typedef bool (*WFDB_FETCH_FILE)(void* context, const char* fileName, const unsigned char** data, size_t* size);

// One segment of a multi-segment record.
struct WFDB_SEGMENT_INFO {
    char Name[WFDB_MAX_SEGMENT_NAME + 1];   // segment record name, "~" for a null segment
    int64_t Start;                          // its first frame in the record
    int64_t Frames;                         // its length in frames (0 for a layout segment)
};

// True when the first line of text that carries something is a master
// header's record line: its first field is a name, a "/" and a decimal
// segment count.
bool WFDBIsMultiSegmentText(const char* text, size_t size);

// Parses header text in memory (size bytes, need not be terminated): a
// single-segment header as WFDBParseHeader does, or a master header whose
// segment headers and signal files come from fetch(context, ...). fetch and
// context stay in the header and must stay valid until it is released;
// WFDBLoadSignal then takes the signal files from fetch and ignores its
// directory. Null when the text does not parse, when a master header breaks
// one of the rules above, or when memory is short; a master header needs
// fetch (null fetch: null). When the text is refused and reason is not null,
// *reason tells why, naming the segment at fault and how: missing ("segment
// 2 'b': its header 'b.hea' is missing"), a loop ("segment 1 'a' is the
// record itself: a loop"; a segment whose own segments name the record), a
// count beyond the limits ("it declares 1000000000 segments; ..."), or a
// segment that does not fit the record.
WFDB_HEADER* WFDBParseRecordHeader(const char* text, size_t size, WFDB_FETCH_FILE fetch, void* context,
                                   std::string* reason = nullptr);

// As WFDBParseRecordHeader for the text of the header file filePath, whose
// segment headers are files in that file's directory ("name.hea"). The
// directory of WFDBLoadSignal is where the segments' files are found later.
// WFDBReadHeader reads through this.
WFDB_HEADER* WFDBParseHeaderOfFile(const char* filePath, const char* text, size_t size,
                                   std::string* reason = nullptr);

// True when pHeader is the master header of a multi-segment record.
bool IsMultiSegmentHeader(const WFDB_HEADER* pHeader);

// Segment index (0 to NumberOfSetments - 1) of a multi-segment record into
// pInfo. False, touching nothing, for another header, an index out of range
// or a null pInfo.
bool WFDBGetSegment(const WFDB_HEADER* pHeader, long index, WFDB_SEGMENT_INFO* pInfo);

// The reader of multi-segment records; each function refuses (0, false) a
// header that is not a loaded master header.
extern const SIGNAL_HANDLER g_SignalHandlerSegments;

// ---- the signal readers' and header reader's hooks (wfdb/signal.cpp, header.cpp)

// WFDBLoadSignal of a master header: the segments' files are in pathName
// (unless they come from a fetch function); opens the segment of frame 0
// and positions the record there. False when that segment cannot be
// opened; the record then reads nothing until a load succeeds.
bool SegmentLoadSignal(const char* pathName, WFDB_HEADER* pHeader);

// True when SegmentLoadSignal succeeded on the master header.
bool SegmentSignalsLoaded(const WFDB_HEADER* pHeader);

// WFDBNextSample, WFDBNextFrameRaw and GetNextSampleWithoutDAC of a master
// header; same contracts, with invalid samples as wfdb/signal.h says.
int SegmentNextSample(WFDB_HEADER* pHeader, double* values, int count);
int SegmentNextFrameRaw(WFDB_HEADER* pHeader, int32_t* samples, int count);
bool SegmentNextSampleWithoutDAC(WFDB_HEADER* pHeader, double* pSamples);

// Closes the open segment and releases the segment table of a master header
// (WFDBFreeHeader); any other header is left alone.
void SegmentFreeTable(WFDB_HEADER* pHeader);

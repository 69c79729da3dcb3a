// The WFDB record header: the in-memory description of a record and its
// signals, the reader that fills it from a ".hea" file or from header text in
// memory, and two small toolkit utilities (record start time, approximate
// greatest common divisor).
//
// The toolkit reads single-segment records whose usable signals all lie in
// the first signal's file, in any uncompressed WFDB format (8, 16, 24, 32,
// 61, 80, 160, 212, 310, 311; wfdb/signal.h), and multi-segment records made
// of such segments (wfdb/segment.h). The other fields of the header are
// parsed and stored but not acted on.
//
// Threads: the reader keeps no process-wide state, so headers may be read on
// several threads at once. One header is used by one thread at a time; its
// embedded reader state is not locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "wfdb/byte_source.h"

// One signal line of a header.
struct WFDB_SIGNAL {
    char FileName[256];        // signal file as written, e.g. 100.dat
    int32_t Format;            // storage format (wfdb/signal.h lists the readable ones)
    int32_t SamplesPerFrame;   // at least 1; 1 when not given
    int32_t Skew;              // in frames (written skew / SamplesPerFrame, rounded); the readers deskew
    int32_t ByteOffset;        // offset of the first sample in the file; at least 0
    double ADCGain;            // ADC units per physical unit; 200 when not given or zero
    int32_t ADCBaseLine;       // ADC value of physical zero: "(n)" after the gain, else ADCZero
    char ADCUnit;              // first character of the unit after the gain's "/": 'm', 'u', ...; 0 if none
    char Reserved[3];          // always zero
    int32_t ADCResolution;     // bits; when not written, 8/16/12/10 by format (0 for 16 and others)
    int32_t ADCZero;
    int32_t InitialValue;      // first sample (format 8 builds on it); ADCZero when not given
    int32_t Checksum;          // 16-bit sum of the signal's samples, as written
    int32_t BlockSize;
    char Description[16];      // rest of the line, at most 15 characters, no trailing blanks
};

// Reader state kept with a record; private to the toolkit.
struct WFDB_ANNOTATION_STATE {
    uint16_t Word;     // first word of the next annotation, already read; 0 at the end
    uint32_t Time;     // running time in the file's ticks
    uint16_t Channel;  // current channel
    uint16_t Number;   // current annotation number
    bool Leading;      // no annotation delivered yet: the definition table may still follow
    double Resolution; // ticks per second from the "## time resolution" note; 0 when none
    char Labels[64][16]; // mnemonics the file defines, by code; empty where it defines none
};

struct WFDB_SEGMENT_TABLE; // wfdb/segment.cpp

// A place in an annotation stream that a seek can start from: the stream
// state just before an annotation (wfdb/annotation.h, WFDBAnnotationSeekFrame).
struct WFDB_ANNOTATION_MARK {
    int64_t Offset; // bytes of the source read (its first word already read)
    uint32_t Time;  // running time in ticks before it
    uint16_t Word;
    uint16_t Channel;
    uint16_t Number;
};

// Reader state of one signal entry.
struct WFDB_SIGNAL_STATE {
    int32_t Previous;    // format 8: the signal's last sample read (InitialValue before the first)
    bool ChecksumGiven;  // the signal line gave a checksum
};

struct WFDB_READER_STATE {
    WFDB_BYTE_SOURCE SignalSource;        // the open signal file (or buffer)
    int32_t HeldSamples[2];               // formats 212, 310, 311: samples of the last group read that
    int32_t HeldCount;                    // are still to be delivered, the next one at HeldCount - 1
    bool SampleCountMissing;              // the record line gave no sample count, or 0
    WFDB_SIGNAL_STATE* SignalState;       // one per Signal entry, in the header's block
    WFDB_BYTE_SOURCE AnnotationSource;    // the open annotation file (or buffer)
    WFDB_ANNOTATION_STATE Annotation;     // position in the annotation stream
    WFDB_ANNOTATION_MARK* AnnotationMarks; // the stream's seek index (malloc), in stream order; null
    int32_t AnnotationMarkCount;          // until a seek reads past its first marks
    int32_t AnnotationMarkRoom;
    int32_t AnnotationSinceMark;          // annotations read past the last mark
    WFDB_SEGMENT_TABLE* Segments;         // multi-segment record: its segments and their reader; else null
    int32_t* SkewRing;                    // skewed signals: the stored frames a deskewed frame takes
    int32_t SkewMax;                      // (SkewMax + 1 of SkewFrameSize samples, from SkewHead on,
    int32_t SkewFrameSize;                // SkewFilled of them read); null and 0 without skew
    int32_t SkewHead;
    int32_t SkewFilled;
};

// One record. Allocated as one zero-filled block (WFDBReadHeader,
// WFDBAllocHeader) and released with WFDBFreeHeader.
struct WFDB_HEADER {
    char RecordName[256];              // from the record line, cut at its first "/"
    int32_t NumberOfSetments;          // segments of a multi-segment record (wfdb/segment.h); else 0
    long NumberOfSignals;              // usable entries in Signal
    long SamplingFrequency;            // integer part of the written frequency
    int32_t CounterFrequency;          // integer part; SamplingFrequency when not given or not positive
    int32_t BaseCounter;               // integer part of the base counter value; 0 when not given
    long NumberOfSamplesPerSignal;     // frames, as written; see WFDBParseHeader when not given
    double ExactSamplingFrequency;     // the frequency as written (257.5), 250 when not given
    int64_t WrittenSamplesPerSignal;   // the record line's frame count as written (NumberOfSamplesPerSignal
                                       // saturates at LONG_MAX, 2^31 - 1 where long has 32 bits)
    char BaseTime[16];                 // hh:mm:ss[.fraction] as written, or empty
    char BaseDate[16];                 // dd/mm/yyyy as written, or empty
    WFDB_READER_STATE Reserved;        // toolkit state; nothing outside the toolkit reads it
    WFDB_SIGNAL* Signal;               // NumberOfSignals entries (room for one spare), in this block
};

// Largest header file the reader accepts (headers are a few kilobytes).
#define WFDB_MAX_HEADER_BYTES (1u << 20)

// Reads the header file filePath. Returns a new header that the caller owns
// and releases with WFDBFreeHeader, or null when the file cannot be opened or
// read, is larger than WFDB_MAX_HEADER_BYTES, or the text does not parse (see
// WFDBParseHeader). The file is closed before the call returns. A master
// header of a multi-segment record is read with its segment headers from the
// same directory (WFDBParseHeaderOfFile, wfdb/segment.h). When the text is
// refused for a reason other than being no header at all, and reason is not
// null, *reason tells why, naming the line or the segment at fault ("line 1:
// the sampling frequency '-360' is negative").
WFDB_HEADER* WFDBReadHeader(const char* filePath, std::string* reason = nullptr);

// Parses header text in memory (size bytes, need not be terminated).
// Comment lines ("#" as first non-blank character) and blank lines are
// skipped anywhere, also before the record line; lines end at LF or CR.
// The record line is
//   name[/segments] signals [frequency[/counter[(base)]] [samples [time [date]]]]
// and needs the name and the number of signals (a field that starts with a
// number), else the result is null. The name is cut at its "/". A missing
// frequency, or one of 0, is 250 Hz, as WFDB has it; a negative one makes the
// result null. Numbers are read from each field's leading digits and their
// integer parts kept. A sample count that is 0 or missing means "to the
// end of the signal data": NumberOfSamplesPerSignal is 0 until a signal
// source is opened (wfdb/signal.h), which sets it to the whole frames the
// data holds; such a record has no checksums to verify.
// Signal lines follow until as many usable signals as declared are stored. A
// signal entry is usable when its file name contains ".dat", fits in
// FileName, and is the same file as the first usable signal's (signals of
// other files are dropped: the readers read one file). NumberOfSignals counts
// the usable entries (it may be 0). Null also when the header cannot be
// allocated. The text of a master header (wfdb/segment.h) gives its record
// line alone, without signals (its segment lines name no ".dat" file) and
// with NumberOfSetments 0: WFDBParseRecordHeader reads it with its segments.
// When the text is refused for a reason other than being no header at all,
// and reason is not null, *reason tells why (else it is left alone).
WFDB_HEADER* WFDBParseHeader(const char* text, size_t size, std::string* reason = nullptr);

// Parses one signal line (its text up to a LF, CR or NUL) into pSignal, which
// the caller has zero-filled. Fields the line does not give keep their
// defaults: gain 200, samples per frame 1, initial value the ADC zero, and,
// when the line ends after the gain, the resolution of the format (8 for 80,
// 16 for 160, 12 for 212, 10 for 310 and 311). The description is the rest of
// the line after the block size,
// at most 15 characters, without trailing blanks. A null argument is ignored.
void ReadHeaderSignal(const char* pszSignalLine, WFDB_SIGNAL* pSignal);

// A new zero-filled header with room for signalCount signal entries plus one
// spare, with their reader state (signalCount below 0 counts as 0),
// NumberOfSignals 0; null when it cannot be allocated. For code that builds a
// record description itself.
WFDB_HEADER* WFDBAllocHeader(long signalCount);

// Closes the header's signal and annotation files, if open, and releases it
// (a multi-segment record: with its open segment). Null is ignored.
void WFDBFreeHeader(WFDB_HEADER* pHeader);

// Releases a block that the toolkit allocated for a caller (malloc family).
void WFDBMemFree(void* data);

// Nonzero when the header is non-null, its signal data is open and its first
// signal's format has a sample reader (GetSignalHandler), or, for a
// multi-segment record, when WFDBLoadSignal has opened it; else 0.
int IsReadableHeader(const WFDB_HEADER* pHeader);

// The open signal file, or null (also for a signal buffer in memory).
FILE* GetSignalFile(const WFDB_HEADER* pHeader);

// The open annotation file, or null (also for annotations in memory).
FILE* GetAnnotationFile(const WFDB_HEADER* pHeader);

// The record's start as calendar time, from BaseTime (%d:%d:%d) and BaseDate
// (%d/%d/%d; 1 January 1900 when empty), taken as local time without
// daylight saving. 0 for a null header or when the time cannot be represented.
time_t GetRecordTime(const WFDB_HEADER* pHeader);

// Approximate greatest common divisor of two positive real numbers, within a
// tolerance of 0.001 times the smaller: gcd(250, 200) = 50,
// gcd(0.5, 0.2) = 0.1. 0 when either argument is not a positive finite
// number (there is no common divisor to find).
double gcd(double x, double y);

// ---- A header as written, every field kept (the Python binding's rdheader)
//
// The reader above keeps what the toolkit acts on: the signals of the first
// signal file, descriptions of 15 characters, the first letter of a unit,
// skews in frames. The text below keeps every line as written, for callers
// that show a header whole. Both are read by the same line and field
// parsers, so they agree on every value they share.

// One signal line as written. A field the line does not give keeps the
// value the reader above gives it, and its Given flag is false.
struct WFDB_SIGNAL_TEXT {
    WFDB_SIGNAL Signal;          // as ParseSignalLine fills it (FileName cut at 255 characters)
    std::string FileName;        // the file as written, whole
    std::string Units;           // the text after the gain's "/", whole; empty when none
    std::string Description;     // the rest of the line after the block size, whole, no trailing blanks
    int32_t WrittenSkew;         // the skew as written, in samples (Signal.Skew is in frames)
    bool SkewGiven;              // ":skew" was written
    bool ByteOffsetGiven;        // "+offset" was written
    bool GainGiven;              // a gain field was written (Signal.ADCGain is 200 for 0 too)
    bool BaselineGiven;          // "(baseline)" was written
    bool ResolutionGiven, ZeroGiven, InitialValueGiven, ChecksumGiven, BlockSizeGiven;
};

struct WFDB_HEADER_TEXT {
    std::string RecordName;      // the record line's name, without "/segments"
    long Segments;               // the record line's segment count; 0 for a single-segment record
    long Signals;                // the record line's signal count
    double Frequency;            // frames per second as written; 250 when not given (or 0)
    bool FrequencyGiven;
    double CounterFrequency;     // as written; 0 when not given
    double BaseCounter;          // as written; 0 when not given
    int64_t Samples;             // the frame count as written; 0 when not given
    std::string BaseTime;        // as written, or empty
    std::string BaseDate;
    std::vector<WFDB_SIGNAL_TEXT> SignalLines;                     // single-segment: each signal line
    std::vector<std::pair<std::string, int64_t>> SegmentLines;     // multi-segment: name and frames
    std::vector<std::string> Comments;                             // each comment line after its "#", trimmed
};

// Reads header text (size bytes) into *pText: the record line, then as many
// signal lines (or segment lines) as it declares, and every comment line
// wherever it stands. False, with *reason telling why when reason is not
// null, when there is no record line, it declares fewer lines than follow
// ("the record line declares 2 signals, the header describes 1"), or the
// frequency is negative.
bool WFDBParseHeaderText(const char* text, size_t size, WFDB_HEADER_TEXT* pText, std::string* reason = nullptr);

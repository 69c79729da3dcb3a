// EDF recordings (European Data Format, version "0", EDF+ included) to WFDB
// records, read as PhysioNet's edf2mit and EDFlib read them: a format-16
// signal file holding the stored 16-bit values unchanged and a header with
// each signal's gain, baseline, unit, resolution, label, initial value and
// checksum, at a common frame rate, with several samples per frame for
// faster signals. The header's record line carries the EDF start time and
// date as base time and date.
//
// Frames: a data record holds as many frames as the greatest common divisor
// of its signals' samples per record, so any record duration converts (0.7-s
// records of 7 and 3 samples give one frame of 7 and 3 samples, 1.42857 Hz,
// written as "%.12g"); a duration of 0, which EDF+ gives annotation-only
// files, is taken as 1 s, as edf2mit takes it.
//
// EDF+ annotation signals (label "EDF Annotations") hold text, not samples:
// they are left out of the record (neither header nor signal file holds
// them) and take no part in the frame rate. Their annotations (the TALs:
// onset, duration and texts) are written beside the record as the WFDB
// annotation file R.atr (EDFWriteAnnotations). A file whose only signals are
// annotation signals becomes an annotation-only record: a header of no
// signals (frames at the annotation signal's rate, as edf2mit counts them)
// and its annotations, without a signal file.
//
// Record names: the EDF file's name without its extension, whole, each
// character that a WFDB record name cannot hold (other than a letter, digit
// or underscore) turned into "_": "ECG 12-lead.edf" is record ECG_12_lead.
//
// The header parsing and the planning of a conversion work on memory, so
// that they can be tested and fuzzed without files; the converter streams the
// data one data record at a time, and writes the header after the signal
// file, from the initial values and checksums kept while it was written.
//
// Threads: no process-wide state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wfdb/aha2mit.h"

// The converter's revision: raised whenever it writes a record differently
// (2: annotation signals left out, base time, initial values and checksums;
// 3: frames of any record duration, annotation files, annotation-only
// records, whole record names, a partly written last data record kept),
// so that a record converted by an earlier revision can be told apart.
#define EDF_CONVERTER_REVISION 3

#define EDF_FIXED_HEADER_SIZE 256u
#define EDF_SIGNAL_HEADER_SIZE 256u
// The signal count field has four digits.
#define EDF_MAX_SIGNALS 9999L
// Largest data record converted (bytes of all signals' samples).
#define EDF_MAX_RECORD_BYTES (64u << 20)

// The fixed header as stored: ASCII fields padded with blanks.
struct EDF_HEADER {
    char DataFormat[8];                         // "0" and seven blanks
    char PatientID[80];
    char RecordingID[80];                       // EDF+: "Startdate dd-MMM-yyyy ..."
    char RecordingDate[8];                      // dd.mm.yy
    char RecordingTime[8];                      // hh.mm.ss
    char NumberOfBytesInHeaderRecord[8];        // not used: 256 x (1 + signals)
    char FreeSpace[44];
    char NumberOfDataRecords[8];                // -1: unknown (read to the end)
    char DurationOfEachDataRecordInSeconds[8];  // real
    char NumberOfSignals[4];
};

// One signal's header. In the file each field is stored for every signal
// before the next field.
struct EDF_SIGNSAL {
    char Label[16];
    char TransducerType[80];
    char PhysicalDimension[8];   // unit, e.g. uV, mV
    char PhysicalMinimum[8];     // real
    char PhysicalMaximum[8];     // real
    char DigitalMinimum[8];      // integer
    char DigitalMaximum[8];      // integer
    char Prefiltering[80];
    char NumberOfSamplesPerRecord[8];  // integer
    char FreeSpace[32];
};

static_assert(sizeof(EDF_HEADER) == EDF_FIXED_HEADER_SIZE, "EDF fixed header layout");
static_assert(sizeof(EDF_SIGNSAL) == EDF_SIGNAL_HEADER_SIZE, "EDF signal header layout");

// The signal entries that follow the fixed header in a header block.
inline EDF_SIGNSAL* EDFSignals(EDF_HEADER* header)
{
    return reinterpret_cast<EDF_SIGNSAL*>(header + 1);
}
inline const EDF_SIGNSAL* EDFSignals(const EDF_HEADER* header)
{
    return reinterpret_cast<const EDF_SIGNSAL*>(header + 1);
}

// Replaces the trailing blanks of a field of size characters by NUL, from
// its last character back to the first character that is not a blank. A
// field that fills its width keeps no terminating NUL. Null is ignored.
void TrimString(char* psz, size_t size);

// True when the signal is an EDF+ annotation signal: its label, without its
// padding, is "EDF Annotations".
bool EDFIsAnnotationSignal(const EDF_SIGNSAL& signal);

// The record's start as a WFDB header writes it: baseTime "hh:mm:ss" from
// RecordingTime ("hh.mm.ss"), baseDate "dd/mm/yyyy" from RecordingDate
// ("dd.mm.yy": years 85 to 99 are 19yy, the others 20yy), or, when the
// recording field begins with a valid "Startdate dd-MMM-yyyy" (EDF+, which
// may give the year in RecordingDate as "yy"), from that date. Each is empty
// when its field is not a valid time or date; the date is empty whenever the
// time is (a WFDB header gives a date only after a time).
void EDFBaseTime(const EDF_HEADER* header, char baseTime[9], char baseDate[11]);

// The signal count of a fixed header (its NumberOfSignals field, a decimal
// integer, trailing blanks or NULs allowed); -1 when the field is not such a
// number.
long EDFSignalCount(const EDF_HEADER* header);

// Parses the EDF header at the start of data (size bytes): the fixed header,
// then 256 bytes per signal. Returns a new block, released with free(): the
// EDF_HEADER followed by its signals' EDF_SIGNSAL entries, every field with
// its trailing blanks turned into NULs. Null when the data is shorter than
// the header, the version is not "0" and seven blanks, the signal count is
// not a number from 1 to EDF_MAX_SIGNALS, or the block cannot be allocated.
EDF_HEADER* EDFParseHeader(const unsigned char* data, size_t size);

// Reads the header of the EDF file pFile (open for reading at its start) and
// parses it as EDFParseHeader does; the file is left at the first data
// record. Null as for EDFParseHeader, also on a short read or a null file.
EDF_HEADER* ReadHeader(FILE* pFile);

// The record's common frame rate in hertz: each signal's samples per data
// record divided by the data record's duration, combined by the approximate
// greatest common divisor (gcd of wfdb/header.h); annotation signals do not
// count. 0 when there is no other signal or a field needed is not a valid
// number (duration not above 0, samples per record below 1).
double CalcSamplingFrequency(const EDF_HEADER* pHeader);

// What the converter writes for one signal.
struct EDF_SIGNAL_PLAN {
    size_t RecordOffset;       // bytes from a data record's start to the signal's first sample
    int32_t SamplesPerRecord;  // stored samples per data record
    int32_t SamplesPerFrame;   // of the WFDB record
    double Gain;               // ADC units per physical unit
    int32_t BaseLine;          // ADC value of physical zero, rounded to the nearest
    int32_t Zero;              // (digital maximum + minimum + 1) / 2
    int32_t Resolution;        // bits: halvings of the digital range while above 1
    char Unit[9];              // physical dimension, blanks inside it turned to "_"; may be empty
    char Label[17];            // label without its padding, control characters turned to "_"
};

// Where an annotation signal lies in a data record.
struct EDF_ANNOTATION_SIGNAL {
    size_t RecordOffset;       // bytes from a data record's start
    size_t Bytes;              // its bytes in a data record (two a sample)
};

// A checked conversion of one EDF header.
struct EDF_PLAN {
    long Signals;              // signals written: the EDF signals less the annotation signals (may be 0)
    double SamplingFrequency;  // frames per second of the WFDB record
    long DataRecords;          // declared data records; -1 when unknown
    long FramesPerRecord;      // frames per data record
    double RecordDuration;     // seconds of a data record (a duration of 0 taken as 1)
    double AnnotationRate;     // ticks per second of the annotation file: the highest signal rate
    size_t RecordBytes;        // bytes of one data record, every EDF signal's samples
    size_t FrameBytes;         // bytes of the frames made of one data record (signals written only)
    size_t LastBlockOffset;    // bytes from a data record's start to the last EDF signal's samples
    char BaseTime[9];          // hh:mm:ss, or empty (EDFBaseTime)
    char BaseDate[11];         // dd/mm/yyyy, or empty
    EDF_SIGNAL_PLAN* Signal;   // Signals entries, released by EDFFreePlan
    long Annotations;          // annotation signals
    EDF_ANNOTATION_SIGNAL* Annotation; // Annotations entries, released by EDFFreePlan
};

// Works out and checks the conversion of header. False (plan all zero) when
// the record cannot be converted exactly: a field that is not a number (of
// an annotation signal, only its samples per record are read), a data-record
// duration below 0, samples per record below 1, a digital maximum not above
// the minimum, equal physical limits, a data record above
// EDF_MAX_RECORD_BYTES, a frame rate or an annotation rate that is no
// positive finite number, a baseline outside the 32-bit range, or memory.
bool EDFMakePlan(const EDF_HEADER* header, EDF_PLAN* plan);

// Releases the plan's arrays; the plan becomes all zero.
void EDFFreePlan(EDF_PLAN* plan);

// Reorders one data record (plan.RecordBytes bytes: each EDF signal's
// samples in turn) into frames (plan.FrameBytes bytes: frame by frame, each
// written signal's samples of the frame in signal order; annotation signals
// are left out). Values stay unchanged. checks, when not null, holds
// plan.Signals entries that count every sample written (WFDBCheckSample).
void EDFFrameDataRecord(const EDF_PLAN& plan, const unsigned char* record, unsigned char* frames,
                        WFDB_SIGNAL_CHECK* checks = nullptr);

// Writes the WFDB header of a converted record named name with frames frames
// to file: the record line (with the plan's base time and date when known),
// then a line per written signal with the initial value and checksum of
// checks (plan.Signals entries; null writes 0 for both). True when it was
// formatted (write errors show on the file).
bool EDFWriteHeader(FILE* file, const EDF_PLAN& plan, const char* name, long frames,
                    const WFDB_SIGNAL_CHECK* checks);

// One annotation of an EDF+ annotation signal: a text of a TAL
// ("+31.5\x1510\x14Apnea\x14\0": onset +31.5 s, duration 10 s, text Apnea).
struct EDF_ANNOTATION {
    double Onset;              // seconds from the start of the file
    std::string OnsetText;     // as written, sign included ("+31.5")
    std::string DurationText;  // as written; empty when the TAL gives none
    std::string Text;          // the text's bytes (UTF-8 in EDF+)
};

// Appends the annotations of the TALs in bytes (size bytes of one
// annotation signal of a data record) to annotations, in their order. A TAL
// is onset [0x15 duration] 0x14, then texts each ended by 0x14, then 0x00;
// empty texts (the time-keeping TAL's) give no annotation. Reading stops at
// the first TAL that is not well formed (an onset that is no signed
// decimal number, a duration that is no decimal number, a TAL without its
// 0x14 or its closing 0x00) and at the end of the bytes; the annotations of
// the TALs before it are kept. False when it stopped at such a TAL, true when
// every TAL read was well formed.
bool EDFParseAnnotations(const unsigned char* bytes, size_t size, std::vector<EDF_ANNOTATION>& annotations);

// Writes annotations as a WFDB annotation file (MIT format) to file: the
// definition table as WFDB's wrann writes it, a "## time resolution: F" note
// (F = rate, "%.12g") closed by the null annotation, then each annotation as
// a comment annotation (NOTE, code 22) at its onset in ticks of rate
// (rounded to the nearest; an onset before the start of the file at 0), in
// the order of their times (annotations of one time in their order), with
// the text "ONSET DURATION TEXT" ("+31.5 10 Apnea"; "-" for no duration),
// cut to WFDB's 255 bytes at a UTF-8 character's start. Annotations whose
// tick does not fit in 31 bits are left out. True when it was formatted
// (write errors show on the file).
bool EDFWriteAnnotations(FILE* file, const std::vector<EDF_ANNOTATION>& annotations, double rate);

// The text an EDF annotation's WFDB annotation carries (EDFWriteAnnotations).
std::string EDFAnnotationText(const EDF_ANNOTATION& annotation);

// The WFDB record name of the EDF file filePath: its file name without its
// last extension, each character other than a letter, digit or underscore
// turned into "_". False (name empty) when that is empty or does not fit in
// size characters.
bool EDFRecordName(const char* filePath, char* name, size_t size);

// MakeOutputRecord for an EDF file: the record named by EDFRecordName.
bool MakeEDFOutputRecord(const char* filePath, const char* destFolder, WFDB_OUTPUT_RECORD* record);

// Converts the EDF file filePath (extension ".edf" in any case) into the
// record R (EDFRecordName) in destFolder (an existing folder): R.dat
// (format 16, annotation signals left out; none for an annotation-only
// record, whose old R.dat is removed), then R.hea, then R.atr with the
// file's EDF+ annotations (an old R.atr is removed when it has none).
// Existing files of those names are replaced. At most as many data records
// as the header declares are converted; a last data record that the file
// holds only in part is kept, as edf2mit keeps it, when the file reaches
// into its last signal's samples (the samples missing are written as
// -32768, WFDB's invalid value of format 16, which the readers take as
// missing), and dropped otherwise. The header counts the frames written.
// True when the files were written. False, with no file of the record left
// behind, when the extension is wrong, the record name is empty, a path does
// not fit in 256 characters, the file cannot be read, its header is refused
// (ReadHeader, EDFMakePlan), memory is short, the frame count exceeds the
// range of a long, or an output file cannot be written.
bool WFDBConvertEDF(const char* filePath, const char* destFolder);

// The conversion itself; WFDBConvertEDF returns its result.
bool edf2mit(const char* filePath, const char* destFolder);

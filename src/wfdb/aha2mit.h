// AHA ECG database records in their text form (one sample pair per line) to
// WFDB records: a format-212 signal file and its header, written into a
// destination folder under the record's name. Also the small pieces of
// record writing that the toolkit's converters and the noise stress test
// share: creating an output file, packing format-212 sample pairs, keeping a
// signal's initial value and checksum as its samples are written, checking
// that a record name can be written into a header.
//
// Every header these writers make is a complete WFDB header: each signal
// line carries the signal's initial value (its first stored sample) and its
// checksum (the sum of all its stored samples modulo 2^16, written as a
// signed 16-bit number), so that WFDB's own tools read the record without a
// checksum error. The header is written after the samples, from sums kept
// while they were written.
//
// Threads: no process-wide state; conversions of different files may run on
// different threads (two conversions into the same record race on its files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/file_util.h"

// ---- AHA text -----------------------------------------------------------------

// ADC values of an AHA text record: 250 frames per second, 400 units per mV.
#define AHA_SAMPLING_FREQUENCY 250
#define AHA_ADC_GAIN 400

// Characters of a line that are parsed; the rest of a longer line is ignored
// (sample lines are about fifteen characters long).
#define AHA_LINE_SIZE 128u

// Parses one sample line (length characters, no line end): a decimal integer
// (signal 0), ",", a decimal integer (signal 1), ",", a double quote and one
// more character (the beat label, discarded). Blanks may precede each integer;
// everything after the label is ignored. Integers beyond the 32-bit range are
// saturated (only their low 12 bits are stored). True when the line matches.
bool AHAParseLine(const char* line, size_t length, int32_t* a, int32_t* b);

// Receives each sample pair of the text; false stops the conversion.
typedef bool (*AHA_PAIR_SINK)(void* context, int32_t a, int32_t b);

// Splits AHA text into lines as it is fed, block by block. Lines end at CR or
// LF; empty lines are skipped; the last line counts without a line end (see
// AHATextFinish).
struct AHA_TEXT_READER {
    char Line[AHA_LINE_SIZE];  // the line being assembled (its first AHA_LINE_SIZE - 1 characters)
    size_t Length;             // characters of the line so far (may exceed what Line holds)
    long Lines;                // sample lines delivered
    int32_t First[2];          // values of the first sample line; 0 before it
    bool Failed;               // a malformed line was met, or the sink refused
};

// Starts a reader (all zero).
void AHATextBegin(AHA_TEXT_READER& reader);

// Feeds size bytes of the text; every complete sample line goes to sink.
// False once a line is malformed or the sink returned false (later calls
// then do nothing and return false).
bool AHATextFeed(AHA_TEXT_READER& reader, const unsigned char* data, size_t size, AHA_PAIR_SINK sink,
                 void* context);

// Ends the text: delivers a last line that had no line end. False as for
// AHATextFeed.
bool AHATextFinish(AHA_TEXT_READER& reader, AHA_PAIR_SINK sink, void* context);

// Converts the AHA text file filePath (extension exactly ".txt") into the
// WFDB record R in destFolder (an existing folder), where R is the file name
// without its extension, cut to 15 characters: R.dat (format 212, the two
// signals interleaved, one byte triple per line) and then R.hea (2 signals,
// 250 Hz, gain 400(0), resolution 12, zero 0, each signal's first stored
// value as initial value and the checksum of its stored values, descriptions
// ECG0 and ECG1). The stored values are the low 12 bits of the line's
// numbers, read as two's complement (4096 is stored, and counted, as 0).
// Existing files of those names are replaced.
// True when both files were written. False, with neither file left behind,
// when the extension is not ".txt", the record name is empty or holds blanks,
// a path does not fit in 256 characters, the input cannot be read, a line is
// malformed, or an output file cannot be created or written.
bool WFDBConvertAHA(const char* filePath, const char* destFolder);

// The conversion itself; WFDBConvertAHA returns its result.
bool ahaecg2mit(const char* filePath, const char* destFolder);

// ---- record writing shared by the toolkit -------------------------------------

// A file the toolkit writes: written under a temporary name in its folder
// (created new, never through a symbolic link) and given its real name only
// when complete, so that a failed or interrupted write never leaves a cut
// file under that name, and a symbolic link at that name is replaced, never
// followed.
struct WFDB_OUTPUT_FILE {
    FILE* File;                          // written to with stdio; null when not open
    char Path[PULX_PATH_SIZE];           // the file's real name
    char Temporary[PULX_PATH_SIZE + 32]; // the name it is written under
    bool Exclusive;                      // the real name must not exist yet
};

// Creates the temporary file for path, for writing raw bytes with a 64 KiB
// buffer. exclusive: path must not exist yet (nor a symbolic link of that
// name), at creation nor when the file is given its name; otherwise an
// existing file of that name is replaced. False, with out.File null, when
// path is null, empty or too long, or the file cannot be created.
bool WFDBCreateOutputFile(WFDB_OUTPUT_FILE& out, const char* path, bool exclusive);

// Closes the file and, when every byte written to it reached it, gives it its
// real name; true then. Otherwise (a write or the close failed, or an
// exclusive name has appeared meanwhile) the temporary file is removed and
// the result is false. A file not open gives false.
bool WFDBCloseOutputFile(WFDB_OUTPUT_FILE& out);

// Closes the file and removes it, leaving whatever its real name held: for a
// write that failed half-way. A file not open is ignored.
void WFDBDiscardOutputFile(WFDB_OUTPUT_FILE& out);

// WFDBCloseOutputFile when ok, else WFDBDiscardOutputFile; true when the file
// was closed and named.
inline bool WFDBFinishOutputFile(WFDB_OUTPUT_FILE& out, bool ok)
{
    if (ok) {
        return WFDBCloseOutputFile(out);
    }
    WFDBDiscardOutputFile(out);
    return false;
}

// Bytes 0..2 of a format-212 pair: the low 12 bits of a and b.
inline void PackFormat212(int32_t a, int32_t b, unsigned char out[3])
{
    out[0] = static_cast<unsigned char>(a & 0xFF);
    out[1] = static_cast<unsigned char>(((a >> 8) & 0x0F) | (((b >> 8) & 0x0F) << 4));
    out[2] = static_cast<unsigned char>(b & 0xFF);
}

// The value a format-212 sample holds: the low 12 bits of value, two's
// complement.
inline int32_t Format212Value(int32_t value)
{
    const int32_t low = value & 0xFFF;
    return low >= 0x800 ? low - 0x1000 : low;
}

// A signal's initial value and checksum, kept while its samples are written.
// Start with all zero (WFDB_SIGNAL_CHECK{}).
struct WFDB_SIGNAL_CHECK {
    int32_t InitialValue;  // the first sample written; 0 before it
    uint16_t Sum;          // the samples written, summed modulo 2^16
    bool Started;          // a sample has been written
};

// Counts one stored sample (the value as it reads back from the file).
inline void WFDBCheckSample(WFDB_SIGNAL_CHECK& check, int32_t value)
{
    if (!check.Started) {
        check.InitialValue = value;
        check.Started = true;
    }
    check.Sum = static_cast<uint16_t>(check.Sum + static_cast<uint16_t>(value));
}

// The checksum as a header writes it: the sum as a signed 16-bit number.
inline int32_t WFDBChecksum(const WFDB_SIGNAL_CHECK& check)
{
    return check.Sum >= 0x8000u ? static_cast<int32_t>(check.Sum) - 0x10000 : static_cast<int32_t>(check.Sum);
}

// Copies the file from to the file to (created as WFDBCreateOutputFile does,
// exclusive or replacing), block by block. True when every byte was copied;
// on failure no file to is left (unless it could not be created because it
// exists).
bool WFDBCopyFile(const char* from, const char* to, bool exclusive);

// Closes a file when its owner goes.
struct WFDB_FILE_CLOSER {
    void operator()(FILE* file) const { fclose(file); }
};
using WFDB_FILE_PTR = std::unique_ptr<FILE, WFDB_FILE_CLOSER>;

// True when name can stand as a record name on a header's record line and
// as the start of its file names: not empty, no blanks or control
// characters, no "/".
bool IsWritableRecordName(const char* name);

// The record a converter makes of an input file.
struct WFDB_OUTPUT_RECORD {
    char Name[256];                    // the record's name (MakeOutputRecord: the input's file name
                                       // without extension, cut to 15 characters)
    char HeaderPath[PULX_PATH_SIZE];   // destFolder/Name.hea
    char SignalPath[PULX_PATH_SIZE];   // destFolder/Name.dat
    char AnnotationPath[PULX_PATH_SIZE]; // destFolder/Name.atr
};

// Names the record made of filePath in destFolder. False when either is
// null, the name is not writable (IsWritableRecordName) or a path does not
// fit in PULX_PATH_SIZE characters.
bool MakeOutputRecord(const char* filePath, const char* destFolder, WFDB_OUTPUT_RECORD* record);

// Fills the paths of the record whose Name is set, in destFolder (not null).
// False as for MakeOutputRecord.
bool NameOutputRecord(const char* destFolder, WFDB_OUTPUT_RECORD* record);

// The files of a WFDB record beside its header, for the toolkit commands: its
// annotation files (RECORD.ANNOTATOR in the header's folder, RECORD the name
// on the header's record line), read whole and checked, and what the header's
// signal lines write that the parsed header does not keep (signal file names
// and units). Nothing here keeps state; the functions may run on any thread.
#pragma once

#include "wfdb/annotation.h"
#include "wfdb/header.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A parsed header that releases itself (WFDBFreeHeader).
struct WFDB_HEADER_DELETER {
    void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using CWfdbHeaderPtr = std::unique_ptr<WFDB_HEADER, WFDB_HEADER_DELETER>;

// Opens an input file of the tool without ever blocking (OpenInputFile):
// null, with the reason in error, for a file that is missing or unreadable
// ("cannot open 'P': No such file or directory") or is no regular file ("'P'
// is a directory", "'P' is not a regular file").
std::FILE* OpenToolInput(const std::string& path, std::string& error);

// The reason path cannot be read as an input file, or empty when it can.
std::string InputFileProblem(const std::string& path);

// Annotator that the commands read when none is named.
extern const char* const g_szDefaultAnnotator; // "atr"

// "17:27:45 15/08/1994": the base time and date on the header's record line
// (either alone when the other is not written); empty when neither is.
std::string RecordStartText(const WFDB_HEADER& header);

// How a record whose written frequency is not a whole number of hertz
// plays where the device's clock cannot run within 0.01 Hz of it: at the
// whole part ("257 Hz, 0.19 % slow ..."). Empty for a whole frequency and
// for one that plays as written (257.5 Hz).
std::string PlayedRateNote(const WFDB_HEADER& header);

// The annotation file of annotator for the record of headerPath: the
// header's folder, the record's name, "." and annotator ("tests/100.atr").
std::string AnnotationFilePath(const std::string& headerPath, const WFDB_HEADER& header,
                               const std::string& annotator);

// Reads the whole annotation file path into annotations, in file order.
// false with a one-line reason that names the file: "cannot open 'P': No such
// file or directory", "'P' is empty", "'P' is damaged: it ends before its
// first annotation", "'P' is damaged: it ends inside an auxiliary text, after
// 12 annotations (the last at sample 4321)".
bool ReadAnnotationFile(const std::string& path, std::vector<WFDB_ANNOTATION>& annotations, std::string& error);

// An annotation file read whole for a record.
struct ANNOTATION_FILE {
    std::vector<WFDB_ANNOTATION> Annotations; // in file order, times in the record's frames
    std::vector<std::string> Labels;          // the mnemonic of each code 0..63, the file's own definitions in place
    double Resolution = 0;                    // ticks per second of the file's times; 0: the record's frames
};

// As above, for the record header: times in the header's frames (wfdb/annotation.h).
bool ReadAnnotationFile(const std::string& path, const WFDB_HEADER& header, ANNOTATION_FILE& file, std::string& error);

// As above, only the annotations at frames from to to - 1 (to < 0: to the
// end): the file is read from its seek index (WFDBAnnotationSeekFrame) to the
// first annotation at to or later, so that a window costs the same wherever
// it lies in a long file; damage outside the window goes unseen.
bool ReadAnnotationWindow(const std::string& path, const WFDB_HEADER& header, int64_t from, int64_t to,
                          ANNOTATION_FILE& file, std::string& error);

// Opens the annotation file path as holder's annotation stream (its first
// annotation word read); false with ReadAnnotationFile's reasons for a file
// that cannot be opened, is empty or ends before its first annotation.
bool OpenAnnotationStream(const std::string& path, WFDB_HEADER* holder, std::string& error);

// The damage that ended holder's annotation stream (opened from path) where
// it was read ("'PATH' is damaged: it ends without the end word, at sample
// N"); empty when the stream met none (wfdb/annotation.h WFDBAnnotationDamage).
std::string AnnotationStreamDamage(const std::string& path, const WFDB_HEADER& holder);

// The text that labels an annotation on a plot: the auxiliary text of a
// rhythm change ("(AFIB"), else the type's mnemonic ("N", "V"; labels, when
// given, are the file's own, ANNOTATION_FILE). Empty for a null annotation.
std::string AnnotationLabel(const WFDB_ANNOTATION& annotation, const std::vector<std::string>* labels = nullptr);

// An annotation file found beside a header.
struct ANNOTATOR_FILE {
    std::string Annotator; // "atr"
    size_t Count = 0;      // annotations in it
};

// The annotation files of the record of headerPath: every file RECORD.NAME
// in the header's folder that is neither the header nor a signal file named
// by signalFiles and that reads as an annotation file up to its end word,
// sorted by name. Files that do not read so are left out.
std::vector<ANNOTATOR_FILE> FindAnnotationFiles(const std::string& headerPath, const WFDB_HEADER& header,
                                                const std::vector<std::string>& signalFiles);

// One signal line of a header, as written.
struct HEADER_SIGNAL_LINE {
    std::string FileName; // first field
    std::string Units;    // of the gain field, after its "/" ("mV", "mmHg"); empty when not written
    std::string Description; // the fields after the ninth, joined by one blank; empty when not written
};

// The signal lines of header text (size bytes, need not be terminated):
// lines end at LF or CR; blank lines and "#" comment lines are skipped; the
// first other line is the record line and at most as many lines follow as it
// declares signals (all that follow when it declares no number). A file name
// or unit longer than 255 characters is cut there.
std::vector<HEADER_SIGNAL_LINE> ParseHeaderSignalLines(const char* text, size_t size);

// Reads the header file path (at most WFDB_MAX_HEADER_BYTES) and parses its
// signal lines; empty when it cannot be read.
std::vector<HEADER_SIGNAL_LINE> ReadHeaderSignalLines(const std::string& path);

// The units of each of the parsed header's signals, in its order: the units
// written on the signal line that the signal came from (the header keeps the
// signals of its first signal file, in the order of their lines), "mV" where
// none are written, as the WFDB format has it.
std::vector<std::string> SignalUnits(const std::vector<HEADER_SIGNAL_LINE>& lines, const WFDB_HEADER& header);

// The signal lines of a header's other signal files than its first signal's
// (whose signals the toolkit does not read); none for a multi-segment
// record, whose lines name its segments.
std::vector<HEADER_SIGNAL_LINE> OtherFileSignalLines(const std::vector<HEADER_SIGNAL_LINE>& lines,
                                                     const WFDB_HEADER& header);

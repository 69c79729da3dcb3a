// Small helpers every subcommand of the pulx tool shares: one-line error
// reports, number and time parsing, lead names and case-insensitive
// comparison. Nothing here keeps state; every function may run on any thread.
#pragma once

#include <pulx/pulx.h>

#include <array>
#include <cstddef>
#include <string>

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the command could not do its work
constexpr int kExitUsage = 2;   // the command line is wrong

// Prints "pulx: <message>" as one line on standard error and returns
// kExitFailure, so that a command can `return Fail(...)`.
int Fail(const std::string& message);

// As Fail for a wrong command line: returns kExitUsage.
int FailUsage(const std::string& message);

// Prints "pulx: warning: <message>" on standard error.
void Warn(const std::string& message);

// Whole-string number parsing: no trailing characters, no overflow, finite.
bool ParseInteger(const std::string& text, long& value);
bool ParseReal(const std::string& text, double& value);

// Lower-case copy (ASCII).
std::string ToLower(std::string text);

// Case-insensitive equality (ASCII).
bool EqualsNoCase(const std::string& a, const std::string& b);

// text with every byte that is not part of a well-formed UTF-8 character
// (a stray continuation byte, a cut or overlong sequence, a surrogate, a
// code beyond U+10FFFF) written as "\xNN", so that it can be drawn; well-
// formed text comes back as it is.
std::string EscapeInvalidUtf8(const std::string& text);

// Where the first byte of text is that is no part of a well-formed UTF-8
// character, or std::string::npos when there is none.
size_t InvalidUtf8At(const std::string& text);

// The output named by text: "I", "II", "V1".."V6" or "none", any case.
bool ParseLeadName(const std::string& text, ECG_Lead& lead);

// "I", "II", "V1".."V6" or "none".
const char* LeadName(ECG_Lead lead);

// Names of the twelve leads in the library's order: I, II, III, aVR, aVL,
// aVF, V1..V6.
extern const char* const g_szLeadNames[12];

// Where each of the twelve leads comes from, given which of the eight
// outputs (ECG_Lead order: I, II, V1..V6) carry a signal of the record.
enum LEAD_SOURCE {
    LEAD_SOURCE_RECORDED, // its output carries a signal, or (III, aVR, aVL, aVF) both I and II do
    LEAD_SOURCE_PARTLY,   // III, aVR, aVL or aVF with only one of I and II: derived with the other at 0 mV
    LEAD_SOURCE_ABSENT    // not in the record: a flat line at 0 mV
};
std::array<LEAD_SOURCE, 12> TwelveLeadSources(const std::array<bool, 8>& outputs);

// The lead of I and II that a LEAD_SOURCE_PARTLY lead lacks ("I" or "II").
const char* MissingLimbLead(const std::array<bool, 8>& outputs);

// The lowest and highest value of each lead over an interval.
struct LEAD_RANGE {
    double Min = 0;
    double Max = 0;
    bool Valid = false; // a value came in the interval
};
using LEAD_RANGES = std::array<LEAD_RANGE, 12>;

// Widens ranges by one report's twelve values.
void AddToLeadRanges(LEAD_RANGES& ranges, const double values[12]);

// The progress line of a run: head ("100 [####------] 40% 0:04.0/0:10.0 at
// 0:04.0") followed by as many leads' ranges ("II -0.30..1.20") as fit in
// columns - 1 characters, so that the line never wraps on a terminal of that
// width. Leads are chosen in the order II, I, V1..V6, III, aVR, aVL, aVF,
// those whose source (TwelveLeadSources) is absent last, and shown in the
// library's order; a head too long for the width is cut.
std::string FitProgressLine(const std::string& head, const LEAD_RANGES& ranges,
                            const std::array<LEAD_SOURCE, 12>& sources, size_t columns);

// The width of the user's terminal in columns: the window size of standard
// error, else of standard output, else the COLUMNS variable, else 80.
size_t TerminalColumns();

// What the text of a record file holds, judged by its first kTextSniffBytes
// bytes (a last line cut there is not judged): AHA text is lines of at least
// two fields separated by commas or blanks, the first two numbers ("  0,
// -20", "12,34,\"N"); the maker's format begins with a number (the rate), a
// number (the samples per lead) and "start" (any case) on its first three
// lines that are not blank. Blank lines are skipped.
enum TEXT_RECORD_KIND { TEXT_RECORD_NEITHER, TEXT_RECORD_AHA, TEXT_RECORD_MAKER, TEXT_RECORD_BOTH };
constexpr size_t kTextSniffBytes = 65536;
TEXT_RECORD_KIND SniffTextRecord(const char* text, size_t size);

// Seconds as "m:ss.s" (or "h:mm:ss" from an hour on).
std::string FormatDuration(double seconds);

// A time argument as the WFDB tools take them: seconds ("12", "12.5", "-3"),
// minutes and seconds ("m:ss", "2:14.875"), hours, minutes and seconds
// ("h:mm:ss", "4:02:01.5"), or a sample number ("s12345").
struct TIME_ARGUMENT {
    bool IsSample = false; // "s<N>": Sample holds N
    double Seconds = 0;    // otherwise: the time in seconds (may be negative)
    long long Sample = 0;
};

// Largest time an argument may give: 10^9 s (about 31 years), or 10^15
// samples, so that every conversion stays within 64 bits.
constexpr double kMaxTimeSeconds = 1e9;
constexpr long long kMaxTimeSample = 1000000000000000LL;

// Parses a time argument. Digits only, no blanks: an optional sign in front
// of the whole (not with "s"), colons between the fields, a fraction only on
// the last field; the minutes and seconds after a colon are below 60 ("1:5"
// is 65 s). false with a reason in error that quotes text ("'1:75': seconds
// after a colon must be below 60").
bool ParseTimeArgument(const std::string& text, TIME_ARGUMENT& time, std::string& error);

// The argument in seconds, a sample number counted at rate samples per
// second. false for a sample number when rate is not positive.
bool TimeArgumentSeconds(const TIME_ARGUMENT& time, double rate, double& seconds);

// The argument as a sample number at rate samples per second: seconds times
// rate rounded to the nearest sample. false when rate is not positive.
bool TimeArgumentSamples(const TIME_ARGUMENT& time, double rate, long long& sample);

// The seconds of a time option's text: option names it ("--start"), rate is
// the source's samples per second (0 when not known yet or none), source its
// name. false when the text is no time or is a sample number and rate is not
// positive, with the reason in error ("--start s100 counts samples, but
// 'sine:5:1' has no sampling rate; give seconds").
bool TimeOptionSeconds(const std::string& option, const std::string& text, double rate, const std::string& source,
                       double& seconds, std::string& error);

// What is wrong with a window of time options (texts that are times; seconds
// and stop may be empty) whatever the record's rate: a negative start, a
// length that is not positive, a stop not after a start of its own kind
// (both seconds or both sample numbers). Empty when nothing is.
std::string TimeWindowProblem(const std::string& start, const std::string& seconds, const std::string& stop);

// Sample `sample` at rate samples per second as an elapsed time in the form
// the WFDB tools print: "m:ss.sss" below an hour, "h:mm:ss.sss" from an hour
// on, rounded to the millisecond ("0:00.214" for sample 77 at 360 Hz).
std::string FormatElapsedTime(long long sample, double rate);

// The user's login name (the operator of a run when none is given), or
// "unknown".
std::string LoginName();

// Whether a regular file exists at path.
bool FileExists(const std::string& path);

// Small helpers every subcommand of the pulx tool shares: one-line error
// reports, number parsing, lead names and case-insensitive comparison.
#pragma once

#include <pulx/pulx.h>

#include <string>

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the command could not do its work
constexpr int kExitUsage = 2;   // the command line is wrong

// Prints "pulx: <message>" as one line on standard error and returns
// kExitFailure, so that a command can `return Fail(...)`.
int Fail(const std::string& message);

// Prints "pulx: warning: <message>" on standard error.
void Warn(const std::string& message);

// Why the library failed, for a message: the reason it recorded for the
// exported function this thread called last (platform/trace.h; every
// exported function that can fail clears it first), or fallback when it
// recorded none. After a direct call of an internal operation, which clears
// nothing, call ForgetLibraryFailure before it. Example:
//   ECG_HEADER* header = PULXLoadMITHeader(path.c_str());
//   if (header == nullptr)
//       return Fail(LibraryFailure("cannot load the WFDB header '" + path + "'"));
std::string LibraryFailure(const std::string& fallback);
void ForgetLibraryFailure();

// Whole-string number parsing: no trailing characters, no overflow, finite.
bool ParseInteger(const std::string& text, long& value);
bool ParseReal(const std::string& text, double& value);

// Lower-case copy (ASCII).
std::string ToLower(std::string text);

// Case-insensitive equality (ASCII).
bool EqualsNoCase(const std::string& a, const std::string& b);

// The output named by text: "I", "II", "V1".."V6" or "none", any case.
bool ParseLeadName(const std::string& text, ECG_Lead& lead);

// "I", "II", "V1".."V6" or "none".
const char* LeadName(ECG_Lead lead);

// Seconds as "m:ss.s" (or "h:mm:ss" from an hour on).
std::string FormatDuration(double seconds);

// Whether a regular file exists at path.
bool FileExists(const std::string& path);

// The maker's own database format: a text record of eight leads at any
// sample rate.
//
//   line 1   the sample rate, a decimal number (its fraction is cut off)
//   line 2   the samples per lead, a decimal number (its fraction is cut off)
//   line 3   the keyword "start" in any case, white space around it ignored
//   then     sections: a lead-name line ("Lead I", "Lead II", "V1" .. "V6",
//            any case, the whole line) followed by that lead's sample lines,
//            one decimal value in microvolts per line
//
// Blank lines are skipped and do not count as lines. A sample line is stored
// as the next sample of the current section's lead while that lead has fewer
// samples than the count; a second section of a lead starts again from its
// first sample. Sample lines before the first lead name belong to no lead.
// Leads without a section, and samples no line reached, stay 0.
#pragma once

#include <pulx/pulx.h>

#include <cstddef>
#include <cstdint>

#include "loaders/parsed_record.h"

constexpr unsigned int kNordavikLineSize = 256; // longest line: 255 characters
// A count above what the file's own lines could fill is accepted up to this
// many samples per lead (a silent or partly silent record); beyond it the
// count must be backed by the file's size.
constexpr uint64_t kNordavikSilentSamples = 65536;

// Parses a file of the format into record (eight channels I, II, V1..V6 in
// mV, the file's rate and count). A file that ends before its third line is
// accepted with what it gave (a missing rate or count is 0). False, with
// record empty, when the third line is not "start", a line holds more than
// 255 characters (without its trailing white space), the rate or count is
// negative or beyond the 32-bit range, the count is above both
// kNordavikSilentSamples and the number of lines the file could hold, or the
// samples cannot be allocated.
bool ParseNordavik(const unsigned char* data, size_t size, PARSED_RECORD& record);

// Loads a file of the format as the current record (WT_NORDAVIK, the file's
// rate, eight buffers; played resampled to the 1000 Hz output clock). No
// extension is needed. Stops any output first, then works under
// g_CriticalSection. Returns the caller's description
// (NewECGHeaderAllChannel with the file's rate and count, named after the
// file without its extension, 15 characters at most). Null for a null path
// or a file that cannot be read or parsed: the current record is then left as
// it was. Null also when the buffers cannot be allocated (the kind is then
// WT_NORDAVIK with no buffers, which neither output nor preview accept).
// Called under the API lock.
ECG_HEADER* LoadDatabaseNordavik(const char* path);

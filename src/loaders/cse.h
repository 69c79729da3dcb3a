// CSE database records: twelve-lead ECGs at 500 samples per second, of
// which the eight leads the simulator plays (I, II, V1..V6) are loaded, in
// microvolts on file.
//
// DCD layout: the sample count per lead as ASCII digits at bytes 36..39;
// from byte 3000 four lead groups of count frames of three big-endian signed
// 16-bit values each: group 0 holds I, II (III unused), group 1 the augmented
// leads (unused), group 2 V1, V2, V3, group 3 V4, V5, V6. The file must
// extend past the last group.
//
// Text layout: one line per sample, at least twelve integer columns (the
// standard order I, II, III, aVR, aVL, aVF, V1..V6) separated by spaces, tabs
// or carriage returns; further columns are ignored. The first line that is
// empty (or white space only) ends the record.
#pragma once

#include <pulx/pulx.h>

#include <cstddef>

#include "loaders/parsed_record.h"

constexpr int kCSESampleRate = 500;
constexpr size_t kCSEDCDCountOffset = 36;
constexpr size_t kCSEDCDCountSize = 4;
constexpr size_t kCSEDCDMinimumSize = 40;   // a file must be larger than this
constexpr size_t kCSEDCDSampleOffset = 3000;
constexpr size_t kCSEDCDFrameSize = 6;      // three 16-bit values
constexpr unsigned int kCSETextLineSize = 1024; // longest line: 1023 characters
constexpr int kCSETextColumns = 12;

// Parses the DCD layout into record (eight channels I, II, V1..V6, mV, rate
// 500). False, with record empty, when the file has 40 bytes or less, its
// count is negative, the file is not larger than 3000 + 24 * count bytes, or
// the samples cannot be allocated.
bool ParseCSEDCD(const unsigned char* data, size_t size, PARSED_RECORD& record);

// Parses the text layout into record. Lines end at LF, CR LF or CR; a line
// is trimmed at both ends before it is looked at. A column is read as a
// decimal integer (a column without digits reads as 0). False, with record
// empty, when a sample line holds more than 1023 characters (without its
// surrounding white space) or fewer than twelve columns, or the samples
// cannot be allocated. A file that starts with an empty line gives a record
// of 0 samples.
bool ParseCSEText(const unsigned char* data, size_t size, PARSED_RECORD& record);

// Loads a CSE file as the current record (WT_CSE, 500 Hz, eight buffers):
// ".dcd" anywhere in the path (any case) reads DCD, anything else text.
// Stops any output first, then works under g_CriticalSection. Returns the
// caller's description (NewECGHeaderAllChannel, named after the file without
// its extension, 15 characters at most). Null for a null path, a file that
// cannot be read or parsed (the current record is then left as it was), or
// when the buffers cannot be allocated (the kind is then WT_CSE with no
// buffers, which neither output nor preview accept). The atlas noise, when
// switched on, plays with these records too. Called under the API lock.
ECG_HEADER* LoadDatabaseCSE(const char* path);

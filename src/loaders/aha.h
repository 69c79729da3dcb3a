// AHA database records: two channels at 250 samples per second, 400 ADC
// units per millivolt, stored either as text (".txt": one line per sample
// time, the two values separated by commas or spaces, anything after them
// ignored) or packed (".ecg": 5-byte records, two little-endian signed 16-bit
// values and one byte this loader does not use).
#pragma once

#include <pulx/pulx.h>

#include <cstddef>

#include "loaders/parsed_record.h"

constexpr unsigned int kAHATextLineSize = 256; // longest line: 255 characters
constexpr int kAHASampleRate = 250;
constexpr double kAHAUnitsPerMillivolt = 400.0;
constexpr size_t kAHABinaryRecordSize = 5;

// Parses the text layout in [data, data + size) into record: two channels of
// one sample per line that is not blank, rate 250. A line with fewer than two
// values counts but stores nothing, so its sample and the following ones
// move up and the last samples stay 0. Values that are no numbers read as 0.
// False, with record empty, when a line holds more than 255 characters
// (without its trailing white space) or the samples cannot be allocated.
bool ParseAHAText(const unsigned char* data, size_t size, PARSED_RECORD& record);

// Parses the packed layout: size / 5 samples per channel (a partial record at
// the end is ignored), rate 250. False, with record empty, when the samples
// cannot be allocated.
bool ParseAHABinary(const unsigned char* data, size_t size, PARSED_RECORD& record);

// Loads an AHA file as the current record (WT_AHA, 250 Hz, two buffers).
// The layout is chosen by the path: ".txt" anywhere in it (any case) reads
// text, otherwise ".ecg" anywhere reads packed, otherwise the load fails.
// Stops any output first, then works under g_CriticalSection. Returns the
// caller's description (NewECGHeaderAHA: named after the file without its
// extension, 15 characters at most), which the caller frees with
// PULXFreeECGHeader. Null for a null path, a path of neither layout, a file
// that cannot be read or parsed: the current record is then left as it was,
// kind included. Null also when the buffers cannot be allocated: the kind is
// then WT_AHA with no buffers, which neither output nor preview accept.
// Called under the API lock.
ECG_HEADER* LoadDatabaseAHA(const char* path);

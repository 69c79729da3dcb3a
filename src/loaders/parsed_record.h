// What the file loaders (AHA, CSE, the maker's format) share: the record a
// parser makes from a file held in memory, the number and line readers the
// parsers use, and the step that makes a parsed record the engine's current
// record.
//
// The parsers work on memory only (a buffer in, a PARSED_RECORD out) and
// touch no engine state, so they can be tested and fuzzed on their own. A
// loader reads the file, parses it, and only when the parse succeeded installs
// the result: a file that cannot be read or parsed leaves the current record
// as it was.
#pragma once

#include <pulx/pulx.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/sync.h"

// The most samples per channel a loader accepts: the header's sample count is
// a 32-bit long on some platforms, and the header builders take an int.
constexpr uint64_t kMaxParsedSamples = 0x7FFFFFFF;

// A record parsed from a file: NumberOfChannels channels of SampleCount
// samples each, in millivolts, stored channel after channel in Samples
// (zero-filled at allocation; null when SampleCount is 0).
struct PARSED_RECORD {
    int NumberOfChannels = 0;
    uint32_t SampleRate = 0;
    uint64_t SampleCount = 0;
    std::unique_ptr<double[]> Samples;

    double* Channel(int channel) { return Samples.get() + static_cast<size_t>(channel) * SampleCount; }
    const double* Channel(int channel) const
    {
        return Samples.get() + static_cast<size_t>(channel) * SampleCount;
    }
};

// Sets the shape of record and allocates its zero-filled samples. False, with
// record emptied, when count exceeds kMaxParsedSamples, when channels * count
// doubles cannot be addressed on this platform or the allocation fails.
bool AllocateParsedRecord(PARSED_RECORD& record, int channels, uint64_t count, uint32_t rate);

// Reads a decimal floating-point number at the start of text, as strtod would
// (leading white space, an optional sign, digits with an optional "." fraction
// and exponent; reading stops at the first character that does not belong to
// the number), but always with "." as the decimal point whatever the process
// locale. Text without a number, and a value that is not finite or does not
// fit a double ("nan", "inf", 1e999), reads as 0.
double ParseDecimalText(const char* text);

// Reads a decimal integer at the start of text, as atoi would (leading white
// space, an optional sign, digits; reading stops at the first non-digit). Text
// without digits reads as 0; a value beyond the 32-bit range is limited to it.
int32_t ParseIntegerText(const char* text);

// ReadTextLine (platform/text_util.h) over [pos, end), where begin is the
// start of the whole text, that also reports in tooLong whether the returned
// line, without its trailing white space, held more characters than out can
// store (outSize - 1), so that a part of it was dropped. Same result as
// ReadTextLine; tooLong is false whenever the result is false.
bool ReadTextLineChecked(const unsigned char*& pos, const unsigned char* begin, const unsigned char* end,
                         char* out, unsigned int outSize, bool& tooLong);

// True when needle occurs anywhere in path compared without regard to the
// case of ASCII letters (the loaders choose their reader by ".txt", ".dcd"...
// anywhere in the path). False for a null path.
bool PathContainsNoCase(const char* path, const char* needle);

// True when a and b are equal compared without regard to the case of ASCII
// letters.
bool EqualNoCase(const char* a, const char* b);

// Owns a whole file read into memory (ReadFileBinaryData).
struct FILE_DATA {
    std::unique_ptr<unsigned char[]> Bytes;
    unsigned int Size = 0;
};

// Reads the file at path into data. False when path is null or the file
// cannot be read; data is then empty.
bool ReadWholeFile(const char* path, FILE_DATA& data);

// Makes record the engine's current record of the given kind: sets
// g_WaveformType, g_nSampleRate and g_nSampleCount, makes the buffers
// (ReallocateECGDataBuffer), copies the samples, and returns the caller's
// description: NewECGHeaderAHA for WT_AHA, NewECGHeaderAllChannel otherwise,
// named after the file name of path without its extension (at most 15
// characters). Expects g_CriticalSection held and output stopped. Null when
// the buffers or the description cannot be allocated; after a failed buffer
// allocation the kind, rate and count are the new record's and no buffer is
// left, so nothing plays until the next load.
ECG_HEADER* InstallParsedRecord(int32_t kind, const PARSED_RECORD& record, const char* path)
    PULX_REQUIRES(g_CriticalSection);

// A parser of one file layout: [data, data + size) into record; false when
// the file is not of that layout or cannot be held.
using FileParser = bool (*)(const unsigned char* data, size_t size, PARSED_RECORD& record);

// The whole load of a file: stops any output, takes g_CriticalSection, reads
// the file at path, parses it with parser and installs the result as a
// record of the given kind (InstallParsedRecord). Null when parser or path is
// null or the file cannot be read or parsed, with the current record left as
// it was; null also when InstallParsedRecord fails.
ECG_HEADER* LoadFileRecord(const char* path, int32_t kind, FileParser parser);

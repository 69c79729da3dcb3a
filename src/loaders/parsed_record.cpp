// Shared pieces of the file loaders: parsed records, number and line
// readers, installing a parsed record as the current record.
#include "loaders/parsed_record.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/buffers.h"
#include "engine/output.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/file_util.h"
#include "platform/path_util.h"
#include "platform/text_util.h"
#include "platform/trace.h"

namespace {

// Turns the bytes of a record file into the engine's current record, and holds the text helpers
// that format parsers share. LoadFileRecord drives the path: it reads the whole file, lets the
// given parser fill a local PARSED_RECORD, and passes that to InstallParsedRecord, which copies
// the samples into g_pECGData and builds the caller's description. The engine's globals change
// only in that last step, so a file that cannot be read or parsed leaves them alone. The number
// readers return 0 for text without a number instead of reporting an error.
bool IsLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// Moves text over leading white space and one sign; negative tells which.
const char* SkipSpaceAndSign(const char* text, bool& negative)
{
    while (IsWhiteSpace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    negative = *text == '-';
    if (*text == '+' || *text == '-') {
        ++text;
    }
    return text;
}

// Changes only A to Z, so comparisons do not depend on the locale and other bytes must match
// exactly.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool AllocateParsedRecord(PARSED_RECORD& record, int channels, uint64_t count, uint32_t rate)
{
    // Emptied first and given its fields last, so every false return leaves an empty record.
    record = PARSED_RECORD();
    if (channels <= 0 || count > kMaxParsedSamples) {
        return false;
    }
    // Dividing instead of multiplying keeps the check itself from overflowing; the test above has
    // already ruled out zero channels.
    if (count > SIZE_MAX / sizeof(double) / static_cast<size_t>(channels)) {
        return false;
    }
    if (count > 0) {
        size_t total = static_cast<size_t>(count) * static_cast<size_t>(channels);
        // One block serves all channels, and the trailing () zeroes it, so samples a parser never
        // reaches read 0.
        record.Samples.reset(new (std::nothrow) double[total]());
        if (!record.Samples) {
            return false;
        }
    }
    record.NumberOfChannels = channels;
    record.SampleCount = count;
    record.SampleRate = rate;
    return true;
}

double ParseDecimalText(const char* text)
{
    if (text == nullptr) {
        return 0.0;
    }
    bool negative = false;
    text = SkipSpaceAndSign(text, negative);
    // from_chars takes no sign of its own here: "+-1" is no number.
    if (*text == '+' || *text == '-') {
        return 0.0;
    }
    double value = 0.0;
    // Takes the longest numeric prefix, so "12.5abc" gives 12.5. It also accepts "inf" and "nan",
    // which the finite test below turns into 0.
    std::from_chars_result result = std::from_chars(text, text + std::strlen(text), value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return 0.0;
    }
    return negative ? -value : value;
}

int32_t ParseIntegerText(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    bool negative = false;
    text = SkipSpaceAndSign(text, negative);
    // The negative limit is one larger, 2147483648, so that INT32_MIN itself can be read.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > limit) {
            // Clamping at every digit bounds the next step to about ten times the limit, so a
            // digit string of any length cannot overflow the 64-bit value.
            value = limit;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool ReadTextLineChecked(const unsigned char*& pos, const unsigned char* begin, const unsigned char* end,
                         char* out, unsigned int outSize, bool& tooLong)
{
    tooLong = false;
    if (!ReadTextLine(pos, end, out, outSize)) {
        return false;
    }
    // pos rests on the line's end character (or the end of the text), so the
    // line is what lies between it and the previous line end. Measure it
    // without its trailing white space, looking back no further than needed.
    const unsigned char* last = pos;
    while (last > begin && !IsLineEnd(last[-1]) && IsWhiteSpace(last[-1])) {
        --last;
    }
    unsigned int length = 0;
    // Counting stops at outSize, which is enough to decide: with outSize 256, 255 characters fit
    // and a count of 256 means too long.
    for (const unsigned char* p = last; p > begin && !IsLineEnd(p[-1]) && length < outSize; --p) {
        ++length;
    }
    tooLong = length > outSize - 1;
    return true;
}

bool PathContainsNoCase(const char* path, const char* needle)
{
    if (path == nullptr || needle == nullptr) {
        return false;
    }
    size_t needleLength = std::strlen(needle);
    for (const char* p = path; *p != '\0'; ++p) {
        size_t i = 0;
        while (i < needleLength && p[i] != '\0' && LowerAscii(p[i]) == LowerAscii(needle[i])) {
            ++i;
        }
        if (i == needleLength) {
            return true;
        }
    }
    // Reached with an empty needle only when path is empty too; a non-empty path has already
    // matched at its first character.
    return needleLength == 0;
}

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) {
            return false;
        }
    }
    // At least one text has ended here, so they are equal only if both have: "V1" and "V10"
    // compare '\0' with '0' and differ.
    return *a == *b;
}

bool ReadWholeFile(const char* path, FILE_DATA& data)
{
    data = FILE_DATA();
    if (path == nullptr) {
        return false;
    }
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    if (!ReadFileBinaryData(path, &bytes, &size)) {
        return false;
    }
    // data owns the bytes from here on.
    data.Bytes.reset(bytes);
    data.Size = size;
    return true;
}

ECG_HEADER* InstallParsedRecord(int32_t kind, const PARSED_RECORD& record, const char* path)
{
    // Expects the caller to hold g_CriticalSection, as LoadFileRecord does. The count is set
    // before the buffers are made, since the call below passes only the number of channels. If
    // that call fails, the new kind, rate and count stay set.
    g_WaveformType = kind;
    g_nSampleRate = record.SampleRate;
    g_nSampleCount = record.SampleCount;
    if (!ReallocateECGDataBuffer(record.NumberOfChannels)) {
        PULX_TRACE_ERROR("%s: cannot allocate %d buffers of %llu samples", path, record.NumberOfChannels,
                         static_cast<unsigned long long>(record.SampleCount));
        // Release what was made, so that no partial set of buffers stays.
        FreeECGDataBuffer();
        return nullptr;
    }
    int channels = record.NumberOfChannels;
    if (kind == WT_AHA && channels > 2) {
        channels = 2;
    }
    // A record of zero samples has no sample block, so nothing may be copied from it.
    for (int c = 0; c < channels && record.SampleCount > 0; ++c) {
        if (g_pECGData[c] != nullptr) {
            std::memcpy(g_pECGData[c], record.Channel(c), static_cast<size_t>(record.SampleCount) * sizeof(double));
        }
    }
    // Room for 15 characters and the terminator.
    char name[16];
    GetRecordName(path, name, sizeof name);
    int count = static_cast<int>(record.SampleCount);
    if (kind == WT_AHA) {
        return NewECGHeaderAHA(count, name);
    }
    return NewECGHeaderAllChannel(static_cast<int>(record.SampleRate), count, name);
}

ECG_HEADER* LoadFileRecord(const char* path, int32_t kind, FileParser parser)
{
    StopOutput();
    CAutoCriticalSection lock(g_CriticalSection);
    if (parser == nullptr) {
        PULX_TRACE_ERROR("%s: not a file name this loader reads", path != nullptr ? path : "(null)");
        return nullptr;
    }
    FILE_DATA file;
    if (!ReadWholeFile(path, file)) {
        PULX_TRACE_ERROR("%s: cannot be read (%s)", path != nullptr ? path : "(null)", std::strerror(errno));
        return nullptr;
    }
    PARSED_RECORD record;
    if (!parser(file.Bytes.get(), file.Size, record)) {
        PULX_TRACE_ERROR("%s is not a readable %s file (%u bytes)", path,
                         kind == WT_AHA ? "AHA" : (kind == WT_CSE ? "CSE" : "maker's database format"), file.Size);
        return nullptr;
    }
    file = FILE_DATA(); // not needed any more while the buffers are made
    return InstallParsedRecord(kind, record, path);
}

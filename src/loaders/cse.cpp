// CSE database records in DCD and text layout.
#include "loaders/cse.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/record.h"
#include "platform/path_util.h"
#include "platform/text_util.h"

namespace {

constexpr int kCSEChannels = 8;
constexpr double kMicrovoltsPerMillivolt = 1000.0;
// Text columns that hold I, II, V1..V6, in buffer order.
constexpr int kTextColumnOfChannel[kCSEChannels] = {0, 1, 6, 7, 8, 9, 10, 11};

int BigEndian16(const unsigned char* p)
{
    return ToInt16((p[0] << 8) | p[1]);
}

// The next line of [pos, end) as [lineBegin, lineEnd), pos moved past its
// line end (LF, CR LF or CR). False at the end of the text.
bool NextLine(const unsigned char*& pos, const unsigned char* end, const unsigned char*& lineBegin,
              const unsigned char*& lineEnd)
{
    if (pos >= end) {
        return false;
    }
    lineBegin = pos;
    while (pos < end && *pos != '\n' && *pos != '\r') {
        ++pos;
    }
    lineEnd = pos;
    if (pos < end && *pos == '\r') {
        ++pos;
    }
    if (pos < end && *pos == '\n' && (pos == lineEnd || pos[-1] == '\r')) {
        ++pos;
    }
    return true;
}

enum class TextLine { Sample, End, TooLong };

// Copies the next line, trimmed, into out (kCSETextLineSize bytes). End at
// the end of the text or at an empty line.
TextLine ReadSampleLine(const unsigned char*& pos, const unsigned char* end, char* out)
{
    const unsigned char* begin = nullptr;
    const unsigned char* last = nullptr;
    if (!NextLine(pos, end, begin, last)) {
        return TextLine::End;
    }
    // Only the text between the surrounding white space has to fit.
    while (last > begin && IsWhiteSpace(last[-1])) {
        --last;
    }
    while (begin < last && IsWhiteSpace(*begin)) {
        ++begin;
    }
    size_t length = static_cast<size_t>(last - begin);
    if (length == 0) {
        return TextLine::End;
    }
    if (length > kCSETextLineSize - 1) {
        return TextLine::TooLong;
    }
    std::memcpy(out, begin, length);
    out[length] = '\0';
    StringTrim(out); // a NUL inside the line ends it early; trim what is left
    return out[0] == '\0' ? TextLine::End : TextLine::Sample;
}

} // namespace

bool ParseCSEDCD(const unsigned char* data, size_t size, PARSED_RECORD& record)
{
    record = PARSED_RECORD();
    if (size <= kCSEDCDMinimumSize) {
        return false;
    }
    char field[kCSEDCDCountSize + 1] = {};
    std::memcpy(field, data + kCSEDCDCountOffset, kCSEDCDCountSize);
    int32_t count = ParseIntegerText(field);
    if (count < 0) {
        return false;
    }
    const uint64_t groupSize = static_cast<uint64_t>(count) * kCSEDCDFrameSize;
    if (static_cast<uint64_t>(size) <= kCSEDCDSampleOffset + 4 * groupSize) {
        return false;
    }
    if (!AllocateParsedRecord(record, kCSEChannels, static_cast<uint64_t>(count), kCSESampleRate)) {
        return false;
    }
    const unsigned char* group0 = data + kCSEDCDSampleOffset;
    const unsigned char* group2 = group0 + 2 * groupSize;
    const unsigned char* group3 = group0 + 3 * groupSize;
    double* channel[kCSEChannels];
    for (int c = 0; c < kCSEChannels; ++c) {
        channel[c] = record.Channel(c);
    }
    for (int32_t i = 0; i < count; ++i) {
        size_t frame = static_cast<size_t>(i) * kCSEDCDFrameSize;
        for (int k = 0; k < 3; ++k) {
            if (k < 2) {
                channel[k][i] = BigEndian16(group0 + frame + 2 * k) / kMicrovoltsPerMillivolt;
            }
            channel[2 + k][i] = BigEndian16(group2 + frame + 2 * k) / kMicrovoltsPerMillivolt;
            channel[5 + k][i] = BigEndian16(group3 + frame + 2 * k) / kMicrovoltsPerMillivolt;
        }
    }
    return true;
}

bool ParseCSEText(const unsigned char* data, size_t size, PARSED_RECORD& record)
{
    record = PARSED_RECORD();
    const unsigned char* end = data + size;
    char line[kCSETextLineSize];
    uint64_t lines = 0;
    TextLine kind;
    for (const unsigned char* pos = data; (kind = ReadSampleLine(pos, end, line)) != TextLine::End;) {
        if (kind == TextLine::TooLong) {
            return false;
        }
        ++lines;
    }
    if (!AllocateParsedRecord(record, kCSEChannels, lines, kCSESampleRate)) {
        return false;
    }
    std::vector<std::string> tokens;
    const unsigned char* pos = data;
    for (uint64_t i = 0; i < lines && ReadSampleLine(pos, end, line) == TextLine::Sample; ++i) {
        tokens.clear();
        StringToken(line, " \t\r", tokens);
        if (tokens.size() < static_cast<size_t>(kCSETextColumns)) {
            record = PARSED_RECORD();
            return false;
        }
        for (int c = 0; c < kCSEChannels; ++c) {
            record.Channel(c)[i] = ParseIntegerText(tokens[kTextColumnOfChannel[c]].c_str()) / kMicrovoltsPerMillivolt;
        }
    }
    return true;
}

ECG_HEADER* LoadDatabaseCSE(const char* path)
{
    return LoadFileRecord(path, WT_CSE, PathContainsNoCase(path, ".dcd") ? ParseCSEDCD : ParseCSEText);
}

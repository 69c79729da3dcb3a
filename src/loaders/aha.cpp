// AHA database records in text and packed layout.
#include "loaders/aha.h"

#include <string>
#include <vector>

#include "engine/record.h"
#include "platform/text_util.h"

namespace {

constexpr int kAHAChannels = 2;

} // namespace

bool ParseAHAText(const unsigned char* data, size_t size, PARSED_RECORD& record)
{
    record = PARSED_RECORD();
    const unsigned char* end = data + size;
    char line[kAHATextLineSize];
    // First pass: one sample per line that is not blank.
    uint64_t lines = 0;
    bool tooLong = false;
    // Counting first lets the buffers be allocated once at their final size. The line length is
    // checked here, so the second pass reads without that check.
    for (const unsigned char* pos = data; ReadTextLineChecked(pos, data, end, line, sizeof line, tooLong);) {
        if (tooLong) {
            return false;
        }
        ++lines;
    }
    if (!AllocateParsedRecord(record, kAHAChannels, lines, kAHASampleRate)) {
        return false;
    }
    double* channel1 = record.Channel(0);
    double* channel2 = record.Channel(1);
    std::vector<std::string> tokens;
    uint64_t index = 0;
    for (const unsigned char* pos = data; index < lines && ReadTextLine(pos, end, line, sizeof line);) {
        tokens.clear();
        StringToken(line, ", ", tokens);
        if (tokens.size() < 2) {
            // index stays put, so the next full line takes this slot: of three lines with a short
            // second one, samples 0 and 1 are filled and sample 2 keeps its 0.
            continue;
        }
        channel1[index] = ParseDecimalText(tokens[0].c_str()) / kAHAUnitsPerMillivolt;
        channel2[index] = ParseDecimalText(tokens[1].c_str()) / kAHAUnitsPerMillivolt;
        ++index;
    }
    return true;
}

bool ParseAHABinary(const unsigned char* data, size_t size, PARSED_RECORD& record)
{
    // Integer division drops a partial record: 12 bytes give 2 samples, and the loop does not
    // reach the last 2 bytes.
    uint64_t count = size / kAHABinaryRecordSize;
    if (!AllocateParsedRecord(record, kAHAChannels, count, kAHASampleRate)) {
        return false;
    }
    double* channel1 = record.Channel(0);
    double* channel2 = record.Channel(1);
    const unsigned char* p = data;
    for (uint64_t i = 0; i < count; ++i, p += kAHABinaryRecordSize) {
        // Low byte first: 0x70 0xFE joins to 0xFE70, which ToInt16 turns into -400, so -1.0 mV.
        // Without the conversion it would count as 65136.
        channel1[i] = ToInt16(p[0] | (p[1] << 8)) / kAHAUnitsPerMillivolt;
        channel2[i] = ToInt16(p[2] | (p[3] << 8)) / kAHAUnitsPerMillivolt;
    }
    return true;
}

ECG_HEADER* LoadDatabaseAHA(const char* path)
{
    FileParser parser = nullptr;
    // Tested first, so a path holding both extensions is read as text; with neither, parser stays
    // null.
    if (PathContainsNoCase(path, ".txt")) {
        parser = ParseAHAText;
    } else if (PathContainsNoCase(path, ".ecg")) {
        parser = ParseAHABinary;
    }
    return LoadFileRecord(path, WT_AHA, parser);
}

// The maker's database format.
#include "loaders/nordavik.h"

#include <cmath>
#include <cstring>

#include "engine/record.h"
#include "platform/path_util.h"
#include "platform/text_util.h"

namespace {

constexpr int kNordavikChannels = 8;
constexpr double kMicrovoltsPerMillivolt = 1000.0;
const char* const kLeadNames[kNordavikChannels] = {"Lead I", "Lead II", "V1", "V2", "V3", "V4", "V5", "V6"};

// The buffer of a lead-name line, or -1.
int LeadOfLine(const char* line)
{
    for (int c = 0; c < kNordavikChannels; ++c) {
        if (EqualNoCase(line, kLeadNames[c])) {
            return c;
        }
    }
    return -1;
}

// A preamble number with its fraction cut off; false when it is negative or
// beyond the 32-bit range.
bool PreambleValue(const char* line, uint64_t& value)
{
    double number = std::trunc(ParseDecimalText(line));
    if (number < 0.0 || number > static_cast<double>(INT32_MAX)) {
        return false;
    }
    value = static_cast<uint64_t>(number);
    return true;
}

} // namespace

bool ParseNordavik(const unsigned char* data, size_t size, PARSED_RECORD& record)
{
    record = PARSED_RECORD();
    const unsigned char* end = data + size;
    const unsigned char* pos = data;
    char line[kNordavikLineSize];
    bool tooLong = false;
    uint64_t rate = 0;
    uint64_t count = 0;
    // Preamble: rate, count, keyword; a file may end before any of them.
    for (int index = 0; index < 3; ++index) {
        if (!ReadTextLineChecked(pos, data, end, line, sizeof line, tooLong)) {
            break;
        }
        if (tooLong) {
            return false;
        }
        if (index == 0 && !PreambleValue(line, rate)) {
            return false;
        }
        if (index == 1 && !PreambleValue(line, count)) {
            return false;
        }
        if (index == 2) {
            StringTrim(line);
            if (!EqualNoCase(line, "start")) {
                return false;
            }
        }
    }
    // Each sample line takes at least one character and one line end.
    uint64_t fileLines = (static_cast<uint64_t>(size) + 1) / 2;
    if (count > kNordavikSilentSamples && count > fileLines) {
        return false;
    }
    if (!AllocateParsedRecord(record, kNordavikChannels, count, static_cast<uint32_t>(rate))) {
        return false;
    }
    int lead = -1;
    uint64_t sample = 0;
    while (ReadTextLineChecked(pos, data, end, line, sizeof line, tooLong)) {
        if (tooLong) {
            record = PARSED_RECORD();
            return false;
        }
        // Sample lines mostly start with a digit and need no name comparison.
        if (!(line[0] >= '0' && line[0] <= '9')) {
            int named = LeadOfLine(line);
            if (named >= 0) {
                lead = named;
                sample = 0;
                continue;
            }
        }
        if (lead >= 0 && sample < count) {
            record.Channel(lead)[sample++] = ParseDecimalText(line) / kMicrovoltsPerMillivolt;
        }
    }
    return true;
}

ECG_HEADER* LoadDatabaseNordavik(const char* path)
{
    return LoadFileRecord(path, WT_NORDAVIK, ParseNordavik);
}

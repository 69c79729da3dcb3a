// Reading a licensed atlas from CSV text, held in memory.
//
// Record file (<record name>.csv): one line per sample, eight decimal values
// in millivolts at 1000 samples per second, in the order I, II, V1, V2, V3,
// V4, V5, V6, separated by commas, semicolons, tabs or spaces.
// Noise file (<noise name>.csv): one line per sample, one decimal value in
// microvolts (rounded to the nearest whole microvolt), exactly 10000 lines.
// In both, blank lines and lines starting with '#' are skipped, and so is a
// first line that does not start with a number (a column heading).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace atlasgen {

constexpr int kCsvChannels = 8;
constexpr int kCsvMaxSamples = 100000; // 100 s per record at most
constexpr int kCsvNoiseSamples = 10000;

namespace csvdetail {

inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Length of the decimal number at the start of text, [+-]digits[.digits]
// [(e|E)[+-]digits] with at least one digit in the mantissa; 0 when none.
inline size_t NumberLength(const std::string& text, size_t at)
{
    size_t k = at;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) {
        ++k;
    }
    size_t digits = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
        ++k, ++digits;
    }
    if (k < text.size() && text[k] == '.') {
        ++k;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
            ++k, ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        size_t e = k + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) {
            ++e;
        }
        size_t expDigits = 0;
        while (e < text.size() && text[e] >= '0' && text[e] <= '9') {
            ++e, ++expDigits;
        }
        if (expDigits > 0) {
            k = e;
        }
    }
    return k - at;
}

// Splits a line into decimal values. False, with the reason, when a field is
// not a finite decimal number.
inline bool SplitValues(const std::string& line, std::vector<double>& values, std::string& error)
{
    values.clear();
    size_t k = 0;
    bool needValue = true; // at the start, or after a comma or semicolon
    while (true) {
        while (k < line.size() && IsSpace(line[k])) {
            ++k;
        }
        if (k >= line.size()) {
            if (needValue && !values.empty()) {
                error = "empty value at the end of the line";
                return false;
            }
            return true;
        }
        if (line[k] == ',' || line[k] == ';') {
            if (needValue) {
                error = "empty value";
                return false;
            }
            needValue = true;
            ++k;
            continue;
        }
        const size_t length = NumberLength(line, k);
        const size_t end = k + length;
        if (length == 0 || (end < line.size() && !IsSpace(line[end]) && line[end] != ',' && line[end] != ';')) {
            error = "not a decimal number: '" + line.substr(k, 20) + "'";
            return false;
        }
        const double value = std::strtod(line.substr(k, length).c_str(), nullptr);
        if (!std::isfinite(value)) {
            error = "number out of range: '" + line.substr(k, 20) + "'";
            return false;
        }
        values.push_back(value);
        needValue = false;
        k = end;
    }
}

// Calls onLine(lineNumber, values) for each data line; stops with false when
// a line fails to parse or onLine returns false.
template <typename OnLine>
bool ForEachDataLine(const char* data, size_t size, std::string& error, OnLine onLine)
{
    size_t at = 0;
    int lineNumber = 0;
    bool seenContent = false;
    std::string line;
    std::vector<double> values;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != '\n' && data[end] != '\r') {
            ++end;
        }
        line.assign(data + at, end - at);
        ++lineNumber;
        if (end < size && data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') {
            ++end;
        }
        at = end + 1;

        size_t first = 0;
        while (first < line.size() && IsSpace(line[first])) {
            ++first;
        }
        if (first == line.size() || line[first] == '#') {
            continue;
        }
        const bool heading = !seenContent && NumberLength(line, first) == 0;
        seenContent = true;
        if (heading) {
            continue;
        }
        std::string why;
        if (!SplitValues(line, values, why)) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        if (!onLine(lineNumber, values)) {
            return false;
        }
    }
    return true;
}

} // namespace csvdetail

// Parses a record file. On success fills samples with kCsvChannels x count
// values, channel after channel, and count with the number of lines (1 to
// kCsvMaxSamples). False, with the reason in error, otherwise.
inline bool ParseRecordCsv(const char* data, size_t size, std::vector<double>& samples, int& count,
                           std::string& error)
{
    std::vector<double> rows; // line after line, as read
    const bool ok = csvdetail::ForEachDataLine(data, size, error, [&](int line, const std::vector<double>& v) {
        if (v.size() != kCsvChannels) {
            error = "line " + std::to_string(line) + ": expected 8 values, found " + std::to_string(v.size());
            return false;
        }
        if (rows.size() / kCsvChannels >= static_cast<size_t>(kCsvMaxSamples)) {
            error = "more than " + std::to_string(kCsvMaxSamples) + " samples";
            return false;
        }
        rows.insert(rows.end(), v.begin(), v.end());
        return true;
    });
    if (!ok) {
        return false;
    }
    if (rows.empty()) {
        error = "no samples";
        return false;
    }
    count = static_cast<int>(rows.size() / kCsvChannels);
    samples.assign(rows.size(), 0.0);
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < kCsvChannels; ++c) {
            samples[static_cast<size_t>(c) * count + i] = rows[static_cast<size_t>(i) * kCsvChannels + c];
        }
    }
    return true;
}

// Parses a noise file into exactly kCsvNoiseSamples whole microvolts. False,
// with the reason in error, otherwise.
inline bool ParseNoiseCsv(const char* data, size_t size, std::vector<int32_t>& values, std::string& error)
{
    values.clear();
    const bool ok = csvdetail::ForEachDataLine(data, size, error, [&](int line, const std::vector<double>& v) {
        if (v.size() != 1) {
            error = "line " + std::to_string(line) + ": expected 1 value, found " + std::to_string(v.size());
            return false;
        }
        if (values.size() >= static_cast<size_t>(kCsvNoiseSamples)) {
            error = "more than " + std::to_string(kCsvNoiseSamples) + " samples";
            return false;
        }
        const double rounded = v[0] < 0 ? -std::floor(-v[0] + 0.5) : std::floor(v[0] + 0.5);
        if (rounded < -2147483648.0 || rounded > 2147483647.0) {
            error = "line " + std::to_string(line) + ": value outside the 32-bit range";
            return false;
        }
        values.push_back(static_cast<int32_t>(rounded));
        return true;
    });
    if (!ok) {
        return false;
    }
    if (values.size() != static_cast<size_t>(kCsvNoiseSamples)) {
        error = "expected " + std::to_string(kCsvNoiseSamples) + " samples, found " + std::to_string(values.size());
        return false;
    }
    return true;
}

} // namespace atlasgen

// Helpers for the WFDB reader tests: headers parsed from text, sample bytes
// packed by hand, records of the test data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wfdb/header.h"
#include "wfdb/signal.h"

struct CHeaderRelease {
    void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using CHeaderPtr = std::unique_ptr<WFDB_HEADER, CHeaderRelease>;

inline CHeaderPtr ParseHeaderText(const std::string& text)
{
    return CHeaderPtr(WFDBParseHeader(text.data(), text.size()));
}

inline CHeaderPtr ReadRecordHeader(const std::string& record)
{
    return CHeaderPtr(WFDBReadHeader((std::string(PULX_TEST_DATA) + "/wfdb/" + record + ".hea").c_str()));
}

inline std::string RecordDirectory()
{
    return std::string(PULX_TEST_DATA) + "/wfdb";
}

// The records of every signal format and the header quirks.
inline std::string FormatRecordDirectory()
{
    return std::string(PULX_TEST_DATA) + "/wfdb-formats";
}

// Packs samples (each taken as 12 bits) in format 212: two in three bytes;
// an odd last sample takes two bytes, as WFDB writes it.
inline std::vector<unsigned char> Pack212(const std::vector<int>& samples)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < samples.size(); i += 2) {
        const int a = samples[i] & 0xFFF;
        const int b = i + 1 < samples.size() ? samples[i + 1] & 0xFFF : 0;
        bytes.push_back(static_cast<unsigned char>(a & 0xFF));
        bytes.push_back(static_cast<unsigned char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
        if (i + 1 < samples.size()) {
            bytes.push_back(static_cast<unsigned char>(b & 0xFF));
        }
    }
    return bytes;
}

// Packs samples in format 16, low byte first.
inline std::vector<unsigned char> Pack16(const std::vector<int>& samples)
{
    std::vector<unsigned char> bytes;
    for (int sample : samples) {
        bytes.push_back(static_cast<unsigned char>(sample & 0xFF));
        bytes.push_back(static_cast<unsigned char>((sample >> 8) & 0xFF));
    }
    return bytes;
}

// Annotation words, low byte first.
inline std::vector<unsigned char> Words(const std::vector<uint16_t>& words)
{
    std::vector<unsigned char> bytes;
    for (uint16_t word : words) {
        bytes.push_back(static_cast<unsigned char>(word & 0xFF));
        bytes.push_back(static_cast<unsigned char>(word >> 8));
    }
    return bytes;
}

// A record of tests/data/wfdb-reference/GROUP, its signals loaded; null when
// it cannot be read.
inline CHeaderPtr OpenReferenceRecord(const std::string& directory, const std::string& record)
{
    CHeaderPtr header(WFDBReadHeader((directory + "/" + record + ".hea").c_str()));
    if (header && !WFDBLoadSignal(directory.c_str(), header.get())) {
        header.reset();
    }
    return header;
}

// The multi-segment fixtures of tests/data/wfdb-formats and the samples they
// must read as, worked out from the bytes of record 100s and of the segment
// files by a small format-212 decoder of the tests' own.
//
// multiseg (fixed layout): 100s's first 10 s, frames 1080..1439 a gap.
// varlayout (variable layout): MLII as 100s but invalid in the gap and in
// 1440..2519 (vl_0002 has only V5), and from 2520 on vl_0003's MLII (gain
// 100, ADC zero 512) brought to the layout's gain 200 and baseline 1024; V5
// at the layout's gain 400 and baseline 0, i.e. 2 x (100s - 1024).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit_files.h"
#include "wfdb/signal.h"

const long kSegmentRecordFrames = 3600;
const long kGapBegin = 1080;  // 3 s
const long kGapEnd = 1440;    // 4 s
const long kV5OnlyEnd = 2520; // 7 s: vl_0002 ends

inline std::string FormatsPath(const std::string& name)
{
    return std::string(PULX_TEST_DATA) + "/wfdb-formats/" + name;
}

// Every 12-bit sample of a format-212 file, in file order.
inline std::vector<int32_t> Decode212(const std::string& bytes)
{
    std::vector<int32_t> samples;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = static_cast<unsigned char>(bytes[i + 1]);
        const unsigned b2 = static_cast<unsigned char>(bytes[i + 2]);
        const int first = static_cast<int>(b0 | ((b1 & 0x0F) << 8));
        const int second = static_cast<int>(b2 | ((b1 & 0xF0) << 4));
        samples.push_back(first >= 2048 ? first - 4096 : first);
        samples.push_back(second >= 2048 ? second - 4096 : second);
    }
    return samples;
}

// frames[f][s] of a record whose two signals interleave in a 212 file.
inline std::vector<std::vector<int32_t>> TwoSignalFrames(const std::string& datPath, long frames)
{
    const std::vector<int32_t> samples = Decode212(ReadWholeFile(datPath));
    std::vector<std::vector<int32_t>> out;
    for (long f = 0; f < frames && static_cast<size_t>(2 * f + 1) < samples.size(); ++f) {
        out.push_back({samples[static_cast<size_t>(2 * f)], samples[static_cast<size_t>(2 * f + 1)]});
    }
    return out;
}

// The first 10 s of 100s (ADC zero 1024, gain 200).
inline std::vector<std::vector<int32_t>> Record100sFrames()
{
    return TwoSignalFrames(RealRecordPath("100s.dat"), kSegmentRecordFrames);
}

inline bool InGap(long frame)
{
    return frame >= kGapBegin && frame < kGapEnd;
}

// What multiseg reads as, raw (MLII, V5 at gain 200, baseline 1024).
inline std::vector<std::vector<int32_t>> ExpectedMultisegFrames()
{
    std::vector<std::vector<int32_t>> frames = Record100sFrames();
    for (long f = kGapBegin; f < kGapEnd; ++f) {
        frames[static_cast<size_t>(f)] = {WFDB_INVALID_SAMPLE, WFDB_INVALID_SAMPLE};
    }
    return frames;
}

// What varlayout reads as, raw in the layout's units.
inline std::vector<std::vector<int32_t>> ExpectedVarlayoutFrames()
{
    std::vector<std::vector<int32_t>> frames = Record100sFrames();
    // vl_0003 holds V5, then MLII at gain 100 and ADC zero 512.
    const auto last = TwoSignalFrames(FormatsPath("vl_0003.dat"), kSegmentRecordFrames - kV5OnlyEnd);
    for (long f = 0; f < kSegmentRecordFrames; ++f) {
        std::vector<int32_t>& frame = frames[static_cast<size_t>(f)];
        frame[1] = 2 * (frame[1] - 1024);
        if (f >= kGapBegin && f < kV5OnlyEnd) {
            frame[0] = WFDB_INVALID_SAMPLE;
        } else if (f >= kV5OnlyEnd) {
            frame[0] = (last[static_cast<size_t>(f - kV5OnlyEnd)][1] - 512) * 2 + 1024;
        }
        if (InGap(f)) {
            frame[1] = WFDB_INVALID_SAMPLE;
        }
    }
    return frames;
}

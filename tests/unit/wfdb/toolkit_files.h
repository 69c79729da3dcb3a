// Files for the toolkit's tests and benchmarks: a private temporary folder,
// hand-made WFDB records (format 212, with annotations), noise records from a
// fixed seed, and EDF files built byte by byte by a small writer of their
// own. No GoogleTest here, so that the benchmarks can use it too.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "wfdb/signal.h"
#include "wfdb_fixture.h"

// A folder of its own under the system's temporary directory, removed with
// everything in it when the object goes.
class CTempFolder {
public:
    CTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pulx_toolkit_XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) {
            m_path = name.data();
        }
    }
    ~CTempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

    std::string Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(Path(name), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return Path(name);
    }

    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const
    {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }

    bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

    // The names of the files in the folder, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_path;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string RealRecordPath(const std::string& record)
{
    return std::string(PULX_TEST_DATA) + "/wfdb/" + record;
}

// Every frame of the record whose header is at headerPath (signal file in
// the same folder), in raw ADC units: frames[f][signal]. Empty when the
// record does not open.
inline std::vector<std::vector<int32_t>> ReadRawFrames(const std::string& headerPath)
{
    std::vector<std::vector<int32_t>> frames;
    WFDB_HEADER* header = WFDBReadHeader(headerPath.c_str());
    const std::string folder = std::filesystem::path(headerPath).parent_path().string();
    if (header != nullptr && WFDBLoadSignal(folder.c_str(), header) && GetSignalHandler(header) != nullptr) {
        std::vector<int32_t> frame(static_cast<size_t>(header->NumberOfSignals));
        while (GetSignalHandler(header)->NextSampleEx(header, frame.data(), 1) == 1) {
            frames.push_back(frame);
        }
    }
    WFDBFreeHeader(header);
    return frames;
}

// What a record read back holds beside what its header says of it.
struct RECORD_SUMS {
    long Frames = -1;             // frames read; -1 when the record does not open
    long DeclaredFrames = 0;      // frames the header gives
    std::vector<int32_t> Initial;         // each signal's first sample, as read
    std::vector<int32_t> Checksum;        // each signal's samples summed, modulo 2^16, as a signed 16-bit number
    std::vector<int32_t> HeaderInitial;   // as the header gives them
    std::vector<int32_t> HeaderChecksum;
};

// Reads the record at headerPath (signal file in the same folder) back
// through the toolkit's reader, every stored sample of every frame, and
// works out each signal's initial value and checksum from those samples.
// Returns "" when the record opens, holds as many frames as its header says
// and the header's initial values and checksums agree; else what differs.
// The value format stores for a sample the readers deliver as missing
// (WFDB_INVALID_SAMPLE).
inline int32_t StoredInvalidValue(int format)
{
    switch (format) {
    case 80: return -128;
    case 24: return -(1 << 23);
    case 32: return INT32_MIN;
    case 212: return -2048;
    case 310:
    case 311: return -512;
    default: return -32768;
    }
}

inline std::string CheckRecordSums(const std::string& headerPath, RECORD_SUMS* result = nullptr)
{
    RECORD_SUMS sums;
    std::string problems;
    WFDB_HEADER* header = WFDBReadHeader(headerPath.c_str());
    const std::string folder = std::filesystem::path(headerPath).parent_path().string();
    if (header == nullptr || !WFDBLoadSignal(folder.c_str(), header)) {
        problems = "record " + headerPath + " does not open";
    } else {
        const size_t signals = static_cast<size_t>(header->NumberOfSignals);
        std::vector<int64_t> total(signals, 0);
        sums.Initial.assign(signals, 0);
        std::vector<int32_t> frame(static_cast<size_t>(WFDBFrameSize(header)));
        sums.Frames = 0;
        while (WFDBNextFrameRaw(header, frame.data(), 1) == 1) {
            size_t at = 0;
            for (size_t s = 0; s < signals; ++s) {
                for (int k = 0; k < header->Signal[s].SamplesPerFrame; ++k, ++at) {
                    const int32_t stored =
                        frame[at] == WFDB_INVALID_SAMPLE ? StoredInvalidValue(header->Signal[0].Format) : frame[at];
                    if (sums.Frames == 0 && k == 0) {
                        sums.Initial[s] = stored;
                    }
                    total[s] += stored;
                }
            }
            ++sums.Frames;
        }
        sums.DeclaredFrames = header->NumberOfSamplesPerSignal;
        for (size_t s = 0; s < signals; ++s) {
            const int64_t low = ((total[s] % 65536) + 65536) % 65536;
            sums.Checksum.push_back(static_cast<int32_t>(low >= 32768 ? low - 65536 : low));
            sums.HeaderInitial.push_back(header->Signal[s].InitialValue);
            sums.HeaderChecksum.push_back(header->Signal[s].Checksum);
            if (sums.HeaderInitial[s] != sums.Initial[s] || sums.HeaderChecksum[s] != sums.Checksum[s]) {
                problems += "signal " + std::to_string(s) + ": header " + std::to_string(sums.HeaderInitial[s]) + " " +
                            std::to_string(sums.HeaderChecksum[s]) + ", samples " + std::to_string(sums.Initial[s]) +
                            " " + std::to_string(sums.Checksum[s]) + "; ";
            }
        }
        if (sums.Frames != sums.DeclaredFrames) {
            problems += std::to_string(sums.Frames) + " frames read, " + std::to_string(sums.DeclaredFrames) +
                        " in the header";
        }
        // The reader's own verification agrees.
        if (!WFDBVerifyChecksums(header)) {
            problems += "WFDBVerifyChecksums refuses the record";
        }
    }
    WFDBFreeHeader(header);
    if (result != nullptr) {
        *result = sums;
    }
    return problems;
}

// A hand-made record: signals[s][frame] in ADC units, written as
// folder/name.hea and folder/name.dat (format 212) with gain, zero (also the
// baseline) and descriptions. Returns the header path.
inline std::string WriteRecord212(const CTempFolder& folder, const std::string& name, long rate,
                                  const std::vector<std::vector<int>>& signals, double gain = 200, int zero = 0,
                                  const std::vector<std::string>& descriptions = {})
{
    const size_t frames = signals.empty() ? 0 : signals[0].size();
    std::vector<int> interleaved;
    interleaved.reserve(frames * signals.size());
    for (size_t f = 0; f < frames; ++f) {
        for (const auto& signal : signals) {
            interleaved.push_back(signal[f]);
        }
    }
    folder.Write(name + ".dat", Pack212(interleaved));
    std::ostringstream header;
    header << name << " " << signals.size() << " " << rate << " " << frames << "\n";
    for (size_t s = 0; s < signals.size(); ++s) {
        const std::string description = s < descriptions.size() ? descriptions[s] : "sig" + std::to_string(s);
        header << name << ".dat 212 " << gain << " 12 " << zero << " " << (frames > 0 ? signals[s][0] : 0) << " 0 0 "
               << description << "\n";
    }
    return folder.Write(name + ".hea", header.str());
}

// An annotation file of (time, type) pairs in time order, ended by the end
// word; intervals above 1023 frames use skip words.
inline std::vector<unsigned char> AnnotationBytes(const std::vector<std::pair<long, int>>& annotations)
{
    std::vector<unsigned char> bytes;
    auto word = [&bytes](unsigned value) {
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
    };
    long previous = 0;
    for (const auto& annotation : annotations) {
        long interval = annotation.first - previous;
        if (interval > 1023) {
            word(59u << 10);
            word(static_cast<unsigned>((interval >> 16) & 0xFFFF));
            word(static_cast<unsigned>(interval & 0xFFFF));
            interval = 0;
        }
        word((static_cast<unsigned>(annotation.second) << 10) | static_cast<unsigned>(interval));
        previous = annotation.first;
    }
    word(0);
    return bytes;
}

// A deterministic pseudo-random sequence (fixed seed, same on every system).
class CNoiseSource {
public:
    explicit CNoiseSource(uint32_t seed) : m_state(seed) {}
    // Uniform in [-1, 1).
    double Next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return static_cast<double>(m_state >> 8) / 8388608.0 - 1.0;
    }

private:
    uint32_t m_state;
};

// A noise record: baseline wander (a 0.3 Hz sine of wander ADC units) plus
// uniform noise of +-noise units from seed, signals signals at rate Hz,
// format 212, gain 200, zero 0, no annotations. Returns the header path.
inline std::string WriteNoiseRecord(const CTempFolder& folder, const std::string& name, long frames, int signals = 2,
                                    long rate = 360, double wander = 100.0, double noise = 50.0, uint32_t seed = 7)
{
    CNoiseSource random(seed);
    std::vector<std::vector<int>> data(static_cast<size_t>(signals), std::vector<int>(static_cast<size_t>(frames)));
    const double pi = 3.14159265358979323846;
    for (long f = 0; f < frames; ++f) {
        for (int s = 0; s < signals; ++s) {
            const double value = wander * std::sin(2.0 * pi * 0.3 * f / rate + s) + noise * random.Next();
            data[static_cast<size_t>(s)][static_cast<size_t>(f)] = static_cast<int>(std::lround(value));
        }
    }
    std::vector<std::string> names;
    for (int s = 0; s < signals; ++s) {
        names.push_back("noise" + std::to_string(s));
    }
    return WriteRecord212(folder, name, rate, data, 200, 0, names);
}

// ---- a small EDF writer of the tests' own ------------------------------------

struct TEST_EDF_SIGNAL {
    std::string Label;
    std::string Unit;
    std::string PhysicalMinimum;
    std::string PhysicalMaximum;
    long DigitalMinimum;
    long DigitalMaximum;
    long SamplesPerRecord;
    std::vector<int> Samples;  // all data records, SamplesPerRecord per record
};

// text, cut or padded with blanks to width characters.
inline std::string EDFField(const std::string& text, size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    return field;
}

// An EDF file: fixed header, signal headers field by field, then records
// data records (the declared count is declaredRecords, or records when -2).
inline std::string BuildEDF(const std::vector<TEST_EDF_SIGNAL>& signals, long records, const std::string& duration,
                            long declaredRecords = -2, const std::string& version = "0")
{
    std::string out;
    out += EDFField(version, 8);
    out += EDFField("X X X X", 80);
    out += EDFField("Startdate X X X X", 80);
    out += EDFField("01.01.20", 8);
    out += EDFField("10.20.30", 8);
    out += EDFField(std::to_string(256 * (signals.size() + 1)), 8);
    out += EDFField("", 44);
    out += EDFField(std::to_string(declaredRecords == -2 ? records : declaredRecords), 8);
    out += EDFField(duration, 8);
    out += EDFField(std::to_string(signals.size()), 4);
    for (const auto& s : signals) {
        {
            out += EDFField(s.Label, 16);
        }
    }
    for (size_t i = 0; i < signals.size(); ++i) {
        {
            out += EDFField("AgAgCl electrode", 80);
        }
    }
    for (const auto& s : signals) {
        {
            out += EDFField(s.Unit, 8);
        }
    }
    for (const auto& s : signals) {
        {
            out += EDFField(s.PhysicalMinimum, 8);
        }
    }
    for (const auto& s : signals) {
        {
            out += EDFField(s.PhysicalMaximum, 8);
        }
    }
    for (const auto& s : signals) {
        {
            out += EDFField(std::to_string(s.DigitalMinimum), 8);
        }
    }
    for (const auto& s : signals) {
        {
            out += EDFField(std::to_string(s.DigitalMaximum), 8);
        }
    }
    for (size_t i = 0; i < signals.size(); ++i) {
        {
            out += EDFField("HP:0.1Hz LP:75Hz", 80);
        }
    }
    for (const auto& s : signals) {
        {
            out += EDFField(std::to_string(s.SamplesPerRecord), 8);
        }
    }
    for (size_t i = 0; i < signals.size(); ++i) {
        {
            out += EDFField("", 32);
        }
    }
    for (long r = 0; r < records; ++r) {
        for (const auto& s : signals) {
            for (long k = 0; k < s.SamplesPerRecord; ++k) {
                const size_t at = static_cast<size_t>(r * s.SamplesPerRecord + k);
                const int v = at < s.Samples.size() ? s.Samples[at] : 0;
                out.push_back(static_cast<char>(v & 0xFF));
                out.push_back(static_cast<char>((v >> 8) & 0xFF));
            }
        }
    }
    return out;
}

// The digital value an EDF writer stores for a physical value.
inline int EDFDigital(double physical, double pmin, double pmax, long dmin, long dmax)
{
    return static_cast<int>(std::lround(dmin + (physical - pmin) * (dmax - dmin) / (pmax - pmin)));
}

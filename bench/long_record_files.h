// Generated Holter-length WFDB records for the benchmarks: two signals at
// 360 Hz or twelve at 1000 Hz, format 212, valid WFDB (each signal's initial
// value and checksum in the header), with, when asked, an annotation file
// RECORD.atr that marks every beat normal. One signal file per layout holds
// 24 hours (a ten-second block repeated); the headers of shorter records read
// its first hours. Written to a temporary folder, removed with the folder
// object.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

struct LONG_RECORD {
    const char* Name;
    int Signals;
    int Rate;
    long Hours; // 0: record 100 from the test data
};

// Format 212: two 12-bit samples in three bytes.
inline void Put212(std::vector<unsigned char>& out, int a, int b)
{
    out.push_back(static_cast<unsigned char>(a & 0xFF));
    out.push_back(static_cast<unsigned char>(((a >> 8) & 0x0F) | ((b >> 4) & 0xF0)));
    out.push_back(static_cast<unsigned char>(b & 0xFF));
}

// A beat-like shape in ADC units (200 per mV): a QRS spike once a second on
// a slow wave, shifted per signal.
inline int Shape(long frame, int rate, int signal)
{
    const double t = static_cast<double>(frame) / rate + signal * 0.013;
    const double beat = t - std::floor(t);
    double mv = 0.15 * std::sin(6.283185307179586 * 0.3 * t);
    if (beat < 0.04) {
        mv += (1.0 + 0.05 * signal) * std::sin(3.141592653589793 * beat / 0.04);
    }
    return static_cast<int>(std::lround(mv * 200.0));
}

class CRecordFolder {
public:
    // Writes the signal files the records need and their headers (and
    // annotation files when annotations is true).
    CRecordFolder(const std::vector<LONG_RECORD>& records, bool annotations)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/pulx-long-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            return;
        }
        m_Path = name.data();
        auto start = std::chrono::steady_clock::now();
        m_Ok = true;
        std::set<int> layouts;
        for (const LONG_RECORD& r : records) {
            if (r.Hours > 0 && layouts.insert(r.Signals).second) {
                m_Ok = m_Ok && WriteSignals(SignalFile(r), r.Signals, r.Rate);
            }
        }
        for (const LONG_RECORD& r : records) {
            if (r.Hours > 0) {
                m_Ok = m_Ok && WriteHeader(r) && (!annotations || WriteAnnotations(r));
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "long records written to %s in %.1f s\n", m_Path.c_str(), seconds);
    }
    ~CRecordFolder()
    {
        if (!m_Path.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_Path, error);
        }
    }
    CRecordFolder(const CRecordFolder&) = delete;
    CRecordFolder& operator=(const CRecordFolder&) = delete;

    bool Ok() const { return m_Ok; }
    // The record's path without ".hea" (record 100 of the test data for Hours 0).
    std::string RecordOf(const LONG_RECORD& r) const
    {
        return r.Hours == 0 ? std::string(PULX_TEST_DATA) + "/wfdb/100" : m_Path + "/" + r.Name;
    }
    std::string HeaderOf(const LONG_RECORD& r) const { return RecordOf(r) + ".hea"; }

    // Frame of beat k's QRS peak: the spike of signal 0 peaks 0.02 s into
    // each second.
    static long BeatFrame(const LONG_RECORD& r, long k) { return k * r.Rate + std::lround(0.02 * r.Rate); }

private:
    static const char* SignalFile(const LONG_RECORD& r) { return r.Signals == 2 ? "ecg2.dat" : "ecg12.dat"; }

    // 24 hours of signals, written as a repeated ten-second block.
    bool WriteSignals(const char* file, int signals, int rate)
    {
        const long blockFrames = 10L * rate;
        std::vector<unsigned char> block;
        for (long f = 0; f < blockFrames; ++f) {
            for (int s = 0; s < signals; s += 2) {
                Put212(block, Shape(f, rate, s), Shape(f, rate, s + 1));
            }
        }
        FILE* out = std::fopen((m_Path + "/" + file).c_str(), "wb");
        if (out == nullptr) {
            return false;
        }
        bool ok = true;
        for (long b = 0; ok && b < 24L * 3600 / 10; ++b) {
            ok = std::fwrite(block.data(), 1, block.size(), out) == block.size();
        }
        return std::fclose(out) == 0 && ok;
    }
    // A signal's checksum over the record's frames: the 16-bit sum of its
    // samples, the ten-second block repeated as the signal file has it.
    static int Checksum(const LONG_RECORD& r, int signal)
    {
        const long blockFrames = 10L * r.Rate;
        long block = 0;
        for (long f = 0; f < blockFrames; ++f) {
            block += Shape(f, r.Rate, signal);
        }
        const long blocks = 3600L * r.Hours / 10;
        return static_cast<int16_t>(static_cast<uint16_t>((block * blocks) & 0xFFFF));
    }
    bool WriteHeader(const LONG_RECORD& r)
    {
        static const char* const kLeadNames[12] = {"I",  "II", "III", "aVR", "aVL", "aVF",
                                                   "V1", "V2", "V3",  "V4",  "V5",  "V6"};
        std::string text = std::string(r.Name) + " " + std::to_string(r.Signals) + " " + std::to_string(r.Rate) + " " +
                           std::to_string(static_cast<long>(r.Rate) * 3600 * r.Hours) + "\n";
        for (int s = 0; s < r.Signals; ++s) {
            // format, gain, resolution, zero, initial value, checksum, block size
            text += std::string(SignalFile(r)) + " 212 200 12 0 " + std::to_string(Shape(0, r.Rate, s)) + " " +
                    std::to_string(Checksum(r, s)) + " 0 " +
                    (r.Signals == 2 ? (s == 0 ? "MLII" : "V5") : kLeadNames[s]) + "\n";
        }
        return WriteFile(HeaderOf(r), text.data(), text.size());
    }
    // A normal beat (code 1) at every QRS peak, in MIT format: one word per
    // beat (the code in the top six bits, the frames since the one before in
    // the low ten), then the end word.
    bool WriteAnnotations(const LONG_RECORD& r)
    {
        std::vector<unsigned char> bytes;
        long previous = 0;
        for (long k = 0; k < 3600L * r.Hours; ++k) {
            const long interval = BeatFrame(r, k) - previous;
            previous = BeatFrame(r, k);
            const unsigned word = (1u << 10) | static_cast<unsigned>(interval);
            bytes.push_back(static_cast<unsigned char>(word & 0xFF));
            bytes.push_back(static_cast<unsigned char>(word >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
        return WriteFile(RecordOf(r) + ".atr", bytes.data(), bytes.size());
    }
    static bool WriteFile(const std::string& path, const void* data, size_t size)
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
            return false;
        }
        const bool ok = std::fwrite(data, 1, size, out) == size;
        return std::fclose(out) == 0 && ok;
    }

    std::string m_Path;
    bool m_Ok = false;
};

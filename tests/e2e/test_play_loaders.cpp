// Every kind of record the loaders make, played on the virtual simulator:
// the AHA text and packed layouts, CSE text and DCD files, atlas records with
// and without noise, the maker's format resampled to the 1000 Hz output
// clock, EDF recordings of six and eight leads, and a noise-stress record.
// For each, the loaded samples are checked against the file's own values
// (read here by readers of the tests' own), the device's capture is compared
// code for code with codes worked out here from those samples, the record
// ends where the pipeline ends it, and the reports follow the record at its
// own rate.
#include "e2e/play_fixture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "atlas/atlas.h"
#include "engine/buffers.h"
#include "engine/file_record.h"
#include "loaders/edf.h"
#include "loaders/noise_test.h"
#include "protocol/identity.h"
#include "unit/wfdb/toolkit_files.h"
#include "wfdb/nst.h"

namespace {

using LEADS = std::vector<std::vector<double>>; // buffer order I, II, V1..V6; empty: no signal
using DAC_TABLE = std::vector<std::array<double, 4096>>;

constexpr double kRange = 5.0;
constexpr double kChestDivisor = 1.665; // AHA and EDF chest electrodes
constexpr double kNordavikClock = 1000.0;

// ---- the files' values, read here -------------------------------------------------

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of text split at CR, LF or both.
std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trimmed(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> Tokens(const std::string& line, const char* delimiters)
{
    std::vector<std::string> tokens;
    size_t p = 0;
    while ((p = line.find_first_not_of(delimiters, p)) != std::string::npos) {
        size_t e = line.find_first_of(delimiters, p);
        tokens.push_back(line.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e;
    }
    return tokens;
}

// AHA text: two values in units of 400 per mV on every line that is not blank.
LEADS AHATextLeads(const std::string& path)
{
    LEADS leads(8);
    for (const std::string& line : TextLines(FileBytes(path))) {
        std::vector<std::string> t = Tokens(line, ", ");
        if (Trimmed(line).empty() || t.size() < 2) {
            continue;
        }
        leads[0].push_back(std::strtod(t[0].c_str(), nullptr) / 400.0);
        leads[1].push_back(std::strtod(t[1].c_str(), nullptr) / 400.0);
    }
    return leads;
}

// AHA packed: 5-byte records of two little-endian signed 16-bit values.
LEADS AHAPackedLeads(const std::string& path)
{
    std::string bytes = FileBytes(path);
    LEADS leads(8);
    for (size_t at = 0; at + 5 <= bytes.size(); at += 5) {
        for (size_t c = 0; c < 2; ++c) {
            auto lo = static_cast<uint8_t>(bytes[at + 2 * c]);
            auto hi = static_cast<uint8_t>(bytes[at + 2 * c + 1]);
            leads[c].push_back(static_cast<int16_t>(lo | hi << 8) / 400.0);
        }
    }
    return leads;
}

// CSE text: twelve columns in microvolts, I and II in columns 0 and 1, V1..V6
// in 6..11, up to the first empty line.
LEADS CSETextLeads(const std::string& path)
{
    LEADS leads(8);
    for (const std::string& line : TextLines(FileBytes(path))) {
        if (Trimmed(line).empty()) {
            break;
        }
        std::vector<std::string> t = Tokens(Trimmed(line), " \t\r");
        const size_t columns[8] = {0, 1, 6, 7, 8, 9, 10, 11};
        for (size_t j = 0; j < 8; ++j) {
            leads[j].push_back(std::atoi(t.at(columns[j]).c_str()) / 1000.0);
        }
    }
    return leads;
}

// CSE DCD: the count as digits at bytes 36..39, then from byte 3000 lead
// groups of count frames of three big-endian values: I, II, - ; (unused);
// V1, V2, V3; V4, V5, V6.
LEADS CSEDCDLeads(const std::string& path)
{
    std::string bytes = FileBytes(path);
    size_t count = static_cast<size_t>(std::atoi(bytes.substr(36, 4).c_str()));
    auto value = [&](size_t group, size_t i, size_t slot) {
        size_t at = 3000 + group * 6 * count + 6 * i + 2 * slot;
        return static_cast<int16_t>(static_cast<uint8_t>(bytes.at(at)) << 8 | static_cast<uint8_t>(bytes.at(at + 1))) /
               1000.0;
    };
    LEADS leads(8);
    for (size_t i = 0; i < count; ++i) {
        leads[0].push_back(value(0, i, 0));
        leads[1].push_back(value(0, i, 1));
        for (size_t k = 0; k < 3; ++k) {
            leads[2 + k].push_back(value(2, i, k));
            leads[5 + k].push_back(value(3, i, k));
        }
    }
    return leads;
}

// The maker's format: rate, count, "start", then per lead a name line and
// its values in microvolts. Returns the leads; rate through the argument.
LEADS NordavikLeads(const std::string& path, uint32_t& rate)
{
    static const char* const kNames[8] = {"lead i", "lead ii", "v1", "v2", "v3", "v4", "v5", "v6"};
    std::vector<std::string> lines;
    for (const std::string& line : TextLines(FileBytes(path))) {
        if (!Trimmed(line).empty()) {
            lines.push_back(line.substr(0, line.find_last_not_of(" \t") + 1));
        }
    }
    rate = static_cast<uint32_t>(std::strtod(lines.at(0).c_str(), nullptr));
    size_t count = static_cast<size_t>(std::strtod(lines.at(1).c_str(), nullptr));
    EXPECT_EQ(Lower(Trimmed(lines.at(2))), "start");
    LEADS leads(8, std::vector<double>(count, 0.0));
    int lead = -1;
    size_t index = 0;
    for (size_t i = 3; i < lines.size(); ++i) {
        std::string lower = Lower(lines[i]);
        auto name = std::find(std::begin(kNames), std::end(kNames), lower);
        if (name != std::end(kNames)) {
            lead = static_cast<int>(name - std::begin(kNames));
            index = 0;
        } else if (lead >= 0 && index < count) {
            leads[static_cast<size_t>(lead)][index++] = std::strtod(lines[i].c_str(), nullptr) / 1000.0;
        }
    }
    return leads;
}

// ---- records written by the tests ------------------------------------------------

// A 360 Hz record of the maker's format whose leads differ, V3 beyond the range.
std::string Nordavik360Text()
{
    std::ostringstream text;
    text << "360\r\n600\r\n  Start \r\n";
    static const char* const kNames[8] = {"Lead I", "LEAD II", "V1", "V2", "v3", "V4", "V5", "V6"};
    for (int j = 0; j < 8; ++j) {
        text << kNames[j] << "\r\n";
        for (int k = 0; k < 600; ++k) {
            double uV = (700.0 + 450.0 * j) * std::sin(0.021 * (j + 1) * k + j) + (j == 4 ? 2500.0 : 0.0);
            char line[32];
            std::snprintf(line, sizeof line, "%.1f\r\n", uV);
            text << line;
        }
    }
    return text.str();
}

// Eight leads I, II, V1..V6 at 500 Hz, 2 s in data records of 1 s, physical
// range +-10 mV; lead I reaches 6 mV (clamped before the central terminal)
// and V2 7 mV (an EDF chest lead is not clamped).
constexpr long kEDFRate = 500;
constexpr double kEDFPmin = -10000.0, kEDFPmax = 10000.0; // uV
constexpr long kEDFDmin = -32768, kEDFDmax = 32767;

double EDFWritten(int j, long k)
{
    double t = static_cast<double>(k) / kEDFRate;
    double peak = j == 0 ? 6000.0 : j == 3 ? 7000.0 : 800.0 + 300.0 * j;
    return peak * std::sin(2.0 * 3.14159265358979 * (1.3 + 0.4 * j) * t + 0.5 * j);
}

std::string EightLeadEDF(LEADS& written)
{
    static const char* const kLabels[8] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};
    std::vector<TEST_EDF_SIGNAL> signals;
    written.assign(8, {});
    for (int j = 0; j < 8; ++j) {
        TEST_EDF_SIGNAL s{kLabels[j], "uV", "-10000", "10000", kEDFDmin, kEDFDmax, kEDFRate, {}};
        for (long k = 0; k < 2 * kEDFRate; ++k) {
            int d = EDFDigital(EDFWritten(j, k), kEDFPmin, kEDFPmax, kEDFDmin, kEDFDmax);
            s.Samples.push_back(d);
            double uV = kEDFPmin + (d - kEDFDmin) * (kEDFPmax - kEDFPmin) / (kEDFDmax - kEDFDmin);
            written[static_cast<size_t>(j)].push_back(uV / 1000.0);
        }
        signals.push_back(s);
    }
    return BuildEDF(signals, 2, "1");
}

// The noise-stress input: two signals (MLII and V1) at 360 Hz, one beat a
// second whose size varies from beat to beat, 302 s; the noise record 300 s
// of wander and pseudo-random noise. ADC units, gain 200, zero 0.
constexpr long kNSTRate = 360;
constexpr long kNSTInputFrames = 302 * kNSTRate;
constexpr long kNSTNoiseFrames = 300 * kNSTRate;
constexpr int kNSTRatio = 3; // dB

std::vector<std::vector<int>> NSTInput()
{
    std::vector<std::vector<int>> s(2, std::vector<int>(kNSTInputFrames));
    auto bump = [](double t, double at, double width) { return std::exp(-((t - at) / width) * ((t - at) / width)); };
    for (long f = 0; f < kNSTInputFrames; ++f) {
        double t = static_cast<double>(f % kNSTRate) / kNSTRate;
        double size = 1.0 + 0.15 * std::sin(0.7 * static_cast<double>(f / kNSTRate));
        double beat = 20 * bump(t, 0.08, 0.02) - 40 * bump(t, 0.18, 0.01) + 300 * bump(t, 0.2, 0.012) +
                      60 * bump(t, 0.45, 0.04);
        s[0][static_cast<size_t>(f)] = static_cast<int>(std::lround(size * beat));
        s[1][static_cast<size_t>(f)] = static_cast<int>(std::lround(size * (-150 * bump(t, 0.2, 0.015) + 40 * bump(t, 0.46, 0.05))));
    }
    return s;
}

std::vector<std::vector<int>> NSTNoise()
{
    CNoiseSource random(11);
    std::vector<std::vector<int>> s(2, std::vector<int>(kNSTNoiseFrames));
    for (long f = 0; f < kNSTNoiseFrames; ++f) {
        for (size_t j = 0; j < 2; ++j) {
            double v = 100.0 * std::sin(2.0 * 3.14159265358979 * 0.3 * f / kNSTRate + j) + 50.0 * random.Next();
            s[j][static_cast<size_t>(f)] = static_cast<int>(std::lround(v));
        }
    }
    return s;
}

// The amplitude of a record without annotations: the RMS of up to 300
// windows of 360 frames from its start, the mean of those made with a
// twentieth of them dropped at either end, cut to five decimals.
double RMSAmplitude(const std::vector<int>& s)
{
    std::vector<double> runs;
    for (size_t start = 0; runs.size() < 300 && start + 360 <= s.size(); start += 360) {
        double sum = 0.0;
        for (size_t i = start; i < start + 360; ++i) {
            sum += s[i];
        }
        double mean = sum / 360 + s[start] - s[start];
        int64_t squares = 0;
        for (size_t i = start; i < start + 360; ++i) {
            auto d = static_cast<int64_t>(s[i] - mean);
            squares += d * d;
        }
        runs.push_back(std::sqrt(static_cast<double>(squares) / 360));
    }
    std::sort(runs.begin(), runs.end());
    size_t drop = runs.size() / 20;
    double total = 0.0;
    for (size_t i = drop; i < runs.size() - drop; ++i) {
        total += runs[i];
    }
    double mean = total / static_cast<double>(runs.size() - 2 * drop);
    return std::trunc(mean * 100000.0) / 100000.0;
}

// What the stress test writes, in mV: the first 300 s as they are, then the
// noise scaled to the ratio, continuing without a step from the last clean
// frame (the noise record repeats from its start).
LEADS NSTExpected(const std::vector<std::vector<int>>& in, const std::vector<std::vector<int>>& noise)
{
    const double k = std::pow(10.0, kNSTRatio / -20.0) * 1.4142135623730951 / 4.0;
    const size_t clean = 300 * kNSTRate;
    std::vector<double> out[2];
    for (size_t j = 0; j < 2; ++j) {
        double ratio = RMSAmplitude(in[j]) * k / RMSAmplitude(noise[j]);
        EXPECT_GT(ratio, 0.05);
        const std::vector<int>& n = noise[j];
        for (size_t f = 0; f < clean; ++f) {
            out[j].push_back(in[j][f]);
        }
        const size_t last = clean - 1;
        auto offset = static_cast<int>(in[j][last] + ratio * n[last % n.size()] - out[j][last]);
        for (size_t f = clean; f < in[j].size(); ++f) {
            out[j].push_back(static_cast<int>(in[j][f] + ratio * n[f % n.size()] - offset));
        }
    }
    LEADS leads(8);
    for (double v : out[0]) {
        leads[1].push_back(v / 200.0); // MLII plays as lead II
    }
    for (double v : out[1]) {
        leads[2].push_back(v / 200.0); // V1
    }
    return leads;
}

// ---- the codes --------------------------------------------------------------------

bool IsMapped(int32_t kind)
{
    return kind == WT_MIT || kind == WT_EDF6 || kind == WT_EDF8;
}

// The eight codes of one output frame whose buffer-order values are v.
std::array<int, 8> FrameCodes(int32_t kind, const std::array<double, 8>& v, double noise, int bits, const DAC_TABLE* table)
{
    std::array<int, 8> codes{};
    double a = TestClamp(v[0], kRange);
    double b = TestClamp(v[1], kRange);
    double w = (a + b) * kTestCentralTerminal;
    if (kind == WT_AHA) {
        // Every chest electrode sits on the central terminal; no correction.
        codes[0] = TestCode(a, 0.0, kRange, bits, 0, nullptr);
        codes[1] = TestCode(b, 0.0, kRange, bits, 1, nullptr);
        for (int k = 2; k < 8; ++k) {
            codes[static_cast<size_t>(k)] = TestCode(w / kChestDivisor, 0.0, kRange, bits, k, nullptr);
        }
        return codes;
    }
    if (kind == WT_EDF6 || kind == WT_EDF8) {
        // Chest leads unclamped; WT_EDF6 plays no V5 and V6.
        codes[0] = TestCode(a, 0.0, kRange, bits, 0, table);
        codes[1] = TestCode(b, 0.0, kRange, bits, 1, table);
        for (int k = 2; k < 8; ++k) {
            int j = 9 - k;
            double x = kind == WT_EDF6 && j >= 6 ? 0.0 : v[static_cast<size_t>(j)];
            codes[static_cast<size_t>(k)] = TestCode((x + w) / kChestDivisor, 0.0, kRange, bits, k, table);
        }
        return codes;
    }
    std::array<double, 12> leads{};
    leads[0] = v[0];
    leads[1] = v[1];
    for (size_t j = 2; j < 8; ++j) {
        leads[j + 4] = v[j];
    }
    return ExpectedCodes(leads, noise, kRange, bits, table);
}

// The maker's format at output frame n of the 1000 Hz clock: linear
// interpolation between the record's samples, the last slope continued.
double Interpolated(const std::vector<double>& s, uint32_t rate, uint64_t n)
{
    double x = (static_cast<double>(n) / kNordavikClock) * rate;
    auto k = static_cast<uint64_t>(x);
    size_t j = static_cast<size_t>(k % s.size());
    double d = j + 1 < s.size() ? s[j + 1] - s[j] : (s.size() > 1 ? s[j] - s[j - 1] : 0.0);
    return s[j] + (x - static_cast<double>(k)) * d;
}

// A calibration table that is not ideal: line k of channel c measures
// k + ((k + 3c) mod 5) - 2.
DAC_TABLE SkewedTable(std::string& text)
{
    DAC_TABLE table(8);
    for (int code = 0; code < 4096; ++code) {
        for (int c = 0; c < 8; ++c) {
            int measured = code + (code + 3 * c) % 5 - 2;
            table[static_cast<size_t>(c)][static_cast<size_t>(code)] = measured;
            text += std::to_string(measured) + (c < 7 ? "," : "\n");
        }
    }
    return table;
}

// ---- the cases -------------------------------------------------------------------

enum LOADER_SOURCE {
    SOURCE_AHA_TEXT,
    SOURCE_AHA_PACKED,
    SOURCE_CSE_TEXT,
    SOURCE_CSE_DCD,
    SOURCE_CSE_TEXT_ATLAS_NOISE, // a CSE file after an atlas load with noise
    SOURCE_ATLAS,
    SOURCE_ATLAS_NOISE,
    SOURCE_NORDAVIK_250,
    SOURCE_NORDAVIK_360,
    SOURCE_EDF8,
    SOURCE_EDF6,
    SOURCE_NOISE_TEST,
};

struct LOADER_CASE {
    const char* Name;
    LOADER_SOURCE Source;
    int StartSecond;
    int DacBits;
    bool Calibrated; // the device has a calibration file that is not ideal
};

void PrintTo(const LOADER_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

// What a case must load: the kind, rate, values per lead and how near the
// loaded samples must be to them, and the atlas noise that plays with it.
struct EXPECTED_RECORD {
    int32_t Kind = WT_NONE;
    uint32_t Rate = 0;
    LEADS Leads;
    double Tolerance = 1e-12;
    int Noise = CTSCSE_NOISE_NONE;
    uint64_t NoiseStart = 0;
};

constexpr int kAtlasRecord = CTSCSE_DB_ANE20000;
constexpr int kAtlasNoiseRecord = CTSCSE_DB_MA1_115;

LEADS AtlasLeads(int record)
{
    const size_t count = static_cast<size_t>(g_Database_CTSCSE_SampleCount[record]);
    LEADS leads(8);
    for (size_t c = 0; c < 8; ++c) {
        for (size_t i = 0; i < 10 * count; ++i) {
            leads[c].push_back(g_Database_CTSCSE[record][c * count + i % count]);
        }
    }
    return leads;
}

class LoaderPlay : public PlayE2ETest, public ::testing::WithParamInterface<LOADER_CASE> {
protected:
    void TearDown() override
    {
        PlayE2ETest::TearDown();
        g_pszRepository = nullptr;
        WFDBNoiseTestExResetNoise();
        WFDBNoiseTestExSetSignal("");
    }

    // Loads the case's source; fills what it must have loaded.
    ECG_HEADER* Load(LOADER_SOURCE source, EXPECTED_RECORD& e)
    {
        const std::string data = PULX_TEST_DATA "/loaders/";
        switch (source) {
        case SOURCE_AHA_TEXT:
        case SOURCE_AHA_PACKED: {
            bool text = source == SOURCE_AHA_TEXT;
            std::string path = data + (text ? "aha_1001.txt" : "aha_1001.ecg");
            e = {WT_AHA, 250, text ? AHATextLeads(path) : AHAPackedLeads(path)};
            return PULXLoadDatabaseAHA(path.c_str());
        }
        case SOURCE_CSE_TEXT_ATLAS_NOISE:
            PULXFreeECGHeader(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_CAL20000, CTSCSE_NOISE_HF_50));
            g_nNoiseCurrent = 9800; // where an earlier run left it
            e.Noise = CTSCSE_NOISE_HF_50;
            e.NoiseStart = 9800;
            [[fallthrough]];
        case SOURCE_CSE_TEXT:
            e.Kind = WT_CSE;
            e.Rate = 500;
            e.Leads = CSETextLeads(data + "cse_mo1_001.txt");
            return PULXLoadDatabaseCSE((data + "cse_mo1_001.txt").c_str());
        case SOURCE_CSE_DCD:
            e = {WT_CSE, 500, CSEDCDLeads(data + "cse_mo1_001.dcd")};
            return PULXLoadDatabaseCSE((data + "cse_mo1_001.dcd").c_str());
        case SOURCE_ATLAS:
            e = {WT_CSE, 1000, AtlasLeads(kAtlasRecord)};
            return PULXLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(kAtlasRecord), CTSCSE_NOISE_NONE);
        case SOURCE_ATLAS_NOISE:
            g_nNoiseCurrent = 9000; // the noise wraps a second into the run
            e = {WT_CSE, 1000, AtlasLeads(kAtlasNoiseRecord), 1e-12, CTSCSE_NOISE_BL_HF, 9000};
            return PULXLoadDatabaseCTS_CSE(static_cast<CTSCSE_Database>(kAtlasNoiseRecord), CTSCSE_NOISE_BL_HF);
        case SOURCE_NORDAVIK_250:
        case SOURCE_NORDAVIK_360: {
            std::string path = source == SOURCE_NORDAVIK_250 ? data + "nordavik_demo.txt"
                                                             : WriteFile("demo360.txt", Nordavik360Text());
            e.Kind = WT_NORDAVIK;
            e.Leads = NordavikLeads(path, e.Rate);
            return PULXLoadDatabaseNordavik(path.c_str());
        }
        case SOURCE_EDF8:
        case SOURCE_EDF6: {
            g_pszRepository = repository_.Path().c_str();
            e.Kind = source == SOURCE_EDF8 ? WT_EDF8 : WT_EDF6;
            e.Rate = kEDFRate;
            std::string path = input_.Write("ecg.edf", EightLeadEDF(e.Leads));
            e.Tolerance = (kEDFPmax - kEDFPmin) / (kEDFDmax - kEDFDmin) / 1000.0; // one digital step
            return LoadDatabaseEDF(path.c_str(), static_cast<WaveformType>(e.Kind));
        }
        case SOURCE_NOISE_TEST: {
            std::vector<std::vector<int>> in = NSTInput();
            std::vector<std::vector<int>> noise = NSTNoise();
            std::string signal = WriteRecord212(input_, "ecg", kNSTRate, in, 200, 0, {"MLII", "V1"});
            std::string noisePath = WriteRecord212(input_, "noise", kNSTRate, noise, 200, 0, {"n0", "n1"});
            e = {WT_MIT, static_cast<uint32_t>(kNSTRate), NSTExpected(in, noise)};
            return LoadDatabaseNoiseTest(signal.c_str(), noisePath.c_str(), kNSTRatio);
        }
        }
        return nullptr;
    }

    CTempFolder input_;
    CTempFolder repository_;
};

// The loaded samples that play on output lead j (buffer order): a buffer's,
// or a WFDB record's from its files; empty when none plays there.
std::vector<double> LoadedLead(int32_t kind, size_t j)
{
    if (kind == WT_AHA && j >= 2) {
        return {};
    }
    int32_t index = IsMapped(kind) ? g_ECGMappingLead[j].load() : static_cast<int32_t>(j);
    if (index < 0 || index >= g_iECGSignalNumber) {
        return {};
    }
    if (g_pECGData != nullptr) {
        return std::vector<double>(g_pECGData[index], g_pECGData[index] + g_nSampleCount);
    }
    std::vector<double> samples;
    const int32_t signals[8] = {index, -1, -1, -1, -1, -1, -1, -1};
    for (uint64_t n = 0; n < g_nSampleCount && IsFileRecordSignal(index); ++n) {
        double v[8];
        FileRecordValues(n, signals, v);
        samples.push_back(v[0]);
    }
    return samples;
}

TEST_P(LoaderPlay, DevicePlaysTheCodesOfTheLoadedRecord)
{
    const LOADER_CASE& c = GetParam();
    SIM_CONFIG config;
    config.DacBits = c.DacBits;
    CVirtualSimulator& sim = ConnectSim(config);
    DAC_TABLE table;
    if (c.Calibrated) {
        std::string text;
        table = SkewedTable(text);
        WriteFile("PULX_DAC" + std::string(g_strSerialNumber) + ".txt", text);
        PULXFree();
        ASSERT_TRUE(PULXConnect(0, kWaitMs)); // the file is read at connection
        ASSERT_TRUE(IsDACFileLoaded());
    }

    EXPECTED_RECORD e;
    ECG_HEADER* header = Load(c.Source, e);
    ASSERT_NE(header, nullptr);
    std::unique_ptr<ECG_HEADER, void (*)(ECG_HEADER*)> owned(header, PULXFreeECGHeader);
    const size_t count = e.Leads[1].size();
    ASSERT_GT(count, 0u);
    EXPECT_EQ(header->SamplingFrequency, static_cast<long>(e.Rate));
    EXPECT_EQ(header->NumberOfSamples, static_cast<long>(count));
    ASSERT_EQ(g_WaveformType, e.Kind);
    ASSERT_EQ(g_nSampleRate, e.Rate);
    ASSERT_EQ(g_nSampleCount, count);

    // The loaded samples are the file's values; the device must play them.
    LEADS played(8, std::vector<double>(count, 0.0));
    for (size_t j = 0; j < 8; ++j) {
        const std::vector<double> loaded = LoadedLead(e.Kind, j);
        ASSERT_EQ(!loaded.empty(), !e.Leads[j].empty()) << "lead " << j;
        if (loaded.empty()) {
            continue;
        }
        ASSERT_EQ(e.Leads[j].size(), count);
        for (size_t n = 0; n < count; ++n) {
            ASSERT_NEAR(loaded[n], e.Leads[j][n], e.Tolerance) << "lead " << j << " sample " << n;
        }
        played[j] = loaded;
    }
    const int32_t* noise = e.Noise < kAtlasNoiseCount ? g_Database_CTSCSE_Noise[e.Noise] : nullptr;
    ASSERT_EQ(g_NoiseOn.load() != 0, noise != nullptr);
    if (noise != nullptr) {
        ASSERT_EQ(std::memcmp(g_NoiseData, noise, sizeof g_NoiseData), 0);
    }

    // The frames of the device's clock up to the record's end: the maker's
    // format on the 1000 Hz clock until it has passed the record's duration,
    // the other kinds sample by sample to the last.
    const bool nordavik = e.Kind == WT_NORDAVIK;
    const double clock = nordavik ? kNordavikClock : e.Rate;
    std::vector<std::array<int, 8>> expected;
    const DAC_TABLE* correction = c.Calibrated ? &table : nullptr;
    for (uint64_t n = static_cast<uint64_t>(clock) * c.StartSecond, i = 0;; ++n, ++i) {
        if (nordavik ? n / kNordavikClock >= static_cast<double>(count) / e.Rate : n >= count) {
            break;
        }
        std::array<double, 8> v{};
        for (size_t j = 0; j < 8; ++j) {
            v[j] = nordavik ? Interpolated(played[j], e.Rate, n) : played[j][n];
        }
        double noiseMV = noise != nullptr ? noise[(e.NoiseStart + i) % kAtlasNoiseSamples] / 1000.0 : 0.0;
        expected.push_back(FrameCodes(e.Kind, v, noiseMV, c.DacBits, correction));
    }
    const size_t frames = expected.size();
    ASSERT_GT(frames, 0u);

    ASSERT_TRUE(PULXOutputWaveform(c.StartSecond, RecordReport, RecordDelay));
    ASSERT_TRUE(WaitForEndReport(static_cast<unsigned>(frames * 1000 / clock) + kWaitMs));
    PULXStopOutput();
    EXPECT_FALSE(PULXIsOutputting());

    // After the end the outputs hold the record's last frame.
    ASSERT_NO_FATAL_FAILURE(ExpectPlayedFrames(sim, expected, clock, true));

    // One report per sample of the record at its own rate, then the end,
    // with the noise that sample's frame carried: every output carries it
    // against the right arm, so I and II show it whole and a chest lead (the
    // electrode / gain less the central terminal) n / gain - 2n / 3.
    std::vector<REPORT> reports = Reports();
    const size_t first = static_cast<size_t>(e.Rate) * static_cast<size_t>(c.StartSecond);
    ASSERT_EQ(reports.size(), count - first + 1);
    EXPECT_TRUE(reports.back().End);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        const REPORT& r = reports[i];
        const size_t n = first + i;
        const double nz = noise != nullptr ? noise[(e.NoiseStart + i) % kAtlasNoiseSamples] / 1000.0 : 0.0;
        const double chestNoise = nz / kTestChestGain - 2.0 * nz * kTestCentralTerminal;
        ASSERT_FALSE(r.End) << i;
        ASSERT_DOUBLE_EQ(r.Position, static_cast<double>(n) / e.Rate) << i;
        ASSERT_NEAR(r.Signal[0], played[0][n] + nz, 1e-12) << i;
        ASSERT_NEAR(r.Signal[1], played[1][n] + nz, 1e-12) << i;
        for (size_t j = 2; j < 8; ++j) {
            bool shown = e.Kind != WT_AHA && !(e.Kind == WT_EDF6 && j >= 6);
            ASSERT_NEAR(r.Signal[j + 4], shown ? played[j][n] + chestNoise : 0.0, 1e-12) << i << " V" << j - 1;
        }
    }
}

const LOADER_CASE kLoaderCases[] = {
    {"AhaText", SOURCE_AHA_TEXT, 0, 12, true}, // no correction for this kind
    {"AhaPackedFromSecond1", SOURCE_AHA_PACKED, 1, 16, false},
    {"CseText", SOURCE_CSE_TEXT, 0, 12, false},
    {"CseDcdCalibrated", SOURCE_CSE_DCD, 0, 12, true},
    {"CseTextWithAtlasNoise", SOURCE_CSE_TEXT_ATLAS_NOISE, 0, 12, false},
    {"AtlasFromSecond8", SOURCE_ATLAS, 8, 16, false},
    {"AtlasWithNoiseFromSecond3", SOURCE_ATLAS_NOISE, 3, 12, false},
    {"Nordavik250Hz", SOURCE_NORDAVIK_250, 0, 12, false},
    {"Nordavik360HzFromSecond1", SOURCE_NORDAVIK_360, 1, 16, false},
    {"Nordavik360Hz", SOURCE_NORDAVIK_360, 0, 12, false},
    {"Edf8Calibrated", SOURCE_EDF8, 0, 12, true},
    {"Edf6FromSecond1", SOURCE_EDF6, 1, 16, false},
    {"NoiseTestFromSecond299", SOURCE_NOISE_TEST, 299, 12, false},
};

INSTANTIATE_TEST_SUITE_P(Loaders, LoaderPlay, ::testing::ValuesIn(kLoaderCases),
                         [](const ::testing::TestParamInfo<LOADER_CASE>& info) { return info.param.Name; });

} // namespace

/*
 * Turns recordings in three file formats into twelve lead slots in millivolts, and writes such
 * slots back out in the same formats. ReadRecording picks a reader by the file name; the readers
 * hand their signals to AddLead, which drops those that FindLeadByName does not know, and the
 * missing limb leads are computed last. An EDF file is first converted to a temporary WFDB record,
 * so ReadWfdb serves both formats. The writers take their leads from WrittenLeads, which leaves
 * computed leads out; the WFDB and EDF writers turn millivolts into 16-bit units through
 * ToDigital.
 */
#include "recording.h"

#include "aecg.h"
#include "library_failure.h"
#include "output_file.h"
#include "record_files.h"
#include "tool_util.h"
#include "wfdb/edf2mit.h"
#include "wfdb/header.h"
#include "wfdb/signal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

bool EndsWithNoCase(const std::string& text, const std::string& suffix)
{
    // The size test must come first: with a text shorter than the suffix the unsigned subtraction
    // would wrap and substr would throw.
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // The folder is cut off before the dot is looked for, so a dot in a folder name does no harm.
    // Only the last extension goes: "a/b.c.hea" gives "b.c".
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Adds a signal's samples as a lead; the first signal of a lead is kept.
void AddLead(LEAD_SIGNALS& signals, const std::string& name, std::vector<double>&& values)
{
    const int lead = FindLeadByName(name);
    // A lead counts as held only once it has samples, so an empty signal leaves its slot open to a
    // later signal of the same name.
    if (lead >= 0 && !signals.Has(lead)) {
        signals.Leads[size_t(lead)] = std::move(values);
    }
}

bool ReadWfdb(const std::string& headerPath, LEAD_SIGNALS& signals, std::string& error)
{
    std::string why;
    // The deleter releases the header on every return below.
    std::unique_ptr<WFDB_HEADER, void (*)(WFDB_HEADER*)> header(WFDBReadHeader(headerPath.c_str(), &why),
                                                                WFDBFreeHeader);
    if (!header) {
        error = "'" + headerPath + "' is not a WFDB header" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    if (!WFDBLoadSignal(FolderOf(headerPath).c_str(), header.get()) || !IsReadableHeader(header.get())) {
        error = "record '" + headerPath + "': its signals cannot be read";
        return false;
    }
    const long count = header->NumberOfSignals;
    std::vector<std::vector<double>> values(static_cast<size_t>(count));
    std::vector<double> frame(static_cast<size_t>(count));
    while (WFDBNextSample(header.get(), frame.data(), 1) == 1) {
        for (long s = 0; s < count; ++s) {
            // Microvolt and volt signals in millivolts; a missing sample
            // as 0 mV.
            const char unit = header->Signal[s].ADCUnit;
            // A value of 1500 in 'u' becomes 1.5 mV and 0.002 in 'V' becomes 2 mV; any other unit
            // letter is taken as millivolts already.
            const double scale = unit == 'u' ? 0.001 : unit == 'V' ? 1000.0 : 1.0;
            // A missing sample still takes a place: skipping it would move the rest of this lead
            // earlier against the others.
            values[size_t(s)].push_back(std::isfinite(frame[size_t(s)]) ? frame[size_t(s)] * scale : 0.0);
        }
    }
    signals.Name = header->RecordName;
    signals.SampleRate = header->ExactSamplingFrequency;
    for (long s = 0; s < count; ++s) {
        AddLead(signals, header->Signal[s].Description, std::move(values[size_t(s)]));
    }
    return true;
}

bool ReadEdf(const std::string& path, LEAD_SIGNALS& signals, std::string& error)
{
    // Converted into a folder of its own, then read as the WFDB record.
    char folder[] = "/tmp/pulx-edf-XXXXXX";
    // mkdtemp writes the folder's final name over the X's, which is why folder is a writable array
    // and not a pointer to a literal.
    if (mkdtemp(folder) == nullptr) {
        error = std::string("cannot make a folder for converting '") + path + "': " + std::strerror(errno);
        return false;
    }
    ForgetLibraryFailure();
    bool read = false;
    if (!WFDBConvertEDF(path.c_str(), folder)) {
        // A file that cannot be opened at all is reported as such, ahead of the converter's own
        // reason.
        const std::string problem = InputFileProblem(path);
        error = !problem.empty() ? problem : LibraryFailure("'" + path + "' is not an EDF file that converts");
    } else {
        WFDB_OUTPUT_RECORD record = {};
        MakeEDFOutputRecord(path.c_str(), folder, &record);
        read = ReadWfdb(record.HeaderPath, signals, error);
        // The samples are already copied into signals, so the files can go whether or not the read
        // succeeded. They go before the folder, because rmdir removes only an empty one.
        std::remove(record.HeaderPath);
        std::remove(record.SignalPath);
        std::remove(record.AnnotationPath);
    }
    rmdir(folder);
    return read;
}

bool ReadAecgFile(const std::string& path, LEAD_SIGNALS& signals, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = InputFileProblem(path);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const std::string bytes = text.str();
    AECG_RECORDING recording;
    if (!ParseAecg(bytes.data(), bytes.size(), recording, error)) {
        // ParseAecg leaves its reason in error, which is extended here with the path.
        error = "'" + path + "': " + error;
        return false;
    }
    signals.Name = BaseName(path);
    signals.SampleRate = recording.SampleRate;
    for (AECG_LEAD& lead : recording.Leads) {
        AddLead(signals, lead.Code, std::move(lead.Values));
    }
    return true;
}

// Indexed by lead number, so the order must stay that of TWELVE_LEAD. The capitals in "AVR" do not
// hinder reading back, since FindLeadByName compares in lower case.
const char* const kAecgCodes[kTwelveLeads] = {"I", "II", "III", "AVR", "AVL", "AVF",
                                              "V1", "V2", "V3", "V4", "V5", "V6"};

// The leads a writer writes: held and not derived, in the library's order.
std::vector<int> WrittenLeads(const LEAD_SIGNALS& signals)
{
    // Derived leads need no place in the file: ReadRecording computes them again from the two limb
    // leads that are written.
    std::vector<int> leads;
    for (int lead = 0; lead < kTwelveLeads; ++lead) {
        if (signals.Has(lead) && !signals.Derived[size_t(lead)]) {
            leads.push_back(lead);
        }
    }
    return leads;
}

int16_t ToDigital(double mv, double unitsPerMillivolt)
{
    // Rounds to the nearest unit, then limits to ±32767: at 200 units per mV, 1.2345 mV gives
    // 246.9 and so 247, while 200 mV gives 40000 and is held at 32767. The value -32768 is never
    // produced, which keeps to the digital range that the EDF header declares.
    const double units = std::round(mv * unitsPerMillivolt);
    return int16_t(std::max(-32767.0, std::min(32767.0, units)));
}

// An EDF header field: text cut or padded with blanks to width.
void Field(std::string& header, const std::string& text, size_t width)
{
    // EDF header fields have no separators, so one field of the wrong width would shift all that
    // follow it.
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    header += field;
}

std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.8g", value);
    return text;
}

// value in at most the 8 characters of an EDF header field, as precise as
// they allow.
std::string EdfNumber(double value)
{
    char text[40];
    // Drops one significant digit at a time until the text fits: -109.223333 is tried as
    // "-109.22333" (10 characters), then "-109.2233" (9), and is kept as "-109.223" (8).
    for (int digits = 8; digits > 1; --digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strlen(text) <= 8) {
            break;
        }
    }
    return text;
}

} // namespace

size_t LEAD_SIGNALS::Frames() const
{
    // The longest lead sets the length; the WFDB and EDF writers fill shorter leads up to it with
    // 0 mV.
    size_t frames = 0;
    for (const std::vector<double>& lead : Leads) {
        frames = std::max(frames, lead.size());
    }
    return frames;
}

int FindLeadByName(const std::string& name)
{
    std::string text = ToLower(name);
    // At most one prefix is taken off: "MLII" becomes "ii" and matches, but "ECG lead V2" becomes
    // "lead v2" and gives -1.
    for (const char* prefix : {"mdc_ecg_lead_", "ecg ", "ekg ", "lead ", "ml"}) {
        if (text.compare(0, std::strlen(prefix), prefix) == 0) {
            text = text.substr(std::strlen(prefix));
            break;
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    for (int lead = 0; lead < kTwelveLeads; ++lead) {
        if (text == ToLower(g_szLeadNames[lead])) {
            return lead;
        }
    }
    return -1;
}

void DeriveLimbLeads(LEAD_SIGNALS& signals)
{
    auto& l = signals.Leads;
    const auto derive = [&](int lead, const std::vector<double>& a, double ka, const std::vector<double>& b,
                            double kb) {
        // A lead that was recorded is never replaced by a computed one.
        if (signals.Has(lead)) {
            return;
        }
        // The sources may differ in length; the result ends with the shorter one, so neither is
        // read past its end.
        const size_t n = std::min(a.size(), b.size());
        std::vector<double> values(n);
        for (size_t i = 0; i < n; ++i) {
            values[i] = ka * a[i] + kb * b[i];
        }
        l[size_t(lead)] = std::move(values);
        signals.Derived[size_t(lead)] = true;
    };
    if (!signals.Has(TL_I) && signals.Has(TL_II) && signals.Has(TL_III)) {
        derive(TL_I, l[TL_II], 1, l[TL_III], -1);
    }
    if (!signals.Has(TL_II) && signals.Has(TL_I) && signals.Has(TL_III)) {
        derive(TL_II, l[TL_I], 1, l[TL_III], 1);
    }
    if (!signals.Has(TL_I) || !signals.Has(TL_II)) {
        return;
    }
    derive(TL_III, l[TL_II], 1, l[TL_I], -1);
    derive(TL_AVR, l[TL_I], -0.5, l[TL_II], -0.5);
    derive(TL_AVL, l[TL_I], 1, l[TL_II], -0.5);
    derive(TL_AVF, l[TL_II], 1, l[TL_I], -0.5);
}

bool ReadRecording(const std::string& path, LEAD_SIGNALS& signals, std::string& error)
{
    // Clears leads and derived marks of an earlier recording, which would otherwise make AddLead
    // refuse the new signals.
    signals = LEAD_SIGNALS();
    bool read = false;
    if (EndsWithNoCase(path, ".edf")) {
        read = ReadEdf(path, signals, error);
    } else if (EndsWithNoCase(path, ".xml")) {
        read = ReadAecgFile(path, signals, error);
    } else if (EndsWithNoCase(path, ".hea") || (!FileExists(path) && FileExists(path + ".hea"))) {
        // A name without the extension is accepted only when no file has that exact name and one
        // with ".hea" added exists.
        read = ReadWfdb(EndsWithNoCase(path, ".hea") ? path : path + ".hea", signals, error);
    } else {
        const std::string problem = InputFileProblem(path);
        error = !problem.empty() ? problem
                                 : "'" + path + "' is no recording the comparison reads (.hea WFDB, .edf EDF, "
                                                ".xml HL7 aECG)";
        return false;
    }
    if (!read) {
        return false;
    }
    bool any = false;
    for (int lead = 0; lead < kTwelveLeads; ++lead) {
        any = any || signals.Has(lead);
    }
    if (!any) {
        error = "'" + path + "' holds no signal named as a lead (I, II, III, aVR, aVL, aVF, V1..V6)";
        return false;
    }
    // Written as a negated comparison so that a rate that is not a number is refused as well.
    if (!(signals.SampleRate > 0) || signals.Frames() == 0) {
        error = "'" + path + "' holds no samples";
        return false;
    }
    DeriveLimbLeads(signals);
    return true;
}

bool WriteWfdbRecording(const LEAD_SIGNALS& signals, const std::string& basePath, double unitsPerMillivolt, int bits,
                        std::string& error)
{
    const std::vector<int> leads = WrittenLeads(signals);
    const size_t frames = signals.Frames();
    // The extension is added only for BaseName to strip it again; without it a base name such as
    // "run.1" would be cut to "run".
    const std::string name = BaseName(basePath + ".hea");
    std::string data;
    data.reserve(frames * leads.size() * 2);
    std::vector<int> checksums(leads.size(), 0);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t s = 0; s < leads.size(); ++s) {
            const std::vector<double>& values = signals.Leads[size_t(leads[s])];
            const int16_t units = ToDigital(f < values.size() ? values[f] : 0.0, unitsPerMillivolt);
            checksums[s] += units;
            // Format 16 stores the low byte first, and the leads alternate within each frame. The
            // unsigned cast makes the shift yield the plain high byte: -2 is 0xFFFE and is written
            // as FE FF.
            data += char(uint16_t(units) & 0xff);
            data += char(uint16_t(units) >> 8);
        }
    }
    std::string header = name + " " + std::to_string(leads.size()) + " " + Number(signals.SampleRate) + " " +
                         std::to_string(frames) + "\n";
    for (size_t s = 0; s < leads.size(); ++s) {
        // After the gain come ADC resolution, ADC zero, first sample, checksum, block size and
        // lead name. The first sample exists because WrittenLeads lists no empty lead. The
        // checksum is the sum's low 16 bits read as signed: a sum of 40000 is written as -25536.
        header += name + ".dat 16 " + Number(unitsPerMillivolt) + "/mV " + std::to_string(bits) + " 0 " +
                  std::to_string(frames > 0 ? ToDigital(signals.Leads[size_t(leads[s])][0], unitsPerMillivolt) : 0) +
                  " " + std::to_string(int16_t(checksums[s] & 0xffff)) + " 0 " + g_szLeadNames[leads[s]] + "\n";
    }
    // The header is written only after the samples were, so a failed sample file does not get a
    // new header pointing to it.
    return WriteToolFile(basePath + ".dat", data, error) && WriteToolFile(basePath + ".hea", header, error);
}

bool WriteEdfRecording(const LEAD_SIGNALS& signals, const std::string& path, double unitsPerMillivolt,
                       std::string& error)
{
    const std::vector<int> leads = WrittenLeads(signals);
    const size_t frames = signals.Frames();
    // One-second data records when the rate is whole; else one record of
    // everything.
    const double rate = signals.SampleRate;
    const bool whole = std::fabs(rate - std::round(rate)) < 1e-9 && rate >= 1;
    // At least 1, because the next line divides by it.
    const size_t perRecord = whole ? size_t(std::round(rate)) : std::max<size_t>(1, frames);
    // Rounds up so that a last partial second is kept: 1000 frames at 360 Hz need 3 records, whose
    // final 80 places are filled with 0 mV.
    const size_t records = (frames + perRecord - 1) / perRecord;
    // At 257.5 Hz, 1030 frames form a single record that lasts 4 seconds.
    const double duration = whole ? 1.0 : double(perRecord) / rate;
    std::string header;
    Field(header, "0", 8);
    Field(header, "X X X X", 80);
    Field(header, "Startdate X X X X", 80);
    Field(header, "01.01.27", 8);
    Field(header, "00.00.00", 8);
    // The header's own size: 256 bytes for the fixed part and 256 for each lead, so 12 leads give
    // 3328. The widths used here and in the calls to each must keep adding up to that.
    Field(header, std::to_string(256 * (leads.size() + 1)), 8);
    Field(header, "", 44); // plain EDF: no annotation signal
    Field(header, std::to_string(records), 8);
    Field(header, EdfNumber(duration), 8);
    Field(header, std::to_string(leads.size()), 4);
    // The millivolts that digital 32767 stands for, so that one unit is exactly one step of
    // ToDigital: 163.835 mV at 200 units per mV.
    const double physical = 32767.0 / unitsPerMillivolt;
    // EDF lists one field for all signals before the next field begins, so the order of the calls
    // below is the file's layout.
    const auto each = [&](const std::function<std::string(int)>& text, size_t width) {
        for (int lead : leads) {
            Field(header, text(lead), width);
        }
    };
    each([](int lead) { return std::string("ECG ") + g_szLeadNames[lead]; }, 16);
    each([](int) { return std::string("AgAgCl electrode"); }, 80);
    each([](int) { return std::string("mV"); }, 8);
    each([&](int) { return EdfNumber(-physical); }, 8);
    each([&](int) { return EdfNumber(physical); }, 8);
    each([](int) { return std::string("-32767"); }, 8);
    each([](int) { return std::string("32767"); }, 8);
    each([](int) { return std::string(""); }, 80);
    each([&](int) { return std::to_string(perRecord); }, 8);
    each([](int) { return std::string(""); }, 32);
    std::string data = header;
    for (size_t r = 0; r < records; ++r) {
        for (int lead : leads) {
            const std::vector<double>& values = signals.Leads[size_t(lead)];
            // Within a data record each lead's samples lie together, unlike the frame-by-frame
            // order of the WFDB file.
            for (size_t i = 0; i < perRecord; ++i) {
                const size_t f = r * perRecord + i;
                const int16_t units = ToDigital(f < values.size() ? values[f] : 0.0, unitsPerMillivolt);
                data += char(uint16_t(units) & 0xff);
                data += char(uint16_t(units) >> 8);
            }
        }
    }
    return WriteToolFile(path, data, error);
}

bool WriteAecgRecording(const LEAD_SIGNALS& signals, const std::string& path, double unitsPerMillivolt,
                        std::string& error)
{
    AECG_RECORDING recording;
    recording.SampleRate = signals.SampleRate;
    for (int lead : WrittenLeads(signals)) {
        AECG_LEAD entry;
        entry.Code = std::string("MDC_ECG_LEAD_") + kAecgCodes[lead];
        // Passed on as millivolts, without ToDigital; the scale goes to FormatAecg separately.
        entry.Values = signals.Leads[size_t(lead)];
        recording.Leads.push_back(std::move(entry));
    }
    return WriteToolFile(path, FormatAecg(recording, unitsPerMillivolt), error);
}

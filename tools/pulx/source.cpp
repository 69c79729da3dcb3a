/*
 * Turns the SOURCE text of a command line into a loaded signal and describes the result.
 * ParseSource sorts the text into atlas record, generator or file and fills a SOURCE_SPEC without
 * loading the signal; CLoadedSource::Load then loads it through the library, and ApplyLeadMap
 * changes its outputs afterwards. Records and the ecg generator leave a header in m_pHeader, while
 * the other generators leave it null, and the describing methods branch on that. Errors come back
 * as false with a sentence in `error`; conditions that still let the source play are only warned
 * about.
 */
#include "source.h"

#include "atlas/atlas.h"
#include "atlas/generator/models.h"
#include "engine/record.h"
#include "interface/toolkit.h"
#include "library_failure.h"
#include "record_files.h"
#include "tool_util.h"
#include "wfdb/header.h"
#include "wfdb/segment.h"
#include "wfdb/signal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The index is the noise number: FindAtlasNoise returns it and the loaders cast it to
// CTSCSE_Noise, so the order must not change.
const char* const kNoiseNames[kNoiseSignalCount] = {"50HZ",  "60HZ",  "BL",    "BL_HF", "HF_05",
                                                    "HF_10", "HF_15", "HF_20", "HF_25", "HF_30",
                                                    "HF_35", "HF_40", "HF_45", "HF_50"};

// ParseFormatName casts the index to SOURCE_FORMAT, so the entries must stand in the order of the
// enumerators, starting with the one of value 0.
const char* const kFormatNames[] = {"mit", "aha", "cse", "nordavik", "edf"};

// One generator that takes plain numbers after its name. Fields tells ParseGenerator both how many
// numbers to demand and whether a pulse width comes first.
struct GENERATOR_SYNTAX {
    const char* Name;
    GENERATOR_KIND Kind;
    int Fields; // numbers after the name
    const char* Usage;
};
// The ecg generator is not in this table because ParseSource handles it apart, with an optional
// amplitude and its own limits.
const GENERATOR_SYNTAX kGenerators[] = {
    {"sine", GENERATOR_SINE, 2, "sine:HZ:MV"},
    {"triangle", GENERATOR_TRIANGLE, 2, "triangle:HZ:MV"},
    {"square", GENERATOR_SQUARE, 2, "square:HZ:MV"},
    {"rect-pulse", GENERATOR_RECT_PULSE, 3, "rect-pulse:MS:HZ:MV"},
    {"tri-pulse", GENERATOR_TRI_PULSE, 3, "tri-pulse:MS:HZ:MV"},
    {"cal", GENERATOR_CAL, 2, "cal:HZ:MV"},
    {"autocal", GENERATOR_AUTOCAL, 0, "autocal"},
};

// Empty fields are kept and the result has at least one entry, so fields[0] can be read without a
// check. "sine:10:" gives "sine", "10" and "", and the empty last field is then left for the
// number parser to judge.
std::vector<std::string> SplitFields(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(separator, begin);
        fields.push_back(text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
        if (at == std::string::npos) {
            return fields;
        }
        begin = at + 1;
    }
}

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // The length is compared first because text.size() - n would wrap around for a text shorter
    // than the suffix.
    return text.size() >= n && EqualsNoCase(text.substr(text.size() - n), suffix);
}

// The extension alone decides, without opening the file. For ".txt" the answer is provisional:
// LoadFile looks at the content when no format was given. `format` is left alone when no extension
// matches.
bool FormatFromName(const std::string& path, SOURCE_FORMAT& format)
{
    static const struct {
        const char* Extension;
        SOURCE_FORMAT Format;
    } kExtensions[] = {{".hea", FORMAT_MIT}, {".edf", FORMAT_EDF}, {".dcd", FORMAT_CSE},
                       {".ecg", FORMAT_AHA}, {".txt", FORMAT_AHA}};
    for (const auto& entry : kExtensions) {
        if (EndsWithNoCase(path, entry.Extension)) {
            format = entry.Format;
            return true;
        }
    }
    return false;
}

// Reads the numbers in the order of the usage text. For "rect-pulse:100:1:2" there are 4 fields,
// which is 3 + 1; the width becomes 100, `next` moves to 2, and frequency 1 and amplitude 2
// follow. Frequency and amplitude are not checked for range here; LoadGenerator warns about values
// the library limits.
bool ParseGenerator(const GENERATOR_SYNTAX& syntax, const std::vector<std::string>& fields, SOURCE_SPEC& wanted,
                    std::string& error)
{
    // The name itself is a field, hence the + 1. This check also makes the indexing of `fields`
    // below valid.
    if (int(fields.size()) != syntax.Fields + 1) {
        error = "generator '" + wanted.Text + "' takes the form " + syntax.Usage;
        return false;
    }
    wanted.Kind = SOURCE_GENERATOR;
    wanted.Generator = syntax.Kind;
    size_t next = 1;
    if (syntax.Fields == 3) {
        long width = 0;
        // The upper bound also keeps the later conversion from long to int exact.
        if (!ParseInteger(fields[next], width) || width <= 0 || width > 100000) {
            error = "pulse width '" + fields[next] + "' of '" + wanted.Text + "' is not a whole number of milliseconds";
            return false;
        }
        wanted.PulseWidth = int(width);
        ++next;
    }
    // A generator without numbers skips this block and keeps the default frequency and amplitude
    // of SOURCE_SPEC.
    if (syntax.Fields >= 2) {
        if (!ParseReal(fields[next], wanted.Frequency)) {
            error = "frequency '" + fields[next] + "' of '" + wanted.Text + "' is not a number (Hz)";
            return false;
        }
        if (!ParseReal(fields[next + 1], wanted.Amplitude)) {
            error = "amplitude '" + fields[next + 1] + "' of '" + wanted.Text + "' is not a number (mV)";
            return false;
        }
    }
    return true;
}

} // namespace

// Explains a failed load by testing the likely causes again, from the header down to the signal
// file. It is meant to be called after a load has failed, since it gives a reason in every case,
// even when each test passes. The header read here is its own and is freed before returning.
std::string DiagnoseWfdbRecord(const std::string& path)
{
    const std::string problem = InputFileProblem(path);
    if (!problem.empty()) {
        return problem;
    }
    std::string why;
    WFDB_HEADER* header = WFDBReadHeader(path.c_str(), &why);
    if (header == nullptr) {
        return why.empty() ? "'" + path + "' is not a WFDB header" : "record '" + path + "': " + why;
    }
    std::string reason;
    if (header->NumberOfSignals <= 0) {
        reason = "record '" + path + "' has no signal the library reads (no signal file, or only signals in "
                 "other files than the first signal's)";
    } else if (IsMultiSegmentHeader(header)) {
        // A multi-segment header names segments rather than signal files, so it is told apart
        // before Signal[0].FileName is used as a path.
        reason = "record '" + path + "': a segment's signal file cannot be opened";
    } else {
        std::string dir;
        const size_t slash = path.find_last_of('/');
        if (slash != std::string::npos) {
            // The slash is kept so that the file name can be appended directly; a path without a
            // slash leaves `dir` empty and the name relative to the current folder.
            dir = path.substr(0, slash + 1);
        }
        const std::string signalFile = dir + header->Signal[0].FileName;
        const std::string problem = InputFileProblem(signalFile);
        // errno is tested straight after FileExists fails, before another call can change it. It
        // separates a file that is missing from one that cannot be reached for another reason.
        if (!problem.empty() && !FileExists(signalFile) && errno == ENOENT) {
            reason = "record '" + path + "': its signal file '" + signalFile + "' is missing";
        } else if (!problem.empty()) {
            reason = "record '" + path + "': its signal file: " + problem;
        } else {
            // This is reached by elimination: the header parses, has signals, is not
            // multi-segment, and its first signal file raises no problem.
            reason = "record '" + path + "': signal format " + std::to_string(header->Signal[0].Format) +
                     " is not one the readers know";
        }
    }
    WFDBFreeHeader(header);
    return reason;
}

// On success the header, with its signals loaded, belongs to the caller, who must free it with
// WFDBFreeHeader or an owning pointer. On failure it is freed here and DiagnoseWfdbRecord reads
// the record again to find the reason.
WFDB_HEADER* OpenWfdbRecord(const std::string& headerPath, std::string& error)
{
    WFDB_HEADER* header = WFDBReadHeader(headerPath.c_str());
    const size_t slash = headerPath.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : headerPath.substr(0, slash);
    // The order matters: the header must exist before its signals are loaded, and IsReadableHeader
    // judges the header only after loading.
    if (header != nullptr && WFDBLoadSignal(dir.c_str(), header) && IsReadableHeader(header)) {
        return header;
    }
    WFDBFreeHeader(header);
    error = DiagnoseWfdbRecord(headerPath);
    return nullptr;
}

// Applying it twice changes nothing: "100" becomes "100.hea", and "100.hea" or "100.HEA" is
// returned as it is.
std::string RecordHeaderPath(const std::string& record)
{
    return EndsWithNoCase(record, ".hea") ? record : record + ".hea";
}

namespace {

// The reason an existing-or-not input file cannot be read, or empty.
std::string CheckReadable(const std::string& path)
{
    return InputFileProblem(path);
}

// %g drops trailing zeros and keeps six significant digits, so 1.5 prints as "1.5" and 360.0 as
// "360".
std::string FormatNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

bool ParseFormatName(const std::string& text, SOURCE_FORMAT& format)
{
    for (int i = 0; i < int(sizeof kFormatNames / sizeof kFormatNames[0]); ++i) {
        if (EqualsNoCase(text, kFormatNames[i])) {
            format = SOURCE_FORMAT(i);
            return true;
        }
    }
    return false;
}

const char* AtlasNoiseName(int noise)
{
    return (noise >= 0 && noise < kNoiseSignalCount) ? kNoiseNames[noise] : "none";
}

// Text that parses as an integer is settled by its range alone and is not compared with the names.
// Otherwise case is ignored, so "bl" gives 2. -1 means not found.
int FindAtlasNoise(const std::string& text)
{
    long number = 0;
    if (ParseInteger(text, number)) {
        return (number >= 0 && number < kNoiseSignalCount) ? int(number) : -1;
    }
    for (int i = 0; i < kNoiseSignalCount; ++i) {
        if (EqualsNoCase(text, kNoiseNames[i])) {
            return i;
        }
    }
    return -1;
}

// Numbers and names have separate bounds: a number is held against CTSCSE_DB_COUNT, while names
// are searched in the first kAtlasRecordCount entries. A name's index serves as the record number,
// so the name table must follow the order of CTSCSE_Database.
int FindAtlasRecord(const std::string& text)
{
    long number = 0;
    if (ParseInteger(text, number)) {
        return (number >= 0 && number < CTSCSE_DB_COUNT) ? int(number) : -1;
    }
    // The names of the atlas tables, without loading a record (which would
    // stop any output).
    for (int i = 0; i < kAtlasRecordCount; ++i) {
        if (EqualsNoCase(text, g_Database_CTSCSE_Name[i])) {
            return i;
        }
    }
    return -1;
}

// The forms are tried in a fixed order: "atlas:", then "ecg:", then the generator table, and
// whatever is left is a file name. A bare "sine" or "ecg" is therefore a file, while a bare
// "autocal" is the generator. `wanted` is reset first and may be partly filled when the result is
// false.
bool ParseSource(const std::string& text, const std::string& format, SOURCE_SPEC& wanted, std::string& error)
{
    wanted = SOURCE_SPEC();
    wanted.Text = text;
    if (text.empty()) {
        error = "empty SOURCE";
        return false;
    }
    if (text.compare(0, 6, "atlas:") == 0) {
        if (!format.empty()) {
            error = "--format applies to files, not to '" + text + "'";
            return false;
        }
        const std::string rest = text.substr(6);
        // "atlas:0+BL" leaves "0+BL", so plus is 1, the record is "0" and the noise "BL", number
        // 2. Without a '+', find gives npos and substr takes the whole rest as the record.
        const size_t plus = rest.find('+');
        const std::string record = rest.substr(0, plus);
        wanted.Kind = SOURCE_ATLAS;
        wanted.AtlasRecord = FindAtlasRecord(record);
        if (wanted.AtlasRecord < 0) {
            error = "no atlas record '" + record + "' (see pulx list)";
            return false;
        }
        if (plus != std::string::npos) {
            const std::string noise = rest.substr(plus + 1);
            wanted.AtlasNoise = FindAtlasNoise(noise);
            if (wanted.AtlasNoise < 0) {
                error = "no atlas noise '" + noise + "' (see pulx list)";
                return false;
            }
        }
        return true;
    }
    const std::vector<std::string> fields = SplitFields(text, ':');
    if (fields[0] == "ecg" && fields.size() > 1) {
        if (!format.empty()) {
            error = "--format applies to files, not to '" + text + "'";
            return false;
        }
        wanted.Kind = SOURCE_GENERATOR;
        wanted.Generator = GENERATOR_ECG;
        // The default is set before parsing and is replaced only when a third field is present.
        wanted.Amplitude = kEcgDefaultMillivolts;
        if (fields.size() > 3) {
            error = "generator '" + text + "' takes the form ecg:BPM or ecg:BPM:MV";
            return false;
        }
        // For this generator Frequency holds beats per minute, not Hz: "ecg:72" stores 72.
        // LoadSinusRhythm passes it on in that unit.
        if (!ParseReal(fields[1], wanted.Frequency) || wanted.Frequency < atlasgen::kSinusMinRate ||
            wanted.Frequency > atlasgen::kSinusMaxRate) {
            error = "rate '" + fields[1] + "' of '" + text + "' is not 30 to 300 beats per minute";
            return false;
        }
        if (fields.size() == 3 && (!ParseReal(fields[2], wanted.Amplitude) || wanted.Amplitude < kEcgMinMillivolts ||
                                   wanted.Amplitude > kEcgMaxMillivolts)) {
            error = "amplitude '" + fields[2] + "' of '" + text + "' is not 0.1 to 3 mV (the R wave of lead II)";
            return false;
        }
        return true;
    }
    for (const GENERATOR_SYNTAX& syntax : kGenerators) {
        // A name that needs numbers counts as a generator only when a ':' follows it; one that
        // needs none matches alone as well. "autocal:1" also enters here, and ParseGenerator
        // rejects it for its field count.
        if (fields[0] == syntax.Name && (fields.size() > 1 || syntax.Fields == 0)) {
            if (!format.empty()) {
                error = "--format applies to files, not to '" + text + "'";
                return false;
            }
            return ParseGenerator(syntax, fields, wanted, error);
        }
    }

    wanted.Kind = SOURCE_FILE;
    wanted.Path = text;
    if (!format.empty()) {
        if (!ParseFormatName(format, wanted.Format)) {
            error = "unknown format '" + format + "' (mit, aha, cse, nordavik or edf)";
            return false;
        }
        // An explicit format is final: LoadFile then does not look into a ".txt" file to choose
        // between the text formats.
        wanted.FormatGiven = true;
    } else if (!FormatFromName(text, wanted.Format)) {
        // A WFDB record may be named without its ".hea"; any other name
        // leaves the kind unknown, which its load reports.
        wanted.Format = FORMAT_UNKNOWN;
        // A file with exactly the given name wins; the ".hea" form is tried only when there is
        // none.
        if (!FileExists(text) && FileExists(text + ".hea")) {
            wanted.Path = text + ".hea";
            wanted.Format = FORMAT_MIT;
        }
        return true;
    }
    // Since names ending in ".hea" are excluded, this serves --format mit given with a bare record
    // name.
    if (wanted.Format == FORMAT_MIT && !EndsWithNoCase(text, ".hea") && !FileExists(text) &&
        FileExists(text + ".hea")) {
        wanted.Path = text + ".hea";
    }
    return true;
}

// For an atlas record the choice is only stored and takes effect at the next Load. For a CSE file
// `wanted` stays unchanged: an atlas record is loaded with the noise and its header freed at once,
// so the call is made purely for its effect inside the library. `noise` is cast unchecked, so
// callers must pass a valid number.
bool SelectNoise(SOURCE_SPEC& wanted, int noise, std::string& error)
{
    if (wanted.Kind == SOURCE_ATLAS) {
        wanted.AtlasNoise = noise;
        return true;
    }
    if (wanted.Kind == SOURCE_FILE && wanted.Format == FORMAT_CSE) {
        PULXFreeECGHeader(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_Noise(noise)));
        return true;
    }
    error = "noise applies to atlas and CSE records";
    return false;
}

CLoadedSource::~CLoadedSource()
{
    PULXFreeECGHeader(m_pHeader);
}

// The previous header is freed and the flags are cleared first, so one object can load several
// sources in turn. After false it may still hold a header, for example when a record's samples
// could not be read; the next Load or the destructor frees it.
bool CLoadedSource::Load(const SOURCE_SPEC& wanted, std::string& error)
{
    PULXFreeECGHeader(m_pHeader);
    m_pHeader = nullptr;
    m_bWfdb = false;
    m_bGenerator = false;
    m_bLoops = false;
    // UINT64_MAX stands for a source that is not cut short; only the MIT case of LoadFile replaces
    // it.
    m_HeldSamples = UINT64_MAX;
    m_ShortNote.clear();
    switch (wanted.Kind) {
    case SOURCE_ATLAS:
        m_pHeader = PULXLoadDatabaseCTS_CSE(CTSCSE_Database(wanted.AtlasRecord), CTSCSE_Noise(wanted.AtlasNoise));
        if (m_pHeader == nullptr) {
            error = "the library refused atlas record " + std::to_string(wanted.AtlasRecord);
            return false;
        }
        m_Name = m_pHeader->RecordName;
        // The noise becomes part of the name, as in NAME+BL, so that messages tell the noisy and
        // the plain record apart.
        if (wanted.AtlasNoise != CTSCSE_NOISE_NONE) {
            m_Name += std::string("+") + AtlasNoiseName(wanted.AtlasNoise);
        }
        return true;
    case SOURCE_GENERATOR:
        return LoadGenerator(wanted, error);
    case SOURCE_FILE:
        return LoadFile(wanted, error);
    }
    return false;
}

// Checks what can be known before loading, so that a mistyped map fails early. A spec with
// FORMAT_UNKNOWN passes the first test, and ApplyLeadMap checks again once the source is loaded.
// Whether the named signal exists is also left to ApplyLeadMap.
bool CheckLeadMaps(const std::vector<std::string>& maps, const SOURCE_SPEC& wanted, std::string& error)
{
    if (maps.empty()) {
        return true;
    }
    const bool wfdb = wanted.Kind == SOURCE_FILE && (wanted.Format == FORMAT_MIT || wanted.Format == FORMAT_EDF);
    if (!wfdb && wanted.Format != FORMAT_UNKNOWN) {
        error = "--map applies to WFDB records only; '" + wanted.Text + "' plays on fixed outputs";
        return false;
    }
    for (const std::string& map : maps) {
        const size_t equals = map.find('=');
        ECG_Lead lead = LEAD_NONE;
        // "MLII=II" splits at the first '='. A map such as "=II" is refused because it names no
        // signal.
        if (equals == std::string::npos || equals == 0) {
            error = "--map takes SIGNAL=LEAD, not '" + map + "'";
            return false;
        }
        if (!ParseLeadName(map.substr(equals + 1), lead)) {
            error = "--map " + map + ": '" + map.substr(equals + 1) + "' is not an output (I, II, V1..V6 or none)";
            return false;
        }
    }
    return true;
}

bool ParseSourceArgument(const SOURCE_ARGUMENT& argument, SOURCE_SPEC& wanted, std::string& error)
{
    return ParseSource(argument.Text, argument.Format, wanted, error) && CheckLeadMaps(argument.Maps, wanted, error);
}

bool CLoadedSource::Load(const SOURCE_SPEC& wanted, const std::vector<std::string>& maps, std::string& error)
{
    // The maps need the loaded header, so they come second and are skipped when the load fails.
    return Load(wanted, error) && ApplyLeadMap(maps, error);
}

std::string CLoadedSource::UnmappedMessage() const
{
    return "no signal of '" + m_Name + "' plays on an output (" + DescribeMapping() +
           "); choose outputs with --map SIGNAL=LEAD";
}

namespace {

// The format of a ".txt" record file, from its content: AHA text or the
// maker's format. false with the reason when it reads as neither, or as
// both.
bool TextRecordFormat(const std::string& path, SOURCE_FORMAT& format, std::string& error)
{
    std::FILE* file = OpenToolInput(path, error);
    if (file == nullptr) {
        return false;
    }
    // One byte more than kTextSniffBytes is asked for, so a length above that limit shows that the
    // file goes on beyond it.
    std::string text(kTextSniffBytes + 1, '\0');
    // The string is cut to the bytes actually read, so an empty file is judged as an empty text
    // and not as a run of zero bytes.
    text.resize(std::fread(&text[0], 1, text.size(), file));
    std::fclose(file);
    switch (SniffTextRecord(text.data(), text.size())) {
    case TEXT_RECORD_AHA:
        format = FORMAT_AHA;
        return true;
    case TEXT_RECORD_MAKER:
        format = FORMAT_NORDAVIK;
        return true;
    case TEXT_RECORD_BOTH:
        error = "'" + path + "' reads both as AHA text and as the maker's format; give --format aha or "
                "--format nordavik";
        return false;
    case TEXT_RECORD_NEITHER:
        break;
    }
    error = "'" + path + "' is neither AHA text (lines 'value, value') nor the maker's format (rate, samples "
            "per lead and 'start' on its first lines); give --format aha|cse|nordavik";
    return false;
}

// A signal file shorter than its header says loads with the rest at 0 mV:
// the samples it holds (UINT64_MAX when it holds them all) and the figures
// ("100.dat holds 1200 of 650000 frames") into note.
uint64_t HeldSignalSamples(const ECG_HEADER& header, std::string& note)
{
    const WFDB_HEADER* wfdb = GetWFDBHeader(&header);
    // Without a WFDB header or signals, and for a multi-segment record, there is no single stored
    // length to compare, so the record is treated as whole.
    if (wfdb == nullptr || wfdb->NumberOfSignals <= 0 || IsMultiSegmentHeader(wfdb)) {
        return UINT64_MAX;
    }
    // A skewed record is that many frames shorter by design (wfdb/signal.h).
    int64_t skew = 0;
    // The largest skew of all signals counts, because the signal shifted furthest limits how many
    // complete frames there are.
    for (long i = 0; i < wfdb->NumberOfSignals; ++i) {
        skew = std::max<int64_t>(skew, wfdb->Signal[i].Skew);
    }
    const int64_t stored = WFDBStoredFrames(wfdb);
    // With 650000 frames in the header and a skew of 5, 649995 stored frames count as complete and
    // 1200 as short. A negative count means the length could not be told, and no shortage is
    // reported.
    if (stored < 0 || stored + skew >= wfdb->NumberOfSamplesPerSignal) {
        return UINT64_MAX;
    }
    // The play counts the samples of the signal with the most per frame.
    uint64_t most = 1;
    // Signals may hold several samples per frame. With 1200 stored frames and signals of 1 and 4
    // samples per frame the result is 4800. A value of 0 is taken as 1, so the product does not
    // vanish.
    for (long i = 0; i < wfdb->NumberOfSignals; ++i) {
        most = std::max<uint64_t>(most, uint64_t(std::max(1, wfdb->Signal[i].SamplesPerFrame)));
    }
    note = std::string(wfdb->Signal[0].FileName) + " holds " + std::to_string(stored) + " of " +
           std::to_string(wfdb->NumberOfSamplesPerSignal) + " frames";
    return uint64_t(stored) * most;
}

} // namespace

// Works in stages: the file must be readable, the format must be settled, and then the loader for
// that format fills m_pHeader. Each loader has its own error text, and the name is taken only
// after one has succeeded.
bool CLoadedSource::LoadFile(const SOURCE_SPEC& wanted, std::string& error)
{
    // The assignment also clears any older text in `error` when the file is readable.
    error = CheckReadable(wanted.Path);
    if (!error.empty()) {
        return false;
    }
    SOURCE_FORMAT format = wanted.Format;
    // Only a format guessed from ".txt" is checked against the content. The result goes into the
    // local `format`, since `wanted` is not to be changed.
    if (format == FORMAT_AHA && !wanted.FormatGiven && EndsWithNoCase(wanted.Path, ".txt") &&
        !TextRecordFormat(wanted.Path, format, error)) {
        return false;
    }
    // DescribeUnplayed later reads the signal lines from this path again.
    m_HeaderPath = wanted.Path;
    switch (format) {
    case FORMAT_UNKNOWN:
        error = "cannot tell the kind of '" + wanted.Path +
                "' from its name (.hea, .edf, .dcd, .ecg, .txt); give --format mit|aha|cse|nordavik|edf";
        return false;
    case FORMAT_MIT:
        // A WFDB record loads in two steps, header first and then samples. They fail for different
        // reasons, so the first failure is diagnosed from the files and the second takes the
        // library's own reason.
        m_pHeader = PULXLoadMITHeader(wanted.Path.c_str());
        if (m_pHeader == nullptr) {
            error = DiagnoseWfdbRecord(wanted.Path);
            return false;
        }
        if (!PULXLoadMITDatabase(m_pHeader)) {
            error = "cannot read the samples of record '" + wanted.Path + "': " +
                    LibraryFailure("the library gave no reason");
            return false;
        }
        m_HeldSamples = HeldSignalSamples(*m_pHeader, m_ShortNote);
        if (IsShort()) {
            Warn(m_ShortNote + "; the rest plays as 0 mV");
        }
        if (const WFDB_HEADER* wfdb = GetWFDBHeader(m_pHeader)) {
            const std::string rate = PlayedRateNote(*wfdb);
            if (!rate.empty()) {
                Warn(std::string(wfdb->RecordName) + " plays at " + rate);
            }
        }
        // Set only after the load succeeded, because WfdbHeader() and the lead mapping rely on
        // this flag to mean a usable WFDB record.
        m_bWfdb = true;
        break;
    case FORMAT_AHA:
        m_pHeader = PULXLoadDatabaseAHA(wanted.Path.c_str());
        if (m_pHeader == nullptr) {
            error = LibraryFailure("'" + wanted.Path + "' is not a readable AHA file (text .txt or binary .ecg)");
            return false;
        }
        break;
    case FORMAT_CSE:
        m_pHeader = PULXLoadDatabaseCSE(wanted.Path.c_str());
        if (m_pHeader == nullptr) {
            error = LibraryFailure("'" + wanted.Path + "' is not a readable CSE file (.dcd or text)");
            return false;
        }
        break;
    case FORMAT_NORDAVIK:
        m_pHeader = PULXLoadDatabaseNordavik(wanted.Path.c_str());
        if (m_pHeader == nullptr) {
            error = LibraryFailure("'" + wanted.Path + "' is not a readable file of the maker's database format");
            return false;
        }
        break;
    case FORMAT_EDF:
        // No exported function loads EDF. The record is converted into the
        // repository folder (the user's cache) once and reused.
        m_pHeader = ToolkitLoadEDF(wanted.Path.c_str());
        if (m_pHeader == nullptr) {
            error = LibraryFailure("'" + wanted.Path + "' is not a readable EDF file (or no repository folder for its record)");
            return false;
        }
        m_bWfdb = true;
        break;
    }
    // ECG_HEADER's name holds 15 characters; a WFDB record's header the whole.
    m_Name = WfdbHeader() != nullptr ? WfdbHeader()->RecordName : m_pHeader->RecordName;
    return true;
}

// Builds a stretch of sinus rhythm and hands it to the library as if it were a record. Unlike the
// other generators it therefore has a header, and m_bLoops is what marks it as endless.
bool CLoadedSource::LoadSinusRhythm(const SOURCE_SPEC& wanted, std::string& error)
{
    atlasgen::BEAT_TIMING timing;
    const std::vector<double> segment = atlasgen::MakeSinusRhythm(wanted.Frequency, wanted.Amplitude, timing);
    // The vector holds the samples of all channels together, so dividing by kChannels gives the
    // samples per channel. An empty vector means the rate was not accepted.
    const size_t count = segment.size() / atlasgen::kChannels;
    if (count == 0) {
        error = "generator '" + wanted.Text + "' has a rate out of 30 to 300 beats per minute";
        return false;
    }
    // No exported function loads samples of the tool's own: the segment is
    // loaded as the atlas loader loads a record (eight signals in output
    // order at 1000 Hz, the segment repeated to fill a minute), and plays
    // looped.
    m_pHeader = ToolkitLoadOutputOrder(segment.data(), count, kAtlasSampleRate, 60000, "ecg");
    if (m_pHeader == nullptr) {
        error = LibraryFailure("no memory for generator '" + wanted.Text + "'");
        return false;
    }
    m_bGenerator = true;
    m_bLoops = true;
    // With m_bLoops set, Seconds() returns this zero instead of the length of the repeated
    // segment, and Describe() says "endless".
    m_fGeneratorSeconds = m_fGeneratorRate = 0;
    m_Name = wanted.Text;
    return true;
}

// Apart from ecg, the waveform lives inside the library and m_pHeader stays null. HasMappedSignal,
// Outputs, SampleRate and Seconds take the null header as the sign of such a generator.
bool CLoadedSource::LoadGenerator(const SOURCE_SPEC& wanted, std::string& error)
{
    if (wanted.Generator == GENERATOR_ECG) {
        return LoadSinusRhythm(wanted, error);
    }
    if (wanted.Generator != GENERATOR_AUTOCAL) {
        // The library limits these silently; say so rather than surprise.
        if (wanted.Frequency < 0 || wanted.Frequency > 100) {
            // Only a warning: the value goes to the library unchanged, and loading continues.
            Warn("frequency " + FormatNumber(wanted.Frequency) + " Hz is limited to 0..100 Hz");
        }
        if (wanted.Amplitude < -10 || wanted.Amplitude > 10) {
            Warn("amplitude " + FormatNumber(wanted.Amplitude) + " mV is limited to -10..10 mV");
        }
    }
    bool loaded = false;
    switch (wanted.Generator) {
    case GENERATOR_SINE:
        loaded = PULXLoadWaveform(WAVEFORM_SINE, wanted.Frequency, wanted.Amplitude);
        break;
    case GENERATOR_TRIANGLE:
        loaded = PULXLoadWaveform(WAVEFORM_TRIANGLE, wanted.Frequency, wanted.Amplitude);
        break;
    case GENERATOR_SQUARE:
        loaded = PULXLoadWaveform(WAVEFORM_SQUARE, wanted.Frequency, wanted.Amplitude);
        break;
    case GENERATOR_RECT_PULSE:
        loaded = PULXLoadWaveformRectanglePulse(wanted.PulseWidth, wanted.Frequency, wanted.Amplitude);
        break;
    case GENERATOR_TRI_PULSE:
        loaded = PULXLoadWaveformTrianglePulse(wanted.PulseWidth, wanted.Frequency, wanted.Amplitude);
        break;
    case GENERATOR_CAL:
        loaded = PULXLoadWaveformCalibrationMode(wanted.Frequency, wanted.Amplitude);
        break;
    case GENERATOR_AUTOCAL:
        loaded = PULXLoadWaveformAutoCalibrationMode();
        break;
    // Returned through LoadSinusRhythm above; the case only completes the switch.
    case GENERATOR_ECG:
        break;
    }
    if (!loaded) {
        error = "the library refused generator '" + wanted.Text + "'";
        return false;
    }
    m_bGenerator = true;
    m_Name = wanted.Text;
    m_fGeneratorSeconds = m_fGeneratorRate = 0;
    // Measuring has to follow the load, because the preview runs over the waveform the library
    // holds at that moment.
    if (wanted.Generator == GENERATOR_CAL || wanted.Generator == GENERATOR_AUTOCAL) {
        MeasureGeneratorPattern();
    }
    return true;
}

namespace {
// Counts the preview samples of a calibration pattern (no user pointer).
struct PATTERN_COUNT {
    uint64_t Samples = 0;
    double EndTime = 0;
};
// Shared by CountPatternSample and MeasureGeneratorPattern, which clears it before each preview.
// Two previews running at the same time would mix their counts.
PATTERN_COUNT g_PatternCount;

// The closing call carries the end time and no sample, so it is not counted.
void CountPatternSample(double time, double*, bool end)
{
    if (end) {
        g_PatternCount.EndTime = time;
    } else {
        ++g_PatternCount.Samples;
    }
}
} // namespace

void CLoadedSource::MeasureGeneratorPattern()
{
    // The calibration patterns are held in buffers of a fixed length, which
    // the preview stops at; the periodic shapes are computed and endless.
    g_PatternCount = PATTERN_COUNT();
    // The rate is samples over length: 10000 samples ending at 10 s give 1000 Hz. The test for a
    // positive end time guards the division. If the preview fails both values stay 0, and
    // Describe() calls the source endless.
    if (PULXGetWaveformSignal(0, 3600, CountPatternSample) && g_PatternCount.EndTime > 0) {
        m_fGeneratorSeconds = g_PatternCount.EndTime;
        m_fGeneratorRate = double(g_PatternCount.Samples) / g_PatternCount.EndTime;
    }
}

// Maps are applied in the order given, so a later one for the same signal wins. An error stops at
// the faulty map: earlier ones are already written to the header, but the library's mapping is not
// updated and the caller gets false.
bool CLoadedSource::ApplyLeadMap(const std::vector<std::string>& maps, std::string& error)
{
    if (maps.empty()) {
        return true;
    }
    if (!m_bWfdb || m_pHeader == nullptr) {
        error = "--map applies to WFDB records only; '" + m_Name + "' plays on fixed outputs";
        return false;
    }
    const long count = m_pHeader->NumberOfSignals;
    for (const std::string& map : maps) {
        const size_t equals = map.find('=');
        if (equals == std::string::npos) {
            error = "--map takes SIGNAL=LEAD, not '" + map + "'";
            return false;
        }
        const std::string signal = map.substr(0, equals);
        const std::string leadText = map.substr(equals + 1);
        ECG_Lead lead = LEAD_NONE;
        if (!ParseLeadName(leadText, lead)) {
            error = "--map " + map + ": '" + leadText + "' is not an output (I, II, V1..V6 or none)";
            return false;
        }
        long index = -1;
        // A number is taken as the signal's index from 0, so a signal whose description is itself
        // a number cannot be chosen by that description. Otherwise the first description that
        // matches without regard to case is used; with duplicates, the later ones can be reached
        // only by index.
        if (!ParseInteger(signal, index)) {
            index = -1;
            for (long i = 0; i < count; ++i) {
                if (EqualsNoCase(signal, m_pHeader->Signal[i].Description)) {
                    index = i;
                    break;
                }
            }
        }
        // Catches both an unknown name, left at -1, and a number outside the record before it is
        // used as an index.
        if (index < 0 || index >= count) {
            error = "--map " + map + ": record '" + m_Name + "' has no signal '" + signal + "'";
            return false;
        }
        m_pHeader->Signal[index].Lead = lead;
    }
    // Called once, after all leads are written, so that the library takes over the changed Lead
    // fields together.
    PULXUpdateECGHeaderMappingLead(m_pHeader);
    return true;
}

// Without a header a loaded generator counts as mapped and an empty object does not. A signal
// plays only when its lead lies from LEAD_I up to, but not including, LEAD_NONE.
bool CLoadedSource::HasMappedSignal() const
{
    if (m_pHeader == nullptr) {
        return m_bGenerator;
    }
    for (long i = 0; i < m_pHeader->NumberOfSignals; ++i) {
        if (m_pHeader->Signal[i].Lead >= LEAD_I && m_pHeader->Signal[i].Lead < LEAD_NONE) {
            return true;
        }
    }
    return false;
}

// Gives text such as "MLII -> II, V1 -> V1" in signal order. It is empty for sources other than
// WFDB records, whose outputs are fixed.
std::string CLoadedSource::DescribeMapping() const
{
    std::string text;
    if (!m_bWfdb || m_pHeader == nullptr) {
        return text;
    }
    for (long i = 0; i < m_pHeader->NumberOfSignals; ++i) {
        if (!text.empty()) {
            text += ", ";
        }
        // A signal without a description is named as WFDB's tools name it.
        const char* description = m_pHeader->Signal[i].Description;
        text += (description[0] != '\0' ? std::string(description) : "sig " + std::to_string(i)) + " -> " +
                LeadName(m_pHeader->Signal[i].Lead);
    }
    return text;
}

std::array<bool, 8> CLoadedSource::Outputs() const
{
    std::array<bool, 8> outputs;
    // Without a header all eight outputs are marked as used; with one they start unused and the
    // loop marks those that have a signal.
    outputs.fill(m_pHeader == nullptr);
    for (long i = 0; m_pHeader != nullptr && i < m_pHeader->NumberOfSignals; ++i) {
        if (m_pHeader->Signal[i].Lead >= LEAD_I && m_pHeader->Signal[i].Lead < LEAD_NONE) {
            // The lead itself is the index, which needs the leads before LEAD_NONE to fit into 0
            // to 7. Several signals on one lead mark it once.
            outputs[size_t(m_pHeader->Signal[i].Lead)] = true;
        }
    }
    return outputs;
}

// Collects the descriptions and leads of the signals read, in the same order, and adds the header
// lines of signals in other files. A WFDB header here implies that m_pHeader is set, so the loop
// needs no check of its own.
std::string CLoadedSource::DescribeUnplayed() const
{
    const WFDB_HEADER* wfdb = WfdbHeader();
    if (wfdb == nullptr) {
        return std::string();
    }
    std::vector<std::string> descriptions;
    std::vector<ECG_Lead> leads;
    for (long i = 0; i < m_pHeader->NumberOfSignals; ++i) {
        descriptions.push_back(m_pHeader->Signal[i].Description);
        leads.push_back(m_pHeader->Signal[i].Lead);
    }
    // An EDF file's record has no other signal files.
    const std::vector<HEADER_SIGNAL_LINE> lines =
        EndsWithNoCase(m_HeaderPath, ".hea") ? ReadHeaderSignalLines(m_HeaderPath) : std::vector<HEADER_SIGNAL_LINE>();
    return DescribeUnplayedSignals(descriptions, leads, OtherFileSignalLines(lines, *wfdb));
}

// Sorts the signals that will not be heard into groups by reason, joined with "; ". The first
// signal on an output plays and is left out. With MLII and then II both on lead II, the text is
// "II (their output plays an earlier signal)". An empty result means that every signal plays.
std::string DescribeUnplayedSignals(const std::vector<std::string>& descriptions, const std::vector<ECG_Lead>& leads,
                                    const std::vector<HEADER_SIGNAL_LINE>& others)
{
    // A signal is named as WFDB's tools name one without a description.
    const auto name = [](const std::string& description, size_t index) {
        return description.empty() ? "sig " + std::to_string(index) : description;
    };
    std::string computed, unmapped, repeated;
    bool taken[LEAD_NONE] = {};
    for (size_t i = 0; i < leads.size() && i < descriptions.size(); ++i) {
        const ECG_Lead lead = leads[i];
        std::string* group = nullptr;
        if (lead >= LEAD_I && lead < LEAD_NONE) {
            // Signal order decides: the first to claim an output keeps it, and each later one on
            // the same lead goes to the repeated group.
            if (!taken[lead]) {
                taken[lead] = true;
            } else {
                group = &repeated;
            }
        } else {
            bool limb = false;
            for (int k = 2; k < 6; ++k) {
                limb = limb || EqualsNoCase(descriptions[i], g_szLeadNames[k]);
            }
            group = limb ? &computed : &unmapped;
        }
        if (group != nullptr) {
            *group += (group->empty() ? "" : ", ") + name(descriptions[i], i);
        }
    }
    std::vector<std::string> groups;
    if (!computed.empty()) {
        groups.push_back(computed + " (no output of their own: III, aVR, aVL and aVF are computed from I and II)");
    }
    if (!unmapped.empty()) {
        groups.push_back(unmapped + " (on no output; --map SIGNAL=LEAD plays one)");
    }
    if (!repeated.empty()) {
        groups.push_back(repeated + " (their output plays an earlier signal)");
    }
    // Neighbouring signals of one file share a group; the same file further on in the list starts
    // a new one. The inner loop takes at least entry i itself, so i = j always moves forward.
    for (size_t i = 0; i < others.size();) {
        std::string names;
        size_t j = i;
        for (; j < others.size() && others[j].FileName == others[i].FileName; ++j) {
            // Numbering continues after the signals that were read: with two of those, the first
            // other signal without a description is "sig 2".
            names += (names.empty() ? "" : ", ") + name(others[j].Description, descriptions.size() + j);
        }
        groups.push_back(names + " (in " + others[i].FileName + ", which the toolkit does not read)");
        i = j;
    }
    std::string text;
    for (const std::string& group : groups) {
        text += (text.empty() ? "" : "; ") + group;
    }
    return text;
}

// Null for any source not loaded as a WFDB record, so callers test the pointer instead of the
// format. The header remains part of m_pHeader's record and must not be kept beyond the next Load.
const WFDB_HEADER* CLoadedSource::WfdbHeader() const
{
    return m_bWfdb ? GetWFDBHeader(m_pHeader) : nullptr;
}

std::string CLoadedSource::RecordStart() const
{
    const WFDB_HEADER* header = WfdbHeader();
    return header != nullptr ? RecordStartText(*header) : std::string();
}

// A generator without a header gives the measured pattern rate, which is 0 unless it is a
// calibration pattern that could be measured.
double CLoadedSource::SampleRate() const
{
    return m_pHeader != nullptr ? double(m_pHeader->SamplingFrequency) : m_fGeneratorRate;
}

// 0 stands for endless or unknown. A record of 650000 samples at 360 Hz gives about 1805.6 s; a
// looped segment returns the generator's 0 although its header has a sample count.
double CLoadedSource::Seconds() const
{
    if (m_pHeader == nullptr || m_bLoops) {
        return m_fGeneratorSeconds;
    }
    if (m_pHeader->SamplingFrequency <= 0) {
        return 0.0;
    }
    return double(m_pHeader->NumberOfSamples) / double(m_pHeader->SamplingFrequency);
}

// The measured calibration patterns are tested first, because they too have no header and would
// otherwise be called endless. Records come last, where the header is known to exist.
std::string CLoadedSource::Describe() const
{
    if (m_pHeader == nullptr && m_fGeneratorSeconds > 0) {
        return m_Name + " (generator, " + FormatDuration(m_fGeneratorSeconds) + " at " +
               FormatNumber(m_fGeneratorRate) + " Hz)";
    }
    if (m_pHeader == nullptr || m_bLoops) {
        return m_Name + " (generator, endless)";
    }
    char text[160];
    // snprintf cuts the line at 159 characters, so a very long name shortens the text instead of
    // overrunning the buffer.
    std::snprintf(text, sizeof text, "%s: %ld signals at %ld Hz, %ld samples (%s)", m_Name.c_str(),
                  m_pHeader->NumberOfSignals, m_pHeader->SamplingFrequency, m_pHeader->NumberOfSamples,
                  FormatDuration(Seconds()).c_str());
    return text;
}

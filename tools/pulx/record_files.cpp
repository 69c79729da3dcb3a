/*
 * Reads what lies beside a WFDB record: its annotation files and the text of its header.
 * Annotations take one path: the stream is checked and loaded into a temporary header object, then
 * read one by one up to an end or a frame limit, so the record's own header is not changed. The
 * header text is parsed on its own into signal lines, which are matched to the loaded header by
 * signal file name to give units and the signals kept in other files. Problems come back as a
 * message or an empty result.
 */
#include "record_files.h"

#include "tool_util.h"

#include "platform/file_util.h"
#include "protocol/stream.h"
#include "wfdb/segment.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

const char* const g_szDefaultAnnotator = "atr";

namespace {

constexpr int kRhythmChange = 28; // the "+" annotation; its text names the new rhythm
// A longer field is cut to this many characters, not refused.
constexpr size_t kMaxField = 255;

// The folder part of a path with its trailing "/", or empty.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // "data/100.hea" gives "data/" and "100.hea" gives an empty text, so a file name can be
    // appended in both cases.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Gives the clause that follows "is damaged: " in the messages below.
const char* ReadProblem(WFDB_ANNOTATION_READ result)
{
    switch (result) {
    case WFDB_ANNOTATION_NO_END_WORD:
        return "it ends without the end word";
    case WFDB_ANNOTATION_CUT_SKIP:
        return "it ends inside a skip interval";
    case WFDB_ANNOTATION_CUT_TEXT:
        return "it ends inside an auxiliary text";
    default:
        return "it cannot be read";
    }
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The blank-separated fields of a line.
std::vector<std::string> SplitFields(const char* begin, const char* end)
{
    // A run of blanks separates like a single one, and blanks at either end make no empty field.
    // The rest of a field that is too long is dropped, not taken as the next field.
    std::vector<std::string> fields;
    while (begin < end) {
        while (begin < end && IsBlank(*begin)) {
            ++begin;
        }
        const char* start = begin;
        while (begin < end && !IsBlank(*begin)) {
            ++begin;
        }
        if (begin > start) {
            fields.emplace_back(start, size_t(std::min<ptrdiff_t>(begin - start, ptrdiff_t(kMaxField))));
        }
    }
    return fields;
}

} // namespace

// Empty when there is nothing to tell: no exact rate is known, it is played as written, or the
// device's clock can express it.
std::string PlayedRateNote(const WFDB_HEADER& header)
{
    const double written = header.ExactSamplingFrequency;
    const double played = double(header.SamplingFrequency);
    if (!(written > 0) || played == written) {
        return "";
    }
    // The library plays a record at its frame rate times its most samples
    // per frame, fractional where the device's clock runs close to it.
    int most = 1;
    for (long i = 0; i < header.NumberOfSignals; ++i) {
        most = std::max(most, header.Signal[i].SamplesPerFrame);
    }
    // The rate tested is that of the samples, not of the frames: 62.5 frames per second with 4
    // samples in a frame is tested as 250.
    if (DeviceClockExpresses(written * most)) {
        return "";
    }
    char text[200];
    // The percentage is relative to the written rate: 125.5 written and 125 played reads 0.40 %
    // slow.
    std::snprintf(text, sizeof text,
                  "%ld Hz, %.2f %% slow (%.12g Hz written): the device's clock cannot run within %.2f Hz of it",
                  header.SamplingFrequency, (written - played) / written * 100.0, written, kClockRateTolerance);
    return text;
}

// Time first, then the date, with a blank between them only when both are there.
std::string RecordStartText(const WFDB_HEADER& header)
{
    std::string text = header.BaseTime;
    if (header.BaseDate[0] != '\0') {
        text += (text.empty() ? "" : " ") + std::string(header.BaseDate);
    }
    return text;
}

// The file name comes from the record name inside the header, not from the header's own file name;
// only the folder is taken from the path.
std::string AnnotationFilePath(const std::string& headerPath, const WFDB_HEADER& header,
                               const std::string& annotator)
{
    return FolderOf(headerPath) + header.RecordName + "." + annotator;
}

std::FILE* OpenToolInput(const std::string& path, std::string& error)
{
    std::FILE* file = OpenInputFile(path.c_str());
    if (file == nullptr) {
        // Copied at once, since building the message may change errno.
        const int reason = errno;
        if (reason == EISDIR) {
            error = "'" + path + "' is a directory";
        } else if (reason == EINVAL) {
            error = "'" + path + "' is not a regular file";
        } else {
            error = "cannot open '" + path + "': " + std::strerror(reason);
        }
    }
    return file;
}

// Empty when the file can be opened. Its content is not looked at.
std::string InputFileProblem(const std::string& path)
{
    std::string error;
    std::FILE* file = OpenToolInput(path, error);
    if (file != nullptr) {
        std::fclose(file);
    }
    return error;
}

namespace {

// Reads the annotations of holder's stream from where it stands, up to the
// first at frame to or later (to < 0: to the end).
bool ReadAnnotations(const std::string& path, WFDB_HEADER* holder, int64_t to,
                     std::vector<WFDB_ANNOTATION>& annotations, std::string& error)
{
    const std::string quoted = "'" + path + "'";
    WFDB_ANNOTATION annotation;
    WFDB_ANNOTATION_READ result;
    while ((result = WFDBReadAnnotation(holder, &annotation)) == WFDB_ANNOTATION_DELIVERED) {
        // Stops at the first annotation at or past the limit and so counts on them coming in time
        // order. That annotation is already taken from the stream but not delivered. Damage
        // further on goes unnoticed, since nothing beyond is read.
        if (to >= 0 && int64_t(annotation.Time) >= to) {
            return true;
        }
        annotations.push_back(annotation);
    }
    if (result == WFDB_ANNOTATION_END) {
        return true;
    }
    char where[96];
    if (annotations.empty()) {
        std::snprintf(where, sizeof where, ", before its first annotation");
    } else {
        std::snprintf(where, sizeof where, ", after %zu annotations (the last at sample %lu)", annotations.size(),
                      static_cast<unsigned long>(annotations.back().Time));
    }
    error = quoted + " is damaged: " + ReadProblem(result) + where;
    // A damaged stream delivers nothing rather than a part. The list is cleared last because the
    // message uses its size and last entry.
    annotations.clear();
    return false;
}

} // namespace

// On success holder carries the opened stream, ready for ReadAnnotations. An empty file is looked
// for first because the load gives just true or false and could not tell it from a damaged one.
bool OpenAnnotationStream(const std::string& path, WFDB_HEADER* holder, std::string& error)
{
    const std::string quoted = "'" + path + "'";
    std::FILE* file = OpenToolInput(path, error);
    if (file == nullptr) {
        return false;
    }
    const bool empty = std::fgetc(file) == EOF;
    std::fclose(file);
    if (empty) {
        error = quoted + " is empty";
        return false;
    }
    if (!WFDBLoadAnnotation(path.c_str(), holder)) {
        error = quoted + " is damaged: it ends before its first annotation";
        return false;
    }
    return true;
}

std::string AnnotationStreamDamage(const std::string& path, const WFDB_HEADER& holder)
{
    uint32_t frame = 0;
    const WFDB_ANNOTATION_READ damage = WFDBAnnotationDamage(&holder, &frame);
    // Here "delivered" stands for a stream in which no damage was met, and the result is an empty
    // text.
    if (damage == WFDB_ANNOTATION_DELIVERED) {
        return std::string();
    }
    return "'" + path + "' is damaged: " + ReadProblem(damage) + ", at sample " + std::to_string(frame);
}

bool ReadAnnotationFile(const std::string& path, std::vector<WFDB_ANNOTATION>& annotations, std::string& error)
{
    annotations.clear();
    // No rate is set on this holder, unlike in ReadAnnotationWindow, which is the one to use where
    // times must be in the record's frames.
    CWfdbHeaderPtr holder(WFDBAllocHeader(0));
    if (!holder) {
        error = "out of memory reading '" + path + "'";
        return false;
    }
    return OpenAnnotationStream(path, holder.get(), error) && ReadAnnotations(path, holder.get(), -1, annotations, error);
}

bool ReadAnnotationFile(const std::string& path, const WFDB_HEADER& header, ANNOTATION_FILE& file, std::string& error)
{
    // From 0 nothing is skipped, and a negative limit reads to the end.
    return ReadAnnotationWindow(path, header, 0, -1, file, error);
}

bool ReadAnnotationWindow(const std::string& path, const WFDB_HEADER& header, int64_t from, int64_t to,
                          ANNOTATION_FILE& file, std::string& error)
{
    file = ANNOTATION_FILE();
    CWfdbHeaderPtr holder(WFDBAllocHeader(0));
    if (!holder) {
        error = "out of memory reading '" + path + "'";
        return false;
    }
    // The stream needs only the record's rate to give its times in frames.
    holder->SamplingFrequency = header.SamplingFrequency;
    if (!OpenAnnotationStream(path, holder.get(), error)) {
        return false;
    }
    // The seek needs the stream and the rate, so it follows both.
    if (from > 0) {
        WFDBAnnotationSeekFrame(holder.get(), from);
    }
    if (!ReadAnnotations(path, holder.get(), to, file.Annotations, error)) {
        return false;
    }
    // An annotation code has six bits, hence 64 entries. The index is the code itself, which
    // AnnotationLabel relies on.
    for (int code = 0; code < 64; ++code) {
        file.Labels.push_back(WFDBAnnotationLabel(holder.get(), code));
    }
    file.Resolution = WFDBAnnotationResolution(holder.get());
    return true;
}

std::string AnnotationLabel(const WFDB_ANNOTATION& annotation, const std::vector<std::string>* labels)
{
    // The text of a rhythm change goes before the file's own label, and that before the standard
    // mnemonic; "?" is left for an unknown code. An empty label in the table is returned as it is,
    // without falling back to the mnemonic.
    if (annotation.Type == kRhythmChange && annotation.AuxText[0] != '\0') {
        return annotation.AuxText;
    }
    if (labels != nullptr && annotation.Type < labels->size()) {
        return (*labels)[annotation.Type];
    }
    const char* mnemonic = WFDBAnnotationMnemonic(annotation.Type);
    return mnemonic != nullptr ? mnemonic : "?";
}

// Finds candidates by name and then reads each in full: a file that does not read through to its
// end as annotations is left out without a message. The cost therefore grows with the size of the
// files.
std::vector<ANNOTATOR_FILE> FindAnnotationFiles(const std::string& headerPath, const WFDB_HEADER& header,
                                                const std::vector<std::string>& signalFiles)
{
    std::vector<ANNOTATOR_FILE> found;
    const std::string folder = FolderOf(headerPath);
    const std::string prefix = std::string(header.RecordName) + ".";
    // opendir fails on an empty name, so a record in the current directory needs ".".
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return found;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name != prefix + "hea" &&
            std::find(signalFiles.begin(), signalFiles.end(), name) == signalFiles.end()) {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the result the same each time.
    std::sort(names.begin(), names.end());
    std::vector<WFDB_ANNOTATION> annotations;
    for (const std::string& name : names) {
        std::string error;
        if (ReadAnnotationFile(folder + name, annotations, error)) {
            found.push_back({name.substr(prefix.size()), annotations.size()});
        }
    }
    return found;
}

// The first line that is neither blank nor a comment is the record line, and those after it are
// signal lines. The text need not end in a null byte, as size bounds it.
std::vector<HEADER_SIGNAL_LINE> ParseHeaderSignalLines(const char* text, size_t size)
{
    std::vector<HEADER_SIGNAL_LINE> lines;
    if (text == nullptr) {
        return lines;
    }
    const char* const end = text + size;
    bool recordLine = true;
    long declared = -1;
    for (const char* at = text; at < end;) {
        // Either character ends a line, so "\r\n" makes an extra empty line, which is skipped
        // below.
        const char* lineEnd = at;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r') {
            ++lineEnd;
        }
        const std::vector<std::string> fields = SplitFields(at, lineEnd);
        at = lineEnd + 1;
        if (fields.empty() || fields[0][0] == '#') {
            continue;
        }
        if (recordLine) {
            recordLine = false;
            long count = 0;
            // From "100 2 360" the count is 2, and reading stops after two signal lines. If no
            // count can be read, declared stays -1 and the lines are taken to the end of the text.
            if (fields.size() > 1 && ParseInteger(fields[1], count) && count >= 0) {
                declared = count;
            }
            continue;
        }
        if (declared >= 0 && long(lines.size()) >= declared) {
            break;
        }
        HEADER_SIGNAL_LINE line;
        line.FileName = fields[0];
        if (fields.size() > 2) {
            // The units follow the slash in the gain field: "200/uV" gives "uV". Without a slash
            // they stay empty, which SignalUnits turns into mV.
            const size_t slash = fields[2].find('/');
            if (slash != std::string::npos) {
                line.Units = fields[2].substr(slash + 1);
            }
        }
        // The description starts at the ninth field and may hold blanks, so the remaining fields
        // are joined again, with one blank for each run of them.
        for (size_t i = 8; i < fields.size(); ++i) {
            line.Description += (i > 8 ? " " : "") + fields[i];
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<HEADER_SIGNAL_LINE> ReadHeaderSignalLines(const std::string& path)
{
    std::FILE* file = OpenInputFile(path.c_str());
    if (file == nullptr) {
        return {};
    }
    std::string text;
    char buffer[4096];
    size_t got;
    // Reads at most one buffer beyond the limit, enough to see that the file is too large. Such a
    // file gives no lines at all, as a cut text could end inside one.
    while (text.size() <= WFDB_MAX_HEADER_BYTES && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(file);
    if (text.size() > WFDB_MAX_HEADER_BYTES) {
        return {};
    }
    return ParseHeaderSignalLines(text.data(), text.size());
}

std::vector<std::string> SignalUnits(const std::vector<HEADER_SIGNAL_LINE>& lines, const WFDB_HEADER& header)
{
    std::vector<std::string> units;
    if (header.NumberOfSignals <= 0) {
        return units;
    }
    for (const HEADER_SIGNAL_LINE& line : lines) {
        if (long(units.size()) >= header.NumberOfSignals) {
            break;
        }
        // Lines of other signal files are passed over, so that the units stay in step with the
        // loaded signals, taken to be those of the first signal's file.
        if (line.FileName == header.Signal[0].FileName) {
            units.push_back(line.Units.empty() ? "mV" : line.Units);
        }
    }
    // Fills up to one entry per signal, so callers can index by signal even when lines are
    // missing.
    while (long(units.size()) < header.NumberOfSignals) {
        units.push_back("mV");
    }
    return units;
}

std::vector<HEADER_SIGNAL_LINE> OtherFileSignalLines(const std::vector<HEADER_SIGNAL_LINE>& lines,
                                                     const WFDB_HEADER& header)
{
    std::vector<HEADER_SIGNAL_LINE> others;
    // The lines of a multi-segment header name segments, not signals, and would be misread here.
    if (header.NumberOfSignals <= 0 || IsMultiSegmentHeader(&header)) {
        return others;
    }
    for (const HEADER_SIGNAL_LINE& line : lines) {
        if (line.FileName != header.Signal[0].FileName) {
            others.push_back(line);
        }
    }
    return others;
}

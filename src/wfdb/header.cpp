// WFDB header text to WFDB_HEADER, and the toolkit's small utilities.
#include "wfdb/header.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/file_util.h"
#include "platform/path_util.h"
#include "platform/trace.h"
#include "wfdb/number_parse.h"
#include "wfdb/segment.h"
#include "wfdb/signal.h"

namespace {

// Signals beyond this count are refused: no record has so many.
const long kMaxSignals = 1L << 20;

struct TEXT_SPAN {
    const char* Begin;
    const char* End;
    size_t Length() const { return static_cast<size_t>(End - Begin); }
};

// Fields of a header line are separated by blanks, tabs and line ends.
bool IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Finds up to maxTokens fields of line; returns how many were found.
int Tokenise(TEXT_SPAN line, TEXT_SPAN* tokens, int maxTokens)
{
    int count = 0;
    const char* p = line.Begin;
    while (count < maxTokens) {
        while (p < line.End && IsSeparator(*p)) {
            ++p;
        }
        if (p == line.End) {
            break;
        }
        const char* begin = p;
        while (p < line.End && !IsSeparator(*p)) {
            ++p;
        }
        tokens[count++] = TEXT_SPAN{begin, p};
    }
    return count;
}

// Copies at most destSize - 1 characters of text and a NUL; true when all fitted.
bool CopySpan(char* dest, size_t destSize, TEXT_SPAN text)
{
    const size_t length = text.Length() < destSize ? text.Length() : destSize - 1;
    memcpy(dest, text.Begin, length);
    dest[length] = '\0';
    return length == text.Length();
}

// Lines of header text end at LF or CR; a NUL ends a line's content.
struct LINE_READER {
    const char* Next;
    const char* End;

    bool NextLine(TEXT_SPAN& line)
    {
        if (Next >= End) {
            return false;
        }
        const char* p = Next;
        while (p < End && *p != '\n' && *p != '\r') {
            ++p;
        }
        const char* nul = static_cast<const char*>(memchr(Next, '\0', static_cast<size_t>(p - Next)));
        line = TEXT_SPAN{Next, nul != nullptr ? nul : p};
        Next = p < End ? p + 1 : p;
        return true;
    }
};

// A line with no field, or whose first field starts with "#", carries nothing.
bool IsBlankOrComment(TEXT_SPAN line)
{
    TEXT_SPAN first;
    return Tokenise(line, &first, 1) == 0 || first.Begin[0] == '#';
}

// The next line that carries something, or false at the end of the text.
bool NextContentLine(LINE_READER& reader, TEXT_SPAN& line)
{
    while (reader.NextLine(line)) {
        if (!IsBlankOrComment(line)) {
            return true;
        }
    }
    return false;
}

int32_t ResolutionForFormat(int32_t format)
{
    switch (format) {
    case 80: return 8;
    case 160: return 16;
    case 212: return 12;
    case 310:
    case 311: return 10;
    default: return 0;
    }
}

// The format field: "212", "212x4" (samples per frame), "212:4" (skew),
// "16+512" (byte offset), in any combination.
void ParseFormatField(TEXT_SPAN field, WFDB_SIGNAL* pSignal)
{
    pSignal->Format = ParseLeadingInt(field.Begin, field.End);
    int32_t samplesPerFrame = 1;
    int32_t skew = 0;
    int32_t byteOffset = 0;
    for (const char* p = field.Begin + 1; p < field.End; ++p) {
        if (p + 1 == field.End) {
            break;
        }
        const int32_t value = ParseLeadingInt(p + 1, field.End);
        if (*p == 'x') {
            samplesPerFrame = value < 1 ? 1 : value;
        } else if (*p == ':') {
            skew = value < 0 ? 0 : value;
        } else if (*p == '+') {
            byteOffset = value < 0 ? 0 : value;
        }
    }
    pSignal->SamplesPerFrame = samplesPerFrame;
    pSignal->ByteOffset = byteOffset;
    pSignal->Skew = static_cast<int32_t>(static_cast<double>(skew) / samplesPerFrame + 0.5);
}

// The gain field: "200", "200(1024)/mV", "12.84(-1605)/mmHg". Returns true
// when it gave a baseline.
bool ParseGainField(TEXT_SPAN field, WFDB_SIGNAL* pSignal)
{
    const size_t length = field.Length();
    const char* open = static_cast<const char*>(memchr(field.Begin, '(', length));
    const bool baseline = open != nullptr && memchr(field.Begin, ')', length) != nullptr;
    if (baseline) {
        pSignal->ADCBaseLine = ParseLeadingInt(open + 1, field.End);
    }
    const double gain = ParseLeadingReal(field.Begin, field.End);
    pSignal->ADCGain = (gain == 0.0 || !std::isfinite(gain)) ? 200.0 : gain;
    const char* slash = static_cast<const char*>(memchr(field.Begin, '/', length));
    if (slash != nullptr && slash + 1 < field.End) {
        pSignal->ADCUnit = slash[1];
    }
    return baseline;
}

// Parses one signal line; returns false when the file name did not fit.
// checksumGiven (may be null) tells whether the line gave a checksum.
bool ParseSignalLine(TEXT_SPAN line, WFDB_SIGNAL* pSignal, bool* checksumGiven)
{
    TEXT_SPAN field[8];
    const int count = Tokenise(line, field, 8);
    if (checksumGiven != nullptr) {
        *checksumGiven = count >= 7;
    }
    pSignal->ADCGain = 200.0;
    pSignal->SamplesPerFrame = 1; // also when the line ends before the format
    if (count < 1) {
        return true;
    }
    const bool nameFits = CopySpan(pSignal->FileName, sizeof(pSignal->FileName), field[0]);
    if (count < 2) {
        return nameFits;
    }
    ParseFormatField(field[1], pSignal);
    if (count < 3) {
        return nameFits;
    }
    const bool baseline = ParseGainField(field[2], pSignal);
    if (count < 4) {
        pSignal->ADCResolution = ResolutionForFormat(pSignal->Format);
        return nameFits;
    }
    pSignal->ADCResolution = ParseLeadingInt(field[3].Begin, field[3].End);
    if (count >= 5) {
        pSignal->ADCZero = ParseLeadingInt(field[4].Begin, field[4].End);
    }
    if (!baseline) {
        pSignal->ADCBaseLine = pSignal->ADCZero;
    }
    // A signal without an initial value starts at its ADC zero (format 8
    // builds its samples from it).
    pSignal->InitialValue = pSignal->ADCZero;
    int32_t* const numbers[] = {&pSignal->InitialValue, &pSignal->Checksum, &pSignal->BlockSize};
    for (int i = 5; i < count; ++i) {
        *numbers[i - 5] = ParseLeadingInt(field[i].Begin, field[i].End);
    }
    // The description is the rest of the line after the separator that ended
    // the block size; blanks at its start belong to it.
    if (count == 8 && field[7].End < line.End) {
        CopySpan(pSignal->Description, sizeof(pSignal->Description), TEXT_SPAN{field[7].End + 1, line.End});
        StringTrimRight(pSignal->Description);
    }
    return nameFits;
}

// The integer part of a real number, saturated to the 32-bit range.
int32_t WholePart(double value)
{
    if (!(value > INT32_MIN)) {
        return value < 0 ? INT32_MIN : 0; // NaN gives 0
    }
    return value < INT32_MAX ? static_cast<int32_t>(value) : INT32_MAX;
}

const char kEmptyText[] = "";
const TEXT_SPAN kNoText = {kEmptyText, kEmptyText};

// What a record line says. Fields it does not give hold their defaults.
struct RECORD_LINE {
    TEXT_SPAN Name;            // the record name, without a "/segments" part
    long Signals;
    long Frequency;            // 250 when not given
    double ExactFrequency;     // as written (250 when not given)
    int32_t CounterFrequency;  // the sampling frequency when not given or not positive
    int32_t BaseCounter;       // 0 when not given
    long Samples;              // 0 when not given; LONG_MAX at the most
    int64_t WrittenSamples;    // the count as written
    bool SamplesGiven;         // a sample count other than 0 was written
    TEXT_SPAN Time;            // kNoText when not given
    TEXT_SPAN Date;
    TEXT_SPAN NegativeFrequency;  // the frequency field when it is below 0, else kNoText
};

// Reads the record line,
//   name[/segments] signals [frequency[/counter[(base)]] [samples [time [date]]]],
// into record. False when it lacks the name or the number of signals (a
// field that does not start with a number is none).
bool ParseRecordLine(TEXT_SPAN line, RECORD_LINE* record)
{
    TEXT_SPAN field[6];
    const int count = Tokenise(line, field, 6);
    if (count < 2 || !HasLeadingInt(field[1].Begin, field[1].End)) {
        return false;
    }
    record->Name = field[0];
    const char* slash = static_cast<const char*>(memchr(field[0].Begin, '/', field[0].Length()));
    if (slash != nullptr) {
        record->Name.End = slash;
    }
    record->Signals = ParseLeadingInt(field[1].Begin, field[1].End);
    record->Frequency = 250;
    record->NegativeFrequency = kNoText;
    record->ExactFrequency = 250.0;
    double counter = 0.0;
    record->BaseCounter = 0;
    if (count >= 3) {
        const TEXT_SPAN frequency = field[2];
        // A frequency of 0 is none written: WFDB's default stays.
        const double written = ParseLeadingReal(frequency.Begin, frequency.End);
        if (written < 0.0) {
            record->NegativeFrequency = frequency;
        } else if (written > 0.0) {
            record->ExactFrequency = written;
            record->Frequency = WholePart(written);
        }
        const char* over = static_cast<const char*>(memchr(frequency.Begin, '/', frequency.Length()));
        if (over != nullptr) {
            counter = ParseLeadingReal(over + 1, frequency.End);
            const char* open = static_cast<const char*>(memchr(over, '(', static_cast<size_t>(frequency.End - over)));
            if (open != nullptr) {
                record->BaseCounter = WholePart(ParseLeadingReal(open + 1, frequency.End));
            }
        }
    }
    record->CounterFrequency = counter > 0.0 ? WholePart(counter) : static_cast<int32_t>(record->Frequency);
    record->WrittenSamples = count >= 4 ? ParseLeadingInt64(field[3].Begin, field[3].End) : 0;
    record->Samples = record->WrittenSamples > LONG_MAX ? LONG_MAX
                      : record->WrittenSamples < LONG_MIN ? LONG_MIN
                                                          : static_cast<long>(record->WrittenSamples);
    record->SamplesGiven = record->Samples != 0;
    record->Time = count >= 5 ? field[4] : kNoText;
    record->Date = count >= 6 ? field[5] : kNoText;
    return true;
}

void StoreRecordLine(const RECORD_LINE& record, WFDB_HEADER* pHeader)
{
    CopySpan(pHeader->RecordName, sizeof(pHeader->RecordName), record.Name);
    pHeader->SamplingFrequency = record.Frequency;
    pHeader->ExactSamplingFrequency = record.ExactFrequency;
    pHeader->WrittenSamplesPerSignal = record.WrittenSamples;
    pHeader->CounterFrequency = record.CounterFrequency;
    pHeader->BaseCounter = record.BaseCounter;
    pHeader->NumberOfSamplesPerSignal = record.Samples;
    pHeader->Reserved.SampleCountMissing = !record.SamplesGiven;
    CopySpan(pHeader->BaseTime, sizeof(pHeader->BaseTime), record.Time);
    CopySpan(pHeader->BaseDate, sizeof(pHeader->BaseDate), record.Date);
}

// A parsed entry takes part when it names a ".dat" file that fits and is the
// file of the first signal kept: the readers read only that one file.
bool IsUsableSignal(const WFDB_HEADER* pHeader, long index, bool nameFits)
{
    const WFDB_SIGNAL& signal = pHeader->Signal[index];
    if (!nameFits || strstr(signal.FileName, ".dat") == nullptr) {
        return false;
    }
    return index == 0 || strcmp(signal.FileName, pHeader->Signal[0].FileName) == 0;
}

// The number of the line (from 1) that begins at line within text; a CR LF
// ends one line.
long LineNumber(const char* text, const char* line)
{
    long number = 1;
    for (const char* p = text; p < line; ++p) {
        if (*p == '\n' || (*p == '\r' && (p + 1 == line || p[1] != '\n'))) {
            ++number;
        }
    }
    return number;
}

} // namespace

WFDB_HEADER* WFDBAllocHeader(long signalCount)
{
    if (signalCount < 0) {
        signalCount = 0;
    }
    if (signalCount > kMaxSignals) {
        return nullptr;
    }
    // The header, its signal entries, then one reader state per entry.
    const size_t entries = static_cast<size_t>(signalCount) + 1;
    const size_t bytes = sizeof(WFDB_HEADER) + entries * (sizeof(WFDB_SIGNAL) + sizeof(WFDB_SIGNAL_STATE));
    WFDB_HEADER* header = static_cast<WFDB_HEADER*>(calloc(1, bytes));
    if (header != nullptr) {
        header->Signal = reinterpret_cast<WFDB_SIGNAL*>(header + 1);
        header->Reserved.SignalState = reinterpret_cast<WFDB_SIGNAL_STATE*>(header->Signal + entries);
    }
    return header;
}

WFDB_HEADER* WFDBParseHeader(const char* text, size_t size, std::string* reason)
{
    if (text == nullptr) {
        return nullptr;
    }
    LINE_READER reader{text, text + size};
    TEXT_SPAN line;
    if (!NextContentLine(reader, line)) {
        return nullptr;
    }
    RECORD_LINE record;
    if (!ParseRecordLine(line, &record)) {
        return nullptr;
    }
    if (record.NegativeFrequency.Begin != kEmptyText) {
        if (reason != nullptr) {
            *reason = "line " + std::to_string(LineNumber(text, line.Begin)) + ": the sampling frequency '" +
                      std::string(record.NegativeFrequency.Begin, record.NegativeFrequency.End) + "' is negative";
        }
        return nullptr;
    }
    const long declared = record.Signals;

    // Room for no more entries than there are lines that could hold one.
    LINE_READER counter = reader;
    long candidates = 0;
    while (candidates < declared && NextContentLine(counter, line)) {
        ++candidates;
    }
    WFDB_HEADER* header = WFDBAllocHeader(candidates);
    if (header == nullptr) {
        return nullptr;
    }
    StoreRecordLine(record, header);

    long stored = 0;
    while (stored < candidates && NextContentLine(reader, line)) {
        WFDB_SIGNAL* signal = &header->Signal[stored];
        WFDB_SIGNAL_STATE* state = &header->Reserved.SignalState[stored];
        const bool nameFits = ParseSignalLine(line, signal, &state->ChecksumGiven);
        if (IsUsableSignal(header, stored, nameFits)) {
            ++stored;
        } else {
            memset(signal, 0, sizeof(*signal));
            memset(state, 0, sizeof(*state));
        }
    }
    header->NumberOfSignals = stored;
    return header;
}

WFDB_HEADER* WFDBReadHeader(const char* filePath, std::string* reason)
{
    unsigned char* text = nullptr;
    unsigned int size = 0;
    errno = 0;
    if (!ReadFileBinaryData(filePath, &text, &size, WFDB_MAX_HEADER_BYTES)) {
        PULX_TRACE_ERROR("cannot read the header %s (%s)", filePath != nullptr ? filePath : "(null)",
                         errno == EINVAL   ? "not a regular file"
                         : errno != 0      ? strerror(errno)
                                           : "larger than a header can be");
        return nullptr;
    }
    std::string why;
    WFDB_HEADER* header = WFDBParseHeaderOfFile(filePath, reinterpret_cast<const char*>(text), size, &why);
    delete[] text;
    if (header == nullptr) {
        if (why.empty()) {
            PULX_TRACE_ERROR("%s is not a WFDB header", filePath);
        } else {
            PULX_TRACE_ERROR("the record %s is refused: %s", filePath, why.c_str());
        }
        if (reason != nullptr) {
            *reason = why;
        }
    }
    return header;
}

void ReadHeaderSignal(const char* pszSignalLine, WFDB_SIGNAL* pSignal)
{
    if (pszSignalLine == nullptr || pSignal == nullptr) {
        return;
    }
    const size_t length = strcspn(pszSignalLine, "\r\n");
    ParseSignalLine(TEXT_SPAN{pszSignalLine, pszSignalLine + length}, pSignal, nullptr);
}

void WFDBFreeHeader(WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr) {
        return;
    }
    SegmentFreeTable(pHeader);
    SourceClose(pHeader->Reserved.SignalSource);
    SourceClose(pHeader->Reserved.AnnotationSource);
    free(pHeader->Reserved.AnnotationMarks);
    free(pHeader->Reserved.SkewRing);
    free(pHeader);
}

void WFDBMemFree(void* data)
{
    free(data);
}

int IsReadableHeader(const WFDB_HEADER* pHeader)
{
    if (IsMultiSegmentHeader(pHeader)) {
        return SegmentSignalsLoaded(pHeader);
    }
    return pHeader != nullptr && SourceIsOpen(pHeader->Reserved.SignalSource) &&
           GetSignalHandler(pHeader) != nullptr;
}

FILE* GetSignalFile(const WFDB_HEADER* pHeader)
{
    return pHeader != nullptr ? pHeader->Reserved.SignalSource.File : nullptr;
}

FILE* GetAnnotationFile(const WFDB_HEADER* pHeader)
{
    return pHeader != nullptr ? pHeader->Reserved.AnnotationSource.File : nullptr;
}

time_t GetRecordTime(const WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr) {
        return 0;
    }
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    if (pHeader->BaseTime[0] != '\0') {
        sscanf(pHeader->BaseTime, "%d:%d:%d", &hour, &minute, &second);
    }
    if (pHeader->BaseDate[0] == '\0') {
        year = 1900;
        month = 1;
        day = 1;
    } else {
        sscanf(pHeader->BaseDate, "%d/%d/%d", &day, &month, &year);
    }
    struct tm broken;
    memset(&broken, 0, sizeof(broken));
    broken.tm_sec = second;
    broken.tm_min = minute;
    broken.tm_hour = hour;
    broken.tm_mday = day;
    broken.tm_mon = month - 1;
    broken.tm_year = year - 1900;
    broken.tm_isdst = 0;
    const time_t result = mktime(&broken);
    return result == static_cast<time_t>(-1) ? 0 : result;
}

double gcd(double x, double y)
{
    if (!(x > 0.0) || !(y > 0.0) || !std::isfinite(x) || !std::isfinite(y)) {
        return 0.0;
    }
    const double tolerance = (x < y ? x : y) * 0.001;
    // Subtracting the smaller from the larger until the two agree within the
    // tolerance. A run of subtractions is taken at once from the exact
    // remainder, so a large ratio costs no more than a small one: the run
    // ends in (tolerance, smaller + tolerance].
    for (int step = 0; step < 10000; ++step) {
        if (x > y && x - y > tolerance) {
            const double rest = std::fmod(x, y);
            x = rest > tolerance ? rest : rest + y;
        } else if (y > x && y - x > tolerance) {
            const double rest = std::fmod(y, x);
            y = rest > tolerance ? rest : rest + x;
        } else {
            break;
        }
    }
    return x;
}

namespace {

// The text of a comment line after its "#", without blanks at either end.
std::string CommentText(TEXT_SPAN line)
{
    const char* begin = line.Begin;
    while (begin < line.End && IsSeparator(*begin)) {
        ++begin;
    }
    ++begin; // the "#"
    while (begin < line.End && IsSeparator(*begin)) {
        ++begin;
    }
    const char* end = line.End;
    while (end > begin && IsSeparator(end[-1])) {
        --end;
    }
    return std::string(begin, end);
}

// A signal line with what it writes and what it leaves out.
void ParseSignalText(TEXT_SPAN line, WFDB_SIGNAL_TEXT* pText)
{
    memset(&pText->Signal, 0, sizeof(pText->Signal));
    ParseSignalLine(line, &pText->Signal, &pText->ChecksumGiven);
    TEXT_SPAN field[8];
    const int count = Tokenise(line, field, 8);
    pText->FileName = count >= 1 ? std::string(field[0].Begin, field[0].End) : std::string();
    pText->WrittenSkew = 0;
    pText->SkewGiven = pText->ByteOffsetGiven = false;
    if (count >= 2) {
        for (const char* p = field[1].Begin + 1; p + 1 < field[1].End; ++p) {
            if (*p == ':') {
                pText->SkewGiven = true;
                const int32_t skew = ParseLeadingInt(p + 1, field[1].End);
                pText->WrittenSkew = skew < 0 ? 0 : skew;
            } else if (*p == '+') {
                pText->ByteOffsetGiven = true;
            }
        }
    }
    pText->GainGiven = count >= 3;
    pText->BaselineGiven = false;
    pText->Units.clear();
    if (count >= 3) {
        const TEXT_SPAN gain = field[2];
        const char* open = static_cast<const char*>(memchr(gain.Begin, '(', gain.Length()));
        pText->BaselineGiven = open != nullptr && memchr(gain.Begin, ')', gain.Length()) != nullptr;
        const char* slash = static_cast<const char*>(memchr(gain.Begin, '/', gain.Length()));
        if (slash != nullptr) {
            pText->Units.assign(slash + 1, gain.End);
        }
    }
    pText->ResolutionGiven = count >= 4;
    pText->ZeroGiven = count >= 5;
    pText->InitialValueGiven = count >= 6;
    pText->BlockSizeGiven = count >= 8;
    pText->Description.clear();
    if (count == 8 && field[7].End < line.End) {
        const char* end = line.End;
        while (end > field[7].End + 1 && IsSeparator(end[-1])) {
            --end;
        }
        pText->Description.assign(field[7].End + 1, end);
    }
}

} // namespace

bool WFDBParseHeaderText(const char* text, size_t size, WFDB_HEADER_TEXT* pText, std::string* reason)
{
    auto refuse = [reason](const std::string& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    };
    if (text == nullptr || pText == nullptr) {
        return refuse("no header text");
    }
    *pText = WFDB_HEADER_TEXT();
    LINE_READER reader{text, text + size};
    TEXT_SPAN line;
    bool recordSeen = false;
    long wanted = 0;
    while (reader.NextLine(line)) {
        TEXT_SPAN first;
        if (Tokenise(line, &first, 1) == 0) {
            continue;
        }
        if (first.Begin[0] == '#') {
            pText->Comments.push_back(CommentText(line));
            continue;
        }
        const std::string where = "line " + std::to_string(LineNumber(text, line.Begin)) + ": ";
        if (!recordSeen) {
            RECORD_LINE record;
            if (!ParseRecordLine(line, &record)) {
                return refuse(where + "the record line gives no number of signals");
            }
            if (record.NegativeFrequency.Begin != kEmptyText) {
                return refuse(where + "the sampling frequency '" +
                              std::string(record.NegativeFrequency.Begin, record.NegativeFrequency.End) +
                              "' is negative");
            }
            if (record.Signals < 0 || record.Signals > kMaxSignals) {
                return refuse(where + "the number of signals " + std::to_string(record.Signals) + " is out of range");
            }
            recordSeen = true;
            pText->RecordName.assign(record.Name.Begin, record.Name.End);
            pText->Signals = record.Signals;
            pText->Frequency = record.ExactFrequency;
            pText->Samples = record.WrittenSamples;
            pText->BaseTime.assign(record.Time.Begin, record.Time.End);
            pText->BaseDate.assign(record.Date.Begin, record.Date.End);
            TEXT_SPAN field[3];
            const int count = Tokenise(line, field, 3);
            if (record.Name.End < field[0].End) {
                pText->Segments = ParseLeadingInt(record.Name.End + 1, field[0].End);
                if (pText->Segments <= 0 || pText->Segments > WFDB_MAX_SEGMENTS) {
                    return refuse(where + "the segment count '" + std::string(record.Name.End + 1, field[0].End) +
                                  "' is out of range");
                }
            }
            if (count >= 3) {
                const TEXT_SPAN frequency = field[2];
                pText->FrequencyGiven = ParseLeadingReal(frequency.Begin, frequency.End) > 0.0;
                const char* over = static_cast<const char*>(memchr(frequency.Begin, '/', frequency.Length()));
                if (over != nullptr) {
                    pText->CounterFrequency = ParseLeadingReal(over + 1, frequency.End);
                    const char* open =
                        static_cast<const char*>(memchr(over, '(', static_cast<size_t>(frequency.End - over)));
                    if (open != nullptr) {
                        pText->BaseCounter = ParseLeadingReal(open + 1, frequency.End);
                    }
                }
            }
            wanted = pText->Segments > 0 ? pText->Segments : pText->Signals;
        } else if (pText->Segments > 0) {
            if (static_cast<long>(pText->SegmentLines.size()) < wanted) {
                TEXT_SPAN field[2];
                if (Tokenise(line, field, 2) < 2 || !HasLeadingInt(field[1].Begin, field[1].End)) {
                    return refuse(where + "the segment line gives no length");
                }
                const int64_t frames = ParseLeadingInt64(field[1].Begin, field[1].End);
                if (frames < 0) {
                    return refuse(where + "the segment length is negative");
                }
                pText->SegmentLines.emplace_back(std::string(field[0].Begin, field[0].End), frames);
            }
        } else if (static_cast<long>(pText->SignalLines.size()) < wanted) {
            pText->SignalLines.emplace_back();
            ParseSignalText(line, &pText->SignalLines.back());
        }
    }
    if (!recordSeen) {
        return refuse("no record line");
    }
    const long found = pText->Segments > 0 ? static_cast<long>(pText->SegmentLines.size())
                                           : static_cast<long>(pText->SignalLines.size());
    if (found < wanted) {
        return refuse("the record line declares " + std::to_string(wanted) +
                      (pText->Segments > 0 ? " segments" : " signals") + ", the header describes " +
                      std::to_string(found));
    }
    return true;
}

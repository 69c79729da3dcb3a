// EDF recordings to format-16 WFDB records; EDF+ annotation signals are left
// out of the signals and written as an annotation file, the start time and
// date become the header's base time and date.
#include "wfdb/edf2mit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file_util.h"
#include "platform/path_util.h"
#include "wfdb/aha2mit.h"
#include "wfdb/header.h"
#include "wfdb/number_parse.h"

namespace {

// Frees blocks that came from malloc or calloc. The unique_ptrs below need it, since their default
// deleter would use delete on such memory.
struct FREE_DELETER {
    void operator()(void* block) const { free(block); }
};

// A field's text: its width, without the NULs that trimming left.
struct FIELD_TEXT {
    const char* Begin;
    const char* End;
};

// Works on fields padded with blanks as they stand in the file and on fields TrimString has filled
// with NULs: "  12    " gives "12" either way. An all-blank field gives Begin == End.
FIELD_TEXT FieldText(const char* field, size_t width)
{
    // A field that uses its full width has no NUL, so the search must stop at width and the end
    // falls back to field + width.
    const char* end = static_cast<const char*>(memchr(field, '\0', width));
    FIELD_TEXT text{field, end != nullptr ? end : field + width};
    while (text.Begin < text.End && *text.Begin == ' ') {
        ++text.Begin;
    }
    while (text.End > text.Begin && text.End[-1] == ' ') {
        --text.End;
    }
    return text;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A field that holds exactly a decimal integer (blanks around it allowed).
bool FieldInteger(const char* field, size_t width, long* value)
{
    FIELD_TEXT text = FieldText(field, width);
    const char* p = text.Begin;
    if (p < text.End && (*p == '+' || *p == '-')) {
        ++p;
    }
    // A blank field or a lone sign has no digits and is refused here; the loop below would accept
    // it.
    if (p == text.End) {
        return false;
    }
    // Every remaining character must be a digit, so "12a" and "1 2" are refused rather than read
    // as 12 or 1.
    for (const char* q = p; q < text.End; ++q) {
        if (!IsDigit(*q)) {
            return false;
        }
    }
    // Fields are at most 8 characters, so the value fits in 32 bits.
    *value = ParseLeadingInt(text.Begin, text.End);
    return true;
}

// A field that holds exactly a decimal real number: sign, digits with an
// optional point, an optional exponent.
bool FieldReal(const char* field, size_t width, double* value)
{
    FIELD_TEXT text = FieldText(field, width);
    const char* p = text.Begin;
    if (p < text.End && (*p == '+' || *p == '-')) {
        ++p;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    bool digits = false;
    while (p < text.End && IsDigit(*p)) {
        ++p;
        digits = true;
    }
    if (p < text.End && *p == '.') {
        for (++p; p < text.End && IsDigit(*p); ++p) {
            digits = true;
        }
    }
    if (!digits) {
        return false;
    }
    if (p < text.End && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < text.End && (*p == '+' || *p == '-')) {
            ++p;
        }
        // An "e" must be followed by at least one digit, so "1e" and "1e+" are refused.
        if (p == text.End || !IsDigit(*p)) {
            return false;
        }
        while (p < text.End && IsDigit(*p)) {
            ++p;
        }
    }
    if (p != text.End) {
        return false;
    }
    *value = ParseLeadingReal(text.Begin, text.End);
    // The syntax check does not limit the exponent, so a value too large for a double is turned
    // away here.
    return std::isfinite(*value);
}

// Copies a field without its padding into out (outSize > width), turning
// characters that a header line cannot hold into "_" (blanks too when
// noBlanks).
void CopyFieldText(const char* field, size_t width, char* out, size_t outSize, bool noBlanks)
{
    FIELD_TEXT text = FieldText(field, width);
    size_t length = 0;
    // The length + 1 bound keeps the last byte of out for the NUL.
    for (const char* p = text.Begin; p < text.End && length + 1 < outSize; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The test is made on the unsigned value: bytes from 0x80 up would be negative in a signed
        // char, count as control characters and be replaced. With noBlanks "mm Hg" becomes
        // "mm_Hg".
        const bool unfit = c < ' ' || c == 0x7F || (noBlanks && c == ' ');
        out[length++] = unfit ? '_' : static_cast<char>(c);
    }
    out[length] = '\0';
}

bool HasEDFExtension(const char* path)
{
    const char* extension = PathFindExtension(path);
    if (extension == nullptr || strlen(extension) != 4) {
        return false;
    }
    static const char kWanted[] = ".edf";
    for (int i = 0; i < 4; ++i) {
        // Only ASCII capitals are folded, so ".EDF" and ".Edf" match whatever the locale is.
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kWanted[i]) {
            return false;
        }
    }
    return true;
}

// Two digits at p as a number; -1 when either is not a digit.
int TwoDigits(const char* p)
{
    return IsDigit(p[0]) && IsDigit(p[1]) ? (p[0] - '0') * 10 + (p[1] - '0') : -1;
}

// "aa.bb.cc" (exactly eight characters) as three numbers; false otherwise.
bool DottedTriple(const char* field, size_t width, int parts[3])
{
    // "13.07.59" gives 13, 7, 59. Only the form is checked; whether the numbers make a time or a
    // date is for the caller to test.
    FIELD_TEXT text = FieldText(field, width);
    if (text.End - text.Begin != 8 || text.Begin[2] != '.' || text.Begin[5] != '.') {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // The pairs start at characters 0, 3 and 6. A pair that is not two digits leaves -1, which
        // the return below turns into false.
        parts[i] = TwoDigits(text.Begin + 3 * i);
    }
    return parts[0] >= 0 && parts[1] >= 0 && parts[2] >= 0;
}

// Writes value (0 or more, below 10^count) as count digits.
void PutDigits(char* p, int value, int count)
{
    // Fills from the last digit backwards, so short values get leading zeros: 7 with count 2 gives
    // "07". No NUL is written; the caller ends the string.
    for (int i = count - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

bool IsValidDate(int day, int month, int year)
{
    // February has 29 days here so that the table lets 29 February through; the leap-year test
    // below then decides. 2000 passes by the 400 rule, 1900 does not.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}

// The EDF+ recording field's "Startdate dd-MMM-yyyy": day, month, year.
bool StartdateOf(const char* field, size_t width, int* day, int* month, int* year)
{
    static const char kPrefix[] = "Startdate ";
    static const char kMonths[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    FIELD_TEXT text = FieldText(field, width);
    // The length without the NUL but with the blank after "Startdate", so p below points at the
    // first digit of the day.
    const size_t prefix = sizeof kPrefix - 1;
    // The date is eleven characters, ended by a blank or the field's end.
    if (static_cast<size_t>(text.End - text.Begin) < prefix + 11 || memcmp(text.Begin, kPrefix, prefix) != 0) {
        return false;
    }
    const char* p = text.Begin + prefix;
    // Reads p[11] only when the text goes on past the date. Further subfields may follow after a
    // blank; any other character means that this is not a plain date.
    if (p + 11 < text.End && p[11] != ' ') {
        return false;
    }
    if (p[2] != '-' || p[6] != '-') {
        return false;
    }
    *day = TwoDigits(p);
    // The year is read as two pairs: "2011" gives 20 and 11, joined below as 20 * 100 + 11.
    const int high = TwoDigits(p + 7);
    const int low = TwoDigits(p + 9);
    *month = 0;
    // Compares without regard to case with the three letters at 3 * m: "Mar" matches at m = 2 and
    // gives month 3. An unknown name leaves month 0, which IsValidDate refuses.
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int k = 0; k < 3; ++k) {
            char c = p[3 + k];
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
            same = same && c == kMonths[3 * m + k];
        }
        if (same) {
            *month = m + 1;
        }
    }
    if (*day < 0 || high < 0 || low < 0) {
        return false;
    }
    *year = high * 100 + low;
    return IsValidDate(*day, *month, *year);
}

// Greatest common divisor of two counts, 0 counting as none.
long IntegerGcd(long a, long b)
{
    // Starting from 0 returns the other value, so a running divisor can begin at 0: 0 and 256 give
    // 256, then 256 and 100 give 4.
    while (b != 0) {
        const long rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// Per-signal checks and values of a plan.
bool PlanSignal(const EDF_SIGNSAL& in, EDF_SIGNAL_PLAN& out)
{
    long samples = 0;
    long dmin = 0;
    long dmax = 0;
    double pmin = 0.0;
    double pmax = 0.0;
    // The digital range must rise, but the physical one may fall: pmax below pmin is accepted and
    // gives a negative gain. Equal physical ends are refused because both divisions below are by
    // pmax - pmin.
    if (!FieldInteger(in.NumberOfSamplesPerRecord, sizeof in.NumberOfSamplesPerRecord, &samples) || samples < 1 ||
        !FieldInteger(in.DigitalMinimum, sizeof in.DigitalMinimum, &dmin) ||
        !FieldInteger(in.DigitalMaximum, sizeof in.DigitalMaximum, &dmax) || dmax <= dmin ||
        !FieldReal(in.PhysicalMinimum, sizeof in.PhysicalMinimum, &pmin) ||
        !FieldReal(in.PhysicalMaximum, sizeof in.PhysicalMaximum, &pmax) || pmax == pmin) {
        return false;
    }
    const long range = dmax - dmin;
    // ADC units per physical unit. Digital -2048..2047 over -5..5 gives 4095 / 10 = 409.5, and the
    // baseline below is floor(-0.5 + 0.5) = 0.
    const double gain = static_cast<double>(range) / (pmax - pmin);
    // The ADC value of physical zero: the line through (dmin, pmin) and
    // (dmax, pmax) taken at 0, computed from both ends alike.
    const double baseline = std::floor((static_cast<double>(dmin) * pmax - static_cast<double>(dmax) * pmin) /
                                           (pmax - pmin) +
                                       0.5);
    // The range test is written as a negation so that a NaN baseline fails it too; the cast to
    // int32_t below needs a value in range.
    if (!std::isfinite(gain) || gain == 0.0 || !(baseline >= INT32_MIN && baseline <= INT32_MAX)) {
        return false;
    }
    out.SamplesPerRecord = static_cast<int32_t>(samples);
    out.Gain = gain;
    out.BaseLine = static_cast<int32_t>(baseline);
    // The middle of the digital range: 0..1023 gives 1024 / 2 = 512, and -2048..2047 gives 0.
    // EDFWriteHeader writes the baseline only when it differs from this value.
    out.Zero = static_cast<int32_t>((dmax + dmin + 1) / 2);
    int32_t resolution = 0;
    // Counts the halvings that bring the range down to 1: 4095 takes 11.
    for (long r = range; r > 1; r /= 2) {
        ++resolution;
    }
    out.Resolution = resolution;
    // The unit stands in the middle of a blank-separated header line, so its blanks must go. The
    // label is the last item of its line and may keep them.
    CopyFieldText(in.PhysicalDimension, sizeof in.PhysicalDimension, out.Unit, sizeof out.Unit, true);
    CopyFieldText(in.Label, sizeof in.Label, out.Label, sizeof out.Label, false);
    return true;
}

} // namespace

// Overwrites the trailing blanks of a fixed-width field with NULs. A field whose last character is
// not a blank gets no NUL at all, so readers must go by the width, as FieldText does, and not
// treat the field as a C string.
void TrimString(char* psz, size_t size)
{
    if (psz == nullptr) {
        return;
    }
    for (size_t i = size; i > 0 && psz[i - 1] == ' '; --i) {
        psz[i - 1] = '\0';
    }
}

// The trimmed label must match in full, length included, so a label that merely begins with these
// words stays an ordinary signal. Case counts as well.
bool EDFIsAnnotationSignal(const EDF_SIGNSAL& signal)
{
    static const char kLabel[] = "EDF Annotations";
    FIELD_TEXT text = FieldText(signal.Label, sizeof signal.Label);
    const size_t length = static_cast<size_t>(text.End - text.Begin);
    return length == sizeof kLabel - 1 && memcmp(text.Begin, kLabel, length) == 0;
}

// Gives "hh:mm:ss" and "dd/mm/yyyy", each an empty string when unknown. The date is filled in only
// after a valid time, because the header line can carry a date only behind a time.
void EDFBaseTime(const EDF_HEADER* header, char baseTime[9], char baseDate[11])
{
    baseTime[0] = '\0';
    baseDate[0] = '\0';
    int time[3];
    if (header == nullptr || !DottedTriple(header->RecordingTime, sizeof header->RecordingTime, time) ||
        time[0] > 23 || time[1] > 59 || time[2] > 59) {
        return;
    }
    PutDigits(baseTime, time[0], 2);
    baseTime[2] = ':';
    PutDigits(baseTime + 3, time[1], 2);
    baseTime[5] = ':';
    PutDigits(baseTime + 6, time[2], 2);
    baseTime[8] = '\0';
    int day = 0;
    int month = 0;
    int year = 0;
    // The four-digit year of an EDF+ Startdate is preferred to the two-digit one. A failed
    // StartdateOf may already have changed day and month, so the fallback sets all three again.
    if (!StartdateOf(header->RecordingID, sizeof header->RecordingID, &day, &month, &year)) {
        int date[3];
        if (!DottedTriple(header->RecordingDate, sizeof header->RecordingDate, date)) {
            return;
        }
        day = date[0];
        month = date[1];
        // Two-digit years turn at 85, as EDF lays down: 85 is 1985, 84 is 2084.
        year = date[2] >= 85 ? 1900 + date[2] : 2000 + date[2];
        if (!IsValidDate(day, month, year)) {
            return;
        }
    }
    PutDigits(baseDate, day, 2);
    baseDate[2] = '/';
    PutDigits(baseDate + 3, month, 2);
    baseDate[5] = '/';
    PutDigits(baseDate + 6, year, 4);
    baseDate[10] = '\0';
}

// Returns -1 when the field is not an integer, but a negative or zero number in the field is
// returned as it is. Callers therefore test for < 1, not for -1.
long EDFSignalCount(const EDF_HEADER* header)
{
    long count = 0;
    if (header == nullptr || !FieldInteger(header->NumberOfSignals, sizeof header->NumberOfSignals, &count)) {
        return -1;
    }
    return count;
}

// Turns the raw header bytes into one calloc block, the fixed part followed by one entry per
// signal, which the caller releases with free. Null when the version field is wrong, the signal
// count is out of range, the data is too short or memory runs out.
EDF_HEADER* EDFParseHeader(const unsigned char* data, size_t size)
{
    if (data == nullptr || size < EDF_FIXED_HEADER_SIZE || memcmp(data, "0       ", 8) != 0) {
        return nullptr;
    }
    // The count is needed before anything is copied or trimmed; FieldText copes with the blanks
    // still in the raw field.
    const long signals = EDFSignalCount(reinterpret_cast<const EDF_HEADER*>(data));
    if (signals < 1 || signals > EDF_MAX_SIGNALS) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(signals);
    // The fixed size was checked above, so this subtraction cannot wrap below zero.
    if (size - EDF_FIXED_HEADER_SIZE < count * EDF_SIGNAL_HEADER_SIZE) {
        return nullptr;
    }
    EDF_HEADER* header =
        static_cast<EDF_HEADER*>(calloc(1, sizeof(EDF_HEADER) + count * sizeof(EDF_SIGNSAL)));
    if (header == nullptr) {
        return nullptr;
    }
    memcpy(header, data, sizeof(EDF_HEADER));
    // Field by field, each for all signals in turn.
    static const struct {
        size_t Offset;
        size_t Width;
    } kFields[] = {
        {offsetof(EDF_SIGNSAL, Label), sizeof(EDF_SIGNSAL::Label)},
        {offsetof(EDF_SIGNSAL, TransducerType), sizeof(EDF_SIGNSAL::TransducerType)},
        {offsetof(EDF_SIGNSAL, PhysicalDimension), sizeof(EDF_SIGNSAL::PhysicalDimension)},
        {offsetof(EDF_SIGNSAL, PhysicalMinimum), sizeof(EDF_SIGNSAL::PhysicalMinimum)},
        {offsetof(EDF_SIGNSAL, PhysicalMaximum), sizeof(EDF_SIGNSAL::PhysicalMaximum)},
        {offsetof(EDF_SIGNSAL, DigitalMinimum), sizeof(EDF_SIGNSAL::DigitalMinimum)},
        {offsetof(EDF_SIGNSAL, DigitalMaximum), sizeof(EDF_SIGNSAL::DigitalMaximum)},
        {offsetof(EDF_SIGNSAL, Prefiltering), sizeof(EDF_SIGNSAL::Prefiltering)},
        {offsetof(EDF_SIGNSAL, NumberOfSamplesPerRecord), sizeof(EDF_SIGNSAL::NumberOfSamplesPerRecord)},
        {offsetof(EDF_SIGNSAL, FreeSpace), sizeof(EDF_SIGNSAL::FreeSpace)},
    };
    // The file groups the entries by field: with two signals it holds label 0, label 1, transducer
    // 0, transducer 1 and so on. The loops regroup them by signal while p runs straight through
    // the data, so kFields must keep the file's field order.
    EDF_SIGNSAL* entries = EDFSignals(header);
    const unsigned char* p = data + EDF_FIXED_HEADER_SIZE;
    for (const auto& field : kFields) {
        for (size_t i = 0; i < count; ++i) {
            char* target = reinterpret_cast<char*>(&entries[i]) + field.Offset;
            memcpy(target, p, field.Width);
            TrimString(target, field.Width);
            p += field.Width;
        }
    }
    TrimString(header->DataFormat, sizeof header->DataFormat);
    TrimString(header->PatientID, sizeof header->PatientID);
    TrimString(header->RecordingID, sizeof header->RecordingID);
    TrimString(header->RecordingDate, sizeof header->RecordingDate);
    TrimString(header->RecordingTime, sizeof header->RecordingTime);
    TrimString(header->NumberOfBytesInHeaderRecord, sizeof header->NumberOfBytesInHeaderRecord);
    TrimString(header->FreeSpace, sizeof header->FreeSpace);
    TrimString(header->NumberOfDataRecords, sizeof header->NumberOfDataRecords);
    TrimString(header->DurationOfEachDataRecordInSeconds, sizeof header->DurationOfEachDataRecordInSeconds);
    TrimString(header->NumberOfSignals, sizeof header->NumberOfSignals);
    return header;
}

// Reads the fixed part first because its signal count tells how much follows. On success the file
// stands just behind the signal headers, at the first data record, and edf2mit reads on from there
// without seeking.
EDF_HEADER* ReadHeader(FILE* pFile)
{
    if (pFile == nullptr) {
        return nullptr;
    }
    unsigned char fixed[EDF_FIXED_HEADER_SIZE];
    if (fread(fixed, 1, sizeof fixed, pFile) != sizeof fixed || memcmp(fixed, "0       ", 8) != 0) {
        return nullptr;
    }
    const long signals = EDFSignalCount(reinterpret_cast<const EDF_HEADER*>(fixed));
    if (signals < 1 || signals > EDF_MAX_SIGNALS) {
        return nullptr;
    }
    // The size comes from the signal count, which is already limited to EDF_MAX_SIGNALS; the byte
    // count stated in the header is not consulted.
    const size_t size = EDF_FIXED_HEADER_SIZE + static_cast<size_t>(signals) * EDF_SIGNAL_HEADER_SIZE;
    std::unique_ptr<unsigned char, FREE_DELETER> bytes(static_cast<unsigned char*>(malloc(size)));
    if (!bytes) {
        return nullptr;
    }
    memcpy(bytes.get(), fixed, sizeof fixed);
    const size_t rest = size - sizeof fixed;
    if (fread(bytes.get() + sizeof fixed, 1, rest, pFile) != rest) {
        return nullptr;
    }
    return EDFParseHeader(bytes.get(), size);
}

// The common frequency of all signals that are not annotations, found by folding their rates with
// gcd. Returns 0 for an unusable header, a duration that is not positive, a bad sample count or a
// file with annotation signals only.
double CalcSamplingFrequency(const EDF_HEADER* pHeader)
{
    const long signals = EDFSignalCount(pHeader);
    double duration = 0.0;
    if (signals < 1 ||
        !FieldReal(pHeader->DurationOfEachDataRecordInSeconds, sizeof pHeader->DurationOfEachDataRecordInSeconds,
                   &duration) ||
        !(duration > 0.0)) {
        return 0.0;
    }
    const EDF_SIGNSAL* entries = EDFSignals(pHeader);
    double frequency = 0.0;
    bool first = true;
    for (long i = 0; i < signals; ++i) {
        if (EDFIsAnnotationSignal(entries[i])) {
            continue;
        }
        long samples = 0;
        if (!FieldInteger(entries[i].NumberOfSamplesPerRecord, sizeof entries[i].NumberOfSamplesPerRecord,
                          &samples) ||
            samples < 1) {
            return 0.0;
        }
        const double rate = static_cast<double>(samples) / duration;
        if (first) {
            frequency = rate;
            first = false;
        } else if (rate != frequency) {
            frequency = gcd(frequency, rate);
        }
    }
    return std::isfinite(frequency) ? frequency : 0.0;
}

// Checks the whole header and works out the layout that the conversion follows. The arrays belong
// to local holders until the last check has passed, so a failure leaves plan all zero with nothing
// to free. After success the caller owns plan->Signal and plan->Annotation.
bool EDFMakePlan(const EDF_HEADER* header, EDF_PLAN* plan)
{
    if (plan == nullptr) {
        return false;
    }
    memset(plan, 0, sizeof *plan);
    const long signals = EDFSignalCount(header);
    double duration = 0.0;
    long records = 0;
    // EDF writes -1 data records when the number was not known; it is let through, and edf2mit
    // then reads to the end of the file.
    if (signals < 1 || signals > EDF_MAX_SIGNALS ||
        !FieldReal(header->DurationOfEachDataRecordInSeconds, sizeof header->DurationOfEachDataRecordInSeconds,
                   &duration) ||
        !(duration >= 0.0) || !FieldInteger(header->NumberOfDataRecords, sizeof header->NumberOfDataRecords, &records) ||
        records < -1) {
        return false;
    }
    // EDF+ gives annotation-only files records of duration 0; edf2mit and
    // rdedfann take such a record as one second.
    if (duration == 0.0) {
        duration = 1.0;
    }
    const EDF_SIGNSAL* in = EDFSignals(header);
    long written = 0;
    // Counts the two kinds first, so that each array can be allocated at its final size.
    for (long i = 0; i < signals; ++i) {
        written += EDFIsAnnotationSignal(in[i]) ? 0 : 1;
    }
    const long annotations = signals - written;
    // One entry more than needed, because calloc may return null for zero elements, which would
    // look like a lack of memory.
    std::unique_ptr<EDF_SIGNAL_PLAN, FREE_DELETER> entries(
        static_cast<EDF_SIGNAL_PLAN*>(calloc(static_cast<size_t>(written) + 1, sizeof(EDF_SIGNAL_PLAN))));
    std::unique_ptr<EDF_ANNOTATION_SIGNAL, FREE_DELETER> annotationEntries(static_cast<EDF_ANNOTATION_SIGNAL*>(
        calloc(static_cast<size_t>(annotations) + 1, sizeof(EDF_ANNOTATION_SIGNAL))));
    if (!entries || !annotationEntries) {
        return false;
    }
    size_t recordSamples = 0;
    size_t frameSamples = 0;
    size_t lastOffset = 0;
    long framesPerRecord = 0;  // gcd of the written signals' samples per record
    long annotationFrames = 0; // the same of the annotation signals
    long mostSamples = 0;      // the highest samples per record of any signal
    long next = 0;
    long nextAnnotation = 0;
    for (long i = 0; i < signals; ++i) {
        // Samples take two bytes and signals lie one after another in a data record. With 256, 128
        // and 256 samples the offsets are 0, 512 and 768 and the record has 1280 bytes. After the
        // loop lastOffset is the start of the last signal, whichever kind it is.
        lastOffset = recordSamples * 2;
        long samples = 0;
        if (EDFIsAnnotationSignal(in[i])) {
            // Only its place in the data record matters.
            if (!FieldInteger(in[i].NumberOfSamplesPerRecord, sizeof in[i].NumberOfSamplesPerRecord, &samples) ||
                samples < 1) {
                return false;
            }
            annotationEntries.get()[nextAnnotation++] = {lastOffset, static_cast<size_t>(samples) * 2};
            annotationFrames = IntegerGcd(annotationFrames, samples);
        } else {
            EDF_SIGNAL_PLAN& out = entries.get()[next++];
            if (!PlanSignal(in[i], out)) {
                return false;
            }
            samples = out.SamplesPerRecord;
            out.RecordOffset = lastOffset;
            // The frames per record must divide each written signal's sample count. 256, 128 and
            // 256 give 128 frames, holding 2, 1 and 2 samples of the signals.
            framesPerRecord = IntegerGcd(framesPerRecord, samples);
            frameSamples += static_cast<size_t>(samples);
        }
        mostSamples = samples > mostSamples ? samples : mostSamples;
        recordSamples += static_cast<size_t>(samples);
        // Tested after each signal, so a large header is refused before the sums can grow far past
        // the limit.
        if (recordSamples > EDF_MAX_RECORD_BYTES / 2) {
            return false;
        }
    }
    // An annotation-only record counts frames at its annotation signal's
    // rate, as edf2mit does.
    if (written == 0) {
        framesPerRecord = annotationFrames;
    }
    for (long i = 0; i < written; ++i) {
        EDF_SIGNAL_PLAN& out = entries.get()[i];
        // Divides without remainder, since framesPerRecord is a divisor of each of these counts.
        out.SamplesPerFrame = static_cast<int32_t>(out.SamplesPerRecord / framesPerRecord);
    }
    // 128 frames in a record of 0.5 s make 256 frames per second.
    const double frequency = static_cast<double>(framesPerRecord) / duration;
    // Annotation times use the rate of the densest signal, annotation signals included, so their
    // ticks can be finer than the record's frames.
    const double annotationRate = static_cast<double>(mostSamples) / duration;
    if (!(frequency > 0.0 && frequency <= INT32_MAX) || !(annotationRate > 0.0 && annotationRate <= INT32_MAX)) {
        return false;
    }
    plan->Signals = written;
    plan->SamplingFrequency = frequency;
    plan->DataRecords = records;
    plan->FramesPerRecord = framesPerRecord;
    plan->RecordDuration = duration;
    plan->AnnotationRate = annotationRate;
    plan->RecordBytes = recordSamples * 2;
    // Despite its name this covers all frames of one data record, not a single frame: the bytes of
    // the written signals together. It is smaller than RecordBytes when there are annotation
    // signals.
    plan->FrameBytes = frameSamples * 2;
    plan->LastBlockOffset = lastOffset;
    EDFBaseTime(header, plan->BaseTime, plan->BaseDate);
    // Ownership moves to the plan only here, behind the last return of false.
    plan->Signal = entries.release();
    plan->Annotations = annotations;
    plan->Annotation = annotationEntries.release();
    return true;
}

// Clears the pointers after freeing, so that a second call only frees null. Not to be used on a
// plan whose arrays were handed to other owners, as edf2mit does.
void EDFFreePlan(EDF_PLAN* plan)
{
    if (plan != nullptr) {
        free(plan->Signal);
        free(plan->Annotation);
        memset(plan, 0, sizeof *plan);
    }
}

// Turns one data record, where each signal's samples lie together, into frames, where the samples
// of one moment lie together. frames needs room for plan.FrameBytes bytes. checks may be null;
// otherwise it has one entry per written signal and carries on from record to record.
void EDFFrameDataRecord(const EDF_PLAN& plan, const unsigned char* record, unsigned char* frames,
                        WFDB_SIGNAL_CHECK* checks)
{
    unsigned char* out = frames;
    for (long f = 0; f < plan.FramesPerRecord; ++f) {
        for (long i = 0; i < plan.Signals; ++i) {
            const EDF_SIGNAL_PLAN& signal = plan.Signal[i];
            const size_t bytes = static_cast<size_t>(signal.SamplesPerFrame) * 2;
            // With 2 samples per frame, frame f takes the 4 bytes at RecordOffset + 4 * f. The
            // bytes are copied unchanged, because EDF and format 16 both store 16-bit samples low
            // byte first.
            memcpy(out, record + signal.RecordOffset + static_cast<size_t>(f) * bytes, bytes);
            if (checks != nullptr) {
                for (size_t k = 0; k < bytes; k += 2) {
                    // Samples are checked in the order they are written, and put together from
                    // bytes so that the result does not depend on the machine's byte order.
                    WFDBCheckSample(checks[i], static_cast<int16_t>(static_cast<uint16_t>(out[k] | (out[k + 1] << 8))));
                }
            }
            out += bytes;
        }
    }
}

// Writes the record line and one line per signal. After a failed write ok stays false and the
// remaining writes are skipped. Without checks the initial values and checksums are written as 0.
bool EDFWriteHeader(FILE* file, const EDF_PLAN& plan, const char* name, long frames, const WFDB_SIGNAL_CHECK* checks)
{
    if (file == nullptr || name == nullptr) {
        return false;
    }
    bool ok = fprintf(file, "%s %ld %.12g %ld", name, plan.Signals, plan.SamplingFrequency, frames) > 0;
    if (ok && plan.BaseTime[0] != '\0') {
        ok = fprintf(file, " %s", plan.BaseTime) > 0;
        if (ok && plan.BaseDate[0] != '\0') {
            ok = fprintf(file, " %s", plan.BaseDate) > 0;
        }
    }
    ok = ok && fputc('\n', file) != EOF;
    for (long i = 0; i < plan.Signals && ok; ++i) {
        const EDF_SIGNAL_PLAN& signal = plan.Signal[i];
        ok = fprintf(file, "%s.dat 16", name) > 0;
        // A signal with one sample per frame needs no "x" suffix, since that is what WFDB assumes
        // without one.
        if (ok && signal.SamplesPerFrame > 1) {
            ok = fprintf(file, "x%d", static_cast<int>(signal.SamplesPerFrame)) > 0;
        }
        if (ok) {
            ok = fprintf(file, " %.12g", signal.Gain) > 0;
        }
        // WFDB takes the ADC zero as the baseline when none is given, so it is written only when
        // the two differ.
        if (ok && signal.BaseLine != signal.Zero) {
            ok = fprintf(file, "(%d)", static_cast<int>(signal.BaseLine)) > 0;
        }
        // Without a unit nothing follows the gain: a bare "/" is malformed.
        if (ok && signal.Unit[0] != '\0') {
            ok = fprintf(file, "/%s", signal.Unit) > 0;
        }
        if (ok) {
            const int initial = checks != nullptr ? static_cast<int>(checks[i].InitialValue) : 0;
            const int checksum = checks != nullptr ? static_cast<int>(WFDBChecksum(checks[i])) : 0;
            // The label comes last because WFDB reads the description up to the end of the line,
            // blanks included. The 0 before it is the block size.
            ok = fprintf(file, " %d %d %d %d 0 %s\n", static_cast<int>(signal.Resolution), static_cast<int>(signal.Zero),
                         initial, checksum, signal.Label) > 0;
        }
    }
    return ok;
}

namespace {

// A TAL's number: sign (required for an onset), digits, an optional point
// and digits. The text runs from begin to end.
bool TalNumber(const unsigned char* begin, const unsigned char* end, bool signedOnset)
{
    const unsigned char* p = begin;
    if (signedOnset) {
        if (p == end || (*p != '+' && *p != '-')) {
            return false;
        }
        ++p;
    }
    // Only digits before the point count: "+1.5" and "+1." pass, "+.5" does not.
    bool digits = false;
    while (p < end && IsDigit(static_cast<char>(*p))) {
        ++p;
        digits = true;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(static_cast<char>(*p))) {
            ++p;
        }
    }
    return digits && p == end;
}

// Returns end when c does not occur; callers compare with the end they passed to tell a miss.
const unsigned char* Find(const unsigned char* begin, const unsigned char* end, unsigned char c)
{
    while (begin < end && *begin != c) {
        ++begin;
    }
    return begin;
}

// In an EDF+ annotation list 0x15 stands between onset and duration, and 0x14 ends the time part
// and each text.
constexpr unsigned char kTalDuration = 0x15;
constexpr unsigned char kTalText = 0x14;
// The text length is kept in the low 8 bits of its word, so longer texts cannot be stored.
constexpr size_t kMaxAuxBytes = 255;
constexpr int kNoteCode = 22;
constexpr int kSkipCode = 59;
constexpr int kAuxCode = 63;
// Keeps each tick, and so each difference of two ticks, within the signed 32-bit interval that
// PutSkip takes.
constexpr uint32_t kMaxTick = 0x7FFFFFFF;

// Six bits of code above ten bits of field, low byte first: code 22 with field 0 is 0x5800, stored
// as 00 58.
void PutWord(std::string& out, unsigned code, unsigned field)
{
    const unsigned word = (code << 10) | (field & 0x3FF);
    out += static_cast<char>(word & 0xFF);
    out += static_cast<char>(word >> 8);
}

// A skip word and its interval: the high-order word first, each low byte first.
void PutSkip(std::string& out, int32_t interval)
{
    // Unsigned, so that the shifts are well defined for negative intervals. 70000 is 0x00011170
    // and is stored as 01 00 70 11; -1 becomes four bytes FF.
    const uint32_t value = static_cast<uint32_t>(interval);
    PutWord(out, kSkipCode, 0);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// The text may have at most kMaxAuxBytes bytes. The padding byte keeps the following words on even
// offsets and is not counted in the length.
void PutText(std::string& out, const std::string& text)
{
    PutWord(out, kAuxCode, static_cast<unsigned>(text.size()));
    out += text;
    if (text.size() % 2 != 0) {
        out += '\0';
    }
}

// An annotation word at delta ticks after the one before it.
void PutAnnotation(std::string& out, unsigned code, uint32_t delta)
{
    // The field holds 0 to 1023. A larger step goes wholly into a skip, and the annotation word
    // then follows with 0.
    if (delta > 0x3FF) {
        PutSkip(out, static_cast<int32_t>(delta));
        delta = 0;
    }
    PutWord(out, code, delta);
}

} // namespace

// Appends one entry per text of each time-stamped list (TAL) in one signal's bytes. False at the
// first malformed list; entries appended before it stay in annotations. Null or all-NUL input is
// an empty list and gives true.
bool EDFParseAnnotations(const unsigned char* bytes, size_t size, std::vector<EDF_ANNOTATION>& annotations)
{
    if (bytes == nullptr) {
        return true;
    }
    const unsigned char* p = bytes;
    const unsigned char* const end = bytes + size;
    for (;;) {
        while (p < end && *p == 0) {
            ++p; // the unused rest of the signal is NULs
        }
        if (p == end) {
            return true;
        }
        const unsigned char* tal = Find(p, end, 0);
        if (tal == end) {
            return false; // no closing NUL
        }
        // The first 0x14 closes the time part. The duration mark is looked for only before it, so
        // a 0x15 inside a text is not taken for one.
        const unsigned char* text = Find(p, tal, kTalText);
        if (text == tal) {
            return false;
        }
        const unsigned char* durationMark = Find(p, text, kTalDuration);
        if (!TalNumber(p, durationMark, true) ||
            (durationMark != text && !TalNumber(durationMark + 1, text, false))) {
            return false;
        }
        // One object serves all texts of the list: onset and duration are set once, and each text
        // is pushed as a copy with them.
        EDF_ANNOTATION annotation;
        annotation.OnsetText.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(durationMark - p));
        if (durationMark != text) {
            annotation.DurationText.assign(reinterpret_cast<const char*>(durationMark + 1),
                                           static_cast<size_t>(text - durationMark - 1));
        }
        annotation.Onset = ParseLeadingReal(annotation.OnsetText.c_str(),
                                            annotation.OnsetText.c_str() + annotation.OnsetText.size());
        // Texts, each ended by 0x14, up to the TAL's NUL.
        for (const unsigned char* at = text + 1; at < tal;) {
            const unsigned char* stop = Find(at, tal, kTalText);
            if (stop == tal) {
                return false; // a text without its 0x14
            }
            // An empty text is passed over. The list that merely gives a data record's start time,
            // "+0" followed by two 0x14, thus yields no annotation.
            if (stop > at) {
                annotation.Text.assign(reinterpret_cast<const char*>(at), static_cast<size_t>(stop - at));
                annotations.push_back(annotation);
            }
            at = stop + 1;
        }
        p = tal + 1;
    }
}

// Puts onset, duration and text into one string, such as "+180 0.5 Apnea", with "-" for a missing
// duration. The result has at most 255 bytes, as PutText requires.
std::string EDFAnnotationText(const EDF_ANNOTATION& annotation)
{
    std::string text = annotation.OnsetText + " " +
                       (annotation.DurationText.empty() ? std::string("-") : annotation.DurationText) + " " +
                       annotation.Text;
    if (text.size() > kMaxAuxBytes) {
        // text[cut] is the first byte to be dropped. If a two-byte character fills bytes 254 and
        // 255, byte 255 is a continuation byte, so cut steps back to 254 and the whole character
        // goes.
        size_t cut = kMaxAuxBytes;
        // Not inside a UTF-8 character: back to the start of the one cut.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
    }
    return text;
}

// Builds the complete annotation file in memory and writes it at once; rate is the number of ticks
// per second. False for a null file, a rate that is not positive or a short write.
bool EDFWriteAnnotations(FILE* file, const std::vector<EDF_ANNOTATION>& annotations, double rate)
{
    if (file == nullptr || !(rate > 0)) {
        return false;
    }
    // The annotations in the order of their ticks; those of one tick keep
    // their order.
    std::vector<std::pair<uint32_t, size_t>> order;
    for (size_t i = 0; i < annotations.size(); ++i) {
        // Rounds to the nearest tick: an onset of 1.5 s at 256 ticks per second is tick 384.
        // Onsets before the start are put at tick 0, and those past kMaxTick are left out.
        const double tick = std::floor(annotations[i].Onset * rate + 0.5);
        if (tick <= kMaxTick) {
            order.emplace_back(tick > 0 ? static_cast<uint32_t>(tick) : 0u, i);
        }
    }
    // Each annotation is stored as a step from the one before, so ticks must not decrease. The
    // sort also brings together the lists of several annotation signals.
    std::stable_sort(order.begin(), order.end(),
                     [](const std::pair<uint32_t, size_t>& a, const std::pair<uint32_t, size_t>& b) {
                         return a.first < b.first;
                     });
    // The definition table as wrann writes it: the resolution note, then the
    // null annotation (a skip back of one and a type-0 word one later) that
    // closes it.
    std::string out;
    char note[64];
    snprintf(note, sizeof note, "## time resolution: %.12g", rate);
    PutWord(out, kNoteCode, 0);
    PutText(out, note);
    PutSkip(out, -1);
    // The field must be 1 here, because code 0 with field 0 is the word that ends the file.
    PutWord(out, 0, 1);
    // The skip of -1 and the step of 1 cancel out, so the first annotation counts from 0.
    uint32_t time = 0;
    for (const auto& entry : order) {
        // The order is sorted, so this unsigned difference cannot wrap.
        PutAnnotation(out, kNoteCode, entry.first - time);
        PutText(out, EDFAnnotationText(annotations[entry.second]));
        time = entry.first;
    }
    // The end word; readers stop here.
    PutWord(out, 0, 0);
    return fwrite(out.data(), 1, out.size(), file) == out.size();
}

// Makes the record name from the file name without its last extension, turning each byte other
// than an ASCII letter, digit or "_" into "_": "a.b.edf" gives "a_b". name is left empty when this
// fails, unless name is null or size is 0.
bool EDFRecordName(const char* filePath, char* name, size_t size)
{
    if (name == nullptr || size == 0) {
        return false;
    }
    name[0] = '\0';
    const char* file = PathFindFileName(filePath);
    if (file == nullptr) {
        return false;
    }
    const char* dot = strrchr(file, '.');
    const size_t length = dot != nullptr ? static_cast<size_t>(dot - file) : strlen(file);
    // A name such as ".edf" leaves nothing before the dot. One that does not fit with its NUL is
    // refused rather than cut short.
    if (length == 0 || length >= size) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = file[i];
        const bool fits = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        name[i] = fits ? c : '_';
    }
    name[length] = '\0';
    return true;
}

bool MakeEDFOutputRecord(const char* filePath, const char* destFolder, WFDB_OUTPUT_RECORD* record)
{
    // The name has to be in the record before NameOutputRecord is called with it.
    if (destFolder == nullptr || record == nullptr || !EDFRecordName(filePath, record->Name, sizeof record->Name)) {
        return false;
    }
    return NameOutputRecord(destFolder, record);
}

// Converts one file: plan from the header, signal file record by record, then the header and the
// annotations. The signal file comes first because the frame count, initial values and checksums
// for the header are known only after the last data record.
bool edf2mit(const char* filePath, const char* destFolder)
{
    WFDB_OUTPUT_RECORD output;
    if (!HasEDFExtension(filePath) || !MakeEDFOutputRecord(filePath, destFolder, &output)) {
        return false;
    }
    WFDB_FILE_PTR input(OpenInputFile(filePath));
    if (!input) {
        return false;
    }
    std::unique_ptr<EDF_HEADER, FREE_DELETER> header(ReadHeader(input.get()));
    EDF_PLAN plan;
    if (!header || !EDFMakePlan(header.get(), &plan)) {
        return false;
    }
    // Takes over the arrays of the plan, so they are freed on each return below; plan keeps plain
    // pointers to them. EDFFreePlan must not be called on it as well.
    std::unique_ptr<EDF_SIGNAL_PLAN, FREE_DELETER> planSignals(plan.Signal);
    std::unique_ptr<EDF_ANNOTATION_SIGNAL, FREE_DELETER> planAnnotations(plan.Annotation);
    std::unique_ptr<unsigned char, FREE_DELETER> record(static_cast<unsigned char*>(malloc(plan.RecordBytes)));
    // The extra byte keeps the size above zero for an annotation-only record, since malloc may
    // return null for 0.
    std::unique_ptr<unsigned char, FREE_DELETER> frames(static_cast<unsigned char*>(malloc(plan.FrameBytes + 1)));
    std::unique_ptr<WFDB_SIGNAL_CHECK, FREE_DELETER> checks(
        static_cast<WFDB_SIGNAL_CHECK*>(calloc(static_cast<size_t>(plan.Signals) + 1, sizeof(WFDB_SIGNAL_CHECK))));
    if (!record || !frames || !checks) {
        return false;
    }
    // An annotation-only record has no signal file.
    const bool withSignals = plan.Signals > 0;
    WFDB_OUTPUT_FILE signal;
    if (withSignals && !WFDBCreateOutputFile(signal, output.SignalPath, false)) {
        return false;
    }
    // A data record that the file holds only in part is kept when the file
    // reaches into its last signal's samples, as edf2mit keeps it; the
    // samples missing are WFDB's invalid value.
    std::vector<EDF_ANNOTATION> annotations;
    long converted = 0;
    bool ok = true;
    bool more = true;
    while (ok && more && (plan.DataRecords < 0 || converted < plan.DataRecords)) {
        const size_t got = fread(record.get(), 1, plan.RecordBytes, input.get());
        if (got < plan.RecordBytes) {
            // A short read means the end of the data or a read error; either way it is the last
            // pass. ferror after the loop tells the two apart.
            more = false;
            // At least one whole sample of the last signal must be there. This also ends the loop
            // when nothing was read.
            if (got < plan.LastBlockOffset + 2) {
                break;
            }
            // Starts at an even offset, so half a sample at the end is replaced as well: 771 bytes
            // read fill from 770 on.
            for (size_t at = got - got % 2; at < plan.RecordBytes; at += 2) {
                record.get()[at] = 0x00;
                record.get()[at + 1] = 0x80; // -32768
            }
        }
        // Keeps (converted + 1) * FramesPerRecord within a long, which has only 32 bits on some
        // platforms; the product is the frame count in the header.
        if (converted >= LONG_MAX / plan.FramesPerRecord) {
            ok = false;
            break;
        }
        for (long i = 0; i < plan.Annotations; ++i) {
            const EDF_ANNOTATION_SIGNAL& where = plan.Annotation[i];
            // Only bytes really read are parsed, not the fill written above. A signal at 768 with
            // 512 bytes has 132 of them when 900 were read, and none when the data ends before
            // 768.
            const size_t held = got >= where.RecordOffset + where.Bytes ? where.Bytes
                                : got > where.RecordOffset           ? got - where.RecordOffset
                                                                     : 0;
            // The result is not tested: a malformed list does not stop the conversion, and the
            // entries read before it are kept.
            EDFParseAnnotations(record.get() + where.RecordOffset, held, annotations);
        }
        if (withSignals) {
            EDFFrameDataRecord(plan, record.get(), frames.get(), checks.get());
            ok = fwrite(frames.get(), 1, plan.FrameBytes, signal.File) == plan.FrameBytes;
        }
        ++converted;
    }
    // A read error looks like the end of the file to the loop, so it has to be told apart here,
    // before the signal file is finished.
    ok = ok && !ferror(input.get());
    // A failure before the signal file is complete leaves only its temporary
    // file, which is gone: a record of that name stays as it was.
    if (withSignals ? !WFDBFinishOutputFile(signal, ok) : !ok) {
        return false;
    }
    WFDB_OUTPUT_FILE text;
    ok = WFDBCreateOutputFile(text, output.HeaderPath, false);
    if (ok) {
        ok = EDFWriteHeader(text.File, plan, output.Name, converted * plan.FramesPerRecord, checks.get());
        // Called after a failed write too, with ok telling it how the writing went.
        ok = WFDBFinishOutputFile(text, ok);
    }
    if (ok && !annotations.empty()) {
        WFDB_OUTPUT_FILE atr;
        ok = WFDBCreateOutputFile(atr, output.AnnotationPath, false);
        if (ok) {
            ok = EDFWriteAnnotations(atr.File, annotations, plan.AnnotationRate);
            ok = WFDBFinishOutputFile(atr, ok);
        }
    } else if (ok) {
        remove(output.AnnotationPath); // annotations of an earlier file of this name
    }
    // The signal file is already complete when the header or annotations fail, so all three go and
    // no partial record is left.
    if (!ok) {
        remove(output.HeaderPath);
        remove(output.AnnotationPath);
    }
    // An annotation-only record also removes a signal file left by an earlier conversion of this
    // name, which its header would not describe.
    if (!ok || !withSignals) {
        remove(output.SignalPath);
    }
    return ok;
}

bool WFDBConvertEDF(const char* filePath, const char* destFolder)
{
    return edf2mit(filePath, destFolder);
}

/*
 * Turns command-line and record text into checked values, and turns values back into lines for the
 * terminal. Times pass through a chain: ParseTimeArgument reads text into a TIME_ARGUMENT,
 * TimeArgumentSeconds or TimeArgumentSamples converts that with a sampling rate, and
 * TimeOptionSeconds joins parsing and conversion for one option. The progress line has a chain
 * too: TwelveLeadSources and AddToLeadRanges make the inputs that FitProgressLine lays out in the
 * width TerminalColumns reports. Text that cannot be used is answered with false or a fallback
 * value, not with an exception.
 */
#include "tool_util.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int Fail(const std::string& message)
{
    std::fprintf(stderr, "pulx: %s\n", message.c_str());
    return kExitFailure;
}

int FailUsage(const std::string& message)
{
    // Fail is called for its printing; its own status is dropped so that the caller gets
    // kExitUsage.
    Fail(message);
    return kExitUsage;
}

void Warn(const std::string& message)
{
    std::fprintf(stderr, "pulx: warning: %s\n", message.c_str());
}

bool ParseInteger(const std::string& text, long& value)
{
    // strtol skips leading white space by itself, so " 5" would pass without this test. The cast
    // is needed because isspace is undefined for negative values, which a plain char may hold.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it, so a value left by an earlier
    // call would refuse a good number.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // end still at the start means no digits ("abc"); a character left at end means trailing text
    // ("12x"). In both cases value keeps what the caller had in it.
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseReal(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" without setting errno, hence the isfinite test; "1e999" is
    // caught by errno.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

std::string ToLower(std::string text)
{
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return ToLower(a) == ToLower(b);
}

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0.
size_t Utf8Length(const std::string& text, size_t at)
{
    // at must be below text.size(); both callers loop on that condition.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    // The bytes that may follow the lead byte: its count and the range of
    // the first continuation byte (which rules out overlong forms,
    // surrogates and codes beyond U+10FFFF).
    size_t length = 0;
    // The full range of a continuation byte. Only the lead bytes E0, ED, F0 and F4 narrow it, and
    // only for the byte right after them.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 A0 80 is U+0800, the first code that needs three bytes; ED 9F BF is U+D7FF, the last
        // before the surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000, the first code that needs four bytes; F4 8F BF BF is U+10FFFF,
        // the last code there is.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Reached by stray continuation bytes (80 to BF), by C0 and C1, which could only begin
        // overlong forms, and by F5 and above.
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string EscapeInvalidUtf8(const std::string& text)
{
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8Length(text, at);
        if (length > 0) {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
        shown += escaped;
        // Only one byte is passed over, so the bytes after a bad lead are judged afresh: E2 82 41
        // becomes "\xE2\x82A", with the letter kept.
        ++at;
    }
    return shown;
}

size_t InvalidUtf8At(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8Length(text, at);
        if (length == 0) {
            return at;
        }
        at += length;
    }
    return std::string::npos;
}

namespace {
// Indexed by the ECG_Lead value, so the order must follow the enum. ParseLeadName runs up to
// LEAD_NONE, which must stay a valid index here.
const char* const kOutputNames[9] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6", "none"};
}

bool ParseLeadName(const std::string& text, ECG_Lead& lead)
{
    for (int i = 0; i <= LEAD_NONE; ++i) {
        if (EqualsNoCase(text, kOutputNames[i])) {
            lead = ECG_Lead(i);
            return true;
        }
    }
    return false;
}

const char* LeadName(ECG_Lead lead)
{
    // A value outside the enum's range gives "none" instead of a read past the table.
    return (lead >= LEAD_I && lead <= LEAD_NONE) ? kOutputNames[lead] : "none";
}

const char* const g_szLeadNames[12] = {"I", "II", "III", "aVR", "aVL", "aVF",
                                       "V1", "V2", "V3", "V4", "V5", "V6"};

std::array<LEAD_SOURCE, 12> TwelveLeadSources(const std::array<bool, 8>& outputs)
{
    std::array<LEAD_SOURCE, 12> sources;
    const auto of = [](bool carried) { return carried ? LEAD_SOURCE_RECORDED : LEAD_SOURCE_ABSENT; };
    sources[0] = of(outputs[LEAD_I]);
    sources[1] = of(outputs[LEAD_II]);
    // III, aVR, aVL and aVF are computed from I and II.
    const LEAD_SOURCE limb = outputs[LEAD_I] && outputs[LEAD_II]
                                 ? LEAD_SOURCE_RECORDED
                                 : (outputs[LEAD_I] || outputs[LEAD_II] ? LEAD_SOURCE_PARTLY : LEAD_SOURCE_ABSENT);
    for (int i = 2; i < 6; ++i) {
        sources[size_t(i)] = limb;
    }
    for (int v = 0; v < 6; ++v) {
        // Relies on LEAD_V1 and the five leads after it having consecutive values.
        sources[size_t(6 + v)] = of(outputs[size_t(LEAD_V1 + v)]);
    }
    return sources;
}

const char* MissingLimbLead(const std::array<bool, 8>& outputs)
{
    // The answer means something only when exactly one of the two is carried: with both it is
    // still "II", with neither "I".
    return outputs[LEAD_I] ? "II" : "I";
}

void AddToLeadRanges(LEAD_RANGES& ranges, const double values[12])
{
    for (size_t i = 0; i < ranges.size(); ++i) {
        LEAD_RANGE& range = ranges[i];
        // The first value sets both bounds. Widening from the default 0 instead would turn the
        // values 0.5 and 0.7 into the range 0..0.7.
        if (!range.Valid) {
            range.Min = range.Max = values[i];
            range.Valid = true;
        } else {
            range.Min = std::min(range.Min, values[i]);
            range.Max = std::max(range.Max, values[i]);
        }
    }
}

std::string FitProgressLine(const std::string& head, const LEAD_RANGES& ranges,
                            const std::array<LEAD_SOURCE, 12>& sources, size_t columns)
{
    // The last column is left free: a line that fills it makes some
    // terminals wrap.
    const size_t room = columns > 1 ? columns - 1 : 0;
    // A head that fits exactly returns here too, since no range could follow it. With room 0 the
    // line is empty.
    if (head.size() >= room) {
        return head.substr(0, room);
    }
    // II, I, the chest leads, then the leads computed from I and II; leads
    // not in the record after all others.
    static const int kPriority[12] = {1, 0, 6, 7, 8, 9, 10, 11, 2, 3, 4, 5};
    std::vector<int> order;
    for (int pass = 0; pass < 2; ++pass) {
        for (int lead : kPriority) {
            // Pass 0 takes the leads that are recorded or partly derived, pass 1 the absent ones,
            // each in the order of kPriority.
            if ((sources[size_t(lead)] == LEAD_SOURCE_ABSENT) == (pass == 1)) {
                order.push_back(lead);
            }
        }
    }
    std::string texts[12];
    for (int i = 0; i < 12; ++i) {
        const LEAD_RANGE& range = ranges[size_t(i)];
        char text[64];
        if (range.Valid) {
            // Adding 0.0 turns a negative zero into plain zero, so that it does not print as
            // "-0.00".
            std::snprintf(text, sizeof text, "  %s %.2f..%.2f", g_szLeadNames[i], range.Min + 0.0,
                          range.Max + 0.0);
        } else {
            std::snprintf(text, sizeof text, "  %s -", g_szLeadNames[i]);
        }
        texts[i] = text;
    }
    bool shown[12] = {};
    size_t length = head.size();
    for (int lead : order) {
        // Stops at the first lead that does not fit, so a shorter text of lower priority cannot
        // take its place. With a head of 20 characters and 40 columns, room is 39: "  II
        // -0.30..1.20" brings the length to 36, and the 15 characters of "  I -0.10..0.90" end the
        // choice.
        if (length + texts[lead].size() > room) {
            break;
        }
        shown[lead] = true;
        length += texts[lead].size();
    }
    std::string line = head;
    for (int i = 0; i < 12; ++i) {
        if (shown[i]) {
            line += texts[i];
        }
    }
    return line;
}

size_t TerminalColumns()
{
    for (int fd : {2, 1}) {
        struct winsize size;
        // A terminal that does not know its size reports 0 columns; the next descriptor or COLUMNS
        // is tried then.
        if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            return size.ws_col;
        }
    }
    long columns = 0;
    const char* text = std::getenv("COLUMNS");
    if (text != nullptr && ParseInteger(text, columns) && columns > 0 && columns <= 100000) {
        return size_t(columns);
    }
    return 80;
}

namespace {

// Lines of text without their line ends, blank ones (spaces, tabs) left out;
// a last line without its end is left out when the text was cut.
std::vector<std::string> NonBlankLines(const char* text, size_t size, bool cut)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < size) {
        size_t end = begin;
        while (end < size && text[end] != '\n' && text[end] != '\r') {
            ++end;
        }
        // The cut may fall inside a number, turning "1234" into "12", so the unfinished line is
        // dropped.
        if (end == size && cut) {
            break;
        }
        std::string line(text + begin, end - begin);
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos) {
            // Trimmed at both ends, because ParseReal refuses blanks around a number. The empty
            // line between the two characters of "\r\n" is dropped by the test above.
            lines.push_back(line.substr(first, line.find_last_not_of(" \t") + 1 - first));
        }
        begin = end + 1;
    }
    return lines;
}

// Fields separated by commas and blanks, as the AHA text loader splits them.
std::vector<std::string> CommaFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < line.size()) {
        // A run of separators counts as one: "0,  -20" gives "0" and "-20".
        const size_t begin = line.find_first_not_of(", ", at);
        if (begin == std::string::npos) {
            break;
        }
        at = line.find_first_of(", ", begin);
        fields.push_back(line.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
    }
    return fields;
}

} // namespace

TEXT_RECORD_KIND SniffTextRecord(const char* text, size_t size)
{
    if (text == nullptr) {
        return TEXT_RECORD_NEITHER;
    }
    const bool cut = size > kTextSniffBytes;
    const std::vector<std::string> lines = NonBlankLines(text, cut ? kTextSniffBytes : size, cut);
    double number = 0;
    const bool maker = lines.size() >= 3 && ParseReal(lines[0], number) && ParseReal(lines[1], number) &&
                       EqualsNoCase(lines[2], "start");
    // Text without lines is not AHA, and the first line that fails ends the loop.
    bool aha = !lines.empty();
    for (size_t i = 0; i < lines.size() && aha; ++i) {
        const std::vector<std::string> fields = CommaFields(lines[i]);
        aha = fields.size() >= 2 && ParseReal(fields[0], number) && ParseReal(fields[1], number);
    }
    return maker ? (aha ? TEXT_RECORD_BOTH : TEXT_RECORD_MAKER) : (aha ? TEXT_RECORD_AHA : TEXT_RECORD_NEITHER);
}

std::string FormatDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        seconds = 0;
    }
    char text[48];
    // Rounded to tenths before it is split, so that 59.96 s shows as "1:00.0" and not as "0:60.0".
    const long long tenths = std::llround(seconds * 10.0);
    const long long whole = tenths / 10;
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", whole / 60, whole % 60, tenths % 10);
    }
    return text;
}

namespace {

const char* const kTimeForms = "seconds, m:ss, h:mm:ss or s<sample>";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One field of a time from text[at]: digits, and when allowed a fraction
// ("." and digits). Moves at past it; false when there are no digits.
bool ReadTimeField(const std::string& text, size_t& at, bool fraction, double& value)
{
    const size_t begin = at;
    value = 0;
    while (at < text.size() && IsDigit(text[at])) {
        // Summed as a double, so a long run of digits cannot overflow an integer; the limits in
        // ParseTimeArgument refuse the large result.
        value = value * 10 + (text[at++] - '0');
    }
    if (at == begin) {
        return false;
    }
    if (fraction && at < text.size() && text[at] == '.') {
        ++at;
        double scale = 1;
        const size_t first = at;
        while (at < text.size() && IsDigit(text[at])) {
            scale /= 10;
            value += (text[at++] - '0') * scale;
        }
        // A point needs a digit after it: "5." is refused.
        return at > first;
    }
    return true;
}

} // namespace

bool ParseTimeArgument(const std::string& text, TIME_ARGUMENT& time, std::string& error)
{
    time = TIME_ARGUMENT();
    const std::string quoted = "'" + text + "'";
    if (!text.empty() && text[0] == 's') {
        long long sample = 0;
        size_t at = 1;
        // The loop ends as soon as the limit is passed, which keeps sample below about 10^16
        // however many digits follow, well within 64 bits.
        for (; at < text.size() && IsDigit(text[at]) && sample <= kMaxTimeSample; ++at) {
            sample = sample * 10 + (text[at] - '0');
        }
        if (sample > kMaxTimeSample) {
            error = quoted + ": more than 10^15 samples";
            return false;
        }
        if (at == 1 || at < text.size()) {
            error = quoted + ": a sample number is 's' and digits (s12345)";
            return false;
        }
        time.IsSample = true;
        time.Sample = sample;
        return true;
    }
    size_t at = 0;
    // The sign is kept apart and put on the total. In "-0:30" the first field is 0 and could not
    // carry it.
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        ++at;
    }
    double fields[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        const bool last = text.find(':', at) == std::string::npos;
        // The count is tested first, so a fourth field is refused before fields[3] would be
        // written. A trailing colon ("1:") fails here as well, for want of digits.
        if (count == 3 || !ReadTimeField(text, at, last, fields[count])) {
            error = quoted + " is not a time (" + kTimeForms + ")";
            return false;
        }
        ++count;
        if (at == text.size()) {
            break;
        }
        if (text[at] != ':') {
            error = quoted + " is not a time (" + kTimeForms + ")";
            return false;
        }
        ++at;
    }
    double seconds = 0;
    for (int i = 0; i < count; ++i) {
        // The first field has no such limit: "90" and "90:00" are times.
        if (i > 0 && fields[i] >= 60) {
            error = quoted + ": minutes and seconds after a colon must be below 60";
            return false;
        }
        // Each colon multiplies what came before by 60: "4:02:01.5" goes 4, 242, 14521.5.
        seconds = seconds * 60 + fields[i];
    }
    if (!(seconds <= kMaxTimeSeconds)) {
        error = quoted + ": more than 10^9 seconds";
        return false;
    }
    time.Seconds = negative ? -seconds : seconds;
    return true;
}

bool TimeArgumentSeconds(const TIME_ARGUMENT& time, double rate, double& seconds)
{
    if (!time.IsSample) {
        seconds = time.Seconds;
        return true;
    }
    if (!(rate > 0)) {
        return false;
    }
    seconds = double(time.Sample) / rate;
    return true;
}

bool TimeArgumentSamples(const TIME_ARGUMENT& time, double rate, long long& sample)
{
    // Unlike TimeArgumentSeconds, this needs a rate even when the argument already is a sample
    // number.
    if (!(rate > 0) || !std::isfinite(rate)) {
        return false;
    }
    if (time.IsSample) {
        sample = time.Sample;
        return true;
    }
    // 0.214 s at 360 samples a second is 77.04, which gives sample 77.
    const double samples = std::round(time.Seconds * rate);
    // Converting a double outside the range of long long is undefined, so large values, and NaN,
    // are refused before the cast.
    if (!(std::fabs(samples) < 9e18)) {
        return false;
    }
    sample = static_cast<long long>(samples);
    return true;
}

bool TimeOptionSeconds(const std::string& option, const std::string& text, double rate, const std::string& source,
                       double& seconds, std::string& error)
{
    TIME_ARGUMENT time;
    if (!ParseTimeArgument(text, time, error)) {
        return false;
    }
    if (TimeArgumentSeconds(time, rate, seconds)) {
        return true;
    }
    error = option + " " + text + " counts samples, but '" + source + "' has no sampling rate; give seconds";
    return false;
}

std::string TimeWindowProblem(const std::string& start, const std::string& seconds, const std::string& stop)
{
    TIME_ARGUMENT first, length, last;
    std::string error;
    // Texts that do not parse are passed over here; TimeOptionSeconds is what reports them.
    if (ParseTimeArgument(start, first, error) && !first.IsSample && first.Seconds < 0) {
        return "--start must not be negative";
    }
    if (!seconds.empty() && ParseTimeArgument(seconds, length, error) &&
        (length.IsSample ? length.Sample <= 0 : length.Seconds <= 0)) {
        return "--seconds must be more than 0";
    }
    // A stop in seconds is not compared with a start in samples, or the other way round, since
    // that would need the rate.
    if (!stop.empty() && ParseTimeArgument(stop, last, error) && last.IsSample == first.IsSample &&
        (last.IsSample ? last.Sample <= first.Sample : last.Seconds <= first.Seconds)) {
        return "--stop " + stop + " is not after --start " + start;
    }
    return std::string();
}

std::string FormatElapsedTime(long long sample, double rate)
{
    if (!(rate > 0)) {
        return "-";
    }
    // Sample 77 at 360 Hz is 213.9 ms, rounded to 214. The sign is split off next, because % on a
    // negative number would give negative fields.
    const double exact = std::round(double(sample) * 1000.0 / rate);
    const bool negative = exact < 0;
    const long long ms = std::fabs(exact) < 9e18 ? static_cast<long long>(std::fabs(exact)) : 0;
    const long long seconds = ms / 1000;
    char text[64];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%03lld", negative ? "-" : "", seconds / 3600,
                      seconds / 60 % 60, seconds % 60, ms % 1000);
    } else {
        std::snprintf(text, sizeof text, "%s%lld:%02lld.%03lld", negative ? "-" : "", seconds / 60, seconds % 60,
                      ms % 1000);
    }
    return text;
}

bool FileExists(const std::string& path)
{
    struct stat info;
    // stat follows links, so a link to a regular file counts as one.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string LoginName()
{
    if (const passwd* entry = getpwuid(geteuid())) {
        if (entry->pw_name != nullptr && entry->pw_name[0] != '\0') {
            return entry->pw_name;
        }
    }
    const char* user = std::getenv("USER");
    return user != nullptr && user[0] != '\0' ? std::string(user) : std::string("unknown");
}

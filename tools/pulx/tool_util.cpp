#include "tool_util.h"

#include <sys/stat.h>
#include <cstring>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

int Fail(const std::string& message)
{
    std::fprintf(stderr, "pulx: %s\n", message.c_str());
    return kExitFailure;
}

int FailUsage(const std::string& message)
{
    Fail(message);
    return kExitUsage;
}

void Warn(const std::string& message)
{
    std::fprintf(stderr, "pulx: warning: %s\n", message.c_str());
}

bool ParseInteger(const std::string& text, long& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = parsed;
    return true;
}

bool ParseReal(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

std::string ToLower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return ToLower(a) == ToLower(b);
}

namespace {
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
    return (lead >= LEAD_I && lead <= LEAD_NONE) ? kOutputNames[lead] : "none";
}

std::string FormatDuration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    char text[48];
    const long long tenths = std::llround(seconds * 10.0);
    const long long whole = tenths / 10;
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", whole / 60, whole % 60, tenths % 10);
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
    while (at < text.size() && IsDigit(text[at]))
        value = value * 10 + (text[at++] - '0');
    if (at == begin)
        return false;
    if (fraction && at < text.size() && text[at] == '.') {
        ++at;
        double scale = 1;
        const size_t first = at;
        while (at < text.size() && IsDigit(text[at])) {
            scale /= 10;
            value += (text[at++] - '0') * scale;
        }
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
        for (; at < text.size() && IsDigit(text[at]) && sample <= kMaxTimeSample; ++at)
            sample = sample * 10 + (text[at] - '0');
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
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++at;
    double fields[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        const bool last = text.find(':', at) == std::string::npos;
        if (count == 3 || !ReadTimeField(text, at, last, fields[count])) {
            error = quoted + " is not a time (" + kTimeForms + ")";
            return false;
        }
        ++count;
        if (at == text.size())
            break;
        if (text[at] != ':') {
            error = quoted + " is not a time (" + kTimeForms + ")";
            return false;
        }
        ++at;
    }
    double seconds = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && fields[i] >= 60) {
            error = quoted + ": minutes and seconds after a colon must be below 60";
            return false;
        }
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
    if (!(rate > 0))
        return false;
    seconds = double(time.Sample) / rate;
    return true;
}

bool TimeArgumentSamples(const TIME_ARGUMENT& time, double rate, long long& sample)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return false;
    if (time.IsSample) {
        sample = time.Sample;
        return true;
    }
    const double samples = std::round(time.Seconds * rate);
    if (!(std::fabs(samples) < 9e18))
        return false;
    sample = static_cast<long long>(samples);
    return true;
}

bool TimeOptionSeconds(const std::string& option, const std::string& text, double rate, const std::string& source,
                       double& seconds, std::string& error)
{
    TIME_ARGUMENT time;
    if (!ParseTimeArgument(text, time, error))
        return false;
    if (TimeArgumentSeconds(time, rate, seconds))
        return true;
    error = option + " " + text + " counts samples, but '" + source + "' has no sampling rate; give seconds";
    return false;
}

std::string FormatElapsedTime(long long sample, double rate)
{
    if (!(rate > 0))
        return "-";
    const double exact = std::round(double(sample) * 1000.0 / rate);
    const bool negative = exact < 0;
    const long long ms = std::fabs(exact) < 9e18 ? static_cast<long long>(std::fabs(exact)) : 0;
    const long long seconds = ms / 1000;
    char text[64];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%03lld", negative ? "-" : "", seconds / 3600,
                      seconds / 60 % 60, seconds % 60, ms % 1000);
    else
        std::snprintf(text, sizeof text, "%s%lld:%02lld.%03lld", negative ? "-" : "", seconds / 60, seconds % 60,
                      ms % 1000);
    return text;
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

CToolOutputFile::~CToolOutputFile()
{
    if (!m_Temporary.empty())
        unlink(m_Temporary.c_str());
}

bool CToolOutputFile::Create(const std::string& path, std::string& error)
{
    m_Path = path;
    std::string name = path + ".tmp-XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the written file gets the mode any new
    // file of the user's gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    m_Temporary = name;
    return true;
}

bool CToolOutputFile::Commit(std::string& error)
{
    if (m_Temporary.empty() || std::rename(m_Temporary.c_str(), m_Path.c_str()) != 0) {
        error = "cannot write '" + m_Path + "': " + std::strerror(errno);
        return false;
    }
    m_Temporary.clear();
    return true;
}

#include "tool_util.h"

#include "platform/trace.h"

#include <sys/stat.h>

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

void Warn(const std::string& message)
{
    std::fprintf(stderr, "pulx: warning: %s\n", message.c_str());
}

std::string LibraryFailure(const std::string& fallback)
{
    const char* reason = TraceLastFailure();
    return reason[0] != '\0' ? std::string(reason) : fallback;
}

void ForgetLibraryFailure()
{
    TraceClearFailure();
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

bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// DAC codes and the per-device DAC calibration file.
#include "engine/dac.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/play_scale.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/file_util.h"
#include "protocol/identity.h"

double g_DACError[kDACChannelCount][kDACCodeCount];
int g_bDACAvailable = 0;

namespace {

constexpr size_t kLinePiece = 255; // characters a 256-byte line buffer takes per read
// Each line read takes at least one byte, so nothing past this can reach a
// stored line.
constexpr size_t kMaxUsefulBytes = kLinePiece * kDACCodeCount;

bool IsSeparator(char c)
{
    return c == ',' || c == ' ';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal number at the start of [p, end) as the standard conversion reads
// it (leading white space, an optional sign), with '.' as the decimal point
// whatever the locale. Text that is not a number, and infinities or NaN, give 0.
double ReadNumber(const char* p, const char* end)
{
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-') {
            return 0.0;
        }
    }
    double value = 0.0;
    std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(value)) {
        return 0.0;
    }
    return value;
}

} // namespace

double AdjustVoltage(double mV)
{
    return ClampToRange(mV, g_fVoltageRange);
}

DAC_FRAME CurrentDACFrame()
{
    DAC_FRAME frame{g_fVoltageRange, NoiseMicrovoltsAt(g_nNoiseCurrent) / 1000.0, nullptr, g_nDACBit != 0};
    int32_t kind = g_WaveformType;
    if (!frame.Wide && kind != WT_AHA && g_bDACAvailable != 0) {
        frame.Correction = g_DACError;
    }
    return frame;
}

bool NoiseApplies()
{
    return g_WaveformType == WT_CSE && g_NoiseOn.load(std::memory_order_relaxed) != 0;
}

int32_t NoiseMicrovoltsAt(uint64_t index)
{
    if (!NoiseApplies() || index >= static_cast<uint64_t>(kNoiseSampleCount)) {
        return 0;
    }
    const int32_t microvolts = g_NoiseData[index];
    if (g_fPlayGain == 1.0) {
        return microvolts;
    }
    // The noise plays at the source's gain (engine/play_scale.h); far beyond
    // the output range it is held at a billion microvolts.
    const double scaled = std::fmin(std::fmax(microvolts * g_fPlayGain, -1e9), 1e9);
    return static_cast<int32_t>(std::lround(scaled));
}

int DAC(double mV, int channel)
{
    return DACCode(CurrentDACFrame(), mV, channel);
}

void SetOutputVoltageRange(double mV)
{
    if (!(mV > 0.0) || !std::isfinite(mV)) {
        return;
    }
    CAutoCriticalSection lock(g_CriticalSection);
    g_fVoltageRange = mV;
}

size_t ParseDACFile(const char* data, size_t size, double table[kDACChannelCount][kDACCodeCount])
{
    if (data == nullptr) {
        return 0;
    }
    const char* p = data;
    const char* end = data + size;
    size_t line = 0;
    while (p < end && line < kDACCodeCount) {
        // One read of the line buffer: up to 255 characters, through the line end.
        const char* pieceEnd = p;
        while (pieceEnd < end && static_cast<size_t>(pieceEnd - p) < kLinePiece) {
            if (*pieceEnd++ == '\n') {
                break;
            }
        }
        // The text of a read ends at a NUL byte.
        const char* textEnd = p;
        while (textEnd < pieceEnd && *textEnd != '\0') {
            ++textEnd;
        }
        int column = 0;
        const char* q = p;
        while (column < kDACChannelCount) {
            while (q < textEnd && IsSeparator(*q)) {
                ++q;
            }
            if (q == textEnd) {
                break;
            }
            const char* tokenEnd = q;
            while (tokenEnd < textEnd && !IsSeparator(*tokenEnd)) {
                ++tokenEnd;
            }
            table[column][line] = ReadNumber(q, tokenEnd);
            ++column;
            q = tokenEnd;
        }
        p = pieceEnd;
        ++line;
    }
    return line;
}

void LoadDACFile()
{
    g_bDACAvailable = 0;
    if (g_nDACBit != 0) {
        return;
    }
    const char* path = GetDACFilePath();
    if (path[0] == '\0') {
        return;
    }
    std::FILE* file = OpenInputFile(path);
    if (file == nullptr) {
        return;
    }
    char* data = static_cast<char*>(std::malloc(kMaxUsefulBytes));
    if (data == nullptr) {
        std::fclose(file);
        return;
    }
    size_t size = std::fread(data, 1, kMaxUsefulBytes, file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (!failed) {
        ParseDACFile(data, size, g_DACError);
        g_bDACAvailable = 1;
    }
    std::free(data);
}

bool IsDACFileLoaded()
{
    return g_bDACAvailable != 0;
}

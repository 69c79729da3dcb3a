// DAC codes and the per-device DAC calibration file.
#include "engine/dac.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/record.h"
#include "engine/sync.h"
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
    while (p < end && IsBlank(*p))
        ++p;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-')
            return 0.0;
    }
    double value = 0.0;
    std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(value))
        return 0.0;
    return value;
}

} // namespace

double AdjustVoltage(double mV)
{
    double range = g_fVoltageRange;
    if (mV > range)
        return range;
    if (mV < -range)
        return -range;
    if (mV != mV)
        return 0.0;
    return mV;
}

int DAC(double mV, int channel)
{
    int32_t kind = g_WaveformType;
    if (kind == WT_CSE && g_NoiseOn.load(std::memory_order_relaxed) != 0) {
        uint64_t k = g_nNoiseCurrent;
        if (k < static_cast<uint64_t>(kNoiseSampleCount))
            mV += g_NoiseData[k] / 1000.0;
    }
    double u = AdjustVoltage(mV) / g_fVoltageRange;
    if (g_nDACBit != 0) {
        double wide = u * 32000.0 + 32768.0; // 768..64768 for u in [-1, 1]
        if (!(wide > 0.0))
            return 0;
        return wide >= 65535.0 ? 65535 : static_cast<int>(wide);
    }
    double f = u * 2000.0 + 2048.0;
    int code = static_cast<int>(f);
    if (kind == WT_AHA || g_bDACAvailable == 0 || static_cast<unsigned>(channel) >= kDACChannelCount)
        return code;
    // A corrected code outside 0..4095 would lose its high bits on the wire
    // (-1 becoming 4095, a full-scale spike): hold it at the end of the range.
    double corrected = 2.0 * f - g_DACError[channel][code];
    if (!(corrected > 0.0))
        return 0;
    if (corrected >= 4095.0)
        return 4095;
    return static_cast<int>(corrected);
}

void SetOutputVoltageRange(double mV)
{
    if (!(mV > 0.0) || !std::isfinite(mV))
        return;
    CAutoCriticalSection lock(g_CriticalSection);
    g_fVoltageRange = mV;
}

size_t ParseDACFile(const char* data, size_t size, double table[kDACChannelCount][kDACCodeCount])
{
    if (data == nullptr)
        return 0;
    const char* p = data;
    const char* end = data + size;
    size_t line = 0;
    while (p < end && line < kDACCodeCount) {
        // One read of the line buffer: up to 255 characters, through the line end.
        const char* pieceEnd = p;
        while (pieceEnd < end && static_cast<size_t>(pieceEnd - p) < kLinePiece) {
            if (*pieceEnd++ == '\n')
                break;
        }
        // The text of a read ends at a NUL byte.
        const char* textEnd = p;
        while (textEnd < pieceEnd && *textEnd != '\0')
            ++textEnd;
        int column = 0;
        const char* q = p;
        while (column < kDACChannelCount) {
            while (q < textEnd && IsSeparator(*q))
                ++q;
            if (q == textEnd)
                break;
            const char* tokenEnd = q;
            while (tokenEnd < textEnd && !IsSeparator(*tokenEnd))
                ++tokenEnd;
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
    if (g_nDACBit != 0)
        return;
    const char* path = GetDACFilePath();
    if (path[0] == '\0')
        return;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return;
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

// Header field numbers, read the same whatever the host's locale.
#include "wfdb/number_parse.h"

#include <cmath>

namespace {

// A plain range test takes any char value, negative ones included, and does not consult the
// locale.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads an optional sign; returns true for "-".
bool ReadSign(const char*& p, const char* end)
{
    if (p < end && (*p == '+' || *p == '-')) {
        return *p++ == '-';
    }
    return false;
}

} // namespace

int32_t ParseLeadingInt(const char* begin, const char* end)
{
    const int64_t value = ParseLeadingInt64(begin, end);
    // Clamped rather than cast straight down, so "4294967297" gives INT32_MAX and does not wrap to
    // 1.
    return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : (value > INT32_MAX ? INT32_MAX : value));
}

int64_t ParseLeadingInt64(const char* begin, const char* end)
{
    const char* p = begin;
    const bool negative = ReadSign(p, end);
    int64_t value = 0;
    for (; p < end && IsDigit(*p); ++p) {
        const int digit = *p - '0';
        // Saturated at INT64_MAX (and -INT64_MAX), without overflow.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    // Cannot overflow, because the magnitude never exceeds INT64_MAX.
    return negative ? -value : value;
}

// Tells a written "0" from a field without digits; ParseLeadingInt returns 0 for both.
bool HasLeadingInt(const char* begin, const char* end)
{
    const char* p = begin;
    ReadSign(p, end);
    return p < end && IsDigit(*p);
}

// Collects the digits as one integer and the decimal point as a power of ten: "2963.77" becomes
// mantissa 296377 and exponent -2, then 296377 / 100.
double ParseLeadingReal(const char* begin, const char* end)
{
    const char* p = begin;
    const bool negative = ReadSign(p, end);
    // Up to 19 significant digits are kept exactly; the rest only scale.
    uint64_t mantissa = 0;
    int digits = 0;
    int exponent = 0;
    bool any = false;
    for (; p < end && IsDigit(*p); ++p, any = true) {
        if (digits < 19) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
            // Leading zeros do not use up the 19 digits, which always fit in 64 bits: "0.005" ends
            // with mantissa 5, digits 1 and exponent -3.
            digits += mantissa != 0 ? 1 : 0;
        } else {
            // A dropped integer digit still makes the number ten times larger; a dropped fraction
            // digit below changes nothing.
            ++exponent;
        }
    }
    if (p < end && *p == '.') {
        for (++p; p < end && IsDigit(*p); ++p, any = true) {
            if (digits < 19) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
                digits += mantissa != 0 ? 1 : 0;
                --exponent;
            }
        }
    }
    if (!any) {
        return 0.0;
    }
    if (p + 1 < end && (*p == 'e' || *p == 'E')) {
        // Looks ahead with q, so an "e" without digits after it, as in "5e+", leaves the exponent
        // alone.
        const char* q = p + 1;
        const bool negativeExponent = ReadSign(q, end);
        if (q < end && IsDigit(*q)) {
            int written = 0;
            for (; q < end && IsDigit(*q); ++q) {
                // Stops growing at 99999 at most, so a long exponent cannot overflow int.
                if (written < 10000) {
                    written = written * 10 + (*q - '0');
                }
            }
            exponent += negativeExponent ? -written : written;
        }
    }
    double value = static_cast<double>(mantissa);
    // Exact for the usual fields (a mantissa below 2^53 and a power of ten
    // that a double holds exactly): one correctly rounded operation.
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Zero is set apart because "0e999" would otherwise multiply 0 by infinity and give NaN.
    if (mantissa == 0) {
        value = 0.0;
    } else if (exponent >= 0 && exponent <= 22) {
        value *= kPowers[exponent];
    } else if (exponent < 0 && exponent >= -22) {
        // Divides because negative powers of ten have no exact double.
        value /= kPowers[-exponent];
    } else {
        value *= std::pow(10.0, exponent);
    }
    return negative ? -value : value;
}

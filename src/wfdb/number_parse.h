// Locale-independent number reading for WFDB header fields: a field's
// leading number, the rest of the field ignored ("360/1000(0)" reads 360,
// "2963.77/mV" reads 2963.77). Private to the WFDB toolkit; pure functions.
#pragma once

#include <cstdint>

// The decimal integer at the start of [begin, end): an optional sign and
// digits; 0 when there are no digits; saturated to the 32-bit range.
int32_t ParseLeadingInt(const char* begin, const char* end);

// The same, saturated to -INT64_MAX..INT64_MAX (a record line's frame count).
int64_t ParseLeadingInt64(const char* begin, const char* end);

// True when [begin, end) starts with a decimal integer: an optional sign
// and at least one digit.
bool HasLeadingInt(const char* begin, const char* end);

// The decimal real number at the start of [begin, end): an optional sign,
// digits with an optional "." and fraction, an optional exponent; 0 when there
// are no digits. Very large exponents give infinity.
double ParseLeadingReal(const char* begin, const char* end);

// DAC calibration file reader: any bytes give a table of finite numbers and a
// line count of at most 4096, without reading or writing outside either.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/dac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static double table[kDACChannelCount][kDACCodeCount];
    std::memset(table, 0, sizeof table);
    // A copy of exactly size bytes: the reader must not look past the end.
    char* text = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (text == nullptr) {
        return 0;
    }
    if (size != 0) {
        std::memcpy(text, data, size);
    }
    size_t lines = ParseDACFile(text, size, table);
    std::free(text);
    if (lines > kDACCodeCount) {
        std::abort();
    }
    for (const auto& channel : table) {
        for (double value : channel) {
            if (!std::isfinite(value)) {
                std::abort();
            }
        }
    }
    return 0;
}

// Hardware records, legacy answers and the identity texts built from them:
// the serial text a device sends goes into the DAC-file path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/identity.h"

namespace {

bool IsSafePathTail(const char* path)
{
    const char* tail = std::strrchr(path, '/');
    if (tail == nullptr) {
        return false;
    }
    for (const char* p = tail + 1; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return std::strstr(path, "..") == nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024) {
        return 0;
    }
    const int n = static_cast<int>(size);
    HW_IDENTITY identity;
    bool valid = ParseHWRecord(data, n, &identity);
    if (valid && (n != kHWRecordSize || std::memchr(identity.HWInfo, 0, sizeof identity.HWInfo) == nullptr ||
                  std::memchr(identity.SerialNumber, 0, sizeof identity.SerialNumber) == nullptr)) {
        std::abort();
    }

    char legacy[kSerialTextSize];
    if (ParseLegacyAnswer(data, n, legacy) && std::strlen(legacy) > static_cast<size_t>(kLegacySerialLength)) {
        std::abort();
    }

    // Whatever the texts are, the exported views stay in their buffers and the
    // DAC-file path names a plain file of the calibration directory or nothing.
    char serial[kSerialTextSize] = {};
    std::memcpy(serial, data, size < sizeof serial - 1 ? size : sizeof serial - 1);
    SetIdentity(valid ? data : nullptr, valid ? identity.HWInfo : serial, valid ? identity.SerialNumber : serial);
    g_bIsISPSupported = valid ? 1 : 0;
    const char* path = GetDACFilePath();
    if (path[0] != '\0' && !IsSafePathTail(path)) {
        std::abort();
    }
    char text[kSerialTextSize];
    FormatSerialNumber(text);
    if (std::memchr(text, 0, sizeof text) == nullptr) {
        std::abort();
    }
    MODEL_INFORMATION info;
    GetModelInfo(&info);
    if (std::memchr(info.SerialNumber, 0, sizeof info.SerialNumber) == nullptr) {
        std::abort();
    }
    return 0;
}

// The USB id files of sysfs that discovery reads before it tries a port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/serial_sys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint16_t id = 0x5A5A;
    const char* text = reinterpret_cast<const char*>(data);
    bool ok = ParseUsbIdText(text, size, &id);
    if (ok && size != 4 && !(size == 5 && text[4] == '\n')) {
        std::abort();
    }
    if (!ok && id != 0x5A5A) {
        std::abort(); // a refused text leaves the id alone
    }
    return 0;
}

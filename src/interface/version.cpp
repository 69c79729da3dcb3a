// Version query: the only exported function that takes no lock.
#include "interface/api.h"

#include <cstdio>

namespace {
const char kVersionText[] = "1.0.7.2";
}

int PackVersion(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    int a = 0, b = 0, c = 0, d = 0;
    // Missing trailing parts stay 0, so "1.2" is accepted as 1.2.0.0.
    if (std::sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d) < 1) {
        return 0;
    }
    return static_cast<int>((static_cast<unsigned>(a) << 24) | (static_cast<unsigned>(b) << 16) |
                            (static_cast<unsigned>(c) << 8) | static_cast<unsigned>(d));
}

extern "C" PULX_API int PULXGetVersion(void)
{
    return PackVersion(kVersionText);
}

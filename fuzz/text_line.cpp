// Fuzz target: the text-line reader and the tokeniser over any bytes. The
// first byte picks the line buffer's size, so cut lines are exercised too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned int outSize = data[0] % 64; // 0 included: must refuse cleanly
    std::vector<char> line(outSize + 1);
    const unsigned char* pos = data + 1;
    const unsigned char* end = data + size;
    std::vector<std::string> tokens;
    while (ReadTextLine(pos, end, line.data(), outSize)) {
        if (line[outSize] != '\0' || pos > end) {
            __builtin_trap(); // wrote past the buffer or read past the text
        }
        StringToken(line.data(), ", \t;", tokens);
    }
    return 0;
}

// Fuzz target: the AHA text converter's line splitting and parsing, fed in
// blocks of the sizes the first byte chooses, checked against one feed of
// the whole text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wfdb/aha2mit.h"

namespace {

struct PAIRS {
    std::vector<int32_t> Values;
};

bool Keep(void* context, int32_t a, int32_t b)
{
    unsigned char bytes[3];
    PackFormat212(a, b, bytes);
    static_cast<PAIRS*>(context)->Values.push_back(a);
    static_cast<PAIRS*>(context)->Values.push_back(b);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t block = static_cast<size_t>(data[0] % 17) + 1;
    const uint8_t* text = data + 1;
    const size_t length = size - 1;

    AHA_TEXT_READER whole;
    PAIRS first;
    AHATextBegin(whole);
    const bool ok = AHATextFeed(whole, text, length, Keep, &first) && AHATextFinish(whole, Keep, &first);

    AHA_TEXT_READER pieces;
    PAIRS second;
    AHATextBegin(pieces);
    bool fed = true;
    for (size_t at = 0; at < length && fed; at += block) {
        fed = AHATextFeed(pieces, text + at, length - at < block ? length - at : block, Keep, &second);
    }
    fed = fed && AHATextFinish(pieces, Keep, &second);
    if (ok != fed || (ok && (first.Values != second.Values || whole.Lines != pieces.Lines ||
                             first.Values.size() != static_cast<size_t>(whole.Lines) * 2))) {
        abort();
    }
    return 0;
}

// Fuzz target: the AHA text converter's line splitting and parsing, fed in
// blocks of the sizes the first byte chooses, checked against one feed of
// the whole text; the checksums kept of the stored 12-bit values against a
// plain sum of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wfdb/aha2mit.h"

namespace {

struct PAIRS {
    std::vector<int32_t> Values;
    WFDB_SIGNAL_CHECK Check[2];
    int64_t Sum[2];
};

// The value the three bytes hold for one signal, unpacked by hand.
int32_t Unpacked(const unsigned char bytes[3], int signal)
{
    const int32_t low = signal == 0 ? bytes[0] | ((bytes[1] & 0x0F) << 8) : bytes[2] | ((bytes[1] & 0xF0) << 4);
    return low >= 2048 ? low - 4096 : low;
}

bool Keep(void* context, int32_t a, int32_t b)
{
    PAIRS* pairs = static_cast<PAIRS*>(context);
    unsigned char bytes[3];
    PackFormat212(a, b, bytes);
    pairs->Values.push_back(a);
    pairs->Values.push_back(b);
    const int32_t values[2] = {a, b};
    for (int s = 0; s < 2; ++s) {
        if (Format212Value(values[s]) != Unpacked(bytes, s)) {
            abort();
        }
        WFDBCheckSample(pairs->Check[s], Format212Value(values[s]));
        pairs->Sum[s] += Unpacked(bytes, s);
    }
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
    PAIRS first{};
    AHATextBegin(whole);
    const bool ok = AHATextFeed(whole, text, length, Keep, &first) && AHATextFinish(whole, Keep, &first);

    AHA_TEXT_READER pieces;
    PAIRS second{};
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
    for (int s = 0; s < 2; ++s) {
        const int32_t checksum = WFDBChecksum(first.Check[s]);
        if (first.Check[s].Sum != static_cast<uint16_t>(first.Sum[s] & 0xFFFF) || checksum < -32768 || checksum > 32767 ||
            (first.Values.empty() != !first.Check[s].Started)) {
            abort();
        }
    }
    return 0;
}

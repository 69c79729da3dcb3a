// Fuzz target: the format-212 and format-16 readers. The input holds a header
// text and the signal file's bytes: the first two bytes give the header's
// length, the header text follows, the rest is the signal file. The last
// bytes of the header text also steer a few seeks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wfdb/header.h"
#include "wfdb/signal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    size_t headerLength = static_cast<size_t>(data[0] | (data[1] << 8));
    if (headerLength > size - 2) {
        headerLength = size - 2;
    }
    const char* text = reinterpret_cast<const char*>(data + 2);
    WFDB_HEADER* header = WFDBParseHeader(text, headerLength);
    if (header == nullptr) {
        return 0;
    }
    const uint8_t* signalData = data + 2 + headerLength;
    const size_t signalSize = size - 2 - headerLength;
    if (WFDBAttachSignalData(header, signalData, signalSize) && IsReadableHeader(header)) {
        const SIGNAL_HANDLER* handler = GetSignalHandler(header);
        const size_t signals = static_cast<size_t>(header->NumberOfSignals);
        std::vector<double> values(4 * signals);
        std::vector<int32_t> raw(4 * signals);
        std::vector<int32_t> all(4 * static_cast<size_t>(WFDBFrameSize(header)));
        // Every frame can be read: the reads end with the data.
        while (WFDBNextSample(header, values.data(), 4) == 4) {
        }
        for (size_t step = 0; step < 8 && step < headerLength; ++step) {
            const int position = static_cast<int8_t>(text[headerLength - 1 - step]);
            if (step % 2 == 0) {
                handler->SeekEx(header, position);
            } else {
                WFDBSeek(header, position);
            }
            handler->NextSampleEx(header, raw.data(), 4);
            WFDBNextFrameRaw(header, all.data(), 4);
            GetNextSampleWithoutDAC(header, values.data());
        }
    }
    WFDBFreeHeader(header);
    return 0;
}

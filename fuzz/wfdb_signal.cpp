// Fuzz target: the signal readers of every format. The input holds a format
// choice, a header text and the signal file's bytes: byte 0 picks the format
// (0: the header's own; 1 to 10: 8, 16, 24, 32, 61, 80, 160, 212, 310 or 311
// for every signal), the next two bytes give the header's length, the header
// text follows, the rest is the signal file. The last bytes of the header
// text also steer a few seeks.
//
// Besides not failing, the readers must agree with themselves: a read from
// the start delivers WFDBStoredFrames frames, and a seek to a frame delivers
// what the read from the start delivered there.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wfdb/header.h"
#include "wfdb/signal.h"

namespace {

const int32_t kFormats[] = {8, 16, 24, 32, 61, 80, 160, 212, 310, 311};

// Frames of the sequential read kept for the seek checks, in samples.
const size_t kKeptSamples = 1 << 16;

void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void Exercise(WFDB_HEADER* header, const char* text, size_t headerLength)
{
    const SIGNAL_HANDLER* handler = GetSignalHandler(header);
    const size_t signals = static_cast<size_t>(header->NumberOfSignals);
    const size_t frameSize = static_cast<size_t>(WFDBFrameSize(header));
    std::vector<double> values(4 * signals);
    std::vector<int32_t> raw(4 * signals);
    std::vector<int32_t> frame(frameSize);

    // Every frame can be read: the reads end with the data.
    std::vector<int32_t> kept;
    int64_t frames = 0;
    while (WFDBNextFrameRaw(header, frame.data(), 1) == 1) {
        if (kept.size() + frameSize <= kKeptSamples) {
            kept.insert(kept.end(), frame.begin(), frame.end());
        }
        ++frames;
    }
    Check(frames == WFDBStoredFrames(header));
    const int64_t keptFrames = frameSize > 0 ? static_cast<int64_t>(kept.size() / frameSize) : 0;

    handler->SeekEx(header, 0);
    while (WFDBNextSample(header, values.data(), 4) == 4) {
    }
    for (size_t step = 0; step < 8 && step < headerLength; ++step) {
        const int position = static_cast<int8_t>(text[headerLength - 1 - step]);
        if (step % 2 == 0) {
            // The table's seek and the frame seek of the file-backed records.
            const bool sought = step % 4 == 0 ? handler->SeekEx(header, position) : WFDBSeekFrame(header, position);
            if (sought && position >= 0 && position < keptFrames && position <= header->NumberOfSamplesPerSignal) {
                Check(WFDBNextFrameRaw(header, frame.data(), 1) == 1);
                for (size_t k = 0; k < frameSize; ++k) {
                    Check(frame[k] == kept[static_cast<size_t>(position) * frameSize + k]);
                }
            }
        } else {
            WFDBSeek(header, position);
        }
        handler->NextSampleEx(header, raw.data(), 4);
        GetNextSampleWithoutDAC(header, values.data());
    }
    // The checksums sum the stored frames: the deskewed ones and the largest
    // skew's more (or fewer, when the data is shorter than the skew).
    int64_t skew = 0;
    for (size_t i = 0; i < signals; ++i) {
        skew = header->Signal[i].Skew > skew ? header->Signal[i].Skew : skew;
    }
    std::vector<int16_t> sums(signals);
    const int64_t stored = WFDBComputeChecksums(header, sums.data(), -1);
    Check(stored == frames + skew || (frames == 0 && stored <= skew));
    WFDBVerifyChecksums(header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const int choice = data[0] % 11;
    size_t headerLength = static_cast<size_t>(data[1] | (data[2] << 8));
    if (headerLength > size - 3) {
        headerLength = size - 3;
    }
    const char* text = reinterpret_cast<const char*>(data + 3);
    WFDB_HEADER* header = WFDBParseHeader(text, headerLength);
    if (header == nullptr) {
        return 0;
    }
    if (choice > 0) {
        for (long i = 0; i < header->NumberOfSignals; ++i) {
            header->Signal[i].Format = kFormats[choice - 1];
        }
    }
    const uint8_t* signalData = data + 3 + headerLength;
    const size_t signalSize = size - 3 - headerLength;
    if (WFDBAttachSignalData(header, signalData, signalSize) && IsReadableHeader(header)) {
        Exercise(header, text, headerLength);
    }
    WFDBFreeHeader(header);
    return 0;
}

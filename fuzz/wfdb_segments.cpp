// Fuzz target: multi-segment records. The input holds a master header and
// the files its segments name: the master text runs up to the first NUL
// byte; then, file after file, a name ended by a NUL, a two-byte length (low
// byte first) and that many bytes (or what is left). The record is parsed
// with those files, loaded, read through every reader and seeked about,
// steered by the input's last bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wfdb/header.h"
#include "wfdb/segment.h"
#include "wfdb/signal.h"

namespace {

struct FUZZ_FILE {
    std::string Name;
    const uint8_t* Data;
    size_t Size;
};

bool FetchFuzzFile(void* context, const char* name, const unsigned char** data, size_t* size)
{
    for (const FUZZ_FILE& file : *static_cast<std::vector<FUZZ_FILE>*>(context)) {
        if (file.Name == name) {
            *data = file.Data;
            *size = file.Size;
            return true;
        }
    }
    return false;
}

// Frames read in all: gaps may be billions of frames long.
const int kMaxFramesRead = 20000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* end = data + size;
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const uint8_t* p = nul != nullptr ? nul + 1 : end;
    std::vector<FUZZ_FILE> files;
    while (p < end) {
        const uint8_t* nameEnd = static_cast<const uint8_t*>(memchr(p, 0, static_cast<size_t>(end - p)));
        if (nameEnd == nullptr || end - nameEnd < 3) {
            break;
        }
        FUZZ_FILE file;
        file.Name.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(nameEnd - p));
        size_t length = static_cast<size_t>(nameEnd[1] | (nameEnd[2] << 8));
        file.Data = nameEnd + 3;
        if (length > static_cast<size_t>(end - file.Data)) {
            length = static_cast<size_t>(end - file.Data);
        }
        file.Size = length;
        files.push_back(file);
        p = file.Data + length;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const size_t textSize = static_cast<size_t>((nul != nullptr ? nul : end) - data);
    // A refused record says why, whatever the reason.
    std::string reason;
    WFDB_HEADER* header = WFDBParseRecordHeader(text, textSize, FetchFuzzFile, &files, &reason);
    if (header == nullptr) {
        return 0;
    }
    if (!reason.empty()) {
        __builtin_trap();
    }
    // A single-segment header is the other targets' business (and its signal
    // file would be looked for on disk).
    if (!IsMultiSegmentHeader(header)) {
        WFDBFreeHeader(header);
        return 0;
    }
    const int frameSize = WFDBFrameSize(header);
    if (header->NumberOfSignals < 1 || frameSize < 1 || strnlen(header->RecordName, 256) > 255 ||
        header->NumberOfSetments < 1 || header->NumberOfSetments > WFDB_MAX_SEGMENTS ||
        GetSignalHandler(header) != &g_SignalHandlerSegments) {
        __builtin_trap();
    }
    WFDB_SEGMENT_INFO info;
    for (long i = 0; i < header->NumberOfSetments; ++i) {
        if (!WFDBGetSegment(header, i, &info) || info.Frames < 0 || info.Start < 0) {
            __builtin_trap();
        }
    }
    if (WFDBLoadSignal("", header) && IsReadableHeader(header)) {
        const SIGNAL_HANDLER* handler = GetSignalHandler(header);
        const size_t signals = static_cast<size_t>(header->NumberOfSignals);
        std::vector<double> values(16 * signals);
        std::vector<int32_t> raw(16 * signals);
        std::vector<int32_t> all(16 * static_cast<size_t>(frameSize));
        int frames = 0;
        int got = 0;
        while (frames < kMaxFramesRead && (got = WFDBNextSample(header, values.data(), 16)) > 0) {
            for (size_t k = 0; k < static_cast<size_t>(got) * signals; ++k) {
                if (std::isinf(values[k])) {
                    __builtin_trap();
                }
            }
            frames += got;
        }
        for (size_t step = 0; step < 8 && step < textSize; ++step) {
            const int position = static_cast<int8_t>(text[textSize - 1 - step]) * (step < 4 ? 1 : 97);
            if (step % 4 == 0) {
                handler->SeekEx(header, position);
            } else if (step % 2 == 0) {
                WFDBSeekFrame(header, position);
            } else {
                WFDBSeek(header, position);
            }
            handler->NextSampleEx(header, raw.data(), 16);
            WFDBNextFrameRaw(header, all.data(), 16);
            GetNextSampleWithoutDAC(header, values.data());
        }
    }
    WFDBFreeHeader(header);
    return 0;
}

// Fuzz target: an annotation file's bytes, read to the end, started over and
// read again; both passes must agree, down to how the stream ended. Then
// seeks to frames of the stream, back and forth: where its times do not go
// back, each delivers as many annotations as a read from the start does from
// the first at that frame. Read to its end by any way, the stream tells the
// damage it met (WFDBAnnotationDamage) as the first read's ending gave it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wfdb/annotation.h"
#include "wfdb/header.h"

namespace {

// Reads every annotation; returns how many, with a running digest of them
// and the way the stream ended.
size_t ReadAll(WFDB_HEADER* header, uint64_t& digest, WFDB_ANNOTATION_READ& ending,
               std::vector<uint32_t>* times = nullptr)
{
    size_t count = 0;
    WFDB_ANNOTATION annotation;
    digest = 0;
    while ((ending = WFDBReadAnnotation(header, &annotation)) == WFDB_ANNOTATION_DELIVERED) {
        if (strnlen(annotation.AuxText, sizeof(annotation.AuxText)) > annotation.AuxLength ||
            annotation.AuxLength > 255 || (annotation.AuxLength > 0 && !annotation.HasAux) ||
            (annotation.Ticks == 0 && annotation.Time != 0) ||
            annotation.Type > 58 || WFDBAnnotationMnemonic(annotation.Type) == nullptr) {
            __builtin_trap();
        }
        digest = digest * 31 + annotation.Time + annotation.Type + annotation.SubType + annotation.Channel +
                 annotation.Number + static_cast<unsigned char>(annotation.AuxText[0]);
        ++count;
        if (times != nullptr) {
            times->push_back(annotation.Time);
        }
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char kHeader[] = "r 1 360 1000\nr.dat 212\n";
    WFDB_HEADER* header = WFDBParseHeader(kHeader, sizeof(kHeader) - 1);
    if (header == nullptr) {
        return 0;
    }
    if (WFDBAttachAnnotationData(header, data, size)) {
        uint64_t first = 0;
        uint64_t second = 0;
        WFDB_ANNOTATION_READ firstEnding, secondEnding;
        std::vector<uint32_t> times;
        const size_t count = ReadAll(header, first, firstEnding, &times);
        const WFDB_ANNOTATION_READ damage = firstEnding == WFDB_ANNOTATION_END ? WFDB_ANNOTATION_DELIVERED : firstEnding;
        if (WFDBAnnotationDamage(header, nullptr) != damage) {
            __builtin_trap();
        }
        WFDB_ANNOTATION annotation;
        if (WFDBReadAnnotation(header, &annotation) != WFDB_ANNOTATION_END) {
            __builtin_trap(); // an ended stream stays ended
        }
        WFDBAnnotationSeekBegin(header);
        if (ReadAll(header, second, secondEnding) != count || first != second || firstEnding != secondEnding ||
            WFDBNextAnnotation(header, &annotation)) {
            __builtin_trap();
        }
        bool ordered = true;
        for (size_t k = 1; k < times.size(); ++k) {
            ordered = ordered && times[k] >= times[k - 1];
        }
        for (size_t k = 0; k < times.size() && k < 64; k += 1 + times.size() / 8) {
            // From the end backwards, then one frame past each time.
            const size_t at = times.size() - 1 - k;
            for (int64_t frame : {static_cast<int64_t>(times[at]), static_cast<int64_t>(times[at]) + 1}) {
                WFDBAnnotationSeekFrame(header, frame);
                uint64_t digest = 0;
                WFDB_ANNOTATION_READ ending;
                const size_t delivered = ReadAll(header, digest, ending);
                size_t expected = 0;
                while (expected < times.size() && static_cast<int64_t>(times[expected]) < frame) {
                    ++expected;
                }
                if ((ordered && delivered != times.size() - expected) || WFDBAnnotationDamage(header, nullptr) != damage) {
                    __builtin_trap();
                }
            }
        }
    }
    WFDBFreeHeader(header);
    return 0;
}

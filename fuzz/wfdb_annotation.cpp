// Fuzz target: an annotation file's bytes, read to the end, started over and
// read again; both passes must agree, down to how the stream ended.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wfdb/annotation.h"
#include "wfdb/header.h"

namespace {

// Reads every annotation; returns how many, with a running digest of them
// and the way the stream ended.
size_t ReadAll(WFDB_HEADER* header, uint64_t& digest, WFDB_ANNOTATION_READ& ending)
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
        const size_t count = ReadAll(header, first, firstEnding);
        WFDB_ANNOTATION annotation;
        if (WFDBReadAnnotation(header, &annotation) != WFDB_ANNOTATION_END) {
            __builtin_trap(); // an ended stream stays ended
        }
        WFDBAnnotationSeekBegin(header);
        if (ReadAll(header, second, secondEnding) != count || first != second || firstEnding != secondEnding ||
            WFDBNextAnnotation(header, &annotation)) {
            __builtin_trap();
        }
    }
    WFDBFreeHeader(header);
    return 0;
}

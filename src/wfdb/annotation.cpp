// MIT-format annotation reader.
#include "wfdb/annotation.h"

#include <cstring>

#include "platform/file_util.h"

namespace {

// Pseudo-annotation codes: words that belong to the annotation before them.
enum {
    kSkip = 59,
    kNumber = 60,
    kSubType = 61,
    kChannel = 62,
    kAuxText = 63,
};

unsigned WordCode(uint16_t word)
{
    return word >> 10;
}

uint16_t WordField(uint16_t word)
{
    return word & 0x3FF;
}

bool ReadWord(WFDB_BYTE_SOURCE& source, uint16_t& word)
{
    unsigned char bytes[2];
    if (!SourceRead(source, bytes, 2)) {
        return false;
    }
    word = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

// Applies one pseudo-annotation word (code 59 to 63) to the stream and, when
// given, to the annotation it belongs to. False when its data is cut short.
bool ApplyPseudoWord(WFDB_BYTE_SOURCE& source, WFDB_ANNOTATION_STATE& state, uint16_t word,
                     WFDB_ANNOTATION* pAnnotation)
{
    const uint16_t field = WordField(word);
    switch (WordCode(word)) {
    case kSkip: {
        // A 32-bit interval: the high-order word first, each word low byte first.
        unsigned char bytes[4];
        if (!SourceRead(source, bytes, 4)) {
            return false;
        }
        const uint32_t high = bytes[0] | (bytes[1] << 8);
        const uint32_t low = bytes[2] | (bytes[3] << 8);
        state.Time += (high << 16) | low;
        return true;
    }
    case kNumber:
        state.Number = field;
        if (pAnnotation != nullptr) {
            pAnnotation->Number = field;
        }
        return true;
    case kSubType:
        if (pAnnotation != nullptr) {
            pAnnotation->SubType = field;
        }
        return true;
    case kChannel:
        state.Channel = field;
        if (pAnnotation != nullptr) {
            pAnnotation->Channel = field;
        }
        return true;
    default: { // kAuxText: a byte count, the text padded to an even count
        unsigned char text[256];
        size_t count = field & 0xFF;
        count += count & 1;
        if (!SourceRead(source, text, count)) {
            return false;
        }
        if (pAnnotation != nullptr) {
            const size_t limit = count < sizeof(pAnnotation->AuxText) - 1 ? count : sizeof(pAnnotation->AuxText) - 1;
            size_t length = 0;
            while (length < limit && text[length] != '\0') {
                ++length;
            }
            memcpy(pAnnotation->AuxText, text, length);
            pAnnotation->AuxText[length] = '\0';
        }
        return true;
    }
    }
}

// Reads from the start of the source to the first annotation word (or the
// end word), applying any pseudo-annotation words before it. False when the
// data ends first.
bool StartStream(WFDB_BYTE_SOURCE& source, WFDB_ANNOTATION_STATE& state)
{
    memset(&state, 0, sizeof(state));
    uint16_t word;
    do {
        if (!ReadWord(source, word)) {
            return false;
        }
    } while (WordCode(word) >= kSkip && ApplyPseudoWord(source, state, word, nullptr));
    if (WordCode(word) >= kSkip) {
        return false; // cut short inside a pseudo-annotation
    }
    state.Word = word;
    return true;
}

// Starts a new source's stream; on success it replaces the header's old one.
bool InstallAnnotationSource(WFDB_HEADER* pHeader, WFDB_BYTE_SOURCE& source)
{
    WFDB_ANNOTATION_STATE state;
    if (!StartStream(source, state)) {
        SourceClose(source);
        return false;
    }
    SourceClose(pHeader->Reserved.AnnotationSource);
    pHeader->Reserved.AnnotationSource = source;
    pHeader->Reserved.Annotation = state;
    return true;
}

} // namespace

bool WFDBLoadAnnotation(const char* pFilePath, WFDB_HEADER* pHeader)
{
    if (pFilePath == nullptr || pHeader == nullptr) {
        return false;
    }
    WFDB_BYTE_SOURCE source;
    if (!SourceOpenFile(source, OpenInputFile(pFilePath), 0)) {
        return false;
    }
    return InstallAnnotationSource(pHeader, source);
}

bool WFDBAttachAnnotationData(WFDB_HEADER* pHeader, const unsigned char* data, size_t size)
{
    if (pHeader == nullptr) {
        return false;
    }
    WFDB_BYTE_SOURCE source;
    if (!SourceOpenMemory(source, data, size, 0)) {
        return false;
    }
    return InstallAnnotationSource(pHeader, source);
}

WFDB_ANNOTATION_READ WFDBReadAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation)
{
    if (pHeader == nullptr || pAnnotation == nullptr || !SourceIsOpen(pHeader->Reserved.AnnotationSource)) {
        return WFDB_ANNOTATION_END;
    }
    WFDB_BYTE_SOURCE& source = pHeader->Reserved.AnnotationSource;
    WFDB_ANNOTATION_STATE& state = pHeader->Reserved.Annotation;
    if (state.Word == 0) {
        return WFDB_ANNOTATION_END;
    }
    memset(pAnnotation, 0, sizeof(*pAnnotation));
    state.Time += WordField(state.Word);
    pAnnotation->Type = static_cast<uint8_t>(WordCode(state.Word));
    pAnnotation->Time = state.Time;
    pAnnotation->Number = state.Number;
    pAnnotation->Channel = state.Channel;
    for (;;) {
        uint16_t word;
        if (!ReadWord(source, word)) {
            state.Word = 0; // no end word: the stream ends here
            return WFDB_ANNOTATION_NO_END_WORD;
        }
        if (word == 0 || WordCode(word) < kSkip) {
            state.Word = word;
            return WFDB_ANNOTATION_DELIVERED;
        }
        if (!ApplyPseudoWord(source, state, word, pAnnotation)) {
            state.Word = 0;
            // Only a skip word and a text carry data that can be cut short.
            return WordCode(word) == kSkip ? WFDB_ANNOTATION_CUT_SKIP : WFDB_ANNOTATION_CUT_TEXT;
        }
    }
}

bool WFDBNextAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation)
{
    return WFDBReadAnnotation(pHeader, pAnnotation) == WFDB_ANNOTATION_DELIVERED;
}

const char* WFDBAnnotationMnemonic(int type)
{
    // Codes 1 to 43 of the published table; the others are undefined and
    // print as their number in brackets.
    static const char* const kMnemonics[64] = {
        "[0]",  "N",    "L",    "R",    "a",    "V",    "F",    "J",    "A",    "S",    // 0-9
        "E",    "j",    "/",    "Q",    "~",    "[15]", "|",    "[17]", "s",    "T",    // 10-19
        "*",    "D",    "\"",   "=",    "p",    "B",    "^",    "t",    "+",    "u",    // 20-29
        "?",    "!",    "[",    "]",    "e",    "n",    "@",    "x",    "f",    "(",    // 30-39
        ")",    "r",    "`",    "'",    "[44]", "[45]", "[46]", "[47]", "[48]", "[49]", // 40-49
        "[50]", "[51]", "[52]", "[53]", "[54]", "[55]", "[56]", "[57]", "[58]", "[59]", // 50-59
        "[60]", "[61]", "[62]", "[63]",                                                 // 60-63
    };
    return (type >= 0 && type < 64) ? kMnemonics[type] : nullptr;
}

void WFDBAnnotationSeekBegin(WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr || !SourceIsOpen(pHeader->Reserved.AnnotationSource)) {
        return;
    }
    WFDB_BYTE_SOURCE& source = pHeader->Reserved.AnnotationSource;
    if (!SourceSeek(source, 0) || !StartStream(source, pHeader->Reserved.Annotation)) {
        pHeader->Reserved.Annotation.Word = 0;
    }
}

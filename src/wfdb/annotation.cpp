// MIT-format annotation reader.
#include "wfdb/annotation.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/file_util.h"

namespace {

// Pseudo-annotation codes: words that belong to the annotation before them.
enum {
    kNote = 22, // a comment annotation; at time 0 with sub-type 0, a line of the definition table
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

// The low 8 bits of a 10-bit field as a signed byte, as WFDB keeps a
// sub-type and a number.
int16_t SignedByte(uint16_t field)
{
    return static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(field & 0xFF)));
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
            pAnnotation->Number = SignedByte(field);
        }
        return true;
    case kSubType:
        if (pAnnotation != nullptr) {
            pAnnotation->SubType = SignedByte(field);
        }
        return true;
    case kChannel:
        state.Channel = field;
        if (pAnnotation != nullptr) {
            pAnnotation->Channel = field & 0xFF;
        }
        return true;
    default: { // kAuxText: a byte count, the text padded to an even count
        unsigned char text[256];
        const size_t length = field & 0xFF;
        if (!SourceRead(source, text, length + (length & 1))) {
            return false;
        }
        if (pAnnotation != nullptr) {
            memcpy(pAnnotation->AuxText, text, length);
            pAnnotation->AuxText[length] = '\0';
            pAnnotation->AuxLength = static_cast<uint16_t>(length);
            pAnnotation->HasAux = true;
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
    state.Leading = true;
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
    // The old stream's seek index goes with it.
    free(pHeader->Reserved.AnnotationMarks);
    pHeader->Reserved.AnnotationMarks = nullptr;
    pHeader->Reserved.AnnotationMarkCount = 0;
    pHeader->Reserved.AnnotationMarkRoom = 0;
    pHeader->Reserved.AnnotationSinceMark = 0;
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

namespace {

// Reads the next annotation as stored: its time in the file's ticks.
WFDB_ANNOTATION_READ ReadStoredAnnotation(WFDB_BYTE_SOURCE& source, WFDB_ANNOTATION_STATE& state,
                                          WFDB_ANNOTATION* pAnnotation)
{
    if (state.Word == 0) {
        return WFDB_ANNOTATION_END;
    }
    memset(pAnnotation, 0, sizeof(*pAnnotation));
    state.Time += WordField(state.Word);
    pAnnotation->Type = static_cast<uint8_t>(WordCode(state.Word));
    pAnnotation->Ticks = state.Time;
    pAnnotation->Number = SignedByte(state.Number);
    pAnnotation->Channel = state.Channel & 0xFF;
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

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Takes one note of the definition table: "## time resolution: F", or
// "CODE MNEMONIC [description]"; other notes say nothing to the reader.
void TakeDefinition(WFDB_ANNOTATION_STATE& state, const char* text)
{
    static const char kResolution[] = "## time resolution:";
    if (strncmp(text, kResolution, sizeof kResolution - 1) == 0) {
        char* end = nullptr;
        const double resolution = strtod(text + sizeof kResolution - 1, &end);
        if (end != text + sizeof kResolution - 1 && resolution > 0 && resolution < 1e12) {
            state.Resolution = resolution;
        }
        return;
    }
    const char* p = text;
    int code = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) {
        code = code * 10 + (*p++ - '0');
        ++digits;
    }
    if (digits == 0 || !IsBlank(*p) || code < 1 || code >= kSkip) {
        return;
    }
    while (IsBlank(*p)) {
        ++p;
    }
    size_t length = 0;
    while (p[length] != '\0' && !IsBlank(p[length])) {
        ++length;
    }
    if (length == 0) {
        return;
    }
    char* label = state.Labels[code];
    const size_t kept = length < sizeof state.Labels[0] - 1 ? length : sizeof state.Labels[0] - 1;
    memcpy(label, p, kept);
    label[kept] = '\0';
}

// A leading annotation that the definition table holds: a NOTE with sub-type
// 0 at time 0, or the null annotation at time 0 that closes the table (a
// note at 0 after it is delivered).
bool IsTableEntry(const WFDB_ANNOTATION& annotation)
{
    return annotation.Ticks == 0 && (annotation.Type == 0 || (annotation.Type == kNote && annotation.SubType == 0));
}

// A time in the file's ticks as a frame of the record.
uint32_t FrameOfTick(const WFDB_HEADER* pHeader, uint32_t ticks)
{
    const WFDB_ANNOTATION_STATE& state = pHeader->Reserved.Annotation;
    const double rate = static_cast<double>(pHeader->SamplingFrequency);
    if (state.Resolution > 0 && rate > 0 && state.Resolution != rate) {
        // As WFDB converts: the tick at the record's rate, rounded half up.
        const double frame = std::floor(static_cast<double>(ticks) * (rate / state.Resolution) + 0.5);
        return frame < 4294967295.0 ? static_cast<uint32_t>(frame) : UINT32_MAX;
    }
    return ticks;
}

} // namespace

WFDB_ANNOTATION_READ WFDBReadAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation)
{
    if (pHeader == nullptr || pAnnotation == nullptr || !SourceIsOpen(pHeader->Reserved.AnnotationSource)) {
        return WFDB_ANNOTATION_END;
    }
    WFDB_BYTE_SOURCE& source = pHeader->Reserved.AnnotationSource;
    WFDB_ANNOTATION_STATE& state = pHeader->Reserved.Annotation;
    for (;;) {
        const WFDB_ANNOTATION_READ result = ReadStoredAnnotation(source, state, pAnnotation);
        if (result != WFDB_ANNOTATION_DELIVERED) {
            if (result != WFDB_ANNOTATION_END) {
                state.Damage = static_cast<uint8_t>(result);
            }
            return result;
        }
        if (state.Leading && IsTableEntry(*pAnnotation)) {
            if (pAnnotation->Type == kNote) {
                TakeDefinition(state, pAnnotation->AuxText);
            } else {
                state.Leading = false; // the null annotation closes the table
            }
            continue;
        }
        state.Leading = false;
        break;
    }
    pAnnotation->Time = FrameOfTick(pHeader, pAnnotation->Ticks);
    return WFDB_ANNOTATION_DELIVERED;
}

WFDB_ANNOTATION_READ WFDBAnnotationDamage(const WFDB_HEADER* pHeader, uint32_t* frame)
{
    if (pHeader == nullptr || pHeader->Reserved.Annotation.Damage == 0) {
        return WFDB_ANNOTATION_DELIVERED;
    }
    if (frame != nullptr) {
        *frame = FrameOfTick(pHeader, pHeader->Reserved.Annotation.Time);
    }
    return static_cast<WFDB_ANNOTATION_READ>(pHeader->Reserved.Annotation.Damage);
}

bool WFDBNextAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation)
{
    return WFDBReadAnnotation(pHeader, pAnnotation) == WFDB_ANNOTATION_DELIVERED;
}

const char* WFDBAnnotationMnemonic(int type)
{
    // Codes 1 to 43 of the published table; 0 is the null annotation, which
    // has no mnemonic; the others are undefined and print as their number in
    // brackets.
    static const char* const kMnemonics[64] = {
        "",     "N",    "L",    "R",    "a",    "V",    "F",    "J",    "A",    "S",    // 0-9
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
    WFDB_ANNOTATION_STATE& state = pHeader->Reserved.Annotation;
    // The table read before stays known (the stream reads it again): a mark
    // of the seek index starts after it.
    const double resolution = state.Resolution;
    char labels[64][16];
    memcpy(labels, state.Labels, sizeof labels);
    if (!SourceSeek(source, 0) || !StartStream(source, state)) {
        state.Word = 0;
        state.Damage = WFDB_ANNOTATION_NO_END_WORD;
    }
    state.Resolution = resolution;
    memcpy(state.Labels, labels, sizeof labels);
}

namespace {

constexpr int32_t kMarkEvery = 256; // annotations between two marks of the seek index

// The frame of the annotation that the stream delivers next.
uint32_t NextFrame(const WFDB_HEADER* pHeader)
{
    const WFDB_ANNOTATION_STATE& state = pHeader->Reserved.Annotation;
    return FrameOfTick(pHeader, state.Time + WordField(state.Word));
}

// Goes past the next annotation (after the definition table) without
// delivering it. False when the stream ends.
bool SkipAnnotation(WFDB_BYTE_SOURCE& source, WFDB_ANNOTATION_STATE& state)
{
    state.Time += WordField(state.Word);
    for (;;) {
        uint16_t word;
        if (!ReadWord(source, word)) {
            state.Word = 0;
            state.Damage = WFDB_ANNOTATION_NO_END_WORD;
            return false;
        }
        if (word == 0 || WordCode(word) < kSkip) {
            state.Word = word;
            return word != 0;
        }
        if (!ApplyPseudoWord(source, state, word, nullptr)) {
            state.Word = 0;
            state.Damage = WordCode(word) == kSkip ? WFDB_ANNOTATION_CUT_SKIP : WFDB_ANNOTATION_CUT_TEXT;
            return false;
        }
    }
}

// Marks the stream's place in the index when it lies kMarkEvery annotations
// past the last mark (the index grows only at its end: it is built once).
void MarkPlace(WFDB_READER_STATE& reader)
{
    const WFDB_ANNOTATION_STATE& state = reader.Annotation;
    const int64_t offset = SourcePosition(reader.AnnotationSource);
    const int32_t count = reader.AnnotationMarkCount;
    if (state.Leading || state.Word == 0 || offset < 0 ||
        (count > 0 && offset <= reader.AnnotationMarks[count - 1].Offset)) {
        return;
    }
    if (count > 0 && ++reader.AnnotationSinceMark < kMarkEvery) {
        return;
    }
    if (count == reader.AnnotationMarkRoom) {
        const int32_t room = count == 0 ? 64 : count * 2;
        void* grown = realloc(reader.AnnotationMarks, static_cast<size_t>(room) * sizeof(WFDB_ANNOTATION_MARK));
        if (grown == nullptr) {
            return; // the seek reads on without a mark
        }
        reader.AnnotationMarks = static_cast<WFDB_ANNOTATION_MARK*>(grown);
        reader.AnnotationMarkRoom = room;
    }
    reader.AnnotationMarks[count] = {offset, state.Time, state.Word, state.Channel, state.Number};
    reader.AnnotationMarkCount = count + 1;
    reader.AnnotationSinceMark = 0;
}

// The frame of the annotation after mark.
uint32_t MarkFrame(const WFDB_HEADER* pHeader, const WFDB_ANNOTATION_MARK& mark)
{
    return FrameOfTick(pHeader, mark.Time + WordField(mark.Word));
}

} // namespace

void WFDBAnnotationSeekFrame(WFDB_HEADER* pHeader, int64_t frame)
{
    if (pHeader == nullptr || !SourceIsOpen(pHeader->Reserved.AnnotationSource)) {
        return;
    }
    WFDB_READER_STATE& reader = pHeader->Reserved;
    WFDB_BYTE_SOURCE& source = reader.AnnotationSource;
    WFDB_ANNOTATION_STATE& state = reader.Annotation;
    // The last mark before frame; the stream starts over there unless it
    // already stands between that mark and frame.
    int32_t lo = 0;
    int32_t hi = reader.AnnotationMarkCount;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (static_cast<int64_t>(MarkFrame(pHeader, reader.AnnotationMarks[mid])) < frame) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    const WFDB_ANNOTATION_MARK* mark = lo > 0 ? &reader.AnnotationMarks[lo - 1] : nullptr;
    const int64_t at = SourcePosition(source);
    const bool onTheWay = !state.Leading && state.Word != 0 && static_cast<int64_t>(NextFrame(pHeader)) < frame &&
                          (mark == nullptr || at >= mark->Offset);
    if (!onTheWay) {
        if (mark == nullptr || !SourceSeek(source, mark->Offset)) {
            WFDBAnnotationSeekBegin(pHeader);
        } else {
            state.Word = mark->Word;
            state.Time = mark->Time;
            state.Channel = mark->Channel;
            state.Number = mark->Number;
            state.Leading = false;
            state.Damage = 0;
            // Counted from this mark again; marks are added past the last only.
            reader.AnnotationSinceMark = 0;
        }
    }
    // The definition table: read through the stream's own reader, and the
    // first annotation after it left to deliver when it is at frame or later.
    if (state.Leading && state.Word != 0) {
        const WFDB_ANNOTATION_STATE before = state;
        const int64_t offset = SourcePosition(source);
        WFDB_ANNOTATION annotation;
        if (WFDBReadAnnotation(pHeader, &annotation) != WFDB_ANNOTATION_DELIVERED) {
            return;
        }
        if (static_cast<int64_t>(annotation.Time) >= frame) {
            const double resolution = state.Resolution;
            char labels[64][16];
            memcpy(labels, state.Labels, sizeof labels);
            if (SourceSeek(source, offset)) {
                state = before;
            } else {
                state.Word = 0;
            }
            state.Resolution = resolution;
            memcpy(state.Labels, labels, sizeof labels);
            return;
        }
        MarkPlace(reader);
    }
    while (state.Word != 0 && static_cast<int64_t>(NextFrame(pHeader)) < frame && SkipAnnotation(source, state)) {
        MarkPlace(reader);
    }
}

const char* WFDBAnnotationLabel(const WFDB_HEADER* pHeader, int type)
{
    if (pHeader != nullptr && type > 0 && type < kSkip && pHeader->Reserved.Annotation.Labels[type][0] != '\0') {
        return pHeader->Reserved.Annotation.Labels[type];
    }
    return WFDBAnnotationMnemonic(type);
}

double WFDBAnnotationResolution(const WFDB_HEADER* pHeader)
{
    if (pHeader == nullptr || !SourceIsOpen(pHeader->Reserved.AnnotationSource)) {
        return 0;
    }
    return pHeader->Reserved.Annotation.Resolution;
}

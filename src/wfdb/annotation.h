// Reader of WFDB annotation files (MIT format): a stream of 16-bit words, low
// byte first; the top 6 bits of a word are its type A, the low 10 bits its
// field I. A word 0 ends the stream; A 0..58 is an annotation I frames after
// the previous one; A 59 (skip) adds the 32-bit interval in the next four
// bytes (high-order word first, each word low byte first) to the running
// time; A 60, 61, 62 set the number, sub-type and channel; A 63 carries an
// auxiliary text of I & 0xFF bytes (padded to an even count). The words with
// A 59..63 belong to the annotation before them.
//
// Threads: the stream position is kept with the header, so several records'
// annotations may be read at once; one header by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wfdb/header.h"

// One annotation.
struct WFDB_ANNOTATION {
    uint32_t Time;      // frame number from the start of the record
    uint8_t Type;       // annotation type code A
    uint8_t Reserved;   // always 0
    uint16_t SubType;   // from a sub-type word of this annotation; 0 if none
    uint16_t Channel;   // current channel
    uint16_t Number;    // current annotation number
    char AuxText[32];   // auxiliary text, at most 31 characters; empty if none
};

// Opens the annotation file pFilePath for the record and reads its first
// word; the stream then starts at the first annotation. Words 59..63 before
// the first annotation set the running time, number and channel (a sub-type
// or text there has no annotation and is dropped). True when the file is open
// and its first annotation word was read (a file whose first word is the end
// word opens, and delivers nothing). False for a null header, a file that
// cannot be opened, is empty or ends before its first annotation word; the
// header then keeps the annotation file it had (a successful open replaces
// and closes it).
bool WFDBLoadAnnotation(const char* pFilePath, WFDB_HEADER* pHeader);

// As WFDBLoadAnnotation, reading the annotation bytes from data (size bytes,
// kept alive by the caller while they are read).
bool WFDBAttachAnnotationData(WFDB_HEADER* pHeader, const unsigned char* data, size_t size);

// Delivers the next annotation into pAnnotation. True when one was delivered;
// false for a null argument, a header without annotations, after the end
// word, or when the data ends before the annotation is complete (no end word,
// a cut skip interval or text); the annotation being built is then not
// delivered.
bool WFDBNextAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation);

// What one read of the annotation stream gave.
enum WFDB_ANNOTATION_READ {
    WFDB_ANNOTATION_DELIVERED = 0, // pAnnotation holds the next annotation
    WFDB_ANNOTATION_END,           // the end word was read before; also a null argument or no annotations
    WFDB_ANNOTATION_NO_END_WORD,   // the data ends where a word should follow: the end word is missing
    WFDB_ANNOTATION_CUT_SKIP,      // the data ends inside the interval of a skip word
    WFDB_ANNOTATION_CUT_TEXT,      // the data ends inside an auxiliary text
};

// As WFDBNextAnnotation, telling an orderly end from data that ends too
// early. After any result but WFDB_ANNOTATION_DELIVERED the stream has ended
// (later reads give WFDB_ANNOTATION_END) until it is started over.
WFDB_ANNOTATION_READ WFDBReadAnnotation(WFDB_HEADER* pHeader, WFDB_ANNOTATION* pAnnotation);

// The mnemonic of annotation type code type, as the WFDB tools print it:
// "N" normal beat (1), "V" premature ventricular contraction (5), "+" rhythm
// change (28), ... per the published table of annotation codes 1 to 43;
// "[15]" and the like for the codes 0 to 63 that the table leaves undefined.
// Null for a code above 63, which no annotation word can carry. The strings
// are constants.
const char* WFDBAnnotationMnemonic(int type);

// Starts the stream over from its first annotation, as after opening. Does
// nothing for a null header or one without annotations.
void WFDBAnnotationSeekBegin(WFDB_HEADER* pHeader);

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

// One annotation, with its fields as WFDB keeps them: the sub-type and the
// number are the low 8 bits of their 10-bit words taken as signed (0x3FF is
// -1, 0x380 -128), the channel the low 8 bits unsigned (0x3FF is 255).
struct WFDB_ANNOTATION {
    uint32_t Time;      // frame number of the record (the file's ticks at the record's rate)
    uint8_t Type;       // annotation type code A
    uint8_t Reserved;   // always 0
    int16_t SubType;    // from a sub-type word of this annotation, -128..127; 0 if none
    uint16_t Channel;   // current channel, 0..255
    int16_t Number;     // current annotation number, -128..127
    uint32_t Ticks;     // time in the file's own resolution; Time when the file gives none
    uint16_t AuxLength; // bytes of the auxiliary text as stored (0..255, NULs included)
    bool HasAux;        // an auxiliary-text word came with it (it may hold 0 bytes)
    char AuxText[256];  // the stored bytes of the text and a NUL; empty if none
};

// The stream delivers what rdann lists. The file's definition table, the
// NOTE annotations (type 22, sub-type 0) at time 0 before any other
// annotation, is read, not delivered: a "## time resolution: F" note sets
// the ticks per second of the file's times, which are then given as frames
// of the record (tick x record rate / F, rounded half up; the record's rate
// is the header's SamplingFrequency), and a note "CODE MNEMONIC
// [description]" (CODE 1..58) gives the code its own mnemonic
// (WFDBAnnotationLabel). The null annotation (type 0) at time 0 that closes
// the table is not delivered either; the annotations after it all are.
//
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

// How the stream ended short since it was last started (opened, started
// over or sought), whether a read or a seek's reading met it:
// WFDB_ANNOTATION_NO_END_WORD, _CUT_SKIP or _CUT_TEXT, with *frame (when not
// null) the frame of the annotation the data ended in;
// WFDB_ANNOTATION_DELIVERED while the stream has met no damage (an orderly
// end is none). Data past where the stream was read is not looked at.
WFDB_ANNOTATION_READ WFDBAnnotationDamage(const WFDB_HEADER* pHeader, uint32_t* frame);

// The mnemonic of annotation type code type, as the WFDB tools print it:
// "N" normal beat (1), "V" premature ventricular contraction (5), "+" rhythm
// change (28), ... per the published table of annotation codes 1 to 43;
// "" for 0 (the null annotation); "[15]" and the like for the codes up to
// 63 that the table leaves undefined.
// Null for a code above 63, which no annotation word can carry. The strings
// are constants.
const char* WFDBAnnotationMnemonic(int type);

// The mnemonic that type has in the header's annotation stream: the file's
// own definition when it gives one (the table is read with the stream's
// first annotation), else WFDBAnnotationMnemonic(type).
const char* WFDBAnnotationLabel(const WFDB_HEADER* pHeader, int type);

// Ticks per second of the annotation times as the file stores them (its
// "## time resolution" note), or 0 when it gives none (ticks are frames) or
// the header has no annotations.
double WFDBAnnotationResolution(const WFDB_HEADER* pHeader);

// Starts the stream over from its first annotation, as after opening. Does
// nothing for a null header or one without annotations.
void WFDBAnnotationSeekBegin(WFDB_HEADER* pHeader);

// Positions the stream at its first annotation at frame or later (frames of
// the record, as delivered), in a stream whose times do not go back, as
// WFDB writes them: the stream then delivers what a read from its start
// delivers from there on. The stream keeps a seek index: a mark every 256
// annotations, taken as a seek first reads past them, so that the index is
// built once, by the first seek far into the file, and later seeks read at
// most 256 annotations before their frame. A seek that the stream already
// stands before reads on from where it is. At the end of the stream when no
// annotation lies at frame or later (or the data ends first). Does nothing
// for a null header or one without annotations.
void WFDBAnnotationSeekFrame(WFDB_HEADER* pHeader, int64_t frame);

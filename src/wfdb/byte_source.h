// The toolkit's block reader: the bytes of a signal or annotation file, read
// from an open file in large blocks or taken from a buffer in memory, from a
// start offset on. Readers decode samples and words straight from the block,
// so a whole record costs a few dozen reads however it is consumed.
//
// Private to the WFDB toolkit. One source is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bytes read from a file per block.
#define WFDB_BLOCK_SIZE 65536u

struct WFDB_BYTE_SOURCE {
    FILE* File;                 // open file (owned), or null for memory or none
    const unsigned char* Data;  // memory source (the caller's), or null
    size_t DataSize;
    unsigned char* Block;       // read buffer of WFDB_BLOCK_SIZE bytes (file only)
    const unsigned char* Next;  // first unread byte
    const unsigned char* End;   // end of the bytes at hand
    int64_t Start;              // offset of byte 0 in the file or buffer
    int64_t Size;               // bytes from Start to the end of the data; -1 when not known
    int64_t BlockOffset;        // file: offset (from Start) of the byte at Block
};

// True when the source has a file or a buffer.
inline bool SourceIsOpen(const WFDB_BYTE_SOURCE& source)
{
    return source.File != nullptr || source.Data != nullptr;
}

// Makes source read the open file (taking ownership) from byte start on, at
// its first byte; Size is what the file holds after start (0 when it is
// shorter, -1 when its end cannot be found). False when the block cannot be
// allocated or the file cannot be positioned; the file is then closed and
// source is left closed.
bool SourceOpenFile(WFDB_BYTE_SOURCE& source, FILE* file, int64_t start);

// Makes source read data[start, size) (the caller keeps data alive while the
// source is used); a start beyond size reads as an empty source. False for a
// null buffer of nonzero size or a negative start.
bool SourceOpenMemory(WFDB_BYTE_SOURCE& source, const unsigned char* data, size_t size, int64_t start);

// Closes the file and releases the block; source becomes all zero.
void SourceClose(WFDB_BYTE_SOURCE& source);

// Makes at least want bytes available at source.Next, reading the next block
// from the file as needed. Returns the number of bytes at hand afterwards,
// which is below want only at the end of the data (or on a read error).
size_t SourceFill(WFDB_BYTE_SOURCE& source, size_t want);

// Offset (from the source's start) of the next byte a read takes; for a
// buffer positioned beyond its end, the buffer's size less the start (at
// least 0). 0 for a closed source.
int64_t SourcePosition(const WFDB_BYTE_SOURCE& source);

// Positions source at byte offset (counted from its start). True when the
// position was set; false for a negative offset, a closed source or a failed
// file seek. A position beyond the end is allowed; reads there find nothing.
bool SourceSeek(WFDB_BYTE_SOURCE& source, int64_t offset);

// Copies n bytes to out and consumes them. False, consuming what there was,
// when fewer than n remain.
bool SourceRead(WFDB_BYTE_SOURCE& source, unsigned char* out, size_t n);

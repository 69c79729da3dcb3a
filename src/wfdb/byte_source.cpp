// Block reads of signal and annotation bytes.
#include "wfdb/byte_source.h"

#include <cstdlib>
#include <cstring>

bool SourceOpenFile(WFDB_BYTE_SOURCE& source, FILE* file, int64_t start)
{
    // Zeroing the source first leaves it closed on every failure path below, because File and Data
    // stay null.
    memset(&source, 0, sizeof(source));
    if (file == nullptr) {
        return false;
    }
    // The reader's own block is the buffer; stdio's would copy every byte twice.
    setvbuf(file, nullptr, _IONBF, 0);
    unsigned char* block = static_cast<unsigned char*>(malloc(WFDB_BLOCK_SIZE));
    int64_t fileSize = -1;
    // When the end cannot be found, fileSize stays -1 and the open goes on, with Size reported as
    // not known.
    if (fseeko(file, 0, SEEK_END) == 0) {
        fileSize = static_cast<int64_t>(ftello(file));
    }
    if (block == nullptr || start < 0 || fseeko(file, static_cast<off_t>(start), SEEK_SET) != 0) {
        free(block);
        fclose(file);
        return false;
    }
    source.File = file;
    source.Block = block;
    // Next equal to End means no bytes are at hand, so the first SourceFill reads from the file.
    source.Next = block;
    source.End = block;
    source.Start = start;
    source.Size = fileSize < 0 ? -1 : (fileSize > start ? fileSize - start : 0);
    return true;
}

bool SourceOpenMemory(WFDB_BYTE_SOURCE& source, const unsigned char* data, size_t size, int64_t start)
{
    static const unsigned char kEmpty = 0;
    memset(&source, 0, sizeof(source));
    if (data == nullptr && size == 0) {
        data = &kEmpty; // an empty buffer is an empty file
    }
    if (data == nullptr || start < 0) {
        return false;
    }
    source.Data = data;
    source.DataSize = size;
    source.Start = start;
    // With size 100 and start 30, Size is 70 and Next is data + 30. With start 100 or more, Size
    // is 0 and Next is End, so no pointer beyond the buffer is formed.
    source.Size = static_cast<uint64_t>(start) < size ? static_cast<int64_t>(size) - start : 0;
    source.End = data + size;
    source.Next = static_cast<uint64_t>(start) < size ? data + start : source.End;
    return true;
}

void SourceClose(WFDB_BYTE_SOURCE& source)
{
    if (source.File != nullptr) {
        fclose(source.File);
    }
    free(source.Block);
    memset(&source, 0, sizeof(source));
}

size_t SourceFill(WFDB_BYTE_SOURCE& source, size_t want)
{
    size_t have = static_cast<size_t>(source.End - source.Next);
    if (have >= want || source.File == nullptr) {
        return have;
    }
    if (want > WFDB_BLOCK_SIZE) {
        want = WFDB_BLOCK_SIZE;
    }
    // BlockOffset takes in the consumed bytes before Next goes back to Block; in the other order
    // SourcePosition would lose them. With 65535 bytes consumed and 1 left, BlockOffset grows by
    // 65535 and the last byte moves to the front, so a word split between two blocks is read
    // whole.
    source.BlockOffset += source.Next - source.Block;
    memmove(source.Block, source.Next, have);
    source.Next = source.Block;
    while (have < want) {
        // Asks for all the free space in the block, not just want, so that small requests seldom
        // reach the file.
        const size_t got = fread(source.Block + have, 1, WFDB_BLOCK_SIZE - have, source.File);
        if (got == 0) {
            break;
        }
        have += got;
    }
    source.End = source.Block + have;
    return have;
}

int64_t SourcePosition(const WFDB_BYTE_SOURCE& source)
{
    if (source.File != nullptr) {
        return source.BlockOffset + (source.Next - source.Block);
    }
    if (source.Data == nullptr) {
        return 0;
    }
    const int64_t position = (source.Next - source.Data) - source.Start;
    // A start beyond the buffer's size puts Next at End, which lies before Start; the negative
    // difference is reported as 0.
    return position < 0 ? 0 : position;
}

bool SourceSeek(WFDB_BYTE_SOURCE& source, int64_t offset)
{
    if (offset < 0 || !SourceIsOpen(source)) {
        return false;
    }
    if (source.File != nullptr) {
        if (fseeko(source.File, static_cast<off_t>(source.Start + offset), SEEK_SET) != 0) {
            return false;
        }
        // The bytes at hand belong to the old position, so the block is emptied and the next fill
        // reads at the new one.
        source.Next = source.Block;
        source.End = source.Block;
        source.BlockOffset = offset;
        return true;
    }
    const uint64_t at = static_cast<uint64_t>(source.Start) + static_cast<uint64_t>(offset);
    source.Next = at < source.DataSize ? source.Data + at : source.End;
    return true;
}

bool SourceRead(WFDB_BYTE_SOURCE& source, unsigned char* out, size_t n)
{
    while (n > 0) {
        // SourceFill holds at most one block of a file, so a longer read takes several rounds:
        // 100000 bytes come as 65536 and then 34464.
        const size_t have = SourceFill(source, n);
        if (have == 0) {
            return false;
        }
        const size_t take = have < n ? have : n;
        memcpy(out, source.Next, take);
        source.Next += take;
        out += take;
        n -= take;
    }
    return true;
}

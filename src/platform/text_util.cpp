// Line and token walking over text in memory.
#include "platform/text_util.h"

#include <cstring>

#include "platform/path_util.h"

bool ReadTextLine(const unsigned char*& pos, const unsigned char* end, char* out, unsigned int outSize)
{
    if (out == nullptr || outSize == 0) {
        return false;
    }
    // Zeroing the whole buffer supplies the terminator: at most outSize - 1 characters are stored
    // below.
    memset(out, 0, outSize);
    if (pos == nullptr || end == nullptr) {
        return false;
    }
    while (pos < end) {
        unsigned int stored = 0;
        bool content = false;
        while (pos < end && *pos != '\r' && *pos != '\n') {
            const unsigned char c = *pos++;
            // Dropped characters count as content too. With outSize 4, a line of five spaces and
            // an "x" is returned as true, with out empty after the trim.
            content = content || !IsWhiteSpace(c);
            if (stored < outSize - 1) {
                out[stored++] = static_cast<char>(c);
            }
        }
        if (content) {
            StringTrimRight(out);
            return true;
        }
        memset(out, 0, stored);
        if (pos < end) {
            ++pos; // one line end; a CR LF pair reads as a line and an empty line
        }
    }
    return false;
}

bool ReadTextLine(unsigned char*& pos, unsigned char* end, char* out, unsigned int outSize)
{
    const unsigned char* readPos = pos;
    const bool result = ReadTextLine(readPos, static_cast<const unsigned char*>(end), out, outSize);
    // The distance read is added to the caller's pointer, which avoids casting const away.
    pos += readPos - pos;
    return result;
}

void StringToken(const char* text, const char* delimiters, std::vector<std::string>& list)
{
    if (text == nullptr || delimiters == nullptr) {
        return;
    }
    const char* p = text;
    while (*p != '\0') {
        p += strspn(p, delimiters);
        // After trailing delimiters the length is 0, so no empty token is added: ",a,,b," split at
        // "," gives a and b. An empty delimiter set yields the whole text as one token.
        const size_t length = strcspn(p, delimiters);
        if (length > 0) {
            list.emplace_back(p, length);
        }
        p += length;
    }
}

int ToInt16(int v)
{
    // Higher bits are dropped before the sign is worked out: 65535 gives -1, and 70000 gives 4464.
    const int low = v & 0xFFFF;
    return low < 32768 ? low : low - 65536;
}

// AHA text records to format-212 WFDB records, and the record-writing helpers
// the toolkit shares. The header follows the signal file, with the initial
// values and checksums of the values the signal file holds.
#include "wfdb/aha2mit.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/file_util.h"
#include "platform/path_util.h"

namespace {

// Bytes read from the input per block.
constexpr size_t kInputBlock = 65536;
// Output files are written through a buffer of this size.
constexpr size_t kOutputBuffer = 65536;

// Reads an optional run of blanks and a decimal integer at *p (before end),
// saturated to the 32-bit range; advances *p past it. False without digits.
bool ParseInteger(const char*& p, const char* end, int32_t* value)
{
    while (p < end && IsWhiteSpace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || *p < '0' || *p > '9') {
        return false;
    }
    int64_t magnitude = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (magnitude <= INT64_C(1) << 32) {
            magnitude = magnitude * 10 + (*p - '0');
        }
        ++p;
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) {
        signedValue = INT32_MAX;
    } else if (signedValue < INT32_MIN) {
        signedValue = INT32_MIN;
    }
    *value = static_cast<int32_t>(signedValue);
    return true;
}

// Hands a complete line to the parser and the sink.
bool DeliverLine(AHA_TEXT_READER& reader, AHA_PAIR_SINK sink, void* context)
{
    const size_t stored = reader.Length < AHA_LINE_SIZE - 1 ? reader.Length : AHA_LINE_SIZE - 1;
    reader.Length = 0;
    int32_t a = 0;
    int32_t b = 0;
    if (!AHAParseLine(reader.Line, stored, &a, &b)) {
        reader.Failed = true;
        return false;
    }
    if (reader.Lines == 0) {
        reader.First[0] = a;
        reader.First[1] = b;
    }
    if (reader.Lines == LONG_MAX || (sink != nullptr && !sink(context, a, b))) {
        reader.Failed = true;
        return false;
    }
    ++reader.Lines;
    return true;
}

// The signal file being written by the converter, and the checks of its
// two signals.
struct SIGNAL_SINK {
    FILE* File;
    WFDB_SIGNAL_CHECK Check[2];
};

bool WritePair(void* context, int32_t a, int32_t b)
{
    SIGNAL_SINK* sink = static_cast<SIGNAL_SINK*>(context);
    unsigned char bytes[3];
    PackFormat212(a, b, bytes);
    WFDBCheckSample(sink->Check[0], Format212Value(a));
    WFDBCheckSample(sink->Check[1], Format212Value(b));
    return fwrite(bytes, 1, sizeof bytes, sink->File) == sizeof bytes;
}

// Reads the whole input through the reader; true when every line converted.
bool ConvertStream(FILE* input, AHA_TEXT_READER& reader, AHA_PAIR_SINK sink, void* context)
{
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kInputBlock]);
    if (!block) {
        return false;
    }
    AHATextBegin(reader);
    size_t got = 0;
    while ((got = fread(block.get(), 1, kInputBlock, input)) > 0) {
        if (!AHATextFeed(reader, block.get(), got, sink, context)) {
            return false;
        }
    }
    return !ferror(input) && AHATextFinish(reader, sink, context);
}

// The header of a converted record.
bool WriteAHAHeader(const char* path, const char* name, const AHA_TEXT_READER& reader, const SIGNAL_SINK& sink)
{
    WFDB_OUTPUT_FILE file;
    if (!WFDBCreateOutputFile(file, path, false)) {
        return false;
    }
    fprintf(file.File, "%s %ld %ld %ld\n", name, 2L, static_cast<long>(AHA_SAMPLING_FREQUENCY), reader.Lines);
    for (int i = 0; i < 2; ++i) {
        fprintf(file.File, "%s.dat 212 %d(0) 12 0 %d %d 0 ECG%d\n", name, AHA_ADC_GAIN,
                static_cast<int>(sink.Check[i].InitialValue), static_cast<int>(WFDBChecksum(sink.Check[i])), i);
    }
    return WFDBCloseOutputFile(file);
}

} // namespace

bool AHAParseLine(const char* line, size_t length, int32_t* a, int32_t* b)
{
    if (line == nullptr || a == nullptr || b == nullptr) {
        return false;
    }
    const char* p = line;
    const char* end = line + length;
    int32_t first = 0;
    int32_t second = 0;
    // The separators and the quote follow their number directly; the label
    // is any one character after the quote.
    if (!ParseInteger(p, end, &first) || p == end || *p++ != ',' || !ParseInteger(p, end, &second) || p == end ||
        *p++ != ',' || p == end || *p++ != '"' || p == end) {
        return false;
    }
    *a = first;
    *b = second;
    return true;
}

void AHATextBegin(AHA_TEXT_READER& reader)
{
    memset(&reader, 0, sizeof reader);
}

bool AHATextFeed(AHA_TEXT_READER& reader, const unsigned char* data, size_t size, AHA_PAIR_SINK sink, void* context)
{
    if (reader.Failed || (data == nullptr && size > 0)) {
        reader.Failed = true;
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n') {
            if (reader.Length > 0 && !DeliverLine(reader, sink, context)) {
                return false;
            }
            continue;
        }
        if (reader.Length < AHA_LINE_SIZE - 1) {
            reader.Line[reader.Length] = c;
        }
        if (reader.Length < SIZE_MAX) {
            ++reader.Length;
        }
    }
    return true;
}

bool AHATextFinish(AHA_TEXT_READER& reader, AHA_PAIR_SINK sink, void* context)
{
    if (reader.Failed) {
        return false;
    }
    return reader.Length == 0 || DeliverLine(reader, sink, context);
}

bool ahaecg2mit(const char* filePath, const char* destFolder)
{
    const char* extension = PathFindExtension(filePath);
    if (extension == nullptr || strcmp(extension, ".txt") != 0) {
        return false;
    }
    WFDB_OUTPUT_RECORD record;
    if (!MakeOutputRecord(filePath, destFolder, &record)) {
        return false;
    }
    WFDB_FILE_PTR input(OpenInputFile(filePath));
    if (!input) {
        return false;
    }
    WFDB_OUTPUT_FILE signal;
    if (!WFDBCreateOutputFile(signal, record.SignalPath, false)) {
        return false;
    }
    AHA_TEXT_READER reader;
    SIGNAL_SINK sink{signal.File, {}};
    const bool converted = ConvertStream(input.get(), reader, WritePair, &sink);
    const bool written = WFDBFinishOutputFile(signal, converted);
    input.reset();
    // A failed conversion leaves only its temporary file, which is gone: a
    // record of that name stays as it was.
    if (!written) {
        return false;
    }
    // The header is written only after the complete signal file, so a header
    // in the folder always describes whole data.
    if (!WriteAHAHeader(record.HeaderPath, record.Name, reader, sink)) {
        remove(record.SignalPath);
        return false;
    }
    return true;
}

bool WFDBConvertAHA(const char* filePath, const char* destFolder)
{
    return ahaecg2mit(filePath, destFolder);
}

bool WFDBCreateOutputFile(WFDB_OUTPUT_FILE& out, const char* path, bool exclusive)
{
    out.File = nullptr;
    out.Exclusive = exclusive;
    out.Path[0] = '\0';
    out.Temporary[0] = '\0';
    const size_t length = path != nullptr ? strlen(path) : 0;
    if (length == 0 || length >= sizeof out.Path) {
        return false;
    }
    memcpy(out.Path, path, length + 1);
    // An exclusive name that is taken already fails at once, before any work.
    struct stat info;
    if (exclusive && lstat(path, &info) == 0) {
        return false;
    }
    // The temporary file sits beside the real one (a rename never crosses
    // file systems), under a name of its own, created new (O_EXCL never
    // follows a symbolic link).
#if defined(_WIN32)
    memcpy(out.Temporary, path, length);
    memcpy(out.Temporary + length, ".tmp-XXXXXX", 12);
    int fd = -1;
    if (_mktemp_s(out.Temporary, sizeof out.Temporary) == 0) {
        fd = _open(out.Temporary, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    }
    if (fd >= 0) {
        out.File = _fdopen(fd, "wb");
        if (out.File == nullptr) {
            _close(fd);
        }
    }
#else
    int fd = CreateFileBeside(path, out.Temporary, sizeof out.Temporary);
    if (fd >= 0) {
        out.File = fdopen(fd, "wb");
        if (out.File == nullptr) {
            close(fd);
        }
    }
#endif
    if (out.File == nullptr) {
        if (fd >= 0) {
            remove(out.Temporary);
        }
        out.Temporary[0] = '\0';
        return false;
    }
    setvbuf(out.File, nullptr, _IOFBF, kOutputBuffer);
    return true;
}

bool WFDBCloseOutputFile(WFDB_OUTPUT_FILE& out)
{
    if (out.File == nullptr) {
        return false;
    }
    const bool failed = ferror(out.File) != 0;
    bool ok = fclose(out.File) == 0 && !failed;
    out.File = nullptr;
    if (ok) {
#if defined(_WIN32)
        if (!out.Exclusive) {
            remove(out.Path);
        }
        ok = rename(out.Temporary, out.Path) == 0;
#else
        // An exclusive name is taken by a hard link, which fails when the
        // name exists (a symbolic link included); otherwise rename replaces
        // whatever the name held, a symbolic link itself and not its target.
        if (out.Exclusive) {
            ok = link(out.Temporary, out.Path) == 0;
        } else {
            ok = rename(out.Temporary, out.Path) == 0;
        }
#endif
    }
    if (!ok || out.Exclusive) {
        remove(out.Temporary);
    }
    out.Temporary[0] = '\0';
    return ok;
}

void WFDBDiscardOutputFile(WFDB_OUTPUT_FILE& out)
{
    if (out.File == nullptr) {
        return;
    }
    fclose(out.File);
    out.File = nullptr;
    remove(out.Temporary);
    out.Temporary[0] = '\0';
}

bool WFDBCopyFile(const char* from, const char* to, bool exclusive)
{
    if (from == nullptr || to == nullptr) {
        return false;
    }
    WFDB_FILE_PTR input(OpenInputFile(from));
    if (!input) {
        return false;
    }
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kInputBlock]);
    WFDB_OUTPUT_FILE output;
    if (!block || !WFDBCreateOutputFile(output, to, exclusive)) {
        return false;
    }
    bool ok = true;
    size_t got = 0;
    while (ok && (got = fread(block.get(), 1, kInputBlock, input.get())) > 0) {
        ok = fwrite(block.get(), 1, got, output.File) == got;
    }
    ok = !ferror(input.get()) && ok;
    return WFDBFinishOutputFile(output, ok);
}

bool IsWritableRecordName(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F || c == '/' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool MakeOutputRecord(const char* filePath, const char* destFolder, WFDB_OUTPUT_RECORD* record)
{
    if (filePath == nullptr || destFolder == nullptr || record == nullptr) {
        return false;
    }
    // A name longer than 15 characters is cut, as the library's record
    // names are.
    GetRecordName(filePath, record->Name, 16);
    return NameOutputRecord(destFolder, record);
}

bool NameOutputRecord(const char* destFolder, WFDB_OUTPUT_RECORD* record)
{
    char base[PULX_PATH_SIZE];
    if (!IsWritableRecordName(record->Name) || strlen(destFolder) >= sizeof base) {
        return false;
    }
    strcpy(base, destFolder);
    if (!PathAppend(base, record->Name, sizeof base)) {
        return false;
    }
    const size_t length = strlen(base);
    if (length + 4 >= PULX_PATH_SIZE) {
        return false;
    }
    memcpy(record->HeaderPath, base, length);
    memcpy(record->HeaderPath + length, ".hea", 5);
    memcpy(record->SignalPath, base, length);
    memcpy(record->SignalPath + length, ".dat", 5);
    memcpy(record->AnnotationPath, base, length);
    memcpy(record->AnnotationPath + length, ".atr", 5);
    return true;
}

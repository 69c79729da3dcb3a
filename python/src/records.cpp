// pulx._records: WFDB headers, signals and annotations read by the library's
// own readers (src/wfdb), for the Python package's rdheader, rdrecord and
// rdann. Linked with the static library: reading needs no libpulx.so.
//
// The module hands Python plain values (dicts, lists) and numpy arrays that
// it fills in place; the Python side (pulx/_wfdb.py) makes the Record and
// Annotation objects and raises the package's errors. A failure here is a
// ValueError or a FileNotFoundError whose message the Python side keeps.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "wfdb/annotation.h"
#include "wfdb/header.h"
#include "wfdb/segment.h"
#include "wfdb/signal.h"

namespace py = pybind11;

namespace {

// The invalid value of a format as it is stored (d_signal keeps it, as
// wfdb-python does); -32768 where a record has no sample at all.
int64_t StoredInvalid(int format)
{
    // For the signed widths this is the most negative number the width can hold: 12 bits give
    // -2048, 10 bits give -512. The default covers the 16-bit formats and also format 0, which has
    // no samples.
    switch (format) {
    case 80: return -128;
    case 212:
    case 2120: return -2048;
    case 310:
    case 311: return -512;
    // 24 bits, two's complement: -8388608.
    case 24: return -(1 << 23);
    case 32: return INT32_MIN;
    default: return -32768;
    }
}

// Ties a toolkit header to its own release function, so that an exception thrown halfway through
// opening or reading still frees it.
struct HeaderDeleter {
    void operator()(WFDB_HEADER* header) const { WFDBFreeHeader(header); }
};
using HeaderPtr = std::unique_ptr<WFDB_HEADER, HeaderDeleter>;

[[noreturn]] void Missing(const std::string& path)
{
    // Given a tuple, Python calls the exception type with its items as arguments, so the caller
    // gets errno, strerror and filename filled in and not just a message. The GIL must be held
    // here.
    PyErr_SetObject(PyExc_FileNotFoundError,
                    py::make_tuple(ENOENT, "No such file or directory", path).ptr());
    // error_already_set picks up the Python error that is pending, so the error has to be set
    // before this is constructed.
    throw py::error_already_set();
}

// For input that is wrong or out of range. Being noreturn, it lets callers go on after a failed
// check without an else branch.
[[noreturn]] void Refuse(const std::string& why)
{
    // pybind11 turns this C++ exception into a ValueError when it leaves the bound function.
    throw py::value_error(why);
}

// A well-formed record that uses what the readers do not read.
[[noreturn]] void Unsupported(const std::string& why)
{
    PyErr_SetString(PyExc_NotImplementedError, why.c_str());
    throw py::error_already_set();
}

// The bytes of a file, FileNotFoundError when it is not there.
std::string ReadWhole(const std::string& path, size_t limit)
{
    // The size and the kind of the file are checked before it is opened, so nothing is allocated
    // for a file that will be refused.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        Missing(path);
    }
    // A directory has no bytes to give, and opening a named pipe could block until someone writes
    // to it.
    if (!S_ISREG(info.st_mode)) {
        Refuse(path + ": not a regular file");
    }
    // The limit bounds the allocation below; a file of exactly limit bytes is still accepted.
    if (static_cast<uint64_t>(info.st_size) > limit) {
        Refuse(path + ": larger than a header can be (" + std::to_string(limit) + " bytes)");
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Refuse(path + ": " + strerror(errno));
    }
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    // At most the size seen by stat is read, so bytes added to the file since then are ignored.
    // For an empty file this reads nothing and the result is an empty string.
    const size_t got = fread(&bytes[0], 1, bytes.size(), file);
    fclose(file);
    // If the file shrank after stat, or the read failed partway, the tail would be filler NULs;
    // cutting to what arrived keeps them out of the parser.
    bytes.resize(got);
    return bytes;
}

// The part before the last slash: "data/100.hea" gives "data", and a bare "100.hea" gives an empty
// string, which Beside reads as the current directory.
std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Beside(const std::string& folder, const std::string& name)
{
    // An empty folder must not add a slash, as "/100.dat" would name a file in the root directory.
    return folder.empty() ? name : folder + "/" + name;
}

// The common first step of the header, record and signal file calls. It either returns a parsed
// header or throws, so callers need not test the result; the parser's own reason follows the path
// in the message.
WFDB_HEADER_TEXT ParseText(const std::string& path)
{
    const std::string text = ReadWhole(path, WFDB_MAX_HEADER_BYTES);
    // The length-based search sees past the first NUL, which a C string function would take for
    // the end of the text.
    if (text.find('\0') != std::string::npos) {
        Refuse(path + ": not a WFDB header (it holds NUL bytes)");
    }
    WFDB_HEADER_TEXT parsed;
    std::string why;
    if (!WFDBParseHeaderText(text.data(), text.size(), &parsed, &why)) {
        Refuse(path + ": " + why);
    }
    return parsed;
}

bool Readable(int format)
{
    // Format 0 is not in the list because it has no samples to read; OpenGroups lets it through by
    // a test of its own.
    switch (format) {
    case 8: case 16: case 24: case 32: case 61: case 80: case 160: case 212: case 310: case 311: return true;
    default: return false;
    }
}

// One signal line as the Python side's Record fields.
py::dict SignalFields(const WFDB_SIGNAL_TEXT& line, long index)
{
    // Fields that the header line may leave out become None when they were not written, so a
    // written 0 stays distinct from a missing value. Units and name get defaults instead: "mV",
    // and for an unnamed signal at index 3 "sig 3".
    const WFDB_SIGNAL& s = line.Signal;
    py::dict d;
    d["file_name"] = line.FileName;
    d["fmt"] = std::to_string(s.Format);
    d["samps_per_frame"] = s.SamplesPerFrame;
    // Both branches are wrapped in py::object because int_ and none have no common type for the
    // conditional operator.
    d["skew"] = line.SkewGiven ? py::object(py::int_(line.WrittenSkew)) : py::object(py::none());
    d["byte_offset"] = line.ByteOffsetGiven ? py::object(py::int_(s.ByteOffset)) : py::object(py::none());
    d["adc_gain"] = s.ADCGain;
    d["baseline"] = s.ADCBaseLine;
    d["units"] = line.Units.empty() ? std::string("mV") : line.Units;
    d["adc_res"] = s.ADCResolution;
    d["adc_zero"] = s.ADCZero;
    d["init_value"] = s.InitialValue;
    d["checksum"] = line.ChecksumGiven ? py::object(py::int_(s.Checksum)) : py::object(py::none());
    d["block_size"] = s.BlockSize;
    d["sig_name"] = line.Description.empty() ? "sig " + std::to_string(index) : line.Description;
    return d;
}

py::dict RecordFields(const WFDB_HEADER_TEXT& text)
{
    py::dict d;
    d["record_name"] = text.RecordName;
    d["n_sig"] = text.Signals;
    d["fs"] = text.Frequency;
    d["counter_freq"] = text.CounterFrequency > 0 ? py::object(py::float_(text.CounterFrequency)) : py::object(py::none());
    // Whether the base counter is shown depends on the counter frequency, not on its own value:
    // with a counter frequency given, a base counter of 0 is returned as 0.0, not None.
    d["base_counter"] = text.CounterFrequency > 0 ? py::object(py::float_(text.BaseCounter)) : py::object(py::none());
    // A count of 0 is passed on as None. ReadSingle handles the same case by taking the length
    // from the signal files.
    d["sig_len"] = text.Samples > 0 ? py::object(py::int_(text.Samples)) : py::object(py::none());
    d["base_time"] = text.BaseTime;
    d["base_date"] = text.BaseDate;
    d["comments"] = text.Comments;
    py::list signals;
    for (size_t i = 0; i < text.SignalLines.size(); ++i) {
        signals.append(SignalFields(text.SignalLines[i], static_cast<long>(i)));
    }
    d["signals"] = signals;
    // The list is there for single-segment records too, only empty; n_seg is what tells the kinds
    // apart, being None for them.
    py::list segments;
    for (const auto& segment : text.SegmentLines) {
        segments.append(py::make_tuple(segment.first, segment.second));
    }
    d["n_seg"] = text.Segments > 0 ? py::object(py::int_(text.Segments)) : py::object(py::none());
    d["segments"] = segments;
    return d;
}

// A header's text read from its file: what rdheader shows.
py::dict ReadHeaderFields(const std::string& path)
{
    // Works from the header text alone: no signal file or segment header is opened, so it succeeds
    // even where those are missing.
    return RecordFields(ParseText(path));
}

// ---- signals

// What one read puts out: p (frames x channels, float) or d (int64), or,
// unsmoothed, one array per channel with every sample.
struct OUTPUT {
    OUTPUT(bool physical, bool smooth, int64_t frames, size_t channels)
        : Physical(physical), Smooth(smooth), Frames(frames), Channels(channels)
    {
    }
    // The two flags choose which pointer below is in use: P or D when smooth, EP or ED when not.
    // The others stay null or empty and must not be written through.
    bool Physical;
    bool Smooth;
    int64_t Frames;
    size_t Channels;
    // Borrowed pointers into numpy buffers. The Python object that MakeOutput returns owns the
    // memory and has to live until the reading is done.
    double* P = nullptr;
    int64_t* D = nullptr;
    std::vector<double*> EP;
    std::vector<int64_t*> ED;
};

// One wanted channel of a group: its place in the group's frame and in the
// output, and its conversion.
struct TAKE {
    // With three signals of 1, 4 and 1 samples per frame the offsets are 0, 1 and 5. The struct is
    // filled by position, so a new field or a changed order must be matched in ReadSingle and
    // ReadMulti.
    int Offset;        // first sample of the signal in the group's frame
    int PerFrame;      // samples per frame
    size_t Column;     // output channel
    double Gain;
    double Baseline;
    int64_t Invalid;   // d_signal's value for an invalid sample
};

// Converts one channel of one raw frame. The frame number is counted from the start of the output,
// not of the record, and samples points to the start of the whole frame, of which this signal owns
// PerFrame values from Offset on. It touches no Python object, so it can run without the GIL.
void Put(const OUTPUT& out, const TAKE& take, int64_t frame, const int32_t* samples)
{
    const int32_t* own = samples + take.Offset;
    if (out.Smooth) {
        bool invalid = false;
        // 64 bits wide, so that adding several 32-bit samples cannot overflow.
        int64_t sum = 0;
        for (int k = 0; k < take.PerFrame; ++k) {
            // One invalid sample spoils the whole frame. The marker is still added to the sum, but
            // the sum is then not used.
            invalid = invalid || own[k] == WFDB_INVALID_SAMPLE;
            sum += own[k];
        }
        const size_t at = static_cast<size_t>(frame) * out.Channels + take.Column;
        if (out.Physical) {
            // The physical value comes from the unrounded mean: samples 100 and 103 give 101.5,
            // and with baseline 0 and gain 200 the result is 0.5075.
            const double mean = static_cast<double>(sum) / take.PerFrame;
            out.P[at] = invalid ? std::nan("") : (mean - take.Baseline) / take.Gain;
        } else {
            out.D[at] = invalid ? take.Invalid : WFDBFrameMean(sum, take.PerFrame);
        }
        return;
    }
    // Unsmoothed, each channel has an array of its own: at 4 samples per frame, frame 10 fills
    // elements 40 to 43.
    const size_t at = static_cast<size_t>(frame) * static_cast<size_t>(take.PerFrame);
    for (int k = 0; k < take.PerFrame; ++k) {
        const bool invalid = own[k] == WFDB_INVALID_SAMPLE;
        if (out.Physical) {
            // The baseline is a double, so the subtraction is done in floating point and cannot
            // overflow the sample's integer type.
            out.EP[take.Column][at + k] = invalid ? std::nan("") : (own[k] - take.Baseline) / take.Gain;
        } else {
            out.ED[take.Column][at + k] = invalid ? take.Invalid : own[k];
        }
    }
}

// Reads frames [first, first + out.Frames) of an open header into the
// channels of takes; false (with *held the frames there were) when the
// data ends first.
bool ReadFrames(WFDB_HEADER* header, int64_t first, const std::vector<TAKE>& takes, const OUTPUT& out,
                int64_t* held)
{
    *held = 0;
    // An empty range, such as one starting right at the record's end, succeeds without a seek.
    if (out.Frames == 0) {
        return true;
    }
    if (!WFDBSeekFrame(header, first)) {
        return false;
    }
    // Every signal of the file in its order, one sample per frame, in
    // physical units: the reader writes the array itself.
    bool direct = out.Smooth && out.Physical && out.Channels == static_cast<size_t>(header->NumberOfSignals) &&
                  takes.size() == out.Channels;
    // The checks hold only when the output is laid out just as the reader writes it. For two
    // one-sample signals, channels [0, 1] pass, while [1, 0] and [0, 0] fail on the offset and
    // take the general path through Put.
    for (size_t i = 0; direct && i < takes.size(); ++i) {
        direct = takes[i].Column == i && takes[i].PerFrame == 1 && takes[i].Offset == static_cast<int>(i);
    }
    if (direct) {
        int64_t done = 0;
        while (done < out.Frames) {
            // The reader takes its count as an int, so a long range is split: 2,500,000 frames are
            // read as 1,048,576, again 1,048,576, and then 402,848.
            const int want = static_cast<int>(std::min<int64_t>(1 << 20, out.Frames - done));
            const int got = WFDBNextSample(header, out.P + static_cast<size_t>(done) * out.Channels, want);
            done += got;
            // Fewer frames than wanted means the data ended. The frame reported is counted from
            // the record's start: 300 frames delivered after starting at 1000 give 1300.
            if (got < want) {
                *held = first + done;
                return false;
            }
        }
        return true;
    }
    // Counts the samples of all the signals in this header, wanted or not, because the raw reader
    // delivers whole frames.
    const int frameSize = WFDBFrameSize(header);
    const int chunk = 4096;
    // The buffer is reused for every chunk, so its size does not depend on the range: a frame of 6
    // samples needs 24,576 values.
    std::vector<int32_t> samples(static_cast<size_t>(chunk) * static_cast<size_t>(frameSize));
    int64_t done = 0;
    while (done < out.Frames) {
        const int want = static_cast<int>(std::min<int64_t>(chunk, out.Frames - done));
        const int got = WFDBNextFrameRaw(header, samples.data(), want);
        // Frames that did arrive are stored before the short count is looked at. The seek was done
        // once; each read continues where the last one stopped.
        for (int f = 0; f < got; ++f) {
            for (const TAKE& take : takes) {
                Put(out, take, done + f, samples.data() + static_cast<size_t>(f) * frameSize);
            }
        }
        done += got;
        if (got < want) {
            *held = first + done;
            return false;
        }
    }
    return true;
}

// The signals of one file of a single-segment record, as a toolkit header
// of their own.
struct GROUP {
    // Signal k of Header is the record's signal Members[k]; the two orders must stay the same,
    // since offsets in the raw frame are summed over Members.
    std::string FileName;
    std::vector<long> Members; // signal indices
    // Stays null for a group without a file. Since the pointer cannot be copied, a GROUP can only
    // be moved.
    HeaderPtr Header;
    int64_t Stored = -1;       // frames the file gives after deskewing; -1: no file ("~")
    int64_t Skew = 0;          // the largest skew of its signals, in frames
};

std::vector<GROUP> OpenGroups(const WFDB_HEADER_TEXT& text, const std::string& folder)
{
    std::vector<GROUP> groups;
    for (size_t i = 0; i < text.SignalLines.size(); ++i) {
        const WFDB_SIGNAL_TEXT& line = text.SignalLines[i];
        // Lines are compared with the group opened last: files a.dat, a.dat, b.dat give two groups
        // with members 0, 1 and 2. The format is tested only on a group's first line, because the
        // branch below makes the others match it.
        if (groups.empty() || groups.back().FileName != line.FileName) {
            const int format = line.Signal.Format;
            if (format == 508 || format == 516 || format == 524) {
                Unsupported("signal " + std::to_string(i) + ": format " + std::to_string(format) +
                            " (FLAC compressed) is not read");
            }
            if (format != 0 && !Readable(format)) {
                Unsupported("signal " + std::to_string(i) + ": signal format " + std::to_string(format) +
                            " is not read (readable: 8, 16, 24, 32, 61, 80, 160, 212, 310, 311)");
            }
            groups.emplace_back();
            groups.back().FileName = line.FileName;
        } else if (line.Signal.Format != text.SignalLines[groups.back().Members[0]].Signal.Format) {
            Refuse("signal " + std::to_string(i) + " is in format " + std::to_string(line.Signal.Format) +
                   ", the others of " + line.FileName + " in " +
                   std::to_string(text.SignalLines[groups.back().Members[0]].Signal.Format));
        }
        groups.back().Members.push_back(static_cast<long>(i));
    }
    // Files are opened only after every line has been grouped and its format checked, so an
    // unreadable format is reported before a missing file.
    for (GROUP& group : groups) {
        const WFDB_SIGNAL& first = text.SignalLines[group.Members[0]].Signal;
        // Such a group keeps a null Header and Stored at -1, the signs by which later code fills
        // in invalid values and leaves the group out of the length.
        if (group.FileName == "~" || first.Format == 0) {
            continue;
        }
        // The name has to fit the fixed buffer together with its closing NUL, hence >= and not >.
        // A slash would lead out of the record's folder.
        if (group.FileName.size() >= sizeof(first.FileName) || group.FileName.find('/') != std::string::npos) {
            Refuse("signal file name '" + group.FileName + "' is not a file name");
        }
        const std::string path = Beside(folder, group.FileName);
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            Missing(path);
        }
        if (!S_ISREG(info.st_mode)) {
            Refuse(path + ": not a regular file");
        }
        // From here on the group owns the header, so the refusals below release it.
        group.Header.reset(WFDBAllocHeader(static_cast<long>(group.Members.size())));
        if (!group.Header) {
            throw std::bad_alloc();
        }
        WFDB_HEADER* header = group.Header.get();
        snprintf(header->RecordName, sizeof(header->RecordName), "%s", text.RecordName.c_str());
        header->NumberOfSignals = static_cast<long>(group.Members.size());
        header->ExactSamplingFrequency = text.Frequency;
        for (size_t k = 0; k < group.Members.size(); ++k) {
            header->Signal[k] = text.SignalLines[group.Members[k]].Signal;
        }
        // Checked before the file is loaded, since this size later sets the length of the raw
        // sample buffer in ReadFrames.
        if (WFDBFrameSize(header) > WFDB_MAX_FRAME_SAMPLES) {
            Refuse("a frame of " + group.FileName + " holds more than " + std::to_string(WFDB_MAX_FRAME_SAMPLES) +
                   " samples");
        }
        if (!WFDBLoadSignal(folder.c_str(), header)) {
            Refuse(path + ": cannot be opened as a signal file");
        }
        group.Stored = WFDBStoredFrames(header);
        for (long k = 0; k < header->NumberOfSignals; ++k) {
            // Starts from 0, so a group without skew adds nothing when Stored and Skew are summed
            // to tell a short file.
            group.Skew = std::max<int64_t>(group.Skew, header->Signal[k].Skew);
        }
        if (group.Stored < 0) {
            Refuse(path + ": its size cannot be told");
        }
        // The group's header takes its length from the file and not from the header text. The
        // clamp matters where long has 32 bits.
        header->NumberOfSamplesPerSignal = static_cast<long>(std::min<int64_t>(group.Stored, LONG_MAX));
    }
    return groups;
}

// Makes out's arrays; returns the Python objects that own them.
py::object MakeOutput(OUTPUT& out, const std::vector<int>& perFrame)
{
    // The arrays come with unset contents, so a read that succeeds must write every element,
    // through ReadFrames or FillNoSamples. The raw pointers stay good after the move, which passes
    // on the reference and leaves the buffer in place. Creating arrays needs the GIL.
    if (out.Smooth) {
        if (out.Physical) {
            py::array_t<double> array({static_cast<py::ssize_t>(out.Frames), static_cast<py::ssize_t>(out.Channels)});
            out.P = array.mutable_data();
            return std::move(array);
        }
        py::array_t<int64_t> array({static_cast<py::ssize_t>(out.Frames), static_cast<py::ssize_t>(out.Channels)});
        out.D = array.mutable_data();
        return std::move(array);
    }
    py::list arrays;
    for (size_t c = 0; c < out.Channels; ++c) {
        // One array per channel, with lengths that may differ: 10 frames at 4 samples per frame
        // make 40 elements.
        const py::ssize_t n = static_cast<py::ssize_t>(out.Frames) * perFrame[c];
        if (out.Physical) {
            py::array_t<double> array(n);
            out.EP.push_back(array.mutable_data());
            // The list takes a reference of its own; without it the array would be freed at the
            // end of this block and leave the stored pointer dangling.
            arrays.append(array);
        } else {
            py::array_t<int64_t> array(n);
            out.ED.push_back(array.mutable_data());
            arrays.append(array);
        }
    }
    return std::move(arrays);
}

// Stands in for ReadFrames where a group has no file, using the same element layout as Put. It
// writes only through the raw pointers, so ReadSingle can call it with the GIL released.
void FillNoSamples(const OUTPUT& out, size_t column, int perFrame, int64_t invalid)
{
    for (int64_t f = 0; f < out.Frames; ++f) {
        if (out.Smooth) {
            const size_t at = static_cast<size_t>(f) * out.Channels + column;
            if (out.Physical) {
                out.P[at] = std::nan("");
            } else {
                out.D[at] = invalid;
            }
        } else {
            for (int k = 0; k < perFrame; ++k) {
                const size_t at = static_cast<size_t>(f) * perFrame + k;
                if (out.Physical) {
                    out.EP[column][at] = std::nan("");
                } else {
                    out.ED[column][at] = invalid;
                }
            }
        }
    }
}

// Turns the channel argument into signal indices. Order and repeats are kept, so [2, 0, 2] gives
// three output columns, the first and last alike.
std::vector<long> Channels(const py::object& asked, long count)
{
    std::vector<long> channels;
    if (asked.is_none()) {
        for (long i = 0; i < count; ++i) {
            channels.push_back(i);
        }
        return channels;
    }
    for (const py::handle item : asked) {
        // In Python bool is a subclass of int, so without the first test True would be read as
        // channel 1.
        if (py::isinstance<py::bool_>(item) || !py::isinstance<py::int_>(item)) {
            throw py::type_error("channels: signal numbers (int), not " + std::string(py::repr(item)));
        }
        const long channel = item.cast<long>();
        // Negative numbers do not count from the end as Python indices do; they are refused. The
        // check also protects the indexing of the signal lines later on.
        if (channel < 0 || channel >= count) {
            Refuse("channel " + std::to_string(channel) + ": the record has " + std::to_string(count) +
                   " signals (0 to " + std::to_string(count - 1) + ")");
        }
        channels.push_back(channel);
    }
    return channels;
}

// The range asked for within length frames, checked as wfdb-python checks it.
int64_t CheckRange(int64_t from, const py::object& to, int64_t length, const std::string& name)
{
    if (from < 0) {
        Refuse("sampfrom " + std::to_string(from) + " is before the record's start");
    }
    // None means up to the end of the record.
    const int64_t end = to.is_none() ? length : to.cast<int64_t>();
    if (end > length) {
        Refuse("sampto " + std::to_string(end) + " is beyond the end of record " + name + " (" +
               std::to_string(length) + " samples)");
    }
    // An empty range is allowed only when no end was given. With 1000 frames, sampfrom 1000 and
    // sampto None give 0 frames, while 1000 to 1000 is refused. A negative sampto fails here too,
    // as sampfrom is at least 0 by now.
    if (from > end || (!to.is_none() && from == end)) {
        Refuse("sampto " + std::to_string(end) + " must be after sampfrom " + std::to_string(from));
    }
    return end;
}

py::dict ReadSingle(const std::string& path, const WFDB_HEADER_TEXT& text, int64_t from, const py::object& to,
                    const py::object& asked, bool physical, bool smooth)
{
    std::vector<GROUP> groups = OpenGroups(text, Folder(path));
    // Frames the record has: the header's count, less what a skew takes at
    // the end (as WFDB delivers them), or what every file holds. A file
    // that holds fewer frames than the header gives is cut short.
    int64_t stored = -1;
    // The smallest count among the groups that have a file; it stays -1 if none has one.
    for (const GROUP& group : groups) {
        if (group.Stored >= 0 && (stored < 0 || group.Stored < stored)) {
            stored = group.Stored;
        }
    }
    const int64_t written = text.Samples;
    bool cut = false;
    for (const GROUP& group : groups) {
        // The skew is added back before comparing, so a file is not called short for the frames
        // that deskewing takes. With 1000 frames written and a skew of 5, a file giving 995 is
        // complete, and one giving 900 is cut.
        cut = cut || (group.Stored >= 0 && written > 0 && group.Stored + group.Skew < written);
    }
    // Continuing the example, the complete file gives a length of 995. With the cut file the
    // length stays 1000, so asking for the missing part is reported as a short file and not as a
    // range beyond the record. With no count written, the files decide, and without files the
    // length is 0.
    const int64_t length = written > 0 ? (stored >= 0 && !cut ? std::min(written, stored) : written)
                                       : std::max<int64_t>(stored, 0);
    const std::vector<long> channels = Channels(asked, text.Signals);
    const int64_t end = CheckRange(from, to, length, text.RecordName);
    for (const GROUP& group : groups) {
        // A cut file does not block the part it still holds: with 900 frames stored, a range
        // ending at 900 is read and one ending at 901 is refused.
        if (group.Stored >= 0 && written > 0 && group.Stored + group.Skew < written && end > group.Stored) {
            Refuse(Beside(Folder(path), group.FileName) + " holds " + std::to_string(group.Stored + group.Skew) +
                   " of the " + std::to_string(written) + " frames the header gives: the signal file is cut short");
        }
    }
    OUTPUT out(physical, smooth, end - from, channels.size());
    std::vector<int> perFrame;
    for (long c : channels) {
        perFrame.push_back(text.SignalLines[c].Signal.SamplesPerFrame);
    }
    py::object signals = MakeOutput(out, perFrame);
    {
        // From here to the end of the block only C++ data and the raw output buffers are touched,
        // so other Python threads can run while the files are read.
        py::gil_scoped_release unlocked;
        for (const GROUP& group : groups) {
            std::vector<TAKE> takes;
            // Goes through the columns and not the members, so that a channel asked for twice gets
            // two takes. The offset is summed over all members of the group, wanted or not, as the
            // raw frame holds them all.
            for (size_t column = 0; column < channels.size(); ++column) {
                int offset = 0;
                for (long member : group.Members) {
                    const WFDB_SIGNAL& s = text.SignalLines[member].Signal;
                    if (member == channels[column]) {
                        takes.push_back(TAKE{offset, s.SamplesPerFrame, column, s.ADCGain,
                                             static_cast<double>(s.ADCBaseLine), StoredInvalid(s.Format)});
                    }
                    offset += s.SamplesPerFrame;
                }
            }
            // A file with no wanted channel is not read any further than opening it took.
            if (takes.empty()) {
                continue;
            }
            // The record names signals here but has no samples for them: physical output becomes
            // NaN, digital output the invalid value passed in.
            if (!group.Header) {
                for (const TAKE& take : takes) {
                    FillNoSamples(out, take.Column, take.PerFrame, -32768);
                }
                continue;
            }
            int64_t held = 0;
            if (!ReadFrames(group.Header.get(), from, takes, out, &held)) {
                // The GIL is held again while the error is made. As the exception unwinds, locked
                // gives it up first and unlocked then takes it back, so Python gets control with
                // the lock held.
                py::gil_scoped_acquire locked;
                Refuse(Beside(Folder(path), group.FileName) + " ends at frame " + std::to_string(held) +
                       ", before frame " + std::to_string(end) + ": the signal file is cut short");
            }
        }
    }
    py::dict d;
    d["signals"] = signals;
    // The number of frames read, not the length of the record.
    d["sig_len"] = out.Frames;
    // The resolved list, so the caller learns which signals the columns are even when it passed
    // None.
    d["channels"] = channels;
    return d;
}

py::dict ReadMulti(const std::string& path, const WFDB_HEADER_TEXT& text, int64_t from, const py::object& to,
                   const py::object& asked, bool physical, bool smooth)
{
    std::string why;
    HeaderPtr header(WFDBReadHeader(path.c_str(), &why));
    if (!header) {
        // A missing segment header names itself.
        for (const auto& segment : text.SegmentLines) {
            // Looks for a segment header that is not there, so that the caller gets
            // FileNotFoundError with its name. A segment called "~" has no header file and is
            // passed over. If all are present, the reader's own reason is reported.
            struct stat info;
            const std::string segmentPath = Beside(Folder(path), segment.first + ".hea");
            if (segment.first != "~" && stat(segmentPath.c_str(), &info) != 0) {
                Missing(segmentPath);
            }
        }
        Refuse(path + ": " + (why.empty() ? std::string("the multi-segment record does not read") : why));
    }
    const std::string folder = Folder(path);
    // The record's signals as the layout segment or the first data segment
    // writes them (names and units whole).
    std::string model;
    for (long i = 0; i < header->NumberOfSetments; ++i) {
        WFDB_SEGMENT_INFO info;
        if (WFDBGetSegment(header.get(), i, &info) && strcmp(info.Name, "~") != 0) {
            model = info.Name;
            break;
        }
    }
    WFDB_HEADER_TEXT layout = ParseText(Beside(folder, model + ".hea"));
    py::list fields;
    for (long i = 0; i < header->NumberOfSignals; ++i) {
        // The layout header may have fewer lines than the record has signals; a signal beyond them
        // gets only the fields set below.
        py::dict f = i < static_cast<long>(layout.SignalLines.size()) ? SignalFields(layout.SignalLines[i], i)
                                                                       : py::dict();
        const WFDB_SIGNAL& s = header->Signal[i];
        // These fields describe one signal file, and the segments have files of their own, so no
        // single value would hold for the record. Gain, baseline and samples per frame are taken
        // from the assembled header, which is also what the conversion uses.
        f["file_name"] = py::none();
        f["fmt"] = py::none();
        f["skew"] = py::none();
        f["byte_offset"] = py::none();
        f["checksum"] = py::none();
        f["init_value"] = py::none();
        f["block_size"] = py::none();
        f["samps_per_frame"] = s.SamplesPerFrame;
        f["adc_gain"] = s.ADCGain;
        f["baseline"] = s.ADCBaseLine;
        fields.append(f);
    }
    if (!WFDBLoadSignal(folder.c_str(), header.get())) {
        Refuse(path + ": its first segment's signal file cannot be opened");
    }
    const int64_t length = header->NumberOfSamplesPerSignal;
    const std::vector<long> channels = Channels(asked, header->NumberOfSignals);
    const int64_t end = CheckRange(from, to, length, text.RecordName);
    OUTPUT out(physical, smooth, end - from, channels.size());
    std::vector<int> perFrame;
    std::vector<TAKE> takes;
    for (size_t column = 0; column < channels.size(); ++column) {
        // Unlike in ReadSingle, the whole record is one frame here, so the offset runs over every
        // signal before the wanted one.
        int offset = 0;
        for (long i = 0; i < channels[column]; ++i) {
            offset += header->Signal[i].SamplesPerFrame;
        }
        const WFDB_SIGNAL& s = header->Signal[channels[column]];
        perFrame.push_back(s.SamplesPerFrame);
        // All channels share one invalid value here, whatever format a segment stores.
        takes.push_back(TAKE{offset, s.SamplesPerFrame, column, s.ADCGain, static_cast<double>(s.ADCBaseLine),
                             -32768});
    }
    py::object signals = MakeOutput(out, perFrame);
    int64_t held = 0;
    // The result is carried out of the block so that the refusal below is raised after the GIL is
    // back.
    bool whole;
    {
        py::gil_scoped_release unlocked;
        whole = ReadFrames(header.get(), from, takes, out, &held);
    }
    if (!whole) {
        Refuse(path + ": the record's data ends at frame " + std::to_string(held) + ", before frame " +
               std::to_string(end) + ": a segment's signal file is missing or cut short");
    }
    py::dict d;
    d["signals"] = signals;
    d["sig_len"] = out.Frames;
    d["channels"] = channels;
    d["fields"] = fields;
    return d;
}

// rdrecord's reading: the header's fields and the signals asked for.
py::dict ReadRecord(const std::string& path, int64_t from, const py::object& to, const py::object& channels,
                    bool physical, bool smooth)
{
    // Parsed once and passed on, so the returned fields and the choice of reader rest on the same
    // text.
    const WFDB_HEADER_TEXT text = ParseText(path);
    py::dict fields = RecordFields(text);
    py::dict read = text.Segments > 0 ? ReadMulti(path, text, from, to, channels, physical, smooth)
                                      : ReadSingle(path, text, from, to, channels, physical, smooth);
    // Kept as a dict of its own because both have a sig_len: the outer one is the header's, the
    // inner one the number of frames read.
    fields["read"] = read;
    return fields;
}

// Per signal file of a single-segment record: its name, the frames it holds
// after deskewing and the frames the header gives (the playing side's check
// of a short file).
std::vector<std::tuple<std::string, int64_t, int64_t>> SignalFiles(const std::string& path)
{
    const WFDB_HEADER_TEXT text = ParseText(path);
    std::vector<std::tuple<std::string, int64_t, int64_t>> files;
    // A multi-segment record gives an empty list, not an error.
    if (text.Segments > 0) {
        return files;
    }
    for (const GROUP& group : OpenGroups(text, Folder(path))) {
        // Where the header writes no count, the stored count stands in for it, so the two numbers
        // are equal and the file does not look short. A group without a file reports -1 as held.
        files.emplace_back(group.FileName, group.Stored, text.Samples > 0 ? text.Samples : group.Stored);
    }
    return files;
}

// ---- annotations

py::dict ReadAnnotations(const std::string& path, py::object rate)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        Missing(path);
    }
    if (!S_ISREG(info.st_mode)) {
        Refuse(path + ": not a regular file");
    }
    // No signals are needed: the header only carries the state of the annotation reading, and each
    // call below is given the same one.
    HeaderPtr header(WFDBAllocHeader(0));
    if (!header) {
        throw std::bad_alloc();
    }
    // The record's rate turns the file's ticks into frames; without a header
    // the ticks are given as they stand.
    header->SamplingFrequency = rate.is_none() ? 0 : static_cast<long>(rate.cast<double>());
    std::vector<int64_t> sample, ticks;
    std::vector<int> code, subtype, chan, num;
    py::list aux;
    double resolution = 0;
    py::dict labels;
    // An empty file is taken as having no annotations: the arrays come back with length 0 and the
    // resolution as None.
    if (info.st_size > 0) {
        if (!WFDBLoadAnnotation(path.c_str(), header.get())) {
            Refuse(path + ": not an annotation file (it ends before its first annotation)");
        }
        WFDB_ANNOTATION annotation;
        WFDB_ANNOTATION_READ result;
        while ((result = WFDBReadAnnotation(header.get(), &annotation)) == WFDB_ANNOTATION_DELIVERED) {
            // Only with a rate above 0 is the converted time used; otherwise sample holds the same
            // numbers as ticks.
            sample.push_back(header->SamplingFrequency > 0 ? annotation.Time : annotation.Ticks);
            ticks.push_back(annotation.Ticks);
            code.push_back(annotation.Type);
            subtype.push_back(annotation.SubType);
            chan.push_back(annotation.Channel);
            num.push_back(annotation.Number);
            size_t length = annotation.AuxLength;
            // Only NULs at the end are dropped: a text of "ab" followed by two NULs shrinks from 4
            // bytes to 2, while a NUL in the middle stays.
            while (length > 0 && annotation.AuxText[length - 1] == '\0') {
                --length;
            }
            // Latin-1 maps each byte to one character, so no byte sequence can fail to decode. The
            // call returns a new reference, which reinterpret_steal takes over without adding
            // another.
            aux.append(py::reinterpret_steal<py::object>(PyUnicode_DecodeLatin1(annotation.AuxText,
                                                                                static_cast<py::ssize_t>(length),
                                                                                nullptr)));
        }
        // A stream cut inside an item raises an error, and the annotations read before it are not
        // returned. Any other result that ends the loop is taken as the end of the file.
        if (result == WFDB_ANNOTATION_CUT_SKIP || result == WFDB_ANNOTATION_CUT_TEXT) {
            Refuse(path + ": the annotation stream ends inside " +
                   (result == WFDB_ANNOTATION_CUT_SKIP ? "a skip interval" : "an auxiliary text"));
        }
        resolution = WFDBAnnotationResolution(header.get());
        for (int type = 1; type < 64; ++type) {
            const char* own = WFDBAnnotationLabel(header.get(), type);
            const char* standard = WFDBAnnotationMnemonic(type);
            // Only labels that differ from the standard ones are reported, so custom_labels is
            // empty for a file that changes none.
            if (own != nullptr && standard != nullptr && strcmp(own, standard) != 0) {
                labels[py::int_(type)] = own;
            }
        }
    }
    py::list symbol;
    for (int c : code) {
        const char* label = WFDBAnnotationLabel(header.get(), c);
        // A code without a label still adds an entry, which keeps symbol in step with sample and
        // the other arrays.
        symbol.append(label != nullptr ? label : "");
    }
    py::dict d;
    // Built from a pointer with no owner given, the array copies the data; this and the arrays
    // below therefore outlive the local vectors.
    d["sample"] = py::array_t<int64_t>(static_cast<py::ssize_t>(sample.size()), sample.data());
    d["ticks"] = py::array_t<int64_t>(static_cast<py::ssize_t>(ticks.size()), ticks.data());
    d["label_store"] = py::array_t<int>(static_cast<py::ssize_t>(code.size()), code.data());
    d["subtype"] = py::array_t<int>(static_cast<py::ssize_t>(subtype.size()), subtype.data());
    d["chan"] = py::array_t<int>(static_cast<py::ssize_t>(chan.size()), chan.data());
    d["num"] = py::array_t<int>(static_cast<py::ssize_t>(num.size()), num.data());
    d["symbol"] = symbol;
    d["aux_note"] = aux;
    d["resolution"] = resolution > 0 ? py::object(py::float_(resolution)) : py::object(py::none());
    d["custom_labels"] = labels;
    return d;
}

} // namespace

// The name has to match the extension module's file name, since Python looks up the init function
// by it.
PYBIND11_MODULE(_records, m)
{
    m.doc() = "WFDB headers, signals and annotations read by the PULX library's own readers.";
    m.def("read_header", &ReadHeaderFields, py::arg("path"),
          "The fields of the header file at path, as written (a dict).");
    // No argument has a default, so the Python side must pass them all. sampto and channels are
    // taken as plain objects so that None can mean the record's end and all signals.
    m.def("read_record", &ReadRecord, py::arg("path"), py::arg("sampfrom"), py::arg("sampto"),
          py::arg("channels"), py::arg("physical"), py::arg("smooth_frames"),
          "The header's fields and the frames [sampfrom, sampto) of the channels asked for.");
    // The vector of tuples reaches Python as a list of tuples through the conversions of
    // pybind11/stl.h.
    m.def("signal_files", &SignalFiles, py::arg("path"),
          "(file, frames held, frames the header gives) per signal file of a single-segment record.");
    m.def("read_annotations", &ReadAnnotations, py::arg("path"), py::arg("fs"),
          "The annotations of the file at path; fs (or None) turns its ticks into frames.");
}

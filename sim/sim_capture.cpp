// Capture conversions and writers; see sim_capture.h.
#include "sim/sim_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Must match the order in which SimChannelsToLeads fills its result, since both the WFDB header
// and the CSV columns are labelled by index from this table.
const char* const kLeadNames[SIM_CHANNELS] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};
constexpr double kWfdbGain = 1000.0; // units per millivolt

// Covers a FILE_PTR that is destroyed while still open, where the result of fclose is lost.
// Close() releases the pointer first so that it can look at that result.
struct FILE_CLOSER {
    void operator()(FILE* file) const
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using FILE_PTR = std::unique_ptr<FILE, FILE_CLOSER>;

// Reads errno, so call it directly after the failing call. It returns false in every case, which
// lets callers write "success || Fail(...)".
bool Fail(std::string* error, const std::string& what, const std::string& path)
{
    if (error != nullptr) {
        *error = what + " " + path + ": " + std::strerror(errno);
    }
    return false;
}

// A capture file is written under a temporary name beside path, created new
// (never through a symbolic link), and renamed into place when complete.
FILE_PTR CreateOutput(const std::string& path, std::string& temporary)
{
    // The process id separates processes and the atomic counter separates calls within one,
    // including calls from several threads. A name looks like "rec.dat.tmp-4711-0".
    static std::atomic<unsigned> next{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(next++);
        // O_EXCL: a new file, never a symbolic link; the umask gives its mode.
        const int fd = open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A file of that name is already there, perhaps left by an earlier process with the same
        // id, so the next number is tried, up to 100 times.
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (file == nullptr) {
            // If fdopen fails, the descriptor is open and the file exists already, so both have to
            // be undone here.
            if (fd >= 0) {
                close(fd);
                unlink(temporary.c_str());
            }
            // An empty name tells SimWriteCapture that there is nothing to remove.
            temporary.clear();
        }
        return FILE_PTR(file);
    }
    temporary.clear();
    return FILE_PTR();
}

// A file of the capture under its temporary name, until all are complete.
struct PENDING_OUTPUT {
    std::string Path;
    // Non-empty exactly while a file under this name is ours to remove; cleared when creation
    // fails and after the rename.
    std::string Temporary;
    FILE_PTR File;
};

// Creates the temporary file for path; false with the reason.
bool Begin(PENDING_OUTPUT& output, const std::string& path, std::string* error)
{
    output.Path = path;
    output.File = CreateOutput(path, output.Temporary);
    return output.File || Fail(error, "cannot create", path);
}

// Closes the file; a failed write or flush is a failure.
bool Close(PENDING_OUTPUT& output, std::string* error)
{
    // The stream's error flag is sticky, so this one test covers the writers' unchecked fwrite and
    // fprintf calls. The errno of the write that failed may be long overwritten, hence the general
    // EIO.
    bool ok = std::ferror(output.File.get()) == 0;
    errno = ok ? 0 : EIO;
    // release() keeps FILE_CLOSER from closing the stream a second time. fclose stands left of &&
    // so that it runs even after an earlier error, and it flushes the last buffer, so a full disk
    // may show only here.
    ok = std::fclose(output.File.release()) == 0 && ok;
    return ok || Fail(error, "cannot write", output.Path);
}

// Rounds to the nearest unit, then clips: 0.5004 mV gives 500.4 and becomes 500, while 40 mV gives
// 40000 and becomes 32767.
int16_t ToWfdbSample(double millivolts)
{
    double units = std::round(millivolts * kWfdbGain);
    if (units > 32767.0) {
        return 32767;
    }
    if (units < -32767.0) { // -32768 marks an invalid sample in format 16
        return -32767;
    }
    return static_cast<int16_t>(units);
}

// "out/rec1" becomes "rec1". The header names its signal file without a directory because the two
// lie side by side.
std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// With a range of 10, the 12-bit code 3048 gives 1000 / 2000 x 10 = 5, and so does the 16-bit code
// 48768 with 16000 / 32000 x 10. Code 0 lies slightly beyond the range in both widths, at -1.024 x
// range.
double SimCodeToMillivolts(uint16_t code, int dacBits, double range)
{
    if (dacBits == 12) {
        return (static_cast<double>(code) - 2048.0) / 2000.0 * range;
    }
    if (dacBits == 16) {
        return (static_cast<double>(code) - 32768.0) / 32000.0 * range;
    }
    return 0.0;
}

bool SimFrameMillivolts(const SIM_CAPTURE& capture, size_t frame, double volts[SIM_CHANNELS])
{
    if (frame >= capture.Frames.size()) {
        return false;
    }
    const SIM_CAPTURED_FRAME& played = capture.Frames[frame];
    // Width and range belong to the run, not the capture, so each frame is converted with the
    // settings of the run it names.
    if (played.Run >= capture.Runs.size()) {
        return false;
    }
    const SIM_RUN_INFO& run = capture.Runs[played.Run];
    for (size_t c = 0; c < SIM_CHANNELS; ++c) {
        volts[c] = SimCodeToMillivolts(played.Codes[c], run.DacBits, run.Range);
    }
    return true;
}

void SimChannelsToLeads(const double volts[SIM_CHANNELS], double leads[SIM_CHANNELS])
{
    double leadI = volts[0];
    double leadII = volts[1];
    // This is Wilson's central terminal with the right arm at 0. For I = 0.6 and II = 0.9 it is
    // 0.5, so a chest channel that reads 1.5 after division by the gain yields a lead of 1.0.
    double terminal = (leadI + leadII) / 3.0;
    leads[0] = leadI;
    leads[1] = leadII;
    // Channel k (2..7) is chest lead V(9 - k): V1 on channel 7, V6 on channel 2.
    for (size_t v = 1; v <= 6; ++v) {
        // volts and leads must be separate arrays: leads[2] is written at v = 1, but volts[2] is
        // not read until v = 6.
        leads[1 + v] = volts[8 - v] / SIM_CHEST_GAIN - terminal;
    }
}

bool SimFrameLeads(const SIM_CAPTURE& capture, size_t frame, double leads[SIM_CHANNELS])
{
    double volts[SIM_CHANNELS];
    if (!SimFrameMillivolts(capture, frame, volts)) {
        return false;
    }
    SimChannelsToLeads(volts, leads);
    return true;
}

namespace {

// The WFDB record's signal file and header.
void WriteWfdb(const SIM_CAPTURE& capture, const std::string& basePath, FILE* dat, FILE* hea)
{
    const size_t frames = capture.Frames.size();
    // Samples are interleaved, all eight signals of frame 0, then frame 1, as format 16 expects.
    // They are held in memory because the header needs the first value and the checksum of each
    // signal.
    std::vector<int16_t> samples(frames * SIM_CHANNELS);
    for (size_t f = 0; f < frames; ++f) {
        // SimFrameLeads leaves the array untouched when it fails, so a frame whose run is not in
        // the capture is written as zeros and the frame count still holds.
        double leads[SIM_CHANNELS] = {};
        SimFrameLeads(capture, f, leads);
        for (size_t s = 0; s < SIM_CHANNELS; ++s) {
            samples[f * SIM_CHANNELS + s] = ToWfdbSample(leads[s]);
        }
    }

    for (int16_t sample : samples) {
        // The low byte goes first whatever the host's byte order: -2 is 0xFFFE and is written as
        // FE FF.
        uint16_t bits = static_cast<uint16_t>(sample);
        unsigned char bytes[2] = {static_cast<unsigned char>(bits & 0xFF),
                                  static_cast<unsigned char>(bits >> 8)};
        std::fwrite(bytes, 1, 2, dat);
    }

    const std::string name = BaseName(basePath);
    // A WFDB record has a single sampling rate, so the rates of later runs appear only in the
    // comment lines below.
    double rate = capture.Runs.empty() ? 1000.0 : capture.Runs.front().Rate;
    std::fprintf(hea, "%s %zu %.12g %zu\n", name.c_str(), SIM_CHANNELS, rate, frames);
    for (size_t s = 0; s < SIM_CHANNELS; ++s) {
        int first = frames > 0 ? samples[s] : 0;
        int checksum = 0;
        for (size_t f = 0; f < frames; ++f) {
            checksum += samples[f * SIM_CHANNELS + s];
        }
        // The header carries the sum's low 16 bits as a signed number: 40000 becomes -25536, and
        // 70000 becomes 4464.
        checksum = static_cast<int16_t>(static_cast<uint16_t>(checksum & 0xFFFF));
        std::fprintf(hea, "%s.dat 16 %.0f(0)/mV 16 0 %d %d 0 %s\n", name.c_str(), kWfdbGain,
                     first, checksum, kLeadNames[s]);
    }
    // The second frame number is one past the run's last: a run starting at 0 with 500 frames
    // prints 0..500.
    for (size_t r = 0; r < capture.Runs.size(); ++r) {
        const SIM_RUN_INFO& run = capture.Runs[r];
        std::fprintf(hea,
                     "# run %zu: %.12g frames/s (reload %u), range %u mV, %d-bit DACs, frames %zu..%zu\n",
                     r, run.Rate, run.Reload, run.Range, run.DacBits, run.FirstFrame,
                     run.FirstFrame + run.FrameCount);
    }
}

// One line per played frame.
void WriteCsv(const SIM_CAPTURE& capture, FILE* csv)
{
    // The column order here has to match the order of the loops that write each frame.
    std::fputs("frame,run", csv);
    for (size_t c = 0; c < SIM_CHANNELS; ++c) {
        std::fprintf(csv, ",c%zu", c);
    }
    for (size_t c = 0; c < SIM_CHANNELS; ++c) {
        std::fprintf(csv, ",ch%zu_mV", c);
    }
    for (const char* lead : kLeadNames) {
        std::fprintf(csv, ",%s_mV", lead);
    }
    std::fputc('\n', csv);
    for (size_t f = 0; f < capture.Frames.size(); ++f) {
        const SIM_CAPTURED_FRAME& played = capture.Frames[f];
        double volts[SIM_CHANNELS] = {};
        double leads[SIM_CHANNELS] = {};
        // If the frame's run is missing, volts stays zero and so do the leads computed from it;
        // the codes are still printed.
        SimFrameMillivolts(capture, f, volts);
        SimChannelsToLeads(volts, leads);
        std::fprintf(csv, "%zu,%u", f, played.Run);
        for (uint16_t code : played.Codes) {
            std::fprintf(csv, ",%u", code);
        }
        for (double v : volts) {
            std::fprintf(csv, ",%.6f", v);
        }
        for (double v : leads) {
            std::fprintf(csv, ",%.6f", v);
        }
        std::fputc('\n', csv);
    }
}

} // namespace

bool SimWriteCapture(const SIM_CAPTURE& capture, const std::string& basePath, std::string* error)
{
    PENDING_OUTPUT outputs[3];
    const std::string paths[3] = {basePath + ".dat", basePath + ".hea", basePath + ".csv"};
    bool ok = true;
    // Stops at the first file that cannot be created. Entries not reached keep a null File and an
    // empty Temporary, which the steps below skip.
    for (size_t i = 0; ok && i < 3; ++i) {
        ok = Begin(outputs[i], paths[i], error);
    }
    if (ok) {
        WriteWfdb(capture, basePath, outputs[0].File.get(), outputs[1].File.get());
        WriteCsv(capture, outputs[2].File.get());
    }
    for (PENDING_OUTPUT& output : outputs) {
        // Every open file is closed, even after a failure. Once ok is false, Close gets a null
        // error, so the first reason is the one reported.
        ok = (!output.File || Close(output, ok ? error : nullptr)) && ok;
    }
    // The files take their names only when all three are whole.
    for (size_t i = 0; ok && i < 3; ++i) {
        if (std::rename(outputs[i].Temporary.c_str(), outputs[i].Path.c_str()) == 0) {
            // Under its final name the file must escape the cleanup at the end, which removes
            // whatever still has a temporary name.
            outputs[i].Temporary.clear();
            continue;
        }
        ok = Fail(error, "cannot write", outputs[i].Path);
        // A capture that cannot be whole leaves none of its files.
        for (size_t k = 0; k < i; ++k) {
            unlink(outputs[k].Path.c_str());
        }
    }
    for (const PENDING_OUTPUT& output : outputs) {
        if (!output.Temporary.empty()) {
            unlink(output.Temporary.c_str());
        }
    }
    return ok;
}

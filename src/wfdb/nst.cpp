// The noise stress test.
#include "wfdb/nst.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/file_util.h"
#include "platform/path_util.h"
#include "wfdb/aha2mit.h"
#include "wfdb/annotation.h"
#include "wfdb/sigamp.h"
#include "wfdb/signal.h"

std::string g_strSignalFilePath;
std::vector<NOISE_ITEM> g_vecNoiseItem;
std::string g_strOutputFilePath;

namespace {

// Seconds of the first clean stretch and of each segment after it.
constexpr long kCleanStartSeconds = 300;
constexpr long kSegmentSeconds = 120;

// Opens a record (header, signal file) from its path, ".hea" appended unless
// the path holds it; with annotationPath, also its annotation file R.atr,
// whose path is stored there when it opened (else it is emptied).
WFDB_HEADER* OpenRecord(const char* pFilePath, std::string* annotationPath)
{
    if (pFilePath == nullptr || pFilePath[0] == '\0') {
        return nullptr;
    }
    std::string path = pFilePath;
    if (path.find(".hea") == std::string::npos) {
        path += ".hea";
    }
    WFDB_HEADER* header = WFDBReadHeader(path.c_str());
    if (header == nullptr) {
        return nullptr;
    }
    char directory[PULX_PATH_SIZE];
    if (header->NumberOfSignals <= 0 || !GetPathName(pFilePath, directory, sizeof directory) ||
        !WFDBLoadSignal(directory, header) || !IsReadableHeader(header)) {
        WFDBFreeHeader(header);
        return nullptr;
    }
    if (annotationPath != nullptr) {
        annotationPath->clear();
        char atr[PULX_PATH_SIZE];
        strcpy(atr, directory);
        if (PathAppend(atr, header->RecordName, sizeof atr) && strlen(atr) + 4 < sizeof atr) {
            strcat(atr, ".atr");
            // Without annotations the amplitude is measured by RMS.
            if (WFDBLoadAnnotation(atr, header)) {
                *annotationPath = atr;
            }
        }
    }
    return header;
}

// The range of a valid sample in the output format: its lowest code is the
// one WFDB reads as "no sample", so a valid sample stops one above it.
int32_t FormatInvalid(int format)
{
    return format == 16 ? INT16_MIN : -2048;
}
int32_t FormatMaximum(int format)
{
    return format == 16 ? INT16_MAX : 2047;
}

bool WriteSample(NST_OUTPUT* out, size_t signal, int32_t value)
{
    WFDBCheckSample(out->Checks[signal], value);
    unsigned char bytes[3];
    size_t count = 0;
    if (out->Format == 16) {
        bytes[0] = static_cast<unsigned char>(value & 0xFF);
        bytes[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
        count = 2;
    } else if (!out->HasHeld) {
        out->Held = value;
        out->HasHeld = true;
        return true;
    } else {
        PackFormat212(out->Held, value, bytes);
        out->HasHeld = false;
        count = 3;
    }
    if (fwrite(bytes, 1, count, out->File) != count) {
        out->Failed = true;
    }
    return !out->Failed;
}

// Writes a last unpaired format-212 sample as the two bytes that hold it.
bool FlushOutput(NST_OUTPUT* out)
{
    if (out->HasHeld) {
        unsigned char bytes[3];
        PackFormat212(out->Held, 0, bytes);
        out->HasHeld = false;
        if (fwrite(bytes, 1, 2, out->File) != 2) {
            out->Failed = true;
        }
    }
    return !out->Failed;
}

// The unit text of a signal as the header reader keeps it (its first
// character); empty when there is none.
const char* UnitText(char unit, char* buffer)
{
    if (unit == 'u') {
        return "uV";
    }
    if (unit == 'm') {
        return "mV";
    }
    buffer[0] = unit;
    buffer[1] = '\0';
    return buffer;
}

bool WriteOutputHeader(const char* path, const char* name, const WFDB_HEADER* input, const NST_OUTPUT& out,
                       bool exclusive)
{
    const int format = out.Format;
    const long frames = out.Frames;
    WFDB_OUTPUT_FILE output;
    if (!WFDBCreateOutputFile(output, path, exclusive)) {
        return false;
    }
    FILE* file = output.File;
    bool ok = fprintf(file, "%s %ld %ld %ld\n", name, input->NumberOfSignals, input->SamplingFrequency, frames) > 0;
    for (long i = 0; i < input->NumberOfSignals && ok; ++i) {
        const WFDB_SIGNAL& signal = input->Signal[i];
        char unit[2];
        const unsigned char u = static_cast<unsigned char>(signal.ADCUnit);
        const bool hasUnit = u > ' ' && u != 0x7F;
        // The samples have the baseline removed, so the baseline is 0.
        const WFDB_SIGNAL_CHECK& check = out.Checks[static_cast<size_t>(i)];
        ok = fprintf(file, "%s.dat %d %.12g(0)%s%s %d %d %d %d 0 %s\n", name, format, signal.ADCGain,
                     hasUnit ? "/" : "", hasUnit ? UnitText(signal.ADCUnit, unit) : "",
                     static_cast<int>(signal.ADCResolution), static_cast<int>(signal.ADCZero),
                     static_cast<int>(check.InitialValue), static_cast<int>(WFDBChecksum(check)),
                     signal.Description) > 0;
    }
    return WFDBFinishOutputFile(output, ok);
}

// Everything a run opens, released on every return.
struct RUN {
    WFDB_HEADER* Input = nullptr;
    std::string AnnotationPath;  // the input's annotation file, when it opened
    std::vector<double> InputFrame;
    std::vector<int32_t> OutputFrame;
    std::vector<int32_t> Offsets;

    ~RUN()
    {
        WFDBFreeHeader(Input);
        for (NOISE_ITEM& item : g_vecNoiseItem) {
            WFDBFreeHeader(item.WFDBHeader);
            item.WFDBHeader = nullptr;
        }
    }
};

// Reads the next noise frame of an item, starting its record over at its
// end. False when even the start delivers none.
bool NextNoise(NOISE_ITEM& item, std::vector<int32_t>& raw)
{
    const SIGNAL_HANDLER* handler = GetSignalHandler(item.WFDBHeader);
    raw.resize(item.Noise.size());
    if (handler->NextSampleEx(item.WFDBHeader, raw.data(), 1) != 1) {
        if (!handler->SeekEx(item.WFDBHeader, 0) || handler->NextSampleEx(item.WFDBHeader, raw.data(), 1) != 1) {
            return false;
        }
    }
    for (size_t k = 0; k < raw.size(); ++k) {
        // Where the noise record has no sample, it adds none.
        item.Noise[k] = raw[k] == WFDB_INVALID_SAMPLE ? 0.0 : raw[k];
    }
    return true;
}

// The noise in force on input signal j.
double NoiseOf(long j)
{
    double n = 0.0;
    for (const NOISE_ITEM& item : g_vecNoiseItem) {
        n += item.EffectiveRatio[static_cast<size_t>(j)] * item.Noise[static_cast<size_t>(j) % item.Noise.size()];
    }
    return n;
}

} // namespace

void NSTSetSignal(const char* signalPathName)
{
    g_strSignalFilePath = signalPathName != nullptr ? signalPathName : "";
}

void NSTAddNoise(const char* noisePathName, double snr)
{
    NOISE_ITEM item;
    item.NoiseFilePath = noisePathName != nullptr ? noisePathName : "";
    item.SignalNoiseRatio = snr;
    g_vecNoiseItem.push_back(item);
}

void NSTResetNoise()
{
    for (NOISE_ITEM& item : g_vecNoiseItem) {
        WFDBFreeHeader(item.WFDBHeader);
    }
    g_vecNoiseItem.clear();
}

int NSTOutput(const char* outputPathName, bool exclusive, int format, NST_SUMMARY* summary)
{
    g_strOutputFilePath = outputPathName != nullptr ? outputPathName : "";
    if (summary != nullptr) {
        *summary = NST_SUMMARY{};
    }
    if (g_strSignalFilePath.empty() || g_strOutputFilePath.empty() || g_vecNoiseItem.empty()) {
        return NST_OK;
    }
    return nst(exclusive, format, summary);
}

WFDB_HEADER* DoProcessNSTLoadSingal(const char* pFilePath)
{
    std::string annotationPath;
    return OpenRecord(pFilePath, &annotationPath);
}

WFDB_HEADER* DoProcessNSTLoadNoise(const char* pFilePath)
{
    return OpenRecord(pFilePath, nullptr);
}

void DoProcessNSTGetNoiseRatio(WFDB_HEADER* pInput, NOISE_ITEM* pItem)
{
    if (pInput == nullptr || pItem == nullptr) {
        return;
    }
    WFDB_HEADER* noise = pItem->WFDBHeader;
    pItem->Ratio.assign(static_cast<size_t>(pInput->NumberOfSignals > 0 ? pInput->NumberOfSignals : 0), 0.0);
    WFDBSeek(pInput, 0);
    WFDBSeek(noise, 0);
    int inputCount = 0;
    int noiseCount = 0;
    double* signalAmplitude = WFDBSignalAmplitude(pInput, &inputCount);
    double* noiseAmplitude = WFDBSignalAmplitude(noise, &noiseCount);
    const double k = std::pow(10.0, pItem->SignalNoiseRatio / -20.0) * 1.4142135623730951 / 4.0;
    for (size_t j = 0; j < pItem->Ratio.size() && signalAmplitude != nullptr && noiseAmplitude != nullptr; ++j) {
        if (static_cast<int>(j) >= inputCount) {
            break;
        }
        const double an = noiseAmplitude[j % static_cast<size_t>(noiseCount)];
        // A silent noise record adds nothing rather than an infinite scale.
        const double ratio = an > 0.0 ? signalAmplitude[j] * k / an : 0.0;
        pItem->Ratio[j] = std::isfinite(ratio) ? ratio : 0.0;
    }
    WFDBMemFree(signalAmplitude);
    WFDBMemFree(noiseAmplitude);
    WFDBSeek(pInput, 0);
    WFDBSeek(noise, 0);
}

int DoProcessNSTAddNoise(WFDB_HEADER* pInput, double* input, int32_t* output, int32_t* offsets, long nSamples,
                         NST_OUTPUT* out)
{
    const SIGNAL_HANDLER* handler = GetSignalHandler(pInput);
    if (handler == nullptr || input == nullptr || output == nullptr || offsets == nullptr || out == nullptr) {
        return 0;
    }
    const long signals = pInput->NumberOfSignals;
    if (out->Checks.size() < static_cast<size_t>(signals)) {
        out->Checks.resize(static_cast<size_t>(signals), WFDB_SIGNAL_CHECK{});
    }
    std::vector<int32_t> raw(static_cast<size_t>(signals));
    std::vector<int32_t> noiseFrame;
    const int32_t invalid = FormatInvalid(out->Format);
    const int32_t high = FormatMaximum(out->Format);
    const int32_t low = -high;
    for (long frame = 0; frame < nSamples; ++frame) {
        if (handler->NextSampleEx(pInput, raw.data(), 1) != 1) {
            return 0;
        }
        for (NOISE_ITEM& item : g_vecNoiseItem) {
            if (!NextNoise(item, noiseFrame)) {
                return 0;
            }
        }
        for (long j = 0; j < signals; ++j) {
            if (raw[static_cast<size_t>(j)] == WFDB_INVALID_SAMPLE) {
                // No sample: the output has none either (the format's lowest
                // code, as WFDB writes one), and input and output keep the
                // last sample for the next switch.
                if (!WriteSample(out, static_cast<size_t>(j), invalid)) {
                    return 0;
                }
                continue;
            }
            input[j] = static_cast<double>(raw[static_cast<size_t>(j)]) - pInput->Signal[j].ADCBaseLine;
            double value = std::trunc(input[j] + NoiseOf(j) - offsets[j]);
            // Beyond the format's range a sample would wrap around, and at
            // its lowest code it would read as missing.
            if (value < low || value > high) {
                value = value < low ? low : high;
                ++out->Clipped;
            }
            output[j] = static_cast<int32_t>(value);
            if (!WriteSample(out, static_cast<size_t>(j), output[j])) {
                return 0;
            }
        }
        ++out->Frames;
    }
    return 1;
}

int nst(bool exclusive, int format, NST_SUMMARY* summary)
{
    if (summary != nullptr) {
        *summary = NST_SUMMARY{};
    }
    if (format != 0 && format != 16 && format != 212) {
        return NST_OUTPUT_FAILED;
    }
    RUN run;
    run.Input = OpenRecord(g_strSignalFilePath.c_str(), &run.AnnotationPath);
    if (run.Input == nullptr || run.Input->SamplingFrequency < 1) {
        return NST_INPUT_FAILED;
    }
    for (NOISE_ITEM& item : g_vecNoiseItem) {
        WFDBFreeHeader(item.WFDBHeader);
        item.WFDBHeader = DoProcessNSTLoadNoise(item.NoiseFilePath.c_str());
        if (item.WFDBHeader == nullptr) {
            return NST_INPUT_FAILED;
        }
    }
    const long signals = run.Input->NumberOfSignals;
    const size_t count = static_cast<size_t>(signals);
    for (NOISE_ITEM& item : g_vecNoiseItem) {
        DoProcessNSTGetNoiseRatio(run.Input, &item);
        item.EffectiveRatio.assign(count, 0.0);
        item.Noise.assign(static_cast<size_t>(item.WFDBHeader->NumberOfSignals), 0.0);
    }
    run.InputFrame.assign(count, 0.0);
    run.OutputFrame.assign(count, 0);
    run.Offsets.assign(count, 0);

    // The output record's name is the whole file name of the path (not cut
    // to 15 characters, nor at a "."), so that its header names the signal
    // file that is written.
    const std::string& base = g_strOutputFilePath;
    const char* name = PathFindFileName(base.c_str());
    if (!IsWritableRecordName(name)) {
        return NST_OUTPUT_FAILED;
    }
    const std::string signalPath = base + ".dat";
    const std::string headerPath = base + ".hea";
    const std::string annotationPath = base + ".atr";
    NST_OUTPUT out{};
    out.Format = format != 0 ? format : (run.Input->Signal[0].Format == 16 ? 16 : 212);
    out.Checks.assign(count, WFDB_SIGNAL_CHECK{});
    WFDB_OUTPUT_FILE signalFile;
    if (!WFDBCreateOutputFile(signalFile, signalPath.c_str(), exclusive)) {
        return NST_OUTPUT_FAILED;
    }
    out.File = signalFile.File;
    const long rate = run.Input->SamplingFrequency;
    const long cleanStart = rate > LONG_MAX / kCleanStartSeconds ? LONG_MAX : rate * kCleanStartSeconds;
    const long segment = rate > LONG_MAX / kSegmentSeconds ? LONG_MAX : rate * kSegmentSeconds;
    int more = DoProcessNSTAddNoise(run.Input, run.InputFrame.data(), run.OutputFrame.data(), run.Offsets.data(),
                                    cleanStart, &out);
    while (more == 1) {
        for (long j = 0; j < signals; ++j) {
            for (NOISE_ITEM& item : g_vecNoiseItem) {
                double& effective = item.EffectiveRatio[static_cast<size_t>(j)];
                effective = item.Ratio[static_cast<size_t>(j)] - effective;
            }
            // The new segment starts from the last output, without a step.
            run.Offsets[static_cast<size_t>(j)] = static_cast<int32_t>(
                std::trunc(run.InputFrame[static_cast<size_t>(j)] + NoiseOf(j) - run.OutputFrame[static_cast<size_t>(j)]));
        }
        more = DoProcessNSTAddNoise(run.Input, run.InputFrame.data(), run.OutputFrame.data(), run.Offsets.data(),
                                    segment, &out);
    }
    const bool flushed = FlushOutput(&out);
    // A failure before the signal file is complete leaves only its temporary
    // file, which is gone: a record of that name stays as it was.
    if (!WFDBFinishOutputFile(signalFile, flushed)) {
        return NST_OUTPUT_FAILED;
    }
    bool written = true;
    // The reference annotations go with the record, under the same
    // annotator name; a replaced record keeps no annotations of another.
    const bool annotated = !run.AnnotationPath.empty();
    if (written && annotated) {
        written = WFDBCopyFile(run.AnnotationPath.c_str(), annotationPath.c_str(), exclusive);
    } else if (written && !exclusive) {
        remove(annotationPath.c_str());
    }
    // The header comes last, so that it only ever describes a whole record.
    if (!written || !WriteOutputHeader(headerPath.c_str(), name, run.Input, out, exclusive)) {
        if (written && annotated) {
            remove(annotationPath.c_str());
        }
        remove(signalPath.c_str());
        return NST_OUTPUT_FAILED;
    }
    if (summary != nullptr) {
        summary->Format = out.Format;
        summary->Frames = out.Frames;
        summary->Clipped = out.Clipped;
    }
    return NST_OK;
}

void WFDBNoiseTestExSetSignal(const char* signalPathName)
{
    NSTSetSignal(signalPathName);
}

void WFDBNoiseTestExAddNoise(const char* noisePathName, double snr)
{
    NSTAddNoise(noisePathName, snr);
}

void WFDBNoiseTestExResetNoise()
{
    NSTResetNoise();
}

bool WFDBNoiseTestExOutput(const char* outputPathName, bool exclusive)
{
    // Nothing configured writes nothing: that is no success.
    const bool configured = !g_strSignalFilePath.empty() && outputPathName != nullptr && outputPathName[0] != '\0' &&
                            !g_vecNoiseItem.empty();
    const int result = NSTOutput(outputPathName, exclusive);
    return configured && result == NST_OK;
}

bool WFDBNoiseTest(const char* signalPathName, const char* noisePathName, const char* outputPathName, int snr,
                   bool exclusive)
{
    WFDBNoiseTestExSetSignal(signalPathName);
    WFDBNoiseTestExResetNoise();
    WFDBNoiseTestExAddNoise(noisePathName, static_cast<double>(snr));
    return WFDBNoiseTestExOutput(outputPathName, exclusive);
}

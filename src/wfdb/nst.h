// Noise stress test: a new WFDB record made from a clean ECG record and one or
// more noise records. Each noise is scaled so that it stands at its requested
// signal-to-noise ratio (dB) to the ECG (amplitudes of wfdb/sigamp.h) and
// added in alternating segments: the first five minutes stay clean, then
// two-minute segments with noise alternate with two-minute clean segments
// until the ECG record ends. At each switch the output continues from its
// last value without a step.
//
// The output record P (a path without extension) is P.dat, in the input's
// format (212 or 16), holding every input signal of every frame; P.atr, a
// byte-for-byte copy of the input's reference annotation file R.atr when the
// input has one (the same annotator name, atr, as WFDB's nst gives it); and
// P.hea, written last: the record line (name = the file name of P, the
// input's signal count and frequency, the frames written) and one line per
// input signal with its gain, baseline 0, unit, resolution, zero, initial
// value and checksum (of the samples written) and description. The samples
// are the input's with their baseline removed (plus noise), so the record
// reads back in the input's physical values and lines up with the copied
// annotations frame for frame. A sum beyond the format's range of valid
// samples (-2047..2047 in 212, -32767..32767 in 16) is clipped to it and
// counted; a wider format may be asked for instead of the input's. Where the
// input has no sample (WFDB_INVALID_SAMPLE: a gap of a multi-segment record,
// a signal missing from a segment), and only there, the output stores the
// format's lowest code (-2048 in 212, -32768 in 16), the code WFDB writes
// for a missing sample, and no noise; a switch then continues from the
// signal's last sample. A noise record adds nothing where it has no sample.
//
// The configuration (input, noise list, output) is process-wide and
// unlocked, and the run streams: it holds one frame of each record and runs
// in constant memory whatever the records' length. Configure and run from
// one thread at a time; the library's loaders hold g_CriticalSection while
// they do.
#pragma once

#include <string>
#include <vector>

#include "wfdb/aha2mit.h"
#include "wfdb/header.h"

// One noise source.
struct NOISE_ITEM {
    std::string NoiseFilePath;           // noise record (header path, with or without ".hea")
    double SignalNoiseRatio = 0.0;       // dB
    WFDB_HEADER* WFDBHeader = nullptr;   // the opened noise record during a run
    std::vector<double> Ratio;           // full noise scale per input signal
    std::vector<double> EffectiveRatio;  // scale in the current segment: 0 or Ratio
    std::vector<double> Noise;           // the noise frame read last, raw ADC units
};

extern std::string g_strSignalFilePath;        // input record (header path, with or without ".hea")
extern std::vector<NOISE_ITEM> g_vecNoiseItem; // noise sources in the order added
extern std::string g_strOutputFilePath;        // output record path without extension

// Results of nst.
#define NST_OK 0
#define NST_INPUT_FAILED (-4)   // the input or a noise record cannot be opened or read
#define NST_OUTPUT_FAILED (-8)  // the output record cannot be written (nothing is left of it)

// Replaces the input record path (null: empty).
void NSTSetSignal(const char* signalPathName);
// Appends a noise source with its ratio in dB (null path: empty).
void NSTAddNoise(const char* noisePathName, double snr);
// Empties the noise list; the input path stays.
void NSTResetNoise();

// What a run wrote.
struct NST_SUMMARY {
    int Format = 0;    // of the signal file: 212 or 16
    long Frames = 0;   // frames written
    long Clipped = 0;  // valid samples beyond the format's range, clipped to it
};

// Stores the output path and runs the test (nst). 0 without running when the
// input path, the output path or the noise list is empty. exclusive: the
// output files must not exist yet and are created exclusively (no file or
// symbolic link of those names is followed or replaced). Otherwise existing
// files are replaced, and a P.atr is removed when the input has no
// annotations to copy. format and summary as nst has them.
int NSTOutput(const char* outputPathName, bool exclusive = false, int format = 0, NST_SUMMARY* summary = nullptr);

// Runs the test on the configuration: NST_OK when the output record was
// written, NST_INPUT_FAILED when the input record or a noise record cannot
// be opened or read (or the input has no frame rate), NST_OUTPUT_FAILED when
// the output (signal file, annotation copy or header) cannot be created or
// written, format is not 0, 16 or 212, or memory is short. On every result
// the records opened are closed, and a failed run leaves no output file. A
// noise record that cannot deliver a frame even from its start ends the run
// as the input's end does. format: of the signal file, 16 or 212; 0 for the
// input's (16 for a format-16 input, else 212). summary, when not null, is
// filled with what an NST_OK run wrote (all 0 otherwise).
int nst(bool exclusive = false, int format = 0, NST_SUMMARY* summary = nullptr);

// The configuration calls under their toolkit names.
void WFDBNoiseTestExSetSignal(const char* signalPathName);
void WFDBNoiseTestExAddNoise(const char* noisePathName, double snr);
void WFDBNoiseTestExResetNoise();
// True when NSTOutput wrote the output record; false when it failed or when
// nothing was configured (no record exists then).
bool WFDBNoiseTestExOutput(const char* outputPathName, bool exclusive = false);

// The one-call form: sets the input, empties the noise list, adds noise at
// snr dB and runs; true when the output record was written.
bool WFDBNoiseTest(const char* signalPathName, const char* noisePathName, const char* outputPathName, int snr,
                   bool exclusive = false);

// The steps of a run.

// Opens the input record pFilePath (".hea" appended unless the text ".hea"
// occurs in it): header, signal file (from the path's directory) and, when
// there is one, its annotation file R.atr, which makes the amplitude a
// beat-based one. Null when the header cannot be read, its signal file cannot
// be opened or its format has no reader.
WFDB_HEADER* DoProcessNSTLoadSingal(const char* pFilePath);

// As DoProcessNSTLoadSingal without the annotation file: a noise record is
// always measured by RMS.
WFDB_HEADER* DoProcessNSTLoadNoise(const char* pFilePath);

// Fills pItem->Ratio for the input's signals: input amplitude x
// 10^(snr / -20) x sqrt(2) / 4 / noise amplitude of the paired noise signal
// (input signal j takes noise signal j modulo the noise record's count);
// 0 where the noise amplitude is 0. Both records are set to their start
// before and after.
void DoProcessNSTGetNoiseRatio(WFDB_HEADER* pInput, NOISE_ITEM* pItem);

// The signal file being written.
struct NST_OUTPUT {
    FILE* File;
    int Format;        // 212 or 16
    bool HasHeld;      // format 212: the first sample of a pair is waiting
    int32_t Held;
    long Frames;       // frames written
    long Clipped;      // valid samples clipped to the format's range
    bool Failed;       // a write failed
    std::vector<WFDB_SIGNAL_CHECK> Checks;  // per input signal: initial value and checksum of what was written
};

// Adds the noise in force to the next nSamples input frames and writes them:
// input[j] = raw value - ADCBaseLine, output[j] = input[j] + the sum over the
// noise items of EffectiveRatio[j] x Noise[j modulo count] - offsets[j],
// truncated toward zero and clipped to the output format's range of valid
// samples (each clipped one counted in out->Clipped); each value written is
// counted in out->Checks (grown to the input's signal count when shorter);
// an invalid raw value writes the format's lowest code and leaves input[j]
// and output[j] at the last valid frame's values. A noise
// record at its end starts over. 1 when nSamples frames were written, 0 when
// the input (or a noise record, even from its start) ran out first or a
// write failed.
int DoProcessNSTAddNoise(WFDB_HEADER* pInput, double* input, int32_t* output, int32_t* offsets, long nSamples,
                         NST_OUTPUT* out);

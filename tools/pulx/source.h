// SOURCE arguments of the pulx tool: a record file (kind from its name or
// --format), an atlas record with optional noise, or a generator, parsed and
// then loaded into the library as its current waveform.
#pragma once

#include "play_additions.h"
#include "record_files.h"

#include <pulx/pulx.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum SOURCE_KIND { SOURCE_FILE, SOURCE_ATLAS, SOURCE_GENERATOR };

// File formats, as --format names them; FORMAT_UNKNOWN for a file whose name
// tells none (its load fails and says so).
enum SOURCE_FORMAT { FORMAT_MIT, FORMAT_AHA, FORMAT_CSE, FORMAT_NORDAVIK, FORMAT_EDF, FORMAT_UNKNOWN };

enum GENERATOR_KIND {
    GENERATOR_SINE,
    GENERATOR_TRIANGLE,
    GENERATOR_SQUARE,
    GENERATOR_RECT_PULSE,
    GENERATOR_TRI_PULSE,
    GENERATOR_CAL,
    GENERATOR_AUTOCAL,
    GENERATOR_ECG       // ecg:BPM[:MV], a normal sinus rhythm of the atlas models
};

// ecg:BPM[:MV]: its rates, and the R wave of lead II (mV), which sets the
// other leads in proportion (V2's S wave is 1.54 times as deep).
constexpr double kEcgDefaultMillivolts = 1.0;
constexpr double kEcgMinMillivolts = 0.1;
constexpr double kEcgMaxMillivolts = 3.0;

struct SOURCE_SPEC {
    std::string Text;              // the argument as given
    SOURCE_KIND Kind = SOURCE_FILE;
    // SOURCE_FILE
    std::string Path;              // file to load (".hea" added when the bare record name was given)
    SOURCE_FORMAT Format = FORMAT_MIT;
    bool FormatGiven = false;      // by --format; otherwise from the name (a ".txt" file's content decides)
    // SOURCE_ATLAS
    int AtlasRecord = 0;           // CTSCSE_Database value
    int AtlasNoise = CTSCSE_NOISE_NONE;
    // SOURCE_GENERATOR
    GENERATOR_KIND Generator = GENERATOR_SINE;
    int PulseWidth = 0;            // ms
    double Frequency = 0;          // Hz; GENERATOR_ECG: beats per minute
    double Amplitude = 0;          // mV; GENERATOR_ECG: the R wave of lead II
};

// What a command that loads a waveform is given: SOURCE, --format, --map.
struct SOURCE_ARGUMENT {
    std::string Text;
    std::string Format;
    std::vector<std::string> Maps;
};

// "mit", "aha", "cse", "nordavik" or "edf" (any case).
bool ParseFormatName(const std::string& text, SOURCE_FORMAT& format);

// Parses a SOURCE argument; format is the --format text or empty. false with a
// one-line reason in error when the text is wrong whatever the files hold (an
// unknown format, atlas record or noise, a malformed generator): a usage
// error. A file is not looked at, except to find a record named without its
// ".hea".
bool ParseSource(const std::string& text, const std::string& format, SOURCE_SPEC& wanted, std::string& error);

// Checks --map texts against the parsed source: SIGNAL=LEAD with a known
// LEAD, and a source that is a WFDB record (.hea or EDF). false with the
// reason: a usage error. Whether the record has the signal is known once it
// has loaded (ApplyLeadMap).
bool CheckLeadMaps(const std::vector<std::string>& maps, const SOURCE_SPEC& wanted, std::string& error);

// ParseSource and CheckLeadMaps of a command's SOURCE, --format and --map.
bool ParseSourceArgument(const SOURCE_ARGUMENT& argument, SOURCE_SPEC& wanted, std::string& error);

// Makes atlas noise 0..13 play with the source: an atlas record's own, or
// for a CSE record the noise buffer, filled now by an atlas load (a CSE
// record loaded after it plays with that noise). Call before the source
// loads, and PULXEnableNoise(true) once it has. false with "noise applies to
// atlas and CSE records" for any other source.
bool SelectNoise(SOURCE_SPEC& wanted, int noise, std::string& error);

// The atlas record named by text (name in any case, or its number 0..118);
// -1 when there is none.
int FindAtlasRecord(const std::string& text);

// The atlas noise named by text ("50HZ", "BL_HF", "HF_25", ... in any case, or
// its number 0..13); -1 when there is none.
int FindAtlasNoise(const std::string& text);

// The header path of a RECORD argument: as given when it ends in ".hea", else
// with ".hea" appended.
std::string RecordHeaderPath(const std::string& record);

// The signals of a WFDB record that play on no output, described as
// DescribeUnplayed says; leads holds each signal's output (LEAD_NONE for
// none) in the header's order, others the lines of the signals in other
// signal files than the first (OtherFileSignalLines).
std::string DescribeUnplayedSignals(const std::vector<std::string>& descriptions, const std::vector<ECG_Lead>& leads,
                                    const std::vector<HEADER_SIGNAL_LINE>& others);

// Why the WFDB record of headerPath cannot be used, worked out from its files:
// "cannot open ...", "... is not a WFDB header", "record '...': line 1: the
// sampling frequency '-360' is negative", "record '...': segment 2 'b': its
// header '...' is missing", "... signal file ... is missing", ...
std::string DiagnoseWfdbRecord(const std::string& headerPath);

// Opens the WFDB record of headerPath with its signal file, for the toolkit
// commands; release it with WFDBFreeHeader. Null with the reason in error.
struct WFDB_HEADER* OpenWfdbRecord(const std::string& headerPath, std::string& error);

// Name of noise value 0..13 ("50HZ" ...).
const char* AtlasNoiseName(int noise);

// Number of atlas noise signals and their length.
constexpr int kNoiseSignalCount = 14;
constexpr double kNoiseSignalSeconds = 10.0;

// The library's current waveform, loaded from a SOURCE; releases the record
// description it received when destroyed.
class CLoadedSource {
public:
    CLoadedSource() = default;
    ~CLoadedSource();
    CLoadedSource(const CLoadedSource&) = delete;
    CLoadedSource& operator=(const CLoadedSource&) = delete;

    // Loads the parsed source; false with a one-line reason in error.
    bool Load(const SOURCE_SPEC& wanted, std::string& error);

    // Loads the parsed source and applies the --map choices (checked by
    // CheckLeadMaps); false with a reason.
    bool Load(const SOURCE_SPEC& wanted, const std::vector<std::string>& maps, std::string& error);

    // "no signal of 'NAME' plays on an output (...); choose outputs with --map"
    std::string UnmappedMessage() const;

    // Applies SIGNAL=LEAD choices (SIGNAL: index from 0 or description, LEAD:
    // I, II, V1..V6 or none) to a WFDB record; false with a reason.
    bool ApplyLeadMap(const std::vector<std::string>& maps, std::string& error);

    // Scales what plays (the library's play scale): every value by gain
    // (the noise too) and the time by speed (the samples go out speed times
    // as fast). Stops any output; call after Load (every load plays at 1 and
    // 1). SampleRate() and Seconds() stay the record's. false with a reason
    // when the scaled rate cannot be played.
    bool Rescale(double gain, double speed, std::string& error);

    // Output time once Rescale(gain, speed) is in force: the library plays
    // round(rate x speed) frames a second, so output time runs at
    // OutputSpeed times the record's, and it starts at a whole second of
    // output time (StartSecond; Exact false when the record's start `start`,
    // seconds, falls between two).
    struct PLAY_TIMING {
        double OutputSpeed = 1.0;
        int StartSecond = 0;
        bool Exact = true;
    };
    PLAY_TIMING PlayTiming(double speed, double start) const;

    // Adds the offset and the mains to what plays (the library's play
    // additions); call after Rescale (every load plays with nothing added).
    // false with a reason when the device cannot play them: "--mains: 'NAME'
    // cannot be played so: a mains of 200 Hz needs more than two frames a
    // period: the output plays 360 frames per second".
    bool AddToPlay(const PLAY_ADDITIONS& additions, std::string& error);

    // true when at least one signal plays on an output.
    bool HasMappedSignal() const;

    // "MLII -> II, V5 -> V5" for WFDB records; empty otherwise.
    std::string DescribeMapping() const;

    // Which of the eight outputs (ECG_Lead order) carry a signal: all for
    // generators.
    std::array<bool, 8> Outputs() const;

    // "iii, avr (no output of their own: III, aVR, aVL and aVF are computed
    // from I and II); vx (in s0010_re.xyz, which the toolkit does not read)":
    // the record's signals that play on no output (mapped to none, or to an
    // output that an earlier signal already plays on) and those of its other
    // signal files; empty when every signal plays.
    std::string DescribeUnplayed() const;

    // One line about the waveform: name, signals, rate, length.
    std::string Describe() const;

    ECG_HEADER* Header() const { return m_pHeader; }
    const std::string& Name() const { return m_Name; }
    // Samples per second of a record (0 for generators).
    double SampleRate() const;
    // Length in seconds of a record or of a calibration generator's pattern
    // (0 for the endless generators).
    double Seconds() const;
    // The source plays endlessly by looping its buffers (ecg:BPM): output
    // must be started with the loop on.
    bool LoopsItself() const { return m_bLoops; }
    // Whether a run of it loops, for the tool, the plans and the panel alike:
    // a source that loops itself (ecg:, the generators) always does, any
    // other when asked.
    bool PlaysLooped(bool asked) const { return asked || m_bLoops; }
    bool IsWfdbRecord() const { return m_bWfdb; }
    // The parsed WFDB header of a WFDB record (owned by Header()); null otherwise.
    const struct WFDB_HEADER* WfdbHeader() const;
    // "17:27:45 15/08/1994": the base time and date a WFDB record's header
    // gives (either alone when the other is not written); empty otherwise.
    std::string RecordStart() const;
    bool IsGenerator() const { return m_bGenerator; }
    // Samples (as SampleRate() counts them) that a WFDB record's signal
    // files held when it loaded, when that is fewer than its header
    // promises: the rest plays as 0 mV, and a run that plays past them
    // fails (PLAY_REQUEST::HeldSamples). UINT64_MAX for a record held whole
    // and for every other source.
    uint64_t HeldSamples() const { return m_HeldSamples; }
    // The record cannot give what its header promises; ShortNote() says how
    // ("100.dat holds 360 of 3600 frames"; empty when it is not short).
    bool IsShort() const { return m_HeldSamples != UINT64_MAX; }
    const std::string& ShortNote() const { return m_ShortNote; }

private:
    bool LoadFile(const SOURCE_SPEC& wanted, std::string& error);
    bool LoadGenerator(const SOURCE_SPEC& wanted, std::string& error);
    bool LoadSinusRhythm(const SOURCE_SPEC& wanted, std::string& error);
    void MeasureGeneratorPattern();

    ECG_HEADER* m_pHeader = nullptr;
    std::string m_Name;
    bool m_bWfdb = false;
    bool m_bGenerator = false;
    bool m_bLoops = false;
    double m_fGeneratorSeconds = 0; // calibration patterns: their length
    double m_fGeneratorRate = 0;
    std::string m_HeaderPath; // a file's path: for a WFDB record its header
    uint64_t m_HeldSamples = UINT64_MAX;
    std::string m_ShortNote;
};

// --speed and --gain (and the panel's) take the preview's paper units;
// played, they are factors of the standard 25 mm/s and 10 mm/mV.
constexpr double kStandardSpeed = 25.0;
constexpr double kStandardGain = 10.0;
constexpr double kMinPlaySpeed = 6.25;
constexpr double kMaxPlaySpeed = 100.0;
constexpr double kMaxPlayGain = 40.0;

// Whether a speed (mm/s) and a gain (mm/mV) can be played; false with the
// reason.
bool CheckPlayScale(double speed, double gain, std::string& error);

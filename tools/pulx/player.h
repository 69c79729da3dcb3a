// Playing the current waveform on the connected device with a live progress
// line: the reports of the output-signal callback and the device's underrun
// reports are gathered here, shown about five times a second (each lead as
// the range of its values since the line was last drawn, as many leads as
// the terminal's width holds), and the run
// ends at the end of the record, after a given time, on Ctrl-C, when the
// device stops taking data (the library ends the run after its delay
// reports) or when the device goes away. A caller that shows the run itself
// (the web panel) watches every report and ends the run with a flag of its
// own. One run at a time per process.
#pragma once

#include "tool_util.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum PLAY_END {
    PLAY_END_RECORD,    // the record ended (its last report came)
    PLAY_END_TIME,      // --seconds were played
    PLAY_END_INTERRUPT, // Ctrl-C (SIGINT) or SIGTERM
    PLAY_END_LOST,      // the library ended the run before the end of the record: the device went away
    PLAY_END_STALLED    // the same after the device had fallen behind: it stopped taking data
};

struct PLAY_RESULT;

struct PLAY_REQUEST {
    int StartSecond = 0;
    double Seconds = 0;        // stop after this much output time; 0: no limit
    double RecordSeconds = 0;  // length of the record (0: endless): where its last report stands
    double Rate = 0;           // samples per second of the reports
    bool Loop = false;
    bool SyncWait = false;     // install a synchronisation signal, set it on Enter
    std::string Name;          // shown in front of the bar
    std::array<LEAD_SOURCE, 12> Sources = {}; // what each lead shows (all recorded by default): those not in
                                              // the record are the last to be shown on a narrow terminal
    bool ProgressLine = true;  // draw the progress line on standard error
    // Called on the calling thread about five times a second with the run so
    // far (End not yet set); may be empty.
    std::function<void(const PLAY_RESULT&)> Progress;
    // Set from any thread: the run ends within about 50 ms, as on Ctrl-C.
    const std::atomic<bool>* Stop = nullptr;
    size_t KeepFrames = 0;     // keep the twelve lead values of this many first reports (PLAY_RESULT::Kept)
    bool CatchInterrupt = true; // Ctrl-C and SIGTERM end the run; false: their handlers stay the caller's
    // A record whose files hold less than its header promises
    // (CLoadedSource::HeldSamples, ShortNote): the samples from HeldSamples
    // on play as 0 mV, and a run that plays any fails saying so.
    uint64_t HeldSamples = UINT64_MAX;
    std::string ShortNote;
};

struct PLAY_RESULT {
    PLAY_END End = PLAY_END_LOST;
    uint64_t Reports = 0;       // output-signal reports received
    uint64_t Frames = 0;        // of them, the samples the device took (all but the final report)
    uint64_t FramesAsked = 0;   // samples the run should have played; 0: endless
    double Elapsed = 0;         // fTime of the last report, seconds
    double Position = 0;        // fPosition of the last report, seconds
    uint64_t DelayReports = 0;  // delay reports: the device was behind (an underrun, or data it did not take)
    long long DelayTotal = 0;   // sum of their values
    long long DelayLongest = 0; // the largest value, ms
    double WallSeconds = 0;     // from the start of output to its stop
    uint64_t LostSamples = 0;   // samples of a file-backed record played as 0 mV (its files lost or late)
    uint64_t ShortSamples = 0;  // samples reported past PLAY_REQUEST::HeldSamples: played as 0 mV
    uint64_t ClippedFrames = 0; // frames with a value beyond the outputs' range, limited to it (gain, offset, mains)
    std::string ShortNote;      // PLAY_REQUEST::ShortNote
    std::vector<std::array<double, 12>> Kept; // PLAY_REQUEST::KeepFrames first reports' values, mV
};

// Starts output of the loaded waveform and follows it until it ends; stops
// the output before returning. false with a reason when output did not start.
bool PlayWaveform(const PLAY_REQUEST& request, PLAY_RESULT& result, std::string& error);

// Called with every counted report of every run (this process's
// PlayWaveform calls, whoever makes them), on the library's dispatcher
// thread, while the runs' lock is held: it must not call into the library,
// PlayProgress or SetPlayObserver. Empty: none. Any thread.
using PLAY_OBSERVER = std::function<void(double time, double position, const double* values, bool end)>;
void SetPlayObserver(PLAY_OBSERVER observer);

// The run so far, while PlayWaveform runs on another thread: reports,
// elapsed time, position and delay reports (End and WallSeconds are not set).
void PlayProgress(PLAY_RESULT& now);

// "played 10.0 s (3600 reports), record position 0:10.0; the time given was played; 0 delay reports from
// the device", and "; 120 frames limited to the outputs' range" when some were"
std::string DescribePlayResult(const PLAY_RESULT& result);

// How a run that did not play what was asked went wrong, empty when it did:
// "the device stopped taking data at 0:00.25: 250 of 3000 frames taken",
// "the device went away at 0:00.26: 261 of 3000 frames taken", "3240
// samples played as 0 mV: 100.dat holds 360 of 3600 frames", "the device
// fell behind 2 times, by up to 800 ms".
std::string DescribePlayProblem(const PLAY_RESULT& result);

// Why a run failed, empty when it played what was asked: a stall or a lost
// device ("output ended early: " + problem + note), else problem + note when
// there is a problem. problem is DescribePlayProblem's, to which the virtual
// simulator's view may have added one (DescribeSimulatorView); note names
// the simulator faults switched on. A stall is never a pass.
std::string PlayFailure(const PLAY_RESULT& result, const std::string& problem, const std::string& note);

// Ctrl-C (SIGINT) and SIGTERM set the flag returned, from now until the
// process ends, for a command that stops as a whole (pulx play, pulx run):
// an interrupt is seen wherever it lands, in a play, between two steps or at
// a pause. Without SA_RESTART, so a blocking call ends at the interrupt.
const std::atomic<bool>* CatchInterrupts();

enum INPUT_LINE {
    INPUT_LINE_READ, // a line came (line: without its LF)
    INPUT_ENDED,     // standard input ended (line: what came before the end)
    INPUT_STOPPED,   // stop was set first
    INPUT_TIMED_OUT, // nothing within timeoutMs
};

// The next line of standard input, waiting at most timeoutMs (-1: no limit),
// and no longer than about 100 ms after stop is set.
INPUT_LINE ReadInputLine(const std::atomic<bool>& stop, std::string& line, int timeoutMs = -1);

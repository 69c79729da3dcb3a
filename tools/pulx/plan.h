// Test sequences of the pulx tool (pulx run, and the web panel's
// sequences): a plan file in TOML names steps that play a source on the
// device or pause for the operator; the runner plays them in order on a
// device that is already connected and writes report.html, report.json,
// report.xml (JUnit) and report.pdf into a folder.
//
// A plan file:
//
//   name = "Calibration records"          # optional; the file's name otherwise
//   description = "..."                   # optional, shown in the report
//
//   [[step]]
//   name = "CAL20000 with baseline wander" # optional; "step N" otherwise
//   source = "atlas:CAL20000"              # SOURCE as pulx play takes it
//   seconds = 10                           # output time; 0 or absent: to the record's end
//   start = 0                              # seconds into the record (whole seconds play)
//   loop = false                           # play endlessly (needs seconds)
//   noise = "BL"                           # atlas noise; atlas and CSE records
//   format = "mit"                         # file kind, as --format
//   map = ["0=II", "MLII=V5"]              # lead mapping of a WFDB record, as --map
//   sim_fault = ["stall"]                  # virtual simulator faults during the step (with --sim)
//   dc_offset = 0.5                        # mV added to every output, after the gain (any source)
//   mains = "50:0.1"                       # mains added, HZ:MV (peak to peak); or
//                                          # mains = { frequency = 50, amplitude = 0.1 }
//   [step.compare]                         # the device under test's recording of it (plan_compare.h)
//   recording = "dut/clean.hea"
//
//   [[step]]
//   name = "Frequency response"            # a sine sweep: one play step per frequency, in order,
//   sweep = [0.5, 1, 5, 10, 40, 100]       # each "Frequency response: 5 Hz" playing sine:5:AMPLITUDE
//   amplitude = 1                          # for `seconds` and carrying the step's checks, whose
//   seconds = 5                            # expect = "amplitude" / "frequency" are that sine's
//
//   [[step.check]]                        # a reading taken from the device under test at the step's end
//   key = "heart_rate"                     # names it in a readings file and the panel
//   name = "Heart rate shown"              # what the operator is asked; the key otherwise
//   expect = "heart_rate"                  # a reference value of the source, or expected = 75
//   tolerance = "5%"                       # or an absolute one in the unit: tolerance = 2
//   unit = "/min"                          # the reference value's own unit otherwise
//
//   [[step.check]]
//   key = "spike"
//   question = "Is the pacemaker spike shown?"
//   answer = "yes"                         # the answer that passes; "yes" when absent
//
//   [[step]]
//   pause = "Connect the monitor, then press Enter"   # an operator pause
//
//   [device_under_test]                    # optional; entered at the run's start otherwise
//   name = "Monitor M3"
//   serial = "SN 1234"
//   firmware = "2.1"
//
// Threads: ReadPlanFile and ParsePlanText keep no state and run on any
// thread. RunPlan drives the library's one current waveform and output: one
// run at a time in a process, on any one thread; its callbacks run on that
// thread. WritePlanReports and the Describe/Json functions keep no state.
#pragma once

#include "plan_compare.h"
#include "player.h"
#include "reference.h"
#include "play_additions.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSimSession;

enum PLAN_STEP_KIND { PLAN_STEP_PLAY, PLAN_STEP_PAUSE };

// A reading that the operator takes from the device under test at the end
// of a play step: a number (a heart rate, an amplitude, an interval) with its
// expected value and tolerance, or a yes/no question ("is the pacemaker
// spike shown?").
enum PLAN_CHECK_KIND { PLAN_CHECK_NUMBER, PLAN_CHECK_YESNO };

struct PLAN_CHECK {
    PLAN_CHECK_KIND Kind = PLAN_CHECK_NUMBER;
    std::string Key;          // names the reading in a readings file and the panel; unique in its step
    std::string Name;         // what the operator is asked ("Heart rate shown by the monitor")
    std::string Unit;         // "/min", "mV", "ms"; empty for a yes/no question
    std::string Expect;       // a reference value of the step's source ("heart_rate"), or empty
    double Expected = 0;      // PLAN_CHECK_NUMBER: the expected value (with Expect: the reference value as read)
    double Tolerance = 0;     // absolute, in Unit; a fraction of the expected value when Relative
    bool Relative = false;    // the tolerance was given as "5%"
    bool ExpectedYes = true;  // PLAN_CHECK_YESNO: the answer that passes
};

enum PLAN_CHECK_VERDICT { PLAN_CHECK_NOT_CHECKED, PLAN_CHECK_PASSED, PLAN_CHECK_FAILED };

struct PLAN_CHECK_RESULT {
    PLAN_CHECK_VERDICT Verdict = PLAN_CHECK_NOT_CHECKED;
    bool Entered = false;     // a reading was entered
    std::string Text;         // as entered ("74", "yes")
    double Value = 0;         // PLAN_CHECK_NUMBER: the reading
    bool Yes = false;         // PLAN_CHECK_YESNO: the answer
    double Expected = 0;      // the expected value the verdict used (Expect resolved from the source)
    std::string EnteredBy;    // the operator
    std::string EnteredAt;    // UTC, "2027-01-05T04:00:00Z"
    std::string EnteredVia;   // "terminal", "panel", "readings file r.toml"
    std::string Note;         // why it could not be checked, when it could not
};

// The device under test, as the plan names it or the operator enters it.
struct PLAN_DUT {
    std::string Name;
    std::string Serial;
    std::string Firmware;
};

struct PLAN_STEP {
    PLAN_STEP_KIND Kind = PLAN_STEP_PLAY;
    std::string Name;              // as given, else "step N" (N from 1)
    int Line = 0;                  // line of its [[step]] in the plan file (1 = first), 0 when unknown
    // PLAN_STEP_PAUSE
    std::string Message;           // shown to the operator
    // PLAN_STEP_PLAY
    std::string Source;            // SOURCE text (a file's path relative to the plan's folder is made absolute)
    std::string Format;            // --format text, or empty
    std::vector<std::string> Maps; // SIGNAL=LEAD
    std::string Noise;             // atlas noise name, or empty for none
    double Seconds = 0;            // 0: to the record's end
    double Start = 0;              // seconds, >= 0
    bool Loop = false;
    std::vector<std::string> SimFaults; // virtual simulator faults on during the step (--sim-fault names)
    std::vector<PLAN_CHECK> Checks;     // readings taken at the step's end
    PLAN_COMPARE Compare;               // the device under test's recording of the step (plan_compare.h)
    PLAY_ADDITIONS Added;               // dc_offset and mains: added to what the step plays
    std::string Sweep;                  // a step of a sweep: the name of the plan's step it came from
};

struct PLAN {
    std::string Name;
    std::string Description;
    std::string Path; // the file read, empty for text
    PLAN_DUT DeviceUnderTest; // as the plan names it; fields may be empty
    std::vector<PLAN_STEP> Steps;
};

// Reads a plan file. Relative file sources are taken from the plan's folder.
// false with a one-line reason in error that names the file, the line and
// the key ("plan.toml line 7: step 2: 'seconds' must be a number of
// seconds, not a string").
bool ReadPlanFile(const std::string& path, PLAN& plan, std::string& error);

// Parses plan text; name stands for the file in messages ("plan.toml") and
// folder is where relative file sources are taken from (empty: as given).
// Besides the TOML syntax it checks the keys (an unknown key is an error, to
// catch typing mistakes), their types and ranges, that each step plays or
// pauses, and each SOURCE, noise and map as pulx play would (without
// looking at files). At least one step.
bool ParsePlanText(const std::string& text, const std::string& name, const std::string& folder, PLAN& plan,
                   std::string& error);

enum PLAN_STEP_STATE {
    PLAN_STEP_WAITING,  // not started yet
    PLAN_STEP_RUNNING,  // playing, or waiting for the operator
    PLAN_STEP_PASSED,   // played, and every check entered and within its tolerance; a pause gone on
    PLAN_STEP_FAILED,   // the source did not load, the device stalled, went away or fell behind, or a check failed
    PLAN_STEP_STOPPED,  // the run was stopped during it
    PLAN_STEP_SKIPPED,  // the run was stopped before it
    PLAN_STEP_TRIAL,    // played without a fault, but cut short (--max-seconds): a trial, not a pass
    PLAN_STEP_PLAYED,   // played without a fault, and the step has no checks: played, not checked
    PLAN_STEP_NOT_CHECKED // played without a fault, but a check's reading was not entered
};
// A play step passes only on its checks: all entered and within their
// tolerances. It fails when its play failed or a check failed. A pause
// passes when the operator went on.

// "waiting", "running", "passed", "failed", "stopped", "skipped", "trial",
// "played, not checked", "not checked".
const char* PlanStepStateName(PLAN_STEP_STATE state);

// What a play step keeps of the lead values it played, for the report's
// strip: its first 10 s, and no more than 2 s of the highest rates (2 MB).
constexpr double kPlanStripSeconds = 10.0;
constexpr size_t kPlanStripFrames = 20000;

struct PLAN_STEP_RESULT {
    PLAN_STEP_STATE State = PLAN_STEP_WAITING;
    std::string Started;            // UTC, "2026-12-25T04:00:00Z"; empty when not started
    std::string Ended;
    double WallSeconds = 0;         // from start to end of the step
    std::string Loaded;             // what was played: CLoadedSource::Describe()
    PLAY_RESULT Play;               // frames taken, delays ... (PLAY_STEP_PLAY that started output)
    int64_t Underruns = -1;         // times the device ran dry; -1: not known (only the virtual simulator counts them)
    std::string Failure;            // why it failed or stopped, or "cut to 1 s" (a trial); empty when it passed
    bool Cut = false;               // PLAN_RUN_OPTIONS::MaxSeconds played less than the step asks
    RECORD_REFERENCE Reference;     // of an atlas record or ecg: source; Kind REFERENCE_NONE otherwise
    std::string ThumbnailPng;       // PNG bytes of a lead II strip of what the device played; may be empty
    // The twelve lead values the library reported for the step's first
    // kPlanStripSeconds (at most kPlanStripFrames), StripRate apart: the
    // report's 12-lead strip of what the device played. StripOutputs: the
    // outputs that carried a signal of the source (ECG_Lead order).
    std::vector<std::array<double, 12>> Strip;
    double StripRate = 0;
    std::array<bool, 8> StripOutputs = {};
    std::vector<PLAN_CHECK_RESULT> Checks; // one per PLAN_STEP::Checks
    PLAN_COMPARE_RESULT Compared;          // of PLAN_STEP::Compare, when it names a recording
};

// The device the plan ran on.
struct PLAN_DEVICE {
    std::string Model;      // "PULX 2.0"
    std::string Serial;
    std::string Firmware;   // "1.4", or "unknown"
    int DacBits = 0;
    std::string Port;       // "virtual simulator" or "/dev/ttyACM0"
};

struct PLAN_RUN {
    PLAN Plan;
    PLAN_DEVICE Device;
    std::string Software;   // "pulx 1.0.7, libpulx 1.0.7.2"
    PLAN_DUT DeviceUnderTest; // the plan's, completed by what the operator entered
    std::string Operator;     // who ran it and entered the readings
    std::string Started;    // UTC
    std::string Ended;
    std::vector<PLAN_STEP_RESULT> Steps; // one per plan step
    bool Stopped = false;   // stopped before its end (RUN_OPTIONS::Stop, Ctrl-C, or a pause declined)
    bool Passed() const;    // every step passed (a pause passes when the operator went on); never a trial
};

// The run's verdict from its steps: "failed" (a step failed), "stopped",
// "trial, not a pass" (--max-seconds cut a step), "not checked" (a reading
// was not entered, or some play steps have no checks), "played, not
// checked" (no play step has checks), else "passed".
std::string PlanRunVerdict(const PLAN_RUN& run);

// What the runner reports while it runs: at each change of step state and
// about five times a second while a step plays.
struct PLAN_PROGRESS {
    size_t Step = 0;             // index into PLAN::Steps
    PLAN_STEP_STATE State = PLAN_STEP_WAITING;
    double Seconds = 0;          // output time played of the step so far
    uint64_t Frames = 0;         // frames the device has taken
    int64_t Underruns = -1;      // as PLAN_STEP_RESULT
    uint64_t DelayReports = 0;
    std::string Message;         // a pause's message while it waits; a failure's reason once failed
};

struct PLAN_RUN_OPTIONS {
    // Called on the runner's thread; may be empty.
    std::function<void(const PLAN_PROGRESS&)> Progress;
    // A pause: returns true to go on, false to stop the run (the pause
    // step then counts as stopped). Empty: go on at once.
    std::function<bool(const PLAN_STEP&)> Confirm;
    // A play step with checks that played without a fault, at its end:
    // enters the readings into results (one per check, Expected already
    // resolved; ParseReading fills one), and returns false to stop the run
    // (the step then counts as stopped). Empty: nothing is entered, the
    // checks are not checked.
    std::function<bool(const PLAN_STEP&, size_t index, std::vector<PLAN_CHECK_RESULT>& results)> Readings;
    // Who runs the plan and enters the readings, and the device under test
    // (the plan's fields first): into PLAN_RUN.
    std::string Operator;
    PLAN_DUT DeviceUnderTest;
    // Set from any thread: the step playing stops within about 100 ms and
    // the rest are skipped.
    const std::atomic<bool>* Stop = nullptr;
    // Each play step plays at most this long (0: as the plan says); for
    // quick trials of long plans.
    double MaxSeconds = 0;
    // The virtual simulator the device is, when it is one: its counters give
    // the underruns and what the library cannot see. May be null.
    CSimSession* Sim = nullptr;
    // Shows pulx play's progress line on standard error.
    bool ProgressLine = false;
    // How the device is reached, for the report: "/dev/ttyACM0", "virtual
    // simulator"; empty: "unknown".
    std::string Port;
};

// Plays the plan on the connected device (PULXConnect has succeeded) and
// fills run. A step that fails does not end the run: the next one plays. A
// run stops at Stop, Ctrl-C or a declined pause; the remaining steps are
// skipped. false with a reason only when the run could not begin (a plan
// without steps).
bool RunPlan(const PLAN& plan, const PLAN_RUN_OPTIONS& options, PLAN_RUN& run, std::string& error);

// "cut to 1 s": what a step cut by PLAN_RUN_OPTIONS::MaxSeconds says.
std::string PlanCutText(double maxSeconds);

// Loads each play step's source as RunPlan plays it, without a device (the
// last one stays the library's current record). One text per step: empty
// when it can be played, else why not (it does not load, its start is
// beyond its end, or its record cannot give what its header promises).
std::vector<std::string> CheckPlanSources(const PLAN& plan);

// Writes report.html (thumbnails inline as PNG data URIs), report.json,
// report.xml (JUnit: one test case per step, a failure element with the
// reason) and report.pdf (plot_report.h) into folder, making it when
// missing. false with a reason; a file that failed is not left cut.
bool WritePlanReports(const PLAN_RUN& run, const std::string& folder, std::string& error);

// The run as report.json holds it (also for the web panel's progress view).
std::string PlanRunJson(const PLAN_RUN& run);

// ---- checks (plan_check.cpp; no state, any thread) ---------------------------

// "missing key-value separator `=`" from toml11's message of several lines:
// its first line without the "[error] toml::parse_...: " in front.
std::string PlanSyntaxReason(const std::string& what);

// What makes text no TOML that toml11 may be given: a NUL byte, or a byte
// that is no part of well-formed UTF-8 (which toml11 can read beyond the
// text's end on). Empty when there is none, else "NAME: holds a NUL byte
// (not a text file)" or "NAME line 3: not UTF-8 text (byte 0x94)".
std::string PlanTextProblem(const std::string& text, const std::string& name);

// Whether name is a reference value a check can expect: heart_rate, p, pr,
// qrs, qt, r_amplitude.LEAD or s_amplitude.LEAD (LEAD as pulx names leads:
// "II", "V2").
bool IsReferenceValueName(const std::string& name);

// The reference value that expect names, and its unit ("/min", "ms", "mV").
// false with the reason when the reference has no such value ("atlas record
// CAL20000 has no S wave in lead I").
bool ReferenceValue(const RECORD_REFERENCE& reference, const std::string& expect, double& value, std::string& unit,
                    std::string& error);

// Takes an entered text as the check's reading: a number (a decimal point,
// no unit) for a number check, yes/y/no/n for a question. false with the
// reason ("'7x' is not a number"); result is then unchanged.
bool ParseReading(const PLAN_CHECK& check, const std::string& text, PLAN_CHECK_RESULT& result, std::string& error);

// The verdict on a result's reading: not checked when nothing was entered;
// a number passes when |entered - expected| <= tolerance (a relative one is
// a fraction of |expected|), a question when the answer is the one that
// passes.
PLAN_CHECK_VERDICT JudgeCheck(const PLAN_CHECK& check, const PLAN_CHECK_RESULT& result);

// "75 /min ± 2", "75 /min ± 5%", "yes": what a check expects.
std::string DescribeExpected(const PLAN_CHECK& check, double expected);

// A played step's state from its checks' verdicts (results already judged):
// passed, failed (with the first failure in failure: "heart_rate: 82 /min
// entered, 75 /min ± 2 expected"), or not checked ("1 of 2 checks not
// entered"); played, not checked without checks.
PLAN_STEP_STATE CheckedStepState(const std::vector<PLAN_CHECK>& checks, const std::vector<PLAN_CHECK_RESULT>& results,
                                 std::string& failure);

// The readings file of `pulx run --readings`: a TOML table per step, named
// by its number ([2]) or its name (["Heart rate 75"]), of check key = value
// (a number, or "yes"/"no"/true/false for a question). One text per plan
// step and check, as ParseReading takes it; a missing one stays empty (not
// checked). false with a one-line reason naming the file and line for a step
// or key the plan does not have, a value of the wrong kind, or bad TOML.
struct PLAN_READINGS {
    std::vector<std::vector<std::string>> Texts; // [step][check]
};
bool ParseReadingsText(const std::string& text, const std::string& name, const PLAN& plan, PLAN_READINGS& readings,
                       std::string& error);
bool ReadReadingsFile(const std::string& path, const PLAN& plan, PLAN_READINGS& readings, std::string& error);

// A play step that compares the device under test's recording with what
// the step played: the plan names the recording (WFDB .hea, EDF or HL7
// aECG) and the tolerances,
//
//   [step.compare]
//   recording = "dut/clean.hea"   # relative to the plan's folder (or pulx run --recordings DIR)
//   gain = "5%"                   # as pulx compare takes them; a figure not given: compare's example default
//   delay = "10ms"
//   expected_delay = "0ms"
//   offset = "0.1mV"
//   noise = "0.05mV"
//   response = "5%"               # a sine's amplitude response
//   frequency = 40                # Hz of the response; default: a sine source's frequency
//   max_delay = "1000ms"
//
// and after the step plays the runner compares its source with the run's
// positions (from the step's start, for its seconds) against the
// recording, keeping the figures and verdicts of every lead.
//
// Threads: as plan.h (no state of its own).
#pragma once

#include "compare.h"

#include <string>
#include <vector>

struct PLAN_COMPARE {
    std::string Recording;          // as the plan gives it; empty: the step compares nothing
    std::string Path;               // where it is read: relative to the plan's folder, or --recordings
    COMPARE_SETTINGS Settings;      // the plan's numbers, compare's defaults for the rest
    std::vector<std::string> Given; // the tolerance keys the plan gave ("gain", "delay", ...)
};

// One compared lead of a step, with what an overlay of the two traces needs.
struct PLAN_COMPARED_LEAD {
    COMPARE_LEAD_RESULT Figures;
    std::vector<double> Played;     // the first kPlanOverlaySeconds that played, mV at the played rate
    std::vector<double> Recorded;   // the recording aligned on the played time (NaN outside it); failed leads only
};

constexpr double kPlanOverlaySeconds = 10.0;

struct PLAN_COMPARE_RESULT {
    bool Compared = false;          // the recording was read and compared
    std::string Error;              // why it could not be, when it could not
    double PlayedRate = 0;
    double DelayMs = 0;             // of all leads together
    double RateRatio = 1;
    double Correlation = 0;
    double OverlapSeconds = 0;
    std::vector<PLAN_COMPARED_LEAD> Leads; // the leads compared or named (COMPARE_RESULT::Leads)
    std::vector<std::string> Failures;     // "V2: gain error +8.0 % (tolerance 5 %)"
    bool Passed = false;
    std::string OverlayPng;         // played, recorded and their difference for the failed leads; may be empty
};

// Reads a step's [step.compare] table; false with a reason for the plan's
// message ("'gain' ..."), key naming the key at fault.
struct TOML_COMPARE_FIELD {
    std::string Key;
    bool IsString = true;
    std::string Text; // a string as given
    double Number = 0; // a number (in %, ms, mV or Hz)
};
bool ReadPlanCompare(const std::vector<TOML_COMPARE_FIELD>& fields, const std::string& folder, PLAN_COMPARE& compare,
                     std::string& key, std::string& reason);

// path taken from folder when it is relative (and folder is not empty).
std::string ResolvePlanPath(const std::string& folder, const std::string& path);

// Takes relative recordings from folder instead of the plan's.
struct PLAN;
void SetPlanRecordings(PLAN& plan, const std::string& folder);

// Why a step's recording cannot be read, empty when it can (or the step names none).
struct PLAN_STEP;
std::string CheckStepRecording(const PLAN_STEP& step);

// Compares the recording of a step that played seconds from its start.
struct PLAN_STEP_RESULT;
void CompareStepRecording(const PLAN_STEP& step, double seconds, PLAN_STEP_RESULT& out);

// The tolerance text of a step's comparison: "gain 5 %, delay 10 ms (default), ...".
std::string DescribePlanTolerances(const PLAN_COMPARE& compare);

// A plot (plot.h's PlotColumns) as PNG bytes, drawn in a private folder;
// empty when it cannot be drawn.
struct PLOT_COLUMN;
struct PLOT_SCALE;
std::string PlotColumnsPng(const std::string& title, const std::string& info, const std::vector<PLOT_COLUMN>& columns,
                           double seconds, const PLOT_SCALE& scale);

// What a device under test recorded, compared with what the simulator
// played: the two aligned in time (cross-correlation over every lead both
// hold; the recording may have another sampling rate, and a clock that runs
// apart from the simulator's, whose rate ratio is estimated), then per lead
// the gain error, the delay, the baseline offset, the noise (RMS of what
// the scaled played trace leaves unexplained) and, at a sine's frequency,
// the amplitude response; each figure judged against its tolerance.
#pragma once

#include "recording.h"

#include <array>
#include <string>
#include <vector>

// The tolerances of a comparison. The defaults are examples, not a
// standard's figures: a test states its own.
struct COMPARE_TOLERANCES {
    double GainPercent = 5.0;     // |gain - 1| x 100
    double ExpectedDelayMs = 0.0; // the delay the device is meant to have
    double DelayMs = 10.0;        // |delay - ExpectedDelayMs|
    double OffsetMv = 0.1;        // |baseline offset|
    double NoiseMv = 0.05;        // RMS of the residual
    double ResponsePercent = 5.0; // |amplitude response - 1| x 100, at Frequency
};

struct COMPARE_SETTINGS {
    COMPARE_TOLERANCES Tolerances;
    double Frequency = 0;      // Hz of a sine that was played; 0: no amplitude response
    double MaxDelayMs = 1000;  // the alignment looks this far either way
};

struct COMPARE_LEAD_RESULT {
    int Lead = 0;
    bool Compared = false;
    std::string Note;              // why a lead was not compared, or "derived from I and II in the recording"
    double GainErrorPercent = 0;
    double DelayMs = 0;            // at the start of the played window; the recording later is positive
    double OffsetMv = 0;
    double NoiseMv = 0;
    double Response = 0;           // recorded / played amplitude at the frequency (0 when none measured)
    bool Passed = true;
    std::vector<std::string> Failures; // "V2: gain error +8.0 % (tolerance 5 %)"
};

struct COMPARE_RESULT {
    double DelayMs = 0;       // of all leads together
    double RateRatio = 1;     // the recording's clock against the simulator's (1 + drift)
    double Correlation = 0;   // of the aligned traces, all leads (1: same shape)
    double OverlapSeconds = 0;
    std::vector<COMPARE_LEAD_RESULT> Leads; // the twelve, in the library's order
    std::vector<std::string> Failures;
    bool Passed = false;
    // The recording on the played's time base (NaN outside the overlap),
    // for overlays; empty for leads not compared.
    std::array<std::vector<double>, kTwelveLeads> Aligned;
};

// The unit of a tolerance: "5%"; "10ms" or "0.01s"; "0.1mV" or "100uV". A
// number without a unit is in the first (%, ms, mV).
enum COMPARE_UNIT { COMPARE_PERCENT, COMPARE_TIME, COMPARE_VOLTS };

// Reads a tolerance given as text; false with "WHAT 'TEXT' is not a number
// at least 0 (with ms, s or no unit)".
bool ParseCompareQuantity(const std::string& what, const std::string& text, COMPARE_UNIT unit, double& value,
                          std::string& error);

// Compares recorded with played. false with the reason when nothing can be
// compared (no lead in common, or too short to align); otherwise the figures
// and verdicts in result.
bool CompareSignals(const LEAD_SIGNALS& played, const LEAD_SIGNALS& recorded, const COMPARE_SETTINGS& settings,
                    COMPARE_RESULT& result, std::string& error);

// Reference values of the waveforms the project makes itself: the heart
// rate, the P, PR, QRS and QT durations and the R and S amplitudes of each
// lead, taken from the synthetic models of the atlas (src/atlas/generator)
// and of the ecg:BPM generator. A record of a licensed atlas (built from CSV
// files) has none the project can vouch for: it is marked unknown.
//
// Durations come from the model's own parameters. Amplitudes are those of
// the model's curve inside its QRS: R the highest value above the baseline,
// S the deepest below it (a Q wave deeper than the S wave counts as S),
// each absent when the complex has none (less than a microvolt). The twelve leads are in the library's
// order; III, aVR, aVL and aVF are computed from I and II as the device
// does.
//
// A sine (sine:HZ:MV, a sweep's step) has its frequency and amplitude as
// reference values, and what is added to any source (a DC offset, a mains
// interference) has its own; these stand beside the rhythm's, whatever Kind
// says of those.
//
// Threads: no state is kept; any thread.
#pragma once

#include <array>
#include <string>

enum REFERENCE_KIND {
    REFERENCE_NONE,    // not a waveform of the project's models (a file, a periodic generator)
    REFERENCE_MODEL,   // values from the model
    REFERENCE_UNKNOWN  // an atlas record of a licensed atlas: unknown
};

struct LEAD_REFERENCE {
    bool HasR = false;
    double R = 0; // mV above the baseline (> 0)
    bool HasS = false;
    double S = 0; // mV, below the baseline (< 0)
};

struct RECORD_REFERENCE {
    REFERENCE_KIND Kind = REFERENCE_NONE;
    std::string Name;       // "CAL20000", "ecg:75:1.5"
    double HeartRate = 0;   // beats per minute
    double P = 0;           // P wave duration, ms
    double PR = 0;          // P onset to QRS onset, ms
    double QRS = 0;         // ms
    double QT = 0;          // QRS onset to T end, ms
    std::array<LEAD_REFERENCE, 12> Leads = {};
    // A sine source: its frequency and its amplitude peak to peak.
    bool HasSine = false;
    double Frequency = 0;      // Hz
    double Amplitude = 0;      // mV peak to peak
    // Added to the source, at the output (pulx play --dc-offset, --mains).
    double Offset = 0;         // mV
    double MainsFrequency = 0; // Hz; 0: no mains
    double MainsAmplitude = 0; // mV peak to peak
};

// The reference values of atlas record 0..118 (CTSCSE_Database order):
// REFERENCE_MODEL for a record of the synthetic atlas, REFERENCE_UNKNOWN
// for one this build read from a licensed CSV file, REFERENCE_NONE for a
// number out of range.
RECORD_REFERENCE AtlasReference(int record);

// The reference values of the ecg:BPM[:MV] generator's rhythm.
RECORD_REFERENCE SinusReference(double beatsPerMinute, double millivolts);

// The reference values of the sine generator sine:HZ:MV.
RECORD_REFERENCE SineReference(double frequency, double amplitude);

// Notes what is added to the source in reference.
void AddedReference(double offset, double mainsFrequency, double mainsAmplitude, RECORD_REFERENCE& reference);

// The value of a sine's or an addition's reference value by the name a
// plan's check gives it: "amplitude" and "frequency" (of a sine),
// "dc_offset", "mains_amplitude" and "mains_frequency" (0 when nothing is
// added). false for another name, and for a sine's names when the source is
// no sine.
bool SignalReferenceValue(const RECORD_REFERENCE& reference, const std::string& name, double& value);

// "sine 5 Hz, 1 mV peak to peak; offset 0.5 mV; mains 50 Hz, 0.1 mV peak to
// peak": the sine's and the additions' values, empty when there are none.
std::string DescribeSignalReference(const RECORD_REFERENCE& reference);

// "60/min, P 100 ms, PR 160 ms, QRS 94 ms, QT 400 ms", "unknown (licensed
// atlas)", or empty for REFERENCE_NONE.
std::string DescribeReferenceTimes(const RECORD_REFERENCE& reference);

// "1.30/-0.25": R and S of a lead in mV, "-" for an absent wave.
std::string DescribeLeadReference(const LEAD_REFERENCE& lead);

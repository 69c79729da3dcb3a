// A recording as twelve leads in millivolts at one rate: what a device under
// test recorded (WFDB, EDF/EDF+ or HL7 aECG), read from its files, or what
// the simulator played; and the writers that the device-under-test emulator
// uses for the same three formats.
#pragma once

#include <array>
#include <string>
#include <vector>

// The leads in the library's order (g_szLeadNames): I, II, III, aVR, aVL,
// aVF, V1..V6.
constexpr int kTwelveLeads = 12;
enum TWELVE_LEAD { TL_I, TL_II, TL_III, TL_AVR, TL_AVL, TL_AVF, TL_V1, TL_V2, TL_V3, TL_V4, TL_V5, TL_V6 };

struct LEAD_SIGNALS {
    std::string Name;
    double SampleRate = 0;                           // samples per second
    std::array<std::vector<double>, kTwelveLeads> Leads; // mV; empty for a lead not held
    std::array<bool, kTwelveLeads> Derived = {};     // computed from two others (DeriveLimbLeads)

    bool Has(int lead) const { return !Leads[size_t(lead)].empty(); }
    size_t Frames() const;
};

// The lead a signal's name stands for: "I", "II", "III", "aVR", "aVL",
// "aVF", "V1".."V6" in any case, with an optional "ECG " or "lead " in front
// and the usual variants ("MLII", "MDC_ECG_LEAD_AVR", "EKG V2"); -1 for none.
int FindLeadByName(const std::string& name);

// Fills in the limb leads that two of I, II and III give: III = II - I,
// aVR = -(I + II) / 2, aVL = I - II / 2, aVF = II - I / 2, and I or II from
// the other and III; marks each as derived.
void DeriveLimbLeads(LEAD_SIGNALS& signals);

// Reads a recording by its name: ".hea" (or a WFDB record named without it)
// through the WFDB readers, ".edf" through the EDF converter, ".xml" as an
// HL7 aECG document. Signals whose names are no lead are left out. false
// with a one-line reason naming the file.
bool ReadRecording(const std::string& path, LEAD_SIGNALS& signals, std::string& error);

// Writes the leads signals holds that are not marked derived. WFDB: path.hea and
// path.dat, format 16 at `unitsPerMillivolt`; EDF: path, 16-bit samples
// over the range the ADC gives; aECG: path, an AnnotatedECG document with
// one rhythm series. `bits` is the ADC resolution the values were made with
// (written as the WFDB ADC resolution and the EDF digital range). false
// with the reason.
bool WriteWfdbRecording(const LEAD_SIGNALS& signals, const std::string& basePath, double unitsPerMillivolt, int bits,
                        std::string& error);
bool WriteEdfRecording(const LEAD_SIGNALS& signals, const std::string& path, double unitsPerMillivolt,
                       std::string& error);
bool WriteAecgRecording(const LEAD_SIGNALS& signals, const std::string& path, double unitsPerMillivolt,
                        std::string& error);

// HL7 aECG: the XML document (AnnotatedECG) that electrocardiographs export,
// read with pugixml. The reader takes the first series' first sequence set:
// its time sequence (GLIST_TS or GLIST_PQ, an increment in s or ms) and its
// lead sequences (MDC_ECG_LEAD_*, SLIST_PQ digits with origin and scale in
// V, mV or uV). Namespace prefixes are ignored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct AECG_LEAD {
    std::string Code;           // "MDC_ECG_LEAD_V2"
    std::vector<double> Values; // mV
};

struct AECG_RECORDING {
    double SampleRate = 0; // 1 / the time sequence's increment
    std::vector<AECG_LEAD> Leads;
};

// Parses an aECG document of size bytes. false with a one-line reason that
// names what is wrong ("not an HL7 aECG document: the root element is 'html',
// not 'AnnotatedECG'", "sequence MDC_ECG_LEAD_V2: digit 17 'x1' is not a
// whole number").
bool ParseAecg(const char* text, size_t size, AECG_RECORDING& recording, std::string& error);

// The document for leads (codes and mV values) at rate, digits of
// 1 / unitsPerMillivolt mV each.
std::string FormatAecg(const AECG_RECORDING& recording, double unitsPerMillivolt);

// Fuzz target: HL7 aECG documents as pulx compare reads a device's
// recording (XML read with pugixml): any bytes give leads of one length at a
// positive rate, or a refusal with its reason; never a crash or a hang.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "aecg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AECG_RECORDING recording;
    std::string error;
    if (!ParseAecg(reinterpret_cast<const char*>(data), size, recording, error)) {
        if (error.empty() || !recording.Leads.empty()) {
            __builtin_trap(); // a refusal gives its reason and no leads
        }
        return 0;
    }
    if (!(recording.SampleRate > 0) || recording.Leads.empty()) {
        __builtin_trap();
    }
    for (const AECG_LEAD& lead : recording.Leads) {
        if (lead.Values.size() != recording.Leads.front().Values.size() || lead.Values.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}

// What the simulator plays for a SOURCE (a record, a capture the virtual
// simulator wrote, atlas:, ecg:, sine:, ...), as twelve leads: the library's
// preview of the window, with the leads the source does not carry left out.
#pragma once

#include "recording.h"
#include "source.h"

#include <string>

// Loads the source of argument (SOURCE, --format, --map) and fills signals
// with `seconds` of it from `start` (times as the time options give them;
// seconds empty: the whole of a record, or defaultSeconds of a generator).
// wanted receives the parsed source. false with the reason; usage is set
// when the command line is at fault.
bool LoadPlayedSignals(const SOURCE_ARGUMENT& argument, const std::string& start, const std::string& seconds,
                       double defaultSeconds, SOURCE_SPEC& wanted, LEAD_SIGNALS& signals, bool& usage,
                       std::string& error);

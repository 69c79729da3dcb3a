// The virtual simulator's options, one table for both programs that start
// it: pulx-sim takes them as --bits, --fault, ... and the pulx tool, beside
// its --sim, as --sim-bits, --sim-fault, ... Each entry of the table has its
// name, its help with the default, what it sets (a field of SIM_CONFIG or of
// SIM_OPTION_VALUES) and which of the programs takes it: the port's naming,
// the hardware record's bytes and the device's timing are pulx-sim's alone.
// Parsed with CLI11 (header-only); the simulator library does not use it.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "sim/sim_types.h"

// Which program an option is for (bits of an entry's Programs).
enum SIM_PROGRAM : unsigned {
    SIM_PROGRAM_SIM = 1u,  // pulx-sim, options named "--" + name
    SIM_PROGRAM_TOOL = 2u, // pulx --sim, options named "--sim-" + name
};

// What the options set. Config holds every field an option sets directly;
// the others are turned into it by SimConfigFromOptions.
struct SIM_OPTION_VALUES {
    SIM_CONFIG Config;
    bool NoRecord = false;               // no hardware record, whatever the layout
    std::string SerialLayout = "newer";  // older or newer
    std::string RecordHex;               // the record's 64 bytes as hex digits; empty: made from the layout
    std::vector<std::string> Faults;     // fault names as given (pulx-sim: "list" lists them)
    std::string Capture;                 // write what was played as PATH.hea/.dat/.csv at the end
    std::string Dir;                     // the folder of its port (pulx --sim: and of its lock and DAC files)
};

// Adds the table's options for program to app, each named "--" (pulx-sim)
// or "--sim-" (the tool) and its name, writing into values (which must
// outlive the parse). pulx-sim's are put in the groups Port, Device and
// Output of its help.
void AddSimConfigOptions(CLI::App* app, SIM_PROGRAM program, SIM_OPTION_VALUES& values);

// The simulator's configuration from parsed values: values.Config with the
// record's layout or bytes and the faults by name. false with a reason (an
// unknown fault, a record that is not 64 bytes of hex).
bool SimConfigFromOptions(const SIM_OPTION_VALUES& values, SIM_CONFIG* config, std::string& error);

// "unknown simulator fault 'x' (stall, unplug-mid-burst, ...)"
std::string SimUnknownFaultMessage(const std::string& name);

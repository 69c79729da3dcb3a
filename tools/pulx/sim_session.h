// --sim: the virtual simulator inside the tool's own process, on a
// pseudo-terminal in a private temporary folder that the library is pointed
// at, so that info, play and demo work without hardware.
#pragma once

#include <CLI/CLI.hpp>

#include "sim/sim_options.h"
#include "sim/simulator.h"

#include <memory>
#include <string>
#include <vector>

// The --sim-... options (sim/sim_options.h) and --sim itself.
struct SIM_OPTIONS : SIM_OPTION_VALUES {
    bool Enabled = false;
};

// The virtual simulator's faults named (as --sim-fault names them), as "
// (virtual simulator fault stall)", or with what each does (" (virtual
// simulator fault stall: the device stops asking for data (a stall))");
// empty without any.
std::string SimFaultNote(const std::vector<std::string>& faults, bool described);

// What the virtual simulator saw of a run that the library cannot: frames
// played, times its FIFO ran dry, bytes written to it that it never took,
// counted since before (the counters when the run began; zero ones for the
// whole session). Also names a fault the library did not notice in problem
// when that is empty (an underrun).
std::string DescribeSimulatorView(const SIM_COUNTERS& counters, const SIM_COUNTERS& before, std::string& problem);

// Adds --sim and the --sim-... options to a command.
void AddSimOptions(CLI::App* command, SIM_OPTIONS& options);

class CSimSession {
public:
    CSimSession() = default;
    ~CSimSession();
    CSimSession(const CSimSession&) = delete;
    CSimSession& operator=(const CSimSession&) = delete;

    // Starts the simulator as port number (any when negative; 0 then) in a
    // fresh folder (or the one of --sim-dir) and points the library's port,
    // lock-file and DAC-file paths there. false with a reason.
    bool Start(const SIM_OPTIONS& options, int port, std::string& error);

    // The port number to connect to.
    int PortNumber() const;
    bool Running() const { return m_pSimulator != nullptr; }
    CVirtualSimulator& Simulator() { return *m_pSimulator; }

    // Writes the capture when --sim-capture was given; false with a reason.
    bool WriteCapture(std::string& error) const;

    // "virtual simulator: 3600 frames played at 360.0 Hz ..." of the current
    // or last run: its frames, and the underruns, gaps, marker errors and
    // overflows counted since `before` (the counters when the run started).
    std::string DescribeCounters(const SIM_COUNTERS& before) const;

private:
    SIM_OPTIONS m_Options;
    std::unique_ptr<CSimTempDir> m_pDir; // the fresh folder, removed at the end
    std::string m_Folder;                // the folder in use
    std::unique_ptr<CVirtualSimulator> m_pSimulator;
};

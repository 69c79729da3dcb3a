/*
 * Runs a virtual simulator inside the tool's process and reports what it saw of a run.
 * CSimSession::Start picks the folder, starts the simulator there and only then points the
 * library's fixed paths at it; the destructor undoes this in the order simulator, then paths. The
 * reporting functions take a counter snapshot from before the run and print differences, so
 * callers have to take that snapshot before they start playing.
 */
#include "sim_session.h"

#include "device/fixed_paths.h"
#include "sim/sim_capture.h"

#include <cstdio>

namespace {

constexpr uint64_t kDataPacketBytes = 64;

} // namespace

// Names that SimFaultFromName does not know are skipped, so a list with no known name gives an
// empty note rather than empty brackets.
std::string SimFaultNote(const std::vector<std::string>& faults, bool described)
{
    std::string note;
    for (const std::string& name : faults) {
        uint32_t fault = 0;
        if (SimFaultFromName(name.c_str(), &fault)) {
            note += std::string(note.empty() ? "" : "; ") + name +
                    (described ? std::string(": ") + SimFaultDescription(fault) : std::string());
        }
    }
    return note.empty() ? note : " (virtual simulator fault " + note + ")";
}

// The differences are unsigned, so `before` must be a snapshot no later than `counters`. Frames
// are printed without subtraction because RunFramesPlayed is used as a figure of the run itself.
std::string DescribeSimulatorView(const SIM_COUNTERS& counters, const SIM_COUNTERS& before, std::string& problem)
{
    const uint64_t underruns = counters.Underruns - before.Underruns;
    char text[200];
    std::snprintf(text, sizeof text, "the device played %llu frames, ran dry %llu time%s",
                  static_cast<unsigned long long>(counters.RunFramesPlayed),
                  static_cast<unsigned long long>(underruns), underruns == 1 ? "" : "s");
    std::string view = text;
    // (A command after the stop may be left unread: only data counts.)
    if (counters.BytesWaiting >= kDataPacketBytes) {
        view += ", left " + std::to_string(counters.BytesWaiting) + " bytes sent to it untaken";
    }
    if (counters.Unplugs > before.Unplugs) {
        view += ", unplugged itself";
    }
    // A problem already found by the caller is kept; the underrun is named only when nothing else
    // was.
    if (problem.empty() && underruns > 0) {
        problem = std::string("the device ran dry (an underrun) ") + std::to_string(underruns) +
                  (underruns == 1 ? " time" : " times");
    }
    return view;
}

void AddSimOptions(CLI::App* command, SIM_OPTIONS& options)
{
    command->add_flag("--sim", options.Enabled, "start a virtual simulator inside this process and use it");
    AddSimConfigOptions(command, SIM_PROGRAM_TOOL, options);
}

// The simulator is stopped while its folder still exists: m_pDir is declared before m_pSimulator
// and so is destroyed after it.
CSimSession::~CSimSession()
{
    if (m_pSimulator) {
        m_pSimulator->Stop();
    }
    SetFixedPathRoot(nullptr);
}

// If the last step fails the simulator is already running and stays owned by the session until the
// destructor stops it.
bool CSimSession::Start(const SIM_OPTIONS& options, int port, std::string& error)
{
    m_Options = options;
    if (options.Dir.empty()) {
        m_pDir = std::make_unique<CSimTempDir>();
        if (m_pDir->Path().empty()) {
            error = "cannot make a folder for the virtual simulator";
            return false;
        }
        m_Folder = m_pDir->Path();
    } else {
        m_Folder = options.Dir;
    }
    SIM_CONFIG config;
    if (!SimConfigFromOptions(options, &config, error)) {
        return false;
    }
    config.LinkDir = m_Folder;
    config.PortNumber = port < 0 ? 0 : port;
    m_pSimulator = std::make_unique<CVirtualSimulator>(config);
    if (!m_pSimulator->Start()) {
        error = "the virtual simulator did not start: " + m_pSimulator->LastError();
        // Dropping the object makes Running() false and PortNumber() -1 after a failed start.
        m_pSimulator.reset();
        return false;
    }
    if (!SetFixedPathRoot(m_Folder.c_str())) {
        error = "the library cannot use the folder " + m_Folder;
        return false;
    }
    return true;
}

int CSimSession::PortNumber() const
{
    return m_pSimulator ? m_pSimulator->PortNumber() : -1;
}

// Having nothing to write, with no simulator or no capture file asked for, counts as success.
bool CSimSession::WriteCapture(std::string& error) const
{
    if (!m_pSimulator || m_Options.Capture.empty()) {
        return true;
    }
    const SIM_CAPTURE capture = m_pSimulator->Capture();
    return SimWriteCapture(capture, m_Options.Capture, &error);
}

std::string CSimSession::DescribeCounters(const SIM_COUNTERS& before) const
{
    if (!m_pSimulator) {
        return std::string();
    }
    const SIM_COUNTERS c = m_pSimulator->Counters();
    const auto since = [](uint64_t now, uint64_t then) { return static_cast<unsigned long long>(now - then); };
    char text[256];
    std::snprintf(text, sizeof text,
                  "virtual simulator: %llu frames played at %.1f Hz (asked %.1f Hz), %llu underruns, "
                  "%llu counter gaps, %llu marker errors, %llu overflows",
                  static_cast<unsigned long long>(c.RunFramesPlayed), c.MeasuredRate, c.NominalRate,
                  since(c.Underruns, before.Underruns), since(c.CounterGaps, before.CounterGaps),
                  since(c.MarkerErrors, before.MarkerErrors), since(c.Overflows, before.Overflows));
    return text;
}

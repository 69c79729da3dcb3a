#include "sim_session.h"

#include "device/fixed_paths.h"
#include "sim/sim_capture.h"

#include <cstdio>

namespace {

// "unknown simulator fault 'x' (stall, ...)"
std::string UnknownFaultMessage(const std::string& name)
{
    std::string known;
    for (size_t i = 0; i < SimFaultCount(); ++i)
        known += std::string(known.empty() ? "" : ", ") + SimFaultName(SimFaultAt(i));
    return "unknown simulator fault '" + name + "' (" + known + ")";
}

} // namespace

void AddSimOptions(CLI::App* command, SIM_OPTIONS& options)
{
    command->add_flag("--sim", options.Enabled, "start a virtual simulator inside this process and use it");
    command->add_option("--sim-bits", options.DacBits, "virtual simulator: DAC width, 12 or 16 (default 12)")
        ->check(CLI::IsMember({12, 16}));
    command->add_flag("--sim-no-record", options.NoRecord, "virtual simulator: no hardware record");
    command->add_option("--sim-serial-layout", options.SerialLayout,
                        "virtual simulator: serial layout of the hardware record, older or newer")
        ->check(CLI::IsMember({"older", "newer"}));
    const CLI::Validator isFault(
        [](std::string& name) {
            uint32_t fault = 0;
            return SimFaultFromName(name.c_str(), &fault) ? std::string() : UnknownFaultMessage(name);
        },
        std::string());
    command->add_option("--sim-fault", options.Faults, "virtual simulator: switch a fault on (repeatable)")
        ->allow_extra_args(false)
        ->check(isFault);
    command->add_option("--sim-capture", options.Capture,
                        "virtual simulator: write what it played as PATH.hea, PATH.dat and PATH.csv");
    command->add_option("--sim-dir", options.Dir,
                        "virtual simulator: make its port, lock file and DAC calibration file (PULX_DAC<serial>.txt) "
                        "in this existing folder, which is kept (default: a fresh temporary folder)")
        ->check(CLI::ExistingDirectory);
}

CSimSession::~CSimSession()
{
    if (m_pSimulator)
        m_pSimulator->Stop();
    SetFixedPathRoot(nullptr);
}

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
    config.DacBits = options.DacBits;
    config.RecordLayout = options.NoRecord ? SIM_RECORD_NONE
                                           : (options.SerialLayout == "older" ? SIM_RECORD_OLDER : SIM_RECORD_NEWER);
    for (const std::string& name : options.Faults) {
        uint32_t fault = 0;
        if (!SimFaultFromName(name.c_str(), &fault)) {
            error = UnknownFaultMessage(name);
            return false;
        }
        config.Faults |= fault;
    }
    config.LinkDir = m_Folder;
    config.PortNumber = port < 0 ? 0 : port;
    m_pSimulator = std::make_unique<CVirtualSimulator>(config);
    if (!m_pSimulator->Start()) {
        error = "the virtual simulator did not start: " + m_pSimulator->LastError();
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

bool CSimSession::WriteCapture(std::string& error) const
{
    if (!m_pSimulator || m_Options.Capture.empty())
        return true;
    const SIM_CAPTURE capture = m_pSimulator->Capture();
    return SimWriteCaptureWfdb(capture, m_Options.Capture, &error) &&
           SimWriteCaptureCsv(capture, m_Options.Capture + ".csv", &error);
}

std::string CSimSession::DescribeCounters() const
{
    if (!m_pSimulator)
        return std::string();
    const SIM_COUNTERS c = m_pSimulator->Counters();
    char text[256];
    std::snprintf(text, sizeof text,
                  "virtual simulator: %llu frames played at %.1f Hz (asked %.1f Hz), %llu underruns, "
                  "%llu counter gaps, %llu marker errors, %llu overflows",
                  static_cast<unsigned long long>(c.FramesPlayed), c.MeasuredRate, c.NominalRate,
                  static_cast<unsigned long long>(c.Underruns), static_cast<unsigned long long>(c.CounterGaps),
                  static_cast<unsigned long long>(c.MarkerErrors), static_cast<unsigned long long>(c.Overflows));
    return text;
}

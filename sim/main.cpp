// pulx-sim: the virtual simulator as a program. It prints the device's path
// on its first line, runs until SIGINT or SIGTERM, then writes the capture
// (with --capture), prints its counters and exits 0.
#include <signal.h>

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/simulator.h"

namespace {

const char kUsage[] =
    "usage: pulx-sim [options]\n"
    "Runs a virtual PULX 2.0 ECG simulator on a pseudo-terminal (or a given terminal)\n"
    "until SIGINT or SIGTERM.\n"
    "The first line of output is the device's path.\n"
    "\n"
    "Port:\n"
    "  --link PATH           name under which the port appears (a symbolic link), e.g.\n"
    "                        /dev/ttyACM9 (as root) or DIR/cu.usbmodem3; default: ttyACM0 in a\n"
    "                        fresh temporary directory\n"
    "  --dir DIR             directory for the link, named <prefix><N> (with --port, --prefix)\n"
    "  --port N              port number N (default: the lowest free one in DIR)\n"
    "  --prefix NAME         link name prefix: ttyACM (default) or cu.usbmodem\n"
    "  --serial PATH         serve the existing terminal PATH instead (the device end of a\n"
    "                        USB gadget serial function, e.g. /dev/ttyGS0): raw, opened\n"
    "                        again after each hang-up, each plug a power cycle\n"
    "Device:\n"
    "  --bits 12|16          DAC width (default 12)\n"
    "  --serial-layout older|newer\n"
    "                        serial layout of the hardware record (default newer)\n"
    "  --record HEX          the 64 bytes of the hardware record as 128 hex digits\n"
    "  --no-record           no hardware record: only the legacy query answers\n"
    "  --legacy-serial TEXT  7-character serial of the legacy answer (default 1234567)\n"
    "  --isp, --no-isp       in-system programming on or off (timer constant 79 or 12);\n"
    "                        default: on when the device has a hardware record\n"
    "  --fifo-bursts N       FIFO size in bursts, 1 to 16 (default 2)\n"
    "  --drain-on-stop       play out the FIFO on \"S\" before stopping\n"
    "  --link-id N           third byte of the link-id answer (default 90)\n"
    "  --fw-return-ms MS     time away after a firmware update (default 1000)\n"
    "  --fw-return-port N    port number to come back under after a firmware update\n"
    "  --unplug-burst N      burst that the unplug-mid-burst fault cuts (default 2)\n"
    "  --fault NAME          switch a fault on (repeatable); --fault list lists them\n"
    "Output:\n"
    "  --capture PATH        at exit write PATH.hea/PATH.dat (WFDB, format 16) and PATH.csv\n"
    "  --help                this text\n"
    "Signals:\n"
    "  SIGUSR1 unplugs the device (its port goes away), SIGUSR2 plugs it in again\n";

volatile sig_atomic_t g_nStopSignal = 0;
volatile sig_atomic_t g_nPlugSignal = 0;

void OnStopSignal(int signalNumber)
{
    g_nStopSignal = signalNumber;
}

void OnPlugSignal(int signalNumber)
{
    g_nPlugSignal = signalNumber;
}

bool ParseInt(const char* text, long low, long high, long* value)
{
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseRecordHex(const char* text, uint8_t record[SIM_RECORD_SIZE])
{
    size_t count = 0;
    int high = -1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p)) || *p == ':' || *p == ',') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(*p)) || count == SIM_RECORD_SIZE) {
            return false;
        }
        int nibble = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
        if (high < 0) {
            high = nibble;
        } else {
            record[count++] = static_cast<uint8_t>((high << 4) | nibble);
            high = -1;
        }
    }
    return count == SIM_RECORD_SIZE && high < 0;
}

void ListFaults()
{
    for (size_t i = 0; i < SimFaultCount(); ++i) {
        std::printf("%s\n", SimFaultName(SimFaultAt(i)));
    }
}

void PrintCounters(const CVirtualSimulator& simulator)
{
    SIM_COUNTERS c = simulator.Counters();
    std::vector<double> latencies = simulator.RequestLatenciesMs();
    double sum = 0.0;
    for (double latency : latencies) {
        sum += latency;
    }
    std::printf("commands: %llu\n", static_cast<unsigned long long>(c.Commands));
    for (int kind = 0; kind < SIM_CMD_COUNT; ++kind) {
        if (c.CommandCounts[kind] != 0) {
            std::printf("  %s: %llu\n", SimCommandName(static_cast<SIM_COMMAND_KIND>(kind)),
                        static_cast<unsigned long long>(c.CommandCounts[kind]));
        }
    }
    const struct {
        const char* Name;
        uint64_t Value;
    } rows[] = {
        {"runs", c.Runs},
        {"packets", c.Packets},
        {"bursts", c.Bursts},
        {"stray packets", c.StrayPackets},
        {"counter gaps", c.CounterGaps},
        {"marker errors", c.MarkerErrors},
        {"underruns", c.Underruns},
        {"overflows", c.Overflows},
        {"frames received", c.FramesReceived},
        {"frames played", c.FramesPlayed},
        {"frames discarded", c.FramesDiscarded},
        {"requests", c.Requests},
        {"delay reports", c.DelayReports},
        {"stops answered", c.StopsAnswered},
        {"static values", c.StaticValues},
        {"firmware blocks written", c.FirmwareBlocksWritten},
        {"firmware blocks read", c.FirmwareBlocksRead},
        {"firmware updates", c.FirmwareUpdates},
        {"unknown bytes", c.UnknownBytes},
        {"incomplete commands", c.IncompleteCommands},
        {"plugs", c.Plugs},
        {"unplugs", c.Unplugs},
        {"host closes", c.HostCloses},
        {"bytes received", c.BytesReceived},
        {"bytes sent", c.BytesSent},
        {"bytes dropped", c.BytesDropped},
    };
    for (const auto& row : rows) {
        std::printf("%s: %llu\n", row.Name, static_cast<unsigned long long>(row.Value));
    }
    std::printf("nominal rate: %.3f frames/s\n", c.NominalRate);
    std::printf("measured rate: %.3f frames/s\n", c.MeasuredRate);
    std::printf("range: %u mV\n", c.Range);
    std::printf("request latency: %zu answered, mean %.3f ms, max %.3f ms\n", latencies.size(),
                latencies.empty() ? 0.0 : sum / static_cast<double>(latencies.size()), c.LatencyMaxMs);
}

} // namespace

int main(int argc, char** argv)
{
    SIM_CONFIG config;
    std::string capturePath;
    bool haveDir = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pulx-sim: %s needs a value\n", option.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* text = nullptr;
        long number = 0;
        bool ok = true;
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--link") {
            ok = value(&text) && *text != '\0';
            if (ok) {
                config.LinkPath = text;
            }
        } else if (option == "--dir") {
            ok = value(&text);
            if (ok) {
                config.LinkDir = text;
                haveDir = true;
            }
        } else if (option == "--port") {
            ok = value(&text) && ParseInt(text, -1, 9999, &number);
            config.PortNumber = static_cast<int>(number);
        } else if (option == "--serial") {
            ok = value(&text) && *text != '\0';
            if (ok) {
                config.SerialPath = text;
            }
        } else if (option == "--prefix") {
            ok = value(&text) && *text != '\0' && std::strchr(text, '/') == nullptr;
            if (ok) {
                config.LinkPrefix = text;
            }
        } else if (option == "--bits") {
            ok = value(&text) && ParseInt(text, 12, 16, &number) && (number == 12 || number == 16);
            config.DacBits = static_cast<int>(number);
        } else if (option == "--serial-layout") {
            ok = value(&text) && (std::strcmp(text, "older") == 0 || std::strcmp(text, "newer") == 0);
            if (ok) {
                config.RecordLayout = std::strcmp(text, "older") == 0 ? SIM_RECORD_OLDER : SIM_RECORD_NEWER;
            }
        } else if (option == "--record") {
            ok = value(&text) && ParseRecordHex(text, config.RecordBytes);
            config.UseRecordBytes = ok;
        } else if (option == "--no-record") {
            config.RecordLayout = SIM_RECORD_NONE;
        } else if (option == "--legacy-serial") {
            ok = value(&text);
            if (ok) {
                config.LegacySerial = text;
            }
        } else if (option == "--isp") {
            config.Isp = SIM_ISP_ON;
        } else if (option == "--no-isp") {
            config.Isp = SIM_ISP_OFF;
        } else if (option == "--fifo-bursts") {
            ok = value(&text) && ParseInt(text, 1, 16, &number);
            config.FifoBursts = static_cast<unsigned>(number);
        } else if (option == "--drain-on-stop") {
            config.DrainOnStop = true;
        } else if (option == "--link-id") {
            ok = value(&text) && ParseInt(text, 0, 255, &number);
            config.LinkId = static_cast<uint8_t>(number);
        } else if (option == "--fw-return-ms") {
            ok = value(&text) && ParseInt(text, 0, 600000, &number);
            config.FirmwareReturnMs = static_cast<unsigned>(number);
        } else if (option == "--fw-return-port") {
            ok = value(&text) && ParseInt(text, -1, 9999, &number);
            config.FirmwareReturnPort = static_cast<int>(number);
        } else if (option == "--unplug-burst") {
            ok = value(&text) && ParseInt(text, 0, 1000000, &number);
            config.UnplugBurst = static_cast<unsigned>(number);
        } else if (option == "--fault") {
            uint32_t fault = 0;
            ok = value(&text);
            if (ok && std::strcmp(text, "list") == 0) {
                ListFaults();
                return 0;
            }
            ok = ok && SimFaultFromName(text, &fault);
            config.Faults |= fault;
            if (!ok && text != nullptr) {
                std::fprintf(stderr, "pulx-sim: unknown fault '%s' (--fault list shows them)\n", text);
                return 2;
            }
        } else if (option == "--capture") {
            ok = value(&text) && *text != '\0';
            if (ok) {
                capturePath = text;
            }
        } else {
            std::fprintf(stderr, "pulx-sim: unknown option '%s' (see --help)\n", option.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "pulx-sim: bad value for %s (see --help)\n", option.c_str());
            return 2;
        }
    }

    // Without a place for the link, make a private directory for it.
    std::unique_ptr<CSimTempDir> tempDir;
    if (config.LinkPath.empty() && config.SerialPath.empty() && !haveDir) {
        tempDir.reset(new CSimTempDir());
        if (tempDir->Path().empty()) {
            std::fprintf(stderr, "pulx-sim: cannot create a temporary directory\n");
            return 1;
        }
        config.LinkDir = tempDir->Path();
    }

    // The signals are taken by a handler on the main thread only: block them
    // before the device thread starts, then wait for them here.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGUSR1);
    sigaddset(&handledSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnPlugSignal;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);

    CVirtualSimulator simulator(config);
    if (!simulator.Start()) {
        std::fprintf(stderr, "pulx-sim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    std::printf("%s\n", simulator.LinkPath().c_str());
    std::fflush(stdout);

    sigset_t none;
    sigemptyset(&none);
    while (g_nStopSignal == 0) {
        sigsuspend(&none);
        int plug = g_nPlugSignal;
        g_nPlugSignal = 0;
        if (plug == SIGUSR1) {
            simulator.Unplug();
        } else if (plug == SIGUSR2) {
            simulator.Plug();
        }
    }
    simulator.Stop();

    int status = 0;
    if (!capturePath.empty()) {
        SIM_CAPTURE capture = simulator.Capture();
        std::string error;
        if (!SimWriteCaptureWfdb(capture, capturePath, &error) ||
            !SimWriteCaptureCsv(capture, capturePath + ".csv", &error)) {
            std::fprintf(stderr, "pulx-sim: %s\n", error.c_str());
            status = 1;
        } else {
            std::printf("capture: %s.hea, %s.dat, %s.csv (%zu frames)\n", capturePath.c_str(),
                        capturePath.c_str(), capturePath.c_str(), capture.Frames.size());
        }
    }
    PrintCounters(simulator);
    return status;
}

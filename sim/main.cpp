// pulx-sim: the virtual simulator as a program. It prints the device's path
// on its first line, runs until SIGINT or SIGTERM, then writes the capture
// (with --capture), prints its counters and exits 0.
#include <signal.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/sim_options.h"
#include "sim/simulator.h"

namespace {

const char kDescription[] =
    "Runs a virtual PULX 2.0 ECG simulator on a pseudo-terminal (or a given terminal)\n"
    "until SIGINT or SIGTERM. The first line of output is the device's path.";
const char kSignals[] = "Signals:\n  SIGUSR1 unplugs the device (its port goes away), SIGUSR2 plugs it in again";

// Prints one name per line, taken from the same fault table that --fault is checked against, so
// each line can be passed back as an argument.
void ListFaults()
{
    for (size_t i = 0; i < SimFaultCount(); ++i) {
        std::printf("%s\n", SimFaultName(SimFaultAt(i)));
    }
}

// main calls this after Stop(). The latencies are fetched separately from the counters, so this
// order matters if the two are to describe the same finished session.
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
        // Command kinds that never arrived are left out, whereas the rows further down are printed
        // even when they are zero.
        if (c.CommandCounts[kind] != 0) {
            std::printf("  %s: %llu\n", SimCommandName(static_cast<SIM_COMMAND_KIND>(kind)),
                        static_cast<unsigned long long>(c.CommandCounts[kind]));
        }
    }
    // Label and value stay together in one row, so a new counter needs only one more line here.
    // The casts to unsigned long long match %llu on platforms where uint64_t is a different type.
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
    // The mean comes from the latency list and the maximum from the counters. Latencies of 2, 4
    // and 6 ms give a sum of 12 and a mean of 4.000. An empty list prints 0 instead of dividing by
    // zero.
    std::printf("request latency: %zu answered, mean %.3f ms, max %.3f ms\n", latencies.size(),
                latencies.empty() ? 0.0 : sum / static_cast<double>(latencies.size()), c.LatencyMaxMs);
}

} // namespace

int main(int argc, char** argv)
{
    // Parsing writes into this object through references held by the options, so it is declared
    // before app and outlives it.
    SIM_OPTION_VALUES values;
    CLI::App app(kDescription, "pulx-sim");
    app.footer(kSignals);
    AddSimConfigOptions(&app, SIM_PROGRAM_SIM, values);
    app.set_version_flag("--version", "pulx-sim " PULX_SIM_VERSION, "print the version and exit");
    // CLI11 reports help and version by throwing types derived from ParseError. Their handlers
    // must stay ahead of the general one, or --help would end as a usage error with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("pulx-sim %s\n", PULX_SIM_VERSION);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "pulx-sim: %s (see --help)\n", e.what());
        return 2;
    }
    // "list" passes the parser's check but is not a fault, so it has to be handled before
    // SimConfigFromOptions, which would reject it. It works at any position among several --fault
    // options.
    for (const std::string& fault : values.Faults) {
        if (fault == "list") {
            ListFaults();
            return 0;
        }
    }
    SIM_CONFIG config;
    std::string error;
    if (!SimConfigFromOptions(values, &config, error)) {
        std::fprintf(stderr, "pulx-sim: %s\n", error.c_str());
        return 2;
    }
    const std::string& capturePath = values.Capture;
    // Asks whether the option was given, not whether its text is empty, so an explicit empty --dir
    // also prevents the temporary directory.
    const bool haveDir = app.count("--dir") > 0;
    if (haveDir) {
        config.LinkDir = values.Dir;
    }

    // Without a place for the link, make a private directory for it.
    std::unique_ptr<CSimTempDir> tempDir;
    // tempDir is declared ahead of the simulator, so on return the simulator is destroyed first
    // and the directory outlives it.
    if (config.LinkPath.empty() && config.SerialPath.empty() && !haveDir) {
        tempDir.reset(new CSimTempDir());
        if (tempDir->Path().empty()) {
            std::fprintf(stderr, "pulx-sim: cannot create a temporary directory\n");
            return 1;
        }
        config.LinkDir = tempDir->Path();
    }

    // The signals are taken by the main thread only, with sigwait: block them
    // before the device thread starts, then wait for them here. No handler
    // runs (under qemu-i386 a thread that ran one while another thread ran
    // cannot join that thread).
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGUSR1);
    sigaddset(&handledSignals, SIGUSR2);
    // A signal sent between here and the loop stays pending and is picked up by sigwait. Without
    // the block, SIGUSR1 or SIGUSR2 would end the process by default.
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);

    CVirtualSimulator simulator(config);
    if (!simulator.Start()) {
        std::fprintf(stderr, "pulx-sim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    std::printf("%s\n", simulator.LinkPath().c_str());
    // Standard output to a pipe is fully buffered. Without the flush, a program waiting for the
    // path would see nothing until exit.
    std::fflush(stdout);

    int signalNumber = 0;
    // An error from sigwait ends the loop too, and the shutdown below is then the same as after
    // SIGINT.
    while (sigwait(&handledSignals, &signalNumber) == 0 && signalNumber != SIGINT && signalNumber != SIGTERM) {
        if (signalNumber == SIGUSR1) {
            simulator.Unplug();
        } else if (signalNumber == SIGUSR2) {
            simulator.Plug();
        }
    }
    simulator.Stop();

    // A capture that fails to write only changes the exit status to 1; the counters are still
    // printed.
    int status = 0;
    if (!capturePath.empty()) {
        SIM_CAPTURE capture = simulator.Capture();
        std::string error;
        if (!SimWriteCapture(capture, capturePath, &error)) {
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

// pulx info: connect the device and show what it is; or, given a WFDB
// record, describe the record from its files, without a device.
#include "commands.h"
#include "connection.h"
#include "record_files.h"
#include "source.h"
#include "tool_util.h"

#include "engine/dac.h"
#include "engine/record.h"
#include "protocol/identity.h"

#include <pulx/pulx.h>

#include <cstdio>
#include <memory>

namespace {

// CLI11 fills this while main parses the command line, and the command's function reads it
// afterwards. Connect matters just when Record is empty.
struct INFO_OPTIONS {
    std::string Record; // empty: the device
    CONNECT_OPTIONS Connect;
};

// "212", "212, 4 samples per frame"
std::string FormatOf(const WFDB_SIGNAL& signal)
{
    std::string text = std::to_string(signal.Format);
    // One sample per frame is the plain case and is left out of the text.
    if (signal.SamplesPerFrame > 1) {
        text += ", " + std::to_string(signal.SamplesPerFrame) + " samples per frame";
    }
    return text;
}

// Puts together two readings of one header file: header has the signals the toolkit reads, lines
// the file's own signal lines, and their difference tells what lies in other signal files. A
// header that cannot be read returns before the first print, so that failure leaves no half
// description on standard output.
int DescribeRecord(const std::string& record)
{
    const std::string path = RecordHeaderPath(record);
    CWfdbHeaderPtr header(WFDBReadHeader(path.c_str()));
    if (!header) {
        return Fail(DiagnoseWfdbRecord(path));
    }
    const std::vector<HEADER_SIGNAL_LINE> lines = ReadHeaderSignalLines(path);
    const std::vector<std::string> units = SignalUnits(lines, *header);
    // The frequency and the frame count as the record line writes them
    // (257.5 Hz; 3000000000 frames).
    const double rate = header->ExactSamplingFrequency;
    // A written count of 0 falls back to the toolkit's count. The type is long long because
    // 3000000000 frames would pass the signed 32-bit limit of 2147483647.
    const long long frames = header->WrittenSamplesPerSignal != 0 ? header->WrittenSamplesPerSignal
                                                                  : header->NumberOfSamplesPerSignal;
    std::printf("record:       %s\n", header->RecordName);
    std::printf("header:       %s\n", path.c_str());
    std::printf("frequency:    %.12g Hz\n", rate);
    const std::string off = PlayedRateNote(*header);
    if (!off.empty()) {
        std::printf("plays at:     %s\n", off.c_str());
    }
    std::printf("frames:       %lld\n", frames);
    // A rate of 0 or less gives no duration, so FormatElapsedTime is not called with one.
    std::printf("duration:     %s\n", rate > 0 ? FormatElapsedTime(frames, rate).c_str() : "unknown");
    std::printf("base time:    %s\n", header->BaseTime[0] != '\0' ? header->BaseTime : "none");
    std::printf("base date:    %s\n", header->BaseDate[0] != '\0' ? header->BaseDate : "none");
    if (header->NumberOfSignals > 0) {
        // The folder is the path up to and including its last slash: data/100.hea gives data/.
        // Without a slash find_last_of returns npos, npos + 1 wraps to 0 and the folder is empty,
        // which leaves the name relative to the current directory.
        const std::string signalFile = path.substr(0, path.find_last_of('/') + 1) + header->Signal[0].FileName;
        std::printf("signal file:  %s%s\n", header->Signal[0].FileName,
                    FileExists(signalFile) ? "" : " (missing)");
    }
    // The cast comes before the subtraction to keep the result signed: 12 lines and 8 signals give
    // 4, while fewer lines than signals give a negative number, which takes the plain branch.
    const long others = long(lines.size()) - header->NumberOfSignals;
    if (others > 0) {
        std::printf("signals:      %ld (and %ld in other signal files, which the toolkit does not read)\n",
                    header->NumberOfSignals, others);
    } else {
        std::printf("signals:      %ld\n", header->NumberOfSignals);
    }
    std::vector<std::string> descriptions;
    std::vector<ECG_Lead> leads;
    // descriptions and leads grow together, so index i means the same signal in both. units is
    // read by the same index and must have an entry for each signal of the header.
    for (long i = 0; i < header->NumberOfSignals; ++i) {
        const WFDB_SIGNAL& signal = header->Signal[i];
        std::printf("  %2ld  %-15s  format %s, gain %g adu/%s, baseline %d\n", i, signal.Description,
                    FormatOf(signal).c_str(), signal.ADCGain, units[size_t(i)].c_str(), int(signal.ADCBaseLine));
        descriptions.push_back(signal.Description);
        leads.push_back(MappingLeadText(signal.Description));
    }
    const std::string unplayed =
        DescribeUnplayedSignals(descriptions, leads, OtherFileSignalLines(lines, *header));
    if (!unplayed.empty()) {
        std::printf("not played:   %s\n", unplayed.c_str());
    }
    std::vector<std::string> signalFiles;
    for (const HEADER_SIGNAL_LINE& line : lines) {
        signalFiles.push_back(line.FileName);
    }
    const std::vector<ANNOTATOR_FILE> annotators = FindAnnotationFiles(path, *header, signalFiles);
    std::string listed;
    for (const ANNOTATOR_FILE& file : annotators) {
        // The separator is chosen while listed still lacks this entry, so the first one gets none:
        // atr (2273), qrs (2270).
        listed += (listed.empty() ? "" : ", ") + file.Annotator + " (" + std::to_string(file.Count) + ")";
    }
    std::printf("annotations:  %s\n", listed.empty() ? "none" : listed.c_str());
    return kExitOk;
}

// Gathers the values while connection is in scope, and prints after Open has succeeded. A missing
// hardware record or calibration file is told in the text and does not fail the command.
int RunInfo(const CONNECT_OPTIONS& options)
{
    CDeviceConnection connection;
    std::string error;
    if (!connection.Open(options, error)) {
        return Fail(error);
    }
    MODEL_INFORMATION info = {};
    PULXGetDeviceInformation(&info);
    std::string dacPath;
    {
        // dacPath takes its copy under the identity lock, and the braces release the lock before
        // anything is printed.
        CAutoCriticalSection lock(IdentityLock());
        dacPath = GetDACFilePath();
    }
    // The firmware version is kept in the hardware record (bytes 14 and 15),
    // where the firmware update writes it.
    HW_INFORMATION_EX hardware = {};
    const bool recorded = GetHWInfo(&hardware);
    // Read once, so that the width line and the calibration lines agree even if the global changes
    // meanwhile.
    const bool wide = g_nDACBit.load() != 0;
    // The precision stops the read after 16 characters, whether or not a terminating zero has come
    // by then.
    std::printf("model:          %.16s\n", info.ModelName);
    std::printf("serial number:  %s\n", PULXGetSerialNumber());
    if (recorded) {
        std::printf("firmware:       %u.%u\n", unsigned(hardware.Value1), unsigned(hardware.Value2));
    } else {
        std::printf("firmware:       unknown (the device has no hardware record)\n");
    }
    std::printf("DAC width:      %d bits\n", wide ? 16 : 12);
    // 16-bit DACs take no calibration file.
    if (!wide && dacPath.empty()) {
        std::printf("DAC calibration file: none (the serial number gives no file name)\n");
    } else if (!wide && IsDACFileLoaded()) {
        // The empty path was dealt with first, so this branch and the next have a file name to
        // print.
        std::printf("DAC calibration file: %s (loaded)\n", dacPath.c_str());
    } else if (!wide) {
        std::printf("DAC calibration file: %s (not found: DAC codes are not corrected)\n", dacPath.c_str());
    }
    if (connection.Sim().Running()) {
        std::printf("device:         virtual simulator on %s\n", connection.Sim().Simulator().LinkPath().c_str());
    }
    return kExitOk;
}

} // namespace

// CLI11 keeps references to the option fields and writes them when main parses, after this
// function has returned. The shared pointer captured by the returned function keeps them alive;
// command and record belong to app, which has to outlive that function.
TOOL_COMMAND AddInfoCommand(CLI::App& app)
{
    auto options = std::make_shared<INFO_OPTIONS>();
    CLI::App* command = app.add_subcommand("info", "Connect the simulator and show its model, serial number, "
                                                   "DAC width and calibration file; or describe a WFDB record");
    CLI::Option* record = command->add_option("RECORD", options->Record,
                                              "describe this WFDB record instead (header path, with or without "
                                              ".hea); no device is needed");
    AddConnectOptions(command, options->Connect);
    command->footer("With RECORD: name, frequency, frames, duration, base time and date, signals (description, "
                    "format,\ngain and units, baseline) and the annotation files beside the header (annotator "
                    "and count).\nExample: pulx info --port 0        (or: pulx info --sim, pulx info " +
                    ExampleRecord("tests/data/wfdb/100") + ")");
    return {command, [options, command, record] {
                if (options->Record.empty()) {
                    return RunInfo(options->Connect);
                }
                // count() is above 0 just for options that were given, so defaults pass. With a
                // RECORD, pulx info 100 --port 0 ends here as a usage error that names --port,
                // instead of ignoring it.
                for (const CLI::Option* option : command->get_options()) {
                    if (option != record && option->count() > 0) {
                        return FailUsage(option->get_name() + " applies to the device, not to a RECORD (see pulx "
                                                              "info --help)");
                    }
                }
                return DescribeRecord(options->Record);
            }};
}

// pulx nst: the noise stress test. Noise records are mixed into a clean ECG
// record at chosen signal-to-noise ratios (five clean minutes, then noise in
// alternating two-minute segments), written as a new WFDB record.
#include "commands.h"
#include "source.h"
#include "tool_util.h"

#include "wfdb/header.h"
#include "wfdb/nst.h"

#include <cstdio>
#include <memory>

namespace {

constexpr double kDefaultSnr = 12.0; // dB

struct NST_OPTIONS {
    std::string Signal;
    std::vector<std::string> Noises;
    std::string Output;
    int Format = 0; // 0: the input's
    bool Force = false;
};

// RECORD[:SNR]: the ratio is what follows the last ':' when it is a number.
void SplitNoise(const std::string& text, std::string& record, double& snr)
{
    // The whole text and the default ratio are set first and replaced just when a number follows
    // the last colon: em:6 gives em at 6 dB, em gives em at 12 dB, and lab:a/em stays whole, since
    // a/em is no number. A record whose name ends in a colon and a number therefore needs its
    // ratio written out.
    record = text;
    snr = kDefaultSnr;
    const size_t colon = text.find_last_of(':');
    double value = 0;
    if (colon != std::string::npos && ParseReal(text.substr(colon + 1), value)) {
        record = text.substr(0, colon);
        snr = value;
    }
}

// The reason a record cannot serve as input or noise, or empty.
std::string CheckRecord(const std::string& record)
{
    std::string error;
    // The record is opened for the sake of its error text and freed at once; an empty error means
    // it can be read.
    WFDBFreeHeader(OpenWfdbRecord(RecordHeaderPath(record), error));
    return error;
}

// Checks the output name, the signal and the noises before NSTOutput runs, because NSTOutput
// returns a code while these checks give a reason that can be printed.
int RunNst(const NST_OPTIONS& options)
{
    std::string output = options.Output;
    // The length test keeps size() - 4 from wrapping on short names. 100e6.hea becomes 100e6, and
    // a bare .hea becomes empty and is refused below.
    if (EqualsNoCase(output.size() >= 4 ? output.substr(output.size() - 4) : std::string(), ".hea")) {
        output.resize(output.size() - 4);
    }
    if (output.empty() || output.back() == '/') {
        return FailUsage("--out needs a record path");
    }
    std::string reason = CheckRecord(options.Signal);
    if (!reason.empty()) {
        return Fail(reason);
    }
    // Either file of the pair counts as an existing record. The same wish is handed to NSTOutput
    // as !options.Force.
    if (!options.Force && (FileExists(output + ".hea") || FileExists(output + ".dat"))) {
        return Fail("record '" + output + "' exists; give --force to replace it");
    }

    NSTSetSignal(RecordHeaderPath(options.Signal).c_str());
    // NSTAddNoise takes no handle, so the noises gather in the toolkit's own state; the reset
    // makes this run start with none.
    NSTResetNoise();
    std::string noiseLines;
    for (const std::string& noise : options.Noises) {
        std::string record;
        double snr = 0;
        SplitNoise(noise, record, snr);
        reason = CheckRecord(record);
        if (!reason.empty()) {
            return Fail("noise " + reason);
        }
        NSTAddNoise(RecordHeaderPath(record).c_str(), snr);
        char line[64];
        std::snprintf(line, sizeof line, " at %g dB\n", snr);
        // Kept back until the record is written, so a failed run prints no noise lines.
        noiseLines += "noise " + record + line;
    }
    NST_SUMMARY summary;
    const int result = NSTOutput(output.c_str(), !options.Force, options.Format, &summary);
    // Tested before the general failure, which would otherwise take this code too and blame the
    // output.
    if (result == NST_INPUT_FAILED) {
        return Fail("the noise stress test could not read '" + options.Signal + "' or a noise record");
    }
    if (result != NST_OK) {
        return Fail("the noise stress test could not write record '" + output + "'");
    }
    if (summary.Clipped > 0) {
        // The largest value of a signed sample: 2^15 - 1 = 32767 for format 16, 2^11 - 1 = 2047
        // for the 12 bits of format 212. Clipping is a warning, and the command still succeeds.
        const long limit = summary.Format == 16 ? 32767 : 2047;
        Warn(std::to_string(summary.Clipped) + " samples lay beyond the range of format " +
             std::to_string(summary.Format) + " and were clipped to -" + std::to_string(limit) + ".." +
             std::to_string(limit) + (summary.Format == 16 ? "" : "; --format 16 keeps them whole"));
    }
    std::fputs(noiseLines.c_str(), stdout);
    std::printf("record %s: %s.hea and %s.dat, %ld frames\n", output.c_str(), output.c_str(), output.c_str(),
                summary.Frames);
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddNstCommand(CLI::App& app)
{
    // Shared with the returned function, because CLI11 writes the fields after this function has
    // returned.
    auto options = std::make_shared<NST_OPTIONS>();
    CLI::App* command = app.add_subcommand("nst", "Noise stress test: mix noise records into an ECG record at "
                                                  "chosen signal-to-noise ratios");
    command->add_option("--signal", options->Signal, "the clean ECG record (header path, with or without .hea)")
        ->required();
    // One value for each --noise, so that the words after it are not taken as further noises.
    command->add_option("--noise", options->Noises, "a noise record and its ratio in dB (default 12), repeatable")
        ->type_name("RECORD[:SNR]")
        ->required()
        ->allow_extra_args(false);
    command->add_option("--out", options->Output, "the record to write: PATH.hea and PATH.dat")->required();
    // The check applies to a value that is given, so the default 0, which is not in the set, still
    // reaches NSTOutput as "the input's".
    command->add_option("--format", options->Format, "signal file format: 212 or 16 (default: the input's, 16 "
                                                     "for a format-16 input, else 212)")
        ->check(CLI::IsMember({212, 16}));
    command->add_flag("--force", options->Force, "replace an existing output record");
    command->footer("The first five minutes stay clean, then noise is added in two-minute segments that\n"
                    "alternate with clean ones. Signal amplitudes come from pulx sigamp's measurement.\n"
                    "A sample beyond the format's range is clipped to it, and the clipped ones are counted.\n"
                    "Example: pulx nst --signal 100 --noise em:6 --noise ma:12 --out 100e6");
    return {command, [options] { return RunNst(*options); }};
}

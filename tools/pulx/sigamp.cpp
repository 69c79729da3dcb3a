// pulx sigamp: the amplitude of every signal of a WFDB record, in ADC units
// and in the signal's physical units, as the noise stress test measures it
// (peak to peak about the normal beats of an annotation file, or RMS of
// windows without one), with the options of PhysioNet's sigamp that the
// measurement has: annotator, time limits, number of measurements, physical
// units only.
#include "commands.h"
#include "record_files.h"
#include "source.h"
#include "tool_util.h"

#include "wfdb/annotation.h"
#include "wfdb/header.h"
#include "wfdb/sigamp.h"

#include <cstdio>
#include <memory>

namespace {

struct SIGAMP_OPTIONS {
    std::string Record;
    std::string Annotator;  // -a: beats of RECORD.ANNOTATOR (must exist)
    bool Rms = false;       // RMS even when RECORD.atr exists
    std::string Start = "0";
    std::string Stop;       // empty: to the end
    int Measurements = 300; // g_nRunMax
    std::string Window;     // -w: RMS windows of this length (default one second)
    bool PhysicalOnly = false;
};

// The frame a time option names at the record's rate.
int64_t FrameOf(const std::string& text, double rate)
{
    // Gives 0 when the text does not parse or convert, with no error to the caller; RunSigamp
    // therefore passes both bounds through TimeWindowProblem first.
    TIME_ARGUMENT time;
    std::string error;
    long long frame = 0;
    if (!ParseTimeArgument(text, time, error) || !TimeArgumentSamples(time, rate, frame)) {
        return 0;
    }
    return frame;
}

int RunSigamp(const SIGAMP_OPTIONS& options)
{
    const std::string problem = TimeWindowProblem(options.Start, std::string(), options.Stop);
    if (!problem.empty()) {
        return FailUsage(problem);
    }
    const std::string path = RecordHeaderPath(options.Record);
    std::string error;
    CWfdbHeaderPtr header(OpenWfdbRecord(path, error));
    if (!header) {
        return Fail(error);
    }
    const double rate = double(header->SamplingFrequency);

    // The method follows the annotation file: beats with one, RMS without.
    const bool named = !options.Annotator.empty();
    const std::string annotations =
        AnnotationFilePath(path, *header, named ? options.Annotator : std::string(g_szDefaultAnnotator));
    bool beats = false;
    if (named || (!options.Rms && FileExists(annotations))) {
        // Only the beats measured are read (wfdb/sigamp.h sigamp_p2p).
        if (!OpenAnnotationStream(annotations, header.get(), error)) {
            return Fail(error);
        }
        beats = true;
    }

    SIGAMP_LIMITS limits;
    limits.From = FrameOf(options.Start, rate);
    limits.To = options.Stop.empty() ? 0 : FrameOf(options.Stop, rate);
    limits.Runs = options.Measurements;
    if (!options.Window.empty()) {
        const int64_t window = FrameOf(options.Window, rate);
        if (window <= 0 || window > INT32_MAX) {
            return FailUsage("--window " + options.Window + " is no frame at " +
                             std::to_string(header->SamplingFrequency) + " Hz");
        }
        limits.Window = static_cast<int>(window);
    }
    if (!options.Stop.empty() && limits.To <= limits.From) {
        return Fail("--stop " + options.Stop + " is not after --start " + options.Start + " at " +
                    std::to_string(header->SamplingFrequency) + " Hz");
    }
    double* values = nullptr;
    int measured = 0;
    const int count = sigamp(header.get(), &values, limits, &measured);
    std::unique_ptr<double, void (*)(void*)> amplitudes(values, WFDBMemFree);
    // A cut among the beats read ends the measurement short: not a result.
    const std::string damage = beats ? AnnotationStreamDamage(annotations, *header) : std::string();
    if (!damage.empty()) {
        return Fail(damage + ", among the beats measured");
    }
    if (count <= 0 || amplitudes == nullptr) {
        return Fail("cannot measure record '" + path + "'");
    }
    if (measured == 0) {
        return Fail(beats ? "no normal beat of '" + annotations + "' lies wholly in the frames measured"
                          : "the frames measured hold no whole window of " +
                                std::to_string(limits.Window > 0 ? limits.Window : SigampWindowFrames(header.get())) +
                                " frames");
    }

    const std::string runs = std::to_string(measured);
    const int window = limits.Window > 0 ? limits.Window : SigampWindowFrames(header.get());
    const std::string windows = "RMS of " + runs + " windows of " + std::to_string(window) + " frames";
    const std::string method = beats ? "peak to peak within 0.05 s of " + runs + " normal beats of " + annotations
                                     : windows + (options.Rms ? " (--rms)" : " (no annotation file " + annotations + ")");
    std::printf("%s: %s, trimmed mean\n", header->RecordName, method.c_str());
    const std::vector<std::string> units = SignalUnits(ReadHeaderSignalLines(path), *header);
    for (int i = 0; i < count && i < header->NumberOfSignals; ++i) {
        // The WFDB format's default gain is 200 units per physical unit.
        const double gain = header->Signal[i].ADCGain > 0 ? header->Signal[i].ADCGain : 200.0;
        const double physical = amplitudes.get()[i] / gain;
        if (options.PhysicalOnly) {
            std::printf("%d\t%s\t%.5f %s\n", i, header->Signal[i].Description, physical, units[size_t(i)].c_str());
        } else {
            std::printf("%d\t%s\t%.5f\t%.5f %s\n", i, header->Signal[i].Description, amplitudes.get()[i], physical,
                        units[size_t(i)].c_str());
        }
    }
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddSigampCommand(CLI::App& app)
{
    auto options = std::make_shared<SIGAMP_OPTIONS>();
    CLI::App* command = app.add_subcommand("sigamp", "Measure the amplitude of every signal of a WFDB record "
                                                     "(ADC and physical units)");
    command->add_option("RECORD", options->Record, "header path, with or without .hea")->required();
    CLI::Option* annotator = command->add_option(
        "-a,--annotator", options->Annotator,
        "measure peak to peak about the normal beats of RECORD.ANNOTATOR (default: atr, when present)");
    command->add_flag("--rms", options->Rms, "measure RMS of windows even when RECORD.atr is present")
        ->excludes(annotator);
    AddTimeOption(command, "-f,--start", options->Start, "begin at this time (default 0)");
    AddTimeOption(command, "-t,--stop", options->Stop, "end at this time (default: the end of the record)");
    command->add_option("-n,--measurements", options->Measurements,
                        "make up to N measurements per signal (1..300, default 300)")
        ->check(CLI::Range(1, 300))
        ->type_name("N");
    AddTimeOption(command, "-w,--window", options->Window,
                  "RMS windows of this length (default 1 second; s360 for 360 frames)");
    command->add_flag("-p,--physical", options->PhysicalOnly, "print the amplitudes in physical units only");
    command->footer("A first line names the method; then one line per signal: index, description, amplitude in "
                    "ADC units\nand in physical units (tab-separated). With an annotation file: peak to peak "
                    "about normal beats;\nwithout: RMS of windows of one second. Each is the trimmed mean of the "
                    "measurements (5 % dropped\nat each end). TIME as in pulx --help.\n"
                    "Example: pulx sigamp " + ExampleRecord("tests/data/wfdb/100") + " -t 5:00");
    return {command, [options] { return RunSigamp(*options); }};
}

// pulx preview: the twelve leads the library computes for a source, without a
// device, as CSV and as a plot on ECG paper.
#include "preview.h"

#include "commands.h"
#include "plot.h"
#include "record_files.h"
#include "source.h"
#include "output_file.h"
#include "tool_util.h"

#include "loaders/edf.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Start and Seconds stay text because either may be a sample number, which becomes seconds only
// with the rate of the loaded source; RunPreview does the conversion.
struct PREVIEW_OPTIONS {
    SOURCE_ARGUMENT Source;
    std::string Start = "0";
    std::string Seconds = "10";
    std::string Csv;
    std::string Png;
    std::string Svg;
    double Speed = 25.0;
    double Gain = 10.0;
    std::string Annotator = g_szDefaultAnnotator;
    bool AnnotatorGiven = false; // -a named one: it must exist
    bool NoAnnotations = false;
};

// The preview callback has no user pointer: the frames go here.
struct PREVIEW_COLLECTOR {
    std::vector<LEAD_FRAME> Frames;
    // Both in seconds. Together with the number of frames they give the rate of a source that does
    // not state one.
    double FirstTime = 0;
    double EndTime = 0;
    bool Ended = false;
};
PREVIEW_COLLECTOR g_Preview;

// Receives one frame per call. The call with end set carries just a time: its values are not read
// and no frame is added.
void CollectPreview(double time, double* values, bool end)
{
    if (end) {
        g_Preview.EndTime = time;
        g_Preview.Ended = true;
        return;
    }
    if (g_Preview.Frames.empty()) {
        g_Preview.FirstTime = time;
    }
    LEAD_FRAME frame;
    // Reads as many doubles as a LEAD_FRAME holds, so values must point to at least that many.
    std::memcpy(frame.data(), values, sizeof(double) * frame.size());
    g_Preview.Frames.push_back(frame);
}

// Writes a heading and one row per frame. A file is written under its temporary name and committed
// after a clean close, so an error on the way does not put half a CSV at path.
bool WriteCsv(const LEAD_RECORDING& recording, const std::string& path, std::string& error)
{
    const bool toStdout = path == "-";
    CToolOutputFile output;
    if (!toStdout && !output.Create(path, error)) {
        return false;
    }
    std::FILE* file = toStdout ? stdout : std::fopen(output.Temporary().c_str(), "w");
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fputs("time", file);
    for (const char* name : g_szLeadNames) {
        std::fprintf(file, ",%s", name);
    }
    std::fputc('\n', file);
    int writeError = 0;
    for (size_t i = 0; i < recording.Frames.size() && writeError == 0; ++i) {
        // The time is computed from the index rather than summed up, so rounding errors do not
        // grow: frame 3 at 500 Hz from 2 s reads 2.006000.
        std::fprintf(file, "%.6f", recording.StartTime + double(i) / recording.SampleRate);
        for (double value : recording.Frames[i]) {
            // A gap (no sample in the record) is an empty field.
            if (std::isnan(value)) {
                std::fputc(',', file);
            } else {
                std::fprintf(file, ",%.5f", value);
            }
        }
        std::fputc('\n', file);
        // The reason of the first failed write, while errno still holds it.
        writeError = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    }
    // The order matters: the close reports the last buffered writes, and the commit must not run
    // if they failed. Standard output has nothing to commit.
    return CloseToolOutput(file, path, error, writeError) && (toStdout || output.Commit(error));
}

// An EDF+ annotation's label: its text, after the onset and duration that
// the converter writes before it ("+31.5 10 Apnea").
std::string EdfAnnotationLabel(const WFDB_ANNOTATION& annotation)
{
    // In "+31.5 10 Apnea" the blanks stand at 5 and 8, and the label is what follows the second.
    // Later blanks belong to the text and stay in it. A text with fewer than two blanks is
    // returned whole.
    const std::string aux(annotation.AuxText);
    const size_t first = aux.find(' ');
    const size_t second = first == std::string::npos ? first : aux.find(' ', first + 1);
    return second == std::string::npos ? aux : aux.substr(second + 1);
}

// The labels of the record's annotations in the recording's window (an EDF
// file's: its EDF+ annotations). Without
// -a a missing file means no labels and a damaged one a warning; a file named
// with -a must be readable.
bool CollectLabels(const PREVIEW_OPTIONS& options, const SOURCE_SPEC& wanted, const CLoadedSource& source,
                   LEAD_RECORDING& recording, std::string& report, std::string& error)
{
    const WFDB_HEADER* header = source.WfdbHeader();
    const bool edf = wanted.Format == FORMAT_EDF;
    // A source that can have no annotations is no error in itself: it gives no labels, and the
    // plot is still drawn unless -a asked for them.
    if (header == nullptr || wanted.Kind != SOURCE_FILE || (wanted.Format != FORMAT_MIT && !edf)) {
        if (options.AnnotatorGiven) {
            error = "-a applies to WFDB records (.hea) only, not to '" + source.Name() + "'";
        }
        return !options.AnnotatorGiven;
    }
    // An EDF file's annotations are those of its record in the repository.
    std::string headerPath = wanted.Path;
    if (edf) {
        char folder[PULX_PATH_SIZE];
        WFDB_OUTPUT_RECORD record;
        // RunPreview has already refused -a for an EDF file, so when there is no repository record
        // the plot simply goes without labels.
        if (!EDFRepositoryRecord(wanted.Path.c_str(), folder, sizeof folder, &record)) {
            return !options.AnnotatorGiven;
        }
        headerPath = record.HeaderPath;
    }
    const std::string path = AnnotationFilePath(headerPath, *header, options.Annotator);
    ANNOTATION_FILE file;
    // The silent way out is for the default annotator alone. With -a the read below goes ahead and
    // reports the missing file.
    if (!options.AnnotatorGiven && !FileExists(path)) {
        return true;
    }
    // The window's bounds as sample numbers of the record; they may be fractions when the start is
    // not on a sample.
    const double first = recording.StartTime * recording.SampleRate;
    const double end = first + double(recording.Frames.size());
    // Only the annotations the window shows (below: Time + 0.5 in [first,
    // end)) are read.
    const int64_t from = int64_t(std::ceil(first - 0.5));
    // The same bounds as whole samples, the upper one exclusive: for a window from 1000 to 6000
    // these are ceil(999.5) = 1000 and ceil(5999.5) = 6000, so an annotation at 6000 is left out.
    const int64_t to = int64_t(std::ceil(end - 0.5));
    if (!ReadAnnotationWindow(path, *header, from, to, file, error)) {
        if (options.AnnotatorGiven) {
            return false;
        }
        Warn(error + "; the plot has no beat labels");
        error.clear();
        return true;
    }
    for (const WFDB_ANNOTATION& annotation : file.Annotations) {
        const std::string label = edf ? EdfAnnotationLabel(annotation) : AnnotationLabel(annotation, &file.Labels);
        // A null annotation has nothing to show.
        if (label.empty() || double(annotation.Time) + 0.5 < first || double(annotation.Time) + 0.5 >= end) {
            continue;
        }
        // Label times count from the window's start, not the record's: at 360 Hz with first at
        // 3600, an annotation at sample 3960 lands at 1 s. One that lies up to half a sample
        // before first is kept and gets a slightly negative time.
        recording.Labels.push_back({(double(annotation.Time) - first) / recording.SampleRate, label});
    }
    report = "labels: " + std::to_string(recording.Labels.size()) + " annotations of " + path;
    return true;
}

} // namespace

// Works through g_Preview: it is reset, filled by the callback while the library call runs, and
// then cut down into recording. Calls must therefore not overlap. On failure recording may already
// have been cleared and partly filled.
bool PreviewRecording(const CLoadedSource& source, double start, double seconds, const std::string& startText,
                      LEAD_RECORDING& recording, std::string& error)
{
    // The library previews whole seconds: ask for the seconds that hold the
    // window, then keep the window's frames.
    const int firstSecond = int(std::floor(start));
    // For start 2.5 and seconds 10 this asks for 11 seconds from second 2 on, that is up to
    // ceil(12.5) = 13. At 500 Hz the code below then skips 250 frames and keeps 5000.
    const int wholeSeconds = std::max(1, int(std::ceil(start + seconds)) - firstSecond);
    g_Preview = PREVIEW_COLLECTOR();
    if (!PULXGetWaveformSignal(firstSecond, wholeSeconds, CollectPreview)) {
        // Tells a source whose signals are mapped but gave no preview from one with no mapped
        // signal, which has its own message.
        error = source.HasMappedSignal() ? "the library gave no preview of '" + source.Name() + "'"
                                         : source.UnmappedMessage();
        return false;
    }

    recording = LEAD_RECORDING();
    recording.Name = source.Name();
    recording.SampleRate = source.SampleRate();
    if (recording.SampleRate <= 0) {
        // Generators have no description: the times of the calls give the rate.
        const double span = g_Preview.EndTime - g_Preview.FirstTime;
        // 5000 frames over 10 s give 500 Hz. Without a usable span the rate falls back to 1000 Hz,
        // so that the divisions by it below stay valid.
        recording.SampleRate = span > 0 ? double(g_Preview.Frames.size()) / span : 1000.0;
    }
    const size_t collected = g_Preview.Frames.size();
    const double skipped = std::round((start - firstSecond) * recording.SampleRate);
    // Held to the number of frames collected, so that a start beyond the end leaves keep at 0
    // instead of moving the iterators past the end.
    const size_t skip = std::min(collected, size_t(std::max(0.0, skipped)));
    // At least one frame, even when the window is shorter than half a sample: 0.0005 s at 500 Hz
    // rounds to 0 and becomes 1.
    const size_t window = std::max<size_t>(1, size_t(std::round(seconds * recording.SampleRate)));
    // A window that runs past the collected frames is shortened, not refused.
    const size_t keep = std::min(collected - skip, window);
    // As window is at least 1, this means that the start lies at or after the last frame's end.
    if (keep == 0) {
        char text[200];
        std::snprintf(text, sizeof text, "nothing to preview: '%s' ends at %.1f s, before --start %s",
                      source.Name().c_str(), source.Seconds(), startText.c_str());
        error = text;
        return false;
    }
    // The time of the first frame kept, which can differ from the requested start by the rounding
    // to a sample.
    recording.StartTime = g_Preview.FirstTime + double(skip) / recording.SampleRate;
    recording.Frames.assign(g_Preview.Frames.begin() + std::ptrdiff_t(skip),
                            g_Preview.Frames.begin() + std::ptrdiff_t(skip + keep));
    g_Preview.Frames.clear();
    recording.RecordStart = source.RecordStart();
    recording.Sources = TwelveLeadSources(source.Outputs());
    recording.MissingLimbLead = MissingLimbLead(source.Outputs());
    return true;
}

namespace {

// Checks all it can before the source is loaded, then loads, cuts the window, reads the labels and
// writes the CSV and the plots. Bad options end in FailUsage, failed work in Fail. An output
// already written stays when a later one fails.
int RunPreview(const PREVIEW_OPTIONS& options)
{
    // Plain seconds are checked before the source loads; sample numbers once
    // its rate is known.
    double start = 0, seconds = 0;
    std::string error;
    // A false here is not reported yet: the value may be a sample number. It is tried again with
    // the rate after loading, and a text that is wrong either way gets its message there.
    const bool startKnown = TimeOptionSeconds("--start", options.Start, 0, "", start, error);
    const bool secondsKnown = TimeOptionSeconds("--seconds", options.Seconds, 0, "", seconds, error);
    if (startKnown && start < 0) {
        return FailUsage("--start must not be negative");
    }
    if (secondsKnown && seconds <= 0) {
        return FailUsage("--seconds must be more than 0");
    }
    // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through.
    if (!(options.Speed > 0) || !(options.Gain > 0) || options.Speed > kMaxPlotSpeed || options.Gain > kMaxPlotGain) {
        return FailUsage("--speed and --gain must be positive (at most " + std::to_string(int(kMaxPlotSpeed)) +
                         " mm/s and " + std::to_string(int(kMaxPlotGain)) + " mm/mV)");
    }
    PLOT_FORMAT format;
    // A known ending is not enough: a name ending in .svg is recognised as a format but refused
    // for --png.
    if (!options.Png.empty() && (!PlotFormatFromPath(options.Png, format) || format != PLOT_PNG)) {
        return FailUsage("--png needs a file name ending in .png, not '" + options.Png + "'");
    }
    if (!options.Svg.empty() && (!PlotFormatFromPath(options.Svg, format) || format != PLOT_SVG)) {
        return FailUsage("--svg needs a file name ending in .svg, not '" + options.Svg + "'");
    }

    SOURCE_SPEC wanted;
    if (!ParseSourceArgument(options.Source, wanted, error)) {
        return FailUsage(error);
    }
    if (options.AnnotatorGiven && (wanted.Kind != SOURCE_FILE || wanted.Format != FORMAT_MIT)) {
        return FailUsage("-a applies to WFDB records (.hea) only, not to '" + wanted.Text + "'");
    }
    CLoadedSource source;
    if (!source.Load(wanted, options.Source.Maps, error)) {
        return Fail(error);
    }
    const double rate = source.SampleRate();
    if ((!startKnown && !TimeOptionSeconds("--start", options.Start, rate, source.Name(), start, error)) ||
        (!secondsKnown && !TimeOptionSeconds("--seconds", options.Seconds, rate, source.Name(), seconds, error))) {
        return FailUsage(error);
    }
    // Repeated because a length given in samples has become seconds only now.
    if (seconds <= 0) {
        return FailUsage("--seconds must be more than 0");
    }

    LEAD_RECORDING recording;
    if (!PreviewRecording(source, start, seconds, options.Start, recording, error)) {
        return Fail(error);
    }

    const bool plotting = !options.Png.empty() || !options.Svg.empty();
    std::string labels;
    // The CSV carries no labels, so the annotations are not read unless a plot is wanted.
    if (plotting && !options.NoAnnotations && !CollectLabels(options, wanted, source, recording, labels, error)) {
        return Fail(error);
    }

    // With no output option the CSV goes to standard output. With --png or --svg alone csv stays
    // empty and no CSV is written. With --csv and a file name it goes to that file.
    const bool csvToStdout = options.Csv == "-" || (options.Csv.empty() && !plotting);
    const std::string csv = csvToStdout ? std::string("-") : options.Csv;
    if (!csv.empty() && !WriteCsv(recording, csv, error)) {
        return Fail(error);
    }
    PLOT_SCALE scale;
    scale.MmPerSecond = options.Speed;
    scale.MmPerMillivolt = options.Gain;
    const std::string info = wanted.Kind == SOURCE_FILE ? source.DescribeMapping() : wanted.Text;
    if (!options.Png.empty() && !PlotTwelveLead(recording, scale, info, options.Png, PLOT_PNG, error)) {
        return Fail(error);
    }
    if (!options.Svg.empty() && !PlotTwelveLead(recording, scale, info, options.Svg, PLOT_SVG, error)) {
        return Fail(error);
    }

    // Report on stdout unless the CSV went there.
    std::FILE* report = csvToStdout ? stderr : stdout;
    std::fprintf(report, "%s: %zu samples at %g Hz from %g s", source.Name().c_str(), recording.Frames.size(),
                 recording.SampleRate, recording.StartTime);
    if (!recording.RecordStart.empty()) {
        std::fprintf(report, ", record start %s", recording.RecordStart.c_str());
    }
    std::fputc('\n', report);
    const std::string unplayed = source.DescribeUnplayed();
    if (!unplayed.empty()) {
        std::fprintf(report, "not played: %s\n", unplayed.c_str());
    }
    if (!labels.empty()) {
        std::fprintf(report, "%s\n", labels.c_str());
    }
    if (!csvToStdout && !csv.empty()) {
        std::fprintf(report, "wrote %s\n", csv.c_str());
    }
    if (!options.Png.empty()) {
        std::fprintf(report, "wrote %s\n", options.Png.c_str());
    }
    if (!options.Svg.empty()) {
        std::fprintf(report, "wrote %s\n", options.Svg.c_str());
    }
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddPreviewCommand(CLI::App& app)
{
    // Shared because the parser fills these fields after this function has returned; the lambda
    // below keeps them alive until the command runs.
    auto options = std::make_shared<PREVIEW_OPTIONS>();
    CLI::App* command = app.add_subcommand("preview", "Show the twelve leads of a source as CSV and on ECG paper, "
                                                      "without a device");
    AddSourceOptions(command, options->Source);
    AddTimeOption(command, "--start", options->Start, "where the window starts (default 0)");
    AddTimeOption(command, "--seconds", options->Seconds, "how long the window is (default 10)");
    command->add_option("--csv", options->Csv, "write the twelve leads as CSV ('-': standard output, the "
                                               "default without --png/--svg)");
    command->add_option("--png", options->Png, "write the 12-lead plot as PNG");
    command->add_option("--svg", options->Svg, "write the 12-lead plot as SVG");
    command->add_option("--speed", options->Speed, "paper speed in mm/s (default 25)");
    command->add_option("--gain", options->Gain, "gain in mm/mV (default 10)");
    CLI::Option* annotator = command->add_option(
        "-a,--annotator", options->Annotator,
        "label the rhythm strip with the annotations of RECORD.ANNOTATOR (default atr, when present)");
    command->add_flag("--no-annotations", options->NoAnnotations, "no labels on the rhythm strip")
        ->excludes(annotator);
    command->footer("The plot shows the first 10 s of the window: three rows of four leads and a rhythm strip "
                    "of lead II,\nlabelled with the record's annotations (N, V, A, ...) when it has them. TIME "
                    "as in pulx --help.\nExample: pulx preview " + ExampleRecord("tests/data/wfdb/100.hea") +
                    " --seconds 10 --png 100.png");
    return {command, [options, annotator] {
                // The count is known only after parsing. It tells "-a atr" from the default, which
                // leaves the same text in Annotator but allows the file to be missing.
                options->AnnotatorGiven = annotator->count() > 0;
                return RunPreview(*options);
            }};
}

// pulx preview: the twelve leads the library computes for a source, without a
// device, as CSV and as a plot on ECG paper.
#include "commands.h"
#include "plot.h"
#include "source.h"
#include "tool_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct PREVIEW_OPTIONS {
    SOURCE_ARGUMENT Source;
    int Start = 0;
    int Seconds = 10;
    std::string Csv;
    std::string Png;
    std::string Svg;
    double Speed = 25.0;
    double Gain = 10.0;
};

// The preview callback has no user pointer: the frames go here.
struct PREVIEW_COLLECTOR {
    std::vector<LEAD_FRAME> Frames;
    double FirstTime = 0;
    double EndTime = 0;
    bool Ended = false;
};
PREVIEW_COLLECTOR g_Preview;

void CollectPreview(double time, double* values, bool end)
{
    if (end) {
        g_Preview.EndTime = time;
        g_Preview.Ended = true;
        return;
    }
    if (g_Preview.Frames.empty())
        g_Preview.FirstTime = time;
    LEAD_FRAME frame;
    std::memcpy(frame.data(), values, sizeof(double) * frame.size());
    g_Preview.Frames.push_back(frame);
}

bool WriteCsv(const LEAD_RECORDING& recording, const std::string& path, std::string& error)
{
    const bool toStdout = path == "-";
    std::FILE* file = toStdout ? stdout : std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fputs("time", file);
    for (const char* name : g_szLeadNames)
        std::fprintf(file, ",%s", name);
    std::fputc('\n', file);
    for (size_t i = 0; i < recording.Frames.size(); ++i) {
        std::fprintf(file, "%.6f", recording.StartTime + double(i) / recording.SampleRate);
        for (double value : recording.Frames[i])
            std::fprintf(file, ",%.5f", value);
        std::fputc('\n', file);
    }
    const bool failed = std::ferror(file) != 0;
    const bool closed = toStdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
    if (failed || !closed) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

int RunPreview(const PREVIEW_OPTIONS& options)
{
    if (options.Start < 0)
        return Fail("--start must not be negative");
    if (options.Seconds <= 0)
        return Fail("--seconds must be at least 1");
    if (options.Speed <= 0 || options.Gain <= 0)
        return Fail("--speed and --gain must be positive");
    PLOT_FORMAT format;
    if (!options.Png.empty() && (!PlotFormatFromPath(options.Png, format) || format != PLOT_PNG))
        return Fail("--png needs a file name ending in .png, not '" + options.Png + "'");
    if (!options.Svg.empty() && (!PlotFormatFromPath(options.Svg, format) || format != PLOT_SVG))
        return Fail("--svg needs a file name ending in .svg, not '" + options.Svg + "'");

    SOURCE_SPEC wanted;
    std::string error;
    CLoadedSource source;
    if (!source.Load(options.Source, wanted, error))
        return Fail(error);
    if (!source.HasMappedSignal())
        Warn(source.UnmappedMessage());

    g_Preview = PREVIEW_COLLECTOR();
    if (!PULXGetWaveformSignal(options.Start, options.Seconds, CollectPreview))
        return Fail("the library gave no preview of '" + source.Name() + "'");
    if (g_Preview.Frames.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "nothing to preview: '%s' ends at %.1f s, before --start %d",
                      source.Name().c_str(), source.Seconds(), options.Start);
        return Fail(text);
    }

    LEAD_RECORDING recording;
    recording.Name = source.Name();
    recording.StartTime = g_Preview.FirstTime;
    recording.SampleRate = source.SampleRate();
    if (recording.SampleRate <= 0) {
        // Generators have no description: the times of the calls give the rate.
        const double span = g_Preview.EndTime - g_Preview.FirstTime;
        recording.SampleRate = span > 0 ? double(g_Preview.Frames.size()) / span : 1000.0;
    }
    recording.Frames = std::move(g_Preview.Frames);

    const bool csvToStdout = options.Csv == "-" || (options.Csv.empty() && options.Png.empty() && options.Svg.empty());
    const std::string csv = csvToStdout ? std::string("-") : options.Csv;
    if (!csv.empty() && !WriteCsv(recording, csv, error))
        return Fail(error);
    PLOT_SCALE scale;
    scale.MmPerSecond = options.Speed;
    scale.MmPerMillivolt = options.Gain;
    const std::string info = wanted.Kind == SOURCE_FILE ? source.DescribeMapping() : wanted.Text;
    if (!options.Png.empty() && !PlotTwelveLead(recording, scale, info, options.Png, PLOT_PNG, error))
        return Fail(error);
    if (!options.Svg.empty() && !PlotTwelveLead(recording, scale, info, options.Svg, PLOT_SVG, error))
        return Fail(error);

    // Report on stdout unless the CSV went there.
    std::FILE* report = csvToStdout ? stderr : stdout;
    std::fprintf(report, "%s: %zu samples at %g Hz from %d s\n", source.Name().c_str(), recording.Frames.size(),
                 recording.SampleRate, options.Start);
    if (!csvToStdout && !csv.empty())
        std::fprintf(report, "wrote %s\n", csv.c_str());
    if (!options.Png.empty())
        std::fprintf(report, "wrote %s\n", options.Png.c_str());
    if (!options.Svg.empty())
        std::fprintf(report, "wrote %s\n", options.Svg.c_str());
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddPreviewCommand(CLI::App& app)
{
    auto options = std::make_shared<PREVIEW_OPTIONS>();
    CLI::App* command = app.add_subcommand("preview", "Show the twelve leads of a source as CSV and on ECG paper, "
                                                      "without a device");
    AddSourceOptions(command, options->Source);
    command->add_option("--start", options->Start, "first second (default 0)");
    command->add_option("--seconds", options->Seconds, "number of seconds (default 10)");
    command->add_option("--csv", options->Csv, "write the twelve leads as CSV ('-': standard output, the "
                                               "default without --png/--svg)");
    command->add_option("--png", options->Png, "write the 12-lead plot as PNG");
    command->add_option("--svg", options->Svg, "write the 12-lead plot as SVG");
    command->add_option("--speed", options->Speed, "paper speed in mm/s (default 25)");
    command->add_option("--gain", options->Gain, "gain in mm/mV (default 10)");
    command->footer("The plot shows the first 10 s of the window: three rows of four leads and a rhythm strip "
                    "of lead II.\nExample: pulx preview tests/data/100.hea --seconds 10 --png 100.png");
    return {command, [options] { return RunPreview(*options); }};
}

// pulx demo: the whole chain without hardware. A virtual simulator starts in
// this process, the library connects to it, plays the first ten seconds of
// MIT-BIH record 100 and an atlas record with progress lines, and what the
// simulator played is compared with what was loaded, value by value. The
// loaded and the played signal are drawn side by side on ECG paper.
#include "commands.h"
#include "connection.h"
#include "player.h"
#include "plot.h"
#include "source.h"
#include "tool_util.h"

#include "sim/sim_capture.h"

#include <pulx/pulx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

// Runs the library against a virtual simulator in this process and judges whether what came out
// matches what went in. RunDemo checks all options first, then opens one connection and calls
// PlayAndCompare twice over it, for record 100 and for the atlas record. Each pass loads a source,
// takes its preview into g_Loaded through a callback, plays it and reads the simulator's capture
// back. The figures and both plot columns end up in a COMPARISON, so the plots can be drawn after
// the connection is closed. g_Loaded is shared by the passes, which therefore have to run one
// after the other.
struct DEMO_OPTIONS {
    std::string Record;
    std::string Atlas = "ANE20000";
    std::string Seconds = "10";
    std::string Png = "demo.png";
    unsigned TimeoutMs = 5000;
};

// The outputs in DAC-channel terms: channel 0 lead I, 1 lead II, 2..7 the
// chest electrodes V6..V1, which carry V + (I + II) / 3 scaled by the chest
// gain (the simulator's documented wiring).
void ExpectedChannels(const LEAD_FRAME& leads, double channels[SIM_CHANNELS])
{
    channels[0] = leads[0];
    channels[1] = leads[1];
    const double centre = (leads[0] + leads[1]) / 3.0;
    for (int v = 0; v < 6; ++v) { // V1..V6 are leads[6..11]
        // The chest order is reversed: V1 (v = 0) goes to channel 7 and V6 (v = 5) to channel 2.
        channels[7 - v] = (leads[size_t(6 + v)] + centre) * SIM_CHEST_GAIN;
    }
}

// The eight outputs of a twelve-lead frame: I, II, V1..V6.
void OutputLeads(const LEAD_FRAME& leads, double out[8])
{
    out[0] = leads[0];
    out[1] = leads[1];
    for (int v = 0; v < 6; ++v) {
        out[2 + v] = leads[size_t(6 + v)];
    }
}

// Indexed like the result of OutputLeads; the two orders must change together, or strips get the
// wrong label.
const char* const kOutputNames[8] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};

// At file scope because the preview callback has no parameter through which a destination could be
// passed.
std::vector<LEAD_FRAME> g_Loaded;

void CollectLoaded(double, double* values, bool end)
{
    // The call that marks the end adds no frame, so the vector's size is the number of frames
    // delivered.
    if (end) {
        return;
    }
    LEAD_FRAME frame;
    std::memcpy(frame.data(), values, sizeof(double) * 12);
    g_Loaded.push_back(frame);
}

// The outcome of one record's play. Differences are kept in mV and turned into uV only for
// printing. A fresh object is not Ok(), because nothing has been compared yet.
struct COMPARISON {
    std::string Name;
    double Rate = 0;
    size_t Loaded = 0;
    size_t Played = 0;
    size_t Compared = 0;
    double NominalRate = 0;
    double MeasuredRate = 0;
    uint64_t Underruns = 0;
    uint64_t CounterGaps = 0;
    double LargestChannelDifference = 0; // mV
    double LargestLeadDifference = 0;    // mV
    double DacStep = 0;                  // mV
    PLOT_COLUMN LoadedColumn, PlayedColumn;
    bool Ok() const
    {
        // One frame may be missing at the end: of 3600 loaded frames, 3599 compared pass and 3598
        // do not. Compared > 0 is needed as well, since a single loaded frame with none compared
        // would otherwise pass. The factor 1 + 1e-6 keeps a difference of exactly one step from
        // failing through floating-point rounding. The lead difference is reported but does not
        // decide.
        return Compared > 0 && Compared + 1 >= Loaded && Underruns == 0 && CounterGaps == 0 &&
               LargestChannelDifference <= DacStep * (1 + 1e-6);
    }
};

std::string Describe(const COMPARISON& c)
{
    // snprintf cuts the text at the buffer's size, so a very long record name costs the end of the
    // line, where the verdict stands.
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s: %zu of %zu loaded frames compared (%zu played); rate %.1f Hz (asked %.1f Hz); %llu underruns, "
                  "%llu counter gaps; largest difference %.1f uV on the DAC channels (one DAC step %.1f uV), "
                  "%.1f uV on the leads: %s",
                  c.Name.c_str(), c.Compared, c.Loaded, c.Played, c.MeasuredRate, c.NominalRate,
                  static_cast<unsigned long long>(c.Underruns), static_cast<unsigned long long>(c.CounterGaps),
                  c.LargestChannelDifference * 1000, c.DacStep * 1000, c.LargestLeadDifference * 1000,
                  c.Ok() ? "ok" : "NOT OK");
    return text;
}

// The figures of a comparison for the plot's header.
std::string Figures(const COMPARISON& c)
{
    char text[200];
    std::snprintf(text, sizeof text, "%zu frames compared, %.1f Hz, %llu underruns, largest difference %.1f uV "
                  "(one DAC step %.1f uV)",
                  c.Compared, c.MeasuredRate, static_cast<unsigned long long>(c.Underruns),
                  c.LargestChannelDifference * 1000, c.DacStep * 1000);
    return text;
}

// Loads source, plays `seconds` of it and compares.
bool PlayAndCompare(const std::string& sourceText, double seconds, CSimSession& sim, COMPARISON& c,
                    std::string& error)
{
    // False means that the comparison could not be made, with the reason in error. A signal that
    // was played but differs still returns true; the caller has to ask c.Ok().
    SOURCE_SPEC wanted;
    CLoadedSource source;
    if (!ParseSource(sourceText, std::string(), wanted, error) || !source.Load(wanted, error)) {
        return false;
    }
    std::printf("%s\n", source.Describe().c_str());
    std::fflush(stdout);
    c.Name = source.Name();
    c.Rate = source.SampleRate();
    // The callback only appends, so frames of the previous record have to go first.
    g_Loaded.clear();
    // The preview gives whole seconds: keep what is played.
    if (!PULXGetWaveformSignal(0, int(std::ceil(seconds)), CollectLoaded) || g_Loaded.empty()) {
        error = "no preview of " + source.Name();
        return false;
    }
    // For 2.5 s at 360 Hz the preview is asked for 3 s, 1080 frames, of which 900 stay. The min
    // keeps resize from padding a shorter preview with frames that were never loaded.
    g_Loaded.resize(std::min(g_Loaded.size(), size_t(std::llround(seconds * c.Rate))));
    c.Loaded = g_Loaded.size();

    // The simulator serves both records, so underruns and gaps are counted as the difference
    // across this play. Clearing the capture likewise keeps the earlier record's run out of the
    // comparison.
    const SIM_COUNTERS before = sim.Simulator().Counters();
    sim.Simulator().ClearCapture();
    PLAY_REQUEST request;
    request.Seconds = seconds;
    request.RecordSeconds = source.Seconds();
    request.Name = source.Name();
    PLAY_RESULT result;
    if (!PlayWaveform(request, result, error)) {
        return false;
    }
    const SIM_COUNTERS after = sim.Simulator().Counters();
    c.NominalRate = after.NominalRate;
    c.MeasuredRate = after.MeasuredRate;
    c.Underruns = after.Underruns - before.Underruns;
    c.CounterGaps = after.CounterGaps - before.CounterGaps;

    const SIM_CAPTURE capture = sim.Simulator().Capture();
    if (capture.Runs.empty()) {
        error = "the simulator played nothing of " + source.Name();
        return false;
    }
    // The latest run is the one compared; FirstFrame is where it starts among the captured frames.
    const SIM_RUN_INFO& run = capture.Runs.back();
    c.Played = run.FrameCount;
    // A Range of 10 mV gives a step of 0.0003125 mV with 16 DAC bits and of 0.005 mV with any
    // other number of bits.
    c.DacStep = run.Range / (run.DacBits == 16 ? 32000.0 : 2000.0);
    // Limits the loop below to frames that exist on both sides.
    c.Compared = std::min(c.Played, c.Loaded);
    c.LoadedColumn = PLOT_COLUMN();
    c.PlayedColumn = PLOT_COLUMN();
    c.LoadedColumn.Title = "loaded: " + source.Name();
    c.PlayedColumn.Title = "played by the virtual simulator";
    c.LoadedColumn.SampleRate = c.PlayedColumn.SampleRate = c.Rate;
    c.LoadedColumn.Strips.resize(8);
    c.PlayedColumn.Strips.resize(8);
    for (size_t k = 0; k < c.Compared; ++k) {
        double played[SIM_CHANNELS], expected[SIM_CHANNELS], playedLeads[8], loadedLeads[8];
        SimFrameMillivolts(capture, run.FirstFrame + k, played);
        SimChannelsToLeads(played, playedLeads);
        ExpectedChannels(g_Loaded[k], expected);
        OutputLeads(g_Loaded[k], loadedLeads);
        // One index serves two orders: on the first line ch is a DAC channel, on the others an
        // output lead. Channel 2 is V6's electrode, while lead 2 is V1. The arrays of eight leads
        // rely on SIM_CHANNELS being 8.
        for (int ch = 0; ch < int(SIM_CHANNELS); ++ch) {
            c.LargestChannelDifference = std::max(c.LargestChannelDifference, std::fabs(played[ch] - expected[ch]));
            c.LargestLeadDifference = std::max(c.LargestLeadDifference, std::fabs(playedLeads[ch] - loadedLeads[ch]));
            c.LoadedColumn.Strips[size_t(ch)].Samples.push_back(loadedLeads[ch]);
            c.PlayedColumn.Strips[size_t(ch)].Samples.push_back(playedLeads[ch]);
        }
    }
    // Only the outputs that carry something are drawn (record 100: II and V5).
    bool carries[8];
    // The loaded side alone decides, by an exact test against zero, so both columns keep the same
    // strips even where the played side shows small residues.
    for (int ch = 0; ch < 8; ++ch) {
        const std::vector<double>& loaded = c.LoadedColumn.Strips[size_t(ch)].Samples;
        carries[ch] = std::any_of(loaded.begin(), loaded.end(), [](double v) { return v != 0.0; });
    }
    // If every output is zero, all eight strips are kept rather than drawing an empty plot.
    const bool any = std::any_of(carries, carries + 8, [](bool b) { return b; });
    for (PLOT_COLUMN* column : {&c.LoadedColumn, &c.PlayedColumn}) {
        std::vector<PLOT_STRIP> kept;
        for (int ch = 0; ch < 8; ++ch) {
            column->Strips[size_t(ch)].Label = kOutputNames[ch];
            if (carries[ch] || !any) {
                kept.push_back(column->Strips[size_t(ch)]);
            }
        }
        column->Strips = kept;
    }
    std::printf("%s\n%s\n", DescribePlayResult(result).c_str(), Describe(c).c_str());
    std::fflush(stdout);
    return true;
}

// Record 100 ships with the tool: in the data folder of the installation the
// running program belongs to (InstalledDataDir), and for a development build
// in the source tree's test data. Returns the record given with --record,
// else the first of these that exists; empty when none does, with the places
// looked at in `tried`.
std::string FindRecord100(const std::string& given, std::string& tried)
{
    // Returned without a look at the disk; RunDemo checks that it exists.
    if (!given.empty()) {
        return given;
    }
    std::vector<std::string> candidates;
    const std::string data = InstalledDataDir();
    if (!data.empty()) {
        candidates.push_back(data + "/100.hea");
    }
    candidates.push_back(std::string(PULX_SOURCE_DIR) + "/tests/data/wfdb/100.hea");
    for (const std::string& candidate : candidates) {
        if (FileExists(candidate)) {
            return candidate;
        }
        // Text is appended, so the caller passes an empty string to get only this search's places.
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    return std::string();
}

std::string AtlasPngPath(const std::string& png)
{
    // "out/demo.png" becomes "out/demo-atlas.png". The name must contain a dot, because substr
    // throws when dot is npos; RunDemo has the name checked by PlotFormatFromPath before it gets
    // here.
    const size_t dot = png.find_last_of('.');
    return png.substr(0, dot) + "-atlas" + png.substr(dot);
}

int RunDemo(const DEMO_OPTIONS& options)
{
    // Two records of different rates play: a sample count would mean two
    // lengths.
    TIME_ARGUMENT time;
    std::string error;
    ParseTimeArgument(options.Seconds, time, error);
    if (time.IsSample) {
        return FailUsage("--seconds " + options.Seconds + ": the demo plays two records of different rates; give "
                         "seconds");
    }
    const double seconds = time.Seconds;
    if (seconds <= 0) {
        return FailUsage("--seconds must be more than 0");
    }
    PLOT_FORMAT format;
    if (!PlotFormatFromPath(options.Png, format)) {
        return FailUsage("--png needs a file name ending in .png or .svg, not '" + options.Png + "'");
    }
    if (FindAtlasRecord(options.Atlas) < 0) {
        return FailUsage("no atlas record '" + options.Atlas + "' (see pulx list)");
    }
    std::string tried;
    const std::string record = FindRecord100(options.Record, tried);
    if (record.empty()) {
        return Fail("record 100 not found (looked for " + tried + "; give the record with --record)");
    }
    // Only a path given with --record can fail here, as a record found by the search was already
    // seen to exist.
    if (!FileExists(record)) {
        return Fail("cannot open '" + record + "': No such file or directory (give the record with --record)");
    }
    std::printf("record %s\n", record.c_str());

    CONNECT_OPTIONS connect;
    connect.Sim.Enabled = true;
    connect.TimeoutMs = options.TimeoutMs;
    CDeviceConnection connection;
    if (!connection.Open(connect, error)) {
        return Fail(error);
    }
    MODEL_INFORMATION info = {};
    PULXGetDeviceInformation(&info);
    // %.16s stops after 16 characters, so a model name that fills its field needs no terminating
    // zero.
    std::printf("virtual simulator on %s: %.16s, serial %s\n",
                connection.Sim().Simulator().LinkPath().c_str(), info.ModelName, PULXGetSerialNumber());

    // The atlas record is not played if the first pass fails. A mere mismatch does not stop the
    // run; it is judged after the plots.
    COMPARISON mit, atlas;
    if (!PlayAndCompare(record, seconds, connection.Sim(), mit, error) ||
        !PlayAndCompare("atlas:" + options.Atlas, seconds, connection.Sim(), atlas, error)) {
        return Fail(error);
    }
    connection.Close();

    // At most the first five seconds are drawn: 10 s played gives 5, 2 s gives 2. The comparison
    // still covers the whole length.
    const double plotSeconds = std::min(5.0, seconds);
    PLOT_SCALE scale;
    if (!PlotColumns("pulx demo: record " + mit.Name + ", loaded and played", Figures(mit),
                     {mit.LoadedColumn, mit.PlayedColumn}, plotSeconds, scale, options.Png, format, error) ||
        !PlotColumns("pulx demo: atlas " + atlas.Name + ", loaded and played", Figures(atlas),
                     {atlas.LoadedColumn, atlas.PlayedColumn}, plotSeconds, scale, AtlasPngPath(options.Png), format,
                     error)) {
        return Fail(error);
    }
    std::printf("wrote %s and %s\n", options.Png.c_str(), AtlasPngPath(options.Png).c_str());
    // Tested after the plots are written, so a failed demo leaves both drawings to look at.
    if (!mit.Ok() || !atlas.Ok()) {
        return Fail("demo failed: what was played differs from what was loaded (see above)");
    }
    std::printf("demo passed: the simulator played what was loaded, within one DAC step\n");
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddDemoCommand(CLI::App& app)
{
    // Parsing writes into the options after this function has returned. The copy of the pointer in
    // the returned callback keeps them alive until then.
    auto options = std::make_shared<DEMO_OPTIONS>();
    CLI::App* command = app.add_subcommand("demo", "Play record 100 and an atlas record on a virtual simulator "
                                                   "and compare what was played with what was loaded");
    command->add_option("--record", options->Record,
                        "the WFDB record to play (default: record 100 of the tool's data folder, "
                        "<prefix>/share/pulx)");
    command->add_option("--atlas", options->Atlas, "the atlas record to play (default ANE20000)");
    AddTimeOption(command, "--seconds", options->Seconds, "how long to play each record (default 10)");
    command->add_option("--png", options->Png,
                        "plot of record 100 loaded and played (default demo.png; the atlas record goes to "
                        "NAME-atlas.png)");
    command->add_option("--timeout", options->TimeoutMs, "how long to wait for the simulator, ms (default 5000)");
    command->footer("Exit status 0 when both records were played without underruns and within one DAC step.\n"
                    "Example: pulx demo --png demo.png");
    return {command, [options] { return RunDemo(*options); }};
}

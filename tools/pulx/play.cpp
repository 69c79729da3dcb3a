// pulx play: load a source and play it on the simulator with a live progress
// line; Ctrl-C stops cleanly, a summary follows.
#include "commands.h"
#include "connection.h"
#include "player.h"
#include "source.h"
#include "tool_util.h"

#include <pulx/pulx.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kDataPacketBytes = 64;

struct PLAY_OPTIONS {
    SOURCE_ARGUMENT Source;
    bool Loop = false;
    bool Noise = false;                  // --noise given
    std::vector<std::string> NoiseNames; // the noise signal of each --noise, or empty
    std::string LastNoise;               // what CLI11 keeps of them
    std::string Start = "0";
    std::string Seconds;   // empty: no limit
    bool SyncWait = false;
    CONNECT_OPTIONS Connect;
};

// The virtual simulator's faults switched on, as " (virtual simulator fault
// stall)", or with what each does (" (virtual simulator fault stall: the
// device stops asking for data (a stall))"); empty without any.
std::string SimFaultNote(const SIM_OPTIONS& sim, bool described)
{
    std::string note;
    for (const std::string& name : sim.Faults) {
        uint32_t fault = 0;
        if (SimFaultFromName(name.c_str(), &fault))
            note += std::string(note.empty() ? "" : "; ") + name +
                    (described ? std::string(": ") + SimFaultDescription(fault) : std::string());
    }
    return note.empty() ? note : " (virtual simulator fault " + note + ")";
}

// What the virtual simulator saw of the run that the library cannot: frames
// played, times its FIFO ran dry, bytes written to it that it never took.
// Also names a fault the library did not notice (problem empty: an
// underrun).
std::string DescribeSimulatorView(const SIM_COUNTERS& counters, std::string& problem)
{
    char text[200];
    std::snprintf(text, sizeof text, "the device played %llu frames, ran dry %llu time%s",
                  static_cast<unsigned long long>(counters.RunFramesPlayed),
                  static_cast<unsigned long long>(counters.Underruns), counters.Underruns == 1 ? "" : "s");
    std::string view = text;
    // (A command after the stop may be left unread: only data counts.)
    if (counters.BytesWaiting >= kDataPacketBytes)
        view += ", left " + std::to_string(counters.BytesWaiting) + " bytes sent to it untaken";
    if (counters.Unplugs > 0)
        view += ", unplugged itself";
    if (problem.empty() && counters.Underruns > 0)
        problem = std::string("the device ran dry (an underrun) ") + std::to_string(counters.Underruns) +
                  (counters.Underruns == 1 ? " time" : " times");
    return view;
}

int RunPlay(const PLAY_OPTIONS& options)
{
    // Plain seconds are checked before anything loads, sample numbers once
    // the source's rate is known.
    double start = 0, seconds = 0;
    std::string error;
    const bool startKnown = TimeOptionSeconds("--start", options.Start, 0, "", start, error);
    const bool limited = !options.Seconds.empty();
    const bool secondsKnown = !limited || TimeOptionSeconds("--seconds", options.Seconds, 0, "", seconds, error);
    if (startKnown && start < 0)
        return FailUsage("--start must not be negative");
    if (limited && secondsKnown && seconds < 0)
        return FailUsage("--seconds must not be negative");
    if (limited && secondsKnown && seconds == 0)
        return FailUsage("--seconds must be more than 0");
    SOURCE_SPEC wanted;
    if (!ParseSourceArgument(options.Source, wanted, error))
        return FailUsage(error);
    if (options.Noise) {
        // Every --noise NAME must name a noise; of several named (with
        // atlas:NAME+NOISE), the last is used.
        std::vector<int> named;
        if (wanted.Kind == SOURCE_ATLAS && wanted.AtlasNoise != CTSCSE_NOISE_NONE)
            named.push_back(wanted.AtlasNoise);
        for (const std::string& given : options.NoiseNames) {
            if (given.empty())
                continue;
            const int value = FindAtlasNoise(given);
            if (value < 0)
                return FailUsage("no atlas noise '" + given + "' (see pulx list)");
            named.push_back(value);
        }
        const int noise = named.empty() ? -1 : named.back();
        if (wanted.Kind == SOURCE_ATLAS) {
            if (noise < 0)
                return FailUsage("--noise needs a noise signal: --noise NAME or atlas:NAME+NOISE (see pulx list)");
            wanted.AtlasNoise = noise;
        } else if (wanted.Kind == SOURCE_FILE && wanted.Format == FORMAT_CSE) {
            if (noise < 0)
                return FailUsage("--noise needs a noise signal for a CSE record: --noise NAME (see pulx list)");
            // The noise buffer is filled by an atlas load, and a CSE record
            // loaded after it plays with that noise.
            PULXFreeECGHeader(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_ANE20000, CTSCSE_Noise(noise)));
        } else {
            return FailUsage("--noise applies to atlas and CSE records");
        }
        std::string unused;
        bool listed[kNoiseSignalCount] = {};
        for (const int value : named) {
            if (value != noise && !listed[value])
                unused += std::string(unused.empty() ? "" : ", ") + AtlasNoiseName(value);
            listed[value] = true;
        }
        if (!unused.empty())
            Warn(std::string("more than one noise given: ") + AtlasNoiseName(noise) + ", the last, is used, not " +
                 unused);
    }
    CLoadedSource source;
    if (!source.Load(wanted, options.Source.Maps, error))
        return Fail(error);
    if (!source.HasMappedSignal())
        return Fail(source.UnmappedMessage());
    const double rate = source.SampleRate();
    if ((!startKnown && !TimeOptionSeconds("--start", options.Start, rate, source.Name(), start, error)) ||
        (!secondsKnown && !TimeOptionSeconds("--seconds", options.Seconds, rate, source.Name(), seconds, error)))
        return FailUsage(error);
    if (limited && seconds <= 0)
        return FailUsage("--seconds must be more than 0");
    if (source.Seconds() > 0 && start >= source.Seconds())
        return Fail("--start " + options.Start + " is beyond the end of '" + source.Name() + "' (" +
                    FormatDuration(source.Seconds()) + ")");
    // The library starts output at a whole second.
    const int startSecond = int(std::floor(start));
    if (double(startSecond) != start) {
        char text[160];
        std::snprintf(text, sizeof text, "--start %s: output starts at whole seconds, from %d s", options.Start.c_str(),
                      startSecond);
        Warn(text);
    }
    if (options.Noise)
        PULXEnableNoise(true);

    CDeviceConnection connection;
    if (!connection.Open(options.Connect, error))
        return Fail(error + SimFaultNote(options.Connect.Sim, true));
    std::printf("%s\n", source.Describe().c_str());
    if (source.IsWfdbRecord())
        std::printf("leads: %s\n", source.DescribeMapping().c_str());
    const std::string unplayed = source.DescribeUnplayed();
    if (!unplayed.empty())
        std::printf("not played: %s\n", unplayed.c_str());
    std::fflush(stdout);

    PLAY_REQUEST request;
    request.StartSecond = startSecond;
    request.Seconds = seconds;
    request.RecordSeconds = source.Seconds();
    request.Rate = source.SampleRate();
    request.Loop = options.Loop;
    request.SyncWait = options.SyncWait;
    request.Name = source.Name();
    request.Sources = TwelveLeadSources(source.Outputs());
    PLAY_RESULT result;
    if (!PlayWaveform(request, result, error))
        return Fail(error + SimFaultNote(options.Connect.Sim, true));
    std::printf("%s\n", DescribePlayResult(result).c_str());
    // A run that did not play what was asked fails, whoever noticed.
    std::string problem = DescribePlayProblem(result);
    std::string note;
    if (connection.Sim().Running()) {
        std::printf("%s\n", connection.Sim().DescribeCounters().c_str());
        const std::string view = DescribeSimulatorView(connection.Sim().Simulator().Counters(), problem);
        std::printf("virtual simulator: %s%s\n", view.c_str(), SimFaultNote(options.Connect.Sim, true).c_str());
        note = SimFaultNote(options.Connect.Sim, false);
        if (!connection.Sim().WriteCapture(error))
            return Fail(error);
    }
    connection.Close();
    if (result.End == PLAY_END_LOST || result.End == PLAY_END_STALLED)
        return Fail("output ended early: " + problem + note);
    if (!problem.empty())
        return Fail(problem + note);
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddPlayCommand(CLI::App& app)
{
    auto options = std::make_shared<PLAY_OPTIONS>();
    CLI::App* command = app.add_subcommand("play", "Play a source on the simulator with a live progress line");
    AddSourceOptions(command, options->Source);
    command->add_flag("--loop", options->Loop, "play the record endlessly (until Ctrl-C or --seconds)");
    CLI::Option* noise = command->add_option("--noise", options->LastNoise,
                                             "add an atlas noise signal (NAME as in pulx list; atlas and CSE records; "
                                             "atlas:NAME+NOISE gives it too)")
                             ->expected(0, 1)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddTimeOption(command, "--start", options->Start,
                  "where in the record to start (default 0); output starts at whole seconds, so a fraction is "
                  "rounded down (with a warning)");
    AddTimeOption(command, "--seconds", options->Seconds, "stop after this long an output (default: no limit)");
    command->add_flag("--sync-wait", options->SyncWait,
                      "hold the output until the synchronisation signal is set: press Enter");
    AddConnectOptions(command, options->Connect);
    command->footer("Ctrl-C stops the output cleanly and prints the summary (exit status 0).\n"
                    "Example: pulx play " + ExampleRecord("tests/data/wfdb/100.hea") + " --seconds 10 --sim");
    return {command, [options, noise] {
                options->Noise = noise->count() > 0;
                options->NoiseNames = noise->results();
                return RunPlay(*options);
            }};
}

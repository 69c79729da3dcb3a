// pulx play: load a source and play it on the simulator with a live progress
// line; Ctrl-C stops cleanly, a summary follows.
#include "commands.h"
#include "connection.h"
#include "player.h"
#include "plot.h"
#include "source.h"
#include "tool_util.h"

#include <pulx/pulx.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// CLI11 writes into these members while parsing, apart from Noise and NoiseNames, which the
// command's callback fills afterwards. Start and Seconds stay text because a sample number can
// only become a time once the source's rate is known.
struct PLAY_OPTIONS {
    SOURCE_ARGUMENT Source;
    bool Loop = false;
    bool Noise = false;                  // --noise given
    std::vector<std::string> NoiseNames; // the noise signal of each --noise, or empty
    std::string LastNoise;               // what CLI11 keeps of them
    std::string Start = "0";
    std::string Seconds;   // empty: no limit
    bool SyncWait = false;
    double Speed = 25.0; // mm/s: 25 plays in real time
    double Gain = 10.0;  // mm/mV: 10 plays the values as they are
    PLAY_ADDITIONS Added; // --dc-offset and --mains
    std::string Mains;
    CONNECT_OPTIONS Connect;
};

// Goes from the cheap checks to the costly steps: options, source argument, load, connection,
// play, summary. An interrupt or a reached --seconds is not a failure in itself; the exit status
// is kExitOk unless a step fails or PlayFailure returns a reason.
int RunPlay(const PLAY_OPTIONS& options)
{
    // Plain seconds are checked before anything loads, sample numbers once
    // the source's rate is known.
    double start = 0, seconds = 0;
    std::string error;
    // False is not an error yet: a text that cannot be read without a rate is tried again after
    // the load, and the error set here is dropped. Until then start and seconds count only where
    // their Known flag is set.
    const bool startKnown = TimeOptionSeconds("--start", options.Start, 0, "", start, error);
    const bool limited = !options.Seconds.empty();
    const bool secondsKnown = !limited || TimeOptionSeconds("--seconds", options.Seconds, 0, "", seconds, error);
    if (startKnown && start < 0) {
        return FailUsage("--start must not be negative");
    }
    if (limited && secondsKnown && seconds < 0) {
        return FailUsage("--seconds must not be negative");
    }
    // PlayWaveform takes 0 seconds as no limit, so an explicit 0 has to be refused here or it
    // would play on without end.
    if (limited && secondsKnown && seconds == 0) {
        return FailUsage("--seconds must be more than 0");
    }
    if (!CheckPlayScale(options.Speed, options.Gain, error)) {
        return FailUsage("--speed must be 6.25 to 100 mm/s and --gain above 0 and at most " +
                         std::to_string(int(kMaxPlayGain)) + " mm/mV");
    }
    // From here on speed and gain are factors, not paper settings: --speed 50 gives 2 (twice as
    // fast) and --gain 20 gives 2 (twice the amplitude).
    const double speed = options.Speed / kStandardSpeed;
    const double gain = options.Gain / kStandardGain;
    // A copy, because options is const and ParseMains writes the mains into it; the offset from
    // --dc-offset is already there.
    PLAY_ADDITIONS added = options.Added;
    if (!options.Mains.empty() && !ParseMains(options.Mains, added, error)) {
        return FailUsage("--mains: " + error);
    }
    if (!CheckPlayAdditions(added, error)) {
        return FailUsage(error);
    }
    SOURCE_SPEC wanted;
    if (!ParseSourceArgument(options.Source, wanted, error)) {
        return FailUsage(error);
    }
    if (options.Noise) {
        // Every --noise NAME must name a noise; of several named (with
        // atlas:NAME+NOISE), the last is used.
        std::vector<int> named;
        // The noise of atlas:NAME+NOISE goes in first, so a --noise NAME, appended after it, takes
        // precedence.
        if (wanted.Kind == SOURCE_ATLAS && wanted.AtlasNoise != CTSCSE_NOISE_NONE) {
            named.push_back(wanted.AtlasNoise);
        }
        for (const std::string& given : options.NoiseNames) {
            // An empty entry names nothing, so a bare --noise falls back on the noise in the
            // source argument, if there is one.
            if (given.empty()) {
                continue;
            }
            const int value = FindAtlasNoise(given);
            if (value < 0) {
                return FailUsage("no atlas noise '" + given + "' (see pulx list)");
            }
            named.push_back(value);
        }
        const int noise = named.empty() ? -1 : named.back();
        if (noise < 0 && wanted.Kind == SOURCE_ATLAS) {
            return FailUsage("--noise needs a noise signal: --noise NAME or atlas:NAME+NOISE (see pulx list)");
        }
        if (noise < 0 && wanted.Kind == SOURCE_FILE && wanted.Format == FORMAT_CSE) {
            return FailUsage("--noise needs a noise signal for a CSE record: --noise NAME (see pulx list)");
        }
        // Noise is still -1 here only for sources that are neither atlas nor a CSE file; they are
        // passed index 0, and SelectNoise's refusal becomes a usage error.
        if (!SelectNoise(wanted, noise < 0 ? 0 : noise, error)) {
            return FailUsage("--" + error);
        }
        std::string unused;
        // Indexed by noise value, so that each overridden noise is named once: for values 2, 3, 2,
        // 5 the warning says 5 is used, not 2 and 3.
        bool listed[kNoiseSignalCount] = {};
        for (const int value : named) {
            if (value != noise && !listed[value]) {
                unused += std::string(unused.empty() ? "" : ", ") + AtlasNoiseName(value);
            }
            listed[value] = true;
        }
        if (!unused.empty()) {
            Warn(std::string("more than one noise given: ") + AtlasNoiseName(noise) + ", the last, is used, not " +
                 unused);
        }
    }
    // Ctrl-C (or SIGTERM) from here on stops the play wherever it lands:
    // one during the load or the connection stops it as soon as it starts.
    const std::atomic<bool>* stop = CatchInterrupts();
    CLoadedSource source;
    if (!source.Load(wanted, options.Source.Maps, error)) {
        return Fail(error);
    }
    if (!source.HasMappedSignal()) {
        return Fail(source.UnmappedMessage());
    }
    const double rate = source.SampleRate();
    // Only a text that failed the first time is read again, now with the real rate; if it fails
    // once more, the error stands.
    if ((!startKnown && !TimeOptionSeconds("--start", options.Start, rate, source.Name(), start, error)) ||
        (!secondsKnown && !TimeOptionSeconds("--seconds", options.Seconds, rate, source.Name(), seconds, error))) {
        return FailUsage(error);
    }
    // Repeated for a --seconds that was only resolved just now, such as a sample number of 0,
    // which the checks before the load could not see.
    if (limited && seconds <= 0) {
        return FailUsage("--seconds must be more than 0");
    }
    // Compared in the record's own time, before --speed comes in. A start exactly at the end is
    // refused too, as nothing would be left to play; a source with no length of its own (Seconds()
    // of 0) skips the check.
    if (source.Seconds() > 0 && start >= source.Seconds()) {
        return Fail("--start " + options.Start + " is beyond the end of '" + source.Name() + "' (" +
                    FormatDuration(source.Seconds()) + ")");
    }
    // The order matters: the offset and mains are mV at the output, so they are added after the
    // gain. With --gain 20 an offset of 0.5 mV stays 0.5 mV and is not doubled.
    if (!source.Rescale(gain, speed, error) || !source.AddToPlay(added, error)) {
        return Fail(error);
    }
    // Output time runs at the speed the library really plays, and starts at
    // a whole second of it, which --speed makes differ from the record's.
    const CLoadedSource::PLAY_TIMING timing = source.PlayTiming(speed, start);
    const double outputSpeed = timing.OutputSpeed;
    const int startSecond = timing.StartSecond;
    // startSecond counts output time, and multiplying by outputSpeed turns it back into record
    // time. At speed 2, --start 5 falls at 2.5 s of output; rounded down to 2, play begins 4 s
    // into the record, which is what the warning says.
    if (!timing.Exact) {
        char text[160];
        std::snprintf(text, sizeof text, "--start %s: output starts at whole seconds, from %g s", options.Start.c_str(),
                      startSecond * outputSpeed);
        Warn(text);
    }
    if (options.Noise) {
        PULXEnableNoise(true);
    }

    // Opened only once the options and the source have been accepted, so a mistake in either never
    // reaches the device.
    CDeviceConnection connection;
    if (!connection.Open(options.Connect, error)) {
        return Fail(error + SimFaultNote(options.Connect.Sim.Faults, true));
    }
    std::printf("%s\n", source.Describe().c_str());
    if (source.IsWfdbRecord()) {
        std::printf("leads: %s\n", source.DescribeMapping().c_str());
    }
    if (added.Any()) {
        std::printf("added: %s\n", DescribePlayAdditions(added).c_str());
    }
    const std::string unplayed = source.DescribeUnplayed();
    if (!unplayed.empty()) {
        std::printf("not played: %s\n", unplayed.c_str());
    }
    // The progress line goes to stderr; without the flush a redirected stdout could hold this
    // description back until after the play.
    std::fflush(stdout);

    PLAY_REQUEST request;
    request.StartSecond = startSecond;
    request.Seconds = seconds;
    // Length and rate are both given in output time, and their product, the sample count, stays
    // the same: 60 s at 500 samples/s and speed 2 become 30 s at 1000, still 30000 samples.
    request.RecordSeconds = source.Seconds() / outputSpeed;
    request.Rate = source.SampleRate() * outputSpeed;
    request.Loop = source.PlaysLooped(options.Loop);
    request.SyncWait = options.SyncWait;
    request.Name = source.Name();
    request.HeldSamples = source.HeldSamples();
    request.ShortNote = source.ShortNote();
    request.Sources = TwelveLeadSources(source.Outputs());
    request.Stop = stop;
    // PlayWaveform must not install its own handlers: they would replace those of CatchInterrupts
    // for the run, and the flag behind Stop would no longer be set.
    request.CatchInterrupt = false;
    // Taken just before the play so that the summary can set the simulator's counters against
    // their state at the start; without a virtual simulator it is a default value that is not
    // used.
    const SIM_COUNTERS before = connection.Sim().Running() ? connection.Sim().Simulator().Counters() : SIM_COUNTERS();
    PLAY_RESULT result;
    if (!PlayWaveform(request, result, error)) {
        return Fail(error + SimFaultNote(options.Connect.Sim.Faults, true));
    }
    std::printf("%s\n", DescribePlayResult(result).c_str());
    // A run that did not play what was asked fails, whoever noticed.
    std::string problem = DescribePlayProblem(result);
    std::string note;
    if (connection.Sim().Running()) {
        std::printf("%s\n", connection.Sim().DescribeCounters(before).c_str());
        const std::string view = DescribeSimulatorView(connection.Sim().Simulator().Counters(), before, problem);
        std::printf("virtual simulator: %s%s\n", view.c_str(), SimFaultNote(options.Connect.Sim.Faults, true).c_str());
        note = SimFaultNote(options.Connect.Sim.Faults, false);
        if (!connection.Sim().WriteCapture(error)) {
            return Fail(error);
        }
    }
    connection.Close();
    // For a run the device ended early, PlayFailure puts that in front of the problem; otherwise
    // it returns the problem with the note, or an empty string when there is none.
    const std::string failure = PlayFailure(result, problem, note);
    return failure.empty() ? kExitOk : Fail(failure);
}

} // namespace

// Only registers the options; RunPlay is called from the returned callback, after the parse. CLI11
// keeps references to the members of options, so the struct lives in a shared_ptr that the
// callback holds as well.
TOOL_COMMAND AddPlayCommand(CLI::App& app)
{
    auto options = std::make_shared<PLAY_OPTIONS>();
    CLI::App* command = app.add_subcommand("play", "Play a source on the simulator with a live progress line");
    AddSourceOptions(command, options->Source);
    command->add_flag("--loop", options->Loop, "play the record endlessly (until Ctrl-C or --seconds)");
    // Bound to a single string, which needs TakeLast to accept a repeated option; the callback
    // reads the full list from results(). expected(0, 1) lets --noise stand without a name.
    CLI::Option* noise = command->add_option("--noise", options->LastNoise,
                                             "add an atlas noise signal (NAME as in pulx list; atlas and CSE records; "
                                             "atlas:NAME+NOISE gives it too)")
                             ->expected(0, 1)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddTimeOption(command, "--start", options->Start,
                  "where in the record to start (default 0); output starts at whole seconds, so a fraction is "
                  "rounded down (with a warning)");
    AddTimeOption(command, "--seconds", options->Seconds, "stop after this long an output (default: no limit)");
    command->add_option("--speed", options->Speed,
                        "play at this paper speed in mm/s, 6.25 to 100 (default 25: real time; 50 plays twice as "
                        "fast)");
    command->add_option("--gain", options->Gain,
                        "play at this gain in mm/mV (default 10: as recorded; 20 plays twice the amplitude)");
    command->add_option("--dc-offset", options->Added.Offset,
                        "add this DC offset in mV to every output, after the gain (-10 to 10)");
    command->add_option("--mains", options->Mains,
                        "add mains interference HZ:MV, a sine of that frequency and peak-to-peak amplitude, to "
                        "every output after the gain (\"50:0.1\")");
    command->add_flag("--sync-wait", options->SyncWait,
                      "hold the output until the synchronisation signal is set: press Enter");
    AddConnectOptions(command, options->Connect);
    command->footer("Ctrl-C stops the output cleanly and prints the summary (exit status 0).\n"
                    "Example: pulx play " + ExampleRecord("tests/data/wfdb/100.hea") + " --seconds 10 --sim");
    // noise is a plain pointer to an option the CLI11 app owns, so the app must still exist when
    // the callback runs.
    return {command, [options, noise] {
                options->Noise = noise->count() > 0;
                options->NoiseNames = noise->results();
                return RunPlay(*options);
            }};
}

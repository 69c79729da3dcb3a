// Running a plan: each play step loads its source and plays it as pulx play
// does (PlayWaveform), and is judged as pulx play judges a run (PlayFailure:
// a stall, a lost device or a device that fell behind fails it).
#include "plan.h"

#include "plot.h"
#include "sim_session.h"
#include "source.h"
#include "tool_util.h"

#include "engine/dac.h"
#include "wfdb/segment.h"
#include "wfdb/signal.h"
#include "protocol/identity.h"

#include <pulx/pulx.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// A thumbnail shows the first seconds of lead II.
constexpr double kThumbnailSeconds = 3.0;
// At 1000 frames a second, 3001 frames span exactly 3 s with both end points counted. A source at
// 500 frames a second gives 6 s for the same count, and the plot's own time limit then decides how
// much is drawn.
constexpr size_t kThumbnailFrames = 3 * 1000 + 1;

// The frames of a step's strip at rate (kPlanStripSeconds, at most
// kPlanStripFrames; a rate not known keeps the most).
size_t StripFrames(double rate)
{
    return rate > 0 ? std::min(kPlanStripFrames, size_t(std::ceil(kPlanStripSeconds * rate))) : kPlanStripFrames;
}

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts = {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The library packs its version one byte to a part, the highest first: 0x01020304 prints as
// 1.2.3.4.
std::string SoftwareVersion()
{
    const unsigned version = unsigned(PULXGetVersion());
    char text[96];
    std::snprintf(text, sizeof text, "pulx %s, libpulx %u.%u.%u.%u", PULX_TOOL_VERSION, version >> 24,
                  (version >> 16) & 0xff, (version >> 8) & 0xff, version & 0xff);
    return text;
}

// Reads what the library knows at the time of the call, so the device must be connected before
// RunPlan starts. Only the port comes from the options, since the library is not asked for it
// here.
PLAN_DEVICE ConnectedDevice(const PLAN_RUN_OPTIONS& options)
{
    PLAN_DEVICE device;
    MODEL_INFORMATION info = {};
    PULXGetDeviceInformation(&info);
    // A name that fills its field to the last byte has no terminator, so the length is bounded by
    // the field's size.
    device.Model = std::string(info.ModelName, strnlen(info.ModelName, sizeof info.ModelName));
    device.Serial = PULXGetSerialNumber();
    HW_INFORMATION_EX hardware = {};
    device.Firmware = GetHWInfo(&hardware)
                          ? std::to_string(hardware.Value1) + "." + std::to_string(hardware.Value2)
                          : std::string("unknown");
    // Any nonzero value means 16 bits, zero means 12.
    device.DacBits = g_nDACBit.load() != 0 ? 16 : 12;
    device.Port = options.Port.empty() ? std::string("unknown") : options.Port;
    return device;
}

// A strip of lead II on ECG paper as PNG bytes.
std::string Thumbnail(const std::string& name, const std::vector<std::array<double, 12>>& frames, double rate)
{
    if (frames.size() < 2 || !(rate > 0)) {
        return std::string();
    }
    PLOT_COLUMN column;
    column.Title = "played";
    column.SampleRate = rate;
    PLOT_STRIP strip;
    strip.Label = "II";
    for (const auto& frame : frames) {
        strip.Samples.push_back(frame[1]);
    }
    column.Strips.push_back(strip);
    // Half the usual gain keeps a 4 mV complex inside its row.
    PLOT_SCALE scale;
    scale.MmPerMillivolt = 5.0;
    return PlotColumnsPng(name, "", {column}, kThumbnailSeconds, scale);
}

// Loads a play step's source as the step plays it (a source, noise and map
// as pulx play takes them); false with the reason. parsed: the source text
// was understood (wanted holds it) whether or not it loaded.
bool LoadStepSource(const PLAN_STEP& step, SOURCE_SPEC& wanted, CLoadedSource& source, bool& parsed,
                    std::string& error)
{
    parsed = ParseSource(step.Source, step.Format, wanted, error) && CheckLeadMaps(step.Maps, wanted, error) &&
             (step.Noise.empty() || SelectNoise(wanted, FindAtlasNoise(step.Noise), error));
    if (!parsed || !source.Load(wanted, step.Maps, error)) {
        return false;
    }
    if (!source.HasMappedSignal()) {
        error = source.UnmappedMessage();
        return false;
    }
    return source.AddToPlay(step.Added, error);
}

// Why the step cannot start where it asks, empty when it can.
std::string StartBeyondEnd(const PLAN_STEP& step, const CLoadedSource& source)
{
    if (source.Seconds() > 0 && step.Start >= source.Seconds()) {
        return "start " + std::to_string(int(step.Start)) + " s is beyond the end of '" + source.Name() + "' (" +
               FormatDuration(source.Seconds()) + ")";
    }
    return std::string();
}

// What a loaded record cannot give of what its header promises: "100.dat
// holds 360 of 3600 frames ..." when its signal file is shorter; empty when
// it gives them all (the load's own finding, CLoadedSource::IsShort).
std::string ShortSourceProblem(const CLoadedSource& source)
{
    return source.IsShort() ? source.ShortNote() + " that its header promises: the rest would play as 0 mV"
                            : std::string();
}

class CPlanRunner {
public:
    CPlanRunner(const PLAN_RUN_OPTIONS& options, PLAN_RUN& run) : m_Options(options), m_Run(run) {}

    // The report is built from what the step's result holds now, so state, counts and failure text
    // must be stored before the call. Without a message of its own it carries the step's failure
    // text, which is empty while nothing has gone wrong.
    void Report(size_t index, const std::string& message = std::string())
    {
        if (!m_Options.Progress) {
            return;
        }
        const PLAN_STEP_RESULT& step = m_Run.Steps[index];
        PLAN_PROGRESS progress;
        progress.Step = index;
        progress.State = step.State;
        progress.Seconds = step.Play.Elapsed;
        progress.Frames = step.Play.Frames;
        progress.Underruns = step.Underruns;
        progress.DelayReports = step.Play.DelayReports;
        progress.Message = message.empty() ? step.Failure : message;
        m_Options.Progress(progress);
    }

    bool Stopping() const { return m_Options.Stop != nullptr && m_Options.Stop->load(); }

    // Plays a step; its result's state is left RUNNING when it played what
    // was asked, FAILED or STOPPED otherwise.
    void Play(const PLAN_STEP& step, size_t index, PLAN_STEP_RESULT& out)
    {
        SOURCE_SPEC wanted;
        std::string error;
        CLoadedSource source;
        bool parsed = false;
        const bool loaded = LoadStepSource(step, wanted, source, parsed, error);
        if (!parsed) {
            return Failed(out, error);
        }
        const bool noise = !step.Noise.empty() || (wanted.Kind == SOURCE_ATLAS && wanted.AtlasNoise != CTSCSE_NOISE_NONE);
        if (wanted.Kind == SOURCE_ATLAS) {
            out.Reference = AtlasReference(wanted.AtlasRecord);
        }
        if (wanted.Kind == SOURCE_GENERATOR && wanted.Generator == GENERATOR_ECG) {
            out.Reference = SinusReference(wanted.Frequency, wanted.Amplitude);
        }
        if (wanted.Kind == SOURCE_GENERATOR && wanted.Generator == GENERATOR_SINE) {
            out.Reference = SineReference(wanted.Frequency, wanted.Amplitude);
        }
        AddedReference(step.Added.Offset, step.Added.MainsFrequency, step.Added.MainsAmplitude, out.Reference);
        if (!loaded) {
            return Failed(out, error);
        }
        out.Loaded = source.Describe();
        const std::string beyond = StartBeyondEnd(step, source);
        if (!beyond.empty()) {
            return Failed(out, beyond);
        }
        PULXEnableNoise(noise);

        double seconds = step.Seconds;
        if (m_Options.MaxSeconds > 0) {
            const double remaining = source.Seconds() > 0 && !source.PlaysLooped(step.Loop) ? source.Seconds() - step.Start : 0;
            // What the step asks: its seconds, else the rest of the record
            // (0: endless).
            const double asked = seconds > 0 ? seconds : remaining;
            out.Cut = !(asked > 0 && asked <= m_Options.MaxSeconds + 1e-9);
            if (seconds <= 0) {
                seconds = remaining > 0 ? std::min(remaining, m_Options.MaxSeconds) : m_Options.MaxSeconds;
            } else {
                seconds = std::min(seconds, m_Options.MaxSeconds);
            }
        }
        PLAY_REQUEST request;
        request.StartSecond = int(step.Start);
        request.Seconds = seconds;
        request.RecordSeconds = source.Seconds();
        request.Rate = source.SampleRate();
        request.Loop = source.PlaysLooped(step.Loop);
        request.Name = source.Name();
        request.HeldSamples = source.HeldSamples();
        request.ShortNote = source.ShortNote();
        request.Sources = TwelveLeadSources(source.Outputs());
        request.ProgressLine = m_Options.ProgressLine;
        request.Stop = m_Options.Stop;
        // The caller's stop flag is how the run is interrupted: its handler
        // stays in place for the whole run, so that a Ctrl-C as a step ends
        // is not cleared by the next step's.
        request.CatchInterrupt = m_Options.Stop == nullptr;
        request.KeepFrames = std::max(kThumbnailFrames, StripFrames(request.Rate));
        request.Progress = [this, index, &out](const PLAY_RESULT& sofar) {
            out.Play = sofar;
            if (m_Options.Sim != nullptr && m_Options.Sim->Running()) {
                out.Underruns = int64_t(m_Options.Sim->Simulator().Counters().Underruns - m_Before.Underruns);
            }
            Report(index);
        };

        CSimSession* sim = m_Options.Sim != nullptr && m_Options.Sim->Running() ? m_Options.Sim : nullptr;
        uint32_t faults = 0;
        for (const std::string& name : step.SimFaults) {
            uint32_t fault = 0;
            if (SimFaultFromName(name.c_str(), &fault)) {
                faults |= fault;
            }
        }
        if (faults != 0 && sim == nullptr) {
            return Failed(out, "'sim_fault' needs the virtual simulator (--sim)");
        }
        if (sim != nullptr) {
            m_Before = sim->Simulator().Counters();
            out.Underruns = 0;
            if (faults != 0) {
                sim->Simulator().SetFault(faults, true);
            }
        }
        PLAY_RESULT result;
        const bool started = PlayWaveform(request, result, error);
        std::string problem = started ? DescribePlayProblem(result) : std::string();
        if (sim != nullptr) {
            const SIM_COUNTERS counters = sim->Simulator().Counters();
            if (started) {
                DescribeSimulatorView(counters, m_Before, problem);
            }
            out.Underruns = int64_t(counters.Underruns - m_Before.Underruns);
            if (faults != 0) {
                sim->Simulator().SetFault(faults, false);
            }
        }
        if (!started) {
            return Failed(out, error + SimFaultNote(step.SimFaults, true));
        }
        // A generator's rate, which the source does not give: the frames
        // reported from time 0 to the last one's.
        const double rate = request.Rate > 0 ? request.Rate
                            : result.Elapsed > 0 && result.Frames > 1 ? double(result.Frames - 1) / result.Elapsed
                                                                      : 0;
        out.ThumbnailPng = Thumbnail(source.Name(), result.Kept, rate);
        // The strip keeps what the step played, for the PDF report.
        result.Kept.resize(std::min(result.Kept.size(), StripFrames(rate)));
        out.Strip.swap(result.Kept);
        out.StripRate = rate;
        out.StripOutputs = source.Outputs();
        out.Play = result;
        if (result.End == PLAY_END_INTERRUPT) {
            out.State = PLAN_STEP_STOPPED;
            out.Failure = "stopped at " + FormatDuration(result.Elapsed);
            m_Run.Stopped = true;
            return;
        }
        const std::string failure = PlayFailure(result, problem, SimFaultNote(step.SimFaults, false));
        if (!failure.empty()) {
            Failed(out, failure);
        }
    }

    // The readings of a step that played without a fault, and the step's
    // state from them (passed, failed, not checked; played, not checked
    // without checks). false when the operator stopped the run instead.
    bool Check(const PLAN_STEP& step, size_t index, PLAN_STEP_RESULT& out)
    {
        out.Checks.assign(step.Checks.size(), PLAN_CHECK_RESULT());
        for (size_t i = 0; i < step.Checks.size(); ++i) {
            std::string unit, reason;
            const PLAN_CHECK& check = step.Checks[i];
            out.Checks[i].Expected = check.Expected;
            if (!check.Expect.empty() &&
                !ReferenceValue(out.Reference, check.Expect, out.Checks[i].Expected, unit, reason)) {
                out.Checks[i].Note = reason;
            }
        }
        bool goOn = true;
        if (!step.Checks.empty() && m_Options.Readings) {
            goOn = m_Options.Readings(step, index, out.Checks);
        }
        const std::string now = UtcNow();
        for (size_t i = 0; i < step.Checks.size(); ++i) {
            PLAN_CHECK_RESULT& result = out.Checks[i];
            // A reference value that could not be had leaves nothing to
            // compare with (CheckPlanSources names it before a run).
            if (!result.Note.empty()) {
                result.Entered = false;
            }
            result.Verdict = JudgeCheck(step.Checks[i], result);
            if (result.Entered) {
                result.EnteredBy = result.EnteredBy.empty() ? m_Run.Operator : result.EnteredBy;
                result.EnteredAt = result.EnteredAt.empty() ? now : result.EnteredAt;
            } else if (result.Note.empty()) {
                result.Note = goOn ? "not entered" : "the run was stopped";
            }
        }
        if (!goOn) {
            out.State = PLAN_STEP_STOPPED;
            out.Failure = "the operator stopped the run";
            m_Run.Stopped = true;
            return false;
        }
        out.State = CheckedStepState(step.Checks, out.Checks, out.Failure);
        return true;
    }

private:
    static void Failed(PLAN_STEP_RESULT& out, const std::string& reason)
    {
        out.State = PLAN_STEP_FAILED;
        out.Failure = reason;
    }

    const PLAN_RUN_OPTIONS& m_Options;
    PLAN_RUN& m_Run;
    // The simulator's counters at the start of the current step; set and read only while a
    // simulator is running.
    SIM_COUNTERS m_Before;
};

} // namespace

bool RunPlan(const PLAN& plan, const PLAN_RUN_OPTIONS& options, PLAN_RUN& run, std::string& error)
{
    run = PLAN_RUN();
    run.Plan = plan;
    run.Software = SoftwareVersion();
    run.Operator = options.Operator;
    run.DeviceUnderTest = plan.DeviceUnderTest;
    for (auto field : {&PLAN_DUT::Name, &PLAN_DUT::Serial, &PLAN_DUT::Firmware}) {
        if ((run.DeviceUnderTest.*field).empty()) {
            run.DeviceUnderTest.*field = options.DeviceUnderTest.*field;
        }
    }
    if (plan.Steps.empty()) {
        error = "the plan has no steps";
        return false;
    }
    run.Device = ConnectedDevice(options);
    run.Started = UtcNow();
    run.Steps.resize(plan.Steps.size());
    CPlanRunner runner(options, run);
    for (size_t i = 0; i < plan.Steps.size(); ++i) {
        PLAN_STEP_RESULT& out = run.Steps[i];
        if (run.Stopped || runner.Stopping()) {
            run.Stopped = true;
            out.State = PLAN_STEP_SKIPPED;
            runner.Report(i);
            continue;
        }
        const PLAN_STEP& step = plan.Steps[i];
        out.State = PLAN_STEP_RUNNING;
        out.Started = UtcNow();
        const auto began = std::chrono::steady_clock::now();
        runner.Report(i, step.Kind == PLAN_STEP_PAUSE ? step.Message : std::string());
        if (step.Kind == PLAN_STEP_PAUSE) {
            if (options.Confirm && !options.Confirm(step)) {
                out.State = PLAN_STEP_STOPPED;
                out.Failure = "the operator stopped the run";
                run.Stopped = true;
            }
        } else {
            runner.Play(step, i, out);
            if (out.State == PLAN_STEP_RUNNING && !runner.Stopping()) {
                // What a cut step played: --max-seconds of it. The comparison
                // with the device's recording is a check of its own; the
                // readings are asked whatever it found.
                CompareStepRecording(step, out.Cut ? options.MaxSeconds : step.Seconds, out);
                const bool compared = !step.Compare.Recording.empty();
                const bool compareFailed = out.State == PLAN_STEP_FAILED;
                const std::string compareFailure = out.Failure;
                out.State = PLAN_STEP_RUNNING;
                out.Failure.clear();
                if (runner.Check(step, i, out)) {
                    if (compareFailed) {
                        out.Failure = out.State == PLAN_STEP_FAILED ? compareFailure + "; " + out.Failure
                                                                    : compareFailure;
                        out.State = PLAN_STEP_FAILED;
                    } else if (compared && out.State == PLAN_STEP_PLAYED) {
                        out.State = PLAN_STEP_PASSED;
                    }
                    // A cut step is a trial, unless a reading or the comparison failed it.
                    if (out.Cut && out.State != PLAN_STEP_FAILED) {
                        out.State = PLAN_STEP_TRIAL;
                        out.Failure.clear();
                    }
                } else if (compareFailed) {
                    out.Failure = compareFailure + "; " + out.Failure;
                }
            } else if (!step.Checks.empty()) {
                out.Checks.assign(step.Checks.size(), PLAN_CHECK_RESULT());
                for (PLAN_CHECK_RESULT& result : out.Checks) {
                    result.Note = out.State == PLAN_STEP_FAILED ? "the step's play failed" : "the run was stopped";
                }
            }
        }
        if (out.State == PLAN_STEP_RUNNING) {
            out.State = runner.Stopping() ? PLAN_STEP_STOPPED : PLAN_STEP_PASSED;
        }
        // A step that --max-seconds cut says so, whatever its result.
        if (out.Cut) {
            const std::string cut = PlanCutText(options.MaxSeconds);
            out.Failure = out.Failure.empty() || out.State == PLAN_STEP_TRIAL ? cut : out.Failure + " (" + cut + ")";
        }
        if (out.State == PLAN_STEP_STOPPED) {
            run.Stopped = true;
            if (out.Failure.empty()) {
                out.Failure = "stopped";
            }
        }
        out.Ended = UtcNow();
        out.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        runner.Report(i);
    }
    // A stop as the last step ended stops the run all the same.
    if (runner.Stopping()) {
        run.Stopped = true;
    }
    run.Ended = UtcNow();
    return true;
}

std::string PlanCutText(double maxSeconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "cut to %g s", maxSeconds);
    return text;
}

std::vector<std::string> CheckPlanSources(const PLAN& plan)
{
    std::vector<std::string> problems(plan.Steps.size());
    for (size_t i = 0; i < plan.Steps.size(); ++i) {
        const PLAN_STEP& step = plan.Steps[i];
        if (step.Kind != PLAN_STEP_PLAY) {
            continue;
        }
        SOURCE_SPEC wanted;
        CLoadedSource source;
        bool parsed = false;
        std::string error;
        if (!LoadStepSource(step, wanted, source, parsed, error)) {
            problems[i] = error;
            continue;
        }
        problems[i] = StartBeyondEnd(step, source);
        if (problems[i].empty()) {
            problems[i] = ShortSourceProblem(source);
        }
        if (problems[i].empty()) {
            problems[i] = CheckStepRecording(step);
        }
    }
    return problems;
}

// A step's comparison with the device under test's recording: the
// recording checked by pulx run --check, and after the step plays its
// source read again as it played (the library's preview of the window, as
// pulx compare takes it) and compared.
#include "plan.h"

#include "played.h"
#include "plot.h"
#include "tool_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The recording, or why it cannot be read; a file that is not there is
// named so (a WFDB record may be named without its .hea).
bool ReadStepRecording(const PLAN_COMPARE& compare, LEAD_SIGNALS& recorded, std::string& error)
{
    struct stat status;
    // The path is tried as given and then with ".hea" added, so "dut/clean" is accepted when
    // "dut/clean.hea" exists.
    if (stat(compare.Path.c_str(), &status) != 0 && stat((compare.Path + ".hea").c_str(), &status) != 0) {
        error = "cannot read the recording '" + compare.Path + "': " + std::strerror(errno);
        return false;
    }
    return ReadRecording(compare.Path, recorded, error);
}

// Replaces the state and the failure text. A caller that wants to keep an earlier reason has to
// join it into the new one first.
void FailStep(PLAN_STEP_RESULT& out, const std::string& reason)
{
    out.State = PLAN_STEP_FAILED;
    out.Failure = reason;
}

// For the leads that failed, over the first 2.5 s: the recorded trace
// (aligned, blue) over the played one, and their difference.
std::string DifferencePng(const PLAN_STEP& step, const PLAN_COMPARE_RESULT& compared)
{
    constexpr double kSeconds = 2.5;
    std::vector<PLOT_COLUMN> columns(2);
    const char* titles[2] = {"played, recorded (aligned) over it", "recorded - played"};
    for (size_t c = 0; c < 2; ++c) {
        columns[c].Title = titles[c];
        columns[c].SampleRate = compared.PlayedRate;
    }
    // Samples in the drawn window: at 500 samples a second, 2.5 s make 1250.
    const size_t width = size_t(kSeconds * compared.PlayedRate);
    for (const PLAN_COMPARED_LEAD& lead : compared.Leads) {
        // CompareStepRecording fills Recorded for compared leads that failed, so an empty one
        // means there is nothing to draw for this lead.
        if (lead.Recorded.empty()) {
            continue;
        }
        PLOT_STRIP overlay, difference;
        overlay.Label = difference.Label = g_szLeadNames[lead.Figures.Lead];
        // Either trace may be shorter than the window, so the shortest of the three lengths ends
        // the loop.
        for (size_t i = 0; i < std::min({width, lead.Played.size(), lead.Recorded.size()}); ++i) {
            overlay.Samples.push_back(lead.Played[i]);
            overlay.Over.push_back(lead.Recorded[i]); // NaN outside the overlap: no line there
            // A NaN in the recorded trace makes the difference NaN as well, so both columns lack
            // the same samples.
            difference.Samples.push_back(lead.Recorded[i] - lead.Played[i]);
        }
        columns[0].Strips.push_back(overlay);
        columns[1].Strips.push_back(difference);
    }
    if (columns[0].Strips.empty()) {
        return std::string();
    }
    return PlotColumnsPng(step.Name + ": played and " + step.Compare.Recording, "failed", columns, kSeconds,
                          PLOT_SCALE());
}

} // namespace

// Reads the recording in full and drops the signals, so a file that exists but cannot be parsed is
// reported before the step plays. Pauses and steps that name no recording have nothing to check.
std::string CheckStepRecording(const PLAN_STEP& step)
{
    if (step.Kind != PLAN_STEP_PLAY || step.Compare.Recording.empty()) {
        return std::string();
    }
    LEAD_SIGNALS recorded;
    std::string error;
    return ReadStepRecording(step.Compare, recorded, error) ? std::string() : error;
}

// Reads the recording, loads what was played, compares the two, then copies the figures into
// out.Compared. A failure in the first three stages puts the reason in both Compared.Error and the
// step's Failure and leaves Compared.Compared as it was, which is how the reports tell "could not
// compare" from "compared and failed".
void CompareStepRecording(const PLAN_STEP& step, double seconds, PLAN_STEP_RESULT& out)
{
    if (step.Compare.Recording.empty()) {
        return;
    }
    PLAN_COMPARE_RESULT& compared = out.Compared;
    LEAD_SIGNALS recorded, played;
    std::string error;
    if (!ReadStepRecording(step.Compare, recorded, error)) {
        compared.Error = error;
        return FailStep(out, error);
    }
    SOURCE_ARGUMENT argument{step.Source, step.Format, step.Maps};
    SOURCE_SPEC wanted;
    bool usage = false;
    char window[32];
    // The window is passed as text with microsecond digits. When seconds is 0 or less, an empty
    // string goes to LoadPlayedSignals instead.
    std::snprintf(window, sizeof window, "%.6f", seconds);
    const double recordedSeconds = double(recorded.Frames()) / recorded.SampleRate;
    if (!LoadPlayedSignals(argument, std::to_string(int(step.Start)), seconds > 0 ? window : "", recordedSeconds,
                           wanted, played, usage, error)) {
        compared.Error = "what was played cannot be read again: " + error;
        return FailStep(out, compared.Error);
    }
    COMPARE_SETTINGS settings = step.Compare.Settings;
    // A frequency from the plan wins. Otherwise a sine generator supplies its own, which is known
    // only once LoadPlayedSignals has filled wanted, so this has to follow that call. Other
    // sources leave it at 0.
    if (settings.Frequency == 0 && wanted.Kind == SOURCE_GENERATOR && wanted.Generator == GENERATOR_SINE) {
        settings.Frequency = wanted.Frequency;
    }
    COMPARE_RESULT result;
    if (!CompareSignals(played, recorded, settings, result, error)) {
        compared.Error = "cannot compare '" + step.Compare.Recording + "' with what was played: " + error;
        return FailStep(out, compared.Error);
    }
    compared.Compared = true;
    compared.PlayedRate = played.SampleRate;
    compared.DelayMs = result.DelayMs;
    compared.RateRatio = result.RateRatio;
    compared.Correlation = result.Correlation;
    compared.OverlapSeconds = result.OverlapSeconds;
    compared.Failures = result.Failures;
    compared.Passed = result.Passed;
    // The most samples kept of each trace: 10 s at 500 samples a second are 5000.
    const size_t frames = size_t(kPlanOverlaySeconds * played.SampleRate);
    for (const COMPARE_LEAD_RESULT& figures : result.Leads) {
        PLAN_COMPARED_LEAD lead;
        lead.Figures = figures;
        const size_t index = size_t(figures.Lead);
        // Traces are kept for failed leads alone. DifferencePng and the PDF's overlays rely on
        // this and take an empty Recorded as the sign to skip a lead.
        if (figures.Compared && !figures.Passed) {
            const std::vector<double>& p = played.Leads[index];
            const std::vector<double>& r = result.Aligned[index];
            lead.Played.assign(p.begin(), p.begin() + std::min(frames, p.size()));
            lead.Recorded.assign(r.begin(), r.begin() + std::min(frames, r.size()));
        }
        compared.Leads.push_back(std::move(lead));
    }
    if (!result.Passed) {
        // Has to come after the loop and after PlayedRate is set, since the drawing reads both
        // from compared.
        compared.OverlayPng = DifferencePng(step, compared);
        std::string figures;
        for (const std::string& failure : result.Failures) {
            figures += (figures.empty() ? "" : "; ") + failure;
        }
        // If the step has already failed for another reason, that reason stays in front and the
        // comparison's figures follow it after "; ".
        FailStep(out, out.State == PLAN_STEP_FAILED && !out.Failure.empty() ? out.Failure + "; " + figures : figures);
    }
}

std::string PlotColumnsPng(const std::string& title, const std::string& info, const std::vector<PLOT_COLUMN>& columns,
                           double seconds, const PLOT_SCALE& scale)
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place with a unique suffix, so the string must be
    // writable and must end with them.
    std::string folder = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/pulx-plan-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        return std::string();
    }
    const std::string path = folder + "/strip.png";
    std::string error, png;
    // When plotting or opening the file fails, png stays empty and the clean-up below still runs.
    if (PlotColumns(title, info, columns, seconds, scale, path, PLOT_PNG, error)) {
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            char buffer[65536];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                png.append(buffer, got);
            }
            std::fclose(file);
        }
    }
    // The file goes first, because rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(folder.c_str());
    return png;
}

// pulx compare: the recording of a device under test against what the
// simulator played (compare.h), as a table, JSON and a plot of the traces
// where they differ most; exit 0 when every figure is within its tolerance,
// 1 when one is not.
#include "commands.h"
#include "compare.h"
#include "output_file.h"
#include "played.h"
#include "plot.h"
#include "tool_util.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The command line as typed. Tolerances stay text so that ParseTolerances can read their units and
// name the option at fault. It parses the defaults too, so these strings, not the initial values
// in COMPARE_TOLERANCES, decide what a plain run judges by; keep the two sets in step.
struct COMPARE_OPTIONS {
    SOURCE_ARGUMENT Played;
    std::string Recording;
    std::string Start = "0";
    std::string Seconds;
    std::string GainTolerance = "5%";
    std::string DelayTolerance = "10ms";
    std::string ExpectedDelay = "0ms";
    std::string OffsetTolerance = "0.1mV";
    std::string NoiseTolerance = "0.05mV";
    std::string ResponseTolerance = "5%";
    std::string MaxDelay = "1000ms";
    // 0 means not given: RunCompare then takes a sine source's own frequency, and without one no
    // response is reported.
    double Frequency = 0;
    // Empty writes no JSON; "-" sends it to standard output and drops the table.
    std::string Json;
    std::string Plot;
};

// The chain stops at the first text refused, so error names that option and the later fields keep
// their initial values; the caller must not go on with settings after false. Values are stored in
// the figure's own unit: "0.01s" becomes 10 ms and "100uV" becomes 0.1 mV. Negative quantities are
// refused, the expected delay included.
bool ParseTolerances(const COMPARE_OPTIONS& options, COMPARE_SETTINGS& settings, std::string& error)
{
    COMPARE_TOLERANCES& t = settings.Tolerances;
    return ParseCompareQuantity("--gain-tolerance", options.GainTolerance, COMPARE_PERCENT, t.GainPercent, error) &&
           ParseCompareQuantity("--delay-tolerance", options.DelayTolerance, COMPARE_TIME, t.DelayMs, error) &&
           ParseCompareQuantity("--expected-delay", options.ExpectedDelay, COMPARE_TIME, t.ExpectedDelayMs, error) &&
           ParseCompareQuantity("--offset-tolerance", options.OffsetTolerance, COMPARE_VOLTS, t.OffsetMv, error) &&
           ParseCompareQuantity("--noise-tolerance", options.NoiseTolerance, COMPARE_VOLTS, t.NoiseMv, error) &&
           ParseCompareQuantity("--response-tolerance", options.ResponseTolerance, COMPARE_PERCENT,
                                t.ResponsePercent, error) &&
           ParseCompareQuantity("--max-delay", options.MaxDelay, COMPARE_TIME, settings.MaxDelayMs, error);
}

// Reports the figures of PrintTable unrounded. Keys without a value are left out rather than
// written as 0: a lead that was not compared has no figures, and "response" and "frequency_hz"
// appear when a frequency is in force, so a reader has to test for them.
nlohmann::json ResultJson(const COMPARE_OPTIONS& options, const LEAD_SIGNALS& played, const LEAD_SIGNALS& recorded,
                          const COMPARE_SETTINGS& settings, const COMPARE_RESULT& result)
{
    nlohmann::json leads = nlohmann::json::array();
    for (const COMPARE_LEAD_RESULT& lead : result.Leads) {
        // In this library a braced list whose items are all pairs starting with a string becomes a
        // JSON object, not an array; the nested lists further down depend on that too.
        nlohmann::json entry{{"lead", g_szLeadNames[lead.Lead]}, {"compared", lead.Compared}};
        if (!lead.Note.empty()) {
            entry["note"] = lead.Note;
        }
        if (lead.Compared) {
            entry["gain_error_percent"] = lead.GainErrorPercent;
            entry["delay_ms"] = lead.DelayMs;
            entry["offset_mv"] = lead.OffsetMv;
            entry["noise_mv"] = lead.NoiseMv;
            if (settings.Frequency > 0) {
                entry["response"] = lead.Response;
            }
            entry["passed"] = lead.Passed;
            entry["failures"] = lead.Failures;
        }
        leads.push_back(entry);
    }
    const COMPARE_TOLERANCES& t = settings.Tolerances;
    // Seconds are frames over the trace's own rate, so 5000 frames at 500 Hz give 10; played and
    // recording may differ in both. A rate ratio of 1.00002 gives a drift_ppm of 20.
    nlohmann::json json{
        {"played", {{"source", options.Played.Text}, {"sample_rate", played.SampleRate},
                    {"seconds", double(played.Frames()) / played.SampleRate}}},
        {"recording", {{"path", options.Recording}, {"sample_rate", recorded.SampleRate},
                       {"seconds", double(recorded.Frames()) / recorded.SampleRate}}},
        {"tolerances", {{"gain_percent", t.GainPercent}, {"delay_ms", t.DelayMs},
                        {"expected_delay_ms", t.ExpectedDelayMs}, {"offset_mv", t.OffsetMv},
                        {"noise_mv", t.NoiseMv}, {"response_percent", t.ResponsePercent}}},
        {"delay_ms", result.DelayMs},
        {"rate_ratio", result.RateRatio},
        {"drift_ppm", (result.RateRatio - 1) * 1e6},
        {"correlation", result.Correlation},
        {"overlap_seconds", result.OverlapSeconds},
        {"leads", leads},
        {"failures", result.Failures},
        {"passed", result.Passed}};
    if (settings.Frequency > 0) {
        json["frequency_hz"] = settings.Frequency;
    }
    return json;
}

void PrintTable(const LEAD_SIGNALS& played, const LEAD_SIGNALS& recorded, const COMPARE_SETTINGS& settings,
                const COMPARE_RESULT& result)
{
    std::printf("played: %s, %.1f s at %g Hz; recording: %s, %.1f s at %g Hz\n", played.Name.c_str(),
                double(played.Frames()) / played.SampleRate, played.SampleRate, recorded.Name.c_str(),
                double(recorded.Frames()) / recorded.SampleRate, recorded.SampleRate);
    std::printf("aligned: delay %.2f ms, clock %+.0f ppm (rate ratio %.6f), correlation %.4f, %.1f s overlap\n",
                result.DelayMs, (result.RateRatio - 1) * 1e6, result.RateRatio, result.Correlation,
                result.OverlapSeconds);
    // The widths match the row format below, where the unit counts too: gain error 9 + 2 = 11
    // characters, delay 7 + 3 = 10, offset 8 + 3 = 11, noise 10 + 3 = 13. A width has to change in
    // both places.
    std::printf("%-5s %11s %10s %11s %13s %10s  %s\n", "lead", "gain error", "delay", "offset", "noise (RMS)",
                settings.Frequency > 0 ? "response" : "", "verdict");
    for (const COMPARE_LEAD_RESULT& lead : result.Leads) {
        if (!lead.Compared) {
            std::printf("%-5s %s\n", g_szLeadNames[lead.Lead], lead.Note.c_str());
            continue;
        }
        // Stays empty without a frequency, yet is still printed 10 wide so that the verdict keeps
        // its column. A ratio of 0.98 shows as 98.0 %.
        char response[32] = "";
        if (settings.Frequency > 0) {
            std::snprintf(response, sizeof response, "%.1f %%", lead.Response * 100);
        }
        std::printf("%-5s %+9.2f %% %7.2f ms %+8.3f mV %10.4f mV %10s  %s%s%s\n", g_szLeadNames[lead.Lead],
                    lead.GainErrorPercent, lead.DelayMs, lead.OffsetMv, lead.NoiseMv, response,
                    lead.Passed ? "pass" : "FAIL", lead.Note.empty() ? "" : ", ", lead.Note.c_str());
    }
    for (const std::string& failure : result.Failures) {
        std::printf("%s\n", failure.c_str());
    }
    std::printf("verdict: %s\n", result.Passed ? "passed" : "failed");
}

// Played, recorded and their difference, side by side, for the leads that
// failed (or every lead compared when none did), over 2.5 s about the
// largest difference.
bool PlotDifferences(const std::string& path, const LEAD_SIGNALS& played, const COMPARE_RESULT& result,
                     std::string& error)
{
    PLOT_FORMAT format = PLOT_PNG;
    if (!PlotFormatFromPath(path, format)) {
        error = "--plot '" + path + "': the name must end in .png or .svg";
        return false;
    }
    std::vector<int> leads;
    for (const COMPARE_LEAD_RESULT& lead : result.Leads) {
        // result.Passed is the verdict on the whole comparison: when it is true every compared
        // lead is plotted, and when it is false just the leads that failed themselves.
        if (lead.Compared && (!lead.Passed || result.Passed)) {
            leads.push_back(lead.Lead);
        }
    }
    const double rate = played.SampleRate;
    size_t worst = 0;
    // Lower than any absolute difference, so a finite sample is found even when the traces are
    // identical; the strict comparison then keeps the earliest of equal maxima.
    double largest = -1;
    for (int lead : leads) {
        const std::vector<double>& p = played.Leads[size_t(lead)];
        const std::vector<double>& r = result.Aligned[size_t(lead)];
        // Indexing r by the length of p relies on Aligned holding one value per played sample for
        // a compared lead. Samples outside the overlap are NaN there and must not decide where the
        // window goes.
        for (size_t i = 0; i < p.size(); ++i) {
            if (std::isfinite(r[i]) && std::fabs(r[i] - p[i]) > largest) {
                largest = std::fabs(r[i] - p[i]);
                worst = i;
            }
        }
    }
    const double seconds = 2.5;
    const size_t width = size_t(seconds * rate);
    const size_t frames = played.Frames();
    // Centres the window on the worst sample but keeps it inside the trace. The comparisons guard
    // the subtractions, as size_t would wrap below zero. At 500 Hz the width is 1250; with 5000
    // frames, worst 3000 gives 3000 - 625 = 2375, worst 4900 gives 4275, cut to 3750, and worst
    // 400 gives 0. A trace no longer than the window starts at 0 too.
    const size_t first = worst > width / 2 ? std::min(worst - width / 2, frames > width ? frames - width : 0) : 0;
    std::vector<PLOT_COLUMN> columns(3);
    const char* titles[3] = {"played", "recorded (aligned)", "recorded - played"};
    for (size_t c = 0; c < 3; ++c) {
        columns[c].Title = titles[c];
        columns[c].SampleRate = rate;
        columns[c].StartTime = double(first) / rate;
    }
    for (int lead : leads) {
        const std::vector<double>& p = played.Leads[size_t(lead)];
        const std::vector<double>& r = result.Aligned[size_t(lead)];
        PLOT_STRIP strips[3];
        for (PLOT_STRIP& strip : strips) {
            strip.Label = g_szLeadNames[lead];
        }
        for (size_t i = first; i < std::min(frames, first + width); ++i) {
            // Samples outside the overlap are drawn as 0 so that the plot gets finite numbers; in
            // that stretch the third column is the played trace negated, not a measured error.
            const double recorded = std::isfinite(r[i]) ? r[i] : 0.0;
            strips[0].Samples.push_back(p[i]);
            strips[1].Samples.push_back(recorded);
            strips[2].Samples.push_back(recorded - p[i]);
        }
        for (size_t c = 0; c < 3; ++c) {
            columns[c].Strips.push_back(strips[c]);
        }
    }
    return PlotColumns("comparison: " + played.Name, result.Passed ? "passed" : "failed", columns, seconds,
                       PLOT_SCALE(), path, format, error);
}

// The order of steps matters: tolerances and frequency are checked before a file is read, the
// recording is read before the played signals because its length is passed to LoadPlayedSignals,
// and the reports are written before the verdict becomes an exit status.
int RunCompare(COMPARE_OPTIONS& options)
{
    COMPARE_SETTINGS settings;
    std::string error;
    if (!ParseTolerances(options, settings, error)) {
        return FailUsage(error);
    }
    // Written as a negation so that NaN is refused as well.
    if (!(options.Frequency >= 0)) {
        return FailUsage("--frequency must not be negative");
    }
    LEAD_SIGNALS recorded;
    if (!ReadRecording(options.Recording, recorded, error)) {
        return Fail(error);
    }
    SOURCE_SPEC wanted;
    LEAD_SIGNALS played;
    bool usage = false;
    const double recordedSeconds = double(recorded.Frames()) / recorded.SampleRate;
    if (!LoadPlayedSignals(options.Played, options.Start, options.Seconds, recordedSeconds, wanted, played, usage,
                           error)) {
        return usage ? FailUsage(error) : Fail(error);
    }
    settings.Frequency = options.Frequency;
    // A frequency from the command line wins over the source's; typing 0 is the same as giving
    // none.
    if (settings.Frequency == 0 && wanted.Kind == SOURCE_GENERATOR && wanted.Generator == GENERATOR_SINE) {
        settings.Frequency = wanted.Frequency;
    }
    COMPARE_RESULT result;
    // false means that nothing could be measured. A recording out of tolerance still returns true,
    // with its verdict in result.Passed.
    if (!CompareSignals(played, recorded, settings, result, error)) {
        return Fail("cannot compare '" + options.Recording + "' with '" + options.Played.Text + "': " + error);
    }
    // With "-" the JSON has standard output to itself; a table in front of it would break a parser
    // reading the stream.
    if (options.Json != "-") {
        PrintTable(played, recorded, settings, result);
    }
    // JSON and plot come before the verdict is looked at, so a failed comparison leaves both
    // behind for diagnosis.
    if (!options.Json.empty() &&
        !WriteToolFile(options.Json, ResultJson(options, played, recorded, settings, result).dump(2) + "\n", error)) {
        return Fail(error);
    }
    if (!options.Plot.empty() && !PlotDifferences(options.Plot, played, result, error)) {
        return Fail(error);
    }
    // Standard output may be buffered when redirected, so it is flushed first; otherwise the table
    // could land after the message where both streams go to one place.
    if (!result.Passed) {
        // The first few on standard error, after the table, which has them
        // all.
        std::fflush(stdout);
        std::string figures;
        // Five failures give the first three joined by "; " and then "; and 2 more"; three or
        // fewer are listed whole.
        const size_t shown = std::min<size_t>(3, result.Failures.size());
        for (size_t i = 0; i < shown; ++i) {
            figures += (i == 0 ? "" : "; ") + result.Failures[i];
        }
        if (shown < result.Failures.size()) {
            figures += "; and " + std::to_string(result.Failures.size() - shown) + " more";
        }
        return Fail("the recording fails " + std::to_string(result.Failures.size()) +
                    (result.Failures.size() == 1 ? " figure: " : " figures: ") + figures);
    }
    return kExitOk;
}

} // namespace

// The options are bound by reference and filled when the app parses, after this function has
// returned. The shared pointer captured in the returned lambda keeps them alive until RunCompare
// has used them.
TOOL_COMMAND AddCompareCommand(CLI::App& app)
{
    auto options = std::make_shared<COMPARE_OPTIONS>();
    CLI::App* command = app.add_subcommand(
        "compare", "compare a device's recording (WFDB, EDF, HL7 aECG) with what was played: gain, delay, offset, "
                   "noise and a sine's amplitude response per lead");
    command->add_option("PLAYED", options->Played.Text, "what was played: a SOURCE, or a capture of pulx-sim")
        ->required();
    command->add_option("RECORDING", options->Recording, "the device's recording: .hea, .edf or .xml (aECG)")
        ->required();
    command->add_option("--format", options->Played.Format, "PLAYED's file kind: mit, aha, cse, nordavik or edf");
    // Each --map takes one value; otherwise it would go on collecting arguments and could swallow
    // a PLAYED or RECORDING that follows it.
    command->add_option("--map", options->Played.Maps, "PLAYED's signal SIGNAL plays on LEAD, as pulx play takes it")
        ->type_name("SIGNAL=LEAD")
        ->allow_extra_args(false);
    AddTimeOption(command, "--start", options->Start, "where PLAYED's window starts (default 0)");
    AddTimeOption(command, "--seconds", options->Seconds,
                  "length of PLAYED's window (default: to a record's end, a generator as long as the recording)");
    command->add_option("--gain-tolerance", options->GainTolerance, "largest gain error (example: 5%)");
    command->add_option("--delay-tolerance", options->DelayTolerance,
                        "largest difference from the expected delay (example: 10ms)");
    command->add_option("--expected-delay", options->ExpectedDelay, "the delay the device should have (0ms)");
    command->add_option("--offset-tolerance", options->OffsetTolerance, "largest baseline offset (example: 0.1mV)");
    command->add_option("--noise-tolerance", options->NoiseTolerance,
                        "largest RMS of the residual (example: 0.05mV)");
    command->add_option("--response-tolerance", options->ResponseTolerance,
                        "largest departure of a sine's amplitude response from 100 % (example: 5%)");
    command->add_option("--frequency", options->Frequency,
                        "measure the amplitude response at HZ (default: a sine SOURCE's frequency)")
        ->type_name("HZ");
    command->add_option("--max-delay", options->MaxDelay, "the alignment looks this far either way (1000ms)");
    command->add_option("--json", options->Json, "write the figures as JSON to FILE ('-': standard output)")
        ->type_name("FILE");
    command->add_option("--plot", options->Plot,
                        "plot played, recorded and their difference where they differ (.png or .svg)")
        ->type_name("FILE");
    command->footer("Tolerances take a unit or none: 5%, 10ms, 0.1mV or 100uV; the defaults are examples.\n"
                    "Exit status: 0 every figure within its tolerance, 1 one is not (named on standard error).\n"
                    "Example: pulx compare ecg:75 dut.xml --gain-tolerance 5% --plot differences.png");
    return {command, [options]() { return RunCompare(*options); }};
}

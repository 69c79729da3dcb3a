// The reports of a plan run: report.html for people (inline CSS, the
// thumbnails as PNG data URIs, nothing fetched), report.json with
// nlohmann-json, report.xml in the JUnit layout that CI systems read, and
// report.pdf, the one a lab files, drawn by the plotting module.
#include "plan.h"

#include "output_file.h"
#include "plot_report.h"
#include "tool_util.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace {

// Packs three bytes into 24 bits and writes them as four digits of six bits each. Missing bytes at
// the end count as 0 and their digits become "=": the single byte "M" (0x4D) gives the values 19
// and 16, hence "TQ==".
std::string Base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // The exact final length, four characters for each started group of three bytes: 4 bytes give
    // (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to uint8_t matters where char is signed: a byte such as 0x89 would otherwise
        // widen to a negative number and set the upper bits of the triple.
        const uint32_t a = uint8_t(bytes[i]);
        const uint32_t b = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
        const uint32_t c = i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0;
        const uint32_t triple = (a << 16) | (b << 8) | c;
        text += kDigits[(triple >> 18) & 63];
        text += kDigits[(triple >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(triple >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[triple & 63] : '=';
    }
    return text;
}

// Text for HTML and XML content and attribute values.
std::string Escape(const std::string& text)
{
    std::string out;
    // Each character is replaced once, in a single pass, so the "&" of an entity just written is
    // not escaped again. Calling Escape on text that is already escaped would do that, turning
    // "&lt;" into "&amp;lt;", so callers must escape a piece of text exactly once.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // XML 1.0 has no place for the other control characters.
            if (uint8_t(c) < 0x20 && c != '\n' && c != '\t') {
                // A carriage return ends up here as well. The unsigned cast in the test lets the
                // bytes of multi-byte UTF-8 characters, 0x80 and above, through unchanged.
                out += ' ';
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string Fixed(double value, int decimals)
{
    char text[48];
    // Text that does not fit is cut by snprintf and still ends in a null character.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One line of plain text on what a step does, such as "pause: press start" or "NAME, 10 s from 5
// s, looped". It is not escaped: Html escapes it, and the JSON writer does its own quoting.
std::string StepSource(const PLAN_STEP& step)
{
    if (step.Kind == PLAN_STEP_PAUSE) {
        return "pause: " + step.Message;
    }
    std::string text = step.Source;
    if (!step.Noise.empty()) {
        text += " + noise " + step.Noise;
    }
    if (step.Seconds > 0) {
        // Whole seconds are shown without decimals and others with one: 10 gives "10 s", 2.5 gives
        // "2.5 s".
        text += ", " + Fixed(step.Seconds, step.Seconds == std::floor(step.Seconds) ? 0 : 1) + " s";
    }
    if (step.Start > 0) {
        text += " from " + Fixed(step.Start, 0) + " s";
    }
    if (step.Loop) {
        text += ", looped";
    }
    for (const std::string& map : step.Maps) {
        text += ", " + map;
    }
    for (const std::string& fault : step.SimFaults) {
        text += ", simulator fault " + fault;
    }
    if (step.Added.Any()) {
        text += ", " + DescribePlayAdditions(step.Added) + " added";
    }
    return text;
}

// A sine's and the additions' reference values, beside the rhythm's.
void SignalReferenceJson(const RECORD_REFERENCE& reference, nlohmann::json& json)
{
    if (reference.HasSine) {
        json["frequency_hz"] = reference.Frequency;
        json["amplitude_mv"] = reference.Amplitude;
    }
    // Here and below, zero means the signal was not there, and its keys are left out rather than
    // written as 0.
    if (reference.Offset != 0) {
        json["dc_offset_mv"] = reference.Offset;
    }
    if (reference.MainsAmplitude != 0) {
        json["mains_hz"] = reference.MainsFrequency;
        json["mains_mv"] = reference.MainsAmplitude;
    }
}

// There are three outcomes: null when the step has no reference, a name with "known": false when
// its values are unknown, and otherwise the full set of times and leads. Readers of the report
// should test "known" before they look for the rest.
nlohmann::json RhythmReferenceJson(const RECORD_REFERENCE& reference)
{
    if (reference.Kind == REFERENCE_NONE) {
        return nullptr;
    }
    nlohmann::json json;
    json["record"] = reference.Name;
    if (reference.Kind == REFERENCE_UNKNOWN) {
        json["known"] = false;
        return json;
    }
    json["known"] = true;
    json["heart_rate"] = reference.HeartRate;
    json["p_ms"] = reference.P;
    json["pr_ms"] = reference.PR;
    json["qrs_ms"] = reference.QRS;
    json["qt_ms"] = reference.QT;
    nlohmann::json leads = nlohmann::json::object();
    // The position in Leads also picks the name from g_szLeadNames, so both must keep the same
    // order.
    for (size_t i = 0; i < reference.Leads.size(); ++i) {
        const LEAD_REFERENCE& lead = reference.Leads[i];
        // Both branches of each choice are wrapped as json because ?: needs one type. A lead
        // without the wave gets null, which is not the same as a measured 0 mV.
        leads[g_szLeadNames[i]] = {{"r_mv", lead.HasR ? nlohmann::json(lead.R) : nlohmann::json(nullptr)},
                                   {"s_mv", lead.HasS ? nlohmann::json(lead.S) : nlohmann::json(nullptr)}};
    }
    json["leads"] = leads;
    return json;
}

nlohmann::json ReferenceJson(const RECORD_REFERENCE& reference)
{
    // The rhythm part may be null. nlohmann turns a null value into an object as soon as a key is
    // assigned, so a sine without a rhythm still gets its keys, and with neither part the result
    // remains null.
    nlohmann::json json = RhythmReferenceJson(reference);
    SignalReferenceJson(reference, json);
    return json;
}

std::string ReferenceHtml(const RECORD_REFERENCE& reference)
{
    const std::string signal = DescribeSignalReference(reference);
    // Built first because both ways out need it: alone when there is no rhythm reference, and
    // after the rhythm's text otherwise.
    const std::string added = signal.empty() ? std::string() : "<p>Reference values: " + Escape(signal) + "</p>\n";
    if (reference.Kind == REFERENCE_NONE) {
        return added;
    }
    std::string html = "<p>Reference values of " + Escape(reference.Name) +
                       (reference.Kind == REFERENCE_MODEL ? " (from its model): " : ": ") +
                       Escape(DescribeReferenceTimes(reference)) + "</p>";
    // The table of leads is written only for a reference that comes from a model. Other kinds get
    // the line of times alone.
    if (reference.Kind == REFERENCE_MODEL) {
        html += "<table class=\"leads\"><tr><th>R/S mV</th>";
        for (const char* name : g_szLeadNames) {
            html += std::string("<th>") + name + "</th>";
        }
        html += "</tr><tr><td></td>";
        for (const LEAD_REFERENCE& lead : reference.Leads) {
            html += "<td>" + Escape(DescribeLeadReference(lead)) + "</td>";
        }
        html += "</tr></table>";
    }
    return html + "\n" + added;
}

// A negative count stands for "not known". PlanRunJson writes the same case as null.
std::string Underruns(int64_t underruns)
{
    return underruns < 0 ? std::string("not known") : std::to_string(underruns);
}

// Used in the summary table and again in the step's own section. It consists of numbers and fixed
// words, so it is put into the HTML without escaping.
std::string PlayedHtml(const PLAN_STEP_RESULT& result)
{
    return Fixed(result.Play.Elapsed, 2) + " s, " + std::to_string(result.Play.Frames) +
           " frames taken by the device, underruns " + Underruns(result.Underruns) + ", delays " +
           std::to_string(result.Play.DelayReports) +
           (result.Play.DelayReports > 0 ? " (longest " + std::to_string(result.Play.DelayLongest) + " ms)"
                                         : std::string());
}

// A state or verdict as a CSS class, its words before a comma: "trial" for
// "trial, not a pass", "not-checked" for "not checked".
std::string CssClass(const std::string& name)
{
    // Without a comma, find returns npos and substr takes the whole name. The result has to match
    // a class in the style sheet that Html writes, or the state is shown without its colour.
    std::string out = name.substr(0, name.find(','));
    std::replace(out.begin(), out.end(), ' ', '-');
    return out;
}

// A verdict that is neither passed nor failed reads "not checked". The same words go into all the
// text reports, and through CssClass they become the class "not-checked".
const char* VerdictName(PLAN_CHECK_VERDICT verdict)
{
    return verdict == PLAN_CHECK_PASSED ? "passed" : verdict == PLAN_CHECK_FAILED ? "failed" : "not checked";
}

// What a check expects, and what was entered: "75 /min ± 5%", "74 /min".
std::string CheckEntered(const PLAN_CHECK& check, const PLAN_CHECK_RESULT& result)
{
    // With nothing entered, the note takes the place of the value when there is one.
    if (!result.Entered) {
        return result.Note.empty() ? std::string("not entered") : result.Note;
    }
    // The unit is added for number checks that have one. A yes/no answer stands alone.
    return result.Text + (check.Kind == PLAN_CHECK_NUMBER && !check.Unit.empty() ? " " + check.Unit : std::string());
}

// Fields left empty are spelled out, as in "Monitor, serial not given, firmware 1.2", so a reader
// can see the gap. The text is not escaped, so both the HTML and the JUnit report pass it through
// Escape.
std::string DutText(const PLAN_DUT& dut)
{
    const auto field = [](const std::string& text) { return text.empty() ? std::string("not given") : text; };
    return field(dut.Name) + ", serial " + field(dut.Serial) + ", firmware " + field(dut.Firmware);
}

// The checks of a step: what each asked, expected and got, its verdict, who
// entered it and when.
std::string ChecksHtml(const PLAN_STEP& step, const PLAN_STEP_RESULT& result)
{
    if (step.Checks.empty()) {
        return std::string();
    }
    std::string html = "<table class=\"checks\">\n<tr><th>Check</th><th>Expected</th><th>Entered</th><th>Verdict</th>"
                       "<th>Entered by</th></tr>\n";
    for (size_t i = 0; i < step.Checks.size(); ++i) {
        const PLAN_CHECK& check = step.Checks[i];
        // A step that did not get as far as its checks may hold fewer results than the plan has
        // checks. A default result stands in, so each planned check still gets a row.
        const PLAN_CHECK_RESULT got = i < result.Checks.size() ? result.Checks[i] : PLAN_CHECK_RESULT();
        const std::string verdict = VerdictName(got.Verdict);
        // The expected value is taken from the result when there is one, and from the plan
        // otherwise. Names, entries and expectations are escaped, while the verdict is one of
        // three fixed words and needs no escaping.
        html += "<tr><td>" + Escape(check.Name) + " <code>" + Escape(check.Key) + "</code>" +
                (check.Expect.empty() ? std::string() : " (reference " + Escape(check.Expect) + ")") + "</td><td>" +
                Escape(DescribeExpected(check, i < result.Checks.size() ? got.Expected : check.Expected)) +
                "</td><td>" + Escape(CheckEntered(check, got)) + "</td><td><span class=\"" + CssClass(verdict) +
                "\">" + verdict + "</span></td><td>" +
                (got.Entered ? Escape(got.EnteredBy) + ", " + Escape(got.EnteredAt) +
                                   (got.EnteredVia.empty() ? std::string() : " (" + Escape(got.EnteredVia) + ")")
                             : std::string()) +
                "</td></tr>\n";
    }
    return html + "</table>\n";
}

// The JSON form of the same checks, again with a default result for a check that has none.
// "verdict" and "kind" are fixed words that programs can compare, and "entered" is null until
// something was entered.
nlohmann::json ChecksJson(const PLAN_STEP& step, const PLAN_STEP_RESULT& result)
{
    nlohmann::json checks = nlohmann::json::array();
    for (size_t i = 0; i < step.Checks.size(); ++i) {
        const PLAN_CHECK& check = step.Checks[i];
        const PLAN_CHECK_RESULT got = i < result.Checks.size() ? result.Checks[i] : PLAN_CHECK_RESULT();
        nlohmann::json entry = {{"key", check.Key},
                                {"name", check.Name},
                                {"kind", check.Kind == PLAN_CHECK_YESNO ? "yes/no" : "number"},
                                {"verdict", VerdictName(got.Verdict)},
                                {"entered", got.Entered ? nlohmann::json(got.Text) : nlohmann::json(nullptr)},
                                {"entered_by", got.EnteredBy},
                                {"entered_at", got.EnteredAt},
                                {"entered_via", got.EnteredVia},
                                {"note", got.Note},
                                {"expected_text", DescribeExpected(check, got.Expected)}};
        // The two kinds share the keys above and differ from here on: "expected" is "yes" or "no"
        // for one and a number for the other, which also has a unit, a tolerance and a value.
        // Readers must look at "kind" before they interpret "expected".
        if (check.Kind == PLAN_CHECK_YESNO) {
            entry["expected"] = check.ExpectedYes ? "yes" : "no";
        } else {
            entry["unit"] = check.Unit;
            entry["expect"] = check.Expect.empty() ? nlohmann::json(nullptr) : nlohmann::json(check.Expect);
            entry["expected"] = i < result.Checks.size() ? got.Expected : check.Expected;
            // A relative tolerance is held as a fraction and written in percent: 0.05 becomes 5
            // with the unit "%". An absolute one is written as it is, in the check's own unit.
            entry["tolerance"] = check.Relative ? check.Tolerance * 100 : check.Tolerance;
            entry["tolerance_unit"] = check.Relative ? std::string("%") : check.Unit;
            entry["value"] = got.Entered ? nlohmann::json(got.Value) : nlohmann::json(nullptr);
        }
        checks.push_back(entry);
    }
    return checks;
}

// Each lead's figures of a step's comparison with the device under test's
// recording, as a line of text ("V2: gain error +8.02 %, delay 0.00 ms, ...,
// failed").
std::string ComparedLeadText(const PLAN_COMPARED_LEAD& lead, bool response)
{
    const COMPARE_LEAD_RESULT& f = lead.Figures;
    // A lead that was not compared has no figures worth printing, so its note takes their place.
    if (!f.Compared) {
        return std::string(g_szLeadNames[f.Lead]) + ": " + f.Note;
    }
    char text[192];
    // The + in the format prints the sign of gain error and offset even when they are positive, so
    // the direction of an error is plain.
    std::snprintf(text, sizeof text, "%s: gain error %+.2f %%, delay %.2f ms, offset %+.3f mV, noise %.4f mV",
                  g_szLeadNames[f.Lead], f.GainErrorPercent, f.DelayMs, f.OffsetMv, f.NoiseMv);
    // The response and the note are added as strings outside the fixed buffer, so a long note is
    // not cut. Response is a ratio: 0.98 is shown as "98.0 %".
    return text + (response ? ", response " + Fixed(f.Response * 100, 1) + " %" : std::string()) +
           (f.Passed ? ", passed" : ", failed") + (f.Note.empty() ? std::string() : " (" + f.Note + ")");
}

// The clock figure is the distance of the rate ratio from 1 in parts per million: a ratio of
// 1.00002 gives 20 ppm. The recording's name goes in unescaped, so the HTML and JUnit callers
// escape the finished line.
std::string CompareSummary(const PLAN_STEP& step, const PLAN_COMPARE_RESULT& compared)
{
    return "Compared with " + step.Compare.Recording + ": delay " + Fixed(compared.DelayMs, 2) + " ms, clock " +
           Fixed((compared.RateRatio - 1) * 1e6, 0) + " ppm, correlation " + Fixed(compared.Correlation, 4) + ", " +
           Fixed(compared.OverlapSeconds, 1) + " s overlap; " + (compared.Passed ? "passed" : "failed");
}

// One lead with a response above 0 is enough to show the response for the whole comparison, so
// that the rows of the table keep the same columns.
bool HasResponse(const PLAN_COMPARE_RESULT& compared)
{
    for (const PLAN_COMPARED_LEAD& lead : compared.Leads) {
        if (lead.Figures.Response > 0) {
            return true;
        }
    }
    return false;
}

// The comparison's table: one row per lead, its figures and verdict.
std::string CompareHtml(const PLAN_STEP& step, const PLAN_STEP_RESULT& result)
{
    const PLAN_COMPARE_RESULT& compared = result.Compared;
    // An empty Started means the step never began, so there is nothing to say about its recording.
    if (step.Compare.Recording.empty() || result.Started.empty()) {
        return std::string();
    }
    std::string html = "<p>Tolerances: " + Escape(DescribePlanTolerances(step.Compare)) + "<br>";
    if (!compared.Compared) {
        // No error although nothing was compared means that CompareStepRecording did not report a
        // failure of its own, so the text gives the step's incomplete play as the reason.
        const std::string why = compared.Error.empty() ? std::string("not compared (the step did not play whole)")
                                                       : compared.Error;
        return html + "Recording " + Escape(step.Compare.Recording) + ": <span class=\"failed\">" + Escape(why) +
               "</span></p>\n";
    }
    const bool response = HasResponse(compared);
    html += Escape(CompareSummary(step, compared)) + "</p>\n<table class=\"leads compared\"><tr><th>Lead</th>"
            "<th>Gain error</th><th>Delay</th><th>Offset</th><th>Noise (RMS)</th>" +
            std::string(response ? "<th>Response</th>" : "") + "<th>Verdict</th></tr>\n";
    for (const PLAN_COMPARED_LEAD& lead : compared.Leads) {
        const COMPARE_LEAD_RESULT& f = lead.Figures;
        html += std::string("<tr><td>") + g_szLeadNames[f.Lead] + "</td>";
        if (!f.Compared) {
            // The note spans the columns after the lead's name: gain error, delay, offset, noise
            // and verdict make 5, and the response makes 6. A column added to the header has to be
            // counted here too.
            html += "<td colspan=\"" + std::to_string(response ? 6 : 5) + "\">" + Escape(f.Note) + "</td></tr>\n";
            continue;
        }
        // The last choice writes the end of the class attribute and the visible word in one
        // string, so the quote and bracket inside it belong to the span opened just before.
        html += "<td>" + Fixed(f.GainErrorPercent, 2) + " %</td><td>" + Fixed(f.DelayMs, 2) + " ms</td><td>" +
                Fixed(f.OffsetMv, 3) + " mV</td><td>" + Fixed(f.NoiseMv, 4) + " mV</td>" +
                (response ? "<td>" + Fixed(f.Response * 100, 1) + " %</td>" : std::string()) + "<td><span class=\"" +
                (f.Passed ? "passed\">passed" : "failed\">failed") + "</span>";
        for (const std::string& failure : f.Failures) {
            html += "<br>" + Escape(failure);
        }
        html += "</td></tr>\n";
    }
    html += "</table>\n";
    // The picture is embedded as a data URI, which keeps report.html a single file. Its bytes come
    // from DifferencePng and may be empty when the plot could not be drawn.
    if (!compared.OverlayPng.empty()) {
        html += "<img class=\"strip\" alt=\"played and recorded traces of the failed leads\" "
                "src=\"data:image/png;base64," + Base64(compared.OverlayPng) + "\">\n";
    }
    return html;
}

nlohmann::json CompareJson(const PLAN_STEP& step, const PLAN_COMPARE_RESULT& compared)
{
    const COMPARE_TOLERANCES& t = step.Compare.Settings.Tolerances;
    // These keys are written whether or not the comparison took place, so the report shows the
    // tolerances that were to apply. "given" lists the tolerance keys that came from the plan, and
    // the other figures are defaults.
    nlohmann::json json{
        {"recording", step.Compare.Recording},
        {"path", step.Compare.Path},
        {"tolerances", {{"gain_percent", t.GainPercent}, {"delay_ms", t.DelayMs},
                        {"expected_delay_ms", t.ExpectedDelayMs}, {"offset_mv", t.OffsetMv},
                        {"noise_mv", t.NoiseMv}, {"response_percent", t.ResponsePercent},
                        {"max_delay_ms", step.Compare.Settings.MaxDelayMs}}},
        {"given", step.Compare.Given},
        {"tolerances_text", DescribePlanTolerances(step.Compare)},
        {"compared", compared.Compared},
        {"error", compared.Error}};
    // Without a comparison the object ends here. Readers should test "compared" first, because
    // "passed", "leads" and the figures are then absent rather than false or 0.
    if (!compared.Compared) {
        return json;
    }
    nlohmann::json leads = nlohmann::json::array();
    for (const PLAN_COMPARED_LEAD& lead : compared.Leads) {
        const COMPARE_LEAD_RESULT& f = lead.Figures;
        nlohmann::json entry{{"lead", g_szLeadNames[f.Lead]}, {"compared", f.Compared}, {"note", f.Note}};
        // The same rule holds for each lead: one that was not compared carries its name and note
        // but no figures.
        if (f.Compared) {
            entry["gain_error_percent"] = f.GainErrorPercent;
            entry["delay_ms"] = f.DelayMs;
            entry["offset_mv"] = f.OffsetMv;
            entry["noise_mv"] = f.NoiseMv;
            // A response of 0 means there was none and becomes null. The number stays a ratio
            // here, 0.98 and not 98, unlike in the HTML and the JUnit text.
            entry["response"] = f.Response > 0 ? nlohmann::json(f.Response) : nlohmann::json(nullptr);
            entry["passed"] = f.Passed;
            entry["failures"] = f.Failures;
        }
        leads.push_back(entry);
    }
    json["delay_ms"] = compared.DelayMs;
    json["drift_ppm"] = (compared.RateRatio - 1) * 1e6;
    json["correlation"] = compared.Correlation;
    json["overlap_seconds"] = compared.OverlapSeconds;
    json["leads"] = leads;
    json["failures"] = compared.Failures;
    json["passed"] = compared.Passed;
    return json;
}

// The PDF's overlay pages: each lead of a comparison that failed.
std::vector<PLOT_OVERLAY> Overlays(const PLAN_RUN& run)
{
    std::vector<PLOT_OVERLAY> overlays;
    // Steps and their results are matched by position. The loop stops at the end of the shorter
    // list, as do those of the other reports, so a run with fewer results than planned steps is
    // not read past its end.
    for (size_t i = 0; i < run.Steps.size() && i < run.Plan.Steps.size(); ++i) {
        const PLAN_COMPARE_RESULT& compared = run.Steps[i].Compared;
        for (const PLAN_COMPARED_LEAD& lead : compared.Leads) {
            // Recorded is filled for failed leads alone, so this skips the leads that passed and
            // those that were not compared.
            if (lead.Recorded.empty()) {
                continue;
            }
            PLOT_OVERLAY overlay;
            overlay.Step = i;
            overlay.Lead = g_szLeadNames[lead.Figures.Lead];
            overlay.Recording = run.Plan.Steps[i].Compare.Recording + " (aligned)";
            for (const std::string& failure : lead.Figures.Failures) {
                overlay.Note += (overlay.Note.empty() ? "" : "; ") + failure;
            }
            // Both traces have the played rate, because the recorded one was already aligned on
            // the played time.
            overlay.PlayedRate = overlay.RecordedRate = compared.PlayedRate;
            overlay.Played = lead.Played;
            overlay.Recorded = lead.Recorded;
            overlays.push_back(std::move(overlay));
        }
    }
    return overlays;
}

// A run that --max-seconds cut, without a failed or stopped step.
bool Trial(const PLAN_RUN& run)
{
    bool cut = false;
    for (const PLAN_STEP_RESULT& step : run.Steps) {
        // One failed or stopped step settles the matter, even if it comes after a step that was
        // cut. That is why finding a cut step does not end the loop early.
        if (step.State == PLAN_STEP_FAILED || step.State == PLAN_STEP_STOPPED) {
            return false;
        }
        cut = cut || step.Cut;
    }
    return cut && !run.Stopped;
}

// A summary table of the steps, then a section for each with its times,
// what was played, the reference values and the lead II strip.
std::string Html(const PLAN_RUN& run)
{
    // The verdict is used twice in the heading: in full as the text, and shortened by CssClass as
    // the class that colours it.
    const std::string verdict = PlanRunVerdict(run);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>" + Escape(run.Plan.Name) +
        ": pulx run report</title>\n<style>\n"
        "body{font-family:sans-serif;margin:2em;color:#222;max-width:70em}table{border-collapse:collapse}"
        "td,th{border:1px solid #bbb;padding:3px 6px;text-align:left;vertical-align:top}"
        ".passed{color:#075e07;font-weight:bold}.failed,.stopped{color:#a00;font-weight:bold}"
        ".skipped,.waiting,.trial,.played,.not-checked{color:#777}"
        "table.checks{margin-top:.5em}.leads td,.leads th{font-size:85%}section{border-top:1px solid #ccc;"
        "margin-top:1.5em}img.strip{width:36em;max-width:100%;border:1px solid #ccc;display:block;margin-top:.5em}"
        "h1 span{font-size:70%}\n</style></head><body>\n<h1>" + Escape(run.Plan.Name) + " <span class=\"" +
        CssClass(verdict) + "\">" + verdict + "</span></h1>\n";
    if (!run.Plan.Description.empty()) {
        html += "<p>" + Escape(run.Plan.Description) + "</p>\n";
    }
    // A plan without a path is shown by its name. The values in this table come from the plan, the
    // device or the operator, so each text is escaped before it is joined in.
    html += "<table>\n<tr><th>Plan</th><td>" + Escape(run.Plan.Path.empty() ? run.Plan.Name : run.Plan.Path) +
            "</td></tr>\n<tr><th>Device</th><td>" + Escape(run.Device.Model) + ", serial " +
            Escape(run.Device.Serial) + ", firmware " + Escape(run.Device.Firmware) + ", " +
            std::to_string(run.Device.DacBits) + "-bit DACs, " + Escape(run.Device.Port) +
            "</td></tr>\n<tr><th>Device under test</th><td>" + Escape(DutText(run.DeviceUnderTest)) +
            "</td></tr>\n<tr><th>Operator</th><td>" + Escape(run.Operator) +
            "</td></tr>\n<tr><th>Software</th><td>" + Escape(run.Software) + "</td></tr>\n<tr><th>Run</th><td>" +
            Escape(run.Started) + " to " + Escape(run.Ended) + " (UTC)" +
            (run.Stopped ? ", stopped before its end" : "") + "</td></tr>\n</table>\n";
    html += "<h2>Steps</h2>\n<table>\n<tr><th>#</th><th>Step</th><th>Result</th><th>Played</th></tr>\n";
    // The summary table and the sections below share this count, so each "#step-N" link in the
    // table finds its section.
    const size_t count = std::min(run.Steps.size(), run.Plan.Steps.size());
    for (size_t i = 0; i < count; ++i) {
        const PLAN_STEP_RESULT& result = run.Steps[i];
        const char* state = PlanStepStateName(result.State);
        // Steps are numbered from 1 for the reader, as they are in the JSON's "index" and in the
        // JUnit test names.
        const std::string number = std::to_string(i + 1);
        html += "<tr><td><a href=\"#step-" + number + "\">" + number + "</a></td><td>" +
                Escape(run.Plan.Steps[i].Name) + "</td><td><span class=\"" + CssClass(state) + "\">" + state +
                "</span>" +
                (result.Failure.empty() ? std::string() : ": " + Escape(result.Failure)) + "</td><td>" +
                (run.Plan.Steps[i].Kind == PLAN_STEP_PLAY && !result.Started.empty() ? PlayedHtml(result)
                                                                                     : std::string()) +
                "</td></tr>\n";
    }
    html += "</table>\n";
    for (size_t i = 0; i < count; ++i) {
        const PLAN_STEP& step = run.Plan.Steps[i];
        const PLAN_STEP_RESULT& result = run.Steps[i];
        const char* state = PlanStepStateName(result.State);
        const std::string number = std::to_string(i + 1);
        html += "<section id=\"step-" + number + "\"><h3>" + number + ". " + Escape(step.Name) +
                " <span class=\"" + CssClass(state) + "\">" + state + "</span></h3>\n<p>" + Escape(StepSource(step));
        // A line of 0 or less means no position in the plan is known, so none is printed.
        if (step.Line > 0) {
            html += " (plan line " + std::to_string(step.Line) + ")";
        }
        if (!result.Loaded.empty()) {
            html += "<br>" + Escape(result.Loaded);
        }
        // Started is empty for a step that was not reached, and then the times are left out
        // instead of being shown as blanks.
        if (!result.Started.empty()) {
            html += "<br>" + Escape(result.Started) + " to " + Escape(result.Ended) + ", " +
                    Fixed(result.WallSeconds, 1) + " s";
        }
        if (step.Kind == PLAN_STEP_PLAY && !result.Started.empty()) {
            html += "<br>" + PlayedHtml(result);
        }
        if (!result.Failure.empty()) {
            html += "<br><span class=\"" + CssClass(state) + "\">" + Escape(result.Failure) + "</span>";
        }
        // Each of the three returns an empty string when it has nothing to show, so they can be
        // joined without tests. What they return is finished HTML and must not be escaped again.
        html += "</p>\n" + ChecksHtml(step, result) + ReferenceHtml(result.Reference) + CompareHtml(step, result);
        if (!result.ThumbnailPng.empty()) {
            html += "<img class=\"strip\" alt=\"lead II as played in step " + number +
                    "\" src=\"data:image/png;base64," + Base64(result.ThumbnailPng) + "\">\n";
        }
        html += "</section>\n";
    }
    return html + "</body></html>\n";
}

// The comparison in a test case's output: its summary, then a line a lead.
std::string CompareJUnit(const PLAN_STEP& step, const PLAN_STEP_RESULT& result)
{
    const PLAN_COMPARE_RESULT& compared = result.Compared;
    if (!compared.Compared) {
        // With no comparison and no error there is nothing to add. The text begins with a line
        // break because JUnit appends it directly after the line on what was played.
        return compared.Error.empty() ? std::string() : Escape("\n" + compared.Error);
    }
    std::string text = "\n" + CompareSummary(step, compared) + "\ntolerances: " + DescribePlanTolerances(step.Compare);
    const bool response = HasResponse(compared);
    for (const PLAN_COMPARED_LEAD& lead : compared.Leads) {
        text += "\n" + ComparedLeadText(lead, response);
    }
    // The text is returned already escaped, so JUnit adds it outside its own call of Escape.
    return Escape(text);
}

std::string JUnit(const PLAN_RUN& run)
{
    // The totals are counted in a pass of their own, because the opening tags that carry them come
    // before the test cases.
    size_t failures = 0, skipped = 0;
    double total = 0;
    for (const PLAN_STEP_RESULT& step : run.Steps) {
        // The comparison yields true or false, which adds 1 or 0. A stopped step counts as a
        // failure here, and its test case below gets a failure element to match.
        failures += step.State == PLAN_STEP_FAILED || step.State == PLAN_STEP_STOPPED;
        // These five states are the ones that get a skipped element below. The two lists must
        // change together, or the counts in the header no longer agree with the cases.
        skipped += step.State == PLAN_STEP_SKIPPED || step.State == PLAN_STEP_WAITING || step.State == PLAN_STEP_TRIAL ||
                   step.State == PLAN_STEP_PLAYED || step.State == PLAN_STEP_NOT_CHECKED;
        total += step.WallSeconds;
    }
    // Escaped once here and then used both as the suite's name and as the class name of each case.
    const std::string suite = Escape(run.Plan.Name);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"pulx run\" tests=\"" +
                      std::to_string(run.Steps.size()) + "\" failures=\"" + std::to_string(failures) +
                      "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + Fixed(total, 3) + "\">\n" +
                      "<testsuite name=\"" + suite + "\" tests=\"" + std::to_string(run.Steps.size()) +
                      "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                      std::to_string(skipped) + "\" time=\"" + Fixed(total, 3) + "\" timestamp=\"" +
                      Escape(run.Started) + "\">\n" + "<properties><property name=\"device\" value=\"" +
                      Escape(run.Device.Model + " " + run.Device.Serial + ", firmware " + run.Device.Firmware) +
                      "\"/><property name=\"software\" value=\"" + Escape(run.Software) +
                      "\"/><property name=\"device_under_test\" value=\"" + Escape(DutText(run.DeviceUnderTest)) +
                      "\"/><property name=\"operator\" value=\"" + Escape(run.Operator) + "\"/></properties>\n";
    for (size_t i = 0; i < run.Steps.size() && i < run.Plan.Steps.size(); ++i) {
        const PLAN_STEP_RESULT& result = run.Steps[i];
        xml += "<testcase classname=\"" + suite + "\" name=\"" + std::to_string(i + 1) + ". " +
               Escape(run.Plan.Steps[i].Name) + "\" time=\"" + Fixed(result.WallSeconds, 3) + "\">";
        // The chain writes at most one result element for a case. A state that matches no branch
        // leaves the case without one, which JUnit readers take as a pass, so a new state that is
        // not a pass needs a branch here.
        if (result.State == PLAN_STEP_FAILED || result.State == PLAN_STEP_STOPPED) {
            xml += "<failure message=\"" + Escape(result.Failure) + "\" type=\"" +
                   PlanStepStateName(result.State) + "\">" + Escape(result.Failure) + "</failure>";
        } else if (result.State == PLAN_STEP_SKIPPED || result.State == PLAN_STEP_WAITING) {
            xml += "<skipped message=\"the run was stopped before this step\"/>";
        } else if (result.State == PLAN_STEP_TRIAL || result.State == PLAN_STEP_NOT_CHECKED) {
            xml += "<skipped message=\"" + Escape(result.Failure) + "\"/>";
        } else if (result.State == PLAN_STEP_PLAYED) {
            xml += "<skipped message=\"played, not checked\"/>";
        }
        const PLAN_STEP& step = run.Plan.Steps[i];
        // Collected as plain text, one line for each check, and escaped together with the play
        // figures further down.
        std::string checks;
        for (size_t c = 0; c < step.Checks.size(); ++c) {
            const PLAN_CHECK_RESULT got = c < result.Checks.size() ? result.Checks[c] : PLAN_CHECK_RESULT();
            checks += "check " + step.Checks[c].Key + ": " + VerdictName(got.Verdict) + ", expected " +
                      DescribeExpected(step.Checks[c], got.Expected) + ", entered " + CheckEntered(step.Checks[c], got) +
                      (got.Entered ? " by " + got.EnteredBy + " at " + got.EnteredAt : std::string()) + "\n";
        }
        // The output, including the lines on the checks, is written for play steps that started.
        // For other steps the text collected above is dropped.
        if (step.Kind == PLAN_STEP_PLAY && !result.Started.empty()) {
            xml += "<system-out>" + Escape(checks + Fixed(result.Play.Elapsed, 2) + " s played, " +
                                           std::to_string(result.Play.Frames) + " frames taken, underruns " +
                                           Underruns(result.Underruns) + ", delays " +
                                           std::to_string(result.Play.DelayReports)) +
                   CompareJUnit(run.Plan.Steps[i], result) + "</system-out>";
        }
        xml += "</testcase>\n";
    }
    return xml + "</testsuite>\n</testsuites>\n";
}

bool WriteWhole(const std::string& path, const std::string& text, std::string& error)
{
    return WriteToolFile(path, text, error);
}

} // namespace

// Builds the document that WritePlanReports stores as report.json. Each step has the common keys
// first, followed by those of its kind.
std::string PlanRunJson(const PLAN_RUN& run)
{
    nlohmann::json json;
    json["plan"] = {{"name", run.Plan.Name}, {"description", run.Plan.Description}, {"path", run.Plan.Path}};
    json["device"] = {{"model", run.Device.Model},     {"serial", run.Device.Serial},
                      {"firmware", run.Device.Firmware}, {"dac_bits", run.Device.DacBits},
                      {"port", run.Device.Port}};
    json["software"] = run.Software;
    json["started"] = run.Started;
    json["ended"] = run.Ended;
    json["stopped"] = run.Stopped;
    // "passed" is the plain yes or no for programs, and "verdict" holds the words that the HTML
    // heading shows. "trial" is true for a run that was cut short without a failed or stopped
    // step.
    json["passed"] = run.Passed();
    json["verdict"] = PlanRunVerdict(run);
    json["trial"] = Trial(run);
    json["device_under_test"] = {{"name", run.DeviceUnderTest.Name},
                                 {"serial", run.DeviceUnderTest.Serial},
                                 {"firmware", run.DeviceUnderTest.Firmware}};
    json["operator"] = run.Operator;
    nlohmann::json steps = nlohmann::json::array();
    // Entries are added in plan order, and "index" starts at 1, so entry 0 of the array has index
    // 1.
    for (size_t i = 0; i < run.Steps.size() && i < run.Plan.Steps.size(); ++i) {
        const PLAN_STEP& step = run.Plan.Steps[i];
        const PLAN_STEP_RESULT& result = run.Steps[i];
        nlohmann::json entry;
        entry["index"] = i + 1;
        entry["name"] = step.Name;
        entry["line"] = step.Line;
        entry["kind"] = step.Kind == PLAN_STEP_PAUSE ? "pause" : "play";
        entry["what"] = StepSource(step);
        entry["result"] = PlanStepStateName(result.State);
        entry["reason"] = result.Failure;
        entry["cut"] = result.Cut;
        entry["started"] = result.Started;
        entry["ended"] = result.Ended;
        entry["wall_seconds"] = result.WallSeconds;
        // A pause has a message and none of the play keys, so readers should look at "kind" before
        // they expect "frames" or "checks".
        if (step.Kind == PLAN_STEP_PLAY) {
            entry["loaded"] = result.Loaded;
            entry["seconds_played"] = result.Play.Elapsed;
            entry["frames"] = result.Play.Frames;
            entry["frames_asked"] = result.Play.FramesAsked;
            // An unknown count becomes null, so it cannot be mistaken for a run with no underruns.
            entry["underruns"] = result.Underruns < 0 ? nlohmann::json(nullptr) : nlohmann::json(result.Underruns);
            entry["delays"] = result.Play.DelayReports;
            entry["longest_delay_ms"] = result.Play.DelayLongest;
            entry["reference"] = ReferenceJson(result.Reference);
            entry["checks"] = ChecksJson(step, result);
            // The key is missing for a step that names no recording. When it is present, its own
            // "compared" says whether the comparison took place.
            if (!step.Compare.Recording.empty()) {
                entry["compare"] = CompareJson(step, result.Compared);
            }
        } else {
            entry["message"] = step.Message;
        }
        steps.push_back(entry);
    }
    json["steps"] = steps;
    // Text from outside (a file's name) may hold bytes that are no UTF-8.
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool WritePlanReports(const PLAN_RUN& run, const std::string& folder, std::string& error)
{
    // Makes the last folder of the path only, so its parent must exist. A folder that is already
    // there is accepted, which lets a later run write to the same place.
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot make the report folder '" + folder + "': " + std::strerror(errno);
        return false;
    }
    const std::string verdict = PlanRunVerdict(run);
    // The reports are written in this order and the first failure ends the chain with its reason
    // in error. Files written before it stay in the folder, so after a false return the set may be
    // incomplete.
    return WriteWhole(folder + "/report.html", Html(run), error) &&
           WriteWhole(folder + "/report.json", PlanRunJson(run), error) &&
           WriteWhole(folder + "/report.xml", JUnit(run), error) &&
           PlotPlanReport(run, verdict, Overlays(run), folder + "/report.pdf", error);
}

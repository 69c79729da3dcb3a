// The checks of a plan's steps: readings taken from the device under test,
// their verdicts, a step's state from them, and the readings file that
// answers them unattended (TOML read with toml11).
#include "plan.h"

#include "tool_util.h"

#include <toml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Turns readings into verdicts in stages. ParseReading takes one entered text into a result,
// JudgeCheck compares that result with its Expected, CheckedStepState folds the stored verdicts
// into a step state, and PlanRunVerdict folds the step states into the run's word. The order
// matters: Expected has to be filled before judging, from the plan or through ReferenceValue, and
// the caller has to store the verdict that JudgeCheck returns before asking for the step state.
// ParseReadingsText passes file entries through ParseReading too, so a file and an operator meet
// the same rules. The functions share nothing but constant tables.
constexpr size_t kMaxReadingsBytes = 1 << 20;

// One named value of the reference model. The pointer to member lets a row say which field to
// read, so IsReferenceValueName and ReferenceValue walk the same table and cannot disagree on a
// name.
struct TIMING_VALUE {
    const char* Name;
    double RECORD_REFERENCE::*Field;
    const char* Unit;
};

// A new row is recognised by both lookups at once, but the list of names in ReferenceValue's error
// message is written by hand and has to be extended with it.
const TIMING_VALUE kTimingValues[] = {{"heart_rate", &RECORD_REFERENCE::HeartRate, "/min"},
                                      {"p", &RECORD_REFERENCE::P, "ms"},
                                      {"pr", &RECORD_REFERENCE::PR, "ms"},
                                      {"qrs", &RECORD_REFERENCE::QRS, "ms"},
                                      {"qt", &RECORD_REFERENCE::QT, "ms"}};

// r_amplitude.LEAD or s_amplitude.LEAD: the lead's index and whether R; -1
// when name is no amplitude.
int AmplitudeLead(const std::string& name, bool& r)
{
    const std::string rPrefix = "r_amplitude.", sPrefix = "s_amplitude.";
    // compare() on a name shorter than the prefix simply comes out unequal, so short or empty
    // names need no length test first.
    r = name.compare(0, rPrefix.size(), rPrefix) == 0;
    if (!r && name.compare(0, sPrefix.size(), sPrefix) != 0) {
        return -1;
    }
    // Both prefixes are 12 characters long, so the R prefix's length cuts either one:
    // "s_amplitude.V2" leaves "V2". A prefix of another length would need its own cut.
    const std::string lead = name.substr(rPrefix.size());
    for (int i = 0; i < 12; ++i) {
        // The match is exact, including case, and the index returned is also the index into
        // RECORD_REFERENCE::Leads.
        if (lead == g_szLeadNames[i]) {
            return i;
        }
    }
    return -1;
}

// Six significant digits, for messages and not for calculation: 0.05 * 100 shows as "5" whatever
// its last binary digits are, while 1234567 shows as "1.23457e+06".
std::string Number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string WithUnit(double value, const std::string& unit)
{
    return Number(value) + (unit.empty() ? std::string() : " " + unit);
}

std::string FailLine(const std::string& name, const toml::value& value, const std::string& reason)
{
    // A line of 0 is taken as no known position, and the message then carries the file's name
    // alone.
    const size_t line = value.location().line();
    return name + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + reason;
}

// The step a readings table names: its number from 1, or its name (one
// step's only). -1 with the reason.
int FindStep(const PLAN& plan, const std::string& key, std::string& reason)
{
    // A key made of digits is always a step number, so a step whose name is "2" cannot be reached
    // by that name. The limit of 9 digits keeps the value at 999999999 or less, which fits a
    // 32-bit long; longer digit strings are looked up as names.
    if (!key.empty() && key.size() < 10 && key.find_first_not_of("0123456789") == std::string::npos) {
        const long number = std::strtol(key.c_str(), nullptr, 10);
        if (number >= 1 && size_t(number) <= plan.Steps.size()) {
            // Keys count from 1 and indices from 0: "2" gives index 1, and "0" falls through to
            // the error.
            return int(number - 1);
        }
        reason = "no step " + key + " (the plan has " + std::to_string(plan.Steps.size()) + ")";
        return -1;
    }
    int found = -1;
    for (size_t i = 0; i < plan.Steps.size(); ++i) {
        if (plan.Steps[i].Name == key) {
            // The search goes on after a first hit so that a shared name is refused rather than
            // given to the first step that has it.
            if (found >= 0) {
                reason = "two steps are named '" + key + "': name the step by its number";
                return -1;
            }
            found = int(i);
        }
    }
    if (found < 0) {
        reason = "no step named '" + key + "'";
    }
    return found;
}

} // namespace

// For example "[error] toml::parse_table: missing separator" loses its tag first and then
// everything up to the first ": ", which leaves "missing separator". The tag has to go first
// because the "toml::" test looks at the line's start. Text without these prefixes keeps its first
// line.
std::string PlanSyntaxReason(const std::string& what)
{
    std::string line = what.substr(0, what.find('\n'));
    const std::string error = "[error] ";
    if (line.compare(0, error.size(), error) == 0) {
        line.erase(0, error.size());
    }
    if (line.compare(0, 6, "toml::") == 0) {
        const size_t colon = line.find(": ");
        // The search needs a colon followed by a space, so the double colon of "toml::" does not
        // match. Without one, just the 6 characters of "toml::" are dropped.
        line = colon == std::string::npos ? line.substr(6) : line.substr(colon + 2);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ':')) {
        line.pop_back();
    }
    return line.empty() ? std::string("not valid TOML") : line;
}

std::string PlanTextProblem(const std::string& text, const std::string& name)
{
    // NUL is valid UTF-8, so the check for malformed bytes below would not catch it.
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        return name + ": holds a NUL byte (not a text file)";
    }
    const size_t bad = InvalidUtf8At(text);
    if (bad == std::string::npos) {
        return std::string();
    }
    char byte[8];
    // The cast to unsigned char prevents sign extension: where char is signed, byte 0x94 would
    // otherwise widen to 0xFFFFFF94 and not fit the buffer.
    std::snprintf(byte, sizeof byte, "0x%02X", unsigned(static_cast<unsigned char>(text[bad])));
    const size_t line = size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(bad), '\n')) + 1;
    return name + " line " + std::to_string(line) + ": not UTF-8 text (byte " + byte + "); TOML files are UTF-8";
}

namespace {

// The reference values of a sine and of what a step adds to its source.
struct SIGNAL_VALUE {
    const char* Name;
    const char* Unit;
    bool Sine; // a value of the sine itself, which other sources lack
    double RECORD_REFERENCE::*Field;
};
constexpr SIGNAL_VALUE kSignalValues[] = {{"amplitude", "mV", true, &RECORD_REFERENCE::Amplitude},
                                          {"frequency", "Hz", true, &RECORD_REFERENCE::Frequency},
                                          {"dc_offset", "mV", false, &RECORD_REFERENCE::Offset},
                                          {"mains_amplitude", "mV", false, &RECORD_REFERENCE::MainsAmplitude},
                                          {"mains_frequency", "Hz", false, &RECORD_REFERENCE::MainsFrequency}};

const SIGNAL_VALUE* FindSignalValue(const std::string& name)
{
    for (const SIGNAL_VALUE& signal : kSignalValues) {
        if (name == signal.Name) {
            return &signal;
        }
    }
    return nullptr;
}

} // namespace

bool IsReferenceValueName(const std::string& name)
{
    if (FindSignalValue(name) != nullptr) {
        return true;
    }
    for (const TIMING_VALUE& timing : kTimingValues) {
        if (name == timing.Name) {
            return true;
        }
    }
    bool r = false;
    return AmplitudeLead(name, r) >= 0;
}

bool ReferenceValue(const RECORD_REFERENCE& reference, const std::string& expect, double& value, std::string& unit,
                    std::string& error)
{
    // Signal values come before the tests of Kind, so a check on dc_offset or mains works for a
    // source without a reference model and for an atlas record whose values are unknown. Moving
    // this below those tests would refuse them.
    if (const SIGNAL_VALUE* signal = FindSignalValue(expect)) {
        if (signal->Sine && !reference.HasSine) {
            error = "'expect = \"" + expect + "\"' needs a sine source (sine:HZ:MV or a sweep)";
            return false;
        }
        value = reference.*signal->Field;
        unit = signal->Unit;
        return true;
    }
    // Tested apart from the general case below so that the message can name the record whose
    // values are unknown. In each failing branch value and unit are left as they were.
    if (reference.Kind == REFERENCE_UNKNOWN) {
        error = "'expect' needs reference values, and those of atlas record " + reference.Name +
                " (a licensed atlas) are unknown";
        return false;
    }
    if (reference.Kind != REFERENCE_MODEL) {
        error = "'expect' needs reference values, which only atlas records and ecg: have";
        return false;
    }
    for (const TIMING_VALUE& timing : kTimingValues) {
        if (expect == timing.Name) {
            value = reference.*timing.Field;
            unit = timing.Unit;
            return true;
        }
    }
    bool r = false;
    const int lead = AmplitudeLead(expect, r);
    if (lead < 0) {
        error = "'expect' names no reference value: '" + expect +
                "' (heart_rate, p, pr, qrs, qt, r_amplitude.LEAD, s_amplitude.LEAD, amplitude, frequency, dc_offset, "
                "mains_amplitude, mains_frequency)";
        return false;
    }
    const LEAD_REFERENCE& values = reference.Leads[size_t(lead)];
    // A lead may lack one of the waves; its amplitude is then reported as absent instead of being
    // passed on as an expected number.
    if (!(r ? values.HasR : values.HasS)) {
        error = reference.Name + " has no " + (r ? "R" : "S") + " wave in lead " + g_szLeadNames[lead];
        return false;
    }
    value = r ? values.R : values.S;
    unit = "mV";
    return true;
}

// Each test comes before the first write to result, which is what keeps it unchanged on failure.
// Verdict and Expected are not touched here, so the caller still has to judge the result.
bool ParseReading(const PLAN_CHECK& check, const std::string& text, PLAN_CHECK_RESULT& result, std::string& error)
{
    // A carriage return counts as blank, so a line with a Windows ending still reads: " 74\r"
    // becomes "74". Text of blanks alone becomes empty and is refused by both kinds of check.
    size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (check.Kind == PLAN_CHECK_YESNO) {
        std::string lower;
        for (const char c : trimmed) {
            lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        const bool yes = lower == "yes" || lower == "y";
        if (!yes && lower != "no" && lower != "n") {
            error = "'" + trimmed.substr(0, 40) + "' is not yes or no";
            return false;
        }
        result.Entered = true;
        // Stores the full word, so "Y" and "yes" look the same in reports.
        result.Text = yes ? "yes" : "no";
        result.Yes = yes;
        return true;
    }
    // Numbers as an operator reads them off a screen: digits with an
    // optional sign and decimal point (no exponent, no hexadecimal, no
    // "nan"), in the check's unit.
    const bool shaped = !trimmed.empty() && trimmed.size() < 32 &&
                        trimmed.find_first_not_of("+-.0123456789") == std::string::npos &&
                        trimmed.find_first_of("0123456789") != std::string::npos &&
                        trimmed.find_last_of("+-") + 1 <= 1;
    char* end = nullptr;
    const double value = shaped ? std::strtod(trimmed.c_str(), &end) : 0;
    // The character test lets "1.2.3" through; strtod stops at the second point, so end is not at
    // the text's end and the reading is refused.
    if (!shaped || end == nullptr || *end != '\0' || !std::isfinite(value)) {
        error = "'" + trimmed.substr(0, 40) + "' is not a number" + (check.Unit.empty() ? "" : " (in " + check.Unit + ")");
        return false;
    }
    result.Entered = true;
    result.Text = trimmed;
    result.Value = value;
    return true;
}

// Compares with result.Expected, not check.Expected, so the value resolved for this run counts.
// The verdict is returned and not stored.
PLAN_CHECK_VERDICT JudgeCheck(const PLAN_CHECK& check, const PLAN_CHECK_RESULT& result)
{
    if (!result.Entered) {
        return PLAN_CHECK_NOT_CHECKED;
    }
    if (check.Kind == PLAN_CHECK_YESNO) {
        return result.Yes == check.ExpectedYes ? PLAN_CHECK_PASSED : PLAN_CHECK_FAILED;
    }
    // With 75 expected, a relative tolerance of 0.05 gives 3.75, so readings from 71.25 to 78.75
    // pass. fabs keeps the tolerance positive for a negative expected value such as an S wave of
    // -0.8 mV.
    const double tolerance = check.Relative ? check.Tolerance * std::fabs(result.Expected) : check.Tolerance;
    // A reading on the edge passes: 77 against 75 ± 2 even where the
    // difference comes out a little above 2 in binary.
    const double slack = 1e-9 * std::max(1.0, std::fabs(result.Expected));
    return std::fabs(result.Value - result.Expected) <= tolerance + slack ? PLAN_CHECK_PASSED : PLAN_CHECK_FAILED;
}

std::string DescribeExpected(const PLAN_CHECK& check, double expected)
{
    if (check.Kind == PLAN_CHECK_YESNO) {
        return check.ExpectedYes ? "yes" : "no";
    }
    // Tolerance is held as a fraction, so 0.05 is multiplied by 100 to read "5%".
    return WithUnit(expected, check.Unit) + " ± " +
           (check.Relative ? Number(check.Tolerance * 100) + "%" : WithUnit(check.Tolerance, check.Unit));
}

// A failed check outranks a missing one wherever they stand: with the first not entered and the
// second failed, the step has failed. That is why missing checks are counted and reported after
// the loop, while a failure returns at once.
PLAN_STEP_STATE CheckedStepState(const std::vector<PLAN_CHECK>& checks, const std::vector<PLAN_CHECK_RESULT>& results,
                                 std::string& failure)
{
    failure.clear();
    if (checks.empty()) {
        return PLAN_STEP_PLAYED;
    }
    size_t missing = 0;
    for (size_t i = 0; i < checks.size(); ++i) {
        // Results may be fewer than the checks; a check without a result counts as not entered.
        const PLAN_CHECK_VERDICT verdict = i < results.size() ? results[i].Verdict : PLAN_CHECK_NOT_CHECKED;
        if (verdict == PLAN_CHECK_FAILED) {
            const PLAN_CHECK_RESULT& result = results[i];
            failure = checks[i].Key + ": " +
                      (checks[i].Kind == PLAN_CHECK_YESNO ? result.Text : WithUnit(result.Value, checks[i].Unit)) +
                      " entered, " + DescribeExpected(checks[i], result.Expected) + " expected";
            return PLAN_STEP_FAILED;
        }
        missing += verdict == PLAN_CHECK_NOT_CHECKED;
    }
    if (missing > 0) {
        failure = std::to_string(missing) + " of " + std::to_string(checks.size()) + " checks not entered";
        return PLAN_STEP_NOT_CHECKED;
    }
    return PLAN_STEP_PASSED;
}

const char* PlanStepStateName(PLAN_STEP_STATE state)
{
    // Indexed by the enum's value, so the names have to stand in the order of PLAN_STEP_STATE, and
    // a state added there needs its name at the same place here.
    static const char* const kNames[] = {"waiting", "running", "passed",  "failed",
                                         "stopped", "skipped", "trial",   "played, not checked",
                                         "not checked"};
    return kNames[state];
}

bool PLAN_RUN::Passed() const
{
    // A run that ended early may hold fewer results than the plan has steps, and those present
    // could all have passed.
    if (Stopped || Steps.size() != Plan.Steps.size()) {
        return false;
    }
    for (const PLAN_STEP_RESULT& step : Steps) {
        if (step.State != PLAN_STEP_PASSED) {
            return false;
        }
    }
    return true;
}

// The order of the tests is the ranking: a failure outranks a stop, a stop outranks a trial, and a
// trial outranks missing checks. A run with one failed step that was then stopped reports
// "failed".
std::string PlanRunVerdict(const PLAN_RUN& run)
{
    bool failed = false, trial = false, missing = false, checked = false;
    for (const PLAN_STEP_RESULT& step : run.Steps) {
        // A stopped step in a run that is not itself marked as stopped counts as a failure.
        failed = failed || step.State == PLAN_STEP_FAILED || (step.State == PLAN_STEP_STOPPED && !run.Stopped);
        trial = trial || step.Cut || step.State == PLAN_STEP_TRIAL;
        missing = missing || step.State == PLAN_STEP_NOT_CHECKED || step.State == PLAN_STEP_PLAYED;
        // Tells the two unchecked outcomes apart: if at least one step has checks the run is "not
        // checked", otherwise "played, not checked".
        checked = checked || !step.Checks.empty();
    }
    if (failed) {
        return "failed";
    }
    if (run.Stopped || run.Steps.size() != run.Plan.Steps.size()) {
        return "stopped";
    }
    if (trial) {
        return "trial, not a pass";
    }
    if (missing) {
        return checked ? "not checked" : "played, not checked";
    }
    // Reached with none of the cases above, so a step left in a state such as waiting or skipped
    // gives "failed" and never "passed".
    return run.Passed() ? "passed" : "failed";
}

bool ParseReadingsText(const std::string& text, const std::string& name, const PLAN& plan, PLAN_READINGS& readings,
                       std::string& error)
{
    // Shaped before anything can fail, so Texts has a slot for each step and check even when the
    // function returns false; slots filled before an error keep their text.
    readings = PLAN_READINGS();
    readings.Texts.resize(plan.Steps.size());
    for (size_t i = 0; i < plan.Steps.size(); ++i) {
        readings.Texts[i].resize(plan.Steps[i].Checks.size());
    }
    // Checked before parsing to bound the work; a text of exactly 1048576 bytes is still accepted.
    if (text.size() > kMaxReadingsBytes) {
        error = name + ": larger than a readings file can be (" + std::to_string(kMaxReadingsBytes) + " bytes)";
        return false;
    }
    // Has to run before toml::parse, which must not be given such bytes.
    error = PlanTextProblem(text, name);
    if (!error.empty()) {
        return false;
    }
    toml::value root;
    try {
        std::istringstream stream(text);
        root = toml::parse(stream, name);
    } catch (const toml::exception& e) {
        const size_t line = e.location().line();
        error = name + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + PlanSyntaxReason(e.what());
        return false;
    } catch (const std::exception& e) {
        error = name + ": " + PlanSyntaxReason(e.what());
        return false;
    }
    if (!root.is_table()) {
        error = name + ": not a table of steps";
        return false;
    }
    for (const auto& entry : root.as_table()) {
        std::string reason;
        if (!entry.second.is_table()) {
            error = FailLine(name, entry.second,
                             "'" + entry.first + "' is no step's table: readings go in [STEP] tables (the step's "
                             "number or name)");
            return false;
        }
        // reason is set whenever the index is negative, and the message takes the line of the
        // table at fault.
        const int index = FindStep(plan, entry.first, reason);
        if (index < 0) {
            error = FailLine(name, entry.second, reason);
            return false;
        }
        const PLAN_STEP& step = plan.Steps[size_t(index)];
        const std::string label = "step " + std::to_string(index + 1);
        for (const auto& reading : entry.second.as_table()) {
            size_t check = 0;
            while (check < step.Checks.size() && step.Checks[check].Key != reading.first) {
                ++check;
            }
            // The message lists the step's own keys, so that a mistyped key can be corrected from
            // it.
            if (check == step.Checks.size()) {
                std::string keys;
                for (const PLAN_CHECK& known : step.Checks) {
                    keys += (keys.empty() ? "" : ", ") + known.Key;
                }
                error = FailLine(name, reading.second,
                                 label + " (" + step.Name + ") has no check '" + reading.first + "'" +
                                     (keys.empty() ? std::string(": it has none") : " (" + keys + ")"));
                return false;
            }
            const toml::value& value = reading.second;
            const PLAN_CHECK& wanted = step.Checks[check];
            std::string textValue;
            // The value's TOML type has to suit the kind of check: a quoted "74" is refused for a
            // number and a bare 1 is refused for a question. Strings for a question are not judged
            // here but go on to ParseReading.
            if (wanted.Kind == PLAN_CHECK_YESNO && value.is_boolean()) {
                textValue = value.as_boolean() ? "yes" : "no";
            } else if (wanted.Kind == PLAN_CHECK_YESNO && value.is_string()) {
                textValue = value.as_string().str;
            } else if (wanted.Kind == PLAN_CHECK_NUMBER && value.is_integer()) {
                textValue = std::to_string(value.as_integer());
            } else if (wanted.Kind == PLAN_CHECK_NUMBER && value.is_floating() && std::isfinite(value.as_floating())) {
                // The shortest text that reads back as the same number: 0.98,
                // not 0.97999999999999998.
                char number[48];
                for (int digits = 1; digits <= 17; ++digits) {
                    std::snprintf(number, sizeof number, "%.*g", digits, value.as_floating());
                    if (std::strtod(number, nullptr) == value.as_floating()) {
                        break;
                    }
                }
                textValue = number;
            } else {
                error = FailLine(name, value,
                                 label + ": '" + wanted.Key + "' must be " +
                                     (wanted.Kind == PLAN_CHECK_YESNO ? "\"yes\" or \"no\"" : "a number"));
                return false;
            }
            PLAN_CHECK_RESULT parsed;
            if (!ParseReading(wanted, textValue, parsed, reason)) {
                error = FailLine(name, value, label + ": '" + wanted.Key + "': " + reason);
                return false;
            }
            // Keeps the text as ParseReading normalised it, so true, "Y" and "yes" are each stored
            // as "yes".
            readings.Texts[size_t(index)][check] = parsed.Text;
        }
    }
    return true;
}

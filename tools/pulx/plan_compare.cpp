// A step's [step.compare] table read and described (plan_compare_run.cpp
// compares).
#include "plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One row of the key table. Exactly one of Setting and Tolerance is non-null, and Field picks the
// member by testing Setting first, so a row with both null would dereference a null member
// pointer.
struct TOLERANCE_KEY {
    const char* Key;
    COMPARE_UNIT Unit;
    double COMPARE_SETTINGS::*Setting;     // or
    double COMPARE_TOLERANCES::*Tolerance; // one of the two
    const char* Shown;                     // "gain", in the report
};

// ReadPlanCompare looks keys up here and DescribePlanTolerances prints the rows in this order. A
// key added here must also go into the list of known keys in the "unknown key" message, which is
// written out by hand. "recording" and "frequency" are handled before the lookup and have no row.
const TOLERANCE_KEY kToleranceKeys[] = {
    {"gain", COMPARE_PERCENT, nullptr, &COMPARE_TOLERANCES::GainPercent, "gain"},
    {"delay", COMPARE_TIME, nullptr, &COMPARE_TOLERANCES::DelayMs, "delay"},
    {"expected_delay", COMPARE_TIME, nullptr, &COMPARE_TOLERANCES::ExpectedDelayMs, "expected delay"},
    {"offset", COMPARE_VOLTS, nullptr, &COMPARE_TOLERANCES::OffsetMv, "offset"},
    {"noise", COMPARE_VOLTS, nullptr, &COMPARE_TOLERANCES::NoiseMv, "noise"},
    {"response", COMPARE_PERCENT, nullptr, &COMPARE_TOLERANCES::ResponsePercent, "response"},
    {"max_delay", COMPARE_TIME, &COMPARE_SETTINGS::MaxDelayMs, nullptr, "alignment within"},
};

// Indexed by a row's Unit, so the entries must stay in the order of COMPARE_UNIT's values.
const char* const kUnitNames[] = {"%", "ms", "mV"};

// The reference points into the settings passed in, so an assignment through it changes them. That
// is why the parameter cannot be const.
double& Field(const TOLERANCE_KEY& key, COMPARE_SETTINGS& settings)
{
    return key.Setting != nullptr ? settings.*key.Setting : settings.Tolerances.*key.Tolerance;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

std::string ResolvePlanPath(const std::string& folder, const std::string& path)
{
    // With folder "plans", "dut/clean.hea" becomes "plans/dut/clean.hea", while "/data/clean.hea"
    // stays as it is.
    return folder.empty() || path.empty() || path[0] == '/' ? path : folder + "/" + path;
}


bool ReadPlanCompare(const std::vector<TOML_COMPARE_FIELD>& fields, const std::string& folder, PLAN_COMPARE& compare,
                     std::string& key, std::string& reason)
{
    // Start from the defaults, so that nothing of an earlier table remains and a key that is not
    // given keeps its default.
    compare = PLAN_COMPARE();
    for (const TOML_COMPARE_FIELD& field : fields) {
        // Set before the field is checked, so each failure inside the loop already names its key.
        key = field.Key;
        if (field.Key == "recording") {
            if (!field.IsString || field.Text.empty()) {
                reason = "'recording' must be the path of the device's recording (.hea, .edf or .xml)";
                return false;
            }
            compare.Recording = field.Text;
            continue;
        }
        if (field.Key == "frequency") {
            // Written as !(x > 0) so that NaN is refused too, since every ordered comparison with
            // NaN is false. Infinity needs the separate isfinite test.
            if (field.IsString || !(field.Number > 0) || !std::isfinite(field.Number)) {
                reason = "'frequency' must be a number of Hz above 0";
                return false;
            }
            compare.Settings.Frequency = field.Number;
            continue;
        }
        const TOLERANCE_KEY* found = nullptr;
        // The loop runs on after a match, which does no harm as the keys in the table are
        // distinct.
        for (const TOLERANCE_KEY& known : kToleranceKeys) {
            found = field.Key == known.Key ? &known : found;
        }
        if (found == nullptr) {
            reason = "unknown key '" + field.Key +
                     "' (recording, gain, delay, expected_delay, offset, noise, response, frequency, max_delay)";
            return false;
        }
        double& value = Field(*found, compare.Settings);
        if (field.IsString) {
            // A string is parsed against the row's unit, whereas a bare number is taken as already
            // being in it: 5 for gain means 5 %.
            if (!ParseCompareQuantity("'" + field.Key + "'", field.Text, found->Unit, value, reason)) {
                return false;
            }
        } else if (!(field.Number >= 0) || !std::isfinite(field.Number)) {
            reason = "'" + field.Key + "' must be a number at least 0 (in " + kUnitNames[found->Unit] + ")";
            return false;
        } else {
            value = field.Number;
        }
        compare.Given.push_back(field.Key);
    }
    // A missing recording is the fault of the whole table, so no single key is named.
    key.clear();
    if (compare.Recording.empty()) {
        reason = "'recording' is missing: the device's recording to compare with what the step played";
        return false;
    }
    compare.Path = ResolvePlanPath(folder, compare.Recording);
    return true;
}

// Works from Recording as the plan gives it, not from Path, so a second call replaces the folder
// instead of stacking one on the other.
void SetPlanRecordings(PLAN& plan, const std::string& folder)
{
    for (PLAN_STEP& step : plan.Steps) {
        if (!step.Compare.Recording.empty()) {
            step.Compare.Path = ResolvePlanPath(folder, step.Compare.Recording);
        }
    }
}

std::string DescribePlanTolerances(const PLAN_COMPARE& compare)
{
    std::string text, defaults;
    for (const TOLERANCE_KEY& key : kToleranceKeys) {
        const bool given = std::find(compare.Given.begin(), compare.Given.end(), key.Key) != compare.Given.end();
        // A copy, because Field wants settings it could change and compare is const.
        COMPARE_SETTINGS settings = compare.Settings;
        text += (text.empty() ? "" : ", ") + std::string(key.Shown) + " " + Number(Field(key, settings)) + " " +
                kUnitNames[key.Unit];
        if (!given) {
            defaults += (defaults.empty() ? "" : ", ") + std::string(key.Shown);
        }
    }
    // A frequency of 0 means the plan gave none, and then the text says nothing of it.
    if (compare.Settings.Frequency > 0) {
        text += ", response at " + Number(compare.Settings.Frequency) + " Hz";
    }
    if (!defaults.empty()) {
        text += "; pulx compare's example defaults, as the plan gives none: " + defaults;
    }
    return text;
}


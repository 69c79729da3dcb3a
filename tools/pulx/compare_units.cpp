// The tolerances of a comparison as text: a number and its unit. Apart from
// compare.cpp, for the plan reader and its fuzz target.
#include "compare.h"

#include "tool_util.h"

#include <cmath>
#include <cstring>
#include <utility>

bool ParseCompareQuantity(const std::string& what, const std::string& text, COMPARE_UNIT unit, double& value,
                          std::string& error)
{
    // Each unit's factor to the figure's own (%, ms, mV).
    static const std::vector<std::pair<const char*, double>> kUnits[] = {
        {{"%", 1.0}}, {{"ms", 1.0}, {"s", 1000.0}}, {{"mV", 1.0}, {"uV", 0.001}}};
    const std::vector<std::pair<const char*, double>>& units = kUnits[unit];
    std::string number = text;
    double factor = 1;
    for (const auto& entry : units) {
        const size_t n = std::strlen(entry.first);
        if (text.size() > n && EqualsNoCase(text.substr(text.size() - n), entry.first)) {
            number = text.substr(0, text.size() - n);
            factor = entry.second;
            break;
        }
    }
    if (!ParseReal(number, value) || !(value >= 0) || !std::isfinite(value)) {
        std::string names;
        for (const auto& entry : units) {
            names += (names.empty() ? "" : ", ") + std::string(entry.first);
        }
        error = what + " '" + text + "' is not a number at least 0 (with " + names + " or no unit)";
        return false;
    }
    value *= factor;
    return true;
}

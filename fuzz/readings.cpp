// Fuzz target: readings files of pulx run --readings (TOML read with toml11)
// against a plan with a number check and a question: any bytes give one text
// per check that the check takes as a reading, or a refusal with its reason;
// never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PLAN plan;
    plan.Steps.resize(2);
    plan.Steps[0].Name = "Heart rate";
    PLAN_CHECK number;
    number.Key = "heart_rate";
    number.Tolerance = 2;
    PLAN_CHECK question;
    question.Kind = PLAN_CHECK_YESNO;
    question.Key = "spike";
    plan.Steps[0].Checks = {number, question};
    plan.Steps[1].Name = "step 2";
    plan.Steps[1].Kind = PLAN_STEP_PAUSE;
    PLAN_READINGS readings;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!ParseReadingsText(text, "readings.toml", plan, readings, error)) {
        if (error.empty()) {
            __builtin_trap(); // a refusal gives its reason
        }
        return 0;
    }
    if (readings.Texts.size() != 2 || readings.Texts[0].size() != 2 || !readings.Texts[1].empty()) {
        __builtin_trap();
    }
    for (size_t i = 0; i < 2; ++i) {
        PLAN_CHECK_RESULT result;
        if (!readings.Texts[0][i].empty() && !ParseReading(plan.Steps[0].Checks[i], readings.Texts[0][i], result, error)) {
            __builtin_trap(); // every text read is a reading its check takes
        }
    }
    return 0;
}

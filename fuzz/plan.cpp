// Fuzz target: plan files of pulx run (TOML read with toml11, then every key
// checked, a step's comparison too): any bytes give a plan of at least one step whose steps each play
// a source or pause, or a refusal with its reason; never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PLAN plan;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!ParsePlanText(text, "plan.toml", std::string(), plan, error)) {
        if (error.empty() || !plan.Steps.empty()) {
            __builtin_trap(); // a refusal gives its reason and no steps
        }
        return 0;
    }
    if (plan.Steps.empty() || plan.Name.empty()) {
        __builtin_trap();
    }
    for (const PLAN_STEP& step : plan.Steps) {
        const bool plays = step.Kind == PLAN_STEP_PLAY && !step.Source.empty();
        const bool pauses = step.Kind == PLAN_STEP_PAUSE && step.Source.empty();
        if ((!plays && !pauses) || step.Name.empty() || !(step.Seconds >= 0) || !(step.Start >= 0) ||
            (step.Loop && !(step.Seconds > 0))) {
            __builtin_trap();
        }
        // A comparison names its recording, and its figures are numbers at
        // least 0.
        const COMPARE_SETTINGS& c = step.Compare.Settings;
        const double figures[] = {c.Tolerances.GainPercent, c.Tolerances.DelayMs, c.Tolerances.ExpectedDelayMs,
                                  c.Tolerances.OffsetMv, c.Tolerances.NoiseMv, c.Tolerances.ResponsePercent,
                                  c.MaxDelayMs, c.Frequency};
        for (const double figure : figures) {
            if (!(figure >= 0) || !(figure < 1e308)) {
                __builtin_trap();
            }
        }
        if (step.Compare.Path.empty() != step.Compare.Recording.empty()) {
            __builtin_trap();
        }
        // A sweep's step plays its sine for its seconds; what is added is
        // within the tool's limits.
        std::string reason;
        if ((!step.Sweep.empty() && (step.Source.compare(0, 5, "sine:") != 0 || !(step.Seconds > 0))) ||
            !CheckPlayAdditions(step.Added, reason)) {
            __builtin_trap();
        }
    }
    return 0;
}

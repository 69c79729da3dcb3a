// pulx run: play a test sequence from a plan file on the device, step by
// step, and write its reports.
#include "commands.h"
#include "connection.h"
#include "plan.h"
#include "player.h"
#include "tool_util.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// What the command line gives. AddRunCommand binds the fields to the options, and RunRun reads
// them once parsing is done; the initial values stand for options that are not given.
struct RUN_OPTIONS {
    std::string Plan;
    std::string Report = "pulx-report";
    double MaxSeconds = 0;
    bool Yes = false;
    bool Check = false;
    std::string Recordings;
    std::string Readings;
    std::string Operator;
    PLAN_DUT DeviceUnderTest;
    CONNECT_OPTIONS Connect;
};

// Tells whether anyone has to be asked about the device under test: a plan that only plays and
// pauses needs no such questions.
bool HasChecks(const PLAN& plan)
{
    for (const PLAN_STEP& step : plan.Steps) {
        if (!step.Checks.empty()) {
            return true;
        }
    }
    return false;
}

// One line of standard input after a prompt; false at its end or at Ctrl-C
// (stopped says which).
bool AskLine(const std::string& prompt, const std::atomic<bool>& stop, std::string& line, bool& stopped)
{
    std::printf("%s", prompt.c_str());
    // The prompt ends without a newline, so it is flushed to be visible before the wait.
    std::fflush(stdout);
    const INPUT_LINE got = ReadInputLine(stop, line);
    stopped = got == INPUT_STOPPED;
    if (got != INPUT_LINE_READ) {
        // Nobody pressed Enter here, so the cursor is still behind the prompt; the newline keeps
        // the next message off that line.
        std::printf("\n");
        return false;
    }
    return true;
}

// The device under test's fields that neither the plan nor the options give,
// asked for at the run's start (a blank line leaves one empty).
void AskDeviceUnderTest(const PLAN& plan, PLAN_DUT& dut, const std::atomic<bool>& stop)
{
    const struct {
        const char* Label;
        std::string PLAN_DUT::*Field;
    } kFields[] = {{"name", &PLAN_DUT::Name}, {"serial number", &PLAN_DUT::Serial}, {"firmware", &PLAN_DUT::Firmware}};
    for (const auto& field : kFields) {
        // dut already holds what the options gave. A field is asked for only when it is empty both
        // there and in the plan.
        if (!(plan.DeviceUnderTest.*field.Field).empty() || !(dut.*field.Field).empty()) {
            continue;
        }
        std::string line;
        bool stopped = false;
        // The end of the input and Ctrl-C both end the questions and leave the remaining fields
        // empty. Nothing is reported here; after Ctrl-C the stop flag itself is what the run gets
        // to see.
        if (!AskLine(std::string("device under test, ") + field.Label + ": ", stop, line, stopped)) {
            return;
        }
        dut.*field.Field = line;
    }
}

// The readings of a step's checks on the terminal: each asked in turn, a
// blank line leaves it not checked, a reading that is no number (or no
// yes/no) is asked again. The end of the input leaves the rest not checked;
// Ctrl-C stops the run.
bool AskReadings(const PLAN_STEP& step, std::vector<PLAN_CHECK_RESULT>& results, const std::atomic<bool>& stop)
{
    std::printf("readings of the device under test (Enter alone: not checked):\n");
    // results runs parallel to step.Checks and must have an entry for each check, as its Expected
    // value is already needed for the prompt.
    for (size_t i = 0; i < step.Checks.size(); ++i) {
        const PLAN_CHECK& check = step.Checks[i];
        const std::string prompt = "  " + check.Name +
                                   (check.Kind == PLAN_CHECK_YESNO ? " [yes/no]"
                                    : check.Unit.empty()           ? std::string()
                                                                   : " [" + check.Unit + "]") +
                                   " (expected " + DescribeExpected(check, results[i].Expected) + "): ";
        // Repeats the same check until its line is blank or can be read; only then does the outer
        // loop move on.
        for (;;) {
            std::string line, reason;
            bool stopped = false;
            if (!AskLine(prompt, stop, line, stopped)) {
                // The two ways of getting no line differ in their result: Ctrl-C returns false,
                // which stops the run, while the end of the input returns true, so that the run
                // goes on with the remaining checks unanswered.
                if (stopped) {
                    std::printf("(interrupted: the run stops)\n");
                    return false;
                }
                std::printf("(end of input: the rest not checked)\n");
                return true;
            }
            // Spaces, tabs and a carriage return count as blank. A blank line never reaches
            // ParseReading, so it cannot be refused as a bad number.
            if (line.find_first_not_of(" \t\r") == std::string::npos ||
                ParseReading(check, line, results[i], reason)) {
                results[i].EnteredVia = "terminal";
                break;
            }
            std::printf("  %s; enter it again, or Enter alone to leave it not checked\n", reason.c_str());
        }
    }
    std::fflush(stdout);
    return true;
}

// The readings of a step from a readings file, printed as they are entered.
bool FileReadings(const PLAN_STEP& step, const std::vector<std::string>& texts, const std::string& file,
                  std::vector<PLAN_CHECK_RESULT>& results)
{
    // The loop ends with the shorter of the two lists, so a step with fewer texts than checks does
    // not read past them.
    for (size_t i = 0; i < step.Checks.size() && i < texts.size(); ++i) {
        std::string reason;
        // An empty text means the file has no reading for this check. EnteredVia is set only after
        // a successful parse, and the line printed below then shows the reading; otherwise it says
        // "not entered".
        if (!texts[i].empty() && ParseReading(step.Checks[i], texts[i], results[i], reason)) {
            results[i].EnteredVia = "readings file " + file;
        }
        std::printf("  %s: %s (expected %s)\n", step.Checks[i].Key.c_str(),
                    results[i].Entered ? results[i].Text.c_str() : "not entered",
                    DescribeExpected(step.Checks[i], results[i].Expected).c_str());
    }
    std::fflush(stdout);
    return true;
}

// A pause: with --yes the run goes on at once; otherwise a line on standard
// input (Enter) goes on, and "q" or the end of the input stops the run, as
// does Ctrl-C (stop), also one that came just before the wait.
bool ConfirmPause(const PLAN_STEP& step, bool yes, const std::atomic<bool>& stop)
{
    std::printf("pause: %s\n", step.Message.c_str());
    if (yes) {
        std::printf("(--yes: going on)\n");
        std::fflush(stdout);
        return true;
    }
    std::printf("press Enter to go on, q and Enter to stop the run: ");
    std::fflush(stdout);
    std::string line;
    switch (ReadInputLine(stop, line)) {
    case INPUT_LINE_READ:
        // Only the first character counts: "q" and "Quit" stop the run, while an empty line or "
        // q" goes on.
        return !(!line.empty() && (line[0] == 'q' || line[0] == 'Q'));
    case INPUT_STOPPED:
        std::printf("\n(interrupted: the run stops)\n");
        return false;
    default:
        std::printf("\n(end of input: the run stops)\n");
        return false;
    }
}

int RunRun(const RUN_OPTIONS& options)
{
    // The order of the steps below matters: everything that can be refused without a device
    // (options, plan, readings) is dealt with before the connection is opened, and the reports are
    // written only after it is closed.
    if (options.MaxSeconds < 0) {
        return FailUsage("--max-seconds must not be negative");
    }
    PLAN plan;
    std::string error;
    if (!ReadPlanFile(options.Plan, plan, error)) {
        return Fail(error);
    }
    // Done right after reading the plan, so that both --check and a real run look for the
    // recordings in the folder given.
    if (!options.Recordings.empty()) {
        SetPlanRecordings(plan, options.Recordings);
    }
    PLAN_READINGS readings;
    // The readings are matched against the plan here, so a readings file that cannot be used ends
    // the command before the first step plays. This holds with --check too.
    if (!options.Readings.empty() && !ReadReadingsFile(options.Readings, plan, readings, error)) {
        return Fail(error);
    }
    if (options.Check) {
        // Every step's source is loaded, without a device: one that cannot
        // be played is named before any run would touch the device.
        const std::vector<std::string> problems = CheckPlanSources(plan);
        std::printf("plan: %s (%zu steps)\n", plan.Name.c_str(), plan.Steps.size());
        size_t bad = 0;
        std::string first;
        // problems has one entry per step, in the plan's order; an empty text means the step can
        // be played.
        for (size_t i = 0; i < plan.Steps.size(); ++i) {
            const PLAN_STEP& step = plan.Steps[i];
            const std::string what = step.Kind == PLAN_STEP_PAUSE ? "pause: " + step.Message : step.Source;
            std::printf("%zu. %s (line %d): %s%s%s\n", i + 1, step.Name.c_str(), step.Line, what.c_str(),
                        problems[i].empty() ? "" : ": cannot be played: ", problems[i].c_str());
            for (const PLAN_CHECK& check : step.Checks) {
                std::printf("   check %s: %s (expected %s%s)\n", check.Key.c_str(), check.Name.c_str(),
                            DescribeExpected(check, check.Expected).c_str(),
                            check.Expect.empty() ? "" : (", the source's " + check.Expect).c_str());
            }
            if (!problems[i].empty() && bad++ == 0) {
                first = "step " + std::to_string(i + 1) + " (line " + std::to_string(step.Line) + "): " + problems[i];
            }
        }
        std::fflush(stdout);
        // Judged after the loop, so that the list shows every bad step and not just the first.
        if (bad > 0) {
            return Fail(std::to_string(bad) + " of " + std::to_string(plan.Steps.size()) +
                        " steps cannot be played; the first: " + first);
        }
        return kExitOk;
    }
    // Ctrl-C (or SIGTERM) from here on stops the run wherever it lands, and
    // the report is written.
    const std::atomic<bool>* stop = CatchInterrupts();
    CDeviceConnection connection;
    if (!connection.Open(options.Connect, error)) {
        return Fail(error);
    }

    PLAN_RUN_OPTIONS run;
    run.Stop = stop;
    run.MaxSeconds = options.MaxSeconds;
    // The run gets pointers to the connection's simulator and to the stop flag, not copies, so
    // connection must stay open until RunPlan has returned.
    run.Sim = &connection.Sim();
    // Descriptor 2 is standard error: the progress line is wanted only when that is a terminal,
    // not a log file or a pipe.
    run.ProgressLine = isatty(2) != 0;
    // The text that names the connection. A running simulator goes first; a port of 0 or more
    // becomes a device path, 0 giving /dev/ttyACM0, and a negative one means that no port was
    // chosen.
    run.Port = connection.Sim().Running() ? std::string("virtual simulator")
               : options.Connect.Port >= 0 ? "/dev/ttyACM" + std::to_string(options.Connect.Port)
                                           : std::string("the first device found");
    const bool yes = options.Yes;
    run.Confirm = [yes, stop](const PLAN_STEP& step) { return ConfirmPause(step, yes, *stop); };
    run.Operator = options.Operator.empty() ? LoginName() : options.Operator;
    run.DeviceUnderTest = options.DeviceUnderTest;
    // Readings come from the file; else the terminal asks, but with --yes
    // (nobody at the terminal), which leaves them not checked.
    const bool ask = options.Readings.empty() && !yes;
    if (ask && HasChecks(plan)) {
        // Asked before RunPlan starts, so no question about the device interrupts a step. The
        // answers go into run, while plan is left unchanged.
        AskDeviceUnderTest(plan, run.DeviceUnderTest, *stop);
    }
    const std::string file = options.Readings;
    // readings and file are captured by reference and live in this function, so the callback may
    // be called only while RunRun is active, as it is from RunPlan.
    run.Readings = [&readings, &file, ask, stop](const PLAN_STEP& step, size_t index,
                                                 std::vector<PLAN_CHECK_RESULT>& results) {
        if (!file.empty()) {
            // readings.Texts is indexed by the step's place in the plan, and its inner list by the
            // check's place in the step.
            return FileReadings(step, readings.Texts[index], file, results);
        }
        if (!ask) {
            std::printf("(--yes: the readings are not checked)\n");
            return true;
        }
        return AskReadings(step, results, *stop);
    };
    const size_t count = plan.Steps.size();
    // count is one past the last step's index and so equals no step; the first step is therefore
    // announced like the others.
    size_t announced = count; // the step whose name was printed last
    run.Progress = [&plan, count, &announced](const PLAN_PROGRESS& progress) {
        if (progress.State == PLAN_STEP_WAITING || progress.State == PLAN_STEP_RUNNING) {
            // A running step may report many times. Its name is printed at the first report only,
            // and a waiting step prints nothing yet.
            if (progress.State == PLAN_STEP_RUNNING && announced != progress.Step) {
                std::printf("step %zu/%zu: %s\n", progress.Step + 1, count, plan.Steps[progress.Step].Name.c_str());
                std::fflush(stdout);
                announced = progress.Step;
            }
            return;
        }
        // Every other state gets its own line, with the message behind it when there is one.
        std::printf("step %zu/%zu: %s%s%s\n", progress.Step + 1, count, PlanStepStateName(progress.State),
                    progress.Message.empty() ? "" : ": ", progress.Message.c_str());
        std::fflush(stdout);
    };
    std::printf("plan: %s (%zu steps)\n", plan.Name.c_str(), count);
    PLAN_RUN result;
    // False means there is no result to report on: the command ends here without writing reports.
    // Steps that failed come back in result instead and are judged further down.
    if (!RunPlan(plan, run, result, error)) {
        return Fail(error);
    }
    // --sim-capture: every step's run in one capture.
    if (connection.Sim().Running() && !connection.Sim().WriteCapture(error)) {
        return Fail(error);
    }
    connection.Close();
    // An interrupt after the last step's end is one during the run all the
    // same: the run is not passed.
    if (stop->load()) {
        result.Stopped = true;
    }
    if (!WritePlanReports(result, options.Report, error)) {
        return Fail(error);
    }
    size_t failed = 0, cut = 0, unchecked = 0;
    std::string first, firstUnchecked;
    // Sorts the steps for the closing message. result.Steps and plan.Steps have the same order, so
    // one index serves for both the outcome and the name.
    for (size_t i = 0; i < result.Steps.size(); ++i) {
        const PLAN_STEP_RESULT& step = result.Steps[i];
        // Cut counts as 0 or 1. It is added whatever the state is, so a step can be counted both
        // here and among the failed or unchecked ones.
        cut += step.Cut;
        const std::string named = "step " + std::to_string(i + 1) + " (" + plan.Steps[i].Name + ")";
        if (step.State == PLAN_STEP_FAILED || step.State == PLAN_STEP_STOPPED) {
            if (failed++ == 0) {
                first = named + ": " + step.Failure;
            }
        }
        // These steps ran without a verdict on the device under test. They are no failures, but
        // they keep the run from being passed.
        if (step.State == PLAN_STEP_PLAYED || step.State == PLAN_STEP_NOT_CHECKED) {
            if (unchecked++ == 0) {
                firstUnchecked = named + (step.Failure.empty() ? std::string() : ": " + step.Failure);
            }
        }
    }
    std::printf("report: %s/report.html, report.json, report.xml, report.pdf\n", options.Report.c_str());
    // Passed() alone decides on exit status 0. The branches after it only choose the message, the
    // weightiest reason first: failed steps, then a stop, then missing checks, then a cut by
    // --max-seconds.
    if (result.Passed()) {
        std::printf("all %zu steps passed\n", count);
        return kExitOk;
    }
    if (failed == 0 && result.Stopped) {
        return Fail("the run was stopped before its end");
    }
    // With no step failed or cut and no stop, what is left is a run that was not fully checked.
    // The verdict's own wording tells whether the plan had nothing to check or readings are
    // missing; only in the second case is a step named.
    if (failed == 0 && cut == 0) {
        const std::string verdict = PlanRunVerdict(result);
        return Fail(verdict + ": " + std::to_string(unchecked) + " of " + std::to_string(count) + " steps " +
                    (verdict == "played, not checked" ? std::string("played without checks of the device under test")
                                                      : "not checked; the first: " + firstUnchecked));
    }
    if (failed == 0) {
        // --max-seconds: a trial of the plan, never its pass.
        return Fail("a trial, not a pass: " + std::to_string(cut) + " of " + std::to_string(count) + " steps " +
                    PlanCutText(options.MaxSeconds) + " (--max-seconds)");
    }
    // Failed steps hide the other reasons: with one of five steps failed and another cut, the
    // message is "1 of 5 steps failed" and the cut is not mentioned.
    return Fail(std::to_string(failed) + " of " + std::to_string(count) + " steps failed; the first: " + first);
}

} // namespace

TOOL_COMMAND AddRunCommand(CLI::App& app)
{
    // The options are bound to these fields now but filled at parsing, after this function has
    // returned. The shared pointer, copied into the returned callback, keeps them alive until then
    // and through the run.
    auto options = std::make_shared<RUN_OPTIONS>();
    CLI::App* command = app.add_subcommand("run", "Play a test sequence (a plan file) on the device and write "
                                                  "its report");
    // The only argument that must be given; parsing fails without it, so RunRun always has a plan
    // path to read.
    command->add_option("PLAN", options->Plan, "plan file (TOML): steps that play a source or pause")->required();
    command->add_option("--report", options->Report,
                        "folder for report.html, report.json, report.xml (JUnit) and report.pdf; default pulx-report");
    command->add_option("--max-seconds", options->MaxSeconds,
                        "play each step at most this long: a quick trial of a long plan, whose cut steps are "
                        "not passed");
    command->add_flag("--yes", options->Yes, "go on at every pause without waiting for Enter");
    command->add_option("--readings", options->Readings,
                        "answer the steps' checks from this file (TOML: [STEP] KEY = VALUE, STEP a step's number "
                        "or name) instead of asking");
    command->add_option("--operator", options->Operator, "who runs the plan and enters the readings; default "
                                                         "the login name");
    command->add_option("--dut-name", options->DeviceUnderTest.Name,
                        "the device under test, where the plan does not name it");
    command->add_option("--dut-serial", options->DeviceUnderTest.Serial, "its serial number");
    command->add_option("--dut-firmware", options->DeviceUnderTest.Firmware, "its firmware version");
    command->add_flag("--check", options->Check,
                      "read the plan, load every step's source and list the steps; no device, no report");
    command->add_option("--recordings", options->Recordings,
                        "take the relative recordings of [step.compare] from DIR instead of the plan's folder")
        ->type_name("DIR");
    // The connection's options are added by the function that serve uses too, so both commands
    // take the same ones.
    AddConnectOptions(command, options->Connect);
    command->footer("A pause waits for Enter on standard input; q and Enter, or the end of the input, stops the\n"
                    "run (the remaining steps are skipped). At the end of a step with checks the readings of\n"
                    "the device under test are asked (or taken from --readings). The exit status is 0 only\n"
                    "when every step passed its checks; 1 when a step failed, was played but not checked,\n"
                    "the run was stopped, or --max-seconds cut a step (a trial). Plans: see examples/plans\n"
                    "and docs/user-guide.md.\n"
                    "Example: pulx run examples/plans/calibration.toml --sim --report /tmp/report");
    return {command, [options] { return RunRun(*options); }};
}

// The PDF report of a plan run, the one a lab files beside report.html,
// drawn with cairo in the plotting module: first the run on A4 portrait
// pages (the plan and its verdict, the device under test, the operator, the
// simulator, date and time, then every step with its result and each of
// its checks: expected, entered, tolerance, verdict, who entered it and
// when, or "not checked"), then for each step that played a page of A4
// landscape ECG paper with the twelve leads the device played (the step's
// strip) at 25 mm/s and 10 mm/mV, and after it the pages that overlay a
// played lead with the one the device under test recorded.
#pragma once

#include "plan.h"
#include "plot.h"

#include <string>
#include <vector>

// One lead played by a step and recorded by the device under test, drawn on
// one page over each other.
struct PLOT_OVERLAY {
    size_t Step = 0;              // index into the run's steps: the page follows that step's strip
    std::string Lead;             // "V2"
    std::string Recording;        // what recorded it ("dut.hea")
    std::string Note;             // the figures found ("gain error 8.1 %, delay 40.2 ms"); may be empty
    double PlayedRate = 0;        // samples per second
    std::vector<double> Played;   // mV
    double RecordedRate = 0;
    double RecordedStart = 0;     // seconds of the first recorded sample on the played time
    std::vector<double> Recorded; // mV
};

// Writes the report to path (under a temporary name, renamed into place when
// whole, so that a failed write leaves nothing there). verdict: the run's
// verdict as the other reports word it ("passed", "failed", "trial, not a
// pass"). Empty fields of the device under test and the operator read "not
// given". false with "cannot write 'PATH': reason" in error.
bool PlotPlanReport(const PLAN_RUN& run, const std::string& verdict, const std::vector<PLOT_OVERLAY>& overlays,
                    const std::string& path, std::string& error);

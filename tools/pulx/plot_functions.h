// The table of plot.h's functions that the plotting module exports
// (helpers.h): those the rest of the tool calls.
#pragma once

#include "plot.h"
#include "plot_report.h"

struct PLOT_FUNCTIONS {
    bool (*TwelveLead)(const LEAD_RECORDING&, const PLOT_SCALE&, const std::string&, const std::string&,
                       PLOT_FORMAT, std::string&);
    bool (*Columns)(const std::string&, const std::string&, const std::vector<PLOT_COLUMN>&, double,
                    const PLOT_SCALE&, const std::string&, PLOT_FORMAT, std::string&);
    void (*Release)();
    bool (*FormatFromPath)(const std::string&, PLOT_FORMAT&);
    bool (*PlanReport)(const PLAN_RUN&, const std::string&, const std::vector<PLOT_OVERLAY>&, const std::string&,
                       std::string&);
};

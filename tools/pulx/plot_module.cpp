// The plotting module's entry (helpers.h): plot.cpp's functions, which the
// module binds to itself.
#include "helpers.h"
#include "plot_functions.h"

extern "C" __attribute__((visibility("default"))) const PLOT_FUNCTIONS* PulxPlotFunctions()
{
    static const PLOT_FUNCTIONS functions = {PlotTwelveLead, PlotColumns, ReleasePlotResources, PlotFormatFromPath,
                                              PlotPlanReport};
    return &functions;
}

// Finding the helpers beside the program, and plot.h's functions in the
// program: each loads the plotting module the first time it is needed and
// calls its own.
#include "helpers.h"
#include "plot_functions.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

char** g_ToolArguments = nullptr;

// The folder of the running program.
std::string ProgramFolder()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return "";
    }
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.rfind('/'));
}

const PLOT_FUNCTIONS* g_pPlot = nullptr;
std::string g_PlotError;

// The module's table, loaded once; null with the reason in error.
const PLOT_FUNCTIONS* Plot(std::string& error)
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string path = HelperPath(kPlotModuleName, g_PlotError);
        if (path.empty()) {
            return;
        }
        // Kept for the life of the process: cairo's caches go at exit.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            g_PlotError = std::string("the plotting module cannot be loaded: ") + dlerror();
            return;
        }
        auto entry = reinterpret_cast<PLOT_MODULE_ENTRY>(dlsym(module, kPlotModuleEntry));
        if (entry == nullptr) {
            g_PlotError = path + " is no plotting module of this tool (no " + kPlotModuleEntry + ")";
            return;
        }
        g_pPlot = entry();
    });
    if (g_pPlot == nullptr) {
        error = g_PlotError;
    }
    return g_pPlot;
}

} // namespace

void SetToolArguments(int, char** argv)
{
    g_ToolArguments = argv;
}

char** ToolArguments()
{
    return g_ToolArguments;
}

std::string HelperPath(const std::string& name, std::string& error)
{
    const std::string folder = ProgramFolder();
    for (const std::string& candidate :
         {folder + "/" + name, folder + "/" + PULX_HELPERS_FROM_BINDIR + "/" + name}) {
        if (access(candidate.c_str(), R_OK) == 0) {
            return candidate;
        }
    }
    error = "the tool's " + name + " is neither beside " + folder + " nor in " + folder + "/" +
            PULX_HELPERS_FROM_BINDIR;
    return "";
}

bool PlotTwelveLead(const LEAD_RECORDING& recording, const PLOT_SCALE& scale, const std::string& extraInfo,
                    const std::string& path, PLOT_FORMAT format, std::string& error)
{
    const PLOT_FUNCTIONS* plot = Plot(error);
    return plot != nullptr && plot->TwelveLead(recording, scale, extraInfo, path, format, error);
}

bool PlotColumns(const std::string& title, const std::string& extraInfo, const std::vector<PLOT_COLUMN>& columns,
                 double seconds, const PLOT_SCALE& scale, const std::string& path, PLOT_FORMAT format,
                 std::string& error)
{
    const PLOT_FUNCTIONS* plot = Plot(error);
    return plot != nullptr && plot->Columns(title, extraInfo, columns, seconds, scale, path, format, error);
}

bool PlotPlanReport(const PLAN_RUN& run, const std::string& verdict, const std::vector<PLOT_OVERLAY>& overlays,
                    const std::string& path, std::string& error)
{
    const PLOT_FUNCTIONS* plot = Plot(error);
    return plot != nullptr && plot->PlanReport(run, verdict, overlays, path, error);
}

void ReleasePlotResources()
{
    if (g_pPlot != nullptr) { // nothing to release when no plot was drawn
        g_pPlot->Release();
    }
}

// The name alone decides; the module is not needed for it, but plot.cpp
// holds the one list of extensions.
bool PlotFormatFromPath(const std::string& path, PLOT_FORMAT& format)
{
    std::string error;
    const PLOT_FUNCTIONS* plot = Plot(error);
    return plot != nullptr && plot->FormatFromPath(path, format);
}

// The parts of the tool that live beside the pulx program, so that the other
// commands load none of their libraries: the plotting module pulx-plot.so
// (cairo, fontconfig), loaded by the first plot (plot.h's functions forward to
// it), and the web panel's program pulx-serve (cpp-httplib, OpenSSL), which
// `pulx serve` runs in its place.
//
// Both are found beside the running program (the build tree, and the panel's
// program itself), else in the helpers' folder of the installation
// (../libexec/pulx beside the program).
#pragma once

#include <string>

// The command line main was given, for a helper program that runs it again.
void SetToolArguments(int argc, char** argv);
char** ToolArguments();

// The path of the helper file name; empty with a reason in error when it is
// in neither place.
std::string HelperPath(const std::string& name, std::string& error);

// The plotting module's entry: plot.h's functions, in a table the module
// exports under this name.
struct PLOT_FUNCTIONS;
extern "C" {
typedef const PLOT_FUNCTIONS* (*PLOT_MODULE_ENTRY)();
}
constexpr const char* kPlotModuleName = "pulx-plot.so";
constexpr const char* kPlotModuleEntry = "PulxPlotFunctions";
constexpr const char* kPanelProgramName = "pulx-serve";

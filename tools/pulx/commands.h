// The subcommands of the pulx tool. Each Add...Command registers its options
// on the application and returns the subcommand with the function that runs
// it once the command line has been parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

struct SOURCE_ARGUMENT;

// Adds SOURCE, --format and --map to a command that loads a waveform.
void AddSourceOptions(CLI::App* command, SOURCE_ARGUMENT& source);

// Adds an option that takes a TIME (seconds, m:ss, h:mm:ss or s<sample>, see
// ParseTimeArgument) into text; text that is no time is a usage error that
// names the option.
CLI::Option* AddTimeOption(CLI::App* command, const std::string& name, std::string& text,
                           const std::string& description);

// The data folder of the installation the running program belongs to
// (<prefix>/share/pulx beside <prefix>/bin/pulx, found through
// /proc/self/exe, so a copy unpacked anywhere finds its own); empty when the
// program's path is unknown. Record 100 ships there.
std::string InstalledDataDir();

// The path of a record of the source tree's test data for a help text's
// example ("tests/data/wfdb/100"): the record of that name in the
// installation's data folder when it is there (an installed tool names
// /usr/share/pulx/100), else as given when it exists from the current folder
// (as a file, or a header with ".hea"), else in the source tree the tool was
// built from when that exists, else as given.
std::string ExampleRecord(const std::string& relative);
// The same for a folder of records ("tests/data/wfdb"): the installation's
// data folder when record 100 is there, else as given when it is a folder
// from the current one, else the source tree's when that is one.
std::string ExampleRecordFolder(const std::string& relative);

struct TOOL_COMMAND {
    CLI::App* Command = nullptr;
    std::function<int()> Run; // exit status
};

TOOL_COMMAND AddAnnotationsCommand(CLI::App& app);
TOOL_COMMAND AddCompareCommand(CLI::App& app);
TOOL_COMMAND AddPreviewCommand(CLI::App& app);
TOOL_COMMAND AddListCommand(CLI::App& app);
TOOL_COMMAND AddConvertCommand(CLI::App& app);
TOOL_COMMAND AddDemoCommand(CLI::App& app);
TOOL_COMMAND AddDutCommand(CLI::App& app);
TOOL_COMMAND AddFlashCommand(CLI::App& app);
TOOL_COMMAND AddInfoCommand(CLI::App& app);
TOOL_COMMAND AddNstCommand(CLI::App& app);
TOOL_COMMAND AddPlayCommand(CLI::App& app);
TOOL_COMMAND AddRunCommand(CLI::App& app);
TOOL_COMMAND AddServeCommand(CLI::App& app);
TOOL_COMMAND AddSigampCommand(CLI::App& app);

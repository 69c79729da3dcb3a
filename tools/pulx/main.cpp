// pulx: the command-line tool of the PULX SDK. It looks at waveforms before
// they play (preview, list), plays them on the simulator or on the virtual
// one, and drives the WFDB toolkit.
#include "commands.h"
#include "helpers.h"
#include "output_file.h"
#include "plot.h"
#include "source.h"
#include "tool_util.h"

#include <pulx/pulx.h>

#include <cstdio>
#include <filesystem>

// The options are bound to the fields of source by reference, so source must stay alive and in
// place until the command line has been parsed.
void AddSourceOptions(CLI::App* command, SOURCE_ARGUMENT& source)
{
    command->add_option("SOURCE", source.Text, "record file, atlas:NAME[+NOISE] or generator")->required();
    command->add_option("--format", source.Format, "file kind: mit, aha, cse, nordavik or edf");
    // Without allow_extra_args(false) CLI11 would let one --map of this list take the following
    // words too, SOURCE among them. Each --map takes one value and is repeated for more.
    command->add_option("--map", source.Maps, "play signal SIGNAL (index or description) on LEAD (I, II, V1..V6, "
                                              "none); WFDB records, repeatable")
        ->type_name("SIGNAL=LEAD")
        ->allow_extra_args(false);
}

// Checks the form of a time during parsing but stores the text as typed, so the command parses it
// again when it needs the value.
CLI::Option* AddTimeOption(CLI::App* command, const std::string& name, std::string& text,
                           const std::string& description)
{
    // CLI11 takes an empty string from a validator as success and other text as the reason for
    // refusal.
    const CLI::Validator isTime(
        [](std::string& value) {
            TIME_ARGUMENT time;
            std::string error;
            return ParseTimeArgument(value, time, error) ? std::string() : error;
        },
        std::string());
    return command->add_option(name, text, description)->check(isTime)->type_name("TIME");
}

// Finds the data folder from the place of the running program, so a moved installation still
// works. The ".." parts are resolved in the text alone: /usr/bin joined with ../share/pulx would
// give /usr/share/pulx. An unreadable link gives an empty string, which callers must test.
std::string InstalledDataDir()
{
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure || !self.is_absolute()) {
        return std::string();
    }
    return (self.parent_path() / PULX_DATA_FROM_BINDIR).lexically_normal().string();
}

// Looks in the installed data first, by file name alone (tests/data/wfdb/100 is sought there as
// 100), then from the current directory, then in the source tree. If none has the record, relative
// comes back unchanged, so help texts still have a name to show.
std::string ExampleRecord(const std::string& relative)
{
    const auto exists = [](const std::string& path) { return FileExists(path) || FileExists(path + ".hea"); };
    const std::string data = InstalledDataDir();
    const std::string installed = data + "/" + std::filesystem::path(relative).filename().string();
    if (!data.empty() && exists(installed)) {
        return installed;
    }
    const std::string inSource = std::string(PULX_SOURCE_DIR) + "/" + relative;
    return exists(relative) || !exists(inSource) ? relative : inSource;
}

// The same order of places as ExampleRecord, with 100.hea as the sign that the installed folder
// holds the records. The error_code overloads keep is_directory from throwing; a failed look
// counts as no folder.
std::string ExampleRecordFolder(const std::string& relative)
{
    const std::string data = InstalledDataDir();
    if (!data.empty() && FileExists(data + "/100.hea")) {
        return data;
    }
    std::error_code failure;
    const std::string inSource = std::string(PULX_SOURCE_DIR) + "/" + relative;
    return std::filesystem::is_directory(relative, failure) || !std::filesystem::is_directory(inSource, failure)
               ? relative
               : inSource;
}

namespace {

std::string LibraryVersion()
{
    const unsigned version = unsigned(PULXGetVersion());
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xff, (version >> 8) & 0xff,
                  version & 0xff);
    return text;
}

// Whatever a command printed must have reached standard output: a write or
// the last flush that failed (a full disk, a closed descriptor) fails the
// command, named on standard error. A command that failed has said why.
int FinishStandardOutput(int status)
{
    std::string error;
    // CloseToolOutput stands first in the condition so that the flush happens for a failed command
    // too; that command's own status is then returned, and a flush error is reported just for one
    // that had succeeded.
    if (CloseToolOutput(stdout, "-", error) || status != kExitOk) {
        return status;
    }
    return Fail(error);
}

} // namespace

int main(int argc, char** argv)
{
    SetToolArguments(argc, argv);
    CLI::App app{"pulx: preview, play and convert ECG waveforms with the PULX simulator"};
    app.name("pulx");
    app.set_version_flag("--version", std::string("pulx ") + PULX_TOOL_VERSION + ", libpulx " + LibraryVersion());
    app.require_subcommand(1);
    app.footer("Run 'pulx COMMAND --help' for the options of a command.\n"
               "SOURCE: a record file (.hea WFDB, .edf EDF, .dcd CSE, .ecg/.txt AHA; --format overrides),\n"
               "        atlas:NAME or atlas:NAME+NOISE, or a generator: sine:HZ:MV, triangle:HZ:MV,\n"
               "        square:HZ:MV, rect-pulse:MS:HZ:MV, tri-pulse:MS:HZ:MV, cal:HZ:MV, autocal,\n"
               "        ecg:BPM[:MV] (a sinus rhythm, 30 to 300/min, R of lead II MV mV, default 1).\n"
               "TIME:   seconds (12.5), m:ss or h:mm:ss with an optional fraction (2:14.875), or s<N>,\n"
               "        sample N of the record (s4500).");

    // The order here is also the order of the names in the unknown-command message.
    std::vector<TOOL_COMMAND> commands;
    commands.push_back(AddAnnotationsCommand(app));
    commands.push_back(AddCompareCommand(app));
    commands.push_back(AddConvertCommand(app));
    commands.push_back(AddDemoCommand(app));
    commands.push_back(AddDutCommand(app));
    commands.push_back(AddFlashCommand(app));
    commands.push_back(AddInfoCommand(app));
    commands.push_back(AddListCommand(app));
    commands.push_back(AddNstCommand(app));
    commands.push_back(AddPlayCommand(app));
    commands.push_back(AddPreviewCommand(app));
    commands.push_back(AddRunCommand(app));
    commands.push_back(AddServeCommand(app));
    commands.push_back(AddSigampCommand(app));

    // A word that names no command gets a plainer message than CLI11's.
    if (argc > 1 && argv[1][0] != '-') {
        // Looks at the first word alone, before CLI11 sees it; one that begins with '-' is an
        // option and is left to the parser.
        std::string names;
        bool known = false;
        for (const TOOL_COMMAND& command : commands) {
            known = known || command.Command->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + command.Command->get_name();
        }
        if (!known) {
            std::fprintf(stderr, "pulx: unknown command '%s' (commands: %s)\n", argv[1], names.c_str());
            return kExitUsage;
        }
    }
    try {
        // CLI11 reports help and version requests by throwing. Their classes derive from
        // ParseError, so their handlers must come before its handler, or pulx --help would end as
        // a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return FinishStandardOutput(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return FinishStandardOutput(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return FinishStandardOutput(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // One line, and the way to the help of the command concerned.
        std::string message = e.what();
        for (char& c : message) {
            if (c == '\n') {
                c = ' ';
            }
        }
        std::string help = "pulx";
        // A command that parsing had reached adds its name, giving "pulx info --help"; otherwise
        // the hint stays "pulx --help".
        for (const TOOL_COMMAND& command : commands) {
            if (command.Command->parsed()) {
                help += " " + command.Command->get_name();
            }
        }
        std::fprintf(stderr, "pulx: %s (see %s --help)\n", message.c_str(), help.c_str());
        return kExitUsage;
    }
    int status = kExitUsage;
    // require_subcommand(1) lets one command through, so the loop stops at the first parsed one.
    for (const TOOL_COMMAND& command : commands) {
        if (command.Command->parsed()) {
            status = command.Run();
            break;
        }
    }
    // Runs after the command whatever its status, and before the last flush decides the exit code.
    ReleasePlotResources();
    return FinishStandardOutput(status);
}

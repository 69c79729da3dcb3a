// pulx serve: its options; the panel itself runs in the panel's program
// (serve.h).
#include "commands.h"
#include "serve.h"
#include "tool_util.h"

#include <memory>

// Registers the command and returns it with the callback that runs it. Nothing is opened or
// checked here; that waits until the callback is called after parsing.
TOOL_COMMAND AddServeCommand(CLI::App& app)
{
    // Shared with the callback, because the parser writes into these fields after this function
    // has returned.
    auto options = std::make_shared<SERVE_OPTIONS>();
    CLI::App* command = app.add_subcommand("serve", "Serve a web panel: device status, record library, preview, "
                                                    "play with a live 12-lead view, test sequences");
    command->add_option("--listen", options->Listen,
                        "HOST:PORT to listen on (default 127.0.0.1:8089, this machine only; port 0: any free one)");
    // Each --records takes one folder, since further values are switched off: two folders need the
    // option twice, and a word after the first folder is not taken for another one.
    command->add_option("--records", options->Records,
                        "a folder of records (WFDB, EDF, AHA, CSE, the maker's format) for the library; "
                        "repeatable; nothing outside these folders is read")
        ->allow_extra_args(false);
    command->add_option("--plans", options->Plans,
                        "a folder of test sequences (PLAN.toml) to offer (default: the example plans)")
        ->allow_extra_args(false);
    command->add_option("--reports", options->Reports,
                        "the folder that keeps the sequences' reports, one numbered folder a run, listed again "
                        "at the next start (default $XDG_DATA_HOME/pulx/reports, else ~/.local/share/pulx/reports)");
    AddConnectOptions(command, options->Connect);
    command->footer("Open the address it prints in a browser on this machine. Every change needs the page's own\n"
                    "token and origin; another site cannot drive the device.\n"
                    "Example: pulx serve --sim --records " + ExampleRecordFolder("tests/data/wfdb"));
    return {command, [options, command] {
                // Asks whether --port was given at all, not what its value is, so even the default
                // value typed out is refused beside --sim. The lookup by name relies on
                // AddConnectOptions having added --port.
                if (command->get_option("--port")->count() > 0 && options->Connect.Sim.Enabled) {
                    return FailUsage("--port and --sim exclude each other");
                }
                return RunServe(*options);
            }};
}

// pulx serve in the web panel's program: the panel (web_panel.h) on a local
// address until Ctrl-C.
#include "serve.h"
#include "tool_util.h"
#include "web_panel.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The user's data folder as the XDG base directories name it:
// $XDG_DATA_HOME/pulx/reports, else ~/.local/share/pulx/reports.
std::string DefaultReportsFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute path is accepted; an unset, empty or relative value falls through to the
    // home folder.
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/pulx/reports";
    }
    const char* home = std::getenv("HOME");
    // Without an absolute HOME the reports go below the current folder, in
    // ./.local/share/pulx/reports.
    return std::string(home != nullptr && home[0] == '/' ? home : ".") + "/.local/share/pulx/reports";
}

// Set by the handler, read by the watcher thread: a lock-free atomic is safe
// in a signal handler and between threads alike.
std::atomic<bool> g_bServeInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be lock-free");

// Does nothing but set the flag, as little else is allowed in a signal handler; the watcher thread
// in RunServe does the stopping.
void OnServeInterrupt(int)
{
    g_bServeInterrupted = true;
}

// "127.0.0.1:8089", "[::1]:8089", "0.0.0.0:0" into host and port.
bool ParseListen(const std::string& text, std::string& host, int& port)
{
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:8089" splits into "[::1]" and "8089". A missing host, as in ":8089", is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    host = text.substr(0, colon);
    // The brackets belong to the notation, not to the address, so "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    long value = 0;
    // Port 0 is allowed and asks for any free port; 65536 is refused. host may already be changed
    // when this returns false.
    if (!ParseInteger(text.substr(colon + 1), value) || value < 0 || value > 65535) {
        return false;
    }
    port = int(value);
    return true;
}

// The example plans of the installation (../share/pulx/plans beside the
// program) or of the source tree the tool was built from.
std::vector<std::string> DefaultPlanFolders()
{
    std::vector<std::string> folders;
    char self[4096];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        const std::string installed = dir + "/" + PULX_DATA_FROM_BINDIR + "/plans";
        if (access(installed.c_str(), R_OK) == 0) {
            folders.push_back(installed);
        }
    }
    const std::string source = std::string(PULX_SOURCE_DIR) + "/examples/plans";
    // The source tree is tried only when no installed plans were found, so the two sets are not
    // offered together. With neither readable the list is empty.
    if (folders.empty() && access(source.c_str(), R_OK) == 0) {
        folders.push_back(source);
    }
    return folders;
}

} // namespace

int RunServe(const SERVE_OPTIONS& options)
{
    WEB_PANEL_OPTIONS panelOptions;
    if (!ParseListen(options.Listen, panelOptions.Host, panelOptions.Port)) {
        return FailUsage("--listen needs HOST:PORT (127.0.0.1:8089), not '" + options.Listen + "'");
    }
    panelOptions.RecordFolders = options.Records;
    panelOptions.PlanFolders = options.Plans.empty() ? DefaultPlanFolders() : options.Plans;
    panelOptions.ReportsFolder = options.Reports.empty() ? DefaultReportsFolder() : options.Reports;
    panelOptions.Connect = options.Connect;

    // The previous handlers are kept and put back at the end. Ours are set before the panel opens,
    // so a Ctrl-C during the start is noted as well.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnServeInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt, oldTerm;
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    // Writing to a connection that the browser has closed would otherwise end the whole process;
    // ignored, it becomes an ordinary write error.
    signal(SIGPIPE, SIG_IGN);

    int status = kExitOk;
    {
        // The inner block ends the panel's life before the old signal handlers return.
        CWebPanel panel;
        std::string error;
        if (!panel.Open(panelOptions, error)) {
            status = Fail(error);
        } else {
            // Used only for the warning below: the panel is served on another address all the
            // same.
            const bool loopback = panelOptions.Host.compare(0, 4, "127.") == 0 || panelOptions.Host == "::1" ||
                                  panelOptions.Host == "localhost";
            std::printf("pulx serve: the panel is at %s (Ctrl-C ends it)\n", panel.Address().c_str());
            std::printf("pulx serve: sequence reports are kept in %s\n", panelOptions.ReportsFolder.c_str());
            if (!loopback) {
                Warn("the panel listens on " + panelOptions.Host + ", not only on this machine's loopback");
            }
            std::fflush(stdout);
            std::atomic<bool> served{false};
            // Run() holds this thread until the server ends, so a second one looks at the flag
            // every 50 ms and calls Stop() from ordinary code.
            std::thread watcher([&panel, &served] {
                while (!g_bServeInterrupted && !served) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                panel.Stop();
            });
            const bool ok = panel.Run();
            // Must be set before join: if the server ended by itself, no interrupt comes and the
            // watcher would otherwise never leave its loop.
            served = true;
            watcher.join();
            // A failed Run() counts as an error only when nobody asked for the end; after Ctrl-C
            // the status stays kExitOk.
            if (!ok && !g_bServeInterrupted) {
                status = Fail("the web server stopped");
            }
        }
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return status;
}

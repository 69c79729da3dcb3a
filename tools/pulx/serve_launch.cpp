// pulx serve in the pulx program: the web panel's program (helpers.h) runs
// the same command line in this process's place, once the options have been
// checked here.
#include "helpers.h"
#include "serve.h"
#include "tool_util.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

int RunServe(const SERVE_OPTIONS&)
{
    std::string error;
    const std::string program = HelperPath(kPanelProgramName, error);
    if (program.empty()) {
        // The Debian packages put the panel apart from the tool.
        return Fail(error + " (the web panel is not installed; on Debian it is the package pulx-panel)");
    }
    std::fflush(stdout);
    execv(program.c_str(), ToolArguments());
    return Fail("cannot run " + program + ": " + std::strerror(errno));
}

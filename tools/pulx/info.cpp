// pulx info: connect the device and show what it is.
#include "commands.h"
#include "connection.h"
#include "tool_util.h"

#include "engine/dac.h"
#include "protocol/identity.h"

#include <pulx/pulx.h>

#include <cstdio>
#include <memory>

namespace {

int RunInfo(const CONNECT_OPTIONS& options)
{
    CDeviceConnection connection;
    std::string error;
    if (!connection.Open(options, error))
        return Fail(error);
    MODEL_INFORMATION info = {};
    PULXGetDeviceInformation(&info);
    std::string dacPath;
    {
        CAutoCriticalSection lock(IdentityLock());
        dacPath = GetDACFilePath();
    }
    std::printf("model:          %.16s\n", info.ModelName);
    std::printf("serial number:  %s\n", PULXGetSerialNumber());
    std::printf("DAC width:      %d bits\n", g_nDACBit.load() ? 16 : 12);
    if (dacPath.empty())
        std::printf("DAC calibration file: none (the serial number gives no file name)\n");
    else if (IsDACFileLoaded())
        std::printf("DAC calibration file: %s (loaded)\n", dacPath.c_str());
    else
        std::printf("DAC calibration file: %s (not found: DAC codes are not corrected)\n", dacPath.c_str());
    if (connection.Sim().Running())
        std::printf("device:         virtual simulator on %s\n", connection.Sim().Simulator().LinkPath().c_str());
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddInfoCommand(CLI::App& app)
{
    auto options = std::make_shared<CONNECT_OPTIONS>();
    CLI::App* command = app.add_subcommand("info", "Connect the simulator and show its model, serial number, "
                                                   "DAC width and calibration file");
    AddConnectOptions(command, *options);
    command->footer("Example: pulx info --port 0        (or: pulx info --sim)");
    return {command, [options] { return RunInfo(*options); }};
}

// pulx flash: burn a firmware image into the simulator with the library's
// firmware update (write, read back and compare every block, switch, wait
// for the device to come back, record the version).
#include "commands.h"
#include "record_files.h"
#include "sim_session.h"
#include "tool_util.h"

#include "interface/flash_update.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

struct FLASH_OPTIONS {
    std::string Image;
    std::string Version;
    int Port = -1; // -1: the first simulator found
    SIM_OPTIONS Sim;
};

const char* ResultText(int result)
{
    switch (result) {
    case FLASH_OK: return "done";
    case FLASH_BUSY: return "a port is open: another program uses the device";
    case FLASH_NO_RECORD: return "the device has no valid hardware record";
    case FLASH_NO_DEVICE: return "no device found";
    case FLASH_ENTER_FAILED: return "the device did not take the programming command";
    case FLASH_WRITE_FAILED: return "a block could not be written";
    case FLASH_WRITE_NO_ANSWER: return "the device did not answer a written block";
    case FLASH_READ_FAILED: return "a read-back request could not be written";
    case FLASH_READ_NO_ANSWER: return "the device did not answer a read-back request";
    case FLASH_VERIFY_FAILED: return "a block read back differs from the image";
    case FLASH_SWITCH_FAILED: return "the switch to the new firmware could not be written";
    case FLASH_NO_RETURN: return "the device did not come back after the switch";
    case FLASH_RECORD_FAILED: return "the new version could not be written into the hardware record";
    case FLASH_BAD_IMAGE: return "the image is not valid";
    case FLASH_OTHER_DEVICE: return "another device answered after the switch; its record was left alone";
    }
    return "unknown result";
}

// Versions are MAIN.SUB, each 0..255.
bool ParseVersion(const std::string& text, unsigned char& mainVersion, unsigned char& subVersion)
{
    // Splits at the first dot: "2.5" gives 2 and 5, and "25" is refused for want of a dot. The
    // numbers are read as long and checked before the casts, so 256 is refused and does not wrap
    // to 0. The outputs are written only on success.
    const size_t dot = text.find('.');
    long major = -1, minor = -1;
    if (dot == std::string::npos || !ParseInteger(text.substr(0, dot), major) ||
        !ParseInteger(text.substr(dot + 1), minor) || major < 0 || major > 255 || minor < 0 || minor > 255) {
        return false;
    }
    mainVersion = static_cast<unsigned char>(major);
    subVersion = static_cast<unsigned char>(minor);
    return true;
}

// The progress callback gets a stage and a value but no context, so what it must remember between
// calls lives in these two globals. RunFlash sets both before each update.
bool g_bProgressTty = false;
int g_nLastShown = -1;

// Stages 1..4 carry 0..100 %; stage 5 the result.
void OnFlashProgress(int stage, int value)
{
    // The final result is reported by RunFlash from the return value, and a repeated value would
    // only print the same figure again.
    if (stage == FLASH_STAGE_RESULT || value == g_nLastShown) {
        return;
    }
    if (!g_bProgressTty && value % 10 != 0 && stage != FLASH_STAGE_SWITCHED) {
        return; // a line every 10 % when standard error is not a terminal
    }
    g_nLastShown = value;
    static const char* const kStages[] = {"", "writing", "verifying", "verified", "switching"};
    // The bar has 20 cells of 5 % each: 47 gives 9 filled and 11 empty. The value must lie in
    // 0..100, because above 104 the count of empty cells would be negative and turn into a huge
    // size_t.
    const int filled = value / 5;
    // On a terminal, \r goes back to the start of the line and \033[K erases what a longer text
    // left behind; elsewhere each report is a line of its own. A stage outside 1..4 falls back to
    // the empty name at index 0.
    std::fprintf(stderr, g_bProgressTty ? "\r[%s%s] %3d%% %s\033[K" : "[%s%s] %3d%% %s\n",
                 std::string(size_t(filled), '#').c_str(), std::string(size_t(20 - filled), '-').c_str(), value,
                 kStages[stage >= 1 && stage <= 4 ? stage : 0]);
}

// FlashBurnBinFile takes just the callback, so the image, the version and the port have to be set
// through the library's other calls and globals before it runs. Once the image is loaded, each way
// out must release it.
int RunFlash(const FLASH_OPTIONS& options)
{
    unsigned char mainVersion = 0, subVersion = 0;
    if (!ParseVersion(options.Version, mainVersion, subVersion)) {
        return FailUsage("--version takes MAIN.SUB (0..255 each), not '" + options.Version + "'");
    }
    const std::string problem = InputFileProblem(options.Image);
    if (!problem.empty()) {
        return Fail(problem);
    }
    // The options are const, so the loader gets a writable copy of the path, with the terminating
    // null added by hand.
    std::vector<char> path(options.Image.begin(), options.Image.end());
    path.push_back('\0');
    int fileSize = 0, blocks = 0;
    if (!FlashLoadBinFile(path.data(), &fileSize, &blocks)) {
        return Fail("'" + options.Image + "' is not a firmware image (1 byte to 64 KiB of raw binary)");
    }
    g_bBinMainVer = mainVersion;
    g_bBinSubVer = subVersion;

    CSimSession sim;
    std::string error;
    if (options.Sim.Enabled && !sim.Start(options.Sim, options.Port, error)) {
        // The image is already loaded at this point, so this early return has to release it too.
        FlashReleaseBinFile();
        return Fail(error);
    }
    std::printf("image %s: %d bytes, %d blocks of 32 bytes; version %u.%u\n", options.Image.c_str(), fileSize,
                blocks, mainVersion, subVersion);
    // Standard output may be buffered while the progress goes to standard error; flushing keeps
    // the image line ahead of the bar.
    std::fflush(stdout);
    g_bProgressTty = isatty(2) != 0;
    g_nLastShown = -1;
    // With --sim the port is the one the simulator got, not the one asked for. Without it, -1
    // leaves the choice to the library's search.
    FlashSetPort(options.Sim.Enabled ? sim.PortNumber() : options.Port);
    const int result = FlashBurnBinFile(OnFlashProgress);
    // Ends the line that the progress kept redrawing, so the next message does not land on the
    // bar.
    if (g_bProgressTty) {
        std::fputc('\n', stderr);
    }
    // Released before the result is looked at, so success and failure share the one call.
    FlashReleaseBinFile();
    if (result != FLASH_OK) {
        return Fail("firmware update failed (" + std::to_string(result) + "): " + ResultText(result));
    }
    std::printf("firmware %u.%u written, verified and running\n", mainVersion, subVersion);
    if (sim.Running()) {
        // The virtual device keeps what it was given: show that it is the file.
        std::ifstream file(options.Image, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                               std::istreambuf_iterator<char>());
        const std::vector<uint8_t> stored = sim.Simulator().FirmwareImage();
        // The stored image may be longer than the file, so only the file's length is compared. The
        // size test must come first, as std::equal reads bytes.size() elements from stored without
        // checking where it ends.
        const bool same = stored.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), stored.begin());
        uint8_t storedMain = 0, storedSub = 0;
        sim.Simulator().FirmwareVersion(&storedMain, &storedSub);
        std::printf("virtual simulator: image %s, version %u.%u in its hardware record\n",
                    same ? "as in the file" : "DIFFERS from the file", storedMain, storedSub);
        // The image alone decides the exit status; the version read back is printed for the user
        // to see.
        if (!same) {
            return Fail("the virtual simulator holds another image than the file");
        }
    }
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddFlashCommand(CLI::App& app)
{
    // Shared with the lambda, because parsing fills the options and Run reads them after this
    // function has returned.
    auto options = std::make_shared<FLASH_OPTIONS>();
    CLI::App* command = app.add_subcommand("flash", "Burn a firmware image into the simulator");
    command->add_option("IMAGE", options->Image, "raw binary image of the program memory (docs/firmware.md)")
        ->required();
    command->add_option("--version", options->Version, "version of the image, written into the device's hardware "
                                                       "record")
        ->type_name("MAIN.SUB")
        ->required();
    command->add_option("--port", options->Port, "port number N of /dev/ttyACM<N> (default: the first simulator "
                                                 "found on any port)");
    AddSimOptions(command, options->Sim);
    command->footer("The update connects the first simulator it finds (or the one on --port) and needs the port "
                    "alone (no other\n"
                    "program may use it). It takes about 5 s plus 6 ms per 32-byte block.\n"
                    "Example: pulx flash firmware.bin --version 2.5");
    return {command, [options] { return RunFlash(*options); }};
}

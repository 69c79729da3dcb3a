/*
 * Turns command-line options into a SIM_CONFIG for pulx-sim and for a second program that takes
 * some of them under a "--sim-" prefix. One table describes the options; AddSimConfigOptions
 * registers those meant for the program and binds them to the caller's SIM_OPTION_VALUES, which
 * must stay alive until parsing is over. Checks attached to the options refuse bad values during
 * parsing. SimConfigFromOptions runs afterwards, copies the values bound directly to the
 * configuration and converts those kept as text: the record, its layout and the fault names.
 */
#include "sim/sim_options.h"

#include <cctype>

namespace {

// 128 hex digits (spaces, ':' and ',' between them allowed) into the record.
bool ParseRecordHex(const std::string& text, uint8_t record[SIM_RECORD_SIZE])
{
    // count is the number of finished bytes, and high holds the first digit of a byte until its
    // second arrives, or -1. "4A" sets high to 4, then stores 4 x 16 + 10 = 74.
    size_t count = 0;
    int high = -1;
    for (char c : text) {
        // The character functions are undefined for negative values, which a plain char above 127
        // can be.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isspace(u) || c == ':' || c == ',') {
            continue;
        }
        // Once the record is full any further digit is refused, before it could be stored past the
        // end. Trailing separators are still accepted.
        if (!std::isxdigit(u) || count == SIM_RECORD_SIZE) {
            return false;
        }
        const int nibble = std::isdigit(u) ? c - '0' : (std::tolower(u) - 'a' + 10);
        if (high < 0) {
            high = nibble;
        } else {
            record[count++] = static_cast<uint8_t>((high << 4) | nibble);
            high = -1;
        }
    }
    // An odd number of digits leaves high set and fails. After a failure the record may already be
    // partly overwritten.
    return count == SIM_RECORD_SIZE && high < 0;
}

// CLI11 takes the returned text as the error message, and an empty one as acceptance. All
// validators here follow that convention.
const CLI::Validator kNotEmpty([](std::string& text) { return text.empty() ? std::string("empty") : std::string(); },
                               std::string());

// A fault's name; pulx-sim also takes "list".
CLI::Validator FaultName(bool list)
{
    // list is captured by value because the validator runs during parsing, after this function has
    // returned.
    return CLI::Validator(
        [list](std::string& name) {
            uint32_t fault = 0;
            // Only the name is tested here and the fault bit is dropped; SimConfigFromOptions
            // looks it up again.
            if ((list && name == "list") || SimFaultFromName(name.c_str(), &fault)) {
                return std::string();
            }
            return SimUnknownFaultMessage(name);
        },
        std::string());
}

template <typename T> CLI::Option* AddNumber(CLI::App* app, const std::string& name, const char* help, T* target,
                                             long low, long high)
{
    // The number is read as a long and checked against the range before the callback narrows it to
    // T. An entry of 300 for an option limited to 0..255 is therefore refused, not wrapped to 44.
    // The limits passed in must fit T.
    return app
        ->add_option_function<long>(name, [target](const long& value) { *target = static_cast<T>(value); }, help)
        ->check(CLI::Range(low, high));
}

// A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
// need comes in as a parameter.
typedef CLI::Option* (*SIM_OPTION_ADDER)(CLI::App* app, const std::string& name, const char* help,
                                         SIM_OPTION_VALUES& v, SIM_PROGRAM program);

struct SIM_OPTION {
    // Without dashes or prefix, which AddSimConfigOptions puts in front.
    const char* Name;
    // Bit mask of SIM_PROGRAM values, tested with & when the options are added.
    unsigned Programs;
    // May be null, which leaves the option in CLI11's default group.
    const char* Group; // in pulx-sim's help
    const char* Help;
    SIM_OPTION_ADDER Add;
};

const unsigned kBoth = SIM_PROGRAM_SIM | SIM_PROGRAM_TOOL;

// A name may occur twice, as "dir" does, only if the entries share no program: CLI11 throws when
// the same option is added twice to one app.
const SIM_OPTION kOptions[] = {
    {"link", SIM_PROGRAM_SIM, "Port",
     "name under which the port appears (a symbolic link), e.g. /dev/ttyACM9 (as root) or DIR/cu.usbmodem3; "
     "default: ttyACM0 in a fresh temporary directory",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // main reads an empty LinkPath as "not given", so an explicitly empty one is refused
         // here.
         return app->add_option(name, v.Config.LinkPath, help)->check(kNotEmpty);
     }},
    {"dir", SIM_PROGRAM_SIM, "Port", "directory for the link, named <prefix><N> (with --port, --prefix)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return app->add_option(name, v.Dir, help);
     }},
    {"dir", SIM_PROGRAM_TOOL, nullptr,
     "make its port, lock file and DAC calibration file (PULX_DAC<serial>.txt) in this "
     "existing folder, which is kept (default: a fresh temporary folder)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // The folder is checked during parsing, so a missing one is reported as a usage error.
         return app->add_option(name, v.Dir, help)->check(CLI::ExistingDirectory);
     }},
    {"port", SIM_PROGRAM_SIM, "Port", "port number N (default: the lowest free one in DIR)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return AddNumber(app, name, help, &v.Config.PortNumber, -1, 9999);
     }},
    {"prefix", SIM_PROGRAM_SIM, "Port", "link name prefix: ttyACM (default) or cu.usbmodem",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // The prefix is the start of a file name inside the link directory, and a slash would
         // make it point into another one. Both checks on this option must pass.
         const CLI::Validator noSlash(
             [](std::string& text) { return text.find('/') == std::string::npos ? std::string() : "has a '/'"; },
             std::string());
         return app->add_option(name, v.Config.LinkPrefix, help)->check(kNotEmpty)->check(noSlash);
     }},
    {"serial", SIM_PROGRAM_SIM, "Port",
     "serve the existing terminal PATH instead (the device end of a USB gadget serial function, e.g. "
     "/dev/ttyGS0): raw, opened again after each hang-up, each plug a power cycle",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return app->add_option(name, v.Config.SerialPath, help)->check(kNotEmpty);
     }},
    {"bits", kBoth, "Device", "DAC width, 12 or 16 (default 12)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // These are the two widths that SimCodeToMillivolts can convert; for another one it
         // returns 0.
         return app->add_option(name, v.Config.DacBits, help)->check(CLI::IsMember({12, 16}));
     }},
    {"serial-layout", kBoth, "Device", "serial layout of the hardware record, older or newer (default newer)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // Kept as text and turned into a layout by SimConfigFromOptions, which compares it with
         // "older" only. A new layout name must be added there as well.
         return app->add_option(name, v.SerialLayout, help)->check(CLI::IsMember({"older", "newer"}));
     }},
    {"record", SIM_PROGRAM_SIM, "Device", "the 64 bytes of the hardware record as 128 hex digits",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         const CLI::Validator isRecord(
             [](std::string& text) {
                 uint8_t record[SIM_RECORD_SIZE];
                 // Decodes into a scratch array just to test the text; the bytes that count are
                 // decoded later from RecordHex.
                 return ParseRecordHex(text, record) ? std::string() : "not 64 bytes of hex digits";
             },
             std::string());
         return app->add_option(name, v.RecordHex, help)->check(isRecord);
     }},
    {"no-record", kBoth, "Device", "no hardware record: only the legacy query answers",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return app->add_flag(name, v.NoRecord, help);
     }},
    {"legacy-serial", SIM_PROGRAM_SIM, "Device", "7-character serial of the legacy answer (default 1234567)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return app->add_option(name, v.Config.LegacySerial, help);
     }},
    {"isp", SIM_PROGRAM_SIM, "Device",
     "in-system programming on (timer constant 79); default: on when the device has a hardware record",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // The callback runs during parsing, after this lambda has returned. v refers to the
         // caller's object, not to a local, and that is why the capture by reference holds.
         return app->add_flag_callback(name, [&v]() { v.Config.Isp = SIM_ISP_ON; }, help);
     }},
    {"no-isp", SIM_PROGRAM_SIM, "Device", "in-system programming off (timer constant 12)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // Writes the same field as --isp. With neither flag the field keeps its default.
         return app->add_flag_callback(name, [&v]() { v.Config.Isp = SIM_ISP_OFF; }, help);
     }},
    {"fifo-bursts", SIM_PROGRAM_SIM, "Device", "FIFO size in bursts, 1 to 16 (default 2)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return AddNumber(app, name, help, &v.Config.FifoBursts, 1, 16);
     }},
    {"drain-on-stop", SIM_PROGRAM_SIM, "Device", "play out the FIFO on \"S\" before stopping",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return app->add_flag(name, v.Config.DrainOnStop, help);
     }},
    {"link-id", SIM_PROGRAM_SIM, "Device", "third byte of the link-id answer (default 90)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         // The limits are those of a single byte, as the value is sent as one byte of an answer.
         return AddNumber(app, name, help, &v.Config.LinkId, 0, 255);
     }},
    {"fw-return-ms", SIM_PROGRAM_SIM, "Device", "time away after a firmware update, ms (default 1000)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return AddNumber(app, name, help, &v.Config.FirmwareReturnMs, 0, 600000);
     }},
    {"fw-return-port", SIM_PROGRAM_SIM, "Device", "port number to come back under after a firmware update",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return AddNumber(app, name, help, &v.Config.FirmwareReturnPort, -1, 9999);
     }},
    {"unplug-burst", SIM_PROGRAM_SIM, "Device", "burst that the unplug-mid-burst fault cuts (default 2)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return AddNumber(app, name, help, &v.Config.UnplugBurst, 0, 1000000);
     }},
    {"fault-step", kBoth, "Device",
     "update step at which update-silent and update-unplug strike, counted from 0 over record reads and writes "
     "and firmware commands (default 0)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM) {
         return AddNumber(app, name, help, &v.Config.UpdateFaultStep, 0, 1000000);
     }},
    {"fault", kBoth, "Device", "switch a fault on (repeatable)",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM program) {
         const bool list = program == SIM_PROGRAM_SIM;
         // Options that fill a vector normally go on taking the arguments after them. With extra
         // arguments off, each --fault takes one name, and several faults need the option
         // repeated.
         return app->add_option(name, v.Faults, std::string(help) + (list ? "; --fault list lists them" : ""))
             ->allow_extra_args(false)
             ->check(FaultName(list));
     }},
    {"capture", kBoth, "Output", "write what it played as PATH.hea, PATH.dat (WFDB, format 16) and PATH.csv",
     [](CLI::App* app, const std::string& name, const char* help, SIM_OPTION_VALUES& v, SIM_PROGRAM program) {
         // pulx-sim treats an empty path as "no capture", so it refuses an empty argument instead
         // of silently writing nothing. The other program's option accepts one.
         CLI::Option* capture = app->add_option(name, v.Capture, help);
         return program == SIM_PROGRAM_SIM ? capture->check(kNotEmpty) : capture;
     }},
};

} // namespace

// Shared by the parser's check and SimConfigFromOptions, so both report the same text. With two
// faults a and b, asking for x gives "unknown simulator fault 'x' (a, b)".
std::string SimUnknownFaultMessage(const std::string& name)
{
    std::string known;
    for (size_t i = 0; i < SimFaultCount(); ++i) {
        known += std::string(known.empty() ? "" : ", ") + SimFaultName(SimFaultAt(i));
    }
    return "unknown simulator fault '" + name + "' (" + known + ")";
}

void AddSimConfigOptions(CLI::App* app, SIM_PROGRAM program, SIM_OPTION_VALUES& values)
{
    for (const SIM_OPTION& option : kOptions) {
        if ((option.Programs & program) == 0) {
            continue;
        }
        const bool tool = program == SIM_PROGRAM_TOOL;
        // The entry "bits" becomes --bits for pulx-sim and --sim-bits for the other program, where
        // the prefix sets it apart from the program's own options.
        const std::string name = std::string(tool ? "--sim-" : "--") + option.Name;
        const std::string help = (tool ? "virtual simulator: " : "") + std::string(option.Help);
        // The help text lives only for this pass of the loop, so an Add function must hand it to
        // CLI11, which copies it, and not keep the pointer.
        CLI::Option* added = option.Add(app, name, help.c_str(), values, program);
        if (!tool && option.Group != nullptr) {
            added->group(option.Group);
        }
    }
}

bool SimConfigFromOptions(const SIM_OPTION_VALUES& values, SIM_CONFIG* config, std::string& error)
{
    *config = values.Config;
    // NoRecord wins over the layout, and any text other than "older", including none, selects the
    // newer layout.
    config->RecordLayout = values.NoRecord ? SIM_RECORD_NONE
                                           : (values.SerialLayout == "older" ? SIM_RECORD_OLDER : SIM_RECORD_NEWER);
    if (!values.RecordHex.empty()) {
        // Decodes straight into the result, so after a false return *config is partly filled and
        // must not be used.
        if (!ParseRecordHex(values.RecordHex, config->RecordBytes)) {
            error = "the hardware record is not 64 bytes of hex digits";
            return false;
        }
        // Set only once all 64 bytes have been decoded.
        config->UseRecordBytes = true;
    }
    for (const std::string& name : values.Faults) {
        uint32_t fault = 0;
        // "list" fails here like any unknown name, which is why pulx-sim deals with it beforehand.
        if (!SimFaultFromName(name.c_str(), &fault)) {
            error = SimUnknownFaultMessage(name);
            return false;
        }
        // Each fault is a bit added to those already in the copied configuration, so naming one
        // twice changes nothing.
        config->Faults |= fault;
    }
    return true;
}

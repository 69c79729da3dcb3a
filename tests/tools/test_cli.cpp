// The command line itself: help on every command, usage errors as one line.
#include "tool_checks.h"

#include <fstream>
#include <sstream>

namespace {

// The commands listed under "Subcommands:" by pulx --help.
std::vector<std::string> ListedCommands(const std::string& help)
{
    // Collects the first word of each indented line below the heading and stops at the first empty
    // or unindented one. Help must therefore give one line to a command, as a wrapped description
    // would be taken for another name. Without the heading the result is empty.
    std::vector<std::string> names;
    std::istringstream lines(help);
    std::string line;
    bool inList = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Subcommands:", 0) == 0) {
            inList = true;
            continue;
        }
        if (inList) {
            if (line.empty() || line[0] != ' ') {
                break;
            }
            std::istringstream words(line);
            std::string name;
            words >> name;
            names.push_back(name);
        }
    }
    return names;
}

TEST(Cli, HelpListsCommandsAndEveryCommandHasHelp)
{
    const TOOL_RESULT help = RunTool({"--help"});
    ASSERT_TRUE(Succeeded(help));
    const std::vector<std::string> commands = ListedCommands(help.Out);
    for (const char* expected :
         {"annotations", "convert", "demo", "flash", "info", "list", "nst", "play", "preview", "sigamp"}) {
        // The fixed names guard against an empty or shortened list, which the loop below would
        // pass without testing anything. Commands beyond these are allowed and get the same help
        // checks.
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
    }
    for (const std::string& command : commands) {
        const TOOL_RESULT sub = RunTool({command, "--help"});
        EXPECT_TRUE(Succeeded(sub)) << command;
        EXPECT_NE(sub.Out.find("Usage: pulx " + command), std::string::npos) << command << ": " << sub.Out;
        EXPECT_NE(sub.Out.find("Example: pulx " + command), std::string::npos) << command;
    }
}

TEST(Cli, ExamplesNameRecordsThatExist)
{
    // Run from the build tree, where the source tree's relative paths do not
    // lead: the examples name the source tree's records.
    for (const char* command : {"annotations", "info", "play", "preview", "sigamp"}) {
        const TOOL_RESULT help = RunTool({command, "--help"});
        const size_t at = help.Out.find("tests/data/wfdb/");
        ASSERT_NE(at, std::string::npos) << command << ": " << help.Out;
        // The path starts after the last blank before the match, which takes in whatever
        // directories stand in front of tests/. If there is no blank, npos + 1 wraps to 0, the
        // start of the text.
        const size_t begin = help.Out.rfind(' ', at) + 1;
        const std::string path = help.Out.substr(begin, help.Out.find_first_of(" )\n", at) - begin);
        // Examples may name a record with or without .hea. The length test comes first because
        // size() - 4 would wrap around for a shorter path.
        std::ifstream header(path.size() > 4 && path.compare(path.size() - 4, 4, ".hea") == 0 ? path : path + ".hea");
        EXPECT_TRUE(header.good()) << command << ": " << path;
    }
}

TEST(Cli, VersionNamesToolAndLibrary)
{
    const TOOL_RESULT result = RunTool({"--version"});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("pulx 1.0.7.2"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("libpulx 1.0.7.2"), std::string::npos) << result.Out;
}

// The libraries the dynamic loader loaded for a run of the tool (its
// LD_DEBUG=files trace), as one text.
std::string LoadedLibraries(const std::vector<std::string>& args, TOOL_RESULT& result)
{
    setenv("LD_DEBUG", "files", 1);
    result = RunTool(args);
    unsetenv("LD_DEBUG");
    std::string loaded;
    std::istringstream lines(result.Err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("file=") != std::string::npos) {
            loaded += line + "\n";
        }
    }
    return loaded;
}

// Plots and the panel bring their libraries with them: a command that needs
// neither loads neither (the start of every command stays short); a plot
// loads cairo when it draws, and the panel's program its web server.
TEST(Cli, OnlyPlotsLoadCairoAndOnlyThePanelItsWebServer)
{
    CScratchDir scratch;
    struct LOAD_CASE {
        std::vector<std::string> Args;
        bool Cairo;
    };
    const LOAD_CASE cases[] = {
        {{"--version"}, false},
        {{"sigamp", TestData("wfdb/100")}, false},
        {{"preview", TestData("wfdb/100"), "--seconds", "2", "--png", scratch.File("page.png")}, true},
    };
    for (const LOAD_CASE& c : cases) {
        TOOL_RESULT result;
        const std::string loaded = LoadedLibraries(c.Args, result);
        ASSERT_EQ(result.ExitStatus, 0) << c.Args[0] << ": " << result.Err.substr(0, 2000);
        ASSERT_FALSE(loaded.empty()) << "no loader trace for " << c.Args[0];
        EXPECT_EQ(loaded.find("libcairo") != std::string::npos, c.Cairo) << c.Args[0] << ":\n" << loaded;
        EXPECT_EQ(loaded.find("httplib"), std::string::npos) << c.Args[0] << ":\n" << loaded;
        EXPECT_EQ(loaded.find("libssl"), std::string::npos) << c.Args[0] << ":\n" << loaded;
    }
}

// These errors are found before any record is opened or played, and standard error must hold one
// line, not the whole help text.
TEST(Cli, UsageErrorsAreOneLineWithStatusTwo)
{
    EXPECT_TRUE(FailedWithOneLine(RunTool({}), 2, "subcommand is required"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"frobnicate"}), 2, "unknown command 'frobnicate'"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview"}), 2, "pulx preview --help"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "atlas:ANE20000", "--bogus"}), 2, "--bogus"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "atlas:ANE20000", "--start", "x"}), 2, "--start"));
}

} // namespace

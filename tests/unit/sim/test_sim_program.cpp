// pulx-sim as a program: first line the device's path, counters and capture
// on SIGINT or SIGTERM, exit status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulated.h"
#include "sim/sim_port.h"
#include "sim/sim_protocol.h"
#include "unit/build_tree.h"
#include "unit/sim/sim_test_util.h"

// Runs pulx-sim as a child process and judges it by its output, its exit status, the port it
// publishes and the files it leaves. CProgram spawns it directly with a pipe on its standard
// output; CSimProgram starts it through a shell and learns the process id from the first line. In
// both, the port's path has to be read from the output before a client can open it. A test then
// acts as host, closes its end, signals the program and checks the remaining output after the
// exit. Tests are skipped when the program has not been built.
extern char** environ;

using simtest::BYTES;

namespace {

// The program is built beside this test: <build>/sim/pulx-sim for
// <build>/tests/unit_sim.
std::string ProgramPath()
{
    // readlink adds no terminator and cuts off silently; the length it returns is what bounds the
    // string below.
    char self[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return "";
    }
    std::string path(self, static_cast<size_t>(length));
    // The first round takes off the test's own name, the second its directory:
    // <build>/tests/unit_sim becomes <build>/tests and then <build>.
    for (int up = 0; up < 2; ++up) {
        path = path.substr(0, path.find_last_of('/'));
    }
    path += "/sim/pulx-sim";
    // An empty result means there is no program to run, and callers skip their test on it.
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

class CProgram {
public:
    ~CProgram()
    {
        // Reached with a live child when an assertion ended the test early. Killing and reaping it
        // here keeps the simulator from outliving the test.
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Out >= 0) {
            close(m_Out);
        }
    }

    bool Spawn(const std::vector<std::string>& args)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        int rc = SpawnBuiltProgram(&m_Pid, args, &actions, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        m_Out = pipeEnds[0];
        return rc == 0;
    }

    // Output up to the first newline, waiting at most timeoutMs.
    std::string FirstLine(int timeoutMs)
    {
        // The time limit holds for each read, so a line that arrives in pieces may take longer in
        // total. What was read stays in m_Text and is part of Text() later.
        while (m_Text.find('\n') == std::string::npos && ReadSome(timeoutMs)) {
        }
        return m_Text.substr(0, m_Text.find('\n'));
    }

    // Waits for the exit and returns the status; the output is in Text().
    int Wait()
    {
        while (ReadSome(kWaitMs)) {
        }
        int status = 0;
        waitpid(m_Pid, &status, 0);
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int number) { kill(m_Pid, number); }
    const std::string& Text() const { return m_Text; }

private:
    // Appends one chunk to m_Text. False stands for a time-out, an error or end of file alike, and
    // callers stop reading on it.
    bool ReadSome(int timeoutMs)
    {
        pollfd p = {m_Out, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[4096];
        ssize_t n = read(m_Out, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        m_Text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Text;
};

// The parameter is the signal that ends the program, so the whole test runs once for SIGINT and
// once for SIGTERM.
class ProgramTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        m_Program = ProgramPath();
        if (m_Program.empty()) {
            GTEST_SKIP() << "pulx-sim is not built beside the tests";
        }
    }
    std::string m_Program;
};

TEST_P(ProgramTest, PrintsItsPathRunsUntilASignalThenCountersAndCapture)
{
    CSimTempDir dir;
    std::string capture = dir.Path() + "/played";
    // A symbolic link where the capture goes is replaced, not written through.
    const std::string target = dir.Path() + "/precious";
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), (capture + ".dat").c_str()), 0);
    CProgram program;
    ASSERT_TRUE(program.Spawn({m_Program, "--dir", dir.Path(), "--port", "2", "--bits", "16",
                               "--fault", "short-legacy", "--drain-on-stop", "--capture", capture}));
    std::string path = program.FirstLine(kWaitMs);
    ASSERT_EQ(path, dir.Path() + "/ttyACM2");

    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(path));
    EXPECT_EQ(client.Ask({0xAA}, 5), (BYTES{'P', 'U', '2', '0', 0}));
    EXPECT_EQ(client.Ask({'U'}, 17).size(), 17u) << "the fault from the command line";
    EXPECT_TRUE(client.Read(2, 300).empty()) << "the legacy answer is short";
    client.Write(simtest::OutputStart(1000, true));
    uint8_t counter = 0;
    uint64_t frame = 0;
    client.Write(simtest::MakeBurst(&counter, 16, &frame, [](uint64_t f, uint16_t codes[8]) {
        simtest::RampCodes(f, 16, codes);
    }));
    EXPECT_EQ(client.Read(2).size(), 2u) << "a request";
    // "S" plays out what the device holds (--drain-on-stop) and is answered
    // once the last of the 150 frames has played.
    client.Write({'S'});
    EXPECT_EQ(client.Read(SIM_STATUS_SIZE).size(), SIM_STATUS_SIZE) << "the stop's status";
    client.Close();

    program.Signal(GetParam());
    EXPECT_EQ(program.Wait(), 0);
    const std::string& text = program.Text();
    EXPECT_NE(text.find("frames played: 150\n"), std::string::npos) << text;
    EXPECT_NE(text.find("counter gaps: 0\n"), std::string::npos);
    EXPECT_NE(text.find("measured rate:"), std::string::npos);
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "the link is gone";

    std::ifstream header(capture + ".hea");
    std::string first;
    std::getline(header, first);
    EXPECT_EQ(first, "played 8 1000 150");
    std::ifstream data(capture + ".dat", std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(data.tellg()), 150 * 8 * 2);
    std::ifstream csv(capture + ".csv");
    size_t lines = 0;
    for (std::string line; std::getline(csv, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, 151u);
    std::ifstream kept(target);
    std::string keptText;
    std::getline(kept, keptText);
    EXPECT_EQ(keptText, "keep me");
    struct stat info;
    ASSERT_EQ(lstat((capture + ".dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    unlink(target.c_str());
    for (const char* suffix : {".hea", ".dat", ".csv"}) {
        unlink((capture + suffix).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramTest, ::testing::Values(SIGINT, SIGTERM));

TEST(ProgramOptions, HelpVersionAndBadOptions)
{
    std::string program = ProgramPath();
    if (program.empty()) {
        GTEST_SKIP() << "pulx-sim is not built beside the tests";
    }
    struct {
        std::vector<std::string> Args;
        int Status;
        const char* Output;
    } cases[] = {
        {{"--help"}, 0, "Usage: pulx-sim"},
        {{"--version"}, 0, "pulx-sim 1.0.7.2\n"},
        {{"--fault", "list"}, 0, "unplug-mid-burst\n"},
        {{"--bits", "14"}, 2, ""},
        {{"--fault", "no-such-fault"}, 2, ""},
        {{"--record", "1255aa"}, 2, ""},
        {{"--frobnicate"}, 2, ""},
    };
    for (const auto& c : cases) {
        CProgram run;
        std::vector<std::string> args = {program};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        ASSERT_TRUE(run.Spawn(args));
        EXPECT_EQ(run.Wait(), c.Status) << c.Args[0];
        EXPECT_NE(run.Text().find(c.Output), std::string::npos) << c.Args[0];
    }
}

} // namespace

// ---- Pulx-sim's options for the port and the device, each seen from the host's
// side of the port the program publishes: where the link appears, the
// hardware record and legacy answer it gives, its FIFO and its timer
// constant.

namespace {

// Asks for the 64-byte hardware record, which begins with the same three bytes as the request.
const BYTES kRecordRead = {0x12, 0x55, 0xAA, 0x00, 0x00};

std::string SimProgram()
{
    return BuildTreePath("sim/pulx-sim");
}

// pulx-sim started through the shell, which prints its own process id and
// then becomes the program: the first line is the id, the second the port.
class CSimProgram {
public:
    explicit CSimProgram(const std::vector<std::string>& options)
    {
        std::string command = "echo $$; exec " + EmulatorShellPrefix() + "'" + SimProgram() + "'";
        for (const std::string& option : options) {
            command += " '" + option + "'";
        }
        m_Pipe = popen(command.c_str(), "r");
        if (m_Pipe == nullptr) {
            return;
        }
        m_Pid = static_cast<pid_t>(std::atol(Line().c_str()));
        m_Port = Line();
    }
    ~CSimProgram()
    {
        if (m_Pipe != nullptr) {
            Stop(SIGKILL);
        }
    }
    const std::string& Port() const { return m_Port; }

    // Signals the program, reads the rest of its output and returns its
    // exit status (-1 when it did not exit normally).
    int Stop(int signalNumber = SIGTERM)
    {
        if (m_Pid > 0) {
            kill(m_Pid, signalNumber);
        }
        // Line returns an empty string both at the end of the output and for a blank line, so
        // m_Rest holds the lines up to whichever comes first.
        for (std::string line = Line(); !line.empty(); line = Line()) {
            m_Rest += line + "\n";
        }
        // pclose waits for the process. As the shell was replaced through exec, this is the
        // program's own status.
        int status = pclose(m_Pipe);
        m_Pipe = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Rest() const { return m_Rest; }

private:
    std::string Line()
    {
        // A line of more than 511 characters would come back in several pieces.
        char buffer[512];
        if (m_Pipe == nullptr || std::fgets(buffer, sizeof buffer, m_Pipe) == nullptr) {
            return "";
        }
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }

    FILE* m_Pipe = nullptr;
    pid_t m_Pid = -1;
    std::string m_Port;
    std::string m_Rest;
};

// Uses lstat, so a link that outlived its terminal is still reported. A check that follows links
// would miss it.
bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

class ProgramLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The check is made in the fixture so that the tests built on it, the parameterized ones
        // included, are skipped together.
        if (access(SimProgram().c_str(), X_OK) != 0) {
            GTEST_SKIP() << "pulx-sim is not built beside the tests";
        }
        ASSERT_FALSE(m_Dir.Path().empty());
    }
    CSimTempDir m_Dir;
};

TEST_F(ProgramLinkTest, WithoutLinkOptionsThePortIsInAFreshDirectoryThatGoesAtExit)
{
    CSimProgram program({});
    const std::string port = program.Port();
    // Splitting at the last slash gives the link's name here and the directory the program made
    // for itself below.
    ASSERT_EQ(port.substr(port.rfind('/') + 1), "ttyACM0");
    const std::string dir = port.substr(0, port.rfind('/'));
    ASSERT_NE(dir, m_Dir.Path());
    struct stat info;
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // The mask covers the permission bits of group and others, and none of them may be set.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the temporary directory is open to others";
    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(port));
    EXPECT_EQ(client.Ask({0xAA}, 5), (BYTES{'P', 'U', '2', '0', 0}));
    client.Close();
    EXPECT_EQ(program.Stop(SIGINT), 0);
    EXPECT_FALSE(Exists(port));
    EXPECT_FALSE(Exists(dir)) << "the temporary directory is left behind";
}

TEST_F(ProgramLinkTest, LinkOptionIsTheWholeName)
{
    const std::string link = m_Dir.Path() + "/cu.usbmodem11";
    CSimProgram program({"--link", link});
    EXPECT_EQ(program.Port(), link);
    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(link));
    EXPECT_EQ(client.Ask({0xAA}, 5), (BYTES{'P', 'U', '2', '0', 0}));
    client.Close();
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_FALSE(Exists(link));
}

// Cases of a table are named, and print, by their Name.
struct CaseName {
    // A template because the suites below pass two different case types. GoogleTest needs the
    // names to be unique and made of letters, digits and underscores.
    template <typename INFO>
    std::string operator()(const INFO& info) const
    {
        return info.param.Name;
    }
};

struct IDENTITY_CASE {
    const char* Name;
    std::vector<std::string> Options;
    BYTES Record;     // the answer to the record read; empty: none
    BYTES LegacyTail; // bytes 11 to 17 of the 19-byte legacy answer
};

// Builds the expected record with the simulator's own function. The test thus shows that the
// options select the right layout and bits, not that the layout itself is right.
BYTES Built(SIM_RECORD_LAYOUT layout, int bits)
{
    BYTES record(SIM_RECORD_SIZE);
    SimBuildRecord(layout, bits, record.data());
    return record;
}

BYTES GivenRecord()
{
    BYTES record(SIM_RECORD_SIZE);
    // Gives 64 different values, so a shifted or swapped byte shows. The cast wraps at 256: index
    // 40 gives 281, stored as 25.
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // The first three bytes are fixed afterwards, since a record has to begin with them.
    record[0] = 0x12;
    record[1] = 0x55;
    record[2] = 0xAA;
    return record;
}

std::string Hex(const BYTES& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        // Always two digits, so 64 bytes make 128 characters; the third place in pair is for the
        // terminator.
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The digits expected when --legacy-serial is not given. It must stay above the table, which
// copies it while the file's globals are initialized in order.
const BYTES kDefaultLegacy = {'1', '2', '3', '4', '5', '6', '7'};

// The second row gives no --bits and expects a 12-bit record, so it checks that default as well.
// The last row expects no record at all, but still a legacy answer with the given digits.
const IDENTITY_CASE kIdentityCases[] = {
    {"OlderLayout16Bit", {"--serial-layout", "older", "--bits", "16"}, Built(SIM_RECORD_OLDER, 16), kDefaultLegacy},
    {"NewerLayout", {"--serial-layout", "newer"}, Built(SIM_RECORD_NEWER, 12), kDefaultLegacy},
    {"GivenRecordBytes", {"--record", Hex(GivenRecord())}, GivenRecord(), kDefaultLegacy},
    {"NoRecordLegacySerial", {"--no-record", "--legacy-serial", "7654321"}, {}, {'7', '6', '5', '4', '3', '2', '1'}},
};

// GoogleTest finds this through the type's namespace and prints the case's name in place of its
// raw bytes.
void PrintTo(const IDENTITY_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

// Takes the fixture from ProgramLinkTest and adds only the parameter, so there is one Test base.
class ProgramIdentity : public ProgramLinkTest, public ::testing::WithParamInterface<IDENTITY_CASE> {};

TEST_P(ProgramIdentity, RecordAndLegacyAnswer)
{
    const IDENTITY_CASE& c = GetParam();
    std::vector<std::string> options = {"--dir", m_Dir.Path()};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    CSimProgram program(options);
    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(program.Port())) << program.Port();
    EXPECT_EQ(client.Ask(kRecordRead, 64, c.Record.empty() ? 600 : kWaitMs), c.Record);
    const BYTES legacy = client.Ask({'U'}, 19);
    ASSERT_EQ(legacy.size(), 19u);
    EXPECT_EQ(BYTES(legacy.begin() + 11, legacy.begin() + 18), c.LegacyTail);
    client.Close();
    EXPECT_EQ(program.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, ProgramIdentity, ::testing::ValuesIn(kIdentityCases), CaseName());

// At 100 frames per second a 12-bit burst plays for 2.5 s: after the host's
// first burst, every request that comes sooner is room for one more whole
// burst in the FIFO. The timer constant
// shows in the rate the device derives from the host's reload value.
struct PACING_CASE {
    const char* Name;
    std::vector<std::string> Options;
    // One less than the bursts the FIFO holds, as the first burst is sent unasked: 3 bursts give 2
    // requests, 1 burst gives none.
    int QuickRequests;
    const char* NominalRate;
};

// Read together, the rows show how the options combine: --no-record alone changes the rate just as
// --no-isp does, and an explicit --isp brings it back to 100.000 even without a record. The
// default of one quick request stands for a FIFO of two bursts.
const PACING_CASE kPacingCases[] = {
    {"Defaults", {}, 1, "nominal rate: 100.000 frames/s"},
    {"ThreeBurstsWithoutIsp", {"--fifo-bursts", "3", "--no-isp"}, 2, "nominal rate: 100.112 frames/s"},
    {"OneBurstNoRecordWithIsp", {"--fifo-bursts", "1", "--no-record", "--isp"}, 0, "nominal rate: 100.000 frames/s"},
    {"NoRecordWithoutIsp", {"--no-record"}, 1, "nominal rate: 100.112 frames/s"},
};

void PrintTo(const PACING_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

class ProgramPacing : public ProgramLinkTest, public ::testing::WithParamInterface<PACING_CASE> {};

TEST_P(ProgramPacing, FifoAndTimerConstant)
{
    const PACING_CASE& c = GetParam();
    std::vector<std::string> options = {"--dir", m_Dir.Path()};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    CSimProgram program(options);
    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(program.Port())) << program.Port();
    client.Write(simtest::OutputStart(100, true));
    uint8_t counter = 0;
    uint64_t frame = 0;
    auto sendBurst = [&] {
        client.Write(simtest::MakeBurst(&counter, 12, &frame, [](uint64_t f, uint16_t codes[8]) {
            simtest::RampCodes(f, 12, codes);
        }));
    };
    sendBurst(); // the host's first burst comes unasked
    // A quick request comes as soon as the device has taken the burst; the
    // next one only after a burst has played (2.5 s): 2 s tells them apart
    // with the most room for a busy machine.
    int requests = 0;
    for (BYTES note = client.Read(2, 2000); note.size() == 2 && note[0] == 'N'; note = client.Read(2, 2000)) {
        ++requests;
        sendBurst();
    }
    EXPECT_EQ(requests, c.QuickRequests);
    client.Write({'S'});
    EXPECT_EQ(client.Read(15).size(), 15u) << "the stop is answered";
    client.Close();
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_NE(program.Rest().find(c.NominalRate), std::string::npos) << program.Rest();
    EXPECT_NE(program.Rest().find("counter gaps: 0\n"), std::string::npos) << program.Rest();
}

INSTANTIATE_TEST_SUITE_P(Options, ProgramPacing, ::testing::ValuesIn(kPacingCases), CaseName());

} // namespace

// pulx-sim's options for the port and the device, each seen from the host's
// side of the port the program publishes: where the link appears, the
// hardware record and legacy answer it gives, its FIFO and its timer
// constant.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_port.h"
#include "sim/sim_protocol.h"
#include "unit/build_tree.h"
#include "unit/sim/sim_test_util.h"

using simtest::BYTES;

namespace {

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
        std::string command = "echo $$; exec '" + SimProgram() + "'";
        for (const std::string& option : options)
            command += " '" + option + "'";
        m_Pipe = popen(command.c_str(), "r");
        if (m_Pipe == nullptr)
            return;
        m_Pid = static_cast<pid_t>(std::atol(Line().c_str()));
        m_Port = Line();
    }
    ~CSimProgram()
    {
        if (m_Pipe != nullptr)
            Stop(SIGKILL);
    }
    const std::string& Port() const { return m_Port; }

    // Signals the program, reads the rest of its output and returns its
    // exit status (-1 when it did not exit normally).
    int Stop(int signalNumber = SIGTERM)
    {
        if (m_Pid > 0)
            kill(m_Pid, signalNumber);
        for (std::string line = Line(); !line.empty(); line = Line())
            m_Rest += line + "\n";
        int status = pclose(m_Pipe);
        m_Pipe = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Rest() const { return m_Rest; }

private:
    std::string Line()
    {
        char buffer[512];
        if (m_Pipe == nullptr || std::fgets(buffer, sizeof buffer, m_Pipe) == nullptr)
            return "";
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }

    FILE* m_Pipe = nullptr;
    pid_t m_Pid = -1;
    std::string m_Port;
    std::string m_Rest;
};

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

class AuditProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(SimProgram().c_str(), X_OK) != 0) {
            GTEST_SKIP() << "pulx-sim is not built beside the tests";
        }
        ASSERT_FALSE(m_Dir.Path().empty());
    }
    CSimTempDir m_Dir;
};

TEST_F(AuditProgramTest, WithoutLinkOptionsThePortIsInAFreshDirectoryThatGoesAtExit)
{
    CSimProgram program({});
    const std::string port = program.Port();
    ASSERT_EQ(port.substr(port.rfind('/') + 1), "ttyACM0");
    const std::string dir = port.substr(0, port.rfind('/'));
    ASSERT_NE(dir, m_Dir.Path());
    struct stat info;
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the temporary directory is open to others";
    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(port));
    EXPECT_EQ(client.Ask({0xAA}, 5), (BYTES{'P', 'U', '2', '0', 0}));
    client.Close();
    EXPECT_EQ(program.Stop(SIGINT), 0);
    EXPECT_FALSE(Exists(port));
    EXPECT_FALSE(Exists(dir)) << "the temporary directory is left behind";
}

TEST_F(AuditProgramTest, LinkOptionIsTheWholeName)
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

BYTES Built(SIM_RECORD_LAYOUT layout, int bits)
{
    BYTES record(SIM_RECORD_SIZE);
    SimBuildRecord(layout, bits, record.data());
    return record;
}

BYTES GivenRecord()
{
    BYTES record(SIM_RECORD_SIZE);
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>(i * 7 + 1);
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
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

const BYTES kDefaultLegacy = {'1', '2', '3', '4', '5', '6', '7'};

const IDENTITY_CASE kIdentityCases[] = {
    {"OlderLayout16Bit", {"--serial-layout", "older", "--bits", "16"}, Built(SIM_RECORD_OLDER, 16), kDefaultLegacy},
    {"NewerLayout", {"--serial-layout", "newer"}, Built(SIM_RECORD_NEWER, 12), kDefaultLegacy},
    {"GivenRecordBytes", {"--record", Hex(GivenRecord())}, GivenRecord(), kDefaultLegacy},
    {"NoRecordLegacySerial", {"--no-record", "--legacy-serial", "7654321"}, {}, {'7', '6', '5', '4', '3', '2', '1'}},
};

void PrintTo(const IDENTITY_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

class AuditProgramIdentity : public AuditProgramTest, public ::testing::WithParamInterface<IDENTITY_CASE> {};

TEST_P(AuditProgramIdentity, RecordAndLegacyAnswer)
{
    const IDENTITY_CASE& c = GetParam();
    std::vector<std::string> options = {"--dir", m_Dir.Path()};
    options.insert(options.end(), c.Options.begin(), c.Options.end());
    CSimProgram program(options);
    simtest::CRawClient client;
    ASSERT_TRUE(client.Open(program.Port())) << program.Port();
    EXPECT_EQ(client.Ask(kRecordRead, 64, c.Record.empty() ? 600 : 2000), c.Record);
    const BYTES legacy = client.Ask({'U'}, 19, 1000);
    ASSERT_EQ(legacy.size(), 19u);
    EXPECT_EQ(BYTES(legacy.begin() + 11, legacy.begin() + 18), c.LegacyTail);
    client.Close();
    EXPECT_EQ(program.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, AuditProgramIdentity, ::testing::ValuesIn(kIdentityCases), CaseName());

// At 100 frames per second a 12-bit burst plays for 2.5 s: after the host's
// first burst, every request that comes sooner is room for one more whole
// burst in the FIFO. The timer constant
// shows in the rate the device derives from the host's reload value.
struct PACING_CASE {
    const char* Name;
    std::vector<std::string> Options;
    int QuickRequests;
    const char* NominalRate;
};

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

class AuditProgramPacing : public AuditProgramTest, public ::testing::WithParamInterface<PACING_CASE> {};

TEST_P(AuditProgramPacing, FifoAndTimerConstant)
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
    int requests = 0;
    for (BYTES note = client.Read(2, 1500); note.size() == 2 && note[0] == 'N'; note = client.Read(2, 1000)) {
        ++requests;
        sendBurst();
    }
    EXPECT_EQ(requests, c.QuickRequests);
    client.Write({'S'});
    EXPECT_EQ(client.Read(15, 1000).size(), 15u) << "the stop is answered";
    client.Close();
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_NE(program.Rest().find(c.NominalRate), std::string::npos) << program.Rest();
    EXPECT_NE(program.Rest().find("counter gaps: 0\n"), std::string::npos) << program.Rest();
}

INSTANTIATE_TEST_SUITE_P(Options, AuditProgramPacing, ::testing::ValuesIn(kPacingCases), CaseName());

} // namespace

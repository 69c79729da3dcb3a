// Exit statuses over every command: 2 for a command line that is wrong
// whatever the files hold (an option's value that cannot be valid, a name
// the tool does not know, a file name of the wrong kind for its option), 1
// for work that fails (a file missing or unreadable, a record too short for
// the window, a signal the record does not have, no device).
#include "tool_checks.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

struct STATUS_CASE {
    std::vector<std::string> Args; // "DATA/..." names a test data file, "DIR/..." one of the scratch folder
    int Status;
    const char* Fragment;
};

void PrintTo(const STATUS_CASE& input, std::ostream* out)
{
    for (const std::string& arg : input.Args) {
        *out << arg << ' ';
    }
}

class ExitStatus : public ::testing::TestWithParam<STATUS_CASE> {};

TEST_P(ExitStatus, OneLineWithTheStatusOfItsKind)
{
    CScratchDir dir;
    std::ofstream(dir.File("fw.bin"), std::ios::binary) << std::string(64, 'x');
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().Args) {
        if (arg.rfind("DATA/", 0) == 0) {
            args.push_back(TestData(arg.substr(5)));
        } else if (arg.rfind("DIR/", 0) == 0) {
            args.push_back(dir.File(arg.substr(4)));
        } else {
            args.push_back(arg);
        }
    }
    EXPECT_TRUE(FailedWithOneLine(RunTool(args, std::string(), 20000), GetParam().Status, GetParam().Fragment));
}

INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, ExitStatus,
    ::testing::Values(
        STATUS_CASE{{"preview", "atlas:ANE20000", "--seconds", "-1"}, 2, "--seconds must be more than 0"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--start", "-1"}, 2, "--start must not be negative"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--seconds", "s0"}, 2, "--seconds must be more than 0"},
        STATUS_CASE{{"preview", "DATA/wfdb/100", "--map", "0=V7"}, 2, "'V7' is not an output"},
        STATUS_CASE{{"preview", "DATA/wfdb/100", "--map", "=II"}, 2, "--map takes SIGNAL=LEAD"},
        STATUS_CASE{{"preview", "DATA/loaders/aha_1001.txt", "--map", "0=I"}, 2, "--map applies to WFDB records"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--png", "x.jpg"}, 2, "--png needs a file name ending in .png"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--svg", "x.png"}, 2, "--svg needs a file name ending in .svg"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--speed", "0"}, 2, "--speed and --gain must be positive"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--gain", "0"}, 2, "--speed and --gain must be positive"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--gain", "1e6"}, 2, "at most 1000 mm/s and 40 mm/mV"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "--speed", "x"}, 2, "--speed"},
        STATUS_CASE{{"preview", "DATA/wfdb/100", "--format", "wav"}, 2, "unknown format 'wav'"},
        STATUS_CASE{{"preview", "sine:abc:1"}, 2, "frequency 'abc' of 'sine:abc:1' is not a number"},
        STATUS_CASE{{"preview", "tri-pulse:5:1"}, 2, "takes the form tri-pulse:MS:HZ:MV"},
        STATUS_CASE{{"preview", "atlas:ANE20000", "-a", "atr"}, 2, "-a applies to WFDB records"},
        STATUS_CASE{{"play", "atlas:ANE20000", "--seconds", "-1", "--sim"}, 2, "--seconds must not be negative"},
        STATUS_CASE{{"play", "atlas:ANE20000", "--start", "-1", "--sim"}, 2, "--start must not be negative"},
        STATUS_CASE{{"play", "DATA/wfdb/100", "--map", "0=V7", "--sim"}, 2, "'V7' is not an output"},
        STATUS_CASE{{"play", "atlas:NOPE", "--sim"}, 2, "no atlas record 'NOPE'"},
        STATUS_CASE{{"play", "sine:5:x", "--sim"}, 2, "amplitude 'x'"},
        STATUS_CASE{{"play", "atlas:ANE20000", "--noise", "BL", "--noise", "NOPE", "--sim"}, 2,
                    "no atlas noise 'NOPE'"},
        STATUS_CASE{{"play", "atlas:ANE20000", "--sim", "--sim-fault", "sneeze"}, 2,
                    "unknown simulator fault 'sneeze'"},
        STATUS_CASE{{"annotations", "DATA/wfdb/100", "--start", "-2"}, 2, "--start must not be negative"},
        STATUS_CASE{{"annotations", "DATA/wfdb/100", "--start", "5", "--stop", "4"}, 2,
                    "--stop 4 is not after --start 5"},
        STATUS_CASE{{"convert", "wav", "DATA/wfdb/100.hea", "DIR/o"}, 2, "unknown conversion 'wav'"},
        STATUS_CASE{{"convert", "edf", "DIR/missing.txt", "DIR/o"}, 2, "the edf converter reads files named *.edf"},
        STATUS_CASE{{"demo", "--seconds", "-1"}, 2, "--seconds must be more than 0"},
        STATUS_CASE{{"demo", "--png", "DIR/demo.jpg"}, 2, "--png needs"},
        STATUS_CASE{{"flash", "DIR/fw.bin", "--version", "1.x"}, 2, "--version takes MAIN.SUB"},
        STATUS_CASE{{"flash", "DIR/fw.bin", "--version", "1.0", "--port", "x"}, 2, "--port"},
        STATUS_CASE{{"nst", "--signal", "DATA/wfdb/100", "--noise", "DATA/wfdb/100", "--out", "DIR/"}, 2,
                    "--out needs a record path"},
        STATUS_CASE{{"sigamp", "DATA/wfdb/100", "-n", "0"}, 2, "--measurements: Value 0 not in range 1 to 300"},
        STATUS_CASE{{"sigamp", "DATA/wfdb/100", "--start", "-1"}, 2, "--start must not be negative"},
        STATUS_CASE{{"sigamp", "DATA/wfdb/100", "--start", "2", "--stop", "1"}, 2, "--stop 1 is not after"},
        STATUS_CASE{{"sigamp", "DATA/wfdb/100", "-a", "atr", "--rms"}, 2, "excludes"},
        STATUS_CASE{{"info", "DATA/wfdb/100", "--timeout", "10"}, 2, "--timeout applies to the device"}));

INSTANTIATE_TEST_SUITE_P(
    FailingWork, ExitStatus,
    ::testing::Values(
        STATUS_CASE{{"preview", "DIR/none.hea"}, 1, "No such file or directory"},
        STATUS_CASE{{"preview", "DIR/none.txt"}, 1, "No such file or directory"},
        STATUS_CASE{{"preview", "DIR/none"}, 1, "No such file or directory"},
        STATUS_CASE{{"preview", "DIR/fw.bin"}, 1, "cannot tell the kind"},
        STATUS_CASE{{"preview", "DATA/wfdb/100", "--map", "5=II"}, 1, "record '100' has no signal '5'"},
        STATUS_CASE{{"preview", "DATA/wfdb/100", "--start", "40:00"}, 1, "nothing to preview"},
        STATUS_CASE{{"preview", "DATA/wfdb/100", "-a", "qrs", "--png", "DIR/p.png"}, 1, "cannot open"},
        STATUS_CASE{{"play", "atlas:ANE20000", "--start", "12", "--sim"}, 1, "is beyond the end of 'ANE20000'"},
        // A port that does not exist (status 1) is Play.BadInput's: it looks
        // at the real /dev/ttyACM97 and so holds the ports' lock.
        STATUS_CASE{{"annotations", "DIR/none"}, 1, "No such file or directory"},
        STATUS_CASE{{"convert", "aha", "DIR/missing.txt", "DIR/o"}, 1, "cannot open"},
        STATUS_CASE{{"flash", "DIR/none.bin", "--version", "1.0"}, 1, "cannot open"},
        STATUS_CASE{{"sigamp", "DATA/wfdb/100", "-a", "qrs"}, 1, "cannot open"},
        STATUS_CASE{{"info", "DIR/none"}, 1, "No such file or directory"}));

TEST(TextRecords, TheMakersFormatIsRecognisedByItsContent)
{
    // The maker's format has no extension of its own: as ".txt" it is told
    // from AHA text by its preamble (rate, samples per lead, "start").
    const TOOL_RESULT maker = RunTool({"preview", TestData("loaders/nordavik_demo.txt"), "--seconds", "1"});
    ASSERT_TRUE(Succeeded(maker));
    CSV_TABLE table;
    ASSERT_TRUE(ParseCsv(maker.Out, table));
    ASSERT_EQ(table.Rows.size(), 250u); // 250 Hz
    const TOOL_RESULT named = RunTool({"preview", TestData("loaders/nordavik_demo.txt"), "--seconds", "1",
                                       "--format", "nordavik"});
    ASSERT_TRUE(Succeeded(named));
    CSV_TABLE byOption;
    ASSERT_TRUE(ParseCsv(named.Out, byOption));
    EXPECT_EQ(table.Rows, byOption.Rows);
    double largest = 0;
    for (const auto& row : table.Rows) {
        largest = std::max(largest, std::fabs(row[size_t(ColumnOf(table, "I"))]));
    }
    EXPECT_GT(largest, 0.1); // its lead I peaks at 120 uV; read as AHA text it was all 0

    // AHA text still loads as AHA text; the option overrides the content
    // (the preamble's lines hold fewer than two values: nothing is stored).
    EXPECT_TRUE(Succeeded(RunTool({"preview", TestData("loaders/aha_1001.txt"), "--csv", "/dev/null"})));
    const TOOL_RESULT forced = RunTool({"preview", TestData("loaders/nordavik_demo.txt"), "--format", "aha"});
    ASSERT_TRUE(Succeeded(forced));
    CSV_TABLE asAha;
    ASSERT_TRUE(ParseCsv(forced.Out, asAha));
    for (const auto& row : asAha.Rows) {
        ASSERT_EQ(row[size_t(ColumnOf(asAha, "I"))], 0.0);
    }

    // Text of neither kind is refused with the way out.
    CScratchDir dir;
    std::ofstream(dir.File("notes.txt")) << "shopping list\neggs\n";
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", dir.File("notes.txt")}), 1,
                                  "is neither AHA text (lines 'value, value') nor the maker's format"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", dir.File("notes.txt"), "--sim"}), 1, "give --format"));
}

} // namespace

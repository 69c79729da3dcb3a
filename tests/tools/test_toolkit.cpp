// The toolkit subcommands: convert (and the others as the toolkit grows).
#include "tool_checks.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// An AHA record in its text form: value, value, quoted beat label.
void WriteAhaText(const std::string& path, int lines)
{
    // Binary mode keeps the "\r\n" below as written on platforms that translate line ends.
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) {
        // The first value climbs from 0 to 49 * 4 = 196 and the second falls from 0 to -24 * 8 =
        // -192, then each starts over. Every 250th line carries the label N, so 500 lines hold two
        // beats. Tests that check sizes or amplitudes depend on these numbers.
        file << "  " << (i % 50) * 4 << ",  " << -(i % 25) * 8 << ",\"" << (i % 250 == 0 ? 'N' : ' ') << "\r\n";
    }
}

TEST(Convert, AhaTextBecomesAWfdbRecordThatPlays)
{
    CScratchDir dir;
    WriteAhaText(dir.File("1201.txt"), 500);
    // The test creates neither "out" nor "out/records", so the converter has to make the nested
    // folder itself.
    const TOOL_RESULT result = RunTool({"convert", "aha", dir.File("1201.txt"), dir.File("out/records")});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_EQ(result.Out, "record 1201: " + dir.File("out/records") + "/1201.hea and " + dir.File("out/records") +
                              "/1201.dat\n");
    const std::string header = ReadWholeFile(dir.File("out/records/1201.hea"));
    EXPECT_EQ(header.rfind("1201 2 250 500", 0), 0u) << header;
    // A frame is two 12-bit samples packed into three bytes, hence 500 * 3 = 1500 bytes.
    EXPECT_EQ(ReadWholeFile(dir.File("out/records/1201.dat")).size(), 500u * 3);

    // The record it wrote reads back through the library: 400 units per mV.
    const TOOL_RESULT preview = RunTool({"preview", dir.File("out/records/1201"), "--seconds", "2"});
    ASSERT_TRUE(Succeeded(preview));
    CSV_TABLE table;
    ASSERT_TRUE(ParseCsv(preview.Out, table));
    // Two seconds at 250 Hz give 500 rows, the whole record.
    ASSERT_EQ(table.Rows.size(), 500u);
    double largest = 0;
    for (const auto& row : table.Rows) {
        for (size_t i = 1; i < row.size(); ++i) {
            largest = std::max(largest, std::abs(row[i]));
        }
    }
    // Both values reach their extremes in the same line, i = 49, where 49 % 25 is 24. The
    // difference there is -192 - 196 = -388 units, and 388 / 400 = 0.97 mV.
    EXPECT_NEAR(largest, 49 * 4 / 400.0 + 24 * 8 / 400.0, 1e-9); // III = II - I at its widest
}

TEST(Convert, EdfBecomesAWfdbRecord)
{
    // The record name is the whole file name.
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"convert", "edf", TestData("edf/test_generator_2.edf"), dir.Path()});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_EQ(result.Out, "record test_generator_2: " + dir.File("test_generator_2.hea") + ", " +
                              dir.File("test_generator_2.dat") + " and " + dir.File("test_generator_2.atr") + "\n");
    const std::string header = ReadWholeFile(dir.File("test_generator_2.hea"));
    // The annotation signal is left out: eleven signals at 200 Hz, from the
    // EDF start time and date.
    EXPECT_EQ(header.rfind("test_generator_2 11 200 120000 12:44:02 10/12/2009\n", 0), 0u) << header;
    EXPECT_NE(header.find("test_generator_2.dat 16 32.7675/uV 15 0 3276 0 0 squarewave"), std::string::npos)
        << header;
    EXPECT_EQ(header.find("EDF Annotations"), std::string::npos) << header;
    // An EDF file whose only signal is "EDF Annotations": a record without
    // signals, and its annotations, which pulx annotations lists (onset,
    // duration and text of each).
    const TOOL_RESULT notes = RunTool({"convert", "edf", TestData("edf/test_edfann.edf"), dir.Path()});
    ASSERT_TRUE(Succeeded(notes));
    EXPECT_EQ(notes.Out, "record test_edfann: " + dir.File("test_edfann.hea") + " and " +
                             dir.File("test_edfann.atr") + "\n");
    const TOOL_RESULT listed = RunTool({"annotations", dir.File("test_edfann"), "--stop", "1:00"});
    ASSERT_TRUE(Succeeded(listed));
    EXPECT_EQ(listed.Out, "    0:00.000        0     \"    0    0    0\t+0 30 Sleep stage W\n"
                          "    0:30.000   921600     \"    0    0    0\t+30 30 Sleep stage W\n"
                          "    0:33.430  1026970     \"    0    0    0\t+33.43 0 Lights off@@EEG F4-A1\n");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "edf", TestData("wfdb/100.hea"), dir.Path()}), 2,
                                  "the edf converter reads files named *.edf"));
}

TEST(Convert, BadInput)
{
    CScratchDir dir;
    // A readable input, so the checks that use it can fail only through their other arguments.
    WriteAhaText(dir.File("ok.txt"), 10);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool runs.
    std::ofstream(dir.File("bad.txt")) << "this is no AHA text\n";
    // The line is in the AHA form, which leaves the upper-case extension as the reason for the
    // refusal.
    std::ofstream(dir.File("UPPER.TXT")) << "  1,  2,\"N\n";
    // This regular file is later given as OUTDIR, where a folder of that name cannot be made.
    std::ofstream(dir.File("plainfile")) << "x";
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("missing.txt"), dir.Path()}), 1,
                                  "cannot open '" + dir.File("missing.txt") + "'"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("bad.txt"), dir.File("o")}), 1,
                                  "not a readable aha file"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("UPPER.TXT"), dir.File("o")}), 2,
                                  "reads files named *.txt (lower case)"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("ok.txt"), dir.File("plainfile")}), 1,
                                  "cannot create the folder"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "wav", dir.File("ok.txt"), dir.Path()}), 2,
                                  "unknown conversion 'wav'"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("ok.txt")}), 2, "OUTDIR is required"));
}

// Runs the tool with args in a mount namespace of its own in which folder is
// a small tmpfs mounted with options ("size=16k", "ro"), through util-linux's
// unshare (as root, or as the user mapped to root where the kernel lets users
// make namespaces). Standard error goes to errPath. The exit status, or -1
// when this system gives no such namespace.
int RunToolOnTmpfs(const std::string& folder, const std::string& options, const std::vector<std::string>& args,
                   const std::string& errPath)
{
    const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    std::string command = "unshare -rm sh -c 'mount -t tmpfs -o \"$0\" none \"$1\" 2>/dev/null || exit 125; "
                          "shift; exec \"$@\"' " +
                          quoted(options) + " " + quoted(folder) + " " + quoted(ToolPath());
    for (const std::string& arg : args) {
        command += " " + quoted(arg);
    }
    const int status = std::system((command + " >/dev/null 2>" + quoted(errPath)).c_str());
    return status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 125 || WEXITSTATUS(status) == 127
               ? -1
               : WEXITSTATUS(status);
}

TEST(Convert, AFullOrReadOnlyDiskIsNamedAsSuch)
{
    // 20000 lines make a signal file of 60000 bytes: more than 16 KiB hold.
    CScratchDir dir;
    WriteAhaText(dir.File("long.txt"), 20000);
    std::filesystem::create_directory(dir.File("disk"));
    const struct {
        const char* Options;
        std::string Fault;
    } cases[] = {
        {"size=16k", "the disk holding '" + dir.File("disk") + "' is full (No space left on device)"},
        {"ro,size=16k", "'" + dir.File("disk") + "' is on a read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        const int status = RunToolOnTmpfs(dir.File("disk"), c.Options,
                                          {"convert", "aha", dir.File("long.txt"), dir.File("disk")}, dir.File("err"));
        if (status < 0) {
            GTEST_SKIP() << "no mount namespace for a small tmpfs here (unshare -rm)";
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(ReadWholeFile(dir.File("err")), "pulx: cannot convert '" + dir.File("long.txt") + "': " + c.Fault +
                                                      "\n");
    }
}

TEST(Convert, ExistingRecordOrLinkIsReplacedOnlyWithForce)
{
    CScratchDir dir;
    WriteAhaText(dir.File("r.txt"), 10);
    ASSERT_TRUE(Succeeded(RunTool({"convert", "aha", dir.File("r.txt"), dir.File("out")})));
    const std::string header = ReadWholeFile(dir.File("out/r.hea"));
    // The input now differs in length from the record already written, so an overwrite without
    // --force would change the frame count in the header from 10 to 20 and show up in the
    // comparison below.
    WriteAhaText(dir.File("r.txt"), 20);
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("r.txt"), dir.File("out")}), 1,
                                  "record 'r' exists in '" + dir.File("out") + "'; give --force to replace it"));
    EXPECT_EQ(ReadWholeFile(dir.File("out/r.hea")), header);
    ASSERT_TRUE(Succeeded(RunTool({"convert", "aha", dir.File("r.txt"), dir.File("out"), "--force"})));
    EXPECT_EQ(ReadWholeFile(dir.File("out/r.dat")).size(), 20u * 3);

    // A symbolic link in OUTDIR is a name that is taken; with --force the link
    // itself is replaced and its target stays as it was.
    std::ofstream(dir.File("precious")) << "keep me";
    std::filesystem::create_directory(dir.File("links"));
    // The folder holds no r.hea, so the refusal has to come from the .dat name alone.
    std::filesystem::create_symlink(dir.File("precious"), dir.File("links/r.dat"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("r.txt"), dir.File("links")}), 1,
                                  "give --force to replace it"));
    ASSERT_TRUE(Succeeded(RunTool({"convert", "aha", dir.File("r.txt"), dir.File("links"), "--force"})));
    EXPECT_EQ(ReadWholeFile(dir.File("precious")), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.File("links/r.dat")));
}

} // namespace

namespace {

// One signal line of the sigamp listing, with the value in ADC units and again as physical text.
struct AMPLITUDE {
    int Index;
    std::string Description;
    double Value;
    std::string Physical; // "1.46656 mV"
};

// Splits at tabs, so a description may contain spaces. The method line is dropped without a check,
// and empty text gives no rows. Do not use it on the output of -p: there the third field is
// already physical, such as "1.46656 mV", and stod would take its number for ADC units.
std::vector<AMPLITUDE> ParseAmplitudes(const std::string& text)
{
    std::vector<AMPLITUDE> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the method
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        AMPLITUDE row;
        std::string index, value, physical;
        std::getline(fields, index, '\t');
        std::getline(fields, row.Description, '\t');
        std::getline(fields, value, '\t');
        std::getline(fields, physical, '\t');
        // stoi and stod throw on a field without a number, so a malformed line ends the calling
        // test with an exception instead of yielding a row of zeros.
        row.Index = std::stoi(index);
        row.Value = std::stod(value);
        row.Physical = physical;
        rows.push_back(row);
    }
    return rows;
}

TEST(Sigamp, OneLinePerSignalInAdcUnits)
{
    // Record 100 with its annotations: peak to peak about normal beats. The
    // R waves of MLII are about 1.5 mV, 300 units at 200 units per mV.
    const TOOL_RESULT with = RunTool({"sigamp", TestData("wfdb/100")});
    ASSERT_TRUE(Succeeded(with));
    const std::vector<AMPLITUDE> rows = ParseAmplitudes(with.Out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Index, 0);
    EXPECT_EQ(rows[0].Description, "MLII");
    EXPECT_EQ(rows[1].Description, "V5");
    EXPECT_GT(rows[0].Value, 200);
    EXPECT_LT(rows[0].Value, 400);
    // The record may be named with or without .hea, and the two outputs must match to the byte.
    const TOOL_RESULT again = RunTool({"sigamp", TestData("wfdb/100.hea")});
    EXPECT_EQ(again.Out, with.Out);
    // Four signals of v102s, no annotation file: RMS of windows.
    const TOOL_RESULT v102 = RunTool({"sigamp", TestData("wfdb/v102s")});
    ASSERT_TRUE(Succeeded(v102));
    const std::vector<AMPLITUDE> four = ParseAmplitudes(v102.Out);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[2].Description, "PLETH");
    for (const AMPLITUDE& row : four) {
        EXPECT_GT(row.Value, 0) << row.Description;
    }
}

// The figures of a WFDB printout's line (after its leading label or blank).
std::vector<std::string> PrintedFigures(const std::string& line)
{
    std::vector<std::string> figures;
    std::istringstream fields(line.substr(line.rfind("mean") == std::string::npos ? 0 : line.rfind("mean") + 4));
    std::string field;
    while (fields >> field) {
        figures.push_back(field);
    }
    return figures;
}

// The tool's ADC amplitudes as WFDB's sigamp prints them (%g).
std::vector<std::string> AsWfdbPrints(const std::vector<AMPLITUDE>& rows)
{
    std::vector<std::string> figures;
    for (const AMPLITUDE& row : rows) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", row.Value);
        figures.emplace_back(text);
    }
    return figures;
}

std::string LastLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) {
        last = line;
    }
    return last;
}

TEST(Sigamp, Record100sGivesTheFiguresWfdbsTestPackageExpects)
{
    // checkpkg/sigamp.out, from PhysioNet's WFDB 10.7 source: the output of
    // sigamp -r 100s -a atr.
    const TOOL_RESULT result = RunTool({"sigamp", TestData("wfdb/100s")});
    ASSERT_TRUE(Succeeded(result));
    const std::vector<std::string> expected = PrintedFigures(LastLine(TestData("wfdb-reference/checkpkg/sigamp.out")));
    ASSERT_EQ(expected, (std::vector<std::string>{"294.221", "195.279"}));
    EXPECT_EQ(AsWfdbPrints(ParseAmplitudes(result.Out)), expected);
}

TEST(Sigamp, RmsWindowsOfOneSecondOrOfTheLengthAsked)
{
    // WFDB's sigamp -r sa250i and -w s360 (the trimmed mean, last line of -v).
    const std::string record = TestData("wfdb-reference/sigamp/sa250i");
    const TOOL_RESULT second = RunTool({"sigamp", record, "--rms"});
    ASSERT_TRUE(Succeeded(second));
    EXPECT_NE(second.Out.find("windows of 250 frames"), std::string::npos) << second.Out;
    EXPECT_EQ(AsWfdbPrints(ParseAmplitudes(second.Out)),
              PrintedFigures(LastLine(TestData("wfdb-reference/sigamp/sa250i_rmsv.txt"))));
    const TOOL_RESULT frames = RunTool({"sigamp", record, "--rms", "-w", "s360"});
    ASSERT_TRUE(Succeeded(frames));
    EXPECT_NE(frames.Out.find("windows of 360 frames"), std::string::npos) << frames.Out;
    EXPECT_EQ(AsWfdbPrints(ParseAmplitudes(frames.Out)),
              PrintedFigures(LastLine(TestData("wfdb-reference/sigamp/sa250i_w360.txt"))));
    // v102s's invalid samples count as the sample before them: WFDB gives
    // 616.249 for lead II with windows of 360 frames.
    const TOOL_RESULT v102 = RunTool({"sigamp", TestData("wfdb/v102s"), "-w", "s360"});
    ASSERT_TRUE(Succeeded(v102));
    EXPECT_EQ(AsWfdbPrints(ParseAmplitudes(v102.Out)).at(0), "616.249");
}

TEST(Sigamp, NamesItsMethodAndGivesPhysicalUnits)
{
    const std::string record = TestData("wfdb/100");
    const TOOL_RESULT beats = RunTool({"sigamp", record});
    ASSERT_TRUE(Succeeded(beats));
    EXPECT_EQ(beats.Out.rfind("100: peak to peak within 0.05 s of 300 normal beats of " + record + ".atr", 0), 0u)
        << beats.Out;
    // MLII at 200 adu/mV: the millivolts are the units over the gain.
    const std::vector<AMPLITUDE> rows = ParseAmplitudes(beats.Out);
    ASSERT_EQ(rows.size(), 2u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.5f mV", rows[0].Value / 200.0);
    EXPECT_EQ(rows[0].Physical, expected);
    const TOOL_RESULT physical = RunTool({"sigamp", record, "-p"});
    ASSERT_TRUE(Succeeded(physical));
    EXPECT_NE(physical.Out.find("0\tMLII\t" + std::string(expected) + "\n"), std::string::npos) << physical.Out;

    // v102s has no annotation file; --rms measures 100 so too; PLETH and
    // RESP are in normalised units.
    const TOOL_RESULT noise = RunTool({"sigamp", TestData("wfdb/v102s")});
    // Windows of one second: 300 of 250 frames fill v102s's 75000 frames.
    EXPECT_NE(noise.Out.find("v102s: RMS of 300 windows of 250 frames (no annotation file "), std::string::npos)
        << noise.Out;
    EXPECT_NE(noise.Out.find(" NU\n"), std::string::npos) << noise.Out;
    const TOOL_RESULT rms = RunTool({"sigamp", record, "--rms", "-n", "20"});
    EXPECT_NE(rms.Out.find("100: RMS of 20 windows of 360 frames (--rms)"), std::string::npos) << rms.Out;

    // The window and the count: the beats of 1:00 to 1:30 whose 37-frame
    // windows lie in it, as the annotation listing gives them.
    const TOOL_RESULT listed = RunTool({"annotations", record, "--start", "s21618", "--stop", "s32382"});
    ASSERT_TRUE(Succeeded(listed));
    size_t normal = 0;
    for (size_t at = listed.Out.find("     N "); at != std::string::npos; at = listed.Out.find("     N ", at + 1)) {
        ++normal;
    }
    const TOOL_RESULT window = RunTool({"sigamp", record, "-f", "1:00", "-t", "1:30"});
    ASSERT_TRUE(Succeeded(window));
    EXPECT_NE(window.Out.find("of " + std::to_string(normal) + " normal beats"), std::string::npos)
        << window.Out << normal;
    const TOOL_RESULT few = RunTool({"sigamp", record, "-n", "5"});
    EXPECT_NE(few.Out.find("of 5 normal beats"), std::string::npos) << few.Out;
    EXPECT_NE(few.Out, beats.Out);
    EXPECT_TRUE(FailedWithOneLine(RunTool({"sigamp", record, "-t", "s10"}), 1, "no normal beat of"));
}

TEST(Sigamp, AnAnnotationFileCutAmongTheBeatsItMeasures)
{
    // Record 100 with its annotation file cut: 400 bytes end it short of
    // 300 normal beats (at about 3 minutes), two bytes less its end word.
    CScratchDir dir;
    std::ofstream(dir.File("100.hea"), std::ios::binary) << ReadWholeFile(TestData("wfdb/100.hea"));
    std::ofstream(dir.File("100.dat"), std::ios::binary) << ReadWholeFile(TestData("wfdb/100.dat"));
    const std::string full = ReadWholeFile(TestData("wfdb/100.atr"));
    const std::string record = dir.File("100");
    const auto measure = [&](const std::string& bytes, std::vector<std::string> options) {
        std::ofstream(dir.File("100.atr"), std::ios::binary | std::ios::trunc) << bytes;
        options.insert(options.begin(), {"sigamp", record});
        return RunTool(options);
    };
    const struct {
        const char* What;
        size_t Kept;
        std::vector<std::string> Options;
        bool Damaged;
    } cases[] = {
        {"the first 300 beats", 400, {}, true},
        {"a window past the cut, its seek", 400, {"-f", "10:00", "-t", "11:00"}, true},
        {"the first 5 beats", 400, {"-n", "5"}, false},
        {"the first 300 beats, no end word", full.size() - 2, {}, false},
        {"a window before the end", full.size() - 2, {"-f", "10:00", "-t", "11:00"}, false},
    };
    for (const auto& c : cases) {
        const TOOL_RESULT cut = measure(full.substr(0, c.Kept), c.Options);
        if (c.Damaged) {
            EXPECT_TRUE(FailedWithOneLine(cut, 1, "100.atr' is damaged: it ends without the end word, at sample "))
                << c.What;
            EXPECT_NE(cut.Err.find(", among the beats measured"), std::string::npos) << c.What << ": " << cut.Err;
        } else {
            // A cut the measurement does not reach is not read: the figures
            // of the whole file.
            ASSERT_TRUE(Succeeded(cut)) << c.What;
            EXPECT_EQ(cut.Out, measure(full, c.Options).Out) << c.What;
            EXPECT_TRUE(cut.Err.empty()) << c.What << ": " << cut.Err;
        }
    }
}

TEST(Sigamp, BadInput)
{
    EXPECT_TRUE(FailedWithOneLine(RunTool({"sigamp", TestData("wfdb/nothing")}), 1, "nothing.hea': No such file"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"sigamp", TestData("wfdb/1003")}), 1, "signal file"));
    // The suffix .hea is dropped from a name but .dat is not, so the tool looks for a header
    // called 100.dat.hea.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"sigamp", TestData("wfdb/100.dat")}), 1, "100.dat.hea"));
    CScratchDir dir;
    std::ofstream(dir.File("junk.hea")) << "junk\n";
    EXPECT_TRUE(FailedWithOneLine(RunTool({"sigamp", dir.File("junk")}), 1, "is not a WFDB header"));
}

// Returns one second of a record as a table for comparison. It uses EXPECT because ASSERT returns
// without a value and cannot stand in a function that returns a table; after a failure the caller
// still goes on with whatever was parsed.
CSV_TABLE PreviewOf(const std::string& record, const std::string& start)
{
    const TOOL_RESULT result = RunTool({"preview", record, "--start", start, "--seconds", "1"});
    EXPECT_TRUE(Succeeded(result));
    CSV_TABLE table;
    EXPECT_TRUE(ParseCsv(result.Out, table));
    return table;
}

TEST(Nst, NoiseAfterFiveCleanMinutes)
{
    CScratchDir dir;
    const std::string out = dir.File("100n");
    const TOOL_RESULT result =
        RunTool({"nst", "--signal", TestData("wfdb/100"), "--noise", TestData("wfdb/100s") + ":6", "--out", out});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("at 6 dB"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("record " + out + ": " + out + ".hea and " + out + ".dat, 650000 frames"),
              std::string::npos)
        << result.Out;
    // Clean at the start, noisy in the first noise segment (from 300 s).
    EXPECT_EQ(PreviewOf(out + ".hea", "10").Rows, PreviewOf(TestData("wfdb/100.hea"), "10").Rows);
    // Second 330 lies 30 s into the first noise segment, so the rows must differ from the source
    // here, while at 10 s they must be equal.
    EXPECT_NE(PreviewOf(out + ".hea", "330").Rows, PreviewOf(TestData("wfdb/100.hea"), "330").Rows);

    // An existing record is kept unless --force; the default ratio is 12 dB.
    EXPECT_TRUE(FailedWithOneLine(
        RunTool({"nst", "--signal", TestData("wfdb/100"), "--noise", TestData("wfdb/100s"), "--out", out}), 1,
        "exists; give --force"));
    // The --out name ends in .hea this time and still means the record written above, which is why
    // --force is needed.
    const TOOL_RESULT forced = RunTool(
        {"nst", "--signal", TestData("wfdb/100"), "--noise", TestData("wfdb/100s"), "--out", out + ".hea", "--force"});
    ASSERT_TRUE(Succeeded(forced));
    EXPECT_NE(forced.Out.find("at 12 dB"), std::string::npos) << forced.Out;
}

TEST(Nst, LoudNoiseIsClippedWithAWarningOrWrittenWide)
{
    // Noise four times above the ECG: the samples beyond 12 bits are clipped
    // to the valid range (never to -2048, a missing sample) and counted.
    CScratchDir dir;
    const std::vector<std::string> args = {"nst", "--signal", TestData("wfdb/100"), "--noise",
                                           TestData("wfdb/v102s") + ":-12"};
    std::vector<std::string> narrow = args;
    narrow.insert(narrow.end(), {"--out", dir.File("narrow")});
    const TOOL_RESULT clipped = RunTool(narrow);
    ASSERT_TRUE(Succeeded(clipped));
    EXPECT_EQ(clipped.Err, "pulx: warning: 4296 samples lay beyond the range of format 212 and were clipped to "
                           "-2047..2047; --format 16 keeps them whole\n");
    std::vector<std::string> wide = args;
    wide.insert(wide.end(), {"--out", dir.File("wide"), "--format", "16"});
    const TOOL_RESULT whole = RunTool(wide);
    ASSERT_TRUE(Succeeded(whole));
    EXPECT_EQ(whole.Err, "");
    EXPECT_NE(ReadWholeFile(dir.File("wide.hea")).find("\nwide.dat 16 200(0) 11 1024 "), std::string::npos);
    std::vector<std::string> unknown = args;
    unknown.insert(unknown.end(), {"--out", dir.File("other"), "--format", "8"});
    EXPECT_TRUE(FailedWithOneLine(RunTool(unknown), 2, "--format"));
}

TEST(Nst, BadInput)
{
    CScratchDir dir;
    const std::string record = TestData("wfdb/100s");
    EXPECT_TRUE(FailedWithOneLine(RunTool({"nst", "--signal", TestData("wfdb/none"), "--noise", record, "--out",
                                           dir.File("o")}),
                                  1, "cannot open"));
    // The signal record is readable, so the message has to name the noise record as the one that
    // failed.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"nst", "--signal", record, "--noise", TestData("wfdb/1003") + ":3",
                                           "--out", dir.File("o")}),
                                  1, "noise record"));
    // Unlike convert, nst does not create the missing folders of its output path; the write fails
    // with 1.
    EXPECT_TRUE(FailedWithOneLine(
        RunTool({"nst", "--signal", record, "--noise", record, "--out", dir.File("no/such/dir/o")}), 1,
        "could not write record"));
    // A missing option is an error in the command itself, so 2 is expected and not 1.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"nst", "--signal", record, "--out", dir.File("o")}), 2, "--noise"));
}

} // namespace

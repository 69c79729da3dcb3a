// pulx annotations (the rdann listing) and pulx info RECORD: checked against
// values worked out from the files' bytes.
#include "tool_checks.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// std::getline drops the LF and adds no empty entry after a final one, while a last line without
// LF still counts: "a\nb\n" and "a\nb" both give two entries. size() is thus the number of printed
// lines, and a stray LF inside a field shows up as an extra entry.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The unnamed stream lives until the end of this statement, so the file is flushed and closed
    // before the tool is run on it. Binary mode and the string's own length keep zero bytes and
    // line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch record "r" at 360 Hz whose r.atr holds bytes.
void WriteAnnotatedRecord(const CScratchDir& dir, const std::string& bytes)
{
    // The header names r.dat, but that file is not written: listing annotations takes the rate
    // from the header and the rest from r.atr.
    WriteBytes(dir.File("r.hea"), "r 1 360 1000\nr.dat 212\n");
    WriteBytes(dir.File("r.atr"), bytes);
}

TEST(Annotations, Record100InTheColumnsOfRdann)
{
    // From the file's bytes: 12 70 = 0x7012, type 28 (rhythm change, "+") at
    // 18, then 03 fc, a text of three bytes "(N" 00 and a pad byte; 3b 04 =
    // 0x043B, type 1 ("N") at 18 + 59 = 77; 25 05, 77 + 293 = 370; 24 05,
    // 370 + 292 = 662; 1c 05, 662 + 284 = 946. 18 samples at 360 Hz are
    // 50 ms; 77 are 213.9 ms, shown rounded.
    const TOOL_RESULT result = RunTool({"annotations", TestData("wfdb/100")});
    ASSERT_TRUE(Succeeded(result));
    const std::vector<std::string> lines = Lines(result.Out);
    ASSERT_EQ(lines.size(), 2274u);
    const std::vector<std::string> first = {
        "    0:00.050       18     +    0    0    0\t(N",
        "    0:00.214       77     N    0    0    0",
        "    0:01.028      370     N    0    0    0",
        "    0:01.839      662     N    0    0    0",
        "    0:02.628      946     N    0    0    0",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), first);
    // The last annotation before the end word; the only sub-type word of the
    // file (f4 01 = 0xF401, at byte 3822) follows the one premature
    // ventricular beat, annotation 1908.
    EXPECT_EQ(lines.back(), "   30:05.531   649991     N    0    0    0");
    EXPECT_EQ(lines[1907], "   25:18.867   546792     V    1    0    0");
    size_t premature = 0;
    for (const std::string& line : lines) {
        premature += line.find("     A    ") != std::string::npos;
    }
    EXPECT_EQ(premature, 33u);

    const TOOL_RESULT byHeader = RunTool({"annotations", TestData("wfdb/100.hea"), "-a", "atr"});
    EXPECT_EQ(byHeader.Out, result.Out);
    const TOOL_RESULT headings = RunTool({"annotations", TestData("wfdb/100s"), "-v"});
    ASSERT_TRUE(Succeeded(headings));
    const std::vector<std::string> short100 = Lines(headings.Out);
    ASSERT_EQ(short100.size(), 1u + 75u);
    EXPECT_EQ(short100[0], "      Time   Sample #  Type  Sub Chan  Num\tAux");
    EXPECT_EQ(short100[1], first[0]);
}

// Windows are half open: an annotation at the start is listed, one at the stop is not. Times turn
// into sample numbers at the record's 360 Hz, while a leading s gives samples directly. The count
// together with the first and last sample numbers pins both edges.
TEST(Annotations, WindowsSelectTheirAnnotations)
{
    // Edges of the rows without a note: 30:05.5 is 1805.5 s, sample 649980, which leaves just the
    // last annotation at 649991. A length of s77 covers samples 0 to 76, so the beat at 77 drops
    // out and 18 remains. 31:00 is sample 669600, past the last annotation, and gives an empty
    // listing that still counts as success.
    const struct {
        std::vector<std::string> Window;
        size_t Count;
        const char* First; // sample column of the first and last lines
        const char* Last;
    } cases[] = {
        {{"--start", "1:00", "--seconds", "10"}, 13, "21729", "25197"},     // [21600, 25200)
        {{"--start", "60", "--stop", "1:10"}, 13, "21729", "25197"},
        {{"--start", "s370", "--stop", "s946"}, 2, "370", "662"},           // the stop is left out
        {{"--start", "25:18.8", "--seconds", "0.1"}, 1, "546792", "546792"}, // [546768, 546804)
        {{"--start", "30:05.5"}, 1, "649991", "649991"},
        {{"--seconds", "s77"}, 1, "18", "18"},
        {{"--start", "0:00:00.214", "--seconds", "s1"}, 1, "77", "77"},     // 77.04 samples: [77, 78)
        {{"--start", "31:00"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"annotations", TestData("wfdb/100")};
        args.insert(args.end(), c.Window.begin(), c.Window.end());
        const TOOL_RESULT result = RunTool(args);
        ASSERT_TRUE(Succeeded(result)) << c.Window[1];
        const std::vector<std::string> lines = Lines(result.Out);
        ASSERT_EQ(lines.size(), c.Count) << c.Window[1];
        // front() and back() need at least one line, so the empty window is finished once its
        // count is checked.
        if (c.Count == 0) {
            continue;
        }
        // Characters 14 to 20 are the right-aligned end of the sample column. The expected number
        // is padded to the same seven characters, "370" with four blanks, so that a longer number
        // such as 1370 cannot pass for it.
        EXPECT_EQ(lines.front().substr(14, 7), std::string(7 - std::string(c.First).size(), ' ') + c.First);
        EXPECT_EQ(lines.back().substr(14, 7), std::string(7 - std::string(c.Last).size(), ' ') + c.Last);
    }
}

TEST(Annotations, ARecordWithoutItsSignalFileAndTextsOnOneLine)
{
    // 1003.atr starts with its definition table (codes 15, 17, 20, 21, 23
    // and 24 as c, #, x, w, * and z) and a null annotation, which are not
    // listed; its texts, a blank each, are.
    const TOOL_RESULT result = RunTool({"annotations", TestData("wfdb/1003"), "--stop", "s1000"});
    ASSERT_TRUE(Succeeded(result));
    const std::vector<std::string> lines = Lines(result.Out);
    ASSERT_EQ(lines.size(), 4u) << result.Out;
    EXPECT_EQ(lines[0], "    0:00.203       73     N    0    0    0\t ");
    EXPECT_EQ(Lines(RunTool({"annotations", TestData("wfdb/1003")}).Out).size(), 957u);
    // A text with a line end stays on its line.
    CScratchDir dir;
    WriteAnnotatedRecord(dir, std::string("\x05\x04\x03\xFC" "a\nb\x00" "\x00\x00", 10));
    EXPECT_EQ(RunTool({"annotations", dir.File("r")}).Out, "    0:00.014        5     N    0    0    0\ta\\nb\n");
}

// The listings of rdann (WFDB 10.7.0), byte for byte: PhysioNet's own
// expected output for 100s (its checkpkg), and the edge files of
// wfdb-reference/ann: other time resolutions (thi, tlo), a definition table
// with custom codes and null annotations (lab), notes at 0 that are no
// table (nz), negative and 10-bit sub-types, channels and numbers, long and
// empty texts (neg).
TEST(Annotations, ListingsAsRdannPrintsThem)
{
    const std::string reference = TestData("wfdb-reference/ann/");
    const struct {
        std::vector<std::string> Args;
        std::string Expected;
    } cases[] = {
        {{TestData("wfdb/100s")}, TestData("wfdb-reference/checkpkg/rdann.out")},
        {{reference + "an", "-a", "thi"}, reference + "an_thi.txt"},
        {{reference + "an", "-a", "thi", "-v"}, reference + "an_thi_v.txt"},
        {{reference + "an", "-a", "tlo"}, reference + "an_tlo.txt"},
        {{reference + "an", "-a", "lab"}, reference + "an_lab.txt"},
        {{reference + "an", "-a", "nz"}, reference + "an_nz.txt"},
        {{reference + "an", "-a", "neg"}, reference + "an_neg.txt"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"annotations"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TOOL_RESULT result = RunTool(args);
        ASSERT_TRUE(Succeeded(result)) << c.Expected;
        const std::string expected = ReadWholeFile(c.Expected);
        ASSERT_FALSE(expected.empty()) << c.Expected;
        EXPECT_EQ(result.Out, expected) << c.Expected;
    }
}

// An EDF file's EDF+ annotations, from its record converted into the
// repository (a scratch cache folder): onset, duration and text of each, at
// its onset (annonly: the times rdedfann lists).
TEST(Annotations, AnEdfFilesAnnotations)
{
    CScratchDir cache;
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    const TOOL_RESULT result = RunTool({"annotations", TestData("wfdb-reference/edf/annonly.edf")});
    const TOOL_RESULT none = RunTool({"annotations", TestData("wfdb-reference/edf/h05.edf")});
    const TOOL_RESULT missing = RunTool({"annotations", cache.File("missing.edf")});
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(Succeeded(result));
    EXPECT_EQ(result.Out, "    0:00.000        0     \"    0    0    0\t+0 - Lights off\n"
                          "    0:31.500     1260     \"    0    0    0\t+31.5 10 Apnea\n"
                          "   10:00.000    24000     \"    0    0    0\t+600 - Lights on\n");
    EXPECT_TRUE(FailedWithOneLine(none, 1, "h05.edf' has no EDF+ annotations"));
    EXPECT_TRUE(FailedWithOneLine(missing, 1, "missing.edf': No such file or directory"));
}

TEST(Annotations, MissingAndDamagedFiles)
{
    const std::string full = ReadWholeFile(TestData("wfdb/100.atr"));
    // The rows below cut the file at fixed distances from its start and end, so its size is
    // settled first.
    ASSERT_EQ(full.size(), 4558u);
    // Dropping the last two bytes removes the end word; the message then counts 2273 annotations
    // up to sample 649734, one fewer than the intact listing's 2274. Five bytes leave the first
    // annotation, the word that announces its text and one of the text's three bytes. The literals
    // written as bytes carry a length, because a zero byte would otherwise end the string early.
    const struct {
        const char* What;
        std::string Bytes;
        const char* Fragment;
    } cases[] = {
        {"empty", "", "r.atr' is empty"},
        {"one byte", std::string("\x05", 1), "r.atr' is damaged: it ends before its first annotation"},
        {"no end word", full.substr(0, full.size() - 2),
         "r.atr' is damaged: it ends without the end word, after 2273 annotations (the last at sample 649734)"},
        {"cut inside the first text", full.substr(0, 5),
         "r.atr' is damaged: it ends inside an auxiliary text, before its first annotation"},
        {"cut skip interval", std::string("\x05\x04\x00\xEC\x01\x00", 6),
         "r.atr' is damaged: it ends inside a skip interval, before its first annotation"},
    };
    for (const auto& c : cases) {
        // A new directory for each row, removed at the end of the pass, keeps one row's files out
        // of the next.
        CScratchDir dir;
        WriteAnnotatedRecord(dir, c.Bytes);
        // File puts the scratch path in front of the fragment, so the message must name the
        // annotation file by its full path and not just say what is wrong.
        EXPECT_TRUE(FailedWithOneLine(RunTool({"annotations", dir.File("r")}), 1, dir.File(c.Fragment))) << c.What;
    }
    CScratchDir dir;
    WriteBytes(dir.File("r.hea"), "r 1 360 1000\nr.dat 212\n");
    // On Linux a directory can be opened for reading and fails only when read, so this case needs
    // its own message.
    ASSERT_EQ(mkdir(dir.File("r.atr").c_str(), 0700), 0);
    EXPECT_TRUE(FailedWithOneLine(RunTool({"annotations", dir.File("r")}), 1, "r.atr' is a directory"));
    // The -a value is the ending of the file looked for, here 100.qrs beside 100.hea.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"annotations", TestData("wfdb/100"), "-a", "qrs"}), 1,
                                  "cannot open '" + TestData("wfdb/100.qrs") + "': No such file or directory"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"annotations", TestData("wfdb/v102s")}), 1, "v102s.atr'"));
    // With neither file present the message is about the header, not the annotations.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"annotations", TestData("wfdb/none")}), 1, "none.hea': No such file"));
}

TEST(Annotations, BadArguments)
{
    const std::string record = TestData("wfdb/100s");
    // Status 2 marks what the command line alone shows to be wrong, status 1 what takes the
    // record's rate to decide. At 360 Hz a start of 1 s is sample 360, after s100, and 0.001 s is
    // 0.36 of a sample, which leaves an empty window. Equal start and stop are refused for the
    // same reason.
    const struct {
        std::vector<std::string> Args;
        int Status;
        const char* Fragment;
    } cases[] = {
        {{}, 2, "RECORD is required"},
        {{record, "--start", "x"}, 2, "--start: 'x' is not a time"},
        {{record, "--seconds", "1:75"}, 2, "--seconds: '1:75': minutes and seconds after a colon"},
        {{record, "--stop", "s"}, 2, "--stop: 's'"},
        {{record, "--seconds", "1", "--stop", "2"}, 2, "excludes"},
        {{record, "--start", "-1"}, 2, "--start must not be negative"},
        {{record, "--seconds", "0"}, 2, "--seconds must be more than 0"},
        {{record, "--seconds", "s0"}, 2, "--seconds must be more than 0"},
        {{record, "--start", "2", "--stop", "1"}, 2, "--stop 1 is not after --start 2"},
        {{record, "--start", "s20", "--stop", "s20"}, 2, "--stop s20 is not after --start s20"},
        // Times of two kinds compare at the record's rate (100s: 360 Hz).
        {{record, "--start", "1", "--stop", "s100"}, 1, "--stop s100 is not after --start 1"},
        {{record, "--seconds", "0.001"}, 1, "--seconds must be more than 0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"annotations"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        EXPECT_TRUE(FailedWithOneLine(RunTool(args), c.Status, c.Fragment)) << c.Fragment;
    }
}

TEST(InfoRecord, DescribesARecordWithoutADevice)
{
    const std::string path = TestData("wfdb/03700181.hea");
    const TOOL_RESULT result = RunTool({"info", TestData("wfdb/03700181")});
    ASSERT_TRUE(Succeeded(result));
    // 75000 frames at 125 Hz are ten minutes; the units are those of the
    // gain fields (2963.77/mV, 12.84(-1605)/mmHg), mV where none is written.
    EXPECT_EQ(result.Out, "record:       03700181\n"
                          "header:       " + path + "\n"
                          "frequency:    125 Hz\n"
                          "frames:       75000\n"
                          "duration:     10:00.000\n"
                          "base time:    17:27:45\n"
                          "base date:    15/08/1994\n"
                          "signal file:  03700181.dat\n"
                          "signals:      3\n"
                          "   0  MCL1             format 212, 4 samples per frame, gain 2963.77 adu/mV, baseline 0\n"
                          "   1  ABP              format 212, gain 12.84 adu/mmHg, baseline -1605\n"
                          "   2  RESP             format 212, gain 2000 adu/mV, baseline 0\n"
                          "not played:   ABP, RESP (on no output; --map SIGNAL=LEAD plays one)\n"
                          "annotations:  none\n");

    const TOOL_RESULT record100 = RunTool({"info", TestData("wfdb/100.hea")});
    ASSERT_TRUE(Succeeded(record100));
    for (const char* line :
         {"duration:     30:05.556\n", "base time:    none\n", "base date:    none\n",
          "   1  V5               format 212, gain 200 adu/mV, baseline 1024\n", "annotations:  atr (2274)\n"}) {
        EXPECT_NE(record100.Out.find(line), std::string::npos) << line << record100.Out;
    }

    const TOOL_RESULT record1003 = RunTool({"info", TestData("wfdb/1003")});
    ASSERT_TRUE(Succeeded(record1003));
    for (const char* line :
         {"signal file:  1003.dat (missing)\n", "signals:      6\n",
          "   4  Resp. Imp.       format 16, gain 1000 adu/mV, baseline 0\n", "annotations:  atr (957)\n"}) {
        EXPECT_NE(record1003.Out.find(line), std::string::npos) << line << record1003.Out;
    }
    const TOOL_RESULT ptb = RunTool({"info", TestData("wfdb/s0010_re")});
    EXPECT_NE(ptb.Out.find("signals:      12 (and 3 in other signal files"), std::string::npos) << ptb.Out;
    EXPECT_NE(ptb.Out.find("annotations:  none\n"), std::string::npos) << "the .xyz signal file is no annotator";
}

// The first line of the wfdbdesc printout that starts with label, its rest.
std::string WfdbdescField(const std::string& path, const std::string& label)
{
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, label.size(), label) == 0) {
            const size_t at = line.find_first_not_of(' ', label.size());
            return at == std::string::npos ? "" : line.substr(at);
        }
    }
    return "";
}

TEST(InfoRecord, FrequenciesAndCountsAsWritten)
{
    // wfdbdesc (wfdb-reference/freq) gives 257.5 and 128.125 Hz and the
    // lengths 0:02.998 (772 frames) and 0:03.996 (512); the device's clock
    // runs within 0.01 Hz of both, so they play as written and the tool
    // notes nothing.
    for (const char* record : {"f257", "f128"}) {
        SCOPED_TRACE(record);
        const std::string base = TestData(std::string("wfdb-reference/freq/") + record);
        const TOOL_RESULT result = RunTool({"info", base});
        ASSERT_TRUE(Succeeded(result));
        const std::string frequency = WfdbdescField(base + "_desc.txt", "Sampling frequency:");
        const std::string length = WfdbdescField(base + "_desc.txt", "Length:");
        ASSERT_FALSE(frequency.empty());
        EXPECT_NE(result.Out.find("frequency:    " + frequency + "\n"), std::string::npos) << result.Out;
        EXPECT_NE(result.Out.find("duration:     " + length.substr(0, length.find(' ')) + "\n"), std::string::npos)
            << result.Out;
        EXPECT_EQ(result.Out.find("plays at"), std::string::npos) << result.Out;
    }
    // At 2000.5 Hz a tick of the timer is 0.67 Hz: the clock runs at 2000,
    // and the tool says how far off that is.
    {
        CScratchDir dir;
        WriteBytes(dir.File("fast.hea"), "fast 1 2000.5 100\nfast.dat 16 200 16 0 0 0 0 I\n");
        WriteBytes(dir.File("fast.dat"), std::string(200, '\0'));
        const TOOL_RESULT fast = RunTool({"info", dir.File("fast")});
        ASSERT_TRUE(Succeeded(fast));
        EXPECT_NE(fast.Out.find("plays at:     2000 Hz, 0.02 % slow"), std::string::npos) << fast.Out;
    }
    // A count beyond 2^31 is shown, not cut to 2147483647.
    CScratchDir dir;
    WriteBytes(dir.File("big.hea"), "big 1 250 3000000000\nbig.dat 16 200 16 0 0 0 0 I\n");
    WriteBytes(dir.File("big.dat"), std::string(1000, '\0'));
    const TOOL_RESULT big = RunTool({"info", dir.File("big")});
    ASSERT_TRUE(Succeeded(big));
    EXPECT_NE(big.Out.find("frames:       3000000000\n"), std::string::npos) << big.Out;
    EXPECT_NE(big.Out.find("duration:     3333:20:00.000\n"), std::string::npos) << big.Out;
    EXPECT_EQ(big.Out.find("plays at"), std::string::npos) << "250 Hz plays as written";
}

// f257 played on the virtual simulator: no note that it plays slow, the
// device's clock set to 257.5 Hz, and its 772 frames at the rate the device
// ran at (the capture's frequency) last wfdbdesc's 0:02.998.
TEST(PlayRecord, AFractionalRatePlaysAsWritten)
{
    const std::string base = TestData("wfdb-reference/freq/f257");
    CScratchDir dir;
    const TOOL_RESULT played = RunTool({"play", base, "--sim", "--sim-capture", dir.File("cap")});
    ASSERT_TRUE(Succeeded(played)) << played.Err;
    const std::string all = played.Out + played.Err;
    EXPECT_EQ(all.find("slow"), std::string::npos) << all;
    EXPECT_EQ(all.find("plays at"), std::string::npos) << all;
    EXPECT_NE(all.find("(773 reports), record position 0:03.0; the record ended"), std::string::npos) << all;
    EXPECT_NE(all.find(" Hz (asked 257.5 Hz), "), std::string::npos) << all; // the clock as set
    EXPECT_NE(all.find(" 0 counter gaps, 0 marker errors"), std::string::npos) << all;

    const TOOL_RESULT capture = RunTool({"info", dir.File("cap")});
    ASSERT_TRUE(Succeeded(capture));
    const size_t at = capture.Out.find("frequency:    ");
    ASSERT_NE(at, std::string::npos) << capture.Out;
    const double rate = std::atof(capture.Out.c_str() + at + 14);
    EXPECT_NEAR(rate, 257.5, 0.01);
    const std::string length = WfdbdescField(base + "_desc.txt", "Length:"); // "0:02.998 (772 sample intervals)"
    ASSERT_EQ(length.substr(0, 5), "0:02.");
    const long ms = 2000 + std::atol(length.c_str() + 5);
    EXPECT_EQ(std::lround(772 / rate * 1000), ms);
}

// A file is listed when its name is the record's plus an ending and it reads through to the end
// word. 100.notes and 100.cut fail the second condition, and 1000.atr belongs to another record
// although its name also starts with 100. The LF after "qrs (75)" in the expected text proves that
// nothing follows.
TEST(InfoRecord, ListsTheAnnotationFilesThatRead)
{
    CScratchDir dir;
    WriteBytes(dir.File("100.hea"), ReadWholeFile(TestData("wfdb/100.hea")));
    WriteBytes(dir.File("100.atr"), ReadWholeFile(TestData("wfdb/100.atr")));
    WriteBytes(dir.File("100.qrs"), ReadWholeFile(TestData("wfdb/100s.atr")));
    WriteBytes(dir.File("100.notes"), "text without an end word\n");
    WriteBytes(dir.File("100.cut"), ReadWholeFile(TestData("wfdb/100s.atr")).substr(0, 100));
    WriteBytes(dir.File("1000.atr"), ReadWholeFile(TestData("wfdb/100s.atr")));
    const TOOL_RESULT result = RunTool({"info", dir.File("100")});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("signal file:  100.dat (missing)\n"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("annotations:  atr (2274), qrs (75)\n"), std::string::npos) << result.Out;
}

TEST(InfoRecord, ARefusedHeaderNamesItsFault)
{
    // Small multi-segment records around 100s, and a negative frequency.
    CScratchDir dir;
    for (const char* file : {"100s.hea", "100s.dat"}) {
        WriteBytes(dir.File(file), ReadWholeFile(TestData(std::string("wfdb/") + file)));
    }
    const struct {
        const char* Name;
        const char* Header;
        const char* Fault;
    } cases[] = {
        {"self", "self/2 2 360 43200\n100s 21600\nself 21600\n", "segment 2 'self' is the record itself: a loop"},
        {"a", "a/2 2 360 43200\n100s 21600\nb 21600\n",
         "segment 2 'b' is a multi-segment record whose segments name 'a' again: a loop"},
        {"b", "b/2 2 360 43200\na 21600\n100s 21600\n",
         "segment 1 'a' is a multi-segment record whose segments name 'b' again: a loop"},
        {"gone", "gone/2 2 360 43200\n100s 21600\nlost 21600\n", "segment 2 'lost': its header '"},
        {"huge", "huge/1000000000 2 360 21600\n100s 21600\n",
         "it declares 1000000000 segments; a record has 1 to 65536"},
        {"neg", "neg 2 -360 21600\n100s.dat 212 200 11 1024\n100s.dat 212 200 11 1024\n",
         "line 1: the sampling frequency '-360' is negative"},
    };
    for (const auto& c : cases) {
        WriteBytes(dir.File(std::string(c.Name) + ".hea"), c.Header);
    }
    for (const auto& c : cases) {
        const std::string record = dir.File(std::string(c.Name) + ".hea");
        EXPECT_TRUE(FailedWithOneLine(RunTool({"info", record}), 1, "record '" + record + "': " + c.Fault));
    }
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", dir.File("gone.hea")}), 1,
                                  "segment 2 'lost': its header '" + dir.File("lost.hea") + "' is missing"));
}

TEST(InfoRecord, BadInput)
{
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", TestData("wfdb/none")}), 1, "none.hea': No such file"));
    // Another ending than .hea is taken as part of the record's name, so .hea is added after .dat.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", TestData("wfdb/100.dat")}), 1, "100.dat.hea"));
    // A RECORD and the device options exclude each other. That is a usage error, status 2,
    // although the record itself exists.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", TestData("wfdb/100"), "--sim"}), 2,
                                  "--sim applies to the device, not to a RECORD"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", TestData("wfdb/100"), "--port", "3"}), 2, "--port applies"));
}

} // namespace

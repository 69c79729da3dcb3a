// info, play, demo and flash against the virtual simulator that the tool
// starts in its own process (--sim), and without any device.
#include "tool_checks.h"

#include <fstream>

namespace {

// Drives the tool through RunTool and judges the TOOL_RESULT that comes back: exit status, report
// in Out, progress and errors in Err. Expected texts are matched as parts of that output with
// their exact spacing, so rewording a line of the tool breaks them here. Captures, pictures and
// images live in a CScratchDir, and some are read back after the run to check what was played or
// drawn. Refusals give status 2 when the command line is at fault and 1 when a record, image or
// device is. The firmware update is also run once per fault and step: EveryUpdateStep lists the
// cases and UpdateFailure predicts the message of each.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(Info, VirtualSimulatorIdentity)
{
    const TOOL_RESULT twelve = RunTool({"info", "--sim"});
    ASSERT_TRUE(Succeeded(twelve));
    EXPECT_TRUE(Contains(twelve.Out, "model:          PULX 2.0\n")) << twelve.Out;
    // Only the first letter of the serial number is fixed here; the rest may vary.
    EXPECT_TRUE(Contains(twelve.Out, "serial number:  N")) << twelve.Out;
    EXPECT_TRUE(Contains(twelve.Out, "DAC width:      12 bits\n")) << twelve.Out;
    // The virtual simulator's hardware record holds firmware 1.0 (bytes 14
    // and 15).
    EXPECT_TRUE(Contains(twelve.Out, "firmware:       1.0\n")) << twelve.Out;
    EXPECT_TRUE(Contains(twelve.Out, "/PULX_DAC")) << twelve.Out;
    EXPECT_TRUE(Contains(twelve.Out, "(not found: DAC codes are not corrected)")) << twelve.Out;
    EXPECT_TRUE(Contains(twelve.Out, "device:         virtual simulator on ")) << twelve.Out;

    const TOOL_RESULT sixteen = RunTool({"info", "--sim", "--sim-bits", "16"});
    ASSERT_TRUE(Succeeded(sixteen));
    EXPECT_TRUE(Contains(sixteen.Out, "DAC width:      16 bits\n")) << sixteen.Out;
    EXPECT_FALSE(Contains(sixteen.Out, "DAC calibration file")) << sixteen.Out; // 16-bit DACs take none
    // Without a hardware record the serial is the legacy one.
    const TOOL_RESULT legacy = RunTool({"info", "--sim", "--sim-no-record"});
    ASSERT_TRUE(Succeeded(legacy));
    EXPECT_TRUE(Contains(legacy.Out, "1234567")) << legacy.Out;
    EXPECT_TRUE(Contains(legacy.Out, "firmware:       unknown (the device has no hardware record)\n")) << legacy.Out;
}

TEST(Info, NoDevice)
{
    // --timeout counts milliseconds while the message speaks of seconds: 300 becomes 0.3 s, and
    // 1500 below becomes 1.5 s.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", "--port", "97", "--timeout", "300"}), 1,
                                  "no device found within 0.3 s: port 97 (/dev/ttyACM97) does not exist"));
    // Here the port exists but its device does not identify itself, so the message names a path.
    // The expected text stops at /tmp/ and leaves the rest of the path open.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", "--sim", "--sim-fault", "no-identify", "--timeout", "1500"}), 1,
                                  "no device found within 1.5 s: port 0 (/tmp/"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", "--sim", "--sim-fault", "sneeze"}), 2,
                                  "unknown simulator fault 'sneeze'"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"info", "--sim", "--sim-bits", "14"}), 2, "--sim-bits"));
}

TEST(Play, ForSecondsWithProgressAndSummary)
{
    CScratchDir dir;
    // RunTool's child takes its width from this process's environment. The variable is removed
    // straight after the run, before the first ASSERT, because a failing ASSERT leaves the
    // function and would hand the 300 columns on to later runs.
    setenv("COLUMNS", "300", 1);
    const TOOL_RESULT result =
        RunTool({"play", "atlas:CAL20000", "--seconds", "2", "--sim", "--sim-capture", dir.File("cap")});
    unsetenv("COLUMNS");
    ASSERT_TRUE(Succeeded(result));
    // The record's own length is reported, not the time played: 10000 samples at 1000 Hz are 10.0
    // s, though --seconds stops the output after 2.
    EXPECT_TRUE(Contains(result.Out, "CAL20000: 8 signals at 1000 Hz, 10000 samples (0:10.0)")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "the time given was played; 0 delay reports")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "virtual simulator: ")) << result.Out;
    // The space before the first 0 matters: without it a count such as 10 underruns would match
    // too.
    EXPECT_TRUE(Contains(result.Out, " 0 underruns, 0 counter gaps, 0 marker errors, 0 overflows")) << result.Out;
    // Progress lines (standard error is no terminal: one a second), the last
    // one full, with the twelve leads' ranges on 300 columns.
    EXPECT_TRUE(Contains(result.Err, "CAL20000 [####################] 100% 0:02.0/0:02.0")) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "  aVR ")) << result.Err;
    EXPECT_TRUE(Contains(result.Err, "  V6 ")) << result.Err;
    // What the simulator played, as a WFDB record of I, II, V1..V6.
    const std::string header = ReadWholeFile(dir.File("cap.hea"));
    // rfind with position 0 tests the start of the text only. The first line of a WFDB header
    // gives the record name, the number of signals and the sampling rate.
    EXPECT_EQ(header.rfind("cap 8 1000 ", 0), 0u) << header;
    EXPECT_FALSE(ReadWholeFile(dir.File("cap.csv")).empty());
}

TEST(Play, LeadMapReachesTheDevice)
{
    // MLII is played on V1; what the simulator played reads back through the
    // library as a record of I, II, V1..V6.
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"play", TestData("wfdb/100.hea"), "--seconds", "1", "--map", "MLII=V1",
                                        "--sim", "--sim-capture", dir.File("cap")});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_TRUE(Contains(result.Out, "leads: MLII -> V1, V5 -> V5")) << result.Out;
    // Without --png, preview writes its samples to standard output as CSV, which makes the capture
    // readable as numbers.
    const TOOL_RESULT played = RunTool({"preview", dir.File("cap.hea"), "--seconds", "1"});
    ASSERT_TRUE(Succeeded(played));
    CSV_TABLE table;
    ASSERT_TRUE(ParseCsv(played.Out, table));
    ASSERT_FALSE(table.Rows.empty());
    const auto& first = table.Rows[0];
    // The three values tell the routes apart. MLII's first sample must arrive on V1 (-0.151 to
    // -0.139 passes), V5's must stay on V5, and II must rest at 0 because the map moved MLII away
    // from it. Leads that were swapped, or a map that was ignored, would fall outside the 0.006
    // tolerance.
    EXPECT_NEAR(first[size_t(ColumnOf(table, "V1"))], -0.145, 0.006);
    EXPECT_NEAR(first[size_t(ColumnOf(table, "II"))], 0.0, 0.006);
    EXPECT_NEAR(first[size_t(ColumnOf(table, "V5"))], -0.065, 0.006);
}

TEST(Play, ToTheEndOfARecord)
{
    // A two-second record, made with the converter.
    CScratchDir dir;
    {
        // The inner block closes the stream, and so flushes the file, before the converter opens
        // it. Binary mode keeps the CR LF line ends exactly as written.
        std::ofstream text(dir.File("short.txt"), std::ios::binary);
        for (int i = 0; i < 500; ++i) {
            // Two sawtooths of different period and sign: the first column climbs from 0 to 198
            // every 100 lines, the second falls from 0 to -196 every 50.
            text << "  " << (i % 100) * 2 << ",  " << -(i % 50) * 4 << ",\"N\r\n";
        }
    }
    ASSERT_TRUE(Succeeded(RunTool({"convert", "aha", dir.File("short.txt"), dir.Path()})));
    // No --seconds is given, so the end of the record is what ends the run. The 500 lines last 2.0
    // s, which is 250 samples a second.
    const TOOL_RESULT result = RunTool({"play", dir.File("short"), "--sim"});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_TRUE(Contains(result.Out, "played 2.0 s (501 reports), record position 0:02.0; the record ended"))
        << result.Out;
}

// A looped generator has no end of its own, so the interrupt is what finishes this run, and an
// interrupted run still has to count as a success with its summary printed.
TEST(Play, CtrlCStopsCleanly)
{
    // Ctrl-C a second after the progress line shows the play under way.
    const TOOL_RESULT result = RunTool({"play", "sine:5:1", "--loop", "--sim"}, std::string(), 60000, std::string(),
                                       1000, "sine:5:1 0:00");
    ASSERT_TRUE(Succeeded(result)) << result.Out << result.Err;
    EXPECT_TRUE(Contains(result.Out, "sine:5:1 (generator, endless)")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "; interrupted; ")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, " 0 underruns")) << result.Out;
}

TEST(Play, WaitsForTheSynchronisationSignal)
{
    // The newline passed last is the Enter that the prompt asks for; without it the tool would
    // keep waiting for its start.
    const TOOL_RESULT result =
        RunTool({"play", "atlas:ANE20000", "--seconds", "1", "--sync-wait", "--sim"}, std::string(), 30000, "\n");
    ASSERT_TRUE(Succeeded(result));
    EXPECT_TRUE(Contains(result.Err, "waiting for the synchronisation signal: press Enter to start")) << result.Err;
    EXPECT_TRUE(Contains(result.Out, "the time given was played")) << result.Out;
}

TEST(Play, DeviceLostDuringOutput)
{
    // FailedWithOneLine does not fit here: output had already begun, and play writes its progress
    // to standard error as well, so the message is searched for instead.
    const TOOL_RESULT result = RunTool({"play", "atlas:ANE20000", "--sim", "--sim-fault", "unplug-mid-burst"});
    EXPECT_EQ(result.ExitStatus, 1) << result.Out << result.Err;
    EXPECT_TRUE(Contains(result.Err, "pulx: output ended early: the device went away")) << result.Err;
}

TEST(Play, BadInput)
{
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", TestData("wfdb/none.hea"), "--sim"}), 1, "cannot open"));
    // The end itself is already out of range: the record lasts 10.0 s, so 10 is refused. The
    // sample form further down meets the same limit, as samples 0 to 9999 exist and s10000 is the
    // first one past them.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--start", "10", "--sim"}), 1,
                                  "--start 10 is beyond the end of 'ANE20000' (0:10.0)"));
    // Signals can be mapped by index as well as by name. Both signals of the record are switched
    // off here, which leaves nothing to play.
    EXPECT_TRUE(FailedWithOneLine(
        RunTool({"play", TestData("wfdb/100.hea"), "--map", "0=none", "--map", "1=none", "--sim"}), 1,
        "no signal of '100' plays on an output"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--port", "97", "--timeout", "300"}), 1,
                                  "port 97 (/dev/ttyACM97) does not exist"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--seconds", "-1", "--sim"}), 2,
                                  "--seconds must not be negative"));
    // The field before the colon is 0, so the minus sign has to count for the whole time, -1 s,
    // for this to be refused.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--start", "-0:01", "--sim"}), 2,
                                  "--start must not be negative"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--start", "1:2:3:4", "--sim"}), 2,
                                  "--start: '1:2:3:4' is not a time"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "sine:5:1", "--seconds", "s100", "--sim"}), 2,
                                  "--seconds s100 counts samples, but 'sine:5:1' has no sampling rate"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--start", "s10000", "--sim"}), 1,
                                  "--start s10000 is beyond the end of 'ANE20000'"));
    // Numbers that are no sane time are refused before anything plays; a
    // time of 0 is no limit that can be meant.
    for (const char* value : {"nan", "inf", "-inf", "1e308"}) {
        EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--seconds", value, "--sim"}), 2,
                                      std::string("--seconds: '") + value + "' is not a time"));
        EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "atlas:ANE20000", "--start", value}), 2,
                                      std::string("--start: '") + value + "' is not a time"));
    }
    // Zero in each notation: seconds, minutes with seconds, and samples.
    for (const char* value : {"0", "0:00", "s0"}) {
        EXPECT_TRUE(FailedWithOneLine(RunTool({"play", "atlas:ANE20000", "--seconds", value, "--sim"}), 2,
                                      "--seconds must be more than 0"));
    }
}

TEST(Demo, PlaysComparesAndDraws)
{
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"demo", "--seconds", "0:01.5", "--png", dir.File("demo.png")});
    ASSERT_TRUE(Succeeded(result));
    // The frame counts follow from 1.5 s at each record's own rate: 540 frames at 360 Hz here,
    // 1500 at 1000 Hz for the atlas record.
    EXPECT_TRUE(Contains(result.Out, "100: 540 of 540 loaded frames compared")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "ANE20000: 1500 of 1500 loaded frames compared")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "0 underruns, 0 counter gaps; largest difference")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "demo passed")) << result.Out;
    EXPECT_GT(ReadWholeFile(dir.File("demo.png")).size(), 10000u);
    // One --png gives two pictures; the second takes its name from the first, with -atlas put
    // before the extension.
    EXPECT_GT(ReadWholeFile(dir.File("demo-atlas.png")).size(), 10000u);
    EXPECT_TRUE(FailedWithOneLine(RunTool({"demo", "--record", dir.File("none.hea")}), 1, "cannot open"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"demo", "--png", dir.File("demo.jpg")}), 2, "--png needs"));
    // The two records run at different rates, so a number of samples would mean a different time
    // for each.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"demo", "--seconds", "s100"}), 2, "the demo plays two records"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"demo", "--seconds", "0"}), 2, "--seconds must be more than 0"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"demo", "--atlas", "NOPE"}), 2, "no atlas record 'NOPE'"));
}

TEST(Flash, ImageIntoTheVirtualSimulator)
{
    CScratchDir dir;
    {
        std::ofstream image(dir.File("fw.bin"), std::ios::binary);
        for (int i = 0; i < 100; ++i) {
            // The cast keeps the low byte of i * 7. As 7 is odd and there are fewer than 256
            // bytes, no value occurs twice, so a misplaced byte or block cannot go unnoticed in
            // the comparison.
            image.put(char(i * 7));
        }
    }
    const TOOL_RESULT result = RunTool({"flash", dir.File("fw.bin"), "--version", "2.5", "--sim"});
    ASSERT_TRUE(Succeeded(result));
    // 100 bytes fill three blocks of 32 and leave 4 bytes for a fourth.
    EXPECT_TRUE(Contains(result.Out, "100 bytes, 4 blocks of 32 bytes; version 2.5")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "firmware 2.5 written, verified and running")) << result.Out;
    EXPECT_TRUE(Contains(result.Out, "virtual simulator: image as in the file, version 2.5")) << result.Out;
    EXPECT_TRUE(Contains(result.Err, "100% switching")) << result.Err;

    // The temporary stream creates the file and closes it at once, leaving it with no bytes.
    std::ofstream(dir.File("empty.bin"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"flash", dir.File("empty.bin"), "--version", "1.0"}), 1,
                                  "is not a firmware image"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"flash", dir.File("fw.bin"), "--version", "2"}), 2,
                                  "--version takes MAIN.SUB"));
    // Each part of the version takes one byte of the hardware record, so 255 is the largest and
    // 256 is refused.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"flash", dir.File("fw.bin"), "--version", "256.1"}), 2,
                                  "--version takes MAIN.SUB"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"flash", dir.File("none.bin"), "--version", "1.0"}), 1, "cannot open"));
    // --port chooses the device: the virtual one on port 5, and no device
    // at all on port 97 (the update's five tries take about 5 s).
    const TOOL_RESULT onPort = RunTool({"flash", dir.File("fw.bin"), "--version", "2.7", "--sim", "--port", "5"});
    ASSERT_TRUE(Succeeded(onPort));
    EXPECT_TRUE(Contains(onPort.Out, "version 2.7 in its hardware record")) << onPort.Out;
    const TOOL_RESULT absent = RunTool({"flash", dir.File("fw.bin"), "--version", "2.7", "--port", "97"});
    EXPECT_EQ(absent.ExitStatus, 1);
    EXPECT_TRUE(Contains(absent.Err, "pulx: firmware update failed (-3): no device found")) << absent.Err;
    // A fault of the device: every block read back differs.
    const TOOL_RESULT bad =
        RunTool({"flash", dir.File("fw.bin"), "--version", "2.6", "--sim", "--sim-fault", "bad-readback"});
    EXPECT_EQ(bad.ExitStatus, 1);
    EXPECT_TRUE(Contains(bad.Err, "pulx: firmware update failed (-9): a block read back differs")) << bad.Err;
}


// The update's fault switches strike at any step: 0 the record read, 1 "FWPS",
// 2 to 5 the four block writes, 6 to 9 their read-backs, 10 "FWPU", then 11
// the record read and 12 the record write after the return. Each step ends
// the update with the failure of its stage; from step 13 on none is left.
struct UPDATE_STEP_CASE {
    const char* Fault;
    unsigned Step;
};

// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// UPDATE_STEP_CASE. A failing case is then reported as, say, "update-silent at step 3".
void PrintTo(const UPDATE_STEP_CASE& c, std::ostream* out)
{
    *out << c.Fault << " at step " << c.Step;
}

// The failure a fault at a step gives; empty: the update succeeds.
std::string UpdateFailure(const UPDATE_STEP_CASE& c)
{
    // A device that falls silent and one that vanishes can fail the same step differently: at step
    // 1 silence gives -6, unplugging -5.
    const bool unplug = std::string(c.Fault) == "update-unplug";
    const struct {
        unsigned Last; // the last step of the stage
        const char* Silent;
        const char* Unplug;
    } kStages[] = {
        {0, "(-2): the device has no valid hardware record", "(-2): the device has no valid hardware record"},
        {1, "(-6): the device did not answer a written block", "(-5): a block could not be written"},
        {5, "(-6): the device did not answer a written block", "(-6): the device did not answer a written block"},
        {9, "(-8): the device did not answer a read-back request", "(-8): the device did not answer a read-back request"},
        {10, "(-12): the new version could not be written into the hardware record",
         "(-11): the device did not come back after the switch"},
        {12, "(-12): the new version could not be written into the hardware record",
         "(-12): the new version could not be written into the hardware record"},
    };
    // The first stage whose Last is not below the step wins, so the rows must stay in ascending
    // order. Step 3 passes over 0 and 1 and stops at 5, a block write; step 13 lies beyond 12 and
    // falls through to the empty string.
    for (const auto& stage : kStages) {
        if (c.Step <= stage.Last) {
            return std::string("pulx: firmware update failed ") + (unplug ? stage.Unplug : stage.Silent);
        }
    }
    return std::string();
}

// Carries nothing but the parameter; TEST_P needs a fixture class to hang its cases on.
class UpdateFaultStep : public ::testing::TestWithParam<UPDATE_STEP_CASE> {};

TEST_P(UpdateFaultStep, EndsTheUpdateWithTheFailureOfItsStage)
{
    const UPDATE_STEP_CASE& c = GetParam();
    CScratchDir dir;
    {
        std::ofstream image(dir.File("fw.bin"), std::ios::binary);
        // The size must stay at four blocks. The step numbers in UpdateFailure count one step for
        // each block written and one for each read back, so a longer or shorter image would shift
        // every later stage.
        for (int i = 0; i < 100; ++i) {
            image.put(char(i * 7));
        }
    }
    const TOOL_RESULT result = RunTool({"flash", dir.File("fw.bin"), "--version", "2.5", "--sim", "--sim-fault",
                                        c.Fault, "--sim-fault-step", std::to_string(c.Step)});
    const std::string failure = UpdateFailure(c);
    if (failure.empty()) {
        ASSERT_TRUE(Succeeded(result));
        EXPECT_TRUE(Contains(result.Out, "firmware 2.5 written, verified and running")) << result.Out;
    } else {
        EXPECT_EQ(result.ExitStatus, 1) << result.Err;
        EXPECT_TRUE(Contains(result.Err, failure)) << result.Err;
    }
}

std::vector<UPDATE_STEP_CASE> EveryUpdateStep()
{
    std::vector<UPDATE_STEP_CASE> cases;
    for (const char* fault : {"update-silent", "update-unplug"}) {
        // Step 13 is included on purpose: it lies after the last step, so the fault never strikes
        // and the update must succeed. Two faults with 14 steps each make 28 cases.
        for (unsigned step = 0; step <= 13; ++step) {
            cases.push_back({fault, step});
        }
    }
    return cases;
}

// The cases are numbered in list order: 0 to 13 are update-silent, 14 to 27 update-unplug, so case
// 17 is unplugging at step 3.
INSTANTIATE_TEST_SUITE_P(Flash, UpdateFaultStep, ::testing::ValuesIn(EveryUpdateStep()));

} // namespace

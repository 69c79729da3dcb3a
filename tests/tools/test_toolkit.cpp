// The toolkit subcommands: convert (and the others as the toolkit grows).
#include "tool_checks.h"

#include <fstream>

namespace {

// An AHA record in its text form: value, value, quoted beat label.
void WriteAhaText(const std::string& path, int lines)
{
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < lines; ++i)
        file << "  " << (i % 50) * 4 << ",  " << -(i % 25) * 8 << ",\"" << (i % 250 == 0 ? 'N' : ' ') << "\r\n";
}

TEST(Convert, AhaTextBecomesAWfdbRecordThatPlays)
{
    CScratchDir dir;
    WriteAhaText(dir.File("1201.txt"), 500);
    const TOOL_RESULT result = RunTool({"convert", "aha", dir.File("1201.txt"), dir.File("out/records")});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_EQ(result.Out, "record 1201: " + dir.File("out/records") + "/1201.hea and " + dir.File("out/records") +
                              "/1201.dat\n");
    const std::string header = ReadWholeFile(dir.File("out/records/1201.hea"));
    EXPECT_EQ(header.rfind("1201 2 250 500", 0), 0u) << header;
    EXPECT_EQ(ReadWholeFile(dir.File("out/records/1201.dat")).size(), 500u * 3);

    // The record it wrote reads back through the library: 400 units per mV.
    const TOOL_RESULT preview = RunTool({"preview", dir.File("out/records/1201"), "--seconds", "2"});
    ASSERT_TRUE(Succeeded(preview));
    CSV_TABLE table;
    ASSERT_TRUE(ParseCsv(preview.Out, table));
    ASSERT_EQ(table.Rows.size(), 500u);
    double largest = 0;
    for (const auto& row : table.Rows)
        for (size_t i = 1; i < row.size(); ++i)
            largest = std::max(largest, std::abs(row[i]));
    EXPECT_NEAR(largest, 49 * 4 / 400.0 + 24 * 8 / 400.0, 1e-9); // III = II - I at its widest
}

TEST(Convert, EdfBecomesAWfdbRecord)
{
    // The record name is the file name cut to 15 characters.
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"convert", "edf", TestData("edf/test_generator_2.edf"), dir.Path()});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_EQ(result.Out, "record test_generator_: " + dir.File("test_generator_.hea") + " and " +
                              dir.File("test_generator_.dat") + "\n");
    const std::string header = ReadWholeFile(dir.File("test_generator_.hea"));
    EXPECT_EQ(header.rfind("test_generator_ 12 1 600", 0), 0u) << header;
    EXPECT_NE(header.find("16x200 32.7675/uV 15 0 0 0 0 squarewave"), std::string::npos) << header;
    // An EDF file whose only signal is "EDF Annotations" holds no ECG.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "edf", TestData("edf/test_edfann.edf"), dir.Path()}), 1,
                                  "not a readable edf file"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "edf", TestData("wfdb/100.hea"), dir.Path()}), 1,
                                  "the edf converter reads files named *.edf"));
}

TEST(Convert, BadInput)
{
    CScratchDir dir;
    WriteAhaText(dir.File("ok.txt"), 10);
    std::ofstream(dir.File("bad.txt")) << "this is no AHA text\n";
    std::ofstream(dir.File("UPPER.TXT")) << "  1,  2,\"N\n";
    std::ofstream(dir.File("plainfile")) << "x";
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("missing.txt"), dir.Path()}), 1,
                                  "cannot open '" + dir.File("missing.txt") + "'"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("bad.txt"), dir.File("o")}), 1,
                                  "not a readable aha file"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("UPPER.TXT"), dir.File("o")}), 1,
                                  "reads files named *.txt (lower case)"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("ok.txt"), dir.File("plainfile")}), 1,
                                  "cannot create the folder"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "wav", dir.File("ok.txt"), dir.Path()}), 1,
                                  "unknown conversion 'wav'"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"convert", "aha", dir.File("ok.txt")}), 2, "OUTDIR is required"));
}

} // namespace

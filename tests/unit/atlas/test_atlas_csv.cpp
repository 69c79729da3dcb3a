// The CSV reader of a licensed atlas (the generator's, header-only): what it
// takes and what it refuses, always from a buffer without a terminator.
#include "atlas/atlas.h"
#include "atlas/generator/atlas_csv.h"
#include "unit/build_tree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using atlasgen::ParseNoiseCsv;
using atlasgen::ParseRecordCsv;

// The text in a buffer of exactly its size, so that a read past the end is
// caught by the sanitizers.
struct BUFFER {
    explicit BUFFER(const std::string& text) : Size(text.size()), Data(new char[text.size() + 1])
    {
        // The bytes are copied without a terminating null; the parser has to stop by Size.
        text.copy(Data.get(), text.size());
    }
    size_t Size;
    std::unique_ptr<char[]> Data;
};

bool Record(const std::string& text, std::vector<double>& samples, int& count, std::string& error)
{
    BUFFER buffer(text);
    return ParseRecordCsv(buffer.Data.get(), buffer.Size, samples, count, error);
}

TEST(AtlasCsv, RecordIsStoredChannelAfterChannel)
{
    std::vector<double> samples;
    int count = 0;
    std::string error;
    ASSERT_TRUE(Record("I,II,V1,V2,V3,V4,V5,V6\r\n"
                       "# a comment\r\n"
                       "1,2,3,4,5,6,7,8\r\n"
                       "\r\n"
                       "-0.5; 0.25 ;1e-3;-2E+1;.5;6.;0;-0\n"
                       "1\t2  3 4 5 6 7 8",
                       samples, count, error))
        << error;
    // The indexes below assume a count of 3, so a wrong count or size ends the test here.
    ASSERT_EQ(count, 3);
    ASSERT_EQ(samples.size(), 24u);
    EXPECT_EQ(samples[0], 1.0);      // I, sample 0
    EXPECT_EQ(samples[1], -0.5);     // I, sample 1
    EXPECT_EQ(samples[2], 1.0);      // I, sample 2
    EXPECT_EQ(samples[3], 2.0);      // II, sample 0
    EXPECT_EQ(samples[4], 0.25);
    EXPECT_EQ(samples[7], 0.001);    // V1, sample 1
    EXPECT_EQ(samples[10], -20.0);   // V2, sample 1
    EXPECT_EQ(samples[13], 0.5);     // V3, sample 1
    EXPECT_EQ(samples[16], 6.0);     // V4, sample 1
    EXPECT_EQ(samples[23], 8.0);     // V6, sample 2
}

// Each text must fail for its own reason, not merely fail. The two 8-column mistakes check the
// count in the message, and the cases with a good first row check that the reported line number
// starts at 1. A trailing comma counts as an empty value, not as a harmless ending.
TEST(AtlasCsv, RecordRefusals)
{
    const struct {
        const char* Text;
        const char* Reason;
    } cases[] = {
        {"", "no samples"},
        {"I,II,V1,V2,V3,V4,V5,V6\n", "no samples"},
        {"1,2,3,4,5,6,7\n", "expected 8 values, found 7"},
        {"1,2,3,4,5,6,7,8,9\n", "expected 8 values, found 9"},
        {"1,2,3,4,5,6,7,8\n1,2,3,4,5,6,7,x\n", "line 2: not a decimal number"},
        {"1,2,3,4,5,6,7,8\nI,II,V1,V2,V3,V4,V5,V6\n", "line 2: not a decimal number"},
        {"1,,3,4,5,6,7,8\n", "empty value"},
        {"1,2,3,4,5,6,7,8,\n", "empty value at the end"},
        {"1,2,3,4,5,6,7,8\nnan,2,3,4,5,6,7,8\n", "line 2: not a decimal number"},
        {"1,2,3,4,5,6,7,8\n-inf,2,3,4,5,6,7,8\n", "line 2: not a decimal number"},
        {"0x10,2,3,4,5,6,7,8\n", "not a decimal number"},
        {"1e999,2,3,4,5,6,7,8\n", "out of range"},
        {"1.5mV,2,3,4,5,6,7,8\n", "not a decimal number"},
    };
    for (const auto& k : cases) {
        std::vector<double> samples;
        int count = -1;
        std::string error;
        EXPECT_FALSE(Record(k.Text, samples, count, error)) << k.Text;
        // Only a part of the message is compared, so the wording around it can change.
        EXPECT_NE(error.find(k.Reason), std::string::npos) << k.Text << " -> " << error;
    }
}

// Tests both sides of the limit with one text: first kCsvMaxSamples + 1 lines, then, after
// dropping the 16 characters of the last line, exactly kCsvMaxSamples.
TEST(AtlasCsv, RecordLengthIsBounded)
{
    std::string text;
    for (int i = 0; i <= atlasgen::kCsvMaxSamples; ++i) {
        text += "0 0 0 0 0 0 0 0\n";
    }
    std::vector<double> samples;
    int count = 0;
    std::string error;
    EXPECT_FALSE(Record(text, samples, count, error));
    EXPECT_NE(error.find("more than"), std::string::npos) << error;
    text.resize(text.size() - 16); // exactly the limit
    EXPECT_TRUE(Record(text, samples, count, error)) << error;
    EXPECT_EQ(count, atlasgen::kCsvMaxSamples);
}

std::string NoiseText(int lines, const char* value)
{
    std::string text = "uV\n";
    for (int i = 0; i < lines; ++i) {
        text += std::string(value) + "\n";
    }
    return text;
}

bool Noise(const std::string& text, std::vector<int32_t>& values, std::string& error)
{
    BUFFER buffer(text);
    return ParseNoiseCsv(buffer.Data.get(), buffer.Size, values, error);
}

TEST(AtlasCsv, NoiseHoldsExactlyTenSecondsOfMicrovolts)
{
    std::vector<int32_t> values;
    std::string error;
    std::string text = NoiseText(9996, "1");
    // These four follow 9996 ones, so they are checked at indexes 9996 to 9999.
    text += "2.5\n-2.5\n-0.4\n2147483647"; // rounded half away from zero; no final line break
    ASSERT_TRUE(Noise(text, values, error)) << error;
    ASSERT_EQ(values.size(), 10000u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[9996], 3);
    EXPECT_EQ(values[9997], -3);
    EXPECT_EQ(values[9998], 0);
    EXPECT_EQ(values[9999], 2147483647);

    EXPECT_FALSE(Noise(NoiseText(9999, "0"), values, error));
    EXPECT_NE(error.find("expected 10000 samples, found 9999"), std::string::npos) << error;
    EXPECT_FALSE(Noise(NoiseText(10001, "0"), values, error));
    EXPECT_NE(error.find("more than 10000"), std::string::npos) << error;
    EXPECT_FALSE(Noise(NoiseText(10000, "1,2"), values, error));
    EXPECT_NE(error.find("expected 1 value, found 2"), std::string::npos) << error;
    // 3e9 is a readable number but lies above 2147483647, so it is the range that is refused here,
    // not the format.
    EXPECT_FALSE(Noise(NoiseText(10000, "3e9"), values, error));
    EXPECT_NE(error.find("32-bit"), std::string::npos) << error;
}

} // namespace

// ---- The generator's path for a licensed atlas, run as the build runs it: the
// tables it writes as CSV files come back bit for bit through --from, and a
// folder that holds only some tables replaces exactly those.

namespace {

std::string Generator()
{
    return BuildTreePath("src/atlas/generator/pulx_atlas_gen");
}

// Status stays -1 when no pipe could be opened or the command did not exit normally, so comparing
// it with 0 covers those cases too.
struct RUN {
    int Status = -1;
    std::string Output;
};

// Runs the generator through the shell with the arguments appended as they are, so callers must
// quote their own paths. 2>&1 joins standard error to the output that the tests search and show on
// failure.
RUN Generate(const std::string& arguments)
{
    RUN run;
    FILE* pipe = popen(("'" + Generator() + "' " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, since closing the pipe early could cut off a generator that
    // is still writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.Output.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A missing file gives an empty string, not an error.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CountCsvFiles(const std::string& folder)
{
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const size_t length = std::strlen(entry->d_name);
            // Adds 1 when the name ends in ".csv". The length test keeps the pointer arithmetic
            // off shorter names and leaves out a file called just ".csv".
            count += length > 4 && std::strcmp(entry->d_name + length - 4, ".csv") == 0;
        }
        closedir(dir);
    }
    return count;
}

// Gives each test its own temporary folder, and skips the test when the generator cannot be run.
// googletest calls TearDown after a skip as well, with m_Dir still empty.
class LicensedAtlas : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(Generator().c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the atlas generator is not built beside the tests";
        }
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/pulx-atlas-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override
    {
        // An empty m_Dir means that SetUp stopped before it had a folder, so there is nothing to
        // delete.
        if (!m_Dir.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + m_Dir + "'").c_str()), 0);
        }
    }

    // The generator's three outputs under a name.
    std::string Outputs(const std::string& name) const
    {
        return "--bin '" + m_Dir + "/" + name + ".bin' --source '" + m_Dir + "/" + name + ".cpp' --embed '" +
               m_Dir + "/" + name + "_embed.cpp'";
    }
    std::string Blob(const std::string& name) const { return ReadAll(m_Dir + "/" + name + ".bin"); }

    std::string m_Dir;
};

// Writes the tables as CSV, generates again from that folder and compares the two blobs. They
// match only if the numbers are written with enough digits to read back as the same doubles.
TEST_F(LicensedAtlas, TablesWrittenAsCsvComeBackBitForBit)
{
    // The folder for the CSV files need not exist yet.
    const std::string tables = m_Dir + "/csv/tables";
    RUN written = Generate(Outputs("plain") + " --write-csv '" + tables + "'");
    ASSERT_EQ(written.Status, 0) << written.Output;
    EXPECT_EQ(CountCsvFiles(tables), kAtlasRecordCount + kAtlasNoiseCount);

    RUN again = Generate(Outputs("again") + " --from '" + tables + "'");
    ASSERT_EQ(again.Status, 0) << again.Output;
    // Without these two checks, a table that was not read from the folder could fall back to the
    // synthetic model, give the same blob and go unnoticed.
    EXPECT_NE(again.Output.find("atlas: 133 of 133 tables from"), std::string::npos) << again.Output;
    EXPECT_EQ(again.Output.find("synthetic model used"), std::string::npos) << again.Output;
    const std::string plain = Blob("plain");
    // Blob gives an empty string for a missing file, and two empty strings would compare equal.
    ASSERT_FALSE(plain.empty());
    // Comparing to a bool keeps a failure from printing both binary blobs.
    EXPECT_TRUE(Blob("again") == plain) << "the CSV tables do not give the same samples";
}

// Replaces one record and one noise table. The new CAL20000 has a different length, so the tables
// behind it move in the blob; the test works out both layouts and compares the untouched stretches
// piece by piece.
TEST_F(LicensedAtlas, FolderWithSomeTablesReplacesOnlyThose)
{
    ASSERT_EQ(Generate(Outputs("plain")).Status, 0);
    const std::string tables = m_Dir + "/licensed";
    ASSERT_EQ(mkdir(tables.c_str(), 0700), 0);
    {
        // CAL20000 with 700 samples, each channel its own ramp.
        std::ofstream record(tables + "/CAL20000.csv");
        record << "I,II,V1,V2,V3,V4,V5,V6\n";
        for (int i = 0; i < 700; ++i) {
            for (int c = 0; c < 8; ++c) {
                // The largest value is 8 * 0.001 * 699 = 5.592. No value needs more than four
                // significant digits, so the stream's default precision of six loses nothing.
                record << (c + 1) * 0.001 * i << (c < 7 ? "," : "\n");
            }
        }
        std::ofstream noise(tables + "/BL.csv");
        noise << "uV\n";
        for (int i = 0; i < 10000; ++i) {
            // Writes -3.4, -2.4, -1.4, 0.4 and so on. Each rounds to (i % 7) - 3, the whole number
            // expected below.
            noise << (i % 7) - 3 << ".4\n";
        }
    }
    // Both streams have gone out of scope, so their files are flushed and closed before the
    // generator reads them.
    RUN run = Generate(Outputs("licensed") + " --from '" + tables + "'");
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Output.find("atlas: 2 of 133 tables from"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find(" CAL20000 "), std::string::npos) << "CAL20000 is named as synthetic";
    EXPECT_EQ(run.Output.find(" BL "), std::string::npos) << "BL is named as synthetic";
    EXPECT_NE(run.Output.find(" CAL10000 "), std::string::npos) << run.Output;

    // Where each table lies in the blob: records then noise, in order.
    bool synthetic = true;
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        synthetic = synthetic && g_Database_CTSCSE_Synthetic[r];
    }
    for (int n = 0; n < kAtlasNoiseCount; ++n) {
        synthetic = synthetic && g_Database_CTSCSE_NoiseSynthetic[n];
    }
    // The offsets below come from the sample counts linked into this test, which describe the
    // plain blob only if those tables are synthetic too. The checks on the generator's output have
    // already run by now.
    if (!synthetic) {
        GTEST_SKIP() << "this build's own atlas is licensed: its counts do not place the synthetic tables";
    }
    size_t before = 0; // bytes of the records before CAL20000
    size_t records = 0;
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        const size_t bytes = size_t(g_Database_CTSCSE_SampleCount[r]) * kAtlasChannelCount * sizeof(double);
        if (r < CTSCSE_DB_CAL20000) {
            before += bytes;
        }
        records += bytes;
    }
    const size_t calBytes = size_t(g_Database_CTSCSE_SampleCount[CTSCSE_DB_CAL20000]) * 8 * sizeof(double);
    const size_t noiseBytes = kAtlasNoiseSamples * sizeof(int32_t);
    // BL's offset in the plain blob. In the licensed blob it lies shift bytes earlier.
    const size_t blOffset = records + CTSCSE_NOISE_BL * noiseBytes;

    const std::string plain = Blob("plain");
    const std::string licensed = Blob("licensed");
    ASSERT_EQ(plain.size(), records + kAtlasNoiseCount * noiseBytes);
    ASSERT_EQ(licensed.size(), plain.size() - calBytes + 700 * 8 * sizeof(double));
    // Everything else is the synthetic atlas.
    EXPECT_TRUE(licensed.compare(0, before, plain, 0, before) == 0);
    const size_t after = before + calBytes;
    // How far the tables behind CAL20000 move towards the start. With 1000 samples in the
    // synthetic record this is 64000 - 44800 = 19200 bytes.
    const size_t shift = calBytes - 700 * 8 * sizeof(double);
    // The stretch from the end of CAL20000 up to BL.
    EXPECT_TRUE(licensed.compare(after - shift, blOffset - after, plain, after, blOffset - after) == 0);
    // The stretch from the end of BL to the end of the blob.
    EXPECT_TRUE(licensed.compare(blOffset - shift + noiseBytes, std::string::npos, plain, blOffset + noiseBytes,
                                 std::string::npos) == 0);
    // CAL20000 channel after channel; BL rounded to whole microvolts.
    for (int c = 0; c < 8; ++c) {
        for (int i : {0, 1, 699}) {
            double v;
            // Channels are 700 samples apart here, the new record's length. memcpy is used because
            // the string's bytes need not be aligned for a double.
            std::memcpy(&v, licensed.data() + before + (size_t(c) * 700 + size_t(i)) * sizeof(double), sizeof v);
            EXPECT_DOUBLE_EQ(v, (c + 1) * 0.001 * i) << "channel " << c << " sample " << i;
        }
    }
    for (int i : {0, 3, 9999}) {
        int32_t v;
        std::memcpy(&v, licensed.data() + blOffset - shift + size_t(i) * sizeof v, sizeof v);
        EXPECT_EQ(v, (i % 7) - 3) << "noise sample " << i;
    }
}

} // namespace

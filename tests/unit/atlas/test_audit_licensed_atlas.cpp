// The generator's path for a licensed atlas, run as the build runs it: the
// tables it writes as CSV files come back bit for bit through --from, and a
// folder that holds only some tables replaces exactly those.
#include "atlas/atlas.h"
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
#include <string>

namespace {

// Runs the built generator as a child process and compares the binary blobs it writes. Each test
// gets its own temporary directory; Outputs names the three files of one run in it, Generate runs
// the program and keeps its exit code and messages, and Blob reads the result back. One test sends
// all tables through CSV and expects an identical blob. The other replaces two tables and uses the
// sample counts linked into this test to work out where every unchanged byte must lie.
std::string Generator()
{
    return BuildTreePath("src/atlas/generator/pulx_atlas_gen");
}

// Status stays -1 when the pipe could not be opened or the program did not exit normally, so a
// check for 0 also catches a crash.
struct RUN {
    int Status = -1;
    std::string Output;
};

RUN Generate(const std::string& arguments)
{
    RUN run;
    // The command goes through the shell, hence the quotes around the path. Joining stderr to
    // stdout lets the tests search messages from both streams in Output.
    FILE* pipe = popen(("'" + Generator() + "' " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    // Reading to the end of the pipe before pclose keeps the child from blocking on a full pipe
    // while the parent waits for it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Output.append(buffer, n);
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A file that cannot be opened gives an empty string, which is why the tests check sizes before
// trusting a comparison.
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
            // The comparison adds 0 or 1. Requiring more than four characters keeps the pointer
            // inside the name and leaves out a file called just ".csv".
            count += length > 4 && std::strcmp(entry->d_name + length - 4, ".csv") == 0;
        }
        closedir(dir);
    }
    return count;
}

class AuditLicensedAtlas : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(Generator().c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the atlas generator is not built beside the tests";
        }
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pulx-atlas-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override
    {
        // Also runs after a skipped SetUp, when no directory was made and m_Dir is still empty.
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

TEST_F(AuditLicensedAtlas, TablesWrittenAsCsvComeBackBitForBit)
{
    // The folder for the CSV files need not exist yet.
    const std::string tables = m_Dir + "/csv/tables";
    RUN written = Generate(Outputs("plain") + " --write-csv '" + tables + "'");
    ASSERT_EQ(written.Status, 0) << written.Output;
    EXPECT_EQ(CountCsvFiles(tables), kAtlasRecordCount + kAtlasNoiseCount);

    RUN again = Generate(Outputs("again") + " --from '" + tables + "'");
    ASSERT_EQ(again.Status, 0) << again.Output;
    EXPECT_NE(again.Output.find("atlas: 133 of 133 tables from"), std::string::npos) << again.Output;
    EXPECT_EQ(again.Output.find("synthetic model used"), std::string::npos) << again.Output;
    const std::string plain = Blob("plain");
    ASSERT_FALSE(plain.empty());
    // Compared inside EXPECT_TRUE so that a difference does not print megabytes of binary data.
    EXPECT_TRUE(Blob("again") == plain) << "the CSV tables do not give the same samples";
}

TEST_F(AuditLicensedAtlas, FolderWithSomeTablesReplacesOnlyThose)
{
    ASSERT_EQ(Generate(Outputs("plain")).Status, 0);
    const std::string tables = m_Dir + "/licensed";
    ASSERT_EQ(mkdir(tables.c_str(), 0700), 0);
    {
        // CAL20000 with 700 samples, each channel its own ramp.
        std::ofstream record(tables + "/CAL20000.csv");
        record << "I,II,V1,V2,V3,V4,V5,V6\n";
        for (int i = 0; i < 700; ++i)
            for (int c = 0; c < 8; ++c)
                record << (c + 1) * 0.001 * i << (c < 7 ? "," : "\n");
        std::ofstream noise(tables + "/BL.csv");
        noise << "uV\n";
        // Gives -3.4 up to 3.4 in steps of one, so a fraction of .4 has to be dropped by rounding
        // on both sides of zero.
        for (int i = 0; i < 10000; ++i)
            noise << (i % 7) - 3 << ".4\n";
    }
    // Both streams were closed at the end of the block above, so the files are complete before the
    // generator reads them.
    RUN run = Generate(Outputs("licensed") + " --from '" + tables + "'");
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Output.find("atlas: 2 of 133 tables from"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find(" CAL20000 "), std::string::npos) << "CAL20000 is named as synthetic";
    // The blanks are part of the search: without them BL would also be found inside BL_HF.
    EXPECT_EQ(run.Output.find(" BL "), std::string::npos) << "BL is named as synthetic";
    EXPECT_NE(run.Output.find(" CAL10000 "), std::string::npos) << run.Output;

    // Where each table lies in the blob: records then noise, in order.
    bool synthetic = true;
    for (int r = 0; r < kAtlasRecordCount; ++r)
        synthetic = synthetic && g_Database_CTSCSE_Synthetic[r];
    for (int n = 0; n < kAtlasNoiseCount; ++n)
        synthetic = synthetic && g_Database_CTSCSE_NoiseSynthetic[n];
    if (!synthetic) {
        GTEST_SKIP() << "this build's own atlas is licensed: its counts do not place the synthetic tables";
    }
    // Sums the records ahead of CAL20000 in enumeration order. With the synthetic counts these are
    // 1000, 1500, 500 and three times 1000 samples, 6000 in all or 384000 bytes.
    size_t before = 0; // bytes of the records before CAL20000
    size_t records = 0;
    for (int r = 0; r < kAtlasRecordCount; ++r) {
        const size_t bytes = size_t(g_Database_CTSCSE_SampleCount[r]) * kAtlasChannelCount * sizeof(double);
        if (r < CTSCSE_DB_CAL20000)
            before += bytes;
        records += bytes;
    }
    const size_t calBytes = size_t(g_Database_CTSCSE_SampleCount[CTSCSE_DB_CAL20000]) * 8 * sizeof(double);
    const size_t noiseBytes = kAtlasNoiseSamples * sizeof(int32_t);
    const size_t blOffset = records + CTSCSE_NOISE_BL * noiseBytes;

    const std::string plain = Blob("plain");
    const std::string licensed = Blob("licensed");
    // Fatal, because the comparisons below start at offsets worked out from these sizes, and
    // compare throws when a start lies past the end.
    ASSERT_EQ(plain.size(), records + kAtlasNoiseCount * noiseBytes);
    ASSERT_EQ(licensed.size(), plain.size() - calBytes + 700 * 8 * sizeof(double));
    // Everything else is the synthetic atlas.
    EXPECT_TRUE(licensed.compare(0, before, plain, 0, before) == 0);
    const size_t after = before + calBytes;
    // The replaced record is shorter, so all that follows moves forward: from 1000 to 700 samples
    // that is 64000 - 44800 = 19200 bytes.
    const size_t shift = calBytes - 700 * 8 * sizeof(double);
    EXPECT_TRUE(licensed.compare(after - shift, blOffset - after, plain, after, blOffset - after) == 0);
    EXPECT_TRUE(licensed.compare(blOffset - shift + noiseBytes, std::string::npos, plain, blOffset + noiseBytes,
                                 std::string::npos) == 0);
    // CAL20000 channel after channel; BL rounded to whole microvolts.
    for (int c = 0; c < 8; ++c) {
        for (int i : {0, 1, 699}) {
            double v;
            // The CSV holds one row per sample but the blob one run per channel: channel 2, sample
            // 1 is value 2 * 700 + 1 = 1401 of the record and must be 0.003. memcpy avoids relying
            // on the string's alignment.
            std::memcpy(&v, licensed.data() + before + (size_t(c) * 700 + size_t(i)) * sizeof(double), sizeof v);
            // The value went through decimal text, so it may differ from the product in the last
            // bits; EXPECT_DOUBLE_EQ allows 4 units in the last place.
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

// Inputs that are not regular files: every loader refuses a FIFO (whose open
// would wait for a writer for ever), a directory and a device at once, while
// it holds the API lock, and leaves the current record as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include <pulx/pulx.h>

#include "interface/api.h"
#include "loaders/edf.h"
#include "loaders/noise_test.h"
#include "unit/engine/engine_state.h"
#include "unit/platform/temp_directory.h"
#include "wait_until.h"

namespace {

class InputFiles : public CTempDirectoryTest {
protected:
    void SetUp() override
    {
        CTempDirectoryTest::SetUp();
        ResetEngineState();
        ASSERT_EQ(mkfifo(Path("fifo.hea").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(Path("fifo.dat").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(Path("fifo.edf").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(Path("fifo.txt").c_str(), 0600), 0);
        ASSERT_EQ(mkdir(Path("dir.hea").c_str(), 0700), 0);
        std::ofstream(Path("r.hea")) << "r 1 360 100\nfifo.dat 212 200 11 1024 0 0 0 MLII\n";
        m_repositoryPath = Path("repository");
        g_pszRepository = m_repositoryPath.c_str();
    }
    void TearDown() override
    {
        g_pszRepository = nullptr;
        ResetEngineState();
        CTempDirectoryTest::TearDown();
    }

    // Runs a load on another thread: it must end within the wait bound with
    // null (a load that blocked would hold the API lock, and every other call
    // of the process with it), and leave the current record.
    void ExpectRefusedAtOnce(const char* what, const std::function<ECG_HEADER*()>& load)
    {
        auto done = std::async(std::launch::async, load);
        const bool ended = done.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
        EXPECT_TRUE(ended) << what << " still blocks";
        if (!ended) {
            // Unblock the open by writing to every FIFO, so the test ends.
            for (const char* name : {"fifo.hea", "fifo.dat", "fifo.edf", "fifo.txt"}) {
                std::ofstream(Path(name)) << "x";
            }
        }
        EXPECT_EQ(done.get(), nullptr) << what;
        CAutoCriticalSection lock(g_APICriticalSection);
        EXPECT_EQ(g_WaveformType, WT_SINE) << what << ": the current record changed";
    }

    std::string m_repositoryPath;
};

TEST_F(InputFiles, EveryLoaderRefusesAFifoADirectoryAndADevice)
{
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 10.0, 1.0));
    const std::string fifoHeader = Path("fifo.hea"), fifoSignal = Path("r.hea"), directory = Path("dir.hea");
    const std::string fifoEdf = Path("fifo.edf"), fifoText = Path("fifo.txt");
    ExpectRefusedAtOnce("header FIFO", [&] { return PULXLoadMITHeader(fifoHeader.c_str()); });
    ExpectRefusedAtOnce("signal file FIFO", [&] { return PULXLoadMITHeader(fifoSignal.c_str()); });
    ExpectRefusedAtOnce("header directory", [&] { return PULXLoadMITHeader(directory.c_str()); });
    ExpectRefusedAtOnce("AHA FIFO", [&] { return PULXLoadDatabaseAHA(fifoText.c_str()); });
    ExpectRefusedAtOnce("AHA device", [&] { return PULXLoadDatabaseAHA("/dev/zero"); });
    ExpectRefusedAtOnce("CSE FIFO", [&] { return PULXLoadDatabaseCSE(fifoText.c_str()); });
    ExpectRefusedAtOnce("maker's format FIFO", [&] { return PULXLoadDatabaseNordavik(fifoText.c_str()); });
    ExpectRefusedAtOnce("EDF FIFO", [&] { return LoadDatabaseEDF(fifoEdf.c_str(), WT_EDF8); });
    ExpectRefusedAtOnce("noise-test signal FIFO",
                        [&] { return LoadDatabaseNoiseTest(fifoHeader.c_str(), fifoHeader.c_str(), 12); });
}

} // namespace

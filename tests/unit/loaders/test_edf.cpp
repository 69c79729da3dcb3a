// EDF loading: an EDF file written by the tests' own writer converts into the
// repository, loads its samples and previews with the values it was written
// with; converted records are reused only for the file they were made of.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "loaders/edf.h"
#include "loader_files.h"
#include "wfdb/header.h"
#include "unit/engine/engine_state.h"
#include "unit/wfdb/toolkit_files.h"

namespace {

const char* const kLeads[8] = {"I", "II", "V1", "V2", "V3", "V4", "V5", "V6"};
constexpr double kPmin = -3276.8;  // uV
constexpr double kPmax = 3276.7;
constexpr long kRate = 500;

// The value of lead j at sample k, in microvolts: a different sine per lead.
double Written(int j, long k, double scale = 1.0)
{
    return scale * (400.0 + 100.0 * j) * std::sin(2.0 * 3.14159265358979 * (j + 1) * k / kRate);
}

// Eight ECG leads at 500 Hz in data records of one second.
std::string EightLeadEDF(long seconds, double scale = 1.0)
{
    std::vector<TEST_EDF_SIGNAL> signals;
    for (int j = 0; j < 8; ++j) {
        TEST_EDF_SIGNAL s{kLeads[j], "uV", "-3276.8", "3276.7", -32768, 32767, kRate, {}};
        for (long k = 0; k < seconds * kRate; ++k) {
            s.Samples.push_back(EDFDigital(Written(j, k, scale), kPmin, kPmax, -32768, 32767));
        }
        signals.push_back(s);
    }
    return BuildEDF(signals, seconds, "1");
}

std::vector<std::vector<double>> g_preview;

void Collect(double, double* values, bool end)
{
    if (!end) {
        g_preview.emplace_back(values, values + 12);
    }
}

class EdfLoad : public EngineTest {
protected:
    CTempFolder m_in;
    CTempFolder m_repository;

    void SetUp() override
    {
        EngineTest::SetUp();
        g_pszRepository = m_repository.Path().c_str();
    }
    void TearDown() override
    {
        g_pszRepository = nullptr;
        EngineTest::TearDown();
    }

    // Buffer j of the current record against what was written, in mV.
    void ExpectBuffer(int j, double scale = 1.0)
    {
        const std::vector<double> samples = EngineBuffer(j);
        ASSERT_FALSE(samples.empty());
        for (size_t k = 0; k < samples.size(); ++k) {
            ASSERT_NEAR(samples[k], Written(j, static_cast<long>(k), scale) / 1000.0, 1e-4) << "lead " << j << " sample " << k;
        }
    }
};

TEST_F(EdfLoad, IndependentlyWrittenFileLoadsAndPreviewsItsValues)
{
    HeaderGuard header(LoadDatabaseEDF(m_in.Write("ecg8.edf", EightLeadEDF(4)).c_str(), WT_EDF8));
    ASSERT_NE(header.get(), nullptr);
    EXPECT_STREQ(header->RecordName, "ecg8");
    ASSERT_EQ(header->NumberOfSignals, 8);
    EXPECT_EQ(header->SamplingFrequency, kRate);
    EXPECT_EQ(header->NumberOfSamples, 4 * kRate);
    EXPECT_NE(header->WFDBHeader, 0u);
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(header->Signal[j].Lead, static_cast<ECG_Lead>(j));
    }
    EXPECT_EQ(g_WaveformType, WT_EDF8);
    EXPECT_EQ(g_nSampleRate, static_cast<uint32_t>(kRate));
    for (int j = 0; j < 8; ++j) {
        ExpectBuffer(j);
    }

    g_preview.clear();
    ASSERT_TRUE(PULXGetWaveformSignal(1, 1, Collect));
    ASSERT_EQ(g_preview.size(), static_cast<size_t>(kRate));
    for (size_t i = 0; i < g_preview.size(); i += 7) {
        const long k = kRate + static_cast<long>(i);
        const std::vector<double>& v = g_preview[i];
        EXPECT_NEAR(v[0], Written(0, k) / 1000, 1e-4);                    // I
        EXPECT_NEAR(v[1], Written(1, k) / 1000, 1e-4);                    // II
        EXPECT_NEAR(v[2], (Written(1, k) - Written(0, k)) / 1000, 2e-4);  // III
        for (int j = 2; j < 8; ++j) {
            EXPECT_NEAR(v[static_cast<size_t>(j) + 4], Written(j, k) / 1000, 1e-4);  // V1..V6
        }
    }
    EXPECT_TRUE(m_repository.Exists("ecg8.hea"));
    EXPECT_TRUE(m_repository.Exists("ecg8.dat"));
}

TEST_F(EdfLoad, SixLeadKindPlaysNoV5OrV6)
{
    HeaderGuard header(LoadDatabaseEDF(m_in.Write("ecg6.edf", EightLeadEDF(1)).c_str(), WT_EDF6));
    ASSERT_NE(header.get(), nullptr);
    EXPECT_EQ(g_WaveformType, WT_EDF6);
    g_preview.clear();
    ASSERT_TRUE(PULXGetWaveformSignal(0, 1, Collect));
    ASSERT_FALSE(g_preview.empty());
    EXPECT_NEAR(g_preview[10][9], Written(5, 10) / 1000, 1e-4);  // V4
    EXPECT_EQ(g_preview[10][10], 0.0);
    EXPECT_EQ(g_preview[10][11], 0.0);
}

TEST_F(EdfLoad, ConvertedOnceForTheSameFile)
{
    const std::string path = m_in.Write("rec.edf", EightLeadEDF(1));
    { HeaderGuard first(LoadDatabaseEDF(path.c_str(), WT_EDF8)); ASSERT_NE(first.get(), nullptr); }
    // The second load reads the repository's record as it stands: spoil it
    // (same size) and the spoiled samples load.
    const std::string dat = m_repository.Path("rec.dat");
    const size_t size = ReadWholeFile(dat).size();
    m_repository.Write("rec.dat", std::string(size, '\0'));
    {
        HeaderGuard second(LoadDatabaseEDF(path.c_str(), WT_EDF8));
        ASSERT_NE(second.get(), nullptr);
        EXPECT_EQ(EngineBuffer(3)[100], 0.0);
    }
    // The file changed (same size, a later modification time): converted
    // again.
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    m_in.Write("rec.edf", EightLeadEDF(1, 0.5));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtime + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    {
        HeaderGuard third(LoadDatabaseEDF(path.c_str(), WT_EDF8));
        ASSERT_NE(third.get(), nullptr);
        ExpectBuffer(3, 0.5);
    }
    // A record that an earlier converter made of the same file (its note
    // names no revision, or another one) is converted again.
    for (const std::string& revision : {std::string(""), std::string("r1 ")}) {
        std::string text = ReadWholeFile(m_repository.Path("rec.hea"));
        const size_t at = text.find("#pulx-edf-source r");
        ASSERT_NE(at, std::string::npos);
        const size_t end = text.find(' ', at + 17);
        text.replace(at + 17, end + 1 - (at + 17), revision);
        m_repository.Write("rec.hea", text);
        m_repository.Write("rec.dat", std::string(size, '\0'));
        HeaderGuard again(LoadDatabaseEDF(path.c_str(), WT_EDF8));
        ASSERT_NE(again.get(), nullptr);
        ExpectBuffer(3, 0.5);
    }
    // Another file of the same name elsewhere is not the same record.
    CTempFolder other;
    {
        HeaderGuard fourth(LoadDatabaseEDF(other.Write("rec.edf", EightLeadEDF(1, 0.25)).c_str(), WT_EDF8));
        ASSERT_NE(fourth.get(), nullptr);
        ExpectBuffer(3, 0.25);
    }
}

TEST_F(EdfLoad, TheWholeNameNamesTheRecord)
{
    HeaderGuard header(LoadDatabaseEDF(m_in.Write("holter_patient_0042.edf", EightLeadEDF(1)).c_str(), WT_EDF8));
    ASSERT_NE(header.get(), nullptr);
    // ECG_HEADER holds 15 characters of it, the WFDB header the whole.
    EXPECT_STREQ(header->RecordName, "holter_patient_");
    EXPECT_STREQ(GetWFDBHeader(header.get())->RecordName, "holter_patient_0042");
    EXPECT_TRUE(m_repository.Exists("holter_patient_0042.hea"));
    // A character that a WFDB record name cannot hold becomes "_".
    HeaderGuard other(LoadDatabaseEDF(m_in.Write("holter patient-0043.edf", EightLeadEDF(1, 0.5)).c_str(), WT_EDF8));
    ASSERT_NE(other.get(), nullptr);
    EXPECT_STREQ(GetWFDBHeader(other.get())->RecordName, "holter_patient_0043");
    ExpectBuffer(0, 0.5);
}

TEST_F(EdfLoad, RefusedFilesLeaveTheCurrentRecord)
{
    HeaderGuard loaded(LoadDatabaseEDF(m_in.Write("good.edf", EightLeadEDF(1)).c_str(), WT_EDF8));
    ASSERT_NE(loaded.get(), nullptr);
    const ENGINE_SNAPSHOT before = TakeEngineSnapshot();
    const std::vector<std::string> repository = m_repository.Files();

    // Not an EDF name, even though the repository holds a record "good".
    EXPECT_EQ(LoadDatabaseEDF(m_in.Write("good.txt", EightLeadEDF(1)).c_str(), WT_EDF8), nullptr);
    EXPECT_EQ(LoadDatabaseEDF(m_in.Path("missing.edf").c_str(), WT_EDF8), nullptr);
    EXPECT_EQ(LoadDatabaseEDF(nullptr, WT_EDF8), nullptr);
    // Only the EDF kinds play an EDF record.
    const std::string path = m_in.Write("kind.edf", EightLeadEDF(1));
    EXPECT_EQ(LoadDatabaseEDF(path.c_str(), WT_MIT), nullptr);
    EXPECT_EQ(LoadDatabaseEDF(path.c_str(), static_cast<WaveformType>(WT_SINE)), nullptr);
    ExpectEngineUnchanged(before);
    EXPECT_EQ(m_repository.Files(), repository);

    // No signal at all: an annotation-only EDF+ file of another writer. Its
    // record, annotations only, is converted, and does not load.
    EXPECT_EQ(LoadDatabaseEDF((std::string(PULX_TEST_DATA) + "/edf/test_edfann.edf").c_str(), WT_EDF8), nullptr);
    ExpectEngineUnchanged(before);
    EXPECT_TRUE(m_repository.Exists("test_edfann.hea"));
    EXPECT_TRUE(m_repository.Exists("test_edfann.atr"));
    EXPECT_FALSE(m_repository.Exists("test_edfann.dat"));
}

TEST_F(EdfLoad, DefaultRepositoryIsInTheUsersCache)
{
    CTempFolder home;
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    const char* oldCache = getenv("XDG_CACHE_HOME");
    const std::string savedCache = oldCache != nullptr ? oldCache : "";
    setenv("HOME", home.Path().c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    char folder[256];
    ASSERT_TRUE(EDFDefaultRepository(folder, sizeof folder));
#if defined(__APPLE__)
    EXPECT_EQ(std::string(folder), home.Path() + "/Library/Caches/pulx/edf");
#else
    EXPECT_EQ(std::string(folder), home.Path() + "/.cache/pulx/edf");
#endif
    setenv("XDG_CACHE_HOME", home.Path("cache").c_str(), 1);
    ASSERT_TRUE(EDFDefaultRepository(folder, sizeof folder));
    EXPECT_EQ(std::string(folder), home.Path("cache") + "/pulx/edf");
    EXPECT_FALSE(EDFDefaultRepository(folder, 10));

    // Made when needed, private to the user.
    g_pszRepository = nullptr;
    {
        HeaderGuard header(LoadDatabaseEDF(m_in.Write("cached.edf", EightLeadEDF(1)).c_str(), WT_EDF8));
        EXPECT_NE(header.get(), nullptr);
    }
    struct stat info;
    ASSERT_EQ(stat((home.Path("cache") + "/pulx/edf/cached.hea").c_str(), &info), 0);
    ASSERT_EQ(stat((home.Path("cache") + "/pulx").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    setenv("HOME", savedHome.c_str(), 1);
    if (oldCache != nullptr) {
        setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    } else {
        unsetenv("XDG_CACHE_HOME");
    }
}

} // namespace

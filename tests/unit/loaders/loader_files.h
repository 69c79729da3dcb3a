// A private temporary folder for the loader tests' files, removed with the
// fixture. Tests run as separate processes in parallel, so each fixture
// makes its own folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/buffers.h"
#include "engine/record.h"
#include "unit/engine/engine_state.h"

class LoaderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pulx_loaders_XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_dir = name.data();
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Writes bytes to a file of that name in the folder; returns its path.
    std::string Write(const std::string& fileName, const std::string& bytes)
    {
        std::string path = m_dir + "/" + fileName;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string Path(const std::string& fileName) const { return m_dir + "/" + fileName; }

    // Makes a folder of that name in the folder; returns its path.
    std::string Folder(const std::string& name)
    {
        std::filesystem::create_directory(Path(name));
        return Path(name);
    }

private:
    std::string m_dir;
};

// Samples of buffer index of the current record (of its signal index, for a
// WFDB record loaded from its files).
inline std::vector<double> EngineBuffer(int index)
{
    const double* buffer = ECGDataBuffer(index);
    if (buffer != nullptr) {
        return std::vector<double>(buffer, buffer + g_nSampleCount);
    }
    std::vector<double> samples;
    if (IsFileRecordSignal(index)) {
        for (uint64_t i = 0; i < g_nSampleCount; ++i) {
            samples.push_back(LoadedSample(index, i));
        }
    }
    return samples;
}

// What a failed load must leave alone: the kind, rate, count and buffers.
struct ENGINE_SNAPSHOT {
    int32_t Kind;
    uint32_t Rate;
    uint64_t Count;
    double** Buffers;
    int32_t Signals;
};

inline ENGINE_SNAPSHOT TakeEngineSnapshot()
{
    return ENGINE_SNAPSHOT{g_WaveformType, g_nSampleRate, g_nSampleCount, g_pECGData, g_iECGSignalNumber};
}

inline void ExpectEngineUnchanged(const ENGINE_SNAPSHOT& before)
{
    EXPECT_EQ(g_WaveformType, before.Kind);
    EXPECT_EQ(g_nSampleRate, before.Rate);
    EXPECT_EQ(g_nSampleCount, before.Count);
    EXPECT_EQ(g_pECGData, before.Buffers);
    EXPECT_EQ(g_iECGSignalNumber, before.Signals);
}

// A description of a file or atlas record: its fixed fields, the entries in
// output order ("ECG 1" on I, "ECG 2" on II, "ECG V1" on V1 ...) and the
// spare all-zero entry after them.
inline void ExpectDescription(const ECG_HEADER* header, const char* name, long signals, long rate, long samples)
{
    static const char* const kNames[8] = {"ECG 1", "ECG 2", "ECG V1", "ECG V2", "ECG V3", "ECG V4", "ECG V5", "ECG V6"};
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header->RecordName, name);
    ASSERT_EQ(header->NumberOfSignals, signals);
    EXPECT_EQ(header->SamplingFrequency, rate);
    EXPECT_EQ(header->NumberOfSamples, samples);
    EXPECT_EQ(header->WFDBHeader, 0u);
    EXPECT_EQ(header->Reserved, 0u);
    for (long i = 0; i < signals && i < 8; ++i) {
        EXPECT_STREQ(header->Signal[i].Description, kNames[i]);
        EXPECT_EQ(header->Signal[i].Lead, static_cast<ECG_Lead>(i));
    }
    EXPECT_EQ(header->Signal[signals].Description[0], '\0');
    EXPECT_EQ(static_cast<int>(header->Signal[signals].Lead), 0);
}

// Releases a description at the end of a scope.
struct HeaderGuard {
    ECG_HEADER* Header;
    explicit HeaderGuard(ECG_HEADER* header) : Header(header) {}
    ~HeaderGuard() { PULXFreeECGHeader(Header); }
    HeaderGuard(const HeaderGuard&) = delete;
    HeaderGuard& operator=(const HeaderGuard&) = delete;
    ECG_HEADER* operator->() const { return Header; }
    ECG_HEADER* get() const { return Header; }
};

// Test helpers: put the engine's process-wide state back to what a freshly
// loaded library has, and load small buffer sources directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/buffers.h"
#include "engine/dac.h"
#include "engine/file_record.h"
#include "engine/output.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "protocol/identity.h"

inline void ResetEngineState()
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    FreeECGDataBuffer();
    ReplaceEngineECGHeader(nullptr);
    g_WaveformType = WT_NONE;
    g_nSampleCount = 0;
    g_nSampleRate = 0;
    g_nSampleCurrent = 0;
    g_nStartPosition = 0;
    g_bPlayLoop = 0;
    g_NoiseOn = 0;
    g_nNoiseCurrent = 0;
    std::memset(g_NoiseData, 0, sizeof g_NoiseData);
    for (auto& entry : g_ECGMappingLead) {
        entry = 0;
    }
    g_fPeriodFrequency = 0.0;
    for (double& a : g_fPeriodAmplitude) {
        a = 0.0;
    }
    g_nPeriodPulseWidth = 0;
    g_fVoltageRange = 5.0;
    g_nDACBit = 0;
    g_bDACAvailable = 0;
    std::memset(g_DACError, 0, sizeof g_DACError);
}

// Sample i (mV) of loaded signal s: from its buffer, or from the file record
// of a WFDB record loaded from its files.
inline double LoadedSample(int s, uint64_t i)
{
    if (g_pECGData != nullptr) {
        return g_pECGData[s][i];
    }
    const int32_t index[8] = {s, -1, -1, -1, -1, -1, -1, -1};
    double v[8];
    FileRecordValues(i, index, v);
    return v[0];
}

// Makes a buffer source of kind at rate from one vector per buffer (all of
// the same length), as a loader would.
inline void LoadBufferSource(int32_t kind, uint32_t rate, const std::vector<std::vector<double>>& buffers)
{
    CAutoCriticalSection lock(g_CriticalSection);
    g_WaveformType = kind;
    g_nSampleRate = rate;
    g_nSampleCount = buffers.empty() ? 0 : buffers[0].size();
    ASSERT_TRUE(ReallocateECGDataBuffer(static_cast<int>(buffers.size())));
    for (size_t i = 0; i < buffers.size(); ++i) {
        if (g_pECGData[i] != nullptr) {
            std::memcpy(g_pECGData[i], buffers[i].data(), buffers[i].size() * sizeof(double));
        }
    }
}

// Sets the lead mapping of a mapped source: mapping[k] for output k.
inline void SetMapping(const std::vector<int>& mapping)
{
    for (int k = 0; k < kOutputLeadCount; ++k) {
        g_ECGMappingLead[k] = k < static_cast<int>(mapping.size()) ? mapping[k] : -1;
    }
}

// g_ECGMappingLead as a vector, output by output.
inline std::vector<int> CurrentMapping()
{
    std::vector<int> result;
    for (auto& entry : g_ECGMappingLead) {
        result.push_back(entry);
    }
    return result;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineState(); }
    void TearDown() override { ResetEngineState(); }
};

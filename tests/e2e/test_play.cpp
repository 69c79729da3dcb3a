// Playing on the virtual simulator: what it captures, code for code, for
// every kind of source; the reports the host receives; refused starts.
#include "e2e/play_fixture.h"

#include <cmath>

#include "engine/dac.h"
#include "engine/generators.h"
#include "engine/play.h"
#include "protocol/identity.h"

namespace {

// A 1000 Hz record of 8 buffers (fixed output order) whose values step
// through the code range, `seconds` long.
std::vector<std::vector<double>> RampBuffers(uint32_t rate, double seconds)
{
    size_t n = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<double>> buffers(8, std::vector<double>(n));
    for (size_t j = 0; j < 8; ++j) {
        for (size_t i = 0; i < n; ++i) {
            buffers[j][i] = std::sin(static_cast<double>(i) * 0.013 + static_cast<double>(j)) * (1.0 + 0.4 * j);
        }
    }
    return buffers;
}

enum SOURCE_KIND {
    SOURCE_RAMP_1000,  // fixed-order record at 1000 Hz
    SOURCE_MIT_100,    // record 100 cut to 3 s
    SOURCE_CSE_NOISE,  // a CSE-kind record with the noise on
    SOURCE_SINE,
    SOURCE_RECTANGLE_PULSE,
    SOURCE_CALIBRATION,
    SOURCE_AUTO_CALIBRATION,
};

struct PLAY_CASE {
    const char* Name;
    SOURCE_KIND Source;
    bool Loop;
    int StartSecond;
    int DacBits;
    double CheckSeconds; // looping and periodic sources: how much to compare
};

void PrintTo(const PLAY_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

class PlayCapture : public PlayE2ETest, public ::testing::WithParamInterface<PLAY_CASE> {};

// Loads the case's source; returns whether it ends (a buffer record
// without looping).
void LoadSource(SOURCE_KIND source)
{
    switch (source) {
    case SOURCE_RAMP_1000:
        LoadBufferSource(WT_DIRECT, 1000, RampBuffers(1000, 2.0));
        break;
    case SOURCE_MIT_100: {
        ECG_HEADER* header = PULXLoadMITHeader(PULX_TEST_DATA "/wfdb/100.hea");
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->SamplingFrequency, 360);
        header->NumberOfSamples = 3 * 360;
        ASSERT_TRUE(PULXLoadMITDatabase(header));
        PULXFreeECGHeader(header);
        break;
    }
    case SOURCE_CSE_NOISE: {
        LoadBufferSource(WT_CSE, 500, RampBuffers(500, 1.6));
        for (int i = 0; i < kNoiseSampleCount; ++i) {
            g_NoiseData[i] = (i * 7919) % 401 - 200; // microvolts
        }
        PULXEnableNoise(true);
        break;
    }
    case SOURCE_SINE:
        ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 7.0, 3.0));
        break;
    case SOURCE_RECTANGLE_PULSE:
        ASSERT_TRUE(PULXLoadWaveformRectanglePulse(40, 3.0, 2.0));
        break;
    case SOURCE_CALIBRATION:
        ASSERT_TRUE(PULXLoadWaveformCalibrationMode(2.0, 1.0));
        break;
    case SOURCE_AUTO_CALIBRATION:
        ASSERT_TRUE(PULXLoadWaveformAutoCalibrationMode());
        break;
    }
}

TEST_P(PlayCapture, DevicePlaysTheCodesOfTheLoadedSamples)
{
    const PLAY_CASE& c = GetParam();
    SIM_CONFIG config;
    config.DacBits = c.DacBits;
    CVirtualSimulator& sim = ConnectSim(config);
    ASSERT_EQ(g_nDACBit.load(), c.DacBits == 16 ? 1 : 0);
    LoadSource(c.Source);
    if (HasFatalFailure()) {
        return;
    }
    PULXEnableLoop(c.Loop);
    const bool periodic = IsPeriodicWaveform(g_WaveformType);
    const bool ends = !c.Loop && !periodic;
    const uint32_t rate = g_nSampleRate;
    const uint64_t count = g_nSampleCount;
    const uint64_t start = static_cast<uint64_t>(rate) * c.StartSecond;
    const uint64_t noiseStart = g_nNoiseCurrent;
    const bool noise = g_WaveformType == WT_CSE && g_NoiseOn != 0;

    // The frames the device must play, in order.
    size_t frames = ends ? static_cast<size_t>(count - start) : static_cast<size_t>(c.CheckSeconds * rate);
    // The source's own values; the noise is added below.
    PULXEnableNoise(false);
    std::vector<std::array<double, 12>> all = PreviewSamples(0, static_cast<int>(periodic ? c.StartSecond + c.CheckSeconds + 1 : (count + rate - 1) / rate));
    PULXEnableNoise(noise);
    std::vector<std::array<int, 8>> expected;
    for (size_t i = 0; i < frames; ++i) {
        uint64_t n = periodic ? start + i : start + (i % (count - start));
        double noiseMV = noise ? g_NoiseData[(noiseStart + i) % kNoiseSampleCount] / 1000.0 : 0.0;
        expected.push_back(ExpectedCodes(all[n], noiseMV, 5.0, c.DacBits));
    }

    ASSERT_TRUE(PULXOutputWaveform(c.StartSecond, RecordReport, RecordDelay));
    if (ends) {
        ASSERT_TRUE(WaitForEndReport(static_cast<unsigned>(frames * 1000 / rate) + kWaitMs));
    } else {
        ASSERT_TRUE(sim.WaitForFrames(frames + 10, static_cast<unsigned>(frames * 1000 / rate) + kWaitMs));
    }
    PULXStopOutput();
    EXPECT_FALSE(PULXIsOutputting());

    // After the end the outputs hold the record's last frame.
    ExpectPlayedFrames(sim, expected, rate, ends);
}

const PLAY_CASE kPlayCases[] = {
    {"Record1000Hz", SOURCE_RAMP_1000, false, 0, 12, 0},
    {"Record1000HzFromSecond1", SOURCE_RAMP_1000, false, 1, 12, 0},
    {"Record1000HzLooped", SOURCE_RAMP_1000, true, 1, 12, 2.5},
    {"Record1000Hz16Bit", SOURCE_RAMP_1000, false, 0, 16, 0},
    {"Mit100", SOURCE_MIT_100, false, 0, 12, 0},
    {"Mit100FromSecond2Looped", SOURCE_MIT_100, true, 2, 16, 2.0},
    {"CseWithNoise", SOURCE_CSE_NOISE, false, 0, 12, 0},
    {"Sine", SOURCE_SINE, false, 0, 12, 1.5},
    {"SineFromSecond3Looped", SOURCE_SINE, true, 3, 16, 1.0},
    {"RectanglePulse", SOURCE_RECTANGLE_PULSE, false, 0, 12, 1.5},
    {"Calibration", SOURCE_CALIBRATION, false, 8, 12, 0},
    {"AutoCalibrationLooped", SOURCE_AUTO_CALIBRATION, true, 44, 12, 2.0},
};

INSTANTIATE_TEST_SUITE_P(Sources, PlayCapture, ::testing::ValuesIn(kPlayCases),
                         [](const ::testing::TestParamInfo<PLAY_CASE>& info) { return info.param.Name; });

} // namespace

namespace {

using DACFilePlayTest = PlayE2ETest;

TEST_F(DACFilePlayTest, CalibrationFileOfTheDeviceCorrectsThePlayedCodes)
{
    CVirtualSimulator& sim = ConnectSim();
    std::string serial = g_strSerialNumber;
    ASSERT_FALSE(serial.empty());
    // An ideal table, but code 2048 of channel 0 measures 2050.
    std::string text;
    for (int code = 0; code < 4096; ++code) {
        for (int channel = 0; channel < 8; ++channel) {
            text += std::to_string(code == 2048 && channel == 0 ? 2050 : code);
            text += channel < 7 ? "," : "\n";
        }
    }
    WriteFile("PULX_DAC" + serial + ".txt", text);
    PULXFree();
    ASSERT_TRUE(PULXConnect(0, kWaitMs)); // the file is read at connection
    ASSERT_TRUE(IsDACFileLoaded());

    LoadBufferSource(WT_DIRECT, 1000, std::vector<std::vector<double>>(8, std::vector<double>(500, 0.0)));
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, nullptr));
    ASSERT_TRUE(WaitForEndReport(kWaitMs));
    // The reports follow the host's clock: the device may still be playing
    // the record's last frames.
    ASSERT_TRUE(sim.WaitForFrames(500, kWaitMs));
    SIM_CAPTURE capture = sim.Capture();
    for (size_t i = 0; i < 500; ++i) {
        ASSERT_EQ(capture.Frames[i].Codes[0], 2046) << i;
        for (size_t c = 1; c < 8; ++c) {
            ASSERT_EQ(capture.Frames[i].Codes[c], 2048) << i << " " << c;
        }
    }
}

} // namespace

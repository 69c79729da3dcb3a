// What the playback and connection tests share: a virtual simulator in a
// private directory that the library's fixed paths point at, the reports and
// connection callbacks the host receives, and the DAC codes that the
// conversion formulas give for a frame of lead values, worked out here on
// their own.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pulx/pulx.h>

#include "device/fixed_paths.h"
#include "device/monitor.h"
#include "device/serial.h"
#include "e2e/test_device_fixture.h"
#include "sim/simulator.h"
#include "unit/engine/engine_state.h"

// ---- what the host receives ------------------------------------------------------

struct REPORT {
    double Time;
    double Position;
    std::array<double, 12> Signal;
    bool End;
};

// The host's side of the callbacks. Each test runs in a process of its own,
// so plain process-wide state serves.
struct HOST_LOG {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<REPORT> Reports;
    std::vector<bool> Connections; // connection callbacks in order
    std::vector<int> Delays;
};

inline HOST_LOG& HostLog()
{
    static HOST_LOG* log = new HOST_LOG; // never destroyed: library threads may report at exit
    return *log;
}

inline void RecordReport(double time, double position, double* signal, bool end)
{
    REPORT report{time, position, {}, end};
    for (int i = 0; i < 12; ++i) {
        report.Signal[static_cast<size_t>(i)] = signal[i];
    }
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    log.Reports.push_back(report);
    log.Changed.notify_all();
}

inline void RecordConnection(bool connected)
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    log.Connections.push_back(connected);
    log.Changed.notify_all();
}

inline void RecordDelay(int value)
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    log.Delays.push_back(value);
}

// Waits until pred(log) holds, at most ms; true when it held. Woken by the
// log's changes, and every 10 ms for conditions on other state.
template <typename Pred>
bool WaitForLog(Pred pred, unsigned ms)
{
    HOST_LOG& log = HostLog();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(log.Mutex);
    while (!pred(log)) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        log.Changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

inline bool WaitForEndReport(unsigned ms)
{
    return WaitForLog([](HOST_LOG& log) { return !log.Reports.empty() && log.Reports.back().End; }, ms);
}

inline bool WaitForConnections(size_t count, unsigned ms)
{
    return WaitForLog([count](HOST_LOG& log) { return log.Connections.size() >= count; }, ms);
}

inline std::vector<REPORT> Reports()
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    return log.Reports;
}

inline std::vector<bool> Connections()
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    return log.Connections;
}

inline void ClearHostLog()
{
    HOST_LOG& log = HostLog();
    std::lock_guard<std::mutex> lock(log.Mutex);
    log.Reports.clear();
    log.Connections.clear();
    log.Delays.clear();
}

// Entries of a /proc directory of this process ("fd", "task").
inline int CountProcEntries(const char* what)
{
    std::string path = std::string("/proc/self/") + what;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return -1;
    }
    int n = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(dir);
    return n - (std::string(what) == "fd" ? 1 : 0); // the directory's own descriptor
}

// ---- the codes the conversion gives ---------------------------------------------------

constexpr double kTestCentralTerminal = 0.33333333333;
constexpr double kTestChestGain = 0.592731022038923;

inline double TestClamp(double mV, double range)
{
    double v = mV > range ? range : mV;
    v = v < -range ? -range : v;
    return v == v ? v : 0.0;
}

// The DAC code of one electrode value: 12-bit trunc(u x 2000 + 2048), with
// the calibration table corrected to 2f - table[channel][code] and limited
// to 0..4095; 16-bit trunc(u x 32000 + 32768); u the clamped value over the
// range.
inline int TestCode(double mV, double noise, double range, int bits, int channel,
                    const std::vector<std::array<double, 4096>>* table)
{
    double u = TestClamp(mV + noise, range) / range;
    if (bits == 16) {
        double wide = u * 32000.0 + 32768.0;
        return wide <= 0.0 ? 0 : (wide >= 65535.0 ? 65535 : static_cast<int>(wide));
    }
    double f = u * 2000.0 + 2048.0;
    int code = static_cast<int>(f);
    if (table == nullptr || code < 0 || code > 4095) {
        return code;
    }
    double corrected = 2.0 * f - (*table)[static_cast<size_t>(channel)][static_cast<size_t>(code)];
    return corrected <= 0.0 ? 0 : (corrected >= 4095.0 ? 4095 : static_cast<int>(corrected));
}

// The eight codes by DAC channel for the lead values of a signal frame (I,
// II, III, aVR, aVL, aVF, V1..V6): channel 0 lead I, 1 lead II, 2..7 the
// chest electrodes V6..V1, each (V + (I + II) / 3) x the chest gain.
inline std::array<int, 8> ExpectedCodes(const std::array<double, 12>& leads, double noise, double range,
                                        int bits, const std::vector<std::array<double, 4096>>* table = nullptr)
{
    std::array<int, 8> codes{};
    double x0 = TestClamp(leads[0], range);
    double x1 = TestClamp(leads[1], range);
    double w = (x0 + x1) * kTestCentralTerminal;
    codes[0] = TestCode(x0, noise, range, bits, 0, table);
    codes[1] = TestCode(x1, noise, range, bits, 1, table);
    for (int k = 2; k < 8; ++k) {
        double v = leads[static_cast<size_t>(6 + (7 - k))]; // channel 2 is V6, channel 7 is V1
        codes[static_cast<size_t>(k)] = TestCode((TestClamp(v, range) + w) * kTestChestGain, noise, range, bits, k, table);
    }
    return codes;
}

// The lead values of samples [first, first + count) of the loaded source, as
// the preview gives them.
inline std::vector<std::array<double, 12>> PreviewSamples(int startSecond, int seconds)
{
    static std::vector<std::array<double, 12>>* out;
    std::vector<std::array<double, 12>> samples;
    out = &samples;
    PULXGetWaveformSignal(startSecond, seconds, [](double, double* values, bool end) {
        if (end) {
            return;
        }
        std::array<double, 12> v{};
        for (int i = 0; i < 12; ++i) {
            v[static_cast<size_t>(i)] = values[i];
        }
        out->push_back(v);
    });
    return samples;
}

inline std::array<int, 8> CapturedCodes(const SIM_CAPTURE& capture, size_t frame)
{
    std::array<int, 8> codes{};
    for (size_t c = 0; c < 8; ++c) {
        codes[c] = capture.Frames[frame].Codes[c];
    }
    return codes;
}

// What the device played in its one run at rate: the expected frames in
// order, then (when holds: the record ended) the last of them held; every
// burst but a run's first answered a request of the device, so none found
// the FIFO without room; no counter gap or marker error. A FIFO that ran dry
// only holds the outputs a while: how often the host lets that happen depends
// on how busy the machine is, and is bench_playback's figure, not checked
// here.
inline void ExpectPlayedFrames(const CVirtualSimulator& sim, const std::vector<std::array<int, 8>>& expected,
                               double rate, bool holds)
{
    SIM_CAPTURE capture = sim.Capture();
    ASSERT_EQ(capture.Runs.size(), 1u);
    EXPECT_NEAR(capture.Runs[0].Rate, rate, rate * 1e-3);
    ASSERT_GE(capture.Frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(CapturedCodes(capture, i), expected[i]) << "frame " << i;
    }
    if (holds) {
        for (size_t i = expected.size(); i < capture.Frames.size(); ++i) {
            ASSERT_EQ(CapturedCodes(capture, i), expected.back()) << "frame " << i;
        }
    }
    SIM_COUNTERS counters = sim.Counters();
    EXPECT_EQ(counters.CounterGaps, 0u);
    EXPECT_EQ(counters.MarkerErrors, 0u);
    EXPECT_EQ(counters.LatencyCount + counters.Runs, counters.Bursts) << "bursts the device did not ask for";
    EXPECT_EQ(counters.Overflows, 0u);
}

// ---- the fixture ---------------------------------------------------------------------

// The device fixture (a private directory for the fixed paths, simulators on
// numbered ports in it) with the library's whole state put back after each
// test: output stopped, connection manager freed, engine reset.
class PlayE2ETest : public DeviceE2ETest {
protected:
    void SetUp() override
    {
        ResetEngineState();
        ClearHostLog();
        DeviceE2ETest::SetUp();
    }
    void TearDown() override
    {
        PULXStopOutput();
        PULXFree();
        PULXSetSynchronizationSignal(nullptr);
        // The monitor, paused by the free, may still finish a check of the
        // port directory: the fixed paths change only once it has.
        g_AutoMonitor.WaitForCheckCycle();
        for (const std::string& file : files_) {
            std::remove(file.c_str());
        }
        DeviceE2ETest::TearDown();
        ResetEngineState();
    }

    // A simulator at DIR/ttyACM<port>, connected through PULXConnect.
    CVirtualSimulator& ConnectSim(SIM_CONFIG config = SIM_CONFIG(), int port = 0)
    {
        CVirtualSimulator& sim = StartSim(config, port);
        EXPECT_TRUE(PULXConnect(port, kWaitMs));
        return sim;
    }

    // A file in the private directory, removed at the end of the test.
    std::string WriteFile(const std::string& name, const std::string& text)
    {
        std::string path = dir_.Path() + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        files_.push_back(path);
        return path;
    }

    std::vector<std::string> files_;
};

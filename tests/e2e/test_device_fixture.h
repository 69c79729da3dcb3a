// What the device-link and protocol tests share: a private directory that the
// library's fixed paths point at, virtual simulators on numbered ports in it,
// and a host-side streaming loop built from the library's own burst builder
// and notification reader.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/fixed_paths.h"
#include "device/serial.h"
#include "protocol/commands.h"
#include "protocol/identity.h"
#include "protocol/stream.h"
#include "sim/simulator.h"
#include "unit/device/pty_peer.h"
#include "wait_until.h"

class DeviceE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(ResetDeviceLink(dir_.Path().c_str()));
    }
    void TearDown() override
    {
        ResetDeviceLink(nullptr);
        for (auto& sim : sims_) {
            sim->Stop();
        }
        sims_.clear();
        const unsigned char none[kHWRecordSize] = {};
        SetIdentity(none, nullptr, nullptr);
        g_bIsISPSupported = 0;
        g_nDACBit = 0;
    }

    // A simulator with faults switched on at port, found by the link.
    CVirtualSimulator& ConnectSim(uint32_t faults, int port, unsigned unplugBurst = 2)
    {
        SIM_CONFIG config;
        config.Faults = faults;
        config.UnplugBurst = unplugBurst;
        CVirtualSimulator& sim = StartSim(config, port);
        EXPECT_TRUE(FindDevice(port));
        return sim;
    }

    // Starts a simulator at DIR/<port name><port> (ttyACM, or cu.usbmodem in
    // the macOS build).
    CVirtualSimulator& StartSim(SIM_CONFIG config, int port)
    {
        config.LinkDir = dir_.Path();
        config.LinkPrefix = PortNamePrefix();
        config.PortNumber = port;
        sims_.push_back(std::make_unique<CVirtualSimulator>(config));
        CVirtualSimulator& sim = *sims_.back();
        EXPECT_TRUE(sim.Start()) << sim.LastError();
        return sim;
    }

    std::string Port(int n) const { return dir_.Path() + "/" + PortNamePrefix() + std::to_string(n); }
    std::string Lock(int n) const { return dir_.Path() + "/nordavik.ACM" + std::to_string(n) + ".lock"; }

    CSimTempDir dir_;
    std::vector<std::unique_ptr<CVirtualSimulator>> sims_;
};

// A record on memory for the streaming tests: frame at sample n carries
// RampCode(n, c, bits) on channel c; it ends after Count samples.
inline int RampCode(uint64_t n, int channel, int bits)
{
    return static_cast<int>((n * 37 + static_cast<uint64_t>(channel) * 511 + 5) & ((1u << bits) - 1));
}

struct RAMP_RECORD {
    PLAY_PARAMETERS Parameters;
    PLAY_POSITION Position;
    int Bits;
    std::vector<uint64_t> Sent; // sample index of every frame built while data flowed
};

// A 12-bit record that never ends, at 2000 samples per second.
inline RAMP_RECORD EndlessRamp()
{
    return RAMP_RECORD{{PLAY_END_NEVER, 2000, 0, 0, 0.0}, {0, 0.0, 0}, 12, {}};
}

inline void RampFrame(void* context, int codes[8])
{
    auto* record = static_cast<RAMP_RECORD*>(context);
    for (int c = 0; c < 8; ++c) {
        codes[c] = RampCode(record->Position.SampleCurrent, c, record->Bits);
    }
    record->Sent.push_back(record->Position.SampleCurrent);
}

inline bool RampAdvance(void* context)
{
    auto* record = static_cast<RAMP_RECORD*>(context);
    return AdvancePlayPosition(record->Parameters, false, record->Position);
}

// What a streaming run saw.
struct STREAM_RESULT {
    int Bursts = 0;          // bursts written in full
    int ShortWrites = 0;     // bursts that did not go out in full
    int Requests = 0;        // "N" seen
    int Statuses = 0;        // status blocks seen
    std::vector<int> Delays; // "X" values
    unsigned char Counter = 0;
};

inline void CollectNotification(void* context, const DEVICE_NOTIFICATION& notification)
{
    auto* result = static_cast<STREAM_RESULT*>(context);
    if (notification.Kind == NOTIFY_REQUEST) {
        ++result->Requests;
    } else if (notification.Kind == NOTIFY_DELAY) {
        result->Delays.push_back(notification.DelayValue);
    } else {
        ++result->Statuses;
    }
}

// Plays like the play and receive threads do, on one thread: the output
// start, a first burst, then a burst for every "N" until `bursts` were sent
// or the record ended, then "S" and the status block (waited for up to
// statusWaitMs). pauseAfterFirstMs delays the answer to the first request
// (to make the device run dry).
inline STREAM_RESULT StreamRecord(RAMP_RECORD& record, int dacBit, int bursts, uint32_t rate, bool isp,
                                  unsigned timeLimitMs = kWaitMs, unsigned pauseAfterFirstMs = 0,
                                  unsigned statusWaitMs = kWaitMs)
{
    STREAM_RESULT result;
    unsigned char start[kOutputStartSize];
    if (!BuildOutputStartCommand(rate, isp, 5.0, start) || DeviceWriteData(start, kOutputStartSize, 1) != 4) {
        return result;
    }
    DeviceSetTimeoutSetting(0, 2000);
    static unsigned char burst[kBurstSize];
    int flowing = 1;
    auto send = [&] {
        BuildBurst(burst, dacBit, result.Counter, flowing, STREAM_FRAME_SOURCE{&record, RampFrame, RampAdvance});
        if (SendBurst(burst) == kBurstSize) {
            ++result.Bursts;
        } else {
            ++result.ShortWrites;
        }
    };
    send();
    int answered = 0;
    auto begin = std::chrono::steady_clock::now();
    while (result.Bursts + result.ShortWrites < bursts && flowing != 0 && result.ShortWrites == 0 &&
           MsSince(begin) < timeLimitMs) {
        unsigned char buffer[128];
        int n = DeviceReadData(buffer, sizeof buffer);
        if (n == 0) {
            break; // the device has gone
        }
        if (n > 0) {
            HandleNotifications(buffer, n, CollectNotification, &result);
        } else {
            usleep(2000);
        }
        if (result.Requests > answered) {
            if (answered == 0 && pauseAfterFirstMs > 0) {
                usleep(pauseAfterFirstMs * 1000);
            }
            answered = result.Requests; // several requests release one burst
            send();
        }
    }
    NotifyToStopOutputing();
    auto stopAt = std::chrono::steady_clock::now();
    while (result.Statuses == 0 && MsSince(stopAt) < statusWaitMs) {
        unsigned char buffer[128];
        int n = DeviceReadData(buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n > 0) {
            HandleNotifications(buffer, n, CollectNotification, &result);
        } else {
            usleep(2000);
        }
    }
    DeviceSetTimeoutSetting(1000, 2000);
    return result;
}

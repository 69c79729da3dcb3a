// The frame of the exported functions: every one but PULXGetVersion does its
// work under the API lock, so a host thread that holds the lock holds them
// all back; and the packed version.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <pulx/pulx.h>

#include "interface/api.h"
#include "wait_until.h"

namespace {


// Name becomes the last part of the googletest test name, so it must be unique in the table and
// hold only letters, digits and underscores.
struct EXPORT_CASE {
    const char* Name;
    std::function<void()> Call;
};

// googletest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const EXPORT_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

void NoPreview(double, double*, bool) {}

const EXPORT_CASE kLockedExports[] = {
    {"EnableLoop", [] { PULXEnableLoop(false); }},
    {"EnableNoise", [] { PULXEnableNoise(false); }},
    {"GetSerialNumber", [] { PULXGetSerialNumber(); }},
    {"GetDeviceInformation",
     [] {
         MODEL_INFORMATION info;
         PULXGetDeviceInformation(&info);
     }},
    {"LoadWaveform", [] { PULXLoadWaveform(WAVEFORM_SINE, 5.0, 1.0); }},
    {"LoadWaveformAutoCalibrationMode", [] { PULXLoadWaveformAutoCalibrationMode(); }},
    {"LoadDatabaseCTS_CSE",
     [] { PULXFreeECGHeader(PULXLoadDatabaseCTS_CSE(CTSCSE_DB_CAL20000, CTSCSE_NOISE_NONE)); }},
    {"LoadMITHeader", [] { PULXLoadMITHeader(nullptr); }},
    {"LoadDatabaseAHA", [] { PULXLoadDatabaseAHA(nullptr); }},
    {"UpdateECGHeaderMappingLead", [] { PULXUpdateECGHeaderMappingLead(nullptr); }},
    {"GetWaveformSignal", [] { PULXGetWaveformSignal(0, 1, NoPreview); }},
    {"OutputWaveform", [] { PULXOutputWaveform(0, nullptr, nullptr); }},
    {"StopOutput", [] { PULXStopOutput(); }},
    {"SetSynchronizationSignal", [] { PULXSetSynchronizationSignal(nullptr); }},
    {"SynchronizationSignalSetEvent", [] { PULXSynchronizationSignalSetEvent(nullptr); }},
};

// The host thread holds the API lock: the call waits until it is released,
// then completes.
void ExpectWaitsForTheApiLock(const std::function<void()>& call)
{
    std::atomic<bool> done{false};
    ApiLock().Lock();
    std::thread caller([&] {
        call();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load()) << "the call did its work while another thread held the API lock";
    ApiLock().Unlock();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); })) << "the call did not finish once the lock was free";
    caller.join();
}

class LockedExport : public ::testing::TestWithParam<EXPORT_CASE> {};

TEST_P(LockedExport, WaitsForTheApiLock)
{
    ExpectWaitsForTheApiLock(GetParam().Call);
}

INSTANTIATE_TEST_SUITE_P(Exports, LockedExport, ::testing::ValuesIn(kLockedExports),
                         [](const ::testing::TestParamInfo<EXPORT_CASE>& info) { return info.param.Name; });

TEST(ApiFrame, CallsOnAHeaderWaitForTheApiLock)
{
    // A null header is nothing to do; a real one is worked on under the lock.
    ECG_HEADER* header = PULXLoadDatabaseCTS_CSE(CTSCSE_DB_CAL10000, CTSCSE_NOISE_NONE);
    ASSERT_NE(header, nullptr);
    ExpectWaitsForTheApiLock([header] { PULXUpdateECGHeaderMappingLead(header); });
    ExpectWaitsForTheApiLock([header] { PULXLoadMITDatabase(header); });
    // Freeing comes last because the two calls above still use the header.
    ExpectWaitsForTheApiLock([header] { PULXFreeECGHeader(header); });
}

// A host that restarts output holds the API lock across the stop and the
// start's device exchange; whether output runs is answered meanwhile.
TEST(ApiFrame, WhetherOutputRunsNeedsNoLock)
{
    std::atomic<bool> answered{false};
    ApiLock().Lock();
    std::thread caller([&] {
        PULXIsOutputting();
        answered = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return answered.load(); }));
    ApiLock().Unlock();
    caller.join();
}

TEST(ApiFrame, VersionNeedsNoLock)
{
    std::atomic<int> version{0};
    ApiLock().Lock();
    std::thread caller([&] { version = PULXGetVersion(); });
    WaitUntil([&] { return version.load() != 0; });
    const int seen = version.load();
    ApiLock().Unlock();
    caller.join();
    EXPECT_EQ(seen, 0x01000702);
}

TEST(ApiFrame, TheLockIsRecursive)
{
    // A preview callback runs under the lock and may call other exports.
    ApiLock().Lock();
    // This thread already owns the lock, so with a lock that is not recursive the call would never
    // return.
    PULXEnableLoop(false);
    EXPECT_TRUE(PULXLoadWaveform(WAVEFORM_SQUARE, 2.0, 1.0));
    ApiLock().Unlock();
}

TEST(ApiFrame, PackedVersion)
{
    struct VERSION_CASE {
        const char* Text;
        int Packed;
    };
    const VERSION_CASE cases[] = {
        {"1.0.7.2", 0x01000702},
        {"2.10.3.255", 0x020A03FF},
        {"0.0.0.0", 0},
        {nullptr, 0},
    };
    for (const VERSION_CASE& c : cases) {
        EXPECT_EQ(PackVersion(c.Text), c.Packed) << (c.Text != nullptr ? c.Text : "null");
    }
}

} // namespace

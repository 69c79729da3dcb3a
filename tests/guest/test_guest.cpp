// The device suite's essentials through Linux's real USB serial driver, run
// inside the guest of tests/guest/run.sh: two USB gadgets on dummy_hcd, the
// simulator's (04d8:000a, its device end /dev/ttyGS0 served by the virtual
// simulator) and another device's (1234:5678, /dev/ttyGS1, bound first so
// that it is /dev/ttyACM0 and the search meets it first). Unplug and plug are
// an unbind and a bind through the gadget's UDC file.
//
// The tests run in this file's order in one process: the descriptors and
// threads at the end are compared with those after the first connection.
// The environment names the UDC files (PULX_GUEST_UDC, PULX_GUEST_OTHER_UDC)
// and the simulator program (PULX_GUEST_SIM).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pulx/pulx.h>

#include "device/serial.h"
#include "engine/run_state.h"
#include "e2e/play_fixture.h"
#include "engine/report.h"
#include "interface/flash_update.h"
#include "protocol/flash.h"
#include "protocol/identity.h"
#include "sim/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kDeviceEnd[] = "/dev/ttyGS0";
const char kOtherEnd[] = "/dev/ttyGS1";
const char kDeviceUdc[] = "dummy_udc.0";
const char kOtherUdc[] = "dummy_udc.1";
constexpr int kPlayableWithinMs = kWaitMs;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool WriteText(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// The ttyACM number whose USB device has the ids, from sysfs; -1 when none.
int PortOfIds(const char* vendor, const char* product)
{
    for (int n = 0; n < 16; ++n) {
        std::string base = "/sys/class/tty/ttyACM" + std::to_string(n) + "/device/../";
        char v[8] = {}, p[8] = {};
        std::FILE* fv = std::fopen((base + "idVendor").c_str(), "r");
        std::FILE* fp = std::fopen((base + "idProduct").c_str(), "r");
        bool match = fv != nullptr && fp != nullptr && std::fgets(v, sizeof v, fv) != nullptr &&
                     std::fgets(p, sizeof p, fp) != nullptr && std::strncmp(v, vendor, 4) == 0 &&
                     std::strncmp(p, product, 4) == 0;
        if (fv != nullptr) {
            std::fclose(fv);
        }
        if (fp != nullptr) {
            std::fclose(fp);
        }
        if (match) {
            return n;
        }
    }
    return -1;
}

// The other device: its end held open and read for the whole run; every
// byte that reaches it is counted.
class COtherDevice {
public:
    bool Start()
    {
        m_Fd = open(kOtherEnd, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_Fd < 0) {
            return false;
        }
        termios tio {};
        tcgetattr(m_Fd, &tio);
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL;
        tcsetattr(m_Fd, TCSANOW, &tio);
        m_Thread = std::thread([this] {
            while (!m_Stop.load()) {
                pollfd p{m_Fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    unsigned char buffer[256];
                    ssize_t n = read(m_Fd, buffer, sizeof buffer);
                    if (n > 0) {
                        m_Bytes += static_cast<size_t>(n);
                    } else {
                        usleep(10000);
                    }
                }
            }
        });
        return true;
    }
    size_t Bytes() const { return m_Bytes.load(); }

private:
    int m_Fd = -1;
    std::atomic<bool> m_Stop{false};
    std::atomic<size_t> m_Bytes{0};
    std::thread m_Thread; // runs to process exit, like the device
};

// The simulator's gadget and the device behind it.
struct GUEST_STATE {
    std::string Udc;
    std::string Sim;
    int Port = -1; // the device's ttyACM number
    std::string PortPath;
    bool Bound = false;
    bool DefaultDevice = false; // Device is of the default configuration
    std::unique_ptr<CVirtualSimulator> Device;
    COtherDevice Other;
    int Fds = -1; // after the first connection, with the report dispatcher
    int Threads = -1;
};

GUEST_STATE& Guest()
{
    static GUEST_STATE* state = new GUEST_STATE; // never destroyed: threads run to exit
    return *state;
}

bool Unplug()
{
    Guest().Bound = false;
    return WriteText(Guest().Udc, "\n");
}

bool Plug()
{
    Guest().Bound = WriteText(Guest().Udc, kDeviceUdc);
    return Guest().Bound;
}

// A device of config on the gadget: unplugged, the simulator replaced (it
// holds the device end before the host can open its port), plugged, and its
// port present.
CVirtualSimulator& PlugDevice(SIM_CONFIG config)
{
    GUEST_STATE& g = Guest();
    if (config.DacBits == SIM_CONFIG().DacBits && config.FirmwareReturnMs == SIM_CONFIG().FirmwareReturnMs &&
        g.Device && g.Bound && g.DefaultDevice && g.Device->IsPlugged() && Exists(g.PortPath)) {
        // The plugged device of the default kind serves again, idle and
        // without a connection.
        PULXStopOutput();
        PULXFree();
        g.Device->SetFault(SIM_FAULT_ALL, false);
        return *g.Device;
    }
    g.DefaultDevice = config.DacBits == SIM_CONFIG().DacBits &&
                      config.FirmwareReturnMs == SIM_CONFIG().FirmwareReturnMs;
    // Not a hot-plug test: nothing holds the port when it goes, so the device
    // comes back under its number.
    PULXStopOutput();
    PULXFree();
    if (g.Bound) {
        EXPECT_TRUE(Unplug());
        EXPECT_TRUE(WaitUntil([&] { return !Exists(g.PortPath); }, kWaitMs));
    }
    if (g.Device) {
        g.Device->Stop();
    }
    config.SerialPath = kDeviceEnd;
    g.Device.reset(new CVirtualSimulator(config));
    EXPECT_TRUE(g.Device->Start()) << g.Device->LastError();
    EXPECT_TRUE(Plug());
    EXPECT_TRUE(WaitUntil([] { return PortOfIds("04d8", "000a") >= 0; }, kWaitMs));
    int port = PortOfIds("04d8", "000a");
    if (g.Port < 0) {
        g.Port = port;
        g.PortPath = "/dev/ttyACM" + std::to_string(port);
    }
    EXPECT_EQ(port, g.Port);
    EXPECT_TRUE(WaitUntil([&] { return Exists(g.PortPath); }, kWaitMs));
    return *g.Device;
}

bool IsOnPort()
{
    char path[kDevicePathSize] = {};
    return DeviceGetPath(path, sizeof path) && Guest().PortPath == path;
}

// The device plays: output runs (started again when it has ended) and new
// frames arrive at the device, the library on the device's own port. The
// time it took in ms, or -1 when not within ms.
long long PlayableWithin(CVirtualSimulator& sim, long long ms)
{
    auto start = Clock::now();
    const uint64_t before = sim.Counters().FramesReceived;
    while (MsSince(start) <= ms) {
        if (!PULXIsOutputting()) {
            PULXOutputWaveform(0, RecordReport, RecordDelay);
        }
        if (sim.Counters().FramesReceived >= before + 100 && PULXIsOutputting() && IsOnPort()) {
            return MsSince(start);
        }
        usleep(10000);
    }
    return -1;
}

class GuestTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        PULXStopOutput();
        PULXFree();
        PULXEnableLoop(false);
        EXPECT_EQ(Guest().Other.Bytes(), 0u) << "bytes reached the other device";
    }
};

// ---- pulx-sim --serial --------------------------------------------------------------

// The simulator program on the gadget's device end; the search finds it on
// its port and never touches the other device's port, which it meets first.
TEST_F(GuestTest, DiscoveryFindsPulxSimAndLeavesTheOtherDeviceAlone)
{
    GUEST_STATE& g = Guest();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        execl(g.Sim.c_str(), g.Sim.c_str(), "--serial", kDeviceEnd, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::FILE* output = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
    EXPECT_EQ(std::string(line), std::string(kDeviceEnd) + "\n");
    ASSERT_TRUE(Plug());
    ASSERT_TRUE(WaitUntil([] { return PortOfIds("04d8", "000a") >= 0; }, kWaitMs));
    g.Port = PortOfIds("04d8", "000a");
    g.PortPath = "/dev/ttyACM" + std::to_string(g.Port);
    EXPECT_EQ(PortOfIds("1234", "5678"), 0);
    EXPECT_GT(g.Port, 0);
    ASSERT_TRUE(WaitUntil([&] { return Exists(g.PortPath); }, kWaitMs));

    auto start = Clock::now();
    ASSERT_TRUE(PULXConnect(-1, kWaitMs));
    std::printf("guest: PULXConnect(-1) found %s in %lld ms\n", g.PortPath.c_str(), MsSince(start));
    EXPECT_TRUE(IsOnPort());
    MODEL_INFORMATION info {};
    ASSERT_TRUE(PULXGetDeviceInformation(&info));
    EXPECT_STREQ(info.ModelName, "PULX 2.0");
    EXPECT_NE(std::string(PULXGetSerialNumber()), "");
    EXPECT_EQ(g_nDACBit.load(), 0);
    PULXFree();

    // The unbind hangs the device's end up in a kernel worker, a moment after
    // the UDC write returns. An open of the same terminal here sees the hang-up
    // when pulx-sim's does; it is then counted before the SIGTERM ends it.
    const int watch = open(kDeviceEnd, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watch, 0) << std::strerror(errno);
    ASSERT_TRUE(Unplug());
    EXPECT_TRUE(WaitUntil(
        [&] {
            pollfd hangUp = {watch, 0, 0};
            return poll(&hangUp, 1, 0) == 1 && (hangUp.revents & POLLHUP) != 0;
        },
        30000))
        << "the device's end was not hung up";
    close(watch);
    kill(child, SIGTERM);
    std::string counters;
    while (std::fgets(line, sizeof line, output) != nullptr) {
        counters += line;
    }
    std::fclose(output);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << counters;
    EXPECT_NE(counters.find("unplugs: 1"), std::string::npos) << counters; // the unbind hung its end up
    EXPECT_NE(counters.find("  record-read: "), std::string::npos) << counters;
}

// ---- identity and playing ------------------------------------------------------------

struct DEVICE_CASE {
    const char* Name;
    int Bits;
    bool Record; // plays MIT record 100 (1 s, to its end), else a 7 Hz sine (1 s)
};

// Identify and the hardware record, then a source played code for code.
void CheckDevice(const DEVICE_CASE& c)
{
    SIM_CONFIG config;
    config.DacBits = c.Bits;
    CVirtualSimulator& sim = PlugDevice(config);
    ASSERT_TRUE(PULXConnect(Guest().Port, kWaitMs));
    EXPECT_EQ(g_nDACBit.load(), c.Bits == 16 ? 1 : 0);
    uint8_t record[SIM_RECORD_SIZE];
    ASSERT_TRUE(sim.Record(record));
    {
        CAutoCriticalSection guard(IdentityLock());
        EXPECT_EQ(std::memcmp(g_DeviceHWInfo, record, sizeof record), 0);
    }
    if (Guest().Fds < 0) {
        // The report dispatcher, which the first run starts and which stays,
        // counted from here on.
        ASSERT_TRUE(g_AutoFreeResource.Start());
        Guest().Fds = CountProcEntries("fd");
        Guest().Threads = CountProcEntries("task");
    }

    if (c.Record) {
        ECG_HEADER* header = PULXLoadMITHeader(PULX_TEST_DATA "/wfdb/100.hea");
        ASSERT_NE(header, nullptr);
        header->NumberOfSamples = 360;
        ASSERT_TRUE(PULXLoadMITDatabase(header));
        PULXFreeECGHeader(header);
    } else {
        ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 7.0, 3.0));
    }
    const uint32_t rate = g_nSampleRate;
    const size_t frames = c.Record ? 360 : rate;
    std::vector<std::array<double, 12>> all = PreviewSamples(0, 2);
    ASSERT_GE(all.size(), frames);
    std::vector<std::array<int, 8>> expected;
    for (size_t i = 0; i < frames; ++i) {
        expected.push_back(ExpectedCodes(all[i], 0.0, 5.0, c.Bits));
    }
    ClearHostLog();
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    if (c.Record) {
        ASSERT_TRUE(WaitForEndReport(1000 + kWaitMs));
    } else {
        ASSERT_TRUE(sim.WaitForFrames(frames + 10, 1000 + kWaitMs));
    }
    PULXStopOutput();
    // A FIFO that ran dry (the host side runs under software emulation) is
    // reported, not failed; the codes must be exact.
    ExpectPlayedFrames(sim, expected, rate, c.Record);
    const SIM_COUNTERS counters = sim.Counters();
    std::printf("guest: %s: identified, record read, %zu frames played code for code at %u Hz, %llu underruns\n",
                c.Name, sim.CapturedFrames(), rate, static_cast<unsigned long long>(counters.Underruns));
}

// The tests run in the order of this file (a parameterised suite would run
// after all of them).
TEST_F(GuestTest, Device12BitIdentifiesAndPlaysARecord)
{
    CheckDevice({"record, 12-bit", 12, true});
}

TEST_F(GuestTest, Device16BitIdentifiesAndPlaysASine)
{
    CheckDevice({"sine, 16-bit", 16, false});
}

// ---- the line ---------------------------------------------------------------------

// The device end closed and opened again drops the carrier line; the modem
// lines are no part of the protocol, so the port stays as it is: the device
// is never lost, and it plays after the carrier's return.
TEST_F(GuestTest, CarrierDropLeavesTheDeviceConnectedAndPlayable)
{
    CVirtualSimulator& sim = PlugDevice(SIM_CONFIG());
    ClearHostLog();
    ASSERT_TRUE(PULXInit(RecordConnection));
    ASSERT_TRUE(WaitForConnections(1, kWaitMs));
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 5.0, 1.0));
    ASSERT_TRUE(sim.Unplug()); // closes the device end: carrier and DSR drop
    usleep(300 * 1000);
    ASSERT_TRUE(sim.Plug());
    auto start = Clock::now();
    long long ms = PlayableWithin(sim, kPlayableWithinMs);
    std::printf("guest: after a carrier drop playable again in %lld ms, connection callbacks:",
                ms < 0 ? MsSince(start) : ms);
    for (bool connected : Connections()) {
        std::printf(" %s", connected ? "true" : "false");
    }
    std::printf("\n");
    EXPECT_GE(ms, 0) << "not playable within " << kPlayableWithinMs << " ms of the carrier's return";
    EXPECT_EQ(Connections(), std::vector<bool>{true}) << "the carrier drop cost the connection";
}

// A device that stops taking data: the driver takes a few KiB, then writes
// and drains block; a write ends at its time-out all the same.
TEST_F(GuestTest, WriteEndsAtItsTimeOutWhenTheDeviceStopsReading)
{
    CVirtualSimulator& sim = PlugDevice(SIM_CONFIG());
    ASSERT_TRUE(PULXConnect(Guest().Port, kWaitMs));
    sim.SetFault(SIM_FAULT_DEAF, true);
    DeviceSetTimeoutSetting(1000, 500);
    std::vector<unsigned char> bytes(32 * 1024, 0xFF); // begins no command
    std::atomic<int> written{-1};
    auto start = Clock::now();
    std::thread writer([&] { written = DeviceWriteData(bytes.data(), static_cast<int>(bytes.size()), 1); });
    bool ended = WaitUntil([&] { return written.load() >= 0; });
    long long ms = MsSince(start);
    sim.SetFault(SIM_FAULT_DEAF, false); // lets a blocked drain go
    writer.join();
    DeviceSetTimeoutSetting(1000, 2000);
    std::printf("guest: a write to a device that takes nothing returned %d of %zu bytes after %lld ms\n",
                written.load(), bytes.size(), ms);
    EXPECT_TRUE(ended) << "the write was still blocked " << kWaitMs / 1000 << " s after its 500 ms time-out";
    EXPECT_LT(ms, 500 + kWaitMs);
    EXPECT_LT(written.load(), static_cast<int>(bytes.size()));
}

// A device that takes its data slowly (64 bytes per 100 ms) behind the real
// driver, which accepts a few KiB at once: the reports follow what the
// device's requests show it has played, not what the driver took. It never
// completes its first burst, so it plays nothing, and the run ends as
// stalled without a report of a frame.
TEST_F(GuestTest, ReportsFollowWhatASlowDeviceHasPlayed)
{
    CVirtualSimulator& sim = PlugDevice(SIM_CONFIG());
    ASSERT_TRUE(PULXConnect(Guest().Port, kWaitMs));
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 5.0, 1.0));
    sim.SetFault(SIM_FAULT_SLOW_CONSUMER, true);
    ClearHostLog();
    ASSERT_TRUE(PULXOutputWaveform(0, RecordReport, RecordDelay));
    const bool ended = WaitForEndReport(kDeviceStallLimitMs + 1000 + kWaitMs);
    PULXStopOutput();
    sim.SetFault(SIM_FAULT_SLOW_CONSUMER, false);
    const uint64_t played = sim.Counters().RunFramesPlayed;
    const std::vector<REPORT> reports = Reports();
    const uint64_t reported = reports.empty() ? 0 : reports.size() - 1;
    std::printf("guest: a slow device played %llu frames, %llu reported before the final report\n",
                static_cast<unsigned long long>(played), static_cast<unsigned long long>(reported));
    ASSERT_TRUE(ended) << "the run did not end as stalled";
    // At most the burst it was sent last (250 frames) short of what it played.
    EXPECT_LE(reported, played);
    EXPECT_LE(played, reported + 250);
    std::lock_guard<std::mutex> lock(HostLog().Mutex);
    EXPECT_FALSE(HostLog().Delays.empty()) << "the stall was not told";
}

// ---- unplug and plug ---------------------------------------------------------------

// Unplug and plug cycles at random off times, the even ones while idle, the
// odd ones while playing; after each plug the device must play on its port
// (the library found it again under the same number) within the wait bound.
void RunReplugCycles(const char* name, bool fixedPort, int cycles)
{
    CVirtualSimulator& sim = PlugDevice(SIM_CONFIG());
    if (fixedPort) {
        ASSERT_TRUE(PULXConnect(Guest().Port, kWaitMs));
    } else {
        ASSERT_TRUE(PULXInit(nullptr));
        ASSERT_TRUE(WaitUntil([] { return IsOnPort(); }, kWaitMs));
    }
    ASSERT_TRUE(PULXLoadWaveform(WAVEFORM_SINE, 5.0, 1.0));
    PULXEnableLoop(true);
    std::mt19937 random(fixedPort ? 1 : 2);
    long long worst[2] = {0, 0};
    long long worstAfterPort = 0; // from the port's appearance to playing
    int failures = 0;
    for (int i = 0; i < cycles && failures < 2; ++i) {
        // Each cycle ends with the device playing: an odd cycle unplugs it so,
        // an even one stops the output first.
        const bool playing = i % 2 == 1;
        if (!playing) {
            PULXStopOutput();
        }
        ASSERT_TRUE(Unplug());
        const int off = std::uniform_int_distribution<int>(50, 500)(random);
        usleep(static_cast<useconds_t>(off) * 1000);
        ASSERT_TRUE(Plug());
        auto plugged = Clock::now();
        long long node = WaitUntil([] { return Exists(Guest().PortPath); }, kPlayableWithinMs) ? MsSince(plugged) : -1;
        long long onPort = WaitUntil([] { return IsOnPort(); }, kPlayableWithinMs) ? MsSince(plugged) : -1;
        long long ms = PlayableWithin(sim, kPlayableWithinMs - MsSince(plugged));
        if (ms >= 0) {
            ms = MsSince(plugged);
        }
        std::printf("guest: %s cycle %d (%s): off %d ms; after the plug: port back %lld ms, library on it %lld ms, "
                    "playing %lld ms\n",
                    name, i, playing ? "playing" : "idle", off, node, onPort, ms);
        if (ms < 0) {
            ++failures;
            ADD_FAILURE() << name << " cycle " << i << (playing ? " (playing)" : " (idle)") << ": not playable on "
                          << Guest().PortPath << " within " << kPlayableWithinMs
                          << " ms of the plug (the device is on ttyACM" << PortOfIds("04d8", "000a") << ")";
        }
        worst[playing] = ms > worst[playing] ? ms : worst[playing];
        if (ms >= 0 && node >= 0 && ms - node > worstAfterPort) {
            worstAfterPort = ms - node;
        }
    }
    PULXStopOutput();
    std::printf("guest: %s: %d cycles, playable on %s within %lld ms (idle) and %lld ms (playing) of each plug at "
                "worst, %lld ms after its port appeared, %d failed\n",
                name, cycles, Guest().PortPath.c_str(), worst[0], worst[1], worstAfterPort, failures);
}

TEST_F(GuestTest, ReplugOnAFixedPort)
{
    RunReplugCycles("fixed port", true, 20);
}

TEST_F(GuestTest, ReplugAfterInit)
{
    RunReplugCycles("after PULXInit", false, 20);
}

// After all the cycles: connected and idle, the process holds what it held
// after its first connection (and the report dispatcher of the first run).
TEST_F(GuestTest, DescriptorsAndThreadsAreThoseOfTheFirstConnection)
{
    PlugDevice(SIM_CONFIG());
    ASSERT_TRUE(PULXConnect(Guest().Port, kWaitMs));
    ASSERT_GT(Guest().Fds, 0);
    bool same = WaitUntil([] { return CountProcEntries("fd") == Guest().Fds && CountProcEntries("task") == Guest().Threads; });
    std::printf("guest: descriptors %d (first connection %d), threads %d (first connection %d)\n",
                CountProcEntries("fd"), Guest().Fds, CountProcEntries("task"), Guest().Threads);
    EXPECT_TRUE(same);
}

// ---- firmware update ------------------------------------------------------------------

void NoProgress(int, int) {}

TEST_F(GuestTest, FirmwareUpdateOfASmallImage)
{
    SIM_CONFIG config;
    config.FirmwareReturnMs = 100;
    CVirtualSimulator& sim = PlugDevice(config);
    std::vector<unsigned char> image(4 * kFlashBlockSize);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
    }
    const FLASH_TIMING timing = {5, 200, 3};
    FlashSetTiming(&timing);
    g_pBurnBuf = image.data();
    g_nBurnWords = 4;
    g_bBinMainVer = 3;
    g_bBinSubVer = 7;
    auto start = Clock::now();
    EXPECT_EQ(FlashBurnBinFile(NoProgress), FLASH_OK);
    std::printf("guest: firmware update of 4 blocks took %lld ms\n", MsSince(start));
    g_pBurnBuf = nullptr;
    g_nBurnWords = 0;
    FlashSetTiming(nullptr);
    std::vector<uint8_t> programmed = sim.FirmwareImage();
    ASSERT_GE(programmed.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), programmed.begin()));
    uint8_t mainVersion = 0, subVersion = 0;
    ASSERT_TRUE(sim.FirmwareVersion(&mainVersion, &subVersion));
    EXPECT_EQ(mainVersion, 3);
    EXPECT_EQ(subVersion, 7);
    EXPECT_FALSE(DeviceIsConnected());
}

// ---- the end -------------------------------------------------------------------------

TEST_F(GuestTest, FreeEndsTheConnectionAndItsThreads)
{
    PlugDevice(SIM_CONFIG());
    const int before = CountProcEntries("task");
    ASSERT_TRUE(PULXInit(nullptr));
    ASSERT_TRUE(WaitUntil([] { return IsOnPort(); }, kWaitMs));
    auto start = Clock::now();
    PULXFree();
    std::printf("guest: PULXFree took %lld ms\n", MsSince(start));
    EXPECT_FALSE(DeviceIsConnected());
    EXPECT_TRUE(WaitUntil([&] { return CountProcEntries("task") == before; }, kWaitMs));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GUEST_STATE& g = Guest();
    g.Udc = Env("PULX_GUEST_UDC");
    g.Sim = Env("PULX_GUEST_SIM");
    const std::string otherUdc = Env("PULX_GUEST_OTHER_UDC");
    if (g.Udc.empty() || otherUdc.empty() || g.Sim.empty()) {
        std::fprintf(stderr, "guest_tests runs inside the guest of tests/guest/run.sh only\n");
        return 2;
    }
    // The other device is there first, its end held open like a live one.
    if (!g.Other.Start() || !WriteText(otherUdc, kOtherUdc) ||
        !WaitUntil([] { return PortOfIds("1234", "5678") >= 0; })) {
        std::fprintf(stderr, "guest: the other device's gadget did not come up\n");
        return 3;
    }
    int status = RUN_ALL_TESTS();
    auto start = Clock::now();
    PULXFree();
    std::printf("guest: exit after %lld ms of clean-up\n", MsSince(start));
    std::fflush(stdout);
    return status;
}

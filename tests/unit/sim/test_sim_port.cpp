// The simulator's port: names and links, unplug and plug, the host closing
// the port, and the device leaving and coming back on its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_port.h"
#include "sim/simulator.h"
#include "unit/sim/sim_test_util.h"

using simtest::BYTES;
using simtest::CRawClient;

namespace {

// Runs real simulators and ports in a temporary directory and judges them from outside: by the
// names in that directory, the bytes exchanged over the terminal and the counters. PortTest
// prepares a configuration that a test alters before it constructs its simulator, since the
// simulator receives it there. The device acts on its own time, so a test first waits for a
// counter or the plugged state and only then checks names or answers. The last tests use plain
// descriptors instead of CRawClient, whose Open makes the line raw and would hide the settings
// they check.
const BYTES kIdentified = {'P', 'U', '2', '0', 0};

// The names in dir that begin with prefix, sorted: what a listing of
// DIR/prefix* shows.
std::vector<std::string> Listing(const std::string& dir, const std::string& prefix = "ttyACM")
{
    std::vector<std::string> names;
    // A directory that can't be opened gives an empty list, the same result as one without
    // matching names.
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(listing);
    }
    // readdir promises no order, so the names are sorted to compare equal to a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat looks at the link itself, so a dangling link still exists here; stat would follow it
    // and report nothing.
    return lstat(path.c_str(), &info) == 0;
}

// The simulators are locals of the test bodies and the fixture is destroyed after them, so they
// take their links away before m_Dir goes.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_Dir.Path().empty());
        m_Config.LinkDir = m_Dir.Path();
        m_Config.PortNumber = 3;
    }

    std::string Path(const std::string& name) const { return m_Dir.Path() + "/" + name; }

    CSimTempDir m_Dir;
    SIM_CONFIG m_Config;
};

TEST_F(PortTest, UnplugRemovesTheNameAndEndsABlockedRead)
{
    CVirtualSimulator sim(m_Config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    EXPECT_EQ(sim.LinkPath(), Path("ttyACM3"));
    EXPECT_EQ(Listing(m_Dir.Path()), std::vector<std::string>{"ttyACM3"});

    // A blocking read that gives up after 25 s (VTIME) if nothing ends it.
    int fd = open(sim.LinkPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The descriptor is opened without O_NONBLOCK, unlike CRawClient's, because the read below has
    // to block for the unplug to end it.
    ASSERT_GE(fd, 0);
    termios settings;
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 250;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    ssize_t result = 1;
    int error = 0;
    int64_t elapsedNs = 0;
    // errno belongs to the thread, so it is copied inside the reader straight after the read. The
    // results are used only after join, which makes them visible here without a lock.
    std::thread reader([&] {
        int64_t start = simtest::MonotonicNs();
        uint8_t byte;
        result = read(fd, &byte, 1);
        error = errno;
        elapsedNs = simtest::MonotonicNs() - start;
    });
    // Gives the reader 100 ms to enter its read, so that the unplug finds it waiting.
    usleep(100000);
    EXPECT_TRUE(sim.Unplug());
    reader.join();
    // A terminal whose other end is gone may report end of file or EIO; either one counts as
    // ended.
    EXPECT_TRUE(result == 0 || (result < 0 && error == EIO)) << result << " " << std::strerror(error);
    // The limit is 20 s in nanoseconds, 20,000,000,000, which doesn't fit a 32-bit int; the LL
    // suffix makes the product 64 bits wide.
    EXPECT_LT(elapsedNs, 20000 * 1000000LL) << "the read ended because of the unplug, not its time-out";
    EXPECT_TRUE(Listing(m_Dir.Path()).empty());
    pollfd p = {fd, POLLIN, 0};
    // A hang-up is a lasting state, so a poll with no waiting time must report it. POLLHUP comes
    // back although only POLLIN was asked for.
    EXPECT_EQ(poll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    close(fd);
    EXPECT_FALSE(sim.IsPlugged());
    EXPECT_TRUE(sim.LinkPath().empty());
    EXPECT_FALSE(sim.Unplug()) << "already unplugged";

    // Plugged in again under another number: a new port that answers.
    ASSERT_TRUE(sim.Plug(5)) << sim.LastError();
    EXPECT_EQ(Listing(m_Dir.Path()), std::vector<std::string>{"ttyACM5"});
    EXPECT_EQ(sim.PortNumber(), 5);
    CRawClient client;
    ASSERT_TRUE(client.Open(sim.LinkPath()));
    EXPECT_EQ(client.Ask({0xAA}, 5), kIdentified);
    SIM_COUNTERS counters = sim.Counters();
    // Start counts as the first plug and Plug(5) as the second. The refused second Unplug isn't
    // counted, which leaves one.
    EXPECT_EQ(counters.Plugs, 2u);
    EXPECT_EQ(counters.Unplugs, 1u);
    EXPECT_TRUE(counters.Plugged);

    sim.Stop();
    EXPECT_TRUE(Listing(m_Dir.Path()).empty()) << "stopping removes the link";
    EXPECT_EQ(sim.Counters().CommandCounts[SIM_CMD_IDENTIFY], 1u) << "counters outlive the stop";
}

TEST_F(PortTest, UnplugDuringOutputEndsTheRun)
{
    m_Config.Faults = SIM_FAULT_UNPLUG_MID_BURST;
    // Bursts are counted from zero here: 1 lets the first burst through and pulls the plug during
    // the second.
    m_Config.UnplugBurst = 1;
    CVirtualSimulator sim(m_Config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    CRawClient client;
    ASSERT_TRUE(client.Open(sim.LinkPath()));
    uint8_t counter = 0;
    uint64_t frame = 0;
    auto source = [](uint64_t f, uint16_t codes[8]) { simtest::RampCodes(f, 12, codes); };
    // For 1000 frames/s the reload value is 65536 - 6000 + 79 = 59615, or 0xE8DF, so the command
    // is 00 E8 DF 05.
    client.Write(simtest::OutputStart(1000, true));
    client.Write(simtest::MakeBurst(&counter, 12, &frame, source));
    // The first burst goes out unasked; the second must wait for the device's two-byte request.
    ASSERT_EQ(client.Read(2).size(), 2u);
    // The port vanishes while this burst is under way, so the write may stop short. Its count is
    // ignored and the wait is kept to 500 ms.
    client.Write(simtest::MakeBurst(&counter, 12, &frame, source), 500);
    ASSERT_TRUE(sim.WaitForPlugged(false, kWaitMs));
    EXPECT_TRUE(Listing(m_Dir.Path()).empty());
    // The client learns of a hang-up only inside Read, so this call is made for its effect on
    // HungUp and not for the byte.
    client.Read(1, 200);
    EXPECT_TRUE(client.HungUp());
    SIM_COUNTERS counters = sim.Counters();
    // All 50 packets of the first burst and 25 of the second: the plug is pulled halfway through.
    EXPECT_EQ(counters.Packets, 75u);
    EXPECT_FALSE(counters.Streaming);
    EXPECT_EQ(counters.StopsAnswered, 0u);
}

TEST_F(PortTest, AHostThatReopensTheInputSeesNoStaleAnswers)
{
    CVirtualSimulator sim(m_Config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    {
        CRawClient client;
        ASSERT_TRUE(client.Open(sim.LinkPath()));
        client.Write({'U', 0xAA});
        // The identify command is sent last, so once it is counted the legacy command before it
        // has been taken as well. The short sleep that follows leaves time for the answers to
        // reach the terminal.
        ASSERT_TRUE(sim.WaitForCommand(SIM_CMD_IDENTIFY, 1, kWaitMs));
        usleep(20000);
    } // closed without reading the 24 bytes
    // The new client opens only after the simulator has counted the close; otherwise it could
    // overlap with the handling of the old one.
    ASSERT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.HostCloses == 1; }, kWaitMs));
    CRawClient again;
    ASSERT_TRUE(again.Open(sim.LinkPath()));
    // Leftover bytes would arrive ahead of the new answer and spoil this comparison; the read
    // after it catches any that come behind.
    EXPECT_EQ(again.Ask({0xAA}, 5), kIdentified);
    EXPECT_TRUE(again.Read(1, 100).empty());
}

TEST_F(PortTest, FirmwareUpdateLeavesAndComesBackUnderAnotherNumber)
{
    // The absence of the name is checked inside this 300 ms gap, so a much shorter delay would let
    // the device return before the check.
    m_Config.FirmwareReturnMs = 300;
    m_Config.FirmwareReturnPort = 7;
    CVirtualSimulator sim(m_Config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    CRawClient client;
    ASSERT_TRUE(client.Open(sim.LinkPath()));
    client.Write({'F', 'W', 'P', 'S'});
    BYTES block(40, 0);
    std::memcpy(block.data(), "FWPW", 4);
    block[5] = 0xA0;
    block[7] = 0x20; // block 1
    block[8] = 0x5A;
    // A block is eight bytes of header and 32 of data. The 0x20 in byte 7 places the data at
    // offset 32 of the image, and the device confirms the write by returning the whole block.
    EXPECT_EQ(client.Ask(block, 40), block);
    block[3] = 'R';
    // The data byte is cleared before the read request, so 0x5A in the answer must come from the
    // device's memory and not from an echo of the request.
    block[8] = 0;
    BYTES readBack = client.Ask(block, 40);
    ASSERT_EQ(readBack.size(), 40u);
    EXPECT_EQ(readBack[8], 0x5A);

    client.Write({'F', 'W', 'P', 'U'});
    // The departure has to be seen first: a wait for the plugged state made too early would be
    // satisfied by the port that is about to leave.
    ASSERT_TRUE(sim.WaitForPlugged(false, kWaitMs));
    EXPECT_TRUE(Listing(m_Dir.Path()).empty());
    client.Close();
    ASSERT_TRUE(sim.WaitForPlugged(true, kWaitMs));
    EXPECT_EQ(Listing(m_Dir.Path()), std::vector<std::string>{"ttyACM7"});
    ASSERT_TRUE(client.Open(sim.LinkPath()));
    EXPECT_EQ(client.Ask({0xAA}, 5), kIdentified);
    // The host then records the new version in the hardware record.
    BYTES record = client.Ask({0x12, 0x55, 0xAA, 0x00, 0x00}, 64);
    ASSERT_EQ(record.size(), 64u);
    // The read command has 0x00 in this byte; 0xFF turns the same 64 bytes into a write. Bytes 14
    // and 15 carry the main and sub version that FirmwareVersion reports below.
    record[3] = 0xFF;
    record[14] = 2;
    record[15] = 5;
    EXPECT_EQ(client.Ask(record, 64), record);
    uint8_t mainVersion = 0, subVersion = 0;
    ASSERT_TRUE(sim.FirmwareVersion(&mainVersion, &subVersion));
    EXPECT_EQ(mainVersion, 2);
    EXPECT_EQ(subVersion, 5);
    std::vector<uint8_t> image = sim.FirmwareImage();
    // Only block 1 was written, yet the image begins at offset 0: two blocks of 32 bytes, with the
    // unwritten first one reading as 0xFF.
    ASSERT_EQ(image.size(), 64u);
    EXPECT_EQ(image[32], 0x5A);
    EXPECT_EQ(image[0], 0xFF);

    // With no-return the device stays away.
    sim.SetFault(SIM_FAULT_NO_RETURN, true);
    client.Write({'F', 'W', 'P', 'S', 'F', 'W', 'P', 'U'});
    ASSERT_TRUE(sim.WaitForPlugged(false, kWaitMs));
    // The wait of 800 ms is well beyond the configured return after 300 ms, so a false result
    // means the device stayed away and isn't merely late.
    EXPECT_FALSE(sim.WaitForPlugged(true, 800));
    EXPECT_TRUE(Listing(m_Dir.Path()).empty());
}

TEST_F(PortTest, NamesOfThePort)
{
    // A LinkPath, when set, is the whole name and the prefix isn't added. On replugging, a number
    // replaces the trailing digits, so ttyACM9 with 2 becomes ttyACM2, while -1 keeps the name as
    // it was.
    struct {
        const char* Prefix;
        std::string LinkPath; // relative to the directory when set
        int Number;
        std::string Expected;
        int Replug;
        std::string Replugged;
    } cases[] = {
        {"ttyACM", "", 0, "ttyACM0", 4, "ttyACM4"},
        {"cu.usbmodem", "", 12, "cu.usbmodem12", -1, "cu.usbmodem12"},
        {"ttyACM", "ttyACM9", -1, "ttyACM9", 2, "ttyACM2"},
        {"ttyACM", "mydevice", -1, "mydevice", -1, "mydevice"},
    };
    for (const auto& c : cases) {
        SIM_CONFIG config = m_Config;
        config.LinkPrefix = c.Prefix;
        config.PortNumber = c.Number;
        config.LinkPath = c.LinkPath.empty() ? "" : Path(c.LinkPath);
        CVirtualSimulator sim(config);
        ASSERT_TRUE(sim.Start()) << sim.LastError();
        EXPECT_EQ(sim.LinkPath(), Path(c.Expected));
        // Plug is called while the port is still plugged in; it must move the device without an
        // Unplug before it.
        ASSERT_TRUE(sim.Plug(c.Replug));
        EXPECT_EQ(sim.LinkPath(), Path(c.Replugged));
        // Where the name stays the same it must of course still exist, so only a changed name is
        // required to be gone.
        EXPECT_FALSE(Exists(Path(c.Expected)) && c.Expected != c.Replugged) << "the old name is gone";
        CRawClient client;
        ASSERT_TRUE(client.Open(sim.LinkPath()));
        EXPECT_EQ(client.Ask({0xAA}, 5), kIdentified);
    }
    // Each simulator was destroyed at the end of its pass without a Stop, so the destructor alone
    // has to remove the link.
    EXPECT_TRUE(Listing(m_Dir.Path(), "ttyACM").empty());
    EXPECT_TRUE(Listing(m_Dir.Path(), "cu.usbmodem").empty());
    EXPECT_FALSE(Exists(Path("mydevice")));
}

TEST_F(PortTest, FreeNumbersTakenNamesAndStaleLinks)
{
    SIM_CONFIG config = m_Config;
    // With -1 and no LinkPath the simulator picks a free number itself: 0 for the first, then 1
    // because 0 is taken.
    config.PortNumber = -1;
    CVirtualSimulator first(config);
    ASSERT_TRUE(first.Start());
    CVirtualSimulator second(config);
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(first.PortNumber(), 0);
    EXPECT_EQ(second.PortNumber(), 1);
    EXPECT_FALSE(first.Start()) << "already running";

    // A name held by something else is never replaced.
    std::ofstream(Path("ttyACM6")) << "not a port";
    config.PortNumber = 6;
    CVirtualSimulator blocked(config);
    EXPECT_FALSE(blocked.Start());
    EXPECT_FALSE(blocked.LastError().empty());
    EXPECT_FALSE(blocked.IsRunning());
    unlink(Path("ttyACM6").c_str());

    // A link left behind by a simulator that died is stale and replaced.
    ASSERT_EQ(symlink("/dev/pts/does-not-exist", Path("ttyACM8").c_str()), 0);
    ASSERT_EQ(symlink("/dev/pts/does-not-exist", Path("cu.usbmodem2").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", Path("ttyACM9").c_str()), 0);
    config.PortNumber = 8;
    CVirtualSimulator replacing(config);
    ASSERT_TRUE(replacing.Start()) << replacing.LastError();
    CRawClient client;
    ASSERT_TRUE(client.Open(replacing.LinkPath()));
    EXPECT_EQ(client.Ask({0xAA}, 5), kIdentified);

    // This runs after the simulator on ttyACM8 has replaced its dangling link; earlier the count
    // would be 2. ttyACM0, 1 and 8 lead to live terminals and ttyACM9 to /dev/null, which exists,
    // so those four stay.
    EXPECT_EQ(SimCleanStaleLinks(m_Dir.Path()), 1) << "only cu.usbmodem2 is dangling";
    EXPECT_FALSE(Exists(Path("cu.usbmodem2")));
    EXPECT_TRUE(Exists(Path("ttyACM9")));
    EXPECT_TRUE(Exists(Path("ttyACM8")));
    unlink(Path("ttyACM9").c_str());
}

// A link and its lock file as a simulator leaves them when it is killed: the
// link names another terminal by then (the freed one is given to the next
// program that asks), so only the lock file tells whether its owner runs.
TEST_F(PortTest, ALinkLeftByAProcessThatEndedIsReplacedOneOfALiveProcessRefused)
{
    enum OWNER { ENDED, RUNNING, NO_LOCK_FILE };
    struct CASE {
        const char* What;
        OWNER Owner;
        bool Link;
        bool Opens;
    };
    const CASE cases[] = {
        {"a link and lock file of a process that has ended", ENDED, true, true},
        {"a lock file of a process that has ended, without its link", ENDED, false, true},
        {"a link and lock file of a process that runs", RUNNING, true, false},
        {"a link that no lock file names", NO_LOCK_FILE, true, false},
    };
    const std::string link = Path("ttyACM4");
    const std::string lock = Path("pulx-sim.ttyACM4.lock");
    ASSERT_EQ(SimLinkLockPath(link), lock);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.What);
        // The child does nothing but own a process id. It leaves through _exit, which skips the
        // exit handlers and buffered output it inherited from the test program.
        const pid_t owner = fork();
        if (owner == 0) {
            if (c.Owner == RUNNING) {
                pause();
            }
            _exit(0);
        }
        ASSERT_GT(owner, 0);
        if (c.Owner != RUNNING) {
            // Until it is waited for, an ended child remains as a zombie and its id still names a
            // process; reaping it makes the owner truly gone.
            waitpid(owner, nullptr, 0);
        }
        if (c.Owner != NO_LOCK_FILE) {
            // The temporary stream is flushed and closed at the end of this statement, so the id
            // is on disk before Open looks for it.
            std::ofstream(lock) << owner << "\n";
        }
        if (c.Link) {
            // /dev/null plays the part of the reused terminal: the target exists, so the link
            // isn't dangling and can't be judged stale by that alone.
            ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
        }

        CSimPort port;
        std::string error;
        const bool opened = port.Open(link, &error);
        // The live owner is needed only during Open. It is ended before the checks, since it would
        // otherwise sit in pause forever.
        if (c.Owner == RUNNING) {
            kill(owner, SIGKILL);
            waitpid(owner, nullptr, 0);
        }
        EXPECT_EQ(opened, c.Opens) << error;
        char target[256] = {};
        // readlink adds no terminating zero and returns -1 when there is no link, so the text is
        // built from the length, and a failure becomes an empty string.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (c.Opens) {
            EXPECT_EQ(std::string(target, length > 0 ? size_t(length) : 0), port.SlavePath());
            std::string text;
            std::ifstream(lock) >> text;
            EXPECT_EQ(text, std::to_string(getpid()));
            port.Close();
            EXPECT_FALSE(Exists(link));
            EXPECT_FALSE(Exists(lock));
        } else {
            EXPECT_EQ(std::string(target, length > 0 ? size_t(length) : 0), "/dev/null") << "left as it was";
            // A refused Open must not leave a lock file of its own: one remains only where the
            // test wrote it for the running owner.
            EXPECT_EQ(Exists(lock), c.Owner == RUNNING) << "left as it was";
        }
        if (c.Owner == RUNNING) {
            EXPECT_EQ(error, "the link " + link + " is in use by process " + std::to_string(owner) + " (lock file " +
                                 lock + ")");
        } else if (c.Owner == NO_LOCK_FILE) {
            EXPECT_NE(error.find("remove it if no simulator uses it"), std::string::npos) << error;
        }
        // Clears both names for the next case; unlink on a name that is already gone does no harm.
        unlink(link.c_str());
        unlink(lock.c_str());
    }
}

// Two simulators of one process never share a link: the lock file names
// this process, and the link is held here.
TEST_F(PortTest, ALinkHeldInThisProcessIsNotTakenTwice)
{
    CSimPort first;
    std::string error;
    ASSERT_TRUE(first.Open(Path("ttyACM5"), &error)) << error;
    CSimPort second;
    EXPECT_FALSE(second.Open(Path("ttyACM5"), &error));
    EXPECT_NE(error.find("is in use by process " + std::to_string(getpid())), std::string::npos) << error;
    first.Close();
    // The object whose Open failed can be used again, and succeeds as soon as the first holder has
    // closed.
    EXPECT_TRUE(second.Open(Path("ttyACM5"), &error)) << error;
}

TEST(DevPort, PublishedUnderDevWhenRoot)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to create /dev/ttyACM<N>";
    }
    // Searches downwards from 127 to 100 for an unused name. If all are taken the loop ends at 99
    // and the assertion after it fails, so an existing device name isn't used.
    int number = 127;
    while (number >= 100 && Exists("/dev/ttyACM" + std::to_string(number))) {
        --number;
    }
    ASSERT_GE(number, 100);
    SIM_CONFIG config;
    config.LinkPath = "/dev/ttyACM" + std::to_string(number);
    CVirtualSimulator sim(config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    EXPECT_EQ(sim.PortNumber(), number);
    CRawClient client;
    ASSERT_TRUE(client.Open(config.LinkPath));
    EXPECT_EQ(client.Ask({0xAA}, 5), kIdentified);
    sim.Stop();
    EXPECT_FALSE(Exists(config.LinkPath));
}

TEST(TempDir, RemovesItselfAndItsLinks)
{
    std::string path;
    {
        CSimTempDir dir;
        path = dir.Path();
        ASSERT_FALSE(path.empty());
        // A directory with an entry left in it can't be removed, so the destructor has to delete
        // this dangling link first.
        ASSERT_EQ(symlink("/dev/pts/gone", (path + "/ttyACM1").c_str()), 0);
        EXPECT_TRUE(Exists(path));
    }
    EXPECT_FALSE(Exists(path));
}

TEST(PortNumbers, TrailingNumbers)
{
    EXPECT_EQ(SimPortNumberOf("/dev/ttyACM12"), 12);
    EXPECT_EQ(SimPortNumberOf("/dev/cu.usbmodem3"), 3);
    // Only digits at the very end count: the 1 in x1 is part of a directory name, so the result is
    // -1. Replacing a number in such a name appends it instead, as dev becomes dev4.
    EXPECT_EQ(SimPortNumberOf("/tmp/x1/mydevice"), -1);
    EXPECT_EQ(SimReplacePortNumber("/dev/ttyACM12", 4), "/dev/ttyACM4");
    EXPECT_EQ(SimReplacePortNumber("/tmp/x1/dev", 4), "/tmp/x1/dev4");
    EXPECT_EQ(SimLinkPath("/tmp/d/", "ttyACM", 2), "/tmp/d/ttyACM2");
}

// ---- serving an existing terminal ------------------------------------------------

// The host's end of a pseudo-terminal whose other end the simulator serves,
// named DIR/ttyGS0 through a link (as a gadget's device end would be).
class CServedTerminal {
public:
    bool Make(const std::string& linkPath)
    {
        // Opening /dev/ptmx creates a new pair and yields its master; the other end can't be
        // opened until grantpt and unlockpt have succeeded.
        if (!m_Host.Open("/dev/ptmx") || grantpt(m_Host.Fd()) != 0 || unlockpt(m_Host.Fd()) != 0) {
            return false;
        }
        char slave[128] = {};
        if (ptsname_r(m_Host.Fd(), slave, sizeof(slave)) != 0) {
            return false;
        }
        // symlink fails on an existing name, so the old link goes first. This lets a second
        // terminal take over the name of one that has closed.
        unlink(linkPath.c_str());
        return symlink(slave, linkPath.c_str()) == 0;
    }
    CRawClient& Host() { return m_Host; }

private:
    CRawClient m_Host;
};

TEST_F(PortTest, ServedTerminalAnswersAndEachHangUpIsAPowerCycle)
{
    const std::string served = Path("ttyGS0");
    // Held by pointer so that reset can close the master in mid-test, which is what hangs up the
    // end the simulator serves.
    auto first = std::make_unique<CServedTerminal>();
    ASSERT_TRUE(first->Make(served));
    m_Config.SerialPath = served;
    CVirtualSimulator sim(m_Config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    EXPECT_EQ(sim.LinkPath(), served);
    EXPECT_EQ(Listing(m_Dir.Path()), std::vector<std::string>()); // no link of its own
    EXPECT_EQ(first->Host().Ask({0xAA}, 5), kIdentified);
    ASSERT_EQ(first->Host().Write(simtest::OutputStart(500.0, true)), 4u);
    // The start command alone sets Streaming, with no burst sent. Waiting for it here makes the
    // later false a real change of state.
    ASSERT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.Streaming; }, kWaitMs));

    // The other end goes away: an unplug, and the device is off.
    first.reset();
    ASSERT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.Unplugs == 1 && !c.Plugged; }, kWaitMs));
    EXPECT_FALSE(sim.Counters().Streaming);

    // A new terminal under the name: opened again, a device just switched on.
    CServedTerminal second;
    ASSERT_TRUE(second.Make(served));
    // No Plug is called: the simulator finds the new terminal under the old path by itself and
    // counts it as a second plug.
    ASSERT_TRUE(sim.WaitFor([](const SIM_COUNTERS& c) { return c.Plugs == 2 && c.Plugged; }, kWaitMs));
    EXPECT_EQ(second.Host().Ask({0xAA}, 5), kIdentified);
    EXPECT_FALSE(sim.Counters().Streaming);
    sim.Stop();
    EXPECT_TRUE(Exists(served)); // a served terminal is never removed
}

TEST_F(PortTest, ServingWhatIsNoTerminalFailsWithTheReason)
{
    const std::string file = Path("plain");
    // The file exists and has content, so Start must fail because of what it is and not because
    // the path is missing.
    std::ofstream(file) << "x";
    m_Config.SerialPath = file;
    CVirtualSimulator sim(m_Config);
    EXPECT_FALSE(sim.Start());
    EXPECT_NE(sim.LastError().find("not a terminal"), std::string::npos) << sim.LastError();
}

} // namespace

// ---- The simulator's port as a host finds it before it configures anything: the
// pair is already raw (a fresh slave is cooked and echoes), so the first
// bytes a host writes reach the device unchanged and nothing comes back but
// the device's answer; the master is not inherited by programs the
// simulator's process starts.

namespace {

// Opens a port name as a host that has not set any line settings yet.
int OpenUnconfigured(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Whatever arrives on fd within timeoutMs (stops after quietMs without data).
BYTES ReadFor(int fd, int timeoutMs, int quietMs = 200)
{
    BYTES got;
    // timeoutMs limits only the wait for the first bytes; after each piece the limit becomes
    // quietMs. With 2000 and 200, an answer that comes at once returns about 200 ms after its last
    // byte.
    int wait = timeoutMs;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0 || (p.revents & POLLIN) == 0) {
            return got;
        }
        unsigned char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        got.insert(got.end(), buffer, buffer + n);
        wait = quietMs;
    }
}

void ExpectRawSettings(int fd)
{
    termios settings;
    // A fatal assertion leaves only this helper, so the calling test goes on after a failure here.
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u) << "line discipline still cooked";
    EXPECT_EQ(settings.c_oflag & OPOST, 0u) << "output still post-processed";
    EXPECT_EQ(settings.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u) << "input still translated";
    // CSIZE is a field of several bits, so it is compared with CS8 as a whole instead of being
    // tested for zero like the single flags above.
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

class FreshPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_Dir.Path().empty()); }
    CSimTempDir m_Dir;
};

TEST_F(FreshPortTest, FreshPairIsRawAndItsMasterIsNotInherited)
{
    CSimPort port;
    std::string error;
    ASSERT_TRUE(port.Open(SimLinkPath(m_Dir.Path(), "ttyACM", 4), &error)) << error;
    const int flags = fcntl(port.MasterFd(), F_GETFD);
    ASSERT_GE(flags, 0);
    // A copy of the master inherited by another program would keep the terminal alive after the
    // port closes, and the host would see no hang-up.
    EXPECT_NE(flags & FD_CLOEXEC, 0);

    int host = OpenUnconfigured(port.LinkPath());
    ASSERT_GE(host, 0);
    ExpectRawSettings(host);

    // Bytes that a cooked line would change, swallow or echo.
    const BYTES fromHost = {0x0D, 0x0A, 0x03, 0x11, 0x13, 0x7F, 0x04, 0xAA, 0x00, 0xFF};
    // Output processing on a cooked line would typically turn the 0x0A into 0x0D 0x0A, so the
    // device would receive one byte more than was written.
    ASSERT_EQ(write(host, fromHost.data(), fromHost.size()), static_cast<ssize_t>(fromHost.size()));
    EXPECT_EQ(ReadFor(port.MasterFd(), 1000), fromHost) << "the device got other bytes than the host wrote";
    EXPECT_TRUE(ReadFor(host, 200).empty()) << "the line echoed the host's bytes";

    const BYTES fromDevice = {'N', 0x0A, 0x0D, 0x00, 0x7F};
    // This direction passes through the line's input side. Cooked, it would turn 0x0D into 0x0A
    // and take 0x7F as an erase of the byte before it.
    ASSERT_EQ(write(port.MasterFd(), fromDevice.data(), fromDevice.size()), static_cast<ssize_t>(fromDevice.size()));
    EXPECT_EQ(ReadFor(host, 1000), fromDevice) << "the host got other bytes than the device wrote";
    close(host);
}

TEST_F(FreshPortTest, HostThatSetsNothingGetsOnlyTheAnswer)
{
    SIM_CONFIG config;
    config.LinkDir = m_Dir.Path();
    config.PortNumber = 6;
    CVirtualSimulator sim(config);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    // The second pass repeats the checks on the new terminal that Plug(7) creates, which must be
    // raw from the start just like the first.
    for (int plug = 0; plug < 2; ++plug) {
        SCOPED_TRACE(plug == 0 ? "first port" : "after unplug and plug");
        int host = OpenUnconfigured(sim.LinkPath());
        ASSERT_GE(host, 0);
        ExpectRawSettings(host);
        const unsigned char identify = 0xAA;
        ASSERT_EQ(write(host, &identify, 1), 1);
        EXPECT_EQ(ReadFor(host, 2000), (BYTES{'P', 'U', '2', '0', 0}));
        close(host);
        if (plug == 0) {
            ASSERT_TRUE(sim.Unplug());
            ASSERT_TRUE(sim.Plug(7)) << sim.LastError();
        }
    }
    // On an echoing line the device's own answer would come back to it as input, and bytes that
    // are no command would be counted here.
    EXPECT_EQ(sim.Counters().UnknownBytes, 0u);
    sim.Stop();
}

} // namespace

// The port watch on Linux: a new entry with a port's name in the ports'
// directory, or a wake-up, ends a wait; other names do not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "device/fixed_paths.h"
#include "device/port_watch.h"
#include "pty_peer.h"
#include "wait_until.h"

namespace {

class PortWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_TRUE(SetFixedPathRoot(dir_.Path().c_str()));
        ASSERT_TRUE(PortWatchOpen());
    }
    void TearDown() override
    {
        PortWatchClose();
        SetFixedPathRoot(nullptr);
    }
    CTestDirectory dir_;
};

enum ENTRY_KIND { ENTRY_FILE, ENTRY_LINK, ENTRY_MODE };

struct ENTRY_CASE {
    const char* Name;
    ENTRY_KIND Kind;
    PORT_WATCH_RESULT Expected;
};

// A short wait suffices for "nothing happened": the entry is made before it.
constexpr unsigned int kQuietMs = 100;

TEST_F(PortWatchTest, APortsEntryEndsTheWaitAndOthersDoNot)
{
    const ENTRY_CASE cases[] = {
        {"ttyACM0", ENTRY_LINK, PORT_WATCH_PORT},   // a port appears (a test root's link)
        {"ttyACM12", ENTRY_FILE, PORT_WATCH_PORT},  // a node made in place
        {"ttyACM12", ENTRY_MODE, PORT_WATCH_PORT},  // its mode set afterwards (udev)
        {"ttyS0", ENTRY_FILE, PORT_WATCH_TIMEOUT},  // another kind of terminal
        {"lock", ENTRY_FILE, PORT_WATCH_TIMEOUT},
    };
    for (const ENTRY_CASE& c : cases) {
        const std::string path = dir_.File(c.Name);
        bool made = false;
        if (c.Kind == ENTRY_LINK) {
            made = symlink("/dev/null", path.c_str()) == 0;
        } else if (c.Kind == ENTRY_FILE) {
            int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            made = fd >= 0 && close(fd) == 0;
        } else {
            made = chmod(path.c_str(), 0660) == 0;
        }
        ASSERT_TRUE(made) << c.Name;
        const unsigned int bound = c.Expected == PORT_WATCH_PORT ? kWaitMs : kQuietMs;
        EXPECT_EQ(PortWatchWait(bound), c.Expected) << c.Name << " kind " << c.Kind;
    }
}

TEST_F(PortWatchTest, AWakeUpEndsTheWaitBeforeOrDuringIt)
{
    PortWatchWake(); // given before the wait
    EXPECT_EQ(PortWatchWait(kWaitMs), PORT_WATCH_WOKEN);
    EXPECT_EQ(PortWatchWait(kQuietMs), PORT_WATCH_TIMEOUT) << "one wake-up ends one wait";
    std::thread waker([] { PortWatchWake(); });
    EXPECT_EQ(PortWatchWait(kWaitMs), PORT_WATCH_WOKEN);
    waker.join();
}

TEST_F(PortWatchTest, AClosedWatchWaitsNotAndHoldsNoDescriptor)
{
    PortWatchClose();
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    close(probe);
    PortWatchWake(); // nothing to wake
    EXPECT_EQ(PortWatchWait(kWaitMs), PORT_WATCH_NONE);
    // Opened and closed again, the lowest free descriptor is the same.
    ASSERT_TRUE(PortWatchOpen());
    PortWatchClose();
    const int again = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(again, probe);
    close(again);
}

TEST(PortWatch, ADirectoryThatCannotBeWatchedGivesNoWatch)
{
    ASSERT_TRUE(SetFixedPathRoot("/nonexistent-pulx-ports"));
    EXPECT_FALSE(PortWatchOpen());
    EXPECT_EQ(PortWatchWait(kWaitMs), PORT_WATCH_NONE);
    SetFixedPathRoot(nullptr);
}

} // namespace

// The simulator's port: a pseudo-terminal pair whose slave end is published
// under a serial-port name (a symbolic link such as DIR/ttyACM3), and the
// small file-system helpers the tests need around it.
#pragma once

#include <string>

class CSimPort {
public:
    CSimPort() = default;
    ~CSimPort() { Close(); }
    CSimPort(const CSimPort&) = delete;
    CSimPort& operator=(const CSimPort&) = delete;

    // Opens a new pseudo-terminal pair (master with O_CLOEXEC and
    // O_NONBLOCK), puts it in raw mode before anyone can open the slave (a
    // fresh slave is cooked and echoes), and links linkPath to the slave.
    // The link's lock file (SimLinkLockPath) holds this process's id while
    // the link is open: one left by a process that has ended is replaced
    // with its link, one whose process runs makes Open fail with that
    // process named. Without a lock file an existing link at linkPath is
    // replaced only when it is dangling; anything else there makes Open
    // fail. True on success; false with a reason in *error (when not null)
    // and nothing left behind otherwise.
    bool Open(const std::string& linkPath, std::string* error);

    // Opens an existing terminal (path) as the device's end instead: raw,
    // CLOCAL (the modem lines are no part of the protocol), non-blocking.
    // No link is made; SlavePath and LinkPath are path. False with a reason
    // in *error (when not null) otherwise.
    bool OpenSerial(const std::string& path, std::string* error);

    // Unplugs: removes the link first, so the name is gone from a listing,
    // and its lock file, then closes the master, so reads on the slave end
    // (EIO, then 0) and poll shows POLLHUP. A terminal of OpenSerial is only
    // closed. Does nothing when not open.
    void Close();

    bool IsOpen() const { return m_Master >= 0; }
    bool IsSerial() const { return m_Serial; }
    int MasterFd() const { return m_Master; }
    const std::string& SlavePath() const { return m_SlavePath; }
    const std::string& LinkPath() const { return m_LinkPath; }

    // Throws away what the device wrote and the host has not read. Used when
    // the host has closed the port, so that a host that opens it again does
    // not read stale answers (a USB serial driver flushes on close too).
    void DiscardUnread();

private:
    int m_Master = -1;
    bool m_Serial = false; // m_Master is a terminal of OpenSerial
    std::string m_SlavePath;
    std::string m_LinkPath;
};

// The link name for a port number: dir/prefix<number>.
std::string SimLinkPath(const std::string& dir, const std::string& prefix, int number);

// The lock file beside a link, dir/pulx-sim.NAME.lock for dir/NAME: the
// process id of the simulator that made the link, as decimal text. (Its
// name does not begin with the port's, so port listings pass it over.)
std::string SimLinkLockPath(const std::string& linkPath);

// The lowest number 0..127 for which dir/prefix<number> does not exist; -1
// when all are taken.
int SimFreePortNumber(const std::string& dir, const std::string& prefix);

// Replaces the trailing decimal number of a path's last element (appends one
// when there is none): ("/dev/ttyACM3", 7) gives "/dev/ttyACM7".
std::string SimReplacePortNumber(const std::string& path, int number);

// The trailing decimal number of a path's last element; -1 when none.
int SimPortNumberOf(const std::string& path);

// Removes every symbolic link in dir named ttyACM<N> or cu.usbmodem<N> whose
// target no longer exists (links left behind by a simulator that did not end
// cleanly). Returns how many were removed; 0 when dir cannot be read.
int SimCleanStaleLinks(const std::string& dir);

// A fresh private directory under $TMPDIR (or /tmp) for the simulator's link;
// the destructor removes the simulator links in it and the directory itself
// (left in place when other files remain).
class CSimTempDir {
public:
    CSimTempDir();
    ~CSimTempDir();
    CSimTempDir(const CSimTempDir&) = delete;
    CSimTempDir& operator=(const CSimTempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

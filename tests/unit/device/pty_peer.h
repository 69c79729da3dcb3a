// A bare pseudo-terminal for the serial-link tests: the test holds the master
// end and plays whatever is at the other end of the cable (a device that
// answers nothing, answers wrongly, stops reading or goes away); the library
// opens the slave through a link DIR/ttyACM<N> in a private directory that the
// fixed paths point at.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "device/fixed_paths.h"
#include "device/serial.h"
#include "wait_until.h"

class CTestDirectory {
public:
    CTestDirectory()
    {
        char pattern[] = "/tmp/pulx-device-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            m_path = pattern;
        }
    }
    ~CTestDirectory()
    {
        if (!m_path.empty()) {
            std::system(("rm -rf '" + m_path + "'").c_str());
        }
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

class CPtyPeer {
public:
    // Opens a raw pseudo-terminal pair and links linkPath to its slave.
    explicit CPtyPeer(const std::string& linkPath) : m_link(linkPath)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            return;
        }
        termios tio{};
        tcgetattr(m_master, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_master, TCSANOW, &tio);
        const char* slave = ptsname(m_master);
        if (slave == nullptr) {
            return;
        }
        m_slave = slave;
        unlink(m_link.c_str());
        if (symlink(m_slave.c_str(), m_link.c_str()) != 0) {
            m_slave.clear();
        }
    }
    ~CPtyPeer() { Unplug(); }

    bool Ok() const { return m_master >= 0 && !m_slave.empty(); }
    int Master() const { return m_master; }
    const std::string& Link() const { return m_link; }

    // The link goes first, then the master end closes.
    void Unplug()
    {
        if (!m_link.empty()) {
            unlink(m_link.c_str());
        }
        if (m_master >= 0) {
            close(m_master);
        }
        m_master = -1;
    }
    // The master end closes, the link stays: the line hangs up while its name
    // is still there.
    void HangUp()
    {
        if (m_master >= 0) {
            close(m_master);
        }
        m_master = -1;
    }
    void RemoveLink() { unlink(m_link.c_str()); }
    void RestoreLink() { symlink(m_slave.c_str(), m_link.c_str()); }

    void Send(const std::vector<unsigned char>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
    }

    // Collects what the host wrote until count bytes or ms have passed.
    std::vector<unsigned char> Receive(size_t count, int ms)
    {
        std::vector<unsigned char> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < count) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) {
                break;
            }
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) {
                continue;
            }
            unsigned char buffer[4096];
            ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
            }
        }
        return got;
    }

private:
    std::string m_link;
    std::string m_slave;
    int m_master = -1;
};

// The link's state as a freshly loaded library has it, with the fixed paths
// pointing at directory (or at the system paths for null).
inline bool ResetDeviceLink(const char* directory)
{
    DeviceClose();
    UnlockDevice();
    DeviceSetTimeoutSetting(1000, 2000);
    return SetFixedPathRoot(directory);
}

inline bool Exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

inline std::string Content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A lock file's content: a process id in 4 bytes, host order.
inline std::string PidBytes(int32_t pid)
{
    return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

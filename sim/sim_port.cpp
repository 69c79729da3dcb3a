// Pseudo-terminal port and link helpers; see sim_port.h.
#include "sim/sim_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// Creates the pseudo-terminal whose slave end stands in for a serial port under a symbolic link,
// or takes over an existing terminal, and looks after the numbered link names. Open and OpenSerial
// first close what was open, prepare the new descriptor in local variables and set the members
// last, so a failure leaves the object closed. Close and DiscardUnread work from those members;
// the stored slave path tells Close whether the link is still its own. The name and link checks
// below also limit what SimCleanStaleLinks and CSimTempDir delete.
bool Fail(std::string* error, const std::string& what)
{
    // errno is read here, so callers must call Fail before close(), which could overwrite it.
    if (error != nullptr) {
        *error = what + ": " + std::strerror(errno);
    }
    return false;
}

// "ttyACM12" or "cu.usbmodem3": a simulator link name.
bool IsPortName(const char* name)
{
    static const char* const kPrefixes[] = {"ttyACM", "cu.usbmodem"};
    for (const char* prefix : kPrefixes) {
        size_t length = std::strlen(prefix);
        // A bare prefix is refused, so at least one digit is needed: "ttyACM12" passes, "ttyACM"
        // and "ttyACM1x" do not.
        if (std::strncmp(name, prefix, length) != 0 || name[length] == '\0') {
            continue;
        }
        const char* digit = name + length;
        while (*digit >= '0' && *digit <= '9') {
            ++digit;
        }
        if (*digit == '\0') {
            return true;
        }
    }
    return false;
}

// lstat looks at the link itself and stat follows it. Only ENOENT counts as dangling, so a target
// that cannot be reached for another reason, such as permissions, keeps its link.
bool IsDanglingLink(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return false;
    }
    return stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The links that simulators of this process hold: a lock file that names
// this process is live only for those (an earlier process with the same id
// may have left it).
std::mutex g_HeldLinksMutex;
std::set<std::string> g_HeldLinks;

bool IsHeldHere(const std::string& linkPath)
{
    std::lock_guard<std::mutex> lock(g_HeldLinksMutex);
    return g_HeldLinks.count(linkPath) != 0;
}

void NoteHeld(const std::string& linkPath, bool held)
{
    std::lock_guard<std::mutex> lock(g_HeldLinksMutex);
    if (held) {
        g_HeldLinks.insert(linkPath);
    } else {
        g_HeldLinks.erase(linkPath);
    }
}

// Whether the process of a link's lock file still runs: EPERM means it
// runs under another user; ids that name no single process count as gone.
bool IsLinkOwnerAlive(long pid, const std::string& linkPath)
{
    if (pid <= 0 || pid > INT_MAX) {
        return false;
    }
    if (pid == static_cast<long>(getpid())) {
        return IsHeldHere(linkPath);
    }
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The process id that a link's lock file holds (decimal text); 0 when it
// holds none.
long ReadLockOwner(int fd)
{
    char text[32] = {};
    ssize_t n;
    do {
        n = pread(fd, text, sizeof text - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && (*end == '\n' || *end == '\0') ? pid : 0;
}

// Takes the lock file of linkPath for this process. A lock file left by a
// process that has ended is replaced, and its link with it; one whose
// process runs makes this fail with that process named.
bool TakeLinkLock(const std::string& linkPath, std::string* error)
{
    const std::string lockPath = SimLinkLockPath(linkPath);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = std::to_string(getpid()) + "\n";
            const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(fd);
            if (!written) {
                unlink(lockPath.c_str());
                return Fail(error, "cannot write the lock file " + lockPath);
            }
            NoteHeld(linkPath, true);
            return true;
        }
        if (errno != EEXIST) {
            return Fail(error, "cannot create the lock file " + lockPath);
        }
        const int old = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (old < 0) {
            if (errno == ENOENT) {
                continue; // its owner has just removed it
            }
            return Fail(error, "cannot read the lock file " + lockPath);
        }
        const long owner = ReadLockOwner(old);
        if (IsLinkOwnerAlive(owner, linkPath)) {
            close(old);
            if (error != nullptr) {
                *error = "the link " + linkPath + " is in use by process " + std::to_string(owner) + " (lock file " +
                         lockPath + ")";
            }
            return false;
        }
        // Left by a process that has ended: its link goes (only a link), then
        // the lock file, unless another process has meanwhile put its own there.
        struct stat link;
        if (lstat(linkPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            unlink(linkPath.c_str());
        }
        struct stat opened;
        struct stat current;
        if (fstat(old, &opened) == 0 && lstat(lockPath.c_str(), &current) == 0 && opened.st_dev == current.st_dev &&
            opened.st_ino == current.st_ino) {
            unlink(lockPath.c_str());
        }
        close(old);
    }
    if (error != nullptr) {
        *error = "cannot take the lock file " + lockPath + ": other processes keep making it";
    }
    return false;
}

void ReleaseLinkLock(const std::string& linkPath)
{
    NoteHeld(linkPath, false);
    unlink(SimLinkLockPath(linkPath).c_str());
}

// Index of the first trailing digit, or path.size() when there is none. "/dev/ttyACM12" has 13
// characters and gives 11.
size_t TrailingDigitsStart(const std::string& path)
{
    size_t end = path.size();
    size_t start = end;
    size_t slash = path.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    while (start > nameStart && path[start - 1] >= '0' && path[start - 1] <= '9') {
        --start;
    }
    return start;
}

} // namespace

bool CSimPort::Open(const std::string& linkPath, std::string* error)
{
    Close();
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return Fail(error, "cannot open a pseudo-terminal");
    }
    // Raw before the slave is unlocked: nobody can open it cooked and see echoes.
    char slave[PATH_MAX] = {};
    termios settings;
    if (grantpt(master) != 0 || tcgetattr(master, &settings) != 0) {
        Fail(error, "cannot set up the pseudo-terminal");
        close(master);
        return false;
    }
    cfmakeraw(&settings);
    int flags = fcntl(master, F_GETFL);
    if (tcsetattr(master, TCSANOW, &settings) != 0 || flags < 0 ||
        fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof(slave)) != 0) {
        Fail(error, "cannot make the pseudo-terminal raw");
        close(master);
        return false;
    }
    if (!TakeLinkLock(linkPath, error)) {
        close(master);
        return false;
    }
    if (IsDanglingLink(linkPath)) {
        unlink(linkPath.c_str());
    }
    if (symlink(slave, linkPath.c_str()) != 0) {
        const bool exists = errno == EEXIST;
        Fail(error, "cannot create the link " + linkPath);
        if (exists && error != nullptr) {
            *error += " (no simulator's lock file names its owner: remove it if no simulator uses it)";
        }
        ReleaseLinkLock(linkPath);
        close(master);
        return false;
    }
    m_Master = master;
    m_SlavePath = slave;
    m_LinkPath = linkPath;
    return true;
}

bool CSimPort::OpenSerial(const std::string& path, std::string* error)
{
    Close();
    // O_NONBLOCK also keeps open from waiting for a carrier signal, which CLOCAL can only switch
    // off afterwards.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail(error, "cannot open " + path);
    }
    termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        Fail(error, path + " is not a terminal");
        close(fd);
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        Fail(error, "cannot make " + path + " raw");
        close(fd);
        return false;
    }
    // Drops bytes queued in both directions before the terminal became raw.
    tcflush(fd, TCIOFLUSH);
    m_Master = fd;
    m_Serial = true;
    m_SlavePath = path;
    m_LinkPath = path;
    return true;
}

void CSimPort::Close()
{
    if (m_Master < 0) {
        return;
    }
    if (m_Serial) {
        close(m_Master);
        m_Master = -1;
        m_Serial = false;
        m_SlavePath.clear();
        m_LinkPath.clear();
        return;
    }
    // Remove the name only while it is still ours.
    char target[PATH_MAX] = {};
    ssize_t length = readlink(m_LinkPath.c_str(), target, sizeof(target) - 1);
    if (length > 0 && m_SlavePath == std::string(target, static_cast<size_t>(length))) {
        unlink(m_LinkPath.c_str());
    }
    ReleaseLinkLock(m_LinkPath);
    close(m_Master);
    m_Master = -1;
    m_SlavePath.clear();
    m_LinkPath.clear();
}

void CSimPort::DiscardUnread()
{
    if (m_Master < 0) {
        return;
    }
    // What the master wrote waits in the slave's input queue, so the slave is opened briefly to
    // flush it. If that open fails, nothing is discarded.
    int slave = open(m_SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH);
        close(slave);
    }
}

std::string SimLinkPath(const std::string& dir, const std::string& prefix, int number)
{
    std::string path = dir;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + prefix + std::to_string(number);
}

std::string SimLinkLockPath(const std::string& linkPath)
{
    const size_t slash = linkPath.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return linkPath.substr(0, name) + "pulx-sim." + linkPath.substr(name) + ".lock";
}

int SimFreePortNumber(const std::string& dir, const std::string& prefix)
{
    for (int number = 0; number < 128; ++number) {
        struct stat info;
        // lstat makes a dangling link count as taken, and so does an error other than ENOENT.
        if (lstat(SimLinkPath(dir, prefix, number).c_str(), &info) != 0 && errno == ENOENT) {
            return number;
        }
    }
    return -1;
}

std::string SimReplacePortNumber(const std::string& path, int number)
{
    return path.substr(0, TrailingDigitsStart(path)) + std::to_string(number);
}

int SimPortNumberOf(const std::string& path)
{
    size_t start = TrailingDigitsStart(path);
    // At most six digits are accepted, which keeps atoi within int: 999999 is returned, a
    // seven-digit number gives -1.
    if (start == path.size() || path.size() - start > 6) {
        return -1;
    }
    return std::atoi(path.c_str() + start);
}

int SimCleanStaleLinks(const std::string& dir)
{
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return 0;
    }
    int removed = 0;
    while (dirent* entry = readdir(listing)) {
        if (!IsPortName(entry->d_name)) {
            continue;
        }
        std::string path = dir + "/" + entry->d_name;
        if (IsDanglingLink(path) && unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    closedir(listing);
    return removed;
}

CSimTempDir::CSimTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pulx-sim.XXXXXX";
    std::string buffer = pattern;
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. On failure m_Path
    // stays empty and the destructor does nothing.
    if (mkdtemp(&buffer[0]) != nullptr) {
        m_Path = buffer;
    }
}

CSimTempDir::~CSimTempDir()
{
    if (m_Path.empty()) {
        return;
    }
    if (DIR* listing = opendir(m_Path.c_str())) {
        while (dirent* entry = readdir(listing)) {
            struct stat info;
            std::string path = m_Path + "/" + entry->d_name;
            // Unlike SimCleanStaleLinks, this removes live links too, but still no regular file,
            // even one with a port name.
            if (IsPortName(entry->d_name) && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
                unlink(path.c_str());
            }
        }
        closedir(listing);
    }
    rmdir(m_Path.c_str());
}

// The device thread behind the pseudo-terminal; see simulator.h.
#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

namespace {

// Runs a simulated device on its own thread, which carries bytes between the port's file
// descriptor and m_Device. Public calls and the thread share everything under m_Mutex; the thread
// holds it except while it sleeps in poll(), so a caller gets in only then. Step() is the heart:
// it serves a plug or unplug request, ticks the device, writes its answers, carries out its
// actions, sleeps until the next deadline or event, then reads. Callers leave their wishes in
// fields and call Wake(), which ends the sleep through a pipe. The thread announces progress on
// m_Changed, which the WaitFor calls and PostRequest() sleep on.
constexpr int64_t kMs = 1000000;
constexpr int64_t kHostClosedPollNs = 5 * kMs;    // how often a closed port is looked at
constexpr int64_t kSlowReadIntervalNs = 100 * kMs; // slow consumer: one small read this often
constexpr size_t kSlowReadBytes = 64;
// Answers the host has not taken are kept up to this size; WritePort() cuts off the newest bytes
// beyond it and counts them as dropped.
constexpr size_t kUnsentLimit = 64 * 1024;
constexpr int64_t kLongestSleepNs = 200 * kMs;
constexpr int64_t kReopenDelayNs = 10 * kMs;      // a served terminal that hung up is opened again

int64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Both ends are non-blocking: the drain loop in Step() ends when a read finds the pipe empty, and
// Wake(), which writes with m_Mutex held, cannot get stuck on a full pipe.
bool MakeWakePipe(int* readEnd, int* writeEnd)
{
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    for (int end : ends) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    *readEnd = ends[0];
    *writeEnd = ends[1];
    return true;
}

// Resetting to -1 makes a second call harmless and tells Wake() that there is no pipe.
void CloseFd(int* fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

} // namespace

CVirtualSimulator::CVirtualSimulator(const SIM_CONFIG& config)
    : m_Config(config), m_Device(new CSimDevice(config))
{
}

CVirtualSimulator::~CVirtualSimulator()
{
    Stop();
}

// Builds a new device, then the pipe, the port and last the thread; a step that fails closes what
// the earlier ones opened and leaves the reason in m_Error.
bool CVirtualSimulator::Start()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Running) {
        m_Error = "the simulator is already running";
        return false;
    }
    // Counters, capture and record of the previous run end here, not in Stop(), so they can still
    // be read after a stop. Faults changed with SetFault() live in m_Config and carry over to the
    // new device.
    m_Device.reset(new CSimDevice(m_Config));
    int number = -1;
    std::string path;
    if (!m_Config.SerialPath.empty()) {
        path = m_Config.SerialPath;
        number = SimPortNumberOf(path);
    } else if (!m_Config.LinkPath.empty()) {
        path = m_Config.LinkPath;
        number = SimPortNumberOf(path);
    } else {
        number = m_Config.PortNumber >= 0 ? m_Config.PortNumber
                                          : SimFreePortNumber(m_Config.LinkDir, m_Config.LinkPrefix);
        if (number < 0) {
            m_Error = "no free port number in " + m_Config.LinkDir;
            return false;
        }
        path = SimLinkPath(m_Config.LinkDir, m_Config.LinkPrefix, number);
    }
    if (!MakeWakePipe(&m_WakeRead, &m_WakeWrite)) {
        m_Error = "cannot create the wake-up pipe";
        return false;
    }
    if (!OpenPort(path)) {
        CloseFd(&m_WakeRead);
        CloseFd(&m_WakeWrite);
        return false;
    }
    m_PortNumber = number;
    m_Device->NotePlugged(true);
    m_HostClosed = false;
    m_ReplugPending = false;
    m_Unsent.clear();
    m_Request = REQUEST_NONE;
    m_StopRequested = false;
    // Set before the thread exists. Run() first takes m_Mutex, which is held here until the
    // return, so the thread cannot see a half-finished start.
    m_Running = true;
    try {
        m_Thread = std::thread(&CVirtualSimulator::Run, this);
    } catch (const std::system_error& error) {
        // No thread (out of memory or of address space): the simulator is
        // left as before the start, and says why.
        m_Running = false;
        DoUnplug();
        CloseFd(&m_WakeRead);
        CloseFd(&m_WakeWrite);
        m_Error = std::string("cannot start the simulator's thread: ") + error.what();
        return false;
    }
    return true;
}

// The first caller does the work; m_Running stays true until the port and the pipe are closed, and
// that is what a second caller waits for.
void CVirtualSimulator::Stop()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Running) {
        return;
    }
    if (m_StopRequested) {
        // Another thread is stopping it: wait until that is done.
        m_Changed.wait(lock, [this] { return !m_Running; });
        return;
    }
    m_StopRequested = true;
    Wake();
    // The thread needs m_Mutex to return from poll() and leave Run(), so joining with the lock
    // held would never end.
    lock.unlock();
    m_Thread.join();
    lock.lock();
    DoUnplug();
    m_ReplugPending = false;
    CloseFd(&m_WakeRead);
    CloseFd(&m_WakeWrite);
    m_Running = false;
    m_Changed.notify_all();
}

bool CVirtualSimulator::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Running && !m_StopRequested;
}

std::string CVirtualSimulator::LastError() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Error;
}

std::string CVirtualSimulator::LinkPath() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Port.LinkPath();
}

std::string CVirtualSimulator::SlavePath() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Port.SlavePath();
}

int CVirtualSimulator::PortNumber() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_PortNumber;
}

bool CVirtualSimulator::IsPlugged() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Port.IsOpen();
}

// True when a port was open at the moment the thread served the request. It also cancels a pending
// return of the device.
bool CVirtualSimulator::Unplug()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return PostRequest(lock, REQUEST_UNPLUG, -1);
}

// A negative number means the current port number. A device that is still plugged is unplugged
// first, so the host sees it leave and come back.
bool CVirtualSimulator::Plug(int number)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return PostRequest(lock, REQUEST_PLUG, number);
}

// Only the named bits change: with stall (32) and slow-consumer (512) on, the mask is 544, and
// switching 32 off leaves 512. The wake-up makes Step() choose its poll events again; without it a
// cleared "deaf" would take effect only after the current sleep.
void CVirtualSimulator::SetFault(uint32_t faults, bool on)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    faults &= SIM_FAULT_ALL;
    m_Config.Faults = on ? (m_Config.Faults | faults) : (m_Config.Faults & ~faults);
    m_Device->SetFaults(m_Config.Faults);
    Wake();
}

uint32_t CVirtualSimulator::Faults() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Config.Faults;
}

SIM_COUNTERS CVirtualSimulator::Counters() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    SIM_COUNTERS counters = m_Device->Counters();
    int waiting = 0;
    // Asks the driver for what the host has written and ReadPort() has not fetched yet. WaitFor()
    // hands its predicate the device's counters without this query.
    if (m_Port.IsOpen() && ioctl(m_Port.MasterFd(), FIONREAD, &waiting) == 0 && waiting > 0) {
        counters.BytesWaiting = static_cast<uint64_t>(waiting);
    }
    return counters;
}

std::vector<double> CVirtualSimulator::RequestLatenciesMs() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Device->LatenciesMs();
}

SIM_CAPTURE CVirtualSimulator::Capture() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Device->Capture();
}

size_t CVirtualSimulator::CapturedFrames() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Device->Capture().Frames.size();
}

void CVirtualSimulator::ClearCapture()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Device->ClearCapture();
}

std::vector<SIM_COMMAND_ENTRY> CVirtualSimulator::Commands() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Device->Commands();
}

bool CVirtualSimulator::Record(uint8_t record[SIM_RECORD_SIZE]) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Device->HasRecord()) {
        return false;
    }
    std::copy(m_Device->Record(), m_Device->Record() + SIM_RECORD_SIZE, record);
    return true;
}

std::vector<uint8_t> CVirtualSimulator::FirmwareImage() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Device->FirmwareImage();
}

// The versions are bytes 14 and 15 of the hardware record; without a record both outputs stay
// untouched.
bool CVirtualSimulator::FirmwareVersion(uint8_t* mainVersion, uint8_t* subVersion) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Device->HasRecord()) {
        return false;
    }
    *mainVersion = m_Device->Record()[14];
    *subVersion = m_Device->Record()[15];
    return true;
}

bool CVirtualSimulator::StaticValue(uint8_t packet[SIM_PACKET_SIZE], uint16_t codes[SIM_CHANNELS]) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Device->StaticValue(packet, codes);
}

// The predicate runs with m_Mutex held, so it must not call back into the simulator. It is tested
// again whenever the thread signals m_Changed, which it does before each sleep; at the timeout its
// last value is the result. With the simulator stopped, an unmet condition simply waits out the
// time.
bool CVirtualSimulator::WaitFor(const std::function<bool(const SIM_COUNTERS&)>& pred,
                                unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return pred(m_Device->Counters()); });
}

// Compares with the total since Start(), not with new frames: once 500 have been played, waiting
// for 500 returns at once, and waiting for 100 more means asking for 600.
bool CVirtualSimulator::WaitForFrames(uint64_t frames, unsigned timeoutMs) const
{
    return WaitFor([frames](const SIM_COUNTERS& c) { return c.FramesPlayed >= frames; }, timeoutMs);
}

bool CVirtualSimulator::WaitForPackets(uint64_t packets, unsigned timeoutMs) const
{
    return WaitFor([packets](const SIM_COUNTERS& c) { return c.Packets >= packets; }, timeoutMs);
}

bool CVirtualSimulator::WaitForCommand(SIM_COMMAND_KIND kind, uint64_t count, unsigned timeoutMs) const
{
    // The kind is used as an index into CommandCounts, so a value outside the array has to be
    // turned away here.
    if (kind < 0 || kind >= SIM_CMD_COUNT) {
        return false;
    }
    return WaitFor([kind, count](const SIM_COUNTERS& c) { return c.CommandCounts[kind] >= count; },
                   timeoutMs);
}

bool CVirtualSimulator::WaitForPlugged(bool plugged, unsigned timeoutMs) const
{
    return WaitFor([plugged](const SIM_COUNTERS& c) { return c.Plugged == plugged; }, timeoutMs);
}

// Port changes are made by the device thread alone, which is the only one
// that polls the master end; the caller waits until its request is done.
bool CVirtualSimulator::PostRequest(std::unique_lock<std::mutex>& lock, REQUEST request, int number)
{
    // There is a single request slot, so a second caller waits here until the thread has emptied
    // it.
    m_Changed.wait(lock, [this] { return m_Request == REQUEST_NONE || !m_Running || m_StopRequested; });
    if (!m_Running || m_StopRequested) {
        m_Error = "the simulator is not running";
        return false;
    }
    m_Request = request;
    m_RequestNumber = number;
    // With 4 requests done the ticket is 5, and the wait below lasts until the count gets there or
    // the simulator has stopped.
    uint64_t ticket = m_RequestsDone + 1;
    Wake();
    m_Changed.wait(lock, [&] { return m_RequestsDone >= ticket || !m_Running; });
    bool result = m_RequestsDone >= ticket && m_RequestResult;
    m_Changed.notify_all();
    return result;
}

void CVirtualSimulator::Wake()
{
    if (m_WakeWrite >= 0) {
        char byte = 1;
        ssize_t written = write(m_WakeWrite, &byte, 1);
        (void)written; // a full pipe already wakes the thread
    }
}

void CVirtualSimulator::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_StopRequested) {
        Step(lock);
    }
    // A request posted just before the stop is no longer served by Step(). It is completed as
    // failed, so that its caller does not keep waiting.
    if (m_Request != REQUEST_NONE) {
        m_RequestResult = false;
        m_Request = REQUEST_NONE;
        ++m_RequestsDone;
    }
    m_Changed.notify_all();
}

void CVirtualSimulator::Step(std::unique_lock<std::mutex>& lock)
{
    int64_t now = NowNs();
    if (m_Request == REQUEST_UNPLUG) {
        // Must be read before DoUnplug(), which closes the port.
        m_RequestResult = m_Port.IsOpen();
        m_ReplugPending = false;
        DoUnplug();
    } else if (m_Request == REQUEST_PLUG) {
        m_ReplugPending = false;
        m_RequestResult = DoPlug(m_RequestNumber);
    }
    if (m_Request != REQUEST_NONE) {
        m_Request = REQUEST_NONE;
        ++m_RequestsDone;
    }
    if (m_ReplugPending && now >= m_ReplugAtNs) {
        m_ReplugPending = false;
        // Without a served terminal a failed return is not repeated: the device stays away until
        // Plug() is called.
        if (!DoPlug(m_ReplugNumber) && !m_Config.SerialPath.empty()) {
            // A terminal still in its hang-up cannot be opened yet: try again.
            m_ReplugPending = true;
            m_ReplugAtNs = now + kReopenDelayNs;
        }
    }
    m_Device->Tick(now);
    WritePort();
    HandleAction(now);

    pollfd fds[2] = {{m_WakeRead, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    int64_t wakeAt = m_Device->NextEventNs();
    if (m_ReplugPending) {
        wakeAt = std::min(wakeAt, m_ReplugAtNs);
    }
    const bool slow = (m_Config.Faults & SIM_FAULT_SLOW_CONSUMER) != 0;
    if (m_Port.IsOpen()) {
        if (m_HostClosed) {
            // A closed slave keeps reporting POLLHUP: look again a little later.
            wakeAt = std::min(wakeAt, now + kHostClosedPollNs);
        } else {
            short events = 0;
            // While the device has no room or is deaf, POLLIN is left out: the bytes stay in the
            // driver, and poll() would otherwise return at once again and again.
            if (m_Device->InputRoom() > 0 && (m_Config.Faults & SIM_FAULT_DEAF) == 0) {
                if (!slow || now >= m_NextSlowReadNs) {
                    events |= POLLIN;
                } else {
                    wakeAt = std::min(wakeAt, m_NextSlowReadNs);
                }
            }
            // Asked for only with bytes left over, since a port that can take data would end every
            // sleep immediately.
            if (!m_Unsent.empty()) {
                events |= POLLOUT;
            }
            fds[1] = {m_Port.MasterFd(), events, 0};
            count = 2;
        }
    }
    // INT64_MAX means that nothing is scheduled. A deadline already past gives 0, a distant one is
    // cut to 200 ms.
    int64_t sleepNs = wakeAt == INT64_MAX ? kLongestSleepNs : std::clamp<int64_t>(wakeAt - now, 0, kLongestSleepNs);
    // Rounds up to whole milliseconds: 0.4 ms becomes 1. Rounding down would give 0 and keep the
    // thread spinning until the deadline.
    int timeoutMs = static_cast<int>((sleepNs + kMs - 1) / kMs);

    // Waiters are told before the lock is released, so they can look at this pass's results while
    // the thread sleeps.
    m_Changed.notify_all();
    lock.unlock();
    int ready = poll(fds, count, timeoutMs);
    lock.lock();
    // The sleep may have lasted up to 200 ms, so the earlier time is too old for stamping input
    // and for the second tick.
    now = NowNs();
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        char drain[64];
        // Empties the pipe completely; a byte left behind would end the next sleep at once.
        while (read(m_WakeRead, drain, sizeof(drain)) > 0) {
        }
    }
    if (!m_Port.IsOpen()) {
        return;
    }
    if (m_Port.IsSerial()) {
        if (count == 2 && fds[1].revents != 0) {
            // Input is read before the hang-up is acted on, because HangUpSerial() closes the port
            // and what is waiting in it would be lost.
            if (fds[1].revents & POLLIN) {
                ReadPort(now);
            }
            if (m_HostClosed || (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                HangUpSerial(now);
                return;
            }
        }
    } else if (m_HostClosed) {
        // A zero timeout only asks for the present state. Once POLLHUP is gone a host has the port
        // open, and the next pass polls it for input again.
        pollfd probe = {m_Port.MasterFd(), POLLIN, 0};
        if (poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP)) {
            m_HostClosed = false; // the host has opened the port again
        }
    } else if (count == 2 && fds[1].revents != 0) {
        if (fds[1].revents & POLLIN) {
            ReadPort(now);
        }
        if ((fds[1].revents & POLLHUP) && !m_HostClosed) {
            ReadPort(now); // what the host wrote before it closed is still there
            m_HostClosed = true;
        }
        if (m_HostClosed) {
            // Reached through POLLHUP or through the EIO that ReadPort() met. Leftover answers are
            // counted as dropped and cleared, so the next host to open the port does not receive
            // them.
            m_Device->HostClosed();
            m_Device->NoteDropped(m_Unsent.size());
            m_Unsent.clear();
            m_Port.DiscardUnread();
        }
    }
    // A second round in the same pass lets the device react to what was just read without waiting
    // for another sleep.
    m_Device->Tick(now);
    WritePort();
    HandleAction(now);
}

void CVirtualSimulator::ReadPort(int64_t nowNs)
{
    uint8_t buffer[4096];
    // Never reads more than the device can take in; the rest stays in the driver and holds the
    // host back. For the slow consumer the limit is 64 bytes per 100 ms, about 640 bytes per
    // second.
    size_t room = std::min(m_Device->InputRoom(), sizeof(buffer));
    if (m_Config.Faults & SIM_FAULT_SLOW_CONSUMER) {
        room = std::min(room, kSlowReadBytes);
        m_NextSlowReadNs = nowNs + kSlowReadIntervalNs;
    }
    if (room == 0) {
        return;
    }
    ssize_t got = read(m_Port.MasterFd(), buffer, room);
    if (got > 0) {
        m_Device->Receive(buffer, static_cast<size_t>(got), nowNs);
    } else if ((got < 0 && errno == EIO) || (got == 0 && m_Port.IsSerial())) {
        m_HostClosed = true; // no slave end open any more; a served terminal has hung up
    }
}

void CVirtualSimulator::WritePort()
{
    m_Device->TakeOutput(&m_Unsent);
    if (m_Unsent.empty()) {
        return;
    }
    if (!m_Port.IsOpen() || m_HostClosed) {
        m_Device->NoteDropped(m_Unsent.size());
        m_Unsent.clear();
        return;
    }
    size_t sent = 0;
    while (sent < m_Unsent.size()) {
        ssize_t written = write(m_Port.MasterFd(), m_Unsent.data() + sent, m_Unsent.size() - sent);
        if (written <= 0) {
            break; // the host is not reading: the rest waits for POLLOUT
        }
        sent += static_cast<size_t>(written);
    }
    m_Device->NoteSent(sent);
    m_Unsent.erase(m_Unsent.begin(), m_Unsent.begin() + static_cast<long>(sent));
    // With 70000 bytes left over, the oldest 65536 stay in order and the last 4464 are dropped.
    if (m_Unsent.size() > kUnsentLimit) {
        m_Device->NoteDropped(m_Unsent.size() - kUnsentLimit);
        m_Unsent.resize(kUnsentLimit);
    }
}

// Any action unplugs the device, but only a re-enumeration schedules its return: a delay of 1000
// ms sets the time one second after nowNs, and a negative port number keeps the present one.
void CVirtualSimulator::HandleAction(int64_t nowNs)
{
    SIM_DEVICE_ACTION action = m_Device->TakeAction();
    if (action.Kind == SIM_ACTION_NONE) {
        return;
    }
    DoUnplug();
    if (action.Kind == SIM_ACTION_REENUMERATE) {
        m_ReplugPending = true;
        m_ReplugAtNs = nowNs + static_cast<int64_t>(action.DelayMs) * kMs;
        m_ReplugNumber = action.PortNumber >= 0 ? action.PortNumber : m_PortNumber;
    }
}

// Does nothing when no port is open, so callers need not check. m_PortNumber is kept, which lets a
// later plug return to the same number. m_ReplugPending is left to the caller.
void CVirtualSimulator::DoUnplug()
{
    if (!m_Port.IsOpen()) {
        return;
    }
    m_Port.Close();
    m_Device->Detach();
    m_Device->NotePlugged(false);
    m_Device->NoteDropped(m_Unsent.size());
    m_Unsent.clear();
    m_HostClosed = false;
}

// Follows the same precedence as Start(): the served terminal, whose name ignores the number, then
// LinkPath, then the directory and prefix. With LinkPath "/tmp/ttyACM7", number 9 gives
// "/tmp/ttyACM9" and a negative number the path as configured.
std::string CVirtualSimulator::PathForNumber(int number) const
{
    if (!m_Config.SerialPath.empty()) {
        return m_Config.SerialPath;
    }
    if (!m_Config.LinkPath.empty()) {
        return number < 0 ? m_Config.LinkPath : SimReplacePortNumber(m_Config.LinkPath, number);
    }
    return SimLinkPath(m_Config.LinkDir, m_Config.LinkPrefix, number);
}

// The old port is closed before the new one is tried, so a failure leaves the device unplugged,
// with m_PortNumber unchanged and the reason in m_Error.
bool CVirtualSimulator::DoPlug(int number)
{
    DoUnplug();
    if (number < 0) {
        number = m_PortNumber;
    }
    if (!OpenPort(PathForNumber(number))) {
        return false;
    }
    m_PortNumber = number;
    m_Device->NotePlugged(true);
    m_HostClosed = false;
    return true;
}

bool CVirtualSimulator::OpenPort(const std::string& path)
{
    if (!m_Config.SerialPath.empty()) {
        return m_Port.OpenSerial(path, &m_Error);
    }
    return m_Port.Open(path, &m_Error);
}

// The served terminal hung up: the bus has gone, and with it the device's
// power. It is opened again as soon as the system lets it, so that it is held
// open before the host can open its end after the next plug (a device end
// that nobody holds shows the host a low carrier).
void CVirtualSimulator::HangUpSerial(int64_t nowNs)
{
    // DoUnplug() also clears m_HostClosed, so the reopened terminal starts afresh. The first
    // attempt comes after 10 ms, and Step() repeats it every 10 ms or so until it succeeds or a
    // request cancels it.
    DoUnplug();
    m_ReplugPending = true;
    m_ReplugAtNs = nowNs + kReopenDelayNs;
    m_ReplugNumber = m_PortNumber;
}

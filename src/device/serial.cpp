// The parts of the serial link that every system shares: the time-outs,
// repeated discovery, the outcome of a search and the identify command.
#include "device/serial.h"

#include <cstring>

#include "device/serial_sys.h"
#include "platform/persistent.h"
#include "platform/thread.h"
#include "platform/trace.h"

// Retries a port search, chooses the outcome a failed search reports, and tests whether the open
// port answers as the simulator. DeviceConnect repeats FindDevice, which reduces the result of
// SearchDevice to true or false. A search over several ports hands each probe's result to
// CPortSearch::Note, stops when that returns true, and ends with Finish. The time-outs are shared
// atomics, while the command lock keeps the identify exchange in one piece.
std::atomic<unsigned int> g_nDeviceReadTimeout{1000};
std::atomic<unsigned int> g_nDeviceWriteTimeout{2000};

namespace {
struct CommandLockTag;
const unsigned char kIdentifyCommand = 0xAA;
const unsigned char kIdentifyAnswer[5] = {'P', 'U', '2', '0', '\0'};
} // namespace

CSimpleCriticalSection& DeviceCommandLock()
{
    return Persistent<CommandLockTag, CSimpleCriticalSection>();
}

bool DeviceConnect(int port, int tries)
{
    // With tries 3 and no device, this makes three searches and sleeps about 3 s in all before
    // returning false.
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (FindDevice(port)) {
            return true;
        }
        SleepEx(1000);
    }
    return false;
}

bool FindDevice(int port)
{
    return SearchDevice(port) == PORT_OK;
}

bool CPortSearch::Note(PORT_RESULT result)
{
    if (result == PORT_OK) {
        m_result = PORT_OK;
        return true;
    }
    // A port in use is the likeliest reason a device is not found; the first
    // one found keeps its place.
    const bool keep = (result == PORT_IN_USE && m_result != PORT_IN_USE) ||
                      (result == PORT_REFUSED && m_result != PORT_IN_USE);
    // A later refusal replaces an earlier one, but nothing except success replaces a port in use:
    // refused, in use, refused ends as in use, with the second port's reason.
    if (keep) {
        m_result = result;
        // Copied now because the next probe may record a failure of its own.
        std::memcpy(m_szReason, TraceLastFailure(), sizeof m_szReason);
        m_szReason[sizeof m_szReason - 1] = '\0';
    }
    return false;
}

PORT_RESULT CPortSearch::Finish(const char* nothingPresent)
{
    if (m_result == PORT_ABSENT) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "no port %s is present", nothingPresent);
    } else if (m_result != PORT_OK) {
        // Puts back the reason of the port that decided the result, which later probes may have
        // overwritten.
        TraceSetFailure(m_szReason);
    }
    return m_result;
}

// The two stores are separate, so a concurrent reader can see the new read time-out with the old
// write time-out.
void DeviceSetTimeoutSetting(unsigned int readMs, unsigned int writeMs)
{
    g_nDeviceReadTimeout.store(readMs);
    g_nDeviceWriteTimeout.store(writeMs);
    SysApplyTimeouts(readMs, writeMs);
}

bool IsTargetDevice()
{
    CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
    DeviceFlushInput();
    const int written = DeviceWriteData(&kIdentifyCommand, 1, 1);
    if (written != 1) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "identify command not written (%d of 1 byte)", written);
        return false;
    }
    unsigned char answer[5] = {};
    const int n = DeviceReadData(answer, 5);
    char quoted[32];
    if (n == -1) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "identify got no answer within %u ms", g_nDeviceReadTimeout.load());
        return false;
    }
    if (n <= 0) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "identify got no answer: the port hung up or failed");
        return false;
    }
    // A partial answer fails here: if only "PU2" arrives, n is 3 and the contents are never
    // compared.
    if (n != 5) {
        PULX_TRACE_FAILURE(TRACE_DEBUG, "identify answered %d of 5 bytes %s", n,
                           TraceQuoteBytes(answer, n, quoted, sizeof quoted));
        return false;
    }
    if (std::memcmp(answer, kIdentifyAnswer, sizeof answer) != 0) {
        char expected[32];
        PULX_TRACE_FAILURE(TRACE_DEBUG, "identify answered 5 bytes %s, not the simulator's %s",
                           TraceQuoteBytes(answer, n, quoted, sizeof quoted),
                           TraceQuoteBytes(kIdentifyAnswer, 5, expected, sizeof expected));
        return false;
    }
    return true;
}

// The parts of the serial link that every system shares: the time-outs,
// repeated discovery and the identify command.
#include "device/serial.h"

#include <cstring>

#include "device/serial_sys.h"
#include "platform/thread.h"

std::atomic<unsigned int> g_nDeviceReadTimeout{1000};
std::atomic<unsigned int> g_nDeviceWriteTimeout{2000};

namespace {
const unsigned char kIdentifyCommand = 0xAA;
const unsigned char kIdentifyAnswer[5] = {'P', 'U', '2', '0', '\0'};
} // namespace

bool DeviceConnect(int port, int tries)
{
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (FindDevice(port))
            return true;
        SleepEx(1000);
    }
    return false;
}

void DeviceSetTimeoutSetting(unsigned int readMs, unsigned int writeMs)
{
    g_nDeviceReadTimeout.store(readMs);
    g_nDeviceWriteTimeout.store(writeMs);
    SysApplyTimeouts(readMs, writeMs);
}

bool IsTargetDevice()
{
    DeviceFlushInput();
    if (DeviceWriteData(&kIdentifyCommand, 1, 1) != 1)
        return false;
    unsigned char answer[5] = {};
    if (DeviceReadData(answer, 5) != 5)
        return false;
    return std::memcmp(answer, kIdentifyAnswer, sizeof answer) == 0;
}

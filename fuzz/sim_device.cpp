// Fuzz target for the virtual simulator's host-byte side: the command parser,
// the packet decoder and the whole device state machine on a made-up clock.
//
// Input: byte 0 picks the DAC width, the FIFO size and the faults; then
// records of [length][milliseconds][length bytes]: the bytes reach the device
// at once, then the clock runs on by that many milliseconds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/sim_device.h"

namespace {

void CheckParser(const uint8_t* data, size_t size)
{
    size_t offset = 0;
    while (offset < size) {
        SIM_COMMAND command;
        SIM_PARSE_STATUS status = SimParseCommand(data + offset, size - offset, &command);
        if (status == SIM_PARSE_NEED_MORE) {
            if (command.Length <= size - offset) {
                abort(); // it said it needs more than it has
            }
            break;
        }
        if (command.Length == 0 || command.Length > size - offset) {
            abort();
        }
        if (command.Kind == SIM_CMD_DATA_PACKET) {
            SIM_PACKET packet;
            if (!SimDecodePacket(command.Bytes, command.Length, (data[0] & 1) ? 16 : 12, &packet)) {
                abort();
            }
        }
        offset += command.Length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    CheckParser(data, size);

    SIM_CONFIG config;
    config.DacBits = (data[0] & 1) ? 16 : 12;
    config.FifoBursts = 1 + ((data[0] >> 1) & 3);
    config.DrainOnStop = (data[0] & 8) != 0;
    config.RecordLayout = (data[0] & 16) ? SIM_RECORD_NONE : SIM_RECORD_NEWER;
    config.Faults = (data[0] & 32) ? (SIM_FAULT_CUT_NOTIFY | SIM_FAULT_GARBAGE_NOTIFY) : 0;
    config.UnplugBurst = 0;
    if (data[0] & 64) {
        config.Faults |= SIM_FAULT_UNPLUG_MID_BURST | SIM_FAULT_BAD_READBACK;
    }
    if (data[0] & 128) {
        // A device that goes silent or leaves at the third step of an update.
        config.Faults |= (data[0] & 2) ? SIM_FAULT_UPDATE_SILENT : SIM_FAULT_UPDATE_UNPLUG;
        config.UpdateFaultStep = 2;
    }
    config.CaptureLimit = 10000;
    config.CommandLogLimit = 1000;
    CSimDevice device(config);

    int64_t now = 1000000000;
    std::vector<uint8_t> out;
    size_t offset = 1;
    while (offset + 2 <= size) {
        size_t length = data[offset];
        unsigned ms = data[offset + 1];
        offset += 2;
        if (length > size - offset) {
            length = size - offset;
        }
        size_t fed = 0;
        while (fed < length) {
            size_t taken = device.Receive(data + offset + fed, length - fed, now);
            if (taken == 0) {
                break; // the device is full: the rest would wait in the port
            }
            fed += taken;
        }
        offset += length;
        for (unsigned i = 0; i <= ms; ++i) {
            device.Tick(now);
            now += 1000000;
        }
        device.TakeOutput(&out);
        out.clear();
        if (device.TakeAction().Kind != SIM_ACTION_NONE) {
            device.Detach();
        }
    }
    SIM_COUNTERS counters = device.Counters();
    if (counters.FramesPlayed > counters.FramesReceived || counters.FifoFrames > counters.FifoCapacity) {
        abort();
    }
    return 0;
}

// Names of the fault switches, for the command line and for messages.
#include <cstring>

#include "sim/sim_types.h"

namespace {

// One row ties a fault's value to the text used for it. The strings are literals, so the pointers
// that the lookups return stay valid for the whole run and must not be freed.
struct FAULT_NAME {
    uint32_t Fault;
    const char* Name;
    const char* Description;
};

// Row order is the order of SimFaultAt, and so of the names in the unknown-fault message. A fault
// without a row cannot be switched on by name. Names must differ, since the search stops at the
// first match.
const FAULT_NAME kFaultNames[] = {
    {SIM_FAULT_NO_IDENTIFY, "no-identify", "the device does not answer the identify command"},
    {SIM_FAULT_WRONG_IDENTIFY, "wrong-identify", "the device answers the identify command as another model"},
    {SIM_FAULT_NO_RECORD, "no-record", "the device does not answer reads and writes of its hardware record"},
    {SIM_FAULT_BAD_SIGNATURE, "bad-signature", "the device's hardware record has a wrong signature"},
    {SIM_FAULT_SHORT_LEGACY, "short-legacy", "the device answers the serial-number query short"},
    {SIM_FAULT_STALL, "stall", "the device stops asking for data (a stall)"},
    {SIM_FAULT_STALL_AFTER_STOP, "stall-after-stop", "the device asks for no data once it has seen a stop"},
    {SIM_FAULT_GARBAGE_NOTIFY, "garbage-notify",
     "garbled notifications: three stray bytes follow every request for data"},
    {SIM_FAULT_CUT_NOTIFY, "cut-notify", "garbled notifications: every notification loses its tail"},
    {SIM_FAULT_SLOW_CONSUMER, "slow-consumer", "a slow consumer: the device takes at most 64 bytes per 100 ms"},
    {SIM_FAULT_UNPLUG_MID_BURST, "unplug-mid-burst", "the device unplugs itself in the middle of a burst"},
    {SIM_FAULT_BAD_READBACK, "bad-readback", "firmware read-back answers carry a flipped bit"},
    {SIM_FAULT_NO_RETURN, "no-return", "after a firmware update the device does not come back"},
    {SIM_FAULT_UPDATE_SILENT, "update-silent", "the device goes silent in the middle of a firmware update"},
    {SIM_FAULT_UPDATE_UNPLUG, "update-unplug", "the device unplugs itself in the middle of a firmware update"},
    {SIM_FAULT_DEAF, "deaf", "the device reads nothing from its port"},
};

// Taken from the array itself, so a new row is counted without another edit.
constexpr size_t kFaultCount = sizeof(kFaultNames) / sizeof(kFaultNames[0]);

} // namespace

// Compares the whole value rather than testing bits: a mask with two faults in it matches no row
// and gives "", never null.
const char* SimFaultName(uint32_t fault)
{
    for (const FAULT_NAME& entry : kFaultNames) {
        if (entry.Fault == fault) {
            return entry.Name;
        }
    }
    return "";
}

const char* SimFaultDescription(uint32_t fault)
{
    for (const FAULT_NAME& entry : kFaultNames) {
        if (entry.Fault == fault) {
            return entry.Description;
        }
    }
    return "";
}

// Matches the full name, case included: "stall" does not find "stall-after-stop", and "Stall"
// finds nothing. *fault is written only on success.
bool SimFaultFromName(const char* name, uint32_t* fault)
{
    if (name == nullptr || fault == nullptr) {
        return false;
    }
    for (const FAULT_NAME& entry : kFaultNames) {
        if (std::strcmp(entry.Name, name) == 0) {
            *fault = entry.Fault;
            return true;
        }
    }
    return false;
}

size_t SimFaultCount()
{
    return kFaultCount;
}

uint32_t SimFaultAt(size_t index)
{
    // An index past the end yields SIM_FAULT_NONE instead of reading beyond the table.
    return index < kFaultCount ? kFaultNames[index].Fault : SIM_FAULT_NONE;
}

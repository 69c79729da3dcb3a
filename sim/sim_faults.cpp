// Names of the fault switches, for the command line and for messages.
#include <cstring>

#include "sim/sim_types.h"

namespace {

struct FAULT_NAME {
    uint32_t Fault;
    const char* Name;
};

const FAULT_NAME kFaultNames[] = {
    {SIM_FAULT_NO_IDENTIFY, "no-identify"},
    {SIM_FAULT_WRONG_IDENTIFY, "wrong-identify"},
    {SIM_FAULT_NO_RECORD, "no-record"},
    {SIM_FAULT_BAD_SIGNATURE, "bad-signature"},
    {SIM_FAULT_SHORT_LEGACY, "short-legacy"},
    {SIM_FAULT_STALL, "stall"},
    {SIM_FAULT_STALL_AFTER_STOP, "stall-after-stop"},
    {SIM_FAULT_GARBAGE_NOTIFY, "garbage-notify"},
    {SIM_FAULT_CUT_NOTIFY, "cut-notify"},
    {SIM_FAULT_SLOW_CONSUMER, "slow-consumer"},
    {SIM_FAULT_UNPLUG_MID_BURST, "unplug-mid-burst"},
    {SIM_FAULT_BAD_READBACK, "bad-readback"},
    {SIM_FAULT_NO_RETURN, "no-return"},
};

constexpr size_t kFaultCount = sizeof(kFaultNames) / sizeof(kFaultNames[0]);

} // namespace

const char* SimFaultName(uint32_t fault)
{
    for (const FAULT_NAME& entry : kFaultNames) {
        if (entry.Fault == fault) {
            return entry.Name;
        }
    }
    return "";
}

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
    return index < kFaultCount ? kFaultNames[index].Fault : SIM_FAULT_NONE;
}

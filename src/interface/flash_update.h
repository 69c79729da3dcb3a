// The firmware update as a whole: it connects by itself, checks the device's
// hardware record, runs the exchanges of protocol/flash.h in their order
// (programming mode, write, verify, switch), waits for the device to leave
// the bus and come back (possibly under another port) and records the new
// version.
//
// The update must have the port alone. It runs under the API lock for its
// whole length, so no exported function (connection, output, identity)
// interleaves with it, and it refuses to start while the connection
// manager's thread runs or a port is open (FLASH_BUSY): it never fights
// another user over the port. No exported function reaches it: a firmware
// tool that links the static library sets the image (FlashLoadBinFile, or
// the variables of protocol/flash.h) and calls FlashBurnBinFile.
#pragma once

#include "protocol/flash.h"

// The update, reported through progress (may be null) and returned: the
// FLASH_RESULT codes, stage 5 reported once before every return. The port
// stays open after a run that got as far as "FWPS"; FlashBurnBinFile closes
// it. Takes the API lock (recursive) for its whole length, up to about 5 s
// without a device and 3 s plus the return tries (about 15 s) without a
// return. progress is called with it held, on the caller's thread; it must
// not start the connection manager (PULXInit, PULXConnect), which would then
// share the port with the update.
int DoFlashBurnBinFile(void (*progress)(int stage, int value));

// DoFlashBurnBinFile, then the port it opened is closed (DeviceClose: the
// lock file goes too). A refused run (FLASH_BUSY) leaves the port to its
// holder. Returns the result code.
int FlashBurnBinFile(void (*progress)(int stage, int value));

// The waits of the update: the connect tries (5), the pause while the device
// restarts after "FWPU" (3000 ms) and the tries for its return (15). Each
// failed try costs a port scan and 1 s.
struct FLASH_TIMING {
    int ConnectTries;
    unsigned int RestartPauseMs;
    int ReturnTries;
};

// The port the update connects at its start: -1 (the default) searches every
// port, any other number tries /dev/ttyACM<N> only. The device's return after
// the switch is searched on every port, as it may come back under another
// name (its identity is checked). Not thread-safe: call it while no update
// runs.
void FlashSetPort(int port);

// Test hook: replaces the waits (null restores the defaults). Not
// thread-safe: call it while no update runs.
void FlashSetTiming(const FLASH_TIMING* timing);
FLASH_TIMING FlashGetTiming();

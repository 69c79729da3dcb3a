// Plain data types of the virtual simulator: its configuration, the fault
// switches, the counters and the capture of what it played. Included by
// sim/simulator.h; see there for the simulator itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_protocol.h"

// Faults on demand, one bit each; combine with |. Each has a name for the
// command line (SimFaultFromName / SimFaultName).
enum SIM_FAULT : uint32_t {
    SIM_FAULT_NONE = 0,
    SIM_FAULT_NO_IDENTIFY = 1u << 0,      // "no-identify": 0xAA gets no answer
    SIM_FAULT_WRONG_IDENTIFY = 1u << 1,   // "wrong-identify": 0xAA gets "PX20" and a NUL
    SIM_FAULT_NO_RECORD = 1u << 2,        // "no-record": identify works, the record read and
                                          //   write get no answer (the legacy query still does)
    SIM_FAULT_BAD_SIGNATURE = 1u << 3,    // "bad-signature": the 64-byte record starts 0x21 0x55 0xAA
    SIM_FAULT_SHORT_LEGACY = 1u << 4,     // "short-legacy": "U" gets only 17 of its 19 bytes
    SIM_FAULT_STALL = 1u << 5,            // "stall": no more "N" while the switch is on
    SIM_FAULT_STALL_AFTER_STOP = 1u << 6, // "stall-after-stop": no "N" once a stop has been seen
    SIM_FAULT_GARBAGE_NOTIFY = 1u << 7,   // "garbage-notify": every "N" is followed in the same
                                          //   write by three bytes that are no notification
    SIM_FAULT_CUT_NOTIFY = 1u << 8,       // "cut-notify": notifications lose their tail: "N"
                                          //   alone, "X" with one byte, "S" with 6 of 15
    SIM_FAULT_SLOW_CONSUMER = 1u << 9,    // "slow-consumer": the device takes at most 64 bytes
                                          //   per 100 ms, so the host's writes block
    SIM_FAULT_UNPLUG_MID_BURST = 1u << 10, // "unplug-mid-burst": the device unplugs itself when
                                          //   packet 25 of burst SIM_CONFIG::UnplugBurst arrives
    SIM_FAULT_BAD_READBACK = 1u << 11,    // "bad-readback": firmware read-back answers carry the
                                          //   first data byte with its lowest bit flipped
    SIM_FAULT_NO_RETURN = 1u << 12,       // "no-return": after "FWPU" the device stays away
    SIM_FAULT_UPDATE_SILENT = 1u << 13,   // "update-silent": from update step UpdateFaultStep on the
                                          //   device takes commands in and answers none
    SIM_FAULT_UPDATE_UNPLUG = 1u << 14,   // "update-unplug": at update step UpdateFaultStep the
                                          //   device unplugs itself instead of answering
    SIM_FAULT_DEAF = 1u << 15,            // "deaf": the device reads nothing from its port (the
                                          //   host's writes back up in the driver)
    SIM_FAULT_ALL = (1u << 16) - 1
};

// Name of one fault bit ("stall", ...); "" for none or several bits.
const char* SimFaultName(uint32_t fault);

// What one fault bit does, in a few words ("the device stops asking for data
// (a stall)"); "" for none or several bits.
const char* SimFaultDescription(uint32_t fault);

// Looks a fault up by its name. True and *fault set when known.
bool SimFaultFromName(const char* name, uint32_t* fault);

// The fault bits in order, for listings: SimFaultAt(0 .. SimFaultCount() - 1);
// SIM_FAULT_NONE beyond the end.
size_t SimFaultCount();
uint32_t SimFaultAt(size_t index);

enum SIM_ISP_MODE {
    SIM_ISP_AUTO = -1, // in-system programming when the device has a hardware record
    SIM_ISP_OFF = 0,
    SIM_ISP_ON = 1
};

struct SIM_CONFIG {
    // Device.
    int DacBits = 12;                                // 12 or 16
    SIM_RECORD_LAYOUT RecordLayout = SIM_RECORD_NEWER; // SIM_RECORD_NONE: no hardware record
    bool UseRecordBytes = false;                     // true: RecordBytes is the record
    uint8_t RecordBytes[SIM_RECORD_SIZE] = {};       //   (any bytes, ignored with SIM_RECORD_NONE)
    std::string LegacySerial = "1234567";            // bytes 11 to 17 of the "U" answer
    SIM_ISP_MODE Isp = SIM_ISP_AUTO;                 // selects the timer constant, 79 or 12
    unsigned FifoBursts = 2;                         // FIFO size in bursts (1 to 16)
    bool DrainOnStop = false;                        // "S" plays out the FIFO before it stops
    uint8_t LinkId = 0x5A;                           // third byte of the link-id answer
    uint32_t Faults = SIM_FAULT_NONE;                // SIM_FAULT bits switched on at start
    unsigned UnplugBurst = 2;                        // burst (from 0) that unplug-mid-burst cuts
    unsigned FirmwareReturnMs = 1000;                // "FWPU": time away before coming back
    int FirmwareReturnPort = -1;                     // port number it comes back under; -1 same
    // The update's steps are its commands counted from 0 since Start(): every
    // record read and record write, "FWPS", each "FWPW" and "FWPR", "FWPU".
    unsigned UpdateFaultStep = 0;                    // the step update-silent and update-unplug strike at
    size_t CaptureLimit = 4000000;                   // frames kept in the capture; more are counted
    size_t CommandLogLimit = 100000;                 // commands kept in the command list

    // Port name. LinkPath, when set, is the whole name (DIR/ttyACM7,
    // /dev/ttyACM7, DIR/cu.usbmodem7; Plug(n) replaces its trailing number).
    // Otherwise the name is LinkDir/LinkPrefix<PortNumber>; PortNumber -1
    // takes the lowest number 0..127 not in use in LinkDir.
    std::string LinkPath;
    std::string LinkDir = "/tmp";
    std::string LinkPrefix = "ttyACM";
    int PortNumber = -1;

    // An existing terminal to serve instead of a pseudo-terminal (the device
    // end of a USB gadget serial function, "/dev/ttyGS0"): opened raw and
    // kept open; when it hangs up (the bus went away) the device counts as
    // unplugged and the terminal is opened again at once, and what comes next
    // meets a device that has just been switched on. The link settings above
    // are not used.
    std::string SerialPath;
};

// One command as received (streaming data packets are counted, not listed).
struct SIM_COMMAND_ENTRY {
    SIM_COMMAND_KIND Kind;
    std::vector<uint8_t> Bytes; // the command's bytes
    int64_t TimeNs;             // CLOCK_MONOTONIC when it was taken in
};

// Thread-safe snapshot of what the device has seen and done since Start().
struct SIM_COUNTERS {
    uint64_t Commands = 0;                      // commands other than streaming packets
    uint64_t CommandCounts[SIM_CMD_COUNT] = {}; // by kind, streaming packets included
    uint64_t UnknownBytes = 0;                  // bytes that began no command
    uint64_t IncompleteCommands = 0;            // commands cut off for 1 s and dropped
    uint64_t Runs = 0;                          // output starts
    uint64_t Packets = 0;                       // streaming packets taken during output
    uint64_t StrayPackets = 0;                  // streaming packets outside output
    uint64_t Bursts = 0;                        // complete bursts of 50 packets
    uint64_t CounterGaps = 0;                   // packets whose counter was not the expected one
    uint64_t MarkerErrors = 0;                  // packets with a wrong byte 2 or 3
    uint64_t Overflows = 0;                     // bursts that arrived without room in the FIFO
    uint64_t Underruns = 0;                     // times the FIFO ran dry while playing
    uint64_t FramesReceived = 0;
    uint64_t FramesPlayed = 0;
    uint64_t FramesDiscarded = 0;               // left in the FIFO by a stop or a new start
    uint64_t CaptureDropped = 0;                // played frames beyond SIM_CONFIG::CaptureLimit
    uint64_t Requests = 0;                      // "N" sent
    uint64_t DelayReports = 0;                  // "X" sent
    uint64_t LastDelayReportMs = 0;             // the delay the last "X" carried, (b1 x 100 + b2) x 5
    uint64_t StopsAnswered = 0;                 // status blocks sent
    uint64_t StaticValues = 0;                  // static DAC value packets
    uint64_t FirmwareBlocksWritten = 0;
    uint64_t FirmwareBlocksRead = 0;
    uint64_t FirmwareUpdates = 0;               // "FWPU" taken
    uint64_t Plugs = 0;                         // port appearances, the first one included
    uint64_t Unplugs = 0;
    uint64_t HostCloses = 0;                    // the host closed the port
    uint64_t BytesReceived = 0;
    uint64_t BytesSent = 0;
    uint64_t BytesDropped = 0;                  // answers lost: host away or not reading
    uint64_t BytesWaiting = 0;                  // written by the host, not yet taken by the device
    uint64_t LatencyCount = 0;                  // "N" answered by a burst
    double LatencyMaxMs = 0.0;
    bool Plugged = false;
    bool Streaming = false;                     // between output start and stop
    bool Playing = false;                       // the device clock runs (first burst arrived)
    bool Stalled = false;                       // an underrun is in progress
    bool Programming = false;                   // firmware programming mode
    uint16_t Reload = 0;                        // of the current or last run
    uint32_t TicksPerFrame = 0;
    double NominalRate = 0.0;                   // frames per second the run asked for
    double MeasuredRate = 0.0;                  // frames played per second of playing time
    unsigned Range = 0;                         // full-scale range in millivolts
    size_t FifoFrames = 0;
    size_t FifoCapacity = 0;
    uint64_t RunFramesPlayed = 0;               // of the current or last run
};

// One played frame: the eight DAC codes by DAC channel (0 lead I, 1 lead II,
// 2 to 7 the chest electrodes V6 to V1) and the run it belongs to.
struct SIM_CAPTURED_FRAME {
    uint16_t Codes[SIM_CHANNELS];
    uint32_t Run; // index into SIM_CAPTURE::Runs
};

struct SIM_RUN_INFO {
    uint16_t Reload;
    uint32_t TicksPerFrame;
    double Rate;     // nominal frames per second
    unsigned Range;  // full-scale range in millivolts
    int DacBits;
    size_t FirstFrame; // index of its first frame in SIM_CAPTURE::Frames
    size_t FrameCount;
};

// Everything played since Start() (or the last ClearCapture()).
struct SIM_CAPTURE {
    std::vector<SIM_RUN_INFO> Runs;
    std::vector<SIM_CAPTURED_FRAME> Frames;
};

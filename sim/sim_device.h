// The device itself: a state machine over the bytes the host sends, with its
// own clock and FIFO. It does no I/O and reads no clock: the caller hands it
// the bytes read from the port and the current CLOCK_MONOTONIC time, and
// takes from it the bytes to write and the port actions (unplug, come back).
// So the whole device runs the same under a fuzzer, in a unit test with a
// made-up clock and behind the pseudo-terminal of CVirtualSimulator.
//
// Not thread-safe: one owner calls it (CVirtualSimulator under its lock).
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/sim_types.h"

enum SIM_ACTION_KIND {
    SIM_ACTION_NONE = 0,
    SIM_ACTION_UNPLUG,     // the device leaves the bus and stays away
    SIM_ACTION_REENUMERATE // the device leaves and comes back after DelayMs
};

struct SIM_DEVICE_ACTION {
    SIM_ACTION_KIND Kind = SIM_ACTION_NONE;
    unsigned DelayMs = 0;
    int PortNumber = -1; // number to come back under; -1 the same
};

class CSimDevice {
public:
    // Takes the device part of the configuration (width, record, serial,
    // in-system programming, FIFO size, faults, limits).
    explicit CSimDevice(const SIM_CONFIG& config);

    // Bytes the device can take now. Zero while a packet waits for FIFO room
    // and the input buffer is full: the port then fills up and the host's
    // writes block, as with a device that does not accept more USB data.
    size_t InputRoom() const;

    // Takes up to InputRoom() bytes read from the port at time nowNs and runs
    // every command they complete. Returns the number of bytes taken.
    size_t Receive(const uint8_t* data, size_t size, int64_t nowNs);

    // Advances the device to nowNs: plays the frames that are due, detects
    // underruns, asks for bursts, settles undecided commands and drops
    // commands cut off for a second.
    void Tick(int64_t nowNs);

    // When the device next needs a Tick (absolute ns); INT64_MAX for never.
    int64_t NextEventNs() const;

    // Moves the bytes the device wants to send to the end of *out.
    void TakeOutput(std::vector<uint8_t>* out);
    bool HasOutput() const { return !m_Output.empty(); }

    // The port action the device asked for since the last call, if any.
    SIM_DEVICE_ACTION TakeAction();

    void SetFaults(uint32_t faults) { m_Faults = faults; }
    uint32_t Faults() const { return m_Faults; }

    // The port has gone (unplugged): output stops, FIFO, unread input and
    // unsent answers are dropped, programming mode ends.
    void Detach();

    // The host has closed the port: what the device had not sent yet is lost.
    void HostClosed();

    // Bookkeeping of the port, kept with the other counters.
    void NotePlugged(bool plugged);
    void NoteSent(size_t bytes) { m_Counters.BytesSent += bytes; }
    void NoteDropped(size_t bytes) { m_Counters.BytesDropped += bytes; }

    // Counters with the derived fields (rate, FIFO level) filled in.
    SIM_COUNTERS Counters() const;
    const SIM_CAPTURE& Capture() const { return m_Capture; }
    void ClearCapture();
    const std::vector<SIM_COMMAND_ENTRY>& Commands() const { return m_Commands; }
    const std::vector<double>& LatenciesMs() const { return m_LatenciesMs; }
    bool HasRecord() const { return m_HasRecord; }
    const uint8_t* Record() const { return m_Record; }
    const std::vector<uint8_t>& FirmwareImage() const { return m_Image; }
    // The last static DAC value packet and its decoded codes; false if none.
    bool StaticValue(uint8_t packet[SIM_PACKET_SIZE], uint16_t codes[SIM_CHANNELS]) const;

private:
    void Process(int64_t nowNs);
    void Execute(const SIM_COMMAND& command, int64_t nowNs);
    void Log(const SIM_COMMAND& command, int64_t nowNs);
    void Send(const uint8_t* bytes, size_t size);
    void SendNotification(const uint8_t* bytes, size_t size, size_t cutSize);

    void OnIdentify();
    void OnLegacyQuery();
    void OnRecordRead();
    void OnRecordWrite(const SIM_COMMAND& command);
    void OnStop(int64_t nowNs);
    void OnLinkId(const SIM_COMMAND& command);
    void OnStaticValue(const SIM_COMMAND& command);
    void OnOutputStart(const SIM_COMMAND& command);
    void OnPacket(const SIM_COMMAND& command, int64_t nowNs);
    void OnFirmware(const SIM_COMMAND& command);
    // Counts an update step; true when update-silent or update-unplug takes
    // this command instead of the device (nothing is answered).
    bool StrikesUpdate(SIM_COMMAND_KIND kind);

    bool PacketFits() const;
    void StartPlaying(int64_t nowNs);
    void Play(int64_t nowNs);
    void EmitFrame(const SIM_CAPTURED_FRAME& frame, int64_t nowNs);
    void FinishStop(bool answer);
    void MaybeRequest(int64_t nowNs);
    int64_t FrameDueNs(uint64_t frame) const;
    uint64_t FramesDue(int64_t nowNs) const;
    size_t FramesPerBurst() const;

    // Configuration.
    int m_DacBits;
    bool m_Isp;
    size_t m_FifoCapacity;
    bool m_DrainOnStop;
    uint8_t m_LinkId;
    unsigned m_UnplugBurst;
    unsigned m_UpdateFaultStep;
    unsigned m_ReturnMs;
    int m_ReturnPort;
    size_t m_CaptureLimit;
    size_t m_CommandLogLimit;
    char m_LegacySerial[SIM_LEGACY_SERIAL_SIZE + 1];
    uint32_t m_Faults;

    // Stored in the device's flash.
    bool m_HasRecord;
    uint8_t m_Record[SIM_RECORD_SIZE];
    std::vector<uint8_t> m_Image;
    bool m_HasStaticValue = false;
    uint8_t m_StaticPacket[SIM_PACKET_SIZE] = {};
    uint16_t m_StaticCodes[SIM_CHANNELS] = {};

    // Input and output.
    std::vector<uint8_t> m_Input;
    size_t m_InputPos = 0;
    bool m_Pending = false;       // the head command is not complete yet
    int64_t m_PendingSinceNs = 0; // since when
    int64_t m_LastTickNs = INT64_MIN;
    std::vector<uint8_t> m_Output;
    SIM_DEVICE_ACTION m_Action;
    bool m_Programming = false;
    unsigned m_UpdateSteps = 0; // update steps taken in (SIM_CONFIG::UpdateFaultStep)

    // The current output run.
    bool m_Streaming = false;
    bool m_Playing = false;
    bool m_Stalled = false;
    bool m_StopPending = false;
    bool m_PrimedOnce = false;      // the run's first burst has arrived
    bool m_RequestOutstanding = false;
    bool m_OverflowCounted = false; // for the burst being received
    uint16_t m_Reload = 0;
    uint32_t m_Ticks = 0;
    unsigned m_Range = 0;
    uint8_t m_ExpectedCounter = 0;
    uint8_t m_RequestSequence = 0;
    size_t m_PacketInBurst = 0;
    uint64_t m_RunBursts = 0;
    uint64_t m_RunUnderruns = 0;
    uint64_t m_RunGaps = 0;
    uint64_t m_StopsSeen = 0;
    int64_t m_RequestNs = 0;
    int64_t m_LastPacketNs = 0;
    int64_t m_PlayBaseNs = 0;
    uint64_t m_FramesSinceBase = 0;
    int64_t m_StallStartNs = 0;
    int64_t m_StallTotalNs = 0;
    int64_t m_FirstFrameNs = 0;
    int64_t m_LastFrameNs = 0;
    std::deque<SIM_CAPTURED_FRAME> m_Fifo;
    long m_CaptureRun = -1; // index of the current run in m_Capture.Runs

    SIM_COUNTERS m_Counters;
    SIM_CAPTURE m_Capture;
    std::vector<SIM_COMMAND_ENTRY> m_Commands;
    std::vector<double> m_LatenciesMs;
};

// The virtual simulator: the PULX 2.0 device on a pseudo-terminal, speaking
// its whole protocol, for tests, tools and anyone without the hardware.
//
//   SIM_CONFIG config;                  // sim/sim_types.h: width, record, faults, port name
//   config.LinkDir = tempDir.Path();    // CSimTempDir, sim/sim_port.h
//   config.PortNumber = 3;              // the port appears as DIR/ttyACM3
//   CVirtualSimulator sim(config);
//   if (!sim.Start()) { ... sim.LastError() ... }
//   ... the host opens sim.LinkPath() like a serial port ...
//   sim.WaitForFrames(3000, 5000);
//   SIM_COUNTERS counters = sim.Counters();
//   SIM_CAPTURE played = sim.Capture();  // sim/sim_capture.h converts to mV and leads
//   sim.Stop();
//
// The device runs on one thread of its own, on CLOCK_MONOTONIC. Every member
// function may be called from any thread at any time (they take the
// simulator's one lock for a short while); none may be called from a WaitFor
// predicate. The simulator shares no code with the host library.
//
// What the device does, in short:
// - 0xAA is answered "PU20" and a NUL; "U" with 19 bytes (model name, "SN",
//   the 7-character legacy serial in bytes 11 to 17, a carriage return); the
//   record read 0x12 0x55 0xAA 0x00 0x00 with the 64-byte hardware record
//   (nothing without one); a written 64-byte record is stored and answered
//   with the stored record; "D", 0x01, b with "D", b, the link id; "C" ends
//   output silently; the static DAC value packet is stored.
// - The output start 0x00, reload high, reload low, range begins a run at
//   6000000 / (65536 - reload + c) frames per second, c 79 with in-system
//   programming and 12 without. The host sends a first burst unasked; the
//   clock starts once it has arrived. Then the device asks for each further
//   burst with "N" and a byte (the low byte of its running request number)
//   whenever a whole burst fits in its FIFO, one request at a time. Packets
//   are checked (type, running counter, 0x45 in the sixth packet of a
//   burst), decoded for the DAC width and played on the device's clock. When
//   the FIFO runs dry the outputs hold, one underrun is counted, and when a
//   burst arrives again the device sends "X" with the length of the gap.
//   More data than fits stays in the port (the host's write blocks) and is
//   counted as an overflow.
// - "S" during output answers a 15-byte status block (sim/sim_protocol.h)
//   and stops at once; frames still in the FIFO are discarded
//   (SIM_CONFIG::DrainOnStop plays them out first). "S" while idle is
//   counted but not answered, so a host that stops twice leaves no unread
//   block behind.
// - "FWPS" enters programming mode; "FWPW" stores a 32-byte block at its
//   address and is answered with the 40-byte packet as stored; "FWPR" is
//   answered with the block as stored (0xFF where never written); "FWPU"
//   makes the device leave the bus and come back after
//   SIM_CONFIG::FirmwareReturnMs, possibly under another number.
// - When the host closes the port, answers not yet read are thrown away.
// - With SIM_CONFIG::SerialPath the device serves that terminal instead of a
//   pseudo-terminal; a hang-up of it is an unplug, and the terminal is opened
//   again at once for the next plug, which finds the device just switched on.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_capture.h"
#include "sim/sim_device.h"
#include "sim/sim_port.h"
#include "sim/sim_types.h"

class CVirtualSimulator {
public:
    explicit CVirtualSimulator(const SIM_CONFIG& config = SIM_CONFIG());
    // Stops the simulator (removing its link) if it runs.
    ~CVirtualSimulator();
    CVirtualSimulator(const CVirtualSimulator&) = delete;
    CVirtualSimulator& operator=(const CVirtualSimulator&) = delete;

    // Creates the port and its link and starts the device thread with fresh
    // counters, capture and command list. False when already running or when
    // the port cannot be made (no free number, the name is taken by something
    // that is not a dangling link, no pseudo-terminal): LastError() says why
    // and nothing is left behind.
    bool Start();

    // Ends the device thread and unplugs (the link is removed). Counters,
    // capture and the rest stay readable. Does nothing when not running.
    void Stop();

    bool IsRunning() const;
    std::string LastError() const;

    // The port: its name (the link), the slave device it points to, its
    // number. Name and slave are empty while unplugged; the number is the
    // current or last one.
    std::string LinkPath() const;
    std::string SlavePath() const;
    int PortNumber() const;
    bool IsPlugged() const;

    // Unplugs the device: the link goes first, then the master end closes
    // (a read on the slave ends with EIO, later ones 0). An output run ends.
    // False when not running or already unplugged. Returns once done.
    bool Unplug();

    // Plugs the device in again as a new pseudo-terminal, under number (-1:
    // the current number). When plugged it unplugs first. False when not
    // running or the port cannot be made (LastError()). Returns once done.
    bool Plug(int number = -1);

    // Switches one or more SIM_FAULT bits on or off while running (or for
    // the next Start()).
    void SetFault(uint32_t faults, bool on);
    uint32_t Faults() const;

    SIM_COUNTERS Counters() const;
    // Time from each "N" to the first byte of the burst that answered it, in
    // order, milliseconds.
    std::vector<double> RequestLatenciesMs() const;
    SIM_CAPTURE Capture() const;
    size_t CapturedFrames() const;
    void ClearCapture();
    // Every command received, in order (streaming packets only counted).
    std::vector<SIM_COMMAND_ENTRY> Commands() const;
    // The stored hardware record; false (record untouched) without one.
    bool Record(uint8_t record[SIM_RECORD_SIZE]) const;
    // The firmware image as programmed (0xFF where never written); its
    // version is what the host writes into record bytes 14 and 15.
    std::vector<uint8_t> FirmwareImage() const;
    // The firmware version the host recorded after an update: record bytes
    // 14 (main) and 15 (sub). False without a record.
    bool FirmwareVersion(uint8_t* mainVersion, uint8_t* subVersion) const;
    // The last static DAC value packet and its eight codes; false if none.
    bool StaticValue(uint8_t packet[SIM_PACKET_SIZE], uint16_t codes[SIM_CHANNELS]) const;

    // Waits until pred(counters) holds or timeoutMs have passed; true when it
    // held. pred runs under the simulator's lock: it must be quick and must
    // not call the simulator.
    bool WaitFor(const std::function<bool(const SIM_COUNTERS&)>& pred, unsigned timeoutMs) const;
    bool WaitForFrames(uint64_t frames, unsigned timeoutMs) const;
    bool WaitForPackets(uint64_t packets, unsigned timeoutMs) const;
    // Until `count` commands of that kind have been received in all.
    bool WaitForCommand(SIM_COMMAND_KIND kind, uint64_t count, unsigned timeoutMs) const;
    bool WaitForPlugged(bool plugged, unsigned timeoutMs) const;

private:
    enum REQUEST { REQUEST_NONE, REQUEST_UNPLUG, REQUEST_PLUG };

    void Run();
    void Step(std::unique_lock<std::mutex>& lock);
    void Wake();
    bool PostRequest(std::unique_lock<std::mutex>& lock, REQUEST request, int number);
    void DoUnplug();
    bool DoPlug(int number);
    std::string PathForNumber(int number) const;
    bool OpenPort(const std::string& path);
    void HangUpSerial(int64_t nowNs);
    void ReadPort(int64_t nowNs);
    void WritePort();
    void HandleAction(int64_t nowNs);

    SIM_CONFIG m_Config;
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    std::unique_ptr<CSimDevice> m_Device;
    CSimPort m_Port;
    std::thread m_Thread;
    bool m_Running = false;
    bool m_StopRequested = false;
    REQUEST m_Request = REQUEST_NONE;
    int m_RequestNumber = -1;
    bool m_RequestResult = false;
    uint64_t m_RequestsDone = 0;
    int m_WakeRead = -1;
    int m_WakeWrite = -1;
    int m_PortNumber = -1;
    bool m_HostClosed = false;
    bool m_ReplugPending = false;
    int64_t m_ReplugAtNs = 0;
    int m_ReplugNumber = -1;
    int64_t m_NextSlowReadNs = 0;
    std::vector<uint8_t> m_Unsent;
    std::string m_Error;
};

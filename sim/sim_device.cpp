// The device's state machine; see sim_device.h.
#include "sim/sim_device.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr size_t kInputCapacity = 4096;          // bytes the device holds before the port backs up
constexpr size_t kOutputLimit = 64 * 1024;       // unsent answers kept; more are dropped
// Nanoseconds in a millisecond; times in this class are in nanoseconds.
constexpr int64_t kMs = 1000000;
constexpr int64_t kRecordSettleNs = 20 * kMs;    // a read request is alone for this long
constexpr int64_t kIncompleteNs = 1000 * kMs;    // a cut-off command is dropped after this
constexpr int64_t kRequestSettleNs = 20 * kMs;   // quiet after the last packet before an "N"
// A block may start at any address up to and including 65536, and its end then just meets this
// limit.
constexpr size_t kFirmwareSpace = 65536 + SIM_FW_BLOCK_SIZE;
const uint8_t kGarbage[] = {0x7E, 0x00, 0xC3};

} // namespace

CSimDevice::CSimDevice(const SIM_CONFIG& config)
    : m_DacBits(config.DacBits == 16 ? 16 : 12),
      m_DrainOnStop(config.DrainOnStop),
      m_LinkId(config.LinkId),
      m_UnplugBurst(config.UnplugBurst),
      m_UpdateFaultStep(config.UpdateFaultStep),
      m_ReturnMs(config.FirmwareReturnMs),
      m_ReturnPort(config.FirmwareReturnPort),
      m_CaptureLimit(config.CaptureLimit),
      m_CommandLogLimit(config.CommandLogLimit),
      m_Faults(config.Faults & SIM_FAULT_ALL),
      m_HasRecord(config.RecordLayout != SIM_RECORD_NONE)
{
    // At least one burst must fit, or playing could never start from a whole burst.
    // FramesPerBurst() depends on m_DacBits, which the initializer list has already set.
    unsigned bursts = std::clamp(config.FifoBursts, 1u, 16u);
    m_FifoCapacity = bursts * FramesPerBurst();
    // On automatic, the setting follows the hardware record: a device that has one counts as
    // having it on. It goes into the ticks per frame at each output start.
    m_Isp = config.Isp == SIM_ISP_AUTO ? m_HasRecord : config.Isp == SIM_ISP_ON;
    std::memset(m_LegacySerial, 0, sizeof(m_LegacySerial));
    // A serial longer than the field is cut, and a shorter one is padded by the zeros written just
    // before.
    std::strncpy(m_LegacySerial, config.LegacySerial.c_str(), SIM_LEGACY_SERIAL_SIZE);
    if (config.UseRecordBytes && m_HasRecord) {
        std::memcpy(m_Record, config.RecordBytes, SIM_RECORD_SIZE);
    } else {
        SimBuildRecord(config.RecordLayout, m_DacBits, m_Record);
    }
    m_Input.reserve(kInputCapacity);
    m_Counters.FifoCapacity = m_FifoCapacity;
}

size_t CSimDevice::FramesPerBurst() const
{
    return SimFramesPerPacket(m_DacBits) * SIM_PACKETS_PER_BURST;
}

// Bytes before m_InputPos are already executed and do not count: with 100 bytes stored and 40 of
// them consumed, 4096 - 60 = 4036 are free.
size_t CSimDevice::InputRoom() const
{
    return kInputCapacity - (m_Input.size() - m_InputPos);
}

// Returns how many bytes were taken; the rest stays with the caller, who must offer it again.
// Consumed bytes are removed first, so the buffer does not grow beyond kInputCapacity.
size_t CSimDevice::Receive(const uint8_t* data, size_t size, int64_t nowNs)
{
    if (m_InputPos > 0) {
        m_Input.erase(m_Input.begin(), m_Input.begin() + static_cast<long>(m_InputPos));
        m_InputPos = 0;
    }
    size_t taken = std::min(size, InputRoom());
    if (data != nullptr && taken > 0) {
        m_Input.insert(m_Input.end(), data, data + taken);
        m_Counters.BytesReceived += taken;
    }
    Process(nowNs);
    return taken;
}

// Executes commands from the front of the input until it is empty, a command is unfinished, a
// packet has no room, or an action makes the device leave. Bytes not consumed stay for the next
// call, so it may be called at any time.
void CSimDevice::Process(int64_t nowNs)
{
    while (m_InputPos < m_Input.size()) {
        SIM_COMMAND command;
        SIM_PARSE_STATUS status =
            SimParseCommand(m_Input.data() + m_InputPos, m_Input.size() - m_InputPos, &command);
        if (status != SIM_PARSE_DONE) {
            // The wait is measured from the first look at the unfinished command; later calls do
            // not restart it. A lone read request first seen at 5 ms is held at 24 ms and executed
            // at 25 ms.
            if (!m_Pending) {
                m_Pending = true;
                m_PendingSinceNs = nowNs;
            }
            // A lone read request becomes one once nothing has followed it.
            if (status == SIM_PARSE_NEED_MORE || nowNs - m_PendingSinceNs < kRecordSettleNs) {
                return;
            }
        }
        if (command.Kind == SIM_CMD_DATA_PACKET && m_Streaming && !PacketFits()) {
            // The host sent more than was asked for: hold it until there is room.
            if (!m_OverflowCounted) {
                m_OverflowCounted = true;
                ++m_Counters.Overflows;
            }
            // m_InputPos stays put, so everything behind the packet, even a stop command, waits
            // too. The input then fills, and Receive takes less.
            return;
        }
        m_Pending = false;
        Execute(command, nowNs);
        m_InputPos += command.Length;
        if (m_Action.Kind != SIM_ACTION_NONE) {
            // The device is leaving the bus: what follows is never taken in.
            m_Input.clear();
            m_InputPos = 0;
            return;
        }
    }
}

// The order matters: input is taken in first, so that packets can feed the frames due now, and the
// request comes last, when the room in the FIFO is final for this tick.
void CSimDevice::Tick(int64_t nowNs)
{
    m_LastTickNs = nowNs;
    if (m_Pending && nowNs - m_PendingSinceNs >= kIncompleteNs) {
        SIM_COMMAND command;
        // m_Pending also covers a lone read request, which is complete and must be executed, so
        // the input is parsed again. Only a command still short of bytes is dropped, along with
        // all buffered input.
        if (SimParseCommand(m_Input.data() + m_InputPos, m_Input.size() - m_InputPos, &command) ==
            SIM_PARSE_NEED_MORE) {
            ++m_Counters.IncompleteCommands;
            m_Input.clear();
            m_InputPos = 0;
            m_Pending = false;
        }
    }
    Process(nowNs);
    Play(nowNs);
    Process(nowNs); // frames played may have made room for a held packet
    MaybeRequest(nowNs);
}

// Gives the time at which the next Tick has something to do, or INT64_MAX if only new input or a
// call from outside can change anything.
int64_t CSimDevice::NextEventNs() const
{
    // Candidates at or before the last tick were looked at then and wait for
    // something else (room, data), so only later ones count.
    int64_t next = INT64_MAX;
    auto consider = [&](int64_t when) {
        if (when > m_LastTickNs && when < next) {
            next = when;
        }
    };
    if (m_Pending) {
        consider(m_PendingSinceNs + kRecordSettleNs);
        consider(m_PendingSinceNs + kIncompleteNs);
    }
    if (m_Streaming && m_Playing) {
        consider(FrameDueNs(m_FramesSinceBase));
    }
    // If the FIFO has no room for a burst at this time, the times of the next frames lead to
    // further ticks, and MaybeRequest looks again in each of them.
    if (m_Streaming && m_PrimedOnce && !m_RequestOutstanding) {
        consider(m_LastPacketNs + kRequestSettleNs);
    }
    return next;
}

void CSimDevice::TakeOutput(std::vector<uint8_t>* out)
{
    out->insert(out->end(), m_Output.begin(), m_Output.end());
    m_Output.clear();
}

SIM_DEVICE_ACTION CSimDevice::TakeAction()
{
    SIM_DEVICE_ACTION action = m_Action;
    // An action is handed out once. While it is not taken, Process throws away the remaining input
    // after each command it executes.
    m_Action = SIM_DEVICE_ACTION();
    return action;
}

// A run ends here without a status answer, since nobody is left to read it. Unsent answers count
// as dropped bytes, while the capture, the counters and the firmware image survive.
void CSimDevice::Detach()
{
    if (m_Streaming) {
        FinishStop(false);
    }
    m_Programming = false;
    m_Input.clear();
    m_InputPos = 0;
    m_Pending = false;
    NoteDropped(m_Output.size());
    m_Output.clear();
}

// Only unsent answers are lost when the host closes the port; a run goes on playing and buffered
// input is kept.
void CSimDevice::HostClosed()
{
    ++m_Counters.HostCloses;
    NoteDropped(m_Output.size());
    m_Output.clear();
}

void CSimDevice::NotePlugged(bool plugged)
{
    if (plugged) {
        ++m_Counters.Plugs;
    } else {
        ++m_Counters.Unplugs;
    }
    m_Counters.Plugged = plugged;
}

// The stored counters are completed with the present state. Ticks, range and the run's frame count
// remain after a stop, so the rates still describe the last run until another starts.
SIM_COUNTERS CSimDevice::Counters() const
{
    SIM_COUNTERS counters = m_Counters;
    counters.Streaming = m_Streaming;
    counters.Playing = m_Streaming && m_Playing;
    counters.Stalled = m_Streaming && m_Stalled;
    counters.Programming = m_Programming;
    counters.Reload = m_Reload;
    counters.TicksPerFrame = m_Ticks;
    counters.NominalRate = SimFrameRate(m_Ticks);
    counters.Range = m_Range;
    counters.FifoFrames = m_Fifo.size();
    counters.FifoCapacity = m_FifoCapacity;
    // Time spent without data is taken out, and N frames span N - 1 intervals: 1001 frames over
    // one active second give 1000 frames/s. Below two frames there is no interval to measure.
    int64_t active = m_LastFrameNs - m_FirstFrameNs - m_StallTotalNs;
    if (counters.RunFramesPlayed >= 2 && active > 0) {
        counters.MeasuredRate =
            static_cast<double>(counters.RunFramesPlayed - 1) * 1e9 / static_cast<double>(active);
    }
    return counters;
}

void CSimDevice::ClearCapture()
{
    m_Capture = SIM_CAPTURE();
    // The old index would point into the emptied list of runs. With -1, a run still playing gets a
    // new entry at its next frame.
    m_CaptureRun = -1;
}

bool CSimDevice::StaticValue(uint8_t packet[SIM_PACKET_SIZE], uint16_t codes[SIM_CHANNELS]) const
{
    if (!m_HasStaticValue) {
        return false;
    }
    std::memcpy(packet, m_StaticPacket, SIM_PACKET_SIZE);
    std::memcpy(codes, m_StaticCodes, sizeof(m_StaticCodes));
    return true;
}

void CSimDevice::Send(const uint8_t* bytes, size_t size)
{
    // The oldest answers win: with 65530 bytes queued, an 8-byte answer keeps its first 6 bytes
    // and 2 count as dropped.
    size_t room = kOutputLimit - std::min(kOutputLimit, m_Output.size());
    size_t kept = std::min(room, size);
    m_Output.insert(m_Output.end(), bytes, bytes + kept);
    NoteDropped(size - kept);
}

// Used for what the device reports about a run: requests, delay reports and stop status. With the
// cut fault set, only the first cutSize bytes leave the device.
void CSimDevice::SendNotification(const uint8_t* bytes, size_t size, size_t cutSize)
{
    Send(bytes, (m_Faults & SIM_FAULT_CUT_NOTIFY) ? std::min(size, cutSize) : size);
}

// Runs before a fault can swallow the command, so ignored commands are counted as well. Packets
// and unknown bytes are not stored in the log, and when the log is full only the counters go on.
void CSimDevice::Log(const SIM_COMMAND& command, int64_t nowNs)
{
    ++m_Counters.CommandCounts[command.Kind];
    if (command.Kind == SIM_CMD_DATA_PACKET) {
        return;
    }
    if (command.Kind == SIM_CMD_UNKNOWN) {
        ++m_Counters.UnknownBytes;
        return;
    }
    ++m_Counters.Commands;
    if (m_Commands.size() < m_CommandLogLimit) {
        m_Commands.push_back(SIM_COMMAND_ENTRY{
            command.Kind, std::vector<uint8_t>(command.Bytes, command.Bytes + command.Length), nowNs});
    }
}

void CSimDevice::Execute(const SIM_COMMAND& command, int64_t nowNs)
{
    Log(command, nowNs);
    if (StrikesUpdate(command.Kind)) {
        return;
    }
    switch (command.Kind) {
    case SIM_CMD_IDENTIFY:
        OnIdentify();
        break;
    case SIM_CMD_LEGACY_QUERY:
        OnLegacyQuery();
        break;
    case SIM_CMD_RECORD_READ:
        OnRecordRead();
        break;
    case SIM_CMD_RECORD_WRITE:
        OnRecordWrite(command);
        break;
    case SIM_CMD_STOP:
        OnStop(nowNs);
        break;
    case SIM_CMD_CLOSE:
        // The host is done with the device: output ends without an answer.
        if (m_Streaming) {
            FinishStop(false);
        }
        break;
    case SIM_CMD_LINK_ID:
        OnLinkId(command);
        break;
    case SIM_CMD_STATIC_VALUE:
        OnStaticValue(command);
        break;
    case SIM_CMD_OUTPUT_START:
        OnOutputStart(command);
        break;
    case SIM_CMD_DATA_PACKET:
        OnPacket(command, nowNs);
        break;
    case SIM_CMD_FW_ENTER:
    case SIM_CMD_FW_WRITE:
    case SIM_CMD_FW_READ:
    case SIM_CMD_FW_UPDATE:
        OnFirmware(command);
        break;
    default:
        break;
    }
}

bool CSimDevice::StrikesUpdate(SIM_COMMAND_KIND kind)
{
    const bool step = kind == SIM_CMD_RECORD_READ || kind == SIM_CMD_RECORD_WRITE || kind == SIM_CMD_FW_ENTER ||
                      kind == SIM_CMD_FW_WRITE || kind == SIM_CMD_FW_READ || kind == SIM_CMD_FW_UPDATE;
    if (!step) {
        return false;
    }
    // Steps are numbered from 0 over the device's whole life, and unplugging does not reset them.
    // With fault step 2, steps 0 and 1 work; the silent fault then swallows step 2 and all later
    // ones, while the unplug fault strikes at step 2 alone.
    const unsigned index = m_UpdateSteps++;
    if ((m_Faults & SIM_FAULT_UPDATE_SILENT) && index >= m_UpdateFaultStep) {
        return true;
    }
    if ((m_Faults & SIM_FAULT_UPDATE_UNPLUG) && index == m_UpdateFaultStep) {
        m_Action.Kind = SIM_ACTION_UNPLUG;
        return true;
    }
    return false;
}

void CSimDevice::OnIdentify()
{
    if (m_Faults & SIM_FAULT_NO_IDENTIFY) {
        return;
    }
    uint8_t answer[SIM_IDENTIFY_ANSWER_SIZE];
    SimBuildIdentifyAnswer(answer);
    if (m_Faults & SIM_FAULT_WRONG_IDENTIFY) {
        answer[1] = 'X';
    }
    Send(answer, sizeof(answer));
}

void CSimDevice::OnLegacyQuery()
{
    uint8_t answer[SIM_LEGACY_ANSWER_SIZE];
    SimBuildLegacyAnswer(m_LegacySerial, answer);
    Send(answer, (m_Faults & SIM_FAULT_SHORT_LEGACY) ? 17 : sizeof(answer));
}

void CSimDevice::OnRecordRead()
{
    if (!m_HasRecord || (m_Faults & SIM_FAULT_NO_RECORD)) {
        return;
    }
    uint8_t answer[SIM_RECORD_SIZE];
    // The signature fault alters this copy, so the stored record stays intact.
    std::memcpy(answer, m_Record, sizeof(answer));
    if (m_Faults & SIM_FAULT_BAD_SIGNATURE) {
        answer[0] = 0x21;
    }
    Send(answer, sizeof(answer));
}

void CSimDevice::OnRecordWrite(const SIM_COMMAND& command)
{
    // A device without a hardware record has nowhere to keep one.
    if (!m_HasRecord || (m_Faults & SIM_FAULT_NO_RECORD)) {
        return;
    }
    std::memcpy(m_Record, command.Bytes, SIM_RECORD_SIZE);
    // The answer to a write is the stored record, read back the normal way, so faults that affect
    // reading show up here too.
    OnRecordRead();
}

void CSimDevice::OnStop(int64_t nowNs)
{
    // Counted even when no output runs, because the stall-after-stop fault in MaybeRequest starts
    // with the first stop of any kind.
    ++m_StopsSeen;
    if (!m_Streaming) {
        return; // nothing to stop, nothing to report
    }
    if (m_DrainOnStop && !m_Fifo.empty()) {
        m_StopPending = true; // answered once the FIFO has played out
        // Frames short of a whole burst have not started playing. Without this start the FIFO
        // would not empty and the stop would stay unanswered.
        if (!m_Playing) {
            StartPlaying(nowNs);
        }
        return;
    }
    FinishStop(true);
}

void CSimDevice::OnLinkId(const SIM_COMMAND& command)
{
    uint8_t answer[SIM_LINK_ID_SIZE] = {'D', command.Bytes[2], m_LinkId};
    Send(answer, sizeof(answer));
}

void CSimDevice::OnStaticValue(const SIM_COMMAND& command)
{
    // Only remembered for StaticValue(): it enters neither the FIFO nor the capture, and a running
    // output is not disturbed.
    ++m_Counters.StaticValues;
    m_HasStaticValue = true;
    std::memcpy(m_StaticPacket, command.Bytes, SIM_PACKET_SIZE);
    // The static value always uses the 12-bit frame layout.
    SimDecodeFrame(command.Bytes + 4, 12, m_StaticCodes);
}

void CSimDevice::OnOutputStart(const SIM_COMMAND& command)
{
    // A start during a run ends that run without a status answer and discards its queued frames,
    // so the new run begins with an empty FIFO.
    if (m_Streaming) {
        FinishStop(false);
    }
    SIM_OUTPUT_START start;
    SimParseOutputStart(command.Bytes, command.Length, &start);
    ++m_Counters.Runs;
    m_Streaming = true;
    m_Playing = false;
    m_Stalled = false;
    m_StopPending = false;
    m_PrimedOnce = false;
    m_RequestOutstanding = false;
    m_OverflowCounted = false;
    m_Reload = start.Reload;
    m_Range = start.Range;
    m_Ticks = SimTicksPerFrame(start.Reload, m_Isp);
    // The first packet of each run must carry counter 0; another value counts as a gap.
    m_ExpectedCounter = 0;
    m_PacketInBurst = 0;
    m_RunBursts = 0;
    m_RunUnderruns = 0;
    m_RunGaps = 0;
    m_StallTotalNs = 0;
    m_FirstFrameNs = 0;
    m_LastFrameNs = 0;
    m_Counters.RunFramesPlayed = 0;
    // The run gets its capture entry with its first played frame, so a run that plays nothing does
    // not appear in the capture.
    m_CaptureRun = -1;
}

bool CSimDevice::PacketFits() const
{
    return m_Fifo.size() + SimFramesPerPacket(m_DacBits) <= m_FifoCapacity;
}

void CSimDevice::OnPacket(const SIM_COMMAND& command, int64_t nowNs)
{
    if (!m_Streaming) {
        ++m_Counters.StrayPackets;
        return;
    }
    SIM_PACKET packet;
    SimDecodePacket(command.Bytes, command.Length, m_DacBits, &packet);
    // The first packet of a burst is the answer to an open request. Latency therefore runs from
    // queuing the request to executing this packet, including any time the packet was held.
    if (m_PacketInBurst == 0) {
        m_OverflowCounted = false;
        if (m_RequestOutstanding) {
            m_RequestOutstanding = false;
            double latency = static_cast<double>(nowNs - m_RequestNs) / kMs;
            m_LatenciesMs.push_back(latency);
            ++m_Counters.LatencyCount;
            m_Counters.LatencyMaxMs = std::max(m_Counters.LatencyMaxMs, latency);
        }
    }
    ++m_Counters.Packets;
    if (packet.Counter != m_ExpectedCounter) {
        ++m_Counters.CounterGaps;
        ++m_RunGaps;
    }
    // Expectation follows the packet received, so one loss counts once: if 5 was expected and 7
    // comes, that is one gap and 8 is next. The cast wraps 255 to 0.
    m_ExpectedCounter = static_cast<uint8_t>(packet.Counter + 1);
    uint8_t marker = m_PacketInBurst == SIM_MARKER_PACKET ? SIM_BURST_MARKER : 0;
    if (packet.Marker != marker || packet.Reserved != 0) {
        ++m_Counters.MarkerErrors;
    }
    for (size_t f = 0; f < packet.FrameCount; ++f) {
        SIM_CAPTURED_FRAME frame;
        std::memcpy(frame.Codes, packet.Codes[f], sizeof(frame.Codes));
        // A placeholder; EmitFrame sets the real run index when the frame is played.
        frame.Run = 0;
        m_Fifo.push_back(frame);
    }
    m_Counters.FramesReceived += packet.FrameCount;
    m_LastPacketNs = nowNs;

    size_t index = m_PacketInBurst;
    m_PacketInBurst = (m_PacketInBurst + 1) % SIM_PACKETS_PER_BURST;
    bool burstDone = m_PacketInBurst == 0;
    if (burstDone) {
        ++m_Counters.Bursts;
        ++m_RunBursts;
        // Requests start only after a first whole burst, which the host sends on its own.
        m_PrimedOnce = true;
    }
    // index was saved before the position moved on, so 24 is the 25th packet of its burst.
    // Returning here keeps this packet from starting playback.
    if ((m_Faults & SIM_FAULT_UNPLUG_MID_BURST) && m_RunBursts == m_UnplugBurst && index == 24) {
        m_Action.Kind = SIM_ACTION_UNPLUG;
        return;
    }
    // Also ends a stall: after an underrun the outputs wait for a burst to be complete, or for as
    // many frames as a burst holds, not just for the next packet.
    if (!m_Playing && (burstDone || m_Fifo.size() >= FramesPerBurst())) {
        StartPlaying(nowNs);
    }
}

void CSimDevice::OnFirmware(const SIM_COMMAND& command)
{
    if (command.Kind == SIM_CMD_FW_ENTER) {
        m_Programming = true;
        return;
    }
    if (!m_Programming) {
        return; // the boot loader is not running: nothing to answer
    }
    if (command.Kind == SIM_CMD_FW_UPDATE) {
        // Leaving programming mode makes later block commands go unanswered until the host enters
        // it again. A running output ends without a status, as the device is about to leave the
        // bus.
        m_Programming = false;
        ++m_Counters.FirmwareUpdates;
        if (m_Streaming) {
            FinishStop(false);
        }
        m_Action.Kind =
            (m_Faults & SIM_FAULT_NO_RETURN) ? SIM_ACTION_UNPLUG : SIM_ACTION_REENUMERATE;
        m_Action.DelayMs = m_ReturnMs;
        m_Action.PortNumber = m_ReturnPort;
        return;
    }
    SIM_FW_PACKET packet;
    if (!SimParseFwPacket(command.Bytes, command.Length, &packet)) {
        return;
    }
    // The address is widened before the addition so that the sum cannot wrap in a narrower type
    // and slip under the limit.
    size_t end = static_cast<size_t>(packet.Address) + SIM_FW_BLOCK_SIZE;
    if (end > kFirmwareSpace) {
        return;
    }
    // The image grows on demand, for reads too, so a block that was never written reads as 0xFF.
    // The block pointer is taken after the resize, which may move the data.
    if (m_Image.size() < end) {
        m_Image.resize(end, 0xFF); // erased flash
    }
    uint8_t* block = m_Image.data() + packet.Address;
    if (packet.IsWrite) {
        std::memcpy(block, packet.Data, SIM_FW_BLOCK_SIZE);
        ++m_Counters.FirmwareBlocksWritten;
    } else {
        ++m_Counters.FirmwareBlocksRead;
    }
    uint8_t answer[SIM_FW_PACKET_SIZE];
    std::memcpy(answer, command.Bytes, 8);
    // Reads and writes share one answer form: the command's first 8 bytes, then the block as the
    // image now holds it. For a write this shows what was stored.
    std::memcpy(answer + 8, block, SIM_FW_BLOCK_SIZE);
    if (!packet.IsWrite && (m_Faults & SIM_FAULT_BAD_READBACK)) {
        // Flips one bit in the answer only; the image keeps the right data.
        answer[8] ^= 0x01;
    }
    Send(answer, sizeof(answer));
}

int64_t CSimDevice::FrameDueNs(uint64_t frame) const
{
    // ticks of the 6 MHz timer per frame: frame k is due k x ticks / 6 us after the base.
    // Rounded up, so that FramesDue() counts the frame at its due time.
    return m_PlayBaseNs + static_cast<int64_t>((frame * m_Ticks * 1000 + 5) / 6);
}

uint64_t CSimDevice::FramesDue(int64_t nowNs) const
{
    if (nowNs < m_PlayBaseNs || m_Ticks == 0) {
        return 0;
    }
    // The added 1 is frame 0, which is due at the base time itself.
    return static_cast<uint64_t>(nowNs - m_PlayBaseNs) * 6 / (static_cast<uint64_t>(m_Ticks) * 1000) + 1;
}

void CSimDevice::StartPlaying(int64_t nowNs)
{
    if (m_Stalled) {
        // The stall began when the missing frame was due, not when a tick noticed it, so late
        // ticks do not shorten the reported time.
        int64_t stall = nowNs - m_StallStartNs;
        m_StallTotalNs += stall;
        m_Stalled = false;
        uint8_t report[3];
        SimBuildDelayReport(static_cast<uint64_t>(stall / kMs), report);
        SendNotification(report, sizeof(report), 2);
        ++m_Counters.DelayReports;
        // Computed from the report's own bytes, so it shows what the host was told, in steps of 5
        // ms: bytes 1 and 20 mean (100 + 20) x 5 = 600 ms.
        m_Counters.LastDelayReportMs = (static_cast<uint64_t>(report[1]) * 100 + report[2]) * 5;
    }
    m_Playing = true;
    // A new base after each stall keeps the frames from being played in a rush to catch up with
    // the lost time. Frame 0 is due at once, and the Play call below emits it.
    m_PlayBaseNs = nowNs;
    m_FramesSinceBase = 0;
    Play(nowNs);
}

void CSimDevice::Play(int64_t nowNs)
{
    if (!m_Streaming || !m_Playing) {
        return;
    }
    uint64_t due = FramesDue(nowNs);
    // A late tick plays all the frames that have become due, so the rate holds on average even
    // when ticks are irregular.
    while (m_FramesSinceBase < due) {
        if (m_Fifo.empty()) {
            // The stop is answered when the frame after the last one would be due, so the last
            // frame lasts its full period. An empty FIFO is then the planned end and no underrun.
            if (m_StopPending) {
                FinishStop(true);
                return;
            }
            // The frame is due and there is none: the outputs hold the last
            // value until data comes again.
            m_Playing = false;
            m_Stalled = true;
            m_StallStartNs = FrameDueNs(m_FramesSinceBase);
            ++m_Counters.Underruns;
            ++m_RunUnderruns;
            return;
        }
        SIM_CAPTURED_FRAME frame = m_Fifo.front();
        m_Fifo.pop_front();
        EmitFrame(frame, nowNs);
        ++m_FramesSinceBase;
    }
}

void CSimDevice::EmitFrame(const SIM_CAPTURED_FRAME& frame, int64_t nowNs)
{
    // These are the times of the tick that played the frame, not its due time, so the measured
    // rate includes the jitter of the ticks.
    if (m_Counters.RunFramesPlayed == 0) {
        m_FirstFrameNs = nowNs;
    }
    m_LastFrameNs = nowNs;
    ++m_Counters.RunFramesPlayed;
    ++m_Counters.FramesPlayed;
    // The limit covers all runs together. Further frames are still played and counted; they are
    // just not stored.
    if (m_Capture.Frames.size() >= m_CaptureLimit) {
        ++m_Counters.CaptureDropped;
        return;
    }
    if (m_CaptureRun < 0) {
        SIM_RUN_INFO run;
        run.Reload = m_Reload;
        run.TicksPerFrame = m_Ticks;
        run.Rate = SimFrameRate(m_Ticks);
        run.Range = m_Range;
        run.DacBits = m_DacBits;
        // Frames are appended in playing order, so each run's frames lie together from this index
        // on.
        run.FirstFrame = m_Capture.Frames.size();
        run.FrameCount = 0;
        m_Capture.Runs.push_back(run);
        m_CaptureRun = static_cast<long>(m_Capture.Runs.size() - 1);
    }
    SIM_CAPTURED_FRAME played = frame;
    played.Run = static_cast<uint32_t>(m_CaptureRun);
    m_Capture.Frames.push_back(played);
    ++m_Capture.Runs[static_cast<size_t>(m_CaptureRun)].FrameCount;
}

// Ends a run for a stop command, a close, a new start, an update or an unplugging; answer is true
// only for a stop command. The status must be filled in before the state below is cleared. Packets
// still in the input afterwards count as stray.
void CSimDevice::FinishStop(bool answer)
{
    SIM_STATUS_INFO info;
    info.WasStreaming = m_Streaming;
    info.HadUnderrun = m_RunUnderruns > 0;
    info.HadCounterGap = m_RunGaps > 0;
    info.FramesPlayed = m_Streaming ? m_Counters.RunFramesPlayed : 0;
    info.Underruns = m_RunUnderruns;
    info.CounterGaps = m_RunGaps;
    info.NextCounter = m_ExpectedCounter;
    info.FramesDiscarded = m_Fifo.size();
    m_Counters.FramesDiscarded += m_Fifo.size();
    m_Fifo.clear();
    m_Streaming = false;
    m_Playing = false;
    m_Stalled = false;
    m_StopPending = false;
    m_RequestOutstanding = false;
    if (answer) {
        uint8_t status[SIM_STATUS_SIZE];
        SimBuildStatus(info, status);
        SendNotification(status, sizeof(status), 6);
        ++m_Counters.StopsAnswered;
    }
}

void CSimDevice::MaybeRequest(int64_t nowNs)
{
    // A request goes out only between bursts and not while a stop is draining, when more data
    // would prolong the output.
    if (!m_Streaming || m_StopPending || !m_PrimedOnce || m_RequestOutstanding ||
        m_PacketInBurst != 0) {
        return;
    }
    if ((m_Faults & SIM_FAULT_STALL) || ((m_Faults & SIM_FAULT_STALL_AFTER_STOP) && m_StopsSeen > 0)) {
        return;
    }
    // One request at a time, only when a whole burst fits, and only once the
    // host has been quiet for a moment: right after an output start it may
    // send a second burst unasked.
    if (m_Fifo.size() + FramesPerBurst() > m_FifoCapacity ||
        nowNs - m_LastPacketNs < kRequestSettleNs) {
        return;
    }
    uint8_t request[2];
    // The sequence number runs on across runs; an output start does not reset it.
    SimBuildRequest(m_RequestSequence++, request);
    SendNotification(request, sizeof(request), 1);
    if (m_Faults & SIM_FAULT_GARBAGE_NOTIFY) {
        Send(kGarbage, sizeof(kGarbage));
    }
    // Stays set until the first packet of a burst arrives or the run ends; a request is not
    // repeated if the host does not answer.
    m_RequestOutstanding = true;
    m_RequestNs = nowNs;
    ++m_Counters.Requests;
}

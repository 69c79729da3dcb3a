// The rules of an output run as a state machine: when the play thread writes
// a burst, a burst of the held last frame or the stop command, when it gives
// up on the device, and which reports the output-signal thread queues on each
// tick of its 20 ms timer, how far the device has fallen behind and when it
// has stalled.
//
// It does no I/O, takes no lock, reads no clock and no process-wide state:
// the threads hand it their events (a request from the device, a burst
// written, a poll without a request, a stop, a timer tick) with the current
// time on the wait clock (WaitClockNowNs, ns), and carry out what it returns.
// So the rules run the same in a unit test with a made-up clock as behind the
// play and output-signal threads (engine/play.h, engine/report.h).
//
// Not thread-safe: its owner calls it under one lock (RunStateLock,
// engine/play.h).
#pragma once

#include <cstdint>
#include <vector>

// How long the play thread waits for the device's next request after a stop
// request before it gives up on the device, sends "S" and ends. Bounds
// StopOutput, a new load and PULXFree on a device that has stalled.
constexpr unsigned int kStopRequestWaitMs = 2000;

// How long the reports may stand at the last frame the device has taken,
// after the device, by its own clock, has played the last burst it was sent
// (it asks for nothing more), before the run is ended as stalled: the
// output-signal thread queues the final report (bEnd, before the record's
// end) and the play thread sends "S" at once. A run on a device that stops
// asking ends about this long after the device's buffer has run dry.
constexpr unsigned int kDeviceStallLimitMs = 2000;

// While the device is behind, the delay callback hears how far (ms) each
// time it has fallen this much further behind.
constexpr unsigned int kDeviceBehindNoticeMs = 500;

// What the run's source is, as the run sees it; fixed for the run.
struct RUN_PARAMETERS {
    uint32_t Rate;        // g_nSampleRate: reports per second
    uint32_t FrameRate;   // output frames per second (kNordavikClock for WT_NORDAVIK, else Rate)
    uint64_t SampleCount; // g_nSampleCount
    bool Periodic;        // a periodic generator: reported endlessly
    uint64_t ReportStart; // first sample reported (startSecond x Rate)
    double ExactRate;     // reports per second when not whole (257.5, FrameRate its whole part); 0: Rate
};

// What the play thread does next.
enum PLAY_ACTION {
    PLAY_WAIT = 0,    // nothing: wait for the device's next request
    PLAY_WRITE_BURST, // build the next burst and write it, then OnBurstWritten
    PLAY_SEND_STOP,   // write the stop command ("S"): the play has ended
    PLAY_END,         // the play has ended (the device has stalled, gone, or a burst fell short)
};

struct PLAY_STEP {
    PLAY_ACTION Action;
    bool Held; // PLAY_WRITE_BURST: the record has ended, the burst holds its last frame
};

// A burst that the play thread has written.
struct BURST_WRITTEN {
    int Written;          // bytes written (kBurstSize when in full)
    uint64_t NewFrames;   // frames in it that carried a sample for the first time
    int FramesPerPacket;  // 5 (12-bit) or 3 (16-bit)
    bool RecordEnded;     // the record ended in this burst
};

// One report for the output-signal thread to queue.
struct RUN_REPORT {
    double Time;       // fTime
    double Position;   // fPosition
    uint64_t Sample;   // the sample whose values it shows (PrepareSignalData)
    bool Values;       // false: twelve zeros
    bool Noise;        // add the noise that frame NoiseFrame carried (PlayedNoise)
    uint64_t NoiseFrame;
    bool End;          // bEnd
};

// How the reports go on after a tick.
enum REPORT_STATE {
    REPORTS_GO_ON = 0,
    REPORTS_REACHED_END, // the last report queued has bEnd: the record's end
    REPORTS_STALLED,     // the device has stalled: FinalReport ends the run
};

struct REPORT_TICK {
    REPORT_STATE State;
    int DelayMs; // >= 0: the delay callback hears that the device is this far behind; -1 nothing
};

class CRunState {
public:
    // A new run: the play is waiting for its first burst, nothing is taken,
    // nothing reported.
    void Start(const RUN_PARAMETERS& parameters);

    // ---- the play thread ----

    // The first burst of the run is due (the synchronisation signal, if
    // any, has been set): always a burst of the record.
    PLAY_STEP OnPlayStart();
    // The device asked for the next burst: every burst written but the last
    // has left its FIFO, and its frames count as taken. While stopping: the
    // stop command. Otherwise the next burst: of the record while it flows,
    // of its held last frame once it has ended.
    PLAY_STEP OnRequest();
    // A burst has been written. Its new frames count as taken only once the
    // device's next request or delay notice shows that the burst after it
    // has arrived (what the operating system accepted may not have reached
    // the device). PLAY_WAIT when it went out in full, else PLAY_END.
    PLAY_STEP OnBurstWritten(const BURST_WRITTEN& burst);
    // The device told a delay (it plays again after its FIFO ran dry): as a
    // request, every burst written but the last has left its FIFO.
    void OnDelayNotice();
    // The play thread has seen the stop request after a burst: the run ends
    // at the device's next request, or kStopRequestWaitMs from now at the
    // latest. Once per run; later calls change nothing.
    void OnStop(int64_t nowNs);
    // The play thread's poll found no request. stopRequested: the run's stop
    // event is set; connected: a port is open. PLAY_END when a stop is
    // requested and the device has stalled, has gone, or has not asked
    // within kStopRequestWaitMs of the stop; the first poll that sees the
    // stop starts that wait.
    PLAY_STEP OnPoll(int64_t nowNs, bool stopRequested, bool connected);

    bool Stopping() const { return m_Stopping; }
    // Frames of new samples that the device has played, as its requests and
    // delay notices show (output frames).
    uint64_t FramesTaken() const { return m_FramesTaken; }
    // Bursts of the held last frame written after the record ended.
    int HeldBursts() const { return m_HeldBursts; }

    // ---- the output-signal thread ----

    // Nothing to report but the end (no rate, or a buffer record without
    // samples): FinalReport gives that one report.
    bool NothingToReport() const;
    // One timer tick at nowNs; loop is the loop switch now. Appends to out
    // the reports of the tick: about Rate / 50 (exactly Rate in 50 ticks; a
    // fractional ExactRate accumulates, 515 in 100 ticks at 257.5),
    // but none of a sample whose frame the device has not taken, the end
    // only once it has taken the whole record; with loop on the record
    // starts again at the start position instead of ending. Samples held
    // back are not caught up later. Each time the device has fallen another
    // kDeviceBehindNoticeMs behind, and once more when it stalls, DelayMs
    // says by how much in all; once the reports have stood kDeviceStallLimitMs
    // at the same frame taken, the state is REPORTS_STALLED (and the play
    // ends at its next poll after a stop).
    REPORT_TICK OnReportTick(int64_t nowNs, bool loop, std::vector<RUN_REPORT>& out);
    // The run's last report when the reports end before the record's end (a
    // stop, a stall, nothing to report): bEnd, the time of the next report,
    // the values of the next unreported sample (and the noise its frame
    // carried, once the device has taken it), its position in the record (the
    // record's duration at its end).
    RUN_REPORT FinalReport() const;

    bool ReportsReachedEnd() const { return m_ReportsReachedEnd; }
    bool DeviceStalled() const { return m_DeviceStalled; }

private:
    double ReportRate() const;
    uint64_t Reportable(uint64_t taken) const;
    void ConfirmPlayed();
    int UpdateLag(uint64_t withheld, uint64_t taken, int64_t nowNs, bool* stalled);

    RUN_PARAMETERS m_Parameters{};

    // The play.
    bool m_Flowing = true;
    bool m_Stopping = false;
    int64_t m_StopDeadlineNs = 0;
    int m_HeldBursts = 0;
    bool m_HeldBurst = false; // the burst being written holds the last frame
    uint64_t m_FramesTaken = 0;      // shown played
    uint64_t m_FramesBeforeLast = 0; // written before the last burst, not yet shown played
    uint64_t m_FramesInLast = 0;     // in the last burst written
    uint64_t m_BurstFrames = 0;      // frames in a burst


    // The reports.
    uint64_t m_Next = 0;      // the next sample to report (p)
    uint64_t m_Reported = 0;  // reports queued (c)
    int64_t m_Tick = 0;       // tick number, 0 then 1..50 cyclically
    int64_t m_Ticks = 0;      // ticks so far (a fractional rate's reports follow it)
    uint64_t m_TakenAtTick = 0;
    bool m_ReportsReachedEnd = false;
    bool m_DeviceStalled = false;

    // How far the device has fallen behind the host's clock.
    uint64_t m_Withheld = 0;    // samples held back in all
    bool m_Standing = false;    // the reports stand at the device's last frame
    uint64_t m_StandingAt = 0;  // frames taken while they stand
    int64_t m_StandingSinceNs = 0;
    uint64_t m_NextNoticeMs = 0;
    uint64_t m_NoticedMs = 0;
};

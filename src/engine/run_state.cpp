// The rules of an output run: the play's stop, natural end and held bursts,
// the reports' pacing, the device's lag and stall.
#include "engine/run_state.h"

#include <climits>
#include <cmath>

#include "protocol/stream.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kTicksPerSecond = 50; // of the 20 ms report timer

// Samples reported on tick a (0 on the first tick, then 1..50 cyclically):
// trunc(a x d) - trunc((a - 1) x d) with d = rate / 50, in integers, so that
// 50 ticks report exactly rate samples.
uint64_t SamplesOnTick(uint32_t rate, int64_t a)
{
    int64_t r = static_cast<int64_t>(rate);
    int64_t k = a * r / kTicksPerSecond - (a - 1) * r / kTicksPerSecond;
    return k > 0 ? static_cast<uint64_t>(k) : 0;
}

// The same for a fractional rate on the n-th tick of the run (0 the first):
// floor(n x d) - floor((n - 1) x d), and floor(d) on the first, so that the
// fraction accumulates: 515 samples in 100 ticks at 257.5.
uint64_t FractionalSamplesOnTick(double rate, int64_t n)
{
    const double d = rate / static_cast<double>(kTicksPerSecond);
    if (n == 0) {
        return static_cast<uint64_t>(std::floor(d));
    }
    const double k = std::floor(static_cast<double>(n) * rate / kTicksPerSecond) -
                     std::floor(static_cast<double>(n - 1) * rate / kTicksPerSecond);
    return k > 0.0 ? static_cast<uint64_t>(k) : 0;
}

} // namespace

double CRunState::ReportRate() const
{
    return m_Parameters.ExactRate > 0.0 ? m_Parameters.ExactRate : static_cast<double>(m_Parameters.Rate);
}

void CRunState::Start(const RUN_PARAMETERS& parameters)
{
    *this = CRunState();
    m_Parameters = parameters;
    m_Next = parameters.ReportStart;
    m_NextNoticeMs = kDeviceBehindNoticeMs;
}

// ---- the play ----------------------------------------------------------------------

PLAY_STEP CRunState::OnPlayStart()
{
    m_HeldBurst = false;
    return PLAY_STEP{PLAY_WRITE_BURST, false};
}

PLAY_STEP CRunState::OnRequest()
{
    ConfirmPlayed();
    // The stop command discards what the device's FIFO holds. At the
    // record's end that is only the held frame: the reports reach the end
    // once a request has shown the record's last burst played, which comes
    // after a burst of the held frame.
    if (m_Stopping) {
        return PLAY_STEP{PLAY_SEND_STOP, false};
    }
    // After the record's end the device is fed the held frame until the
    // reports, which follow the device, have reached the end too.
    m_HeldBurst = !m_Flowing;
    if (m_HeldBurst) {
        ++m_HeldBursts;
    }
    return PLAY_STEP{PLAY_WRITE_BURST, m_HeldBurst};
}

void CRunState::OnDelayNotice()
{
    ConfirmPlayed();
}

// The device asks for a burst once one fits in its FIFO of two, and tells a
// delay once it plays again after its FIFO ran dry: either way every burst
// but the last one it was sent has left its FIFO.
void CRunState::ConfirmPlayed()
{
    m_FramesTaken += m_FramesBeforeLast;
    m_FramesBeforeLast = 0;
}

PLAY_STEP CRunState::OnBurstWritten(const BURST_WRITTEN& burst)
{
    // What the operating system accepted is not yet played: the frames count
    // once the device's next request (or delay notice) shows that the burst
    // after them has arrived. A burst that fell short ends the play, and the
    // device never shows what it took of it.
    m_FramesBeforeLast += m_FramesInLast;
    m_FramesInLast = m_HeldBurst || burst.Written < kBurstSize ? 0 : burst.NewFrames;
    if (burst.FramesPerPacket > 0) {
        m_BurstFrames = static_cast<uint64_t>(burst.FramesPerPacket) * kPacketsPerBurst;
    }
    if (burst.RecordEnded) {
        m_Flowing = false;
    }
    return PLAY_STEP{burst.Written == kBurstSize ? PLAY_WAIT : PLAY_END, false};
}

void CRunState::OnStop(int64_t nowNs)
{
    if (m_Stopping) {
        return;
    }
    m_Stopping = true; // the run ends at the device's next request
    m_StopDeadlineNs = nowNs + static_cast<int64_t>(kStopRequestWaitMs) * kNsPerMs;
}

PLAY_STEP CRunState::OnPoll(int64_t nowNs, bool stopRequested, bool connected)
{
    if (!stopRequested) {
        return PLAY_STEP{PLAY_WAIT, false};
    }
    // A device that has stalled asks for nothing: "S" goes out at once.
    if (m_DeviceStalled) {
        return PLAY_STEP{PLAY_END, false};
    }
    if (!m_Stopping) {
        OnStop(nowNs);
        return PLAY_STEP{PLAY_WAIT, false};
    }
    // A device that is gone or has stopped asking is not waited for.
    if (!connected || nowNs >= m_StopDeadlineNs) {
        return PLAY_STEP{PLAY_END, false};
    }
    return PLAY_STEP{PLAY_WAIT, false};
}

// ---- the reports -------------------------------------------------------------------

bool CRunState::NothingToReport() const
{
    return m_Parameters.Rate == 0 || (!m_Parameters.Periodic && m_Parameters.SampleCount == 0);
}

// Reports that may be made when the device has taken taken output frames:
// those of the samples whose time has begun in a frame taken.
uint64_t CRunState::Reportable(uint64_t taken) const
{
    const uint32_t rate = m_Parameters.Rate;
    const uint32_t frameRate = m_Parameters.FrameRate;
    if (frameRate == rate || frameRate == 0) {
        return taken;
    }
    return (taken * rate + frameRate - 1) / frameRate;
}

REPORT_TICK CRunState::OnReportTick(int64_t nowNs, bool loop, std::vector<RUN_REPORT>& out)
{
    REPORT_TICK result{REPORTS_GO_ON, -1};
    if (NothingToReport() || m_ReportsReachedEnd || m_DeviceStalled) {
        return result;
    }
    const double rate = ReportRate();
    const uint64_t count = m_Parameters.SampleCount;
    const bool periodic = m_Parameters.Periodic;
    const uint64_t k = m_Parameters.ExactRate > 0.0 ? FractionalSamplesOnTick(rate, m_Ticks)
                                                    : SamplesOnTick(m_Parameters.Rate, m_Tick);
    m_Tick = (m_Tick % kTicksPerSecond) + 1;
    ++m_Ticks;
    const uint64_t taken = m_FramesTaken;
    m_TakenAtTick = taken;
    const uint64_t reportable = Reportable(taken);
    bool ended = false;
    uint64_t i = 0;
    for (; i < k; ++i) {
        RUN_REPORT report{};
        report.Time = static_cast<double>(m_Reported) / rate;
        const uint64_t r = periodic ? m_Next : m_Next % count;
        const bool sample = periodic || m_Next == 0 || r != 0;
        const bool restart = !sample && loop;
        // A sample is reported once the device has taken its frame, the end
        // once it has taken the whole record.
        if ((sample || restart) ? m_Reported >= reportable : m_Reported > reportable) {
            break;
        }
        if (sample) {
            report.Position = static_cast<double>(r) / rate;
            report.Sample = m_Next;
            report.Values = true;
        } else if (restart) {
            // The record starts again at the start position; its report
            // shows where in the record that is.
            m_Next = m_Parameters.ReportStart;
            report.Position = static_cast<double>(m_Next % count) / rate;
            report.Sample = m_Next;
            report.Values = true;
        } else {
            report.Position = static_cast<double>(count) / rate;
            report.End = true; // the frame stays zero
            ended = true;
        }
        report.Noise = !ended;
        report.NoiseFrame = m_Reported;
        out.push_back(report);
        ++m_Reported;
        ++m_Next;
        if (ended) {
            break;
        }
    }
    if (ended) {
        m_ReportsReachedEnd = true;
        result.State = REPORTS_REACHED_END;
    }
    bool stalled = false;
    result.DelayMs = UpdateLag(ended ? 0 : k - i, taken, nowNs, &stalled);
    if (stalled) {
        m_DeviceStalled = true;
        result.State = REPORTS_STALLED;
    }
    return result;
}

// After a tick: withheld samples of the tick could not be reported, the
// reports standing at taken frames. The delay to tell each time the device
// has fallen another kDeviceBehindNoticeMs behind, and once more when it has
// stalled (else -1); *stalled once the reports have stood still for
// kDeviceStallLimitMs after the device, by its own clock, has played the
// burst it was sent last.
//
// A frame counts only once the device has asked for the burst after the
// next one, so the reports wait about a burst for the first frames and from
// then on may stand as long again when a request comes a little late: the
// first burst's worth of samples held back is that wait, not the device
// falling behind.
int CRunState::UpdateLag(uint64_t withheld, uint64_t taken, int64_t nowNs, bool* stalled)
{
    *stalled = false;
    if (withheld == 0) {
        m_Standing = false;
        return -1;
    }
    if (!m_Standing || taken != m_StandingAt) {
        m_Standing = true;
        m_StandingAt = taken;
        m_StandingSinceNs = nowNs;
    }
    m_Withheld += withheld;
    const double exact = m_Parameters.ExactRate;
    const uint64_t rate = m_Parameters.Rate;
    const uint32_t frameRate = m_Parameters.FrameRate != 0 ? m_Parameters.FrameRate : m_Parameters.Rate;
    const int64_t burstNs = exact > 0.0      ? static_cast<int64_t>(static_cast<double>(m_BurstFrames) * 1e9 / exact)
                            : frameRate != 0 ? static_cast<int64_t>(m_BurstFrames * 1000000000ull / frameRate)
                                             : 0;
    *stalled = nowNs - m_StandingSinceNs >= static_cast<int64_t>(kDeviceStallLimitMs) * kNsPerMs + burstNs;
    const uint64_t wait = Reportable(m_BurstFrames);
    const uint64_t behind = m_Withheld > wait ? m_Withheld - wait : 0;
    const uint64_t behindMs = exact > 0.0 ? static_cast<uint64_t>(static_cast<double>(behind) * 1000.0 / exact)
                              : rate != 0 ? behind * 1000 / rate
                                          : 0;
    if (behindMs < m_NextNoticeMs && !(*stalled && behindMs > m_NoticedMs)) {
        return -1;
    }
    m_NoticedMs = behindMs;
    while (m_NextNoticeMs <= behindMs) {
        m_NextNoticeMs += kDeviceBehindNoticeMs;
    }
    return behindMs > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(behindMs);
}

RUN_REPORT CRunState::FinalReport() const
{
    RUN_REPORT report{};
    report.End = true;
    if (NothingToReport()) {
        return report; // time 0, position 0, twelve zeros
    }
    const double rate = ReportRate();
    const uint64_t count = m_Parameters.SampleCount;
    const uint64_t p = m_Next;
    report.Time = static_cast<double>(m_Reported) / rate;
    uint64_t shown = p;
    if (!m_Parameters.Periodic && p != 0 && count != 0 && p % count == 0) {
        shown = count;
    }
    report.Position = p == 0 ? 0.0 : static_cast<double>(shown) / rate;
    report.Sample = p;
    report.Values = true;
    // The noise of the next unreported sample is known once its frame is taken.
    report.Noise = m_Reported < Reportable(m_TakenAtTick);
    report.NoiseFrame = m_Reported;
    return report;
}

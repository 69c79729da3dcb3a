// The output-signal thread, the report queue's producers and the dispatcher.
#include "engine/report.h"

#include <atomic>
#include <vector>

#include "engine/buffers.h"
#include "engine/dac.h"
#include "engine/frame_prep.h"
#include "engine/play.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/deadline.h"
#include "platform/persistent.h"
#include "platform/thread.h"

uint64_t g_nReportStartPosition = 0;
std::atomic<bool> g_bReportsReachedEnd{false};
std::atomic<uint64_t> g_nFramesTaken{0};
std::atomic<bool> g_bDeviceStalled{false};

namespace {

constexpr unsigned int kReportPeriodMs = 20;
constexpr unsigned int kTicksPerSecond = 1000 / kReportPeriodMs; // 50
// A tick that has not come within this time is looked for again; the stop
// event is looked at every time.
constexpr unsigned int kTickWaitMs = kReportPeriodMs + 5;
// How long the unload waits for a callback in progress before it leaves the
// dispatcher running.
constexpr unsigned int kDispatcherEndWaitMs = 2000;

// Bumped under g_OutputCriticalSection whenever undelivered reports are
// dropped; the dispatcher hands over a report it has taken out only while
// the count is what it was when it took it.
uint64_t g_nReportGeneration = 0;

std::atomic<bool> g_bStopDispatcher{false};
thread_local bool t_bDispatcherThread = false;

struct DispatcherEndedEventTag;

CManualResetEvent& DispatcherEndedEvent()
{
    return Persistent<DispatcherEndedEventTag, CManualResetEvent>();
}

std::atomic<int32_t> g_nPlayedNoise[kPlayedNoiseFrames];

// The final report of a run that did not reach its end: the values of the
// next unreported sample p (noise: what its frame carries, mV). A stop drops
// the reports still queued, so that the final one goes out at once; a stall
// keeps them (they were played).
void QueueFinalReport(uint64_t p, uint64_t c, uint32_t rate, uint64_t count, bool periodic, double noise,
                      bool dropQueued)
{
    OUTPUT_SIGNAL_DATA report{};
    report.fTime = static_cast<double>(c) / rate;
    uint64_t shown = p;
    if (!periodic && p != 0 && count != 0 && p % count == 0)
        shown = count;
    report.fPosition = p == 0 ? 0.0 : static_cast<double>(shown) / rate;
    PrepareSignalData(p, report.fSignal);
    AddPlayedNoise(noise, report.fSignal);
    report.bEnd = true;
    g_bIsOutputting.store(0);
    CAutoCriticalSection lock(g_OutputCriticalSection);
    if (dropQueued) {
        g_vecOutputSignalData.clear();
        ++g_nReportGeneration;
    }
    g_vecOutputSignalData.push_back(report);
    g_hOutputDataEvent.SetEvent();
}

// How far the device has fallen behind the host's clock: the samples whose
// reports were held back because the device had not taken them, and since
// when the reports have stood still at the device's last frame.
class CDeviceLag {
public:
    explicit CDeviceLag(uint32_t rate) : m_rate(rate) {}

    // After a tick: withheld samples of the tick could not be reported, the
    // reports standing at taken frames. Calls the delay callback each time
    // the device has fallen another kDeviceBehindNoticeMs behind, and once
    // more when it has stalled. true when the reports have stood still for
    // kDeviceStallLimitMs.
    bool Update(uint64_t withheld, uint64_t taken)
    {
        if (withheld == 0) {
            m_standing = false;
            return false;
        }
        const int64_t now = WaitClockNowNs();
        if (!m_standing || taken != m_standingAt) {
            m_standing = true;
            m_standingAt = taken;
            m_sinceNs = now;
        }
        m_behind += withheld;
        const bool stalled = now - m_sinceNs >= static_cast<int64_t>(kDeviceStallLimitMs) * 1000000;
        const uint64_t behindMs = BehindMs();
        if (behindMs >= m_nextNoticeMs || (stalled && behindMs > m_noticedMs)) {
            Notify(behindMs);
            while (m_nextNoticeMs <= behindMs)
                m_nextNoticeMs += kDeviceBehindNoticeMs;
        }
        return stalled;
    }

private:
    uint64_t BehindMs() const { return m_rate != 0 ? m_behind * 1000 / m_rate : 0; }

    void Notify(uint64_t behindMs)
    {
        m_noticedMs = behindMs;
        PULX_DELAY_CALLBACK cb = g_OutputDelayCB.load();
        if (cb != nullptr)
            cb(behindMs > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(behindMs));
    }

    uint32_t m_rate;
    uint64_t m_behind = 0;       // samples held back in all
    bool m_standing = false;     // the reports stand at the device's last frame
    uint64_t m_standingAt = 0;   // frames taken while they stand
    int64_t m_sinceNs = 0;
    uint64_t m_nextNoticeMs = kDeviceBehindNoticeMs;
    uint64_t m_noticedMs = 0;
};

// Reports that may be made when the device has taken taken output frames
// (frameRate per second) of samples at rate: those of the samples whose
// time has begun in a frame taken.
uint64_t ReportableSamples(uint64_t taken, uint32_t rate, uint32_t frameRate)
{
    if (frameRate == rate || frameRate == 0)
        return taken;
    return (taken * rate + frameRate - 1) / frameRate;
}

// Waits until the play thread has sent its first burst; false when a stop
// came first.
bool WaitForPlayStart()
{
    for (;;) {
        if (g_hStopPlayEvent.WaitTimeout(0) == 0)
            return false;
        if (g_hPlayStartedEvent.WaitTimeout(kReportPeriodMs) == 0)
            return g_hStopPlayEvent.WaitTimeout(0) != 0;
    }
}

// Samples reported on tick a (0 on the first tick, then 1..50 cyclically):
// trunc(a x d) - trunc((a - 1) x d) with d = rate / 50, in integers, so that
// 50 ticks report exactly rate samples.
uint64_t SamplesOnTick(uint32_t rate, int64_t a)
{
    int64_t r = static_cast<int64_t>(rate);
    int64_t k = a * r / kTicksPerSecond - (a - 1) * r / kTicksPerSecond;
    return k > 0 ? static_cast<uint64_t>(k) : 0;
}

} // namespace

void RecordPlayedNoise(uint64_t frame, int32_t microvolts)
{
    g_nPlayedNoise[frame % kPlayedNoiseFrames].store(microvolts, std::memory_order_relaxed);
}

int32_t PlayedNoise(uint64_t frame)
{
    return g_nPlayedNoise[frame % kPlayedNoiseFrames].load(std::memory_order_relaxed);
}

void AppendOutputSignalData(double time, double position, const double values[12], bool end)
{
    OUTPUT_SIGNAL_DATA report{};
    report.fTime = time;
    report.fPosition = position;
    for (int i = 0; i < 12; ++i)
        report.fSignal[i] = values != nullptr ? values[i] : 0.0;
    report.bEnd = end;
    AppendOutputSignalBatch(&report, 1);
}

void AppendOutputSignalBatch(const OUTPUT_SIGNAL_DATA* reports, size_t count)
{
    if (reports == nullptr || count == 0)
        return;
    {
        CAutoCriticalSection lock(g_OutputCriticalSection);
        g_vecOutputSignalData.insert(g_vecOutputSignalData.end(), reports, reports + count);
    }
    g_hOutputDataEvent.SetEvent();
}

void DropUndeliveredReports(bool keepEnd)
{
    CAutoCriticalSection lock(g_OutputCriticalSection);
    std::vector<OUTPUT_SIGNAL_DATA>& queue = g_vecOutputSignalData;
    bool hadEnd = false;
    OUTPUT_SIGNAL_DATA last{};
    for (const OUTPUT_SIGNAL_DATA& report : queue) {
        if (report.bEnd) {
            hadEnd = true;
            last = report;
        }
    }
    queue.clear();
    ++g_nReportGeneration;
    if (keepEnd && hadEnd)
        queue.push_back(last);
}

void* OutputSignalThread(void*)
{
    const uint32_t rate = g_nSampleRate;
    const uint32_t frameRate = g_WaveformType == WT_NORDAVIK ? kNordavikClock : rate;
    const uint64_t count = g_nSampleCount;
    const bool periodic = IsPeriodicWaveform(g_WaveformType);
    const uint64_t start = g_nReportStartPosition;
    uint64_t p = start;
    uint64_t c = 0;
    int64_t a = 0;
    g_bIsOutputting.store(1);

    void* timer = nullptr;
    bool stopped = !WaitForPlayStart();
    if (!stopped) {
        g_hSigTimer2Event.ResetEvent(); // no tick left from an earlier run
        timer = CreateNewTimer(kReportPeriodMs, TimerSlot2());
    }
    std::vector<OUTPUT_SIGNAL_DATA> batch;
    batch.reserve(static_cast<size_t>(rate / kTicksPerSecond) + 2);
    CDeviceLag lag(rate);
    // Without a rate or samples there is nothing to report but the end.
    const bool nothing = rate == 0 || (!periodic && count == 0);
    bool ended = nothing;
    bool stalled = false;
    uint64_t taken = 0;
    while (!stopped && !ended && !stalled) {
        // Without a timer the wait's own time-out paces the reports.
        bool ticked = g_hSigTimer2Event.WaitTimeout(timer != nullptr ? kTickWaitMs : kReportPeriodMs) == 0 ||
                      timer == nullptr;
        if (g_hStopPlayEvent.WaitTimeout(0) == 0) {
            stopped = true;
            break;
        }
        if (!ticked)
            continue;
        uint64_t k = SamplesOnTick(rate, a);
        a = (a % kTicksPerSecond) + 1;
        taken = g_nFramesTaken.load(std::memory_order_acquire);
        const uint64_t reportable = ReportableSamples(taken, rate, frameRate);
        batch.clear();
        uint64_t i = 0;
        for (; i < k; ++i) {
            OUTPUT_SIGNAL_DATA report{};
            report.fTime = static_cast<double>(c) / rate;
            uint64_t r = periodic ? p : p % count;
            const bool sample = periodic || p == 0 || r != 0;
            const bool restart = !sample && g_bPlayLoop.load() != 0;
            // A sample is reported once the device has taken its frame, the
            // end once it has taken the whole record.
            if ((sample || restart) ? c >= reportable : c > reportable)
                break;
            if (sample) {
                report.fPosition = static_cast<double>(r) / rate;
                PrepareSignalData(p, report.fSignal);
            } else if (restart) {
                // The record starts again at the start position; its report
                // shows where in the record that is.
                p = start;
                report.fPosition = static_cast<double>(p % count) / rate;
                PrepareSignalData(p, report.fSignal);
            } else {
                g_bIsOutputting.store(0);
                report.fPosition = static_cast<double>(count) / rate;
                report.bEnd = true; // the frame stays zero
                ended = true;
            }
            if (!ended)
                AddPlayedNoise(PlayedNoise(c) / 1000.0, report.fSignal);
            batch.push_back(report);
            ++c;
            ++p;
            if (ended)
                break;
        }
        AppendOutputSignalBatch(batch.data(), batch.size());
        stalled = lag.Update(ended ? 0 : k - i, taken);
    }
    // The noise of the next unreported sample is known once its frame is taken.
    const double nextNoise = c < ReportableSamples(taken, rate, frameRate) ? PlayedNoise(c) / 1000.0 : 0.0;
    if (nothing) {
        OUTPUT_SIGNAL_DATA report{};
        report.bEnd = true;
        g_bIsOutputting.store(0);
        AppendOutputSignalBatch(&report, 1);
    } else if (stalled) {
        g_bDeviceStalled.store(true);
        QueueFinalReport(p, c, rate, count, periodic, nextNoise, false);
    } else if (stopped) {
        QueueFinalReport(p, c, rate, count, periodic, nextNoise, true);
    } else {
        g_bReportsReachedEnd.store(true);
    }
    g_bIsOutputting.store(0);
    DeleteTimer(TimerSlot2(), timer);
    g_hStopPlayEvent.SetEvent();
    return nullptr;
}

void* DoOutputThread(void*)
{
    t_bDispatcherThread = true;
    std::vector<OUTPUT_SIGNAL_DATA> batch;
    while (!g_bStopDispatcher.load()) {
        g_hOutputDataEvent.Wait();
        for (;;) {
            uint64_t generation;
            PULX_OUTPUT_SIGNAL_CALLBACK cb;
            {
                CAutoCriticalSection lock(g_OutputCriticalSection);
                batch.swap(g_vecOutputSignalData);
                g_vecOutputSignalData.clear();
                generation = g_nReportGeneration;
                cb = g_OutputSignalCB.load();
            }
            if (batch.empty() || g_bStopDispatcher.load())
                break;
            for (OUTPUT_SIGNAL_DATA& report : batch) {
                {
                    // A stop or a new start since the batch was taken drops the rest.
                    CAutoCriticalSection lock(g_OutputCriticalSection);
                    if (generation != g_nReportGeneration)
                        break;
                }
                if (cb != nullptr)
                    cb(report.fTime, report.fPosition, report.fSignal, report.bEnd);
            }
            batch.clear();
        }
    }
    DispatcherEndedEvent().SetEvent();
    return nullptr;
}

CAutoFreeRescource::CAutoFreeRescource()
{
    // Everything the destructor and the threads use is made first, so that
    // it is destroyed after this object (the engine's locks and events are
    // never destroyed at all).
    g_CriticalSection;
    g_OutputCriticalSection;
    g_vecOutputSignalData;
    g_hOutputDataEvent;
    g_hStopPlayEvent;
    g_hPlayStartedEvent;
    g_hSigTimer1Event;
    g_hSigTimer2Event;
    DispatcherEndedEvent();
    m_started = CreateThread(&m_thread, DoOutputThread, nullptr);
}

CAutoFreeRescource::~CAutoFreeRescource()
{
    // A run still going reads the sample buffers: end it first.
    if (!OnDispatcherThread()) {
        CAutoCriticalSection lock(g_CriticalSection);
        StopOutputOnClosing();
    }
    bool runEnded = g_hPlayThread == 0 && g_hReceiveThread == 0 && g_hOutputThread == 0;
    g_bStopDispatcher.store(true);
    g_hOutputDataEvent.SetEvent();
    // A callback that does not return in time keeps the dispatcher: it is
    // left running (it reads nothing that is released here).
    if (m_started && !OnDispatcherThread() &&
        DispatcherEndedEvent().WaitTimeout(kDispatcherEndWaitMs) == 0)
        JoinThread(m_thread);
    m_started = false;
    if (runEnded) {
        CAutoCriticalSection lock(g_CriticalSection);
        FreeECGDataBuffer();
    }
}

bool CAutoFreeRescource::OnDispatcherThread() const
{
    return t_bDispatcherThread;
}

CAutoFreeRescource& AutoFreeResource()
{
    static CAutoFreeRescource resource;
    return resource;
}

namespace {
// Constructed while the library is loaded, so that the dispatcher runs from
// then on.
CAutoFreeRescource& g_AutoFreeResourceAtLoad = AutoFreeResource();
} // namespace

// The output-signal thread, the report queue's producers and the dispatcher.
#include "engine/report.h"

#include <atomic>
#include <vector>

#include "engine/buffers.h"
#include "engine/dac.h"
#include "engine/frame_prep.h"
#include "engine/play.h"
#include "engine/play_scale.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/deadline.h"
#include "platform/persistent.h"
#include "platform/thread.h"

uint64_t g_nReportStartPosition = 0;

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

// Final reports of ended runs, each with its run's callback; under
// g_OutputCriticalSection.
struct ENDED_RUN {
    OUTPUT_SIGNAL_DATA Report;
    PULX_OUTPUT_SIGNAL_CALLBACK Callback;
};
struct EndedRunsTag;

std::vector<ENDED_RUN>& EndedRuns()
{
    return Persistent<EndedRunsTag, std::vector<ENDED_RUN>>();
}
thread_local bool t_bDispatcherThread = false;

struct DispatcherEndedEventTag;

CManualResetEvent& DispatcherEndedEvent()
{
    return Persistent<DispatcherEndedEventTag, CManualResetEvent>();
}

std::atomic<int32_t> g_nPlayedNoise[kPlayedNoiseFrames];

// The values of a report that the run's rules made: the sample's frame and
// the noise its frame carried.
OUTPUT_SIGNAL_DATA MakeReport(const RUN_REPORT& made)
{
    OUTPUT_SIGNAL_DATA report{};
    report.fTime = made.Time;
    report.fPosition = made.Position;
    if (made.Values) {
        PrepareSignalData(made.Sample, report.fSignal);
    }
    if (made.Noise) {
        AddPlayedNoise(PlayedNoise(made.NoiseFrame) / 1000.0, report.fSignal);
    }
    report.bEnd = made.End;
    return report;
}

// Queues the final report of a run that did not reach its end. A stop drops
// the reports still queued, so that the final one goes out at once; a stall
// keeps them (they were played).
void QueueFinalReport(const RUN_REPORT& made, bool dropQueued)
{
    const OUTPUT_SIGNAL_DATA report = MakeReport(made);
    g_bIsOutputting.store(0);
    CAutoCriticalSection lock(g_OutputCriticalSection);
    if (dropQueued) {
        g_vecOutputSignalData.clear();
        ++g_nReportGeneration;
    }
    g_vecOutputSignalData.push_back(report);
    g_hOutputDataEvent.SetEvent();
}

void TellDelay(int delayMs)
{
    PULX_DELAY_CALLBACK cb = g_OutputDelayCB.load();
    if (delayMs >= 0 && cb != nullptr) {
        cb(delayMs);
    }
}

// Waits until the play thread has sent its first burst; false when a stop
// came first.
bool WaitForPlayStart()
{
    for (;;) {
        if (g_hStopPlayEvent.WaitTimeout(0) == 0) {
            return false;
        }
        if (g_hPlayStartedEvent.WaitTimeout(kReportPeriodMs) == 0) {
            return g_hStopPlayEvent.WaitTimeout(0) != 0;
        }
    }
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
    for (int i = 0; i < 12; ++i) {
        report.fSignal[i] = values != nullptr ? values[i] : 0.0;
    }
    report.bEnd = end;
    AppendOutputSignalBatch(&report, 1);
}

void AppendOutputSignalBatch(const OUTPUT_SIGNAL_DATA* reports, size_t count)
{
    if (reports == nullptr || count == 0) {
        return;
    }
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
    if (keepEnd && hadEnd) {
        queue.push_back(last);
    }
}

void SetAsideFinalReport()
{
    CAutoCriticalSection lock(g_OutputCriticalSection);
    std::vector<OUTPUT_SIGNAL_DATA>& queue = g_vecOutputSignalData;
    for (size_t i = queue.size(); i-- > 0;) {
        if (queue[i].bEnd) {
            EndedRuns().push_back({queue[i], g_OutputSignalCB.load()});
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
            g_hOutputDataEvent.SetEvent();
            break;
        }
    }
}

void* OutputSignalThread(void*)
{
    const uint32_t rate = PlaySampleRate();
    g_bIsOutputting.store(1);

    void* timer = nullptr;
    bool stopped = !WaitForPlayStart();
    if (!stopped) {
        g_hSigTimer2Event.ResetEvent(); // no tick left from an earlier run
        timer = CreateNewTimer(kReportPeriodMs, TimerSlot2());
    }
    std::vector<RUN_REPORT> made;
    made.reserve(static_cast<size_t>(rate / kTicksPerSecond) + 2);
    std::vector<OUTPUT_SIGNAL_DATA> batch;
    batch.reserve(made.capacity());
    bool nothing;
    {
        CAutoCriticalSection lock(RunStateLock());
        nothing = RunState().NothingToReport();
    }
    // Without a rate or samples there is nothing to report but the end.
    REPORT_STATE state = REPORTS_GO_ON;
    while (!stopped && !nothing && state == REPORTS_GO_ON) {
        // Without a timer the wait's own time-out paces the reports.
        bool ticked = g_hSigTimer2Event.WaitTimeout(timer != nullptr ? kTickWaitMs : kReportPeriodMs) == 0 ||
                      timer == nullptr;
        if (g_hStopPlayEvent.WaitTimeout(0) == 0) {
            stopped = true;
            break;
        }
        if (!ticked) {
            continue;
        }
        made.clear();
        REPORT_TICK tick;
        {
            CAutoCriticalSection lock(RunStateLock());
            tick = RunState().OnReportTick(WaitClockNowNs(), g_bPlayLoop.load() != 0, made);
        }
        batch.clear();
        for (const RUN_REPORT& report : made) {
            batch.push_back(MakeReport(report));
        }
        state = tick.State;
        if (state == REPORTS_REACHED_END) {
            g_bIsOutputting.store(0);
        }
        AppendOutputSignalBatch(batch.data(), batch.size());
        TellDelay(tick.DelayMs);
    }
    RUN_REPORT final;
    {
        CAutoCriticalSection lock(RunStateLock());
        final = RunState().FinalReport();
    }
    if (nothing) {
        g_bIsOutputting.store(0);
        const OUTPUT_SIGNAL_DATA report = MakeReport(final);
        AppendOutputSignalBatch(&report, 1);
    } else if (state == REPORTS_STALLED) {
        QueueFinalReport(final, false);
    } else if (stopped) {
        QueueFinalReport(final, true);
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
    std::vector<ENDED_RUN> ended;
    while (!g_bStopDispatcher.load()) {
        g_hOutputDataEvent.Wait();
        for (;;) {
            // An ended run's final report goes to its own callback first.
            {
                CAutoCriticalSection lock(g_OutputCriticalSection);
                ended.swap(EndedRuns());
            }
            for (const ENDED_RUN& run : ended) {
                if (run.Callback != nullptr && !g_bStopDispatcher.load()) {
                    OUTPUT_SIGNAL_DATA report = run.Report;
                    run.Callback(report.fTime, report.fPosition, report.fSignal, report.bEnd);
                }
            }
            ended.clear();
            uint64_t generation;
            PULX_OUTPUT_SIGNAL_CALLBACK cb;
            {
                CAutoCriticalSection lock(g_OutputCriticalSection);
                batch.swap(g_vecOutputSignalData);
                g_vecOutputSignalData.clear();
                generation = g_nReportGeneration;
                cb = g_OutputSignalCB.load();
            }
            if (batch.empty() || g_bStopDispatcher.load()) {
                break;
            }
            for (OUTPUT_SIGNAL_DATA& report : batch) {
                {
                    // A stop or a new start since the batch was taken drops the rest.
                    CAutoCriticalSection lock(g_OutputCriticalSection);
                    if (generation != g_nReportGeneration) {
                        break;
                    }
                }
                if (cb != nullptr) {
                    cb(report.fTime, report.fPosition, report.fSignal, report.bEnd);
                }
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
}

bool CAutoFreeRescource::Start()
{
    CAutoCriticalSection lock(m_startLock);
    if (!m_started.load() && !g_bStopDispatcher.load()) {
        m_started.store(CreateThread(&m_thread, DoOutputThread, nullptr));
    }
    return m_started.load();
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
    if (m_started.load() && !OnDispatcherThread() &&
        DispatcherEndedEvent().WaitTimeout(kDispatcherEndWaitMs) == 0) {
        JoinThread(m_thread);
    }
    m_started.store(false);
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
// Constructed while the library is loaded, so that its destructor runs at
// unload.
CAutoFreeRescource& g_AutoFreeResourceAtLoad = AutoFreeResource();
} // namespace

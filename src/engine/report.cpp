// The output-signal thread, the report queue's producers and the dispatcher.
#include "engine/report.h"

#include <atomic>
#include <new>
#include <vector>

#include "engine/buffers.h"
#include "engine/frame_prep.h"
#include "engine/play.h"
#include "engine/record.h"
#include "engine/sync.h"
#include "platform/thread.h"

uint64_t g_nReportStartPosition = 0;
std::atomic<bool> g_bReportsReachedEnd{false};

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

CManualResetEvent& DispatcherEndedEvent()
{
    alignas(CManualResetEvent) static unsigned char storage[sizeof(CManualResetEvent)];
    static CManualResetEvent* event = new (storage) CManualResetEvent(false);
    return *event;
}

// The final report of a run that did not reach its end: the values of the
// next unreported sample p.
void QueueStopReport(uint64_t p, uint64_t c, uint32_t rate, uint64_t count, bool periodic)
{
    OUTPUT_SIGNAL_DATA report{};
    report.fTime = static_cast<double>(c) / rate;
    uint64_t shown = p;
    if (!periodic && p != 0 && count != 0 && p % count == 0)
        shown = count;
    report.fPosition = p == 0 ? 0.0 : static_cast<double>(shown) / rate;
    PrepareSignalData(p, report.fSignal);
    report.bEnd = true;
    g_bIsOutputting.store(0);
    CAutoCriticalSection lock(g_OutputCriticalSection);
    // Reports still queued at the stop are dropped; the final one goes out at once.
    g_vecOutputSignalData.clear();
    ++g_nReportGeneration;
    g_vecOutputSignalData.push_back(report);
    g_hOutputDataEvent.SetEvent();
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
    // Without a rate or samples there is nothing to report but the end.
    const bool nothing = rate == 0 || (!periodic && count == 0);
    bool ended = nothing;
    while (!stopped && !ended) {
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
        batch.clear();
        for (uint64_t i = 0; i < k; ++i) {
            OUTPUT_SIGNAL_DATA report{};
            report.fTime = static_cast<double>(c) / rate;
            uint64_t r = periodic ? p : p % count;
            if (periodic || p == 0 || r != 0) {
                report.fPosition = static_cast<double>(r) / rate;
                PrepareSignalData(p, report.fSignal);
            } else if (g_bPlayLoop.load() != 0) {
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
            batch.push_back(report);
            ++c;
            ++p;
            if (ended)
                break;
        }
        AppendOutputSignalBatch(batch.data(), batch.size());
    }
    if (nothing) {
        OUTPUT_SIGNAL_DATA report{};
        report.bEnd = true;
        g_bIsOutputting.store(0);
        AppendOutputSignalBatch(&report, 1);
    } else if (stopped) {
        QueueStopReport(p, c, rate, count, periodic);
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

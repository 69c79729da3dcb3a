// The output start, the play and receive threads, and the external
// synchronisation signal.
#include "engine/play.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "device/serial.h"
#include "engine/buffers.h"
#include "engine/dac.h"
#include "engine/frame_prep.h"
#include "engine/output.h"
#include "engine/play_scale.h"
#include "engine/record.h"
#include "engine/report.h"
#include "engine/sync.h"
#include "platform/deadline.h"
#include "platform/persistent.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "protocol/commands.h"
#include "protocol/identity.h"
#include "protocol/stream.h"

std::atomic<PULX_OUTPUT_SIGNAL_CALLBACK> g_OutputSignalCB{nullptr};
std::atomic<PULX_DELAY_CALLBACK> g_OutputDelayCB{nullptr};
std::atomic<CManualResetEvent*> g_PlaySyncEvent{nullptr};

namespace {
struct RunStateTag;
struct RunStateLockTag;
std::atomic<void (*)()> g_DeviceLostHandler{nullptr};
} // namespace

void SetDeviceLostHandler(void (*handler)())
{
    g_DeviceLostHandler.store(handler);
}

namespace {

constexpr unsigned int kStartSettleMs = 100;
constexpr unsigned int kPollMs = 10;          // receive polling, and the play thread's checks
constexpr unsigned int kSyncPollMs = 5;

// The burst buffer: built and written by the play thread only.
unsigned char g_nSendPacket[kBurstSize];

// The play position as the play thread moves it, the frame it holds once
// the record has ended, and the count of frames that carried a new sample.
struct PLAY_SOURCE {
    PLAY_PARAMETERS Parameters;
    PLAY_POSITION Position;
    bool Ended;
    int Held[8];
    uint64_t Forward;  // frames built that carried a sample for the first time
    bool NextIsNew;    // the next frame carries a sample for the first time
};
PLAY_SOURCE g_PlaySource;

void SourceGetFrame(void* context, int codes[8])
{
    PLAY_SOURCE* source = static_cast<PLAY_SOURCE*>(context);
    if (!source->Ended) {
        PrepareRawData(source->Held);
        if (source->NextIsNew) {
            RecordPlayedNoise(source->Forward, NoiseMicrovoltsAt(source->Position.NoiseCurrent));
            ++source->Forward;
            source->NextIsNew = false;
        }
    }
    std::memcpy(codes, source->Held, sizeof source->Held);
}

// Never reports the end to the burst builder: the rest of the burst then
// repeats the record's last frame instead of zero codes, which would drive
// every output to the negative end of its range. The play thread sees the
// end through Ended.
bool SourceAdvance(void* context)
{
    PLAY_SOURCE* source = static_cast<PLAY_SOURCE*>(context);
    if (source->Ended) {
        return false;
    }
    const double delayBefore = source->Position.DelayAccumulated;
    bool ended = AdvancePlayPosition(source->Parameters, g_bPlayLoop.load() != 0, source->Position);
    // A sample taken back for the clock drift (the accumulated delay gives
    // up a whole sample period) goes out once more: not a new one.
    source->NextIsNew = !(source->Position.DelayAccumulated < delayBefore);
    g_nSampleCurrent = source->Position.SampleCurrent;
    g_fDelayAccumulated = source->Position.DelayAccumulated;
    g_nNoiseCurrent = source->Position.NoiseCurrent;
    source->Ended = ended;
    return false;
}

const STREAM_FRAME_SOURCE kFrameSource = {&g_PlaySource, SourceGetFrame, SourceAdvance};

void PreparePlaySource()
{
    PLAY_SOURCE& source = g_PlaySource;
    int32_t kind = g_WaveformType;
    if (IsPeriodicWaveform(kind)) {
        source.Parameters.EndRule = PLAY_END_NEVER;
    } else if (kind == WT_NORDAVIK) {
        source.Parameters.EndRule = PLAY_END_BY_CLOCK;
    } else {
        source.Parameters.EndRule = PLAY_END_AT_COUNT;
    }
    source.Parameters.Rate = PlaySampleRate();
    source.Parameters.SampleCount = g_nSampleCount;
    source.Parameters.StartPosition = g_nStartPosition;
    source.Parameters.DelayPerSecond = g_fDelayPerSecond;
    source.Position.SampleCurrent = g_nSampleCurrent;
    source.Position.DelayAccumulated = g_fDelayAccumulated;
    source.Position.NoiseCurrent = g_nNoiseCurrent;
    source.Ended = false;
    std::memset(source.Held, 0, sizeof source.Held);
    source.Forward = 0;
    source.NextIsNew = true;
}

void HandleNotification(void*, const DEVICE_NOTIFICATION& notification)
{
    switch (notification.Kind) {
    case NOTIFY_REQUEST:
        g_hSendEvent.SetEvent();
        break;
    case NOTIFY_DELAY: {
        if (notification.DelayValue != 0) {
            // The device plays again after its FIFO ran dry: what it was
            // sent before has been played.
            CAutoCriticalSection lock(RunStateLock());
            RunState().OnDelayNotice();
        }
        PULX_DELAY_CALLBACK cb = g_OutputDelayCB.load();
        if (notification.DelayValue != 0 && cb != nullptr) {
            cb(notification.DelayValue);
        }
        break;
    }
    case NOTIFY_STATUS:
        break;
    }
}

bool IsSet(CEvent& event)
{
    return event.WaitTimeout(0) == 0;
}

// Ends the threads of a run that could not be started completely.
void AbandonRun()
{
    g_hStopPlayEvent.SetEvent();
    g_hStopReceiveEvent.SetEvent();
    g_hPlayStartedEvent.SetEvent();
    StopOutputOnClosing();
}

// The frame that begins second seconds into a run at rate frames per second:
// rate x second, rounded down when the rate is fractional.
uint64_t SecondsToFrames(double rate, int second)
{
    return static_cast<uint64_t>(std::floor(rate * static_cast<double>(second)));
}

// Whether a run may start at start (output frames) on the loaded source.
bool StartWithinRecord(uint64_t start)
{
    int32_t kind = g_WaveformType;
    if (kind >= 128) {
        return true;
    }
    if (kind == WT_NORDAVIK) {
        return static_cast<double>(start) / kNordavikClock <
               static_cast<double>(g_nSampleCount) / static_cast<double>(PlaySampleRate());
    }
    return start < g_nSampleCount;
}

} // namespace

namespace {
struct PlayStartedEventTag;
} // namespace

CManualResetEvent& PlayStartedEvent()
{
    return Persistent<PlayStartedEventTag, CManualResetEvent>();
}

CRunState& RunState() PULX_REQUIRES(RunStateLock())
{
    return Persistent<RunStateTag, CRunState>();
}

CSimpleCriticalSection& RunStateLock()
{
    return Persistent<RunStateLockTag, CSimpleCriticalSection>();
}

BURST_WRITTEN SendPacket(unsigned char& counter, bool held)
{
    const int dacBit = g_nDACBit.load();
    const uint64_t before = g_PlaySource.Forward;
    // After the end the device is kept fed with the held last frame, so
    // that it plays the record out before it is stopped.
    if (held) {
        g_PlaySource.Ended = true;
    }
    int flowing = 1;
    BuildBurst(g_nSendPacket, dacBit, counter, flowing, kFrameSource);
    BURST_WRITTEN burst{};
    burst.Written = SendBurst(g_nSendPacket);
    burst.NewFrames = g_PlaySource.Forward - before;
    burst.FramesPerPacket = FramesPerPacket(dacBit);
    burst.RecordEnded = g_PlaySource.Ended;
    return burst;
}

bool WaitExternalSynchronizationSignal()
{
    for (;;) {
        CManualResetEvent* signal = g_PlaySyncEvent.load();
        if (signal == nullptr || IsSet(*signal)) {
            return true;
        }
        if (g_hStopPlayEvent.WaitTimeout(kSyncPollMs) == 0) {
            return false;
        }
    }
}

void* PlayRawDataThread(void*)
{
    unsigned char counter = 0;
    DeviceSetTimeoutSetting(0, 2000);
    g_hSendEvent.ResetEvent();
    g_hReadEvent.ResetEvent();
    g_fDelayAccumulated = 0.0;
    PreparePlaySource();

    PLAY_STEP step{PLAY_END, false};
    if (WaitExternalSynchronizationSignal()) {
        CAutoCriticalSection lock(RunStateLock());
        step = RunState().OnPlayStart();
    }
    bool first = true;
    for (;;) {
        if (step.Action == PLAY_WRITE_BURST) {
            const BURST_WRITTEN burst = SendPacket(counter, step.Held);
            const bool stopRequested = !first && IsSet(g_hStopPlayEvent);
            {
                CAutoCriticalSection lock(RunStateLock());
                step = RunState().OnBurstWritten(burst);
                if (step.Action == PLAY_WAIT && stopRequested) {
                    RunState().OnStop(WaitClockNowNs());
                }
            }
            if (step.Action == PLAY_WAIT) {
                g_hReadEvent.SetEvent();
            } else if (!first) {
                PULX_TRACE_ERROR("a burst was not written in full: the output ends");
            }
            if (first) {
                g_hPlayStartedEvent.SetEvent();
            }
            first = false;
            continue;
        }
        if (step.Action == PLAY_SEND_STOP) {
            NotifyToStopOutputing();
        }
        if (step.Action != PLAY_WAIT) {
            break;
        }
        const bool request = g_hSendEvent.WaitTimeout(kPollMs) == 0;
        const bool stopRequested = !request && IsSet(g_hStopPlayEvent);
        const bool connected = !request && stopRequested && DeviceIsConnected();
        CAutoCriticalSection lock(RunStateLock());
        if (request) {
            step = RunState().OnRequest();
        } else {
            step = RunState().OnPoll(WaitClockNowNs(), stopRequested, connected);
        }
    }
    if (first) {
        g_hPlayStartedEvent.SetEvent(); // no burst went out: the reports end at once
    }

    // The reports end with the play, whatever ended it.
    g_hStopPlayEvent.SetEvent();
    g_hStopReceiveEvent.SetEvent();
    SleepEx(10);
    DeviceCancelIO();
    DeviceSetTimeoutSetting(1000, 2000);
    NotifyToStopOutputing();
    return nullptr;
}

void* ReadNotifyThread(void*)
{
    CNotificationReader reader;
    unsigned char buffer[128];
    bool lostReported = false;
    for (;;) {
        if (IsSet(g_hStopReceiveEvent)) {
            return nullptr;
        }
        if (g_hReadEvent.WaitTimeout(kPollMs) != 0) {
            continue;
        }
        if (IsSet(g_hStopReceiveEvent)) {
            return nullptr;
        }
        int n = DeviceReadData(buffer, sizeof buffer);
        if (n > 0) {
            reader.Feed(buffer, n, HandleNotification, nullptr);
            // Read on until the device has nothing more: several
            // notifications may be waiting.
            g_hReadEvent.SetEvent();
            continue;
        }
        if (n == 0 && DeviceIsConnected()) {
            // The device has hung up: told while the port is still open, so
            // that the connection manager closes it even if a wake-up went
            // to a check that came too early.
            if (!lostReported) {
                PULX_TRACE_INFO("the device hung up during output");
            }
            lostReported = true;
            void (*handler)() = g_DeviceLostHandler.load();
            if (handler != nullptr) {
                handler();
            }
        }
        SleepEx(kPollMs);
        g_hReadEvent.SetEvent();
    }
}

bool RunPlayThread()
{
    if (!g_AutoFreeResource.Start()) { // the first run starts the dispatcher
        return false;
    }
    StopOutputOnClosing(); // joins the last run's threads, drops its reports
    DropUndeliveredReports(false);
    g_nSampleCurrent = g_nStartPosition;
    g_hStopPlayEvent.ResetEvent();
    {
        RUN_PARAMETERS parameters{};
        parameters.Rate = PlaySampleRate();
        parameters.FrameRate = PlayFrameRate();
        parameters.SampleCount = g_nSampleCount;
        parameters.Periodic = IsPeriodicWaveform(g_WaveformType);
        parameters.ReportStart = g_nReportStartPosition;
        const double exact = PlayRate();
        parameters.ExactRate = exact != static_cast<double>(parameters.Rate) ? exact : 0.0;
        CAutoCriticalSection lock(RunStateLock());
        RunState().Start(parameters);
    }
    g_hStopReceiveEvent.ResetEvent();
    g_hSendEvent.ResetEvent();
    // The receive thread reads only once the play thread has set the read
    // time-out to 0 and sent its first burst: a read request left from the
    // last run would block for the idle time-out.
    g_hReadEvent.ResetEvent();
    g_hPlayStartedEvent.ResetEvent();
    if (!CreateThread(&g_hReceiveThread, ReadNotifyThread, nullptr)) {
        g_hReceiveThread = 0;
        AbandonRun();
        return false;
    }
    if (!CreateThread(&g_hPlayThread, PlayRawDataThread, nullptr)) {
        g_hPlayThread = 0;
        AbandonRun();
        return false;
    }
    if (!CreateThread(&g_hOutputThread, OutputSignalThread, nullptr)) {
        g_hOutputThread = 0;
        AbandonRun();
        return false;
    }
    // Every burst after the first is one the device asked for. A second
    // burst sent unasked (by setting the send event here) would race the
    // device's first request: a device that has asked before it arrives
    // takes it for the answer, and the burst the host then sends for that
    // request finds no room in its FIFO.
    return true;
}

int OutputWaveform(int startSecond, PULX_OUTPUT_SIGNAL_CALLBACK signalCB, PULX_DELAY_CALLBACK delayCB)
{
    CAutoCriticalSection lock(g_CriticalSection);
    StopOutput();
    if (!ValidateECGData() || !DeviceIsConnected() || startSecond < 0) {
        PULX_TRACE_ERROR("%s (kind %d, %d buffers, %llu samples at %u Hz; start second %d)",
                         !ValidateECGData()     ? "nothing playable is loaded"
                         : !DeviceIsConnected() ? "no device is connected"
                                                : "the start second is negative",
                         static_cast<int>(g_WaveformType), static_cast<int>(g_iECGSignalNumber),
                         static_cast<unsigned long long>(g_nSampleCount), g_nSampleRate, startSecond);
        return 0;
    }
    const bool isp = g_bIsISPSupported.load() != 0;
    g_fDelayPerSecond = isp ? kISPDelayPerSecond : 0.0;
    // Seconds of output: at another speed than 1 they are not the record's.
    const double rate = PlayClockRate();
    const uint64_t start = SecondsToFrames(rate, startSecond);
    const uint64_t reportStart = SecondsToFrames(PlayRate(), startSecond);
    // A start at or beyond the end of a buffer record would play nothing.
    if (start > UINT32_MAX || !StartWithinRecord(start)) {
        if (start > UINT32_MAX) {
            PULX_TRACE_ERROR("start second %d is too far: frame %llu does not fit in 32 bits", startSecond,
                             static_cast<unsigned long long>(start));
        } else {
            PULX_TRACE_ERROR("start second %d beyond the record's end (%.1f s)", startSecond,
                             static_cast<double>(g_nSampleCount) / PlayRate());
        }
        return 0;
    }
    unsigned char command[kOutputStartSize];
    if (!BuildOutputStartCommand(rate, isp, g_fVoltageRange, command)) {
        PULX_TRACE_ERROR("the device's clock cannot be set to %.12g frames per second", rate);
        return 0; // a rate the device cannot be set to
    }
    {
        // Not inside another command's exchange (the device would take the
        // start for part of it).
        CAutoCriticalSection exchange(g_DeviceCommandCriticalSection);
        DeviceFlushInput(); // nothing left from an earlier run is taken for a request
        if (DeviceWriteData(command, kOutputStartSize, 1) != kOutputStartSize) {
            PULX_TRACE_ERROR("the output-start command could not be written to the device");
            return 0;
        }
    }
    SetAsideFinalReport(); // the last run's end goes to the last run's callback
    {
        CAutoCriticalSection queueLock(g_OutputCriticalSection);
        g_OutputSignalCB.store(signalCB);
    }
    g_OutputDelayCB.store(delayCB);
    g_nStartPosition = static_cast<uint32_t>(start);
    g_nReportStartPosition = reportStart;
    if (!RunPlayThread()) {
        PULX_TRACE_ERROR("the play, receive and output-signal threads cannot be started");
        return 0;
    }
    SleepEx(kStartSettleMs);
    return 1;
}

CManualResetEvent* CreateSynchronizationSignal()
{
    return new (std::nothrow) CManualResetEvent(false);
}

void SetSynchronizationSignal(CManualResetEvent* signal)
{
    g_PlaySyncEvent.store(signal);
}

void SynchronizationSignalSetEvent()
{
    CManualResetEvent* signal = g_PlaySyncEvent.load();
    if (signal != nullptr) {
        signal->SetEvent();
    }
}

void SynchronizationSignalResetEvent(CManualResetEvent* signal)
{
    if (signal != nullptr) {
        signal->ResetEvent();
    }
}

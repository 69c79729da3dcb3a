// The reports of a run: the output-signal thread, which walks through the
// source in real time and queues a report for every sample, and the
// dispatcher, which lives as long as the library and hands queued reports to
// the host's output-signal callback, in order, on its own thread and without
// any lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/output.h"

// The output-signal thread: waits until the play thread has sent its first
// burst, then, paced by a 20 ms periodic timer, queues the reports that the
// run's rules (RunState, engine/play.h; engine/run_state.h) make on each
// tick: rate samples per second (rate / 50 per tick on average), but never a
// sample that the device has not taken: while the device asks for nothing the
// reports stand at its last frame, and the samples held back are not caught
// up later (the device plays on from where it stood, behind the host's
// clock). Each time the device has fallen another kDeviceBehindNoticeMs
// behind, the host's delay callback hears by how much in all (ms), on this
// thread. Once the reports have stood for kDeviceStallLimitMs without a new
// frame taken, the run ends: the play thread sends "S" and the final report
// (bEnd, the values of the next unreported sample) queued after those
// already queued. Buffer kinds end at the record's end (the last report has
// bEnd set, the record's duration as position and twelve zeros), once the
// device has taken the whole record, unless looping is on; the periodic
// kinds are reported endlessly. A stop request queues a final report at once
// (bEnd set, the values of the next unreported sample) after dropping the
// reports not yet delivered. With the atlas noise on, each sample carries
// the noise its frame carried (AddPlayedNoise, engine/frame_prep.h).
// Whenever it ends it clears g_bIsOutputting and signals g_hStopPlayEvent.
// Returns null.
void* OutputSignalThread(void* unused);

// The first sample that the reports of a run show, at the record's own rate
// (startSecond x g_nSampleRate). Written at output start, before the thread
// starts.
extern uint64_t g_nReportStartPosition;

// The noise (microvolts, NoiseMicrovoltsAt of engine/dac.h) that frame
// number frame of the run's new-sample frames carried. The play thread
// records it as it builds the frame, before the run's rules count it taken;
// the output-signal thread reads it for frames taken. A ring of
// kPlayedNoiseFrames entries: constant work, no lock.
constexpr uint64_t kPlayedNoiseFrames = 16384;
void RecordPlayedNoise(uint64_t frame, int32_t microvolts);
int32_t PlayedNoise(uint64_t frame);

// Appends one report to the queue under g_OutputCriticalSection and wakes the
// dispatcher.
void AppendOutputSignalData(double time, double position, const double values[12], bool end);
// Appends count reports at once (one lock, one wake-up).
void AppendOutputSignalBatch(const OUTPUT_SIGNAL_DATA* reports, size_t count);

// Drops the reports not yet delivered, also those the dispatcher has taken
// out but not yet handed over. keepEnd keeps a report with bEnd set (the
// final report of a run that a stop has just queued). Takes
// g_OutputCriticalSection.
void DropUndeliveredReports(bool keepEnd);

// A new run is about to start while the last one's final report may still
// be queued (a restart, often from inside the host's own callback, where
// the dispatcher cannot deliver it yet): the report is set aside with the
// callback of its own run, and the dispatcher hands it to that callback
// before any report of the new run. Under the engine lock, before the new
// callback is stored.
void SetAsideFinalReport();

// The dispatcher body: until the library unloads, waits for queued reports
// and calls g_OutputSignalCB with each, outside every lock. Returns null.
void* DoOutputThread(void* unused);

// Holds the dispatcher thread: Start, at the first run, starts it (a library
// that never plays starts no thread); its destructor (when the library unloads) ends any run, stops
// the dispatcher with a stop flag and its event (waiting a bounded time for a
// callback in progress) and releases the sample buffers once no thread can
// read them.
class CAutoFreeRescource {
public:
    CAutoFreeRescource();
    ~CAutoFreeRescource();
    CAutoFreeRescource(const CAutoFreeRescource&) = delete;
    CAutoFreeRescource& operator=(const CAutoFreeRescource&) = delete;

    // Starts the dispatcher unless it runs; true when it runs. Called before
    // a run's threads start; any thread.
    bool Start();

    // The calling thread is the dispatcher (a callback is running on it).
    bool OnDispatcherThread() const;

private:
    CSimpleCriticalSection m_startLock;
    unsigned long m_thread = 0;
    std::atomic<bool> m_started{false};
};

// The library's one instance, constructed when the library loads (or on
// first use from an earlier static constructor).
CAutoFreeRescource& AutoFreeResource();
#define g_AutoFreeResource (AutoFreeResource())

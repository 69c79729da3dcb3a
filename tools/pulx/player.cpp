#include "player.h"

#include "plot.h"
#include "library_failure.h"
#include "tool_util.h"

#include <pulx/pulx.h>

#include "engine/file_record.h"
#include "engine/play_scale.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// What the library's threads hand over: the dispatcher thread the reports,
// the receive and output-signal threads the delay reports.
struct PLAY_STATE {
    std::mutex Lock;
    uint64_t Reports = 0;
    double Time = 0;
    double Position = 0;
    LEAD_RANGES Ranges = {}; // of the reports since the line was last drawn
    bool Ended = false;
    // --seconds: reports after this much output are not counted, so the run
    // shows exactly the time asked for however late the tool stops it.
    double Limit = 0;
    size_t KeepFrames = 0;
    std::vector<std::array<double, 12>> Kept;
    // A short record: the reports from sample Held on (at Rate samples per
    // second of report position) played 0 mV.
    uint64_t Held = UINT64_MAX;
    double Rate = 0;
    uint64_t Short = 0;
    std::atomic<uint64_t> DelayReports{0};
    std::atomic<long long> DelayTotal{0};
    std::atomic<long long> DelayLongest{0};
    PLAY_OBSERVER Observer; // SetPlayObserver's
};
// The library's callbacks get no pointer of the caller's, so what they write to has to be global.
PLAY_STATE g_Play;

// This is the type a signal handler may write to; the polling loops do the rest of the work.
volatile sig_atomic_t g_bInterrupted = 0;

// CatchInterrupts' flag: set by Ctrl-C or SIGTERM until the process ends.
std::atomic<bool> g_bCommandInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnCommandInterrupt(int)
{
    g_bCommandInterrupted.store(true);
}

// Standard input read ahead of the line asked for (a pipe may hold several).
std::string g_InputAhead;

// The library never frees a synchronisation signal: one is made per process
// and kept here for every run that waits for one.
PULX_SYNC_SIGNAL g_SyncSignal = nullptr;

void OnInterrupt(int)
{
    g_bInterrupted = 1;
}

// Under g_Play.Lock: a report of a sample past what a short record holds.
void CountShortSample(double position)
{
    if (g_Play.Held != UINT64_MAX && position * g_Play.Rate + 0.5 >= double(g_Play.Held)) {
        ++g_Play.Short;
    }
}

void OnSignal(double fTime, double fPosition, double* fSignal, bool bEnd)
{
    std::lock_guard<std::mutex> guard(g_Play.Lock);
    // The report of time Limit is the one that completes Limit seconds.
    if (g_Play.Limit > 0 && fTime > g_Play.Limit + 1e-9) {
        return;
    }
    ++g_Play.Reports;
    g_Play.Time = fTime;
    g_Play.Position = fPosition;
    if (!bEnd) {
        AddToLeadRanges(g_Play.Ranges, fSignal);
        CountShortSample(fPosition);
    }
    if (!bEnd && g_Play.Kept.size() < g_Play.KeepFrames) {
        std::array<double, 12> values;
        std::memcpy(values.data(), fSignal, sizeof(double) * values.size());
        g_Play.Kept.push_back(values);
    }
    if (bEnd) {
        g_Play.Ended = true;
    }
    if (g_Play.Observer) {
        g_Play.Observer(fTime, fPosition, fSignal, bEnd);
    }
}

// Runs on the receive or the output-signal thread, which the stop waits for:
// it must not call into the library, and does not.
void OnDelay(int value)
{
    g_Play.DelayReports.fetch_add(1);
    g_Play.DelayTotal.fetch_add(value);
    long long longest = g_Play.DelayLongest.load();
    // A failed exchange loads the current maximum into longest. The loop ends once this value is
    // stored or another thread has stored one at least as large, so the maximum never goes down.
    while (value > longest && !g_Play.DelayLongest.compare_exchange_weak(longest, value)) {
    }
}

// Installs the Ctrl-C handlers for the life of a run and puts the old ones
// back afterwards.
class CInterruptGuard {
public:
    CInterruptGuard()
    {
        // Cleared before the handlers go in, so that an interrupt of an earlier run does not end
        // this one at once.
        g_bInterrupted = 0;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_OldInt);
        sigaction(SIGTERM, &action, &m_OldTerm);
    }
    ~CInterruptGuard()
    {
        sigaction(SIGINT, &m_OldInt, nullptr);
        sigaction(SIGTERM, &m_OldTerm, nullptr);
    }

private:
    struct sigaction m_OldInt, m_OldTerm;
};

// Shows a bar only when the length is known: the time asked for, or else the rest of a record that
// does not loop. Otherwise the elapsed time stands alone.
std::string ProgressLine(const PLAY_REQUEST& request, double time, double position, const LEAD_RANGES& ranges)
{
    const size_t columns = TerminalColumns();
    std::string line = request.Name + " ";
    const double total = request.Seconds > 0
                             ? request.Seconds
                             : (request.Loop || request.RecordSeconds <= 0 ? 0.0
                                                                           : request.RecordSeconds - request.StartSecond);
    if (total > 0) {
        // A shorter bar on a narrow terminal leaves room for a lead or two.
        const int width = columns >= 120 ? 20 : 10;
        // 3 s of 10 on a bar of ten gives three marks, seven dashes and 30%. Without the clamp a
        // time past the total would make the count of dashes negative, and as a size that is
        // enormous.
        const double fraction = std::clamp(time / total, 0.0, 1.0);
        const int filled = int(fraction * width + 0.5);
        line += "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '-') + "] ";
        char text[48];
        std::snprintf(text, sizeof text, "%3d%% ", int(fraction * 100 + 0.5));
        line += text;
        line += FormatDuration(time) + "/" + FormatDuration(total);
    } else {
        line += FormatDuration(time);
    }
    line += " at " + FormatDuration(position);
    return FitProgressLine(line, ranges, request.Sources, columns);
}

// With --sync-wait the run waits for the synchronisation signal: set it once
// a line (or the end) arrives on standard input, or on Ctrl-C.
void WaitForStartLine(const std::atomic<bool>* stop)
{
    std::fprintf(stderr, "waiting for the synchronisation signal: press Enter to start\n");
    std::string line;
    const std::atomic<bool> never{false};
    const std::atomic<bool>& flag = stop != nullptr ? *stop : never;
    while (!g_bInterrupted && ReadInputLine(flag, line, 100) == INPUT_TIMED_OUT) {
    }
}

} // namespace

bool PlayWaveform(const PLAY_REQUEST& request, PLAY_RESULT& result, std::string& error)
{
    {
        std::lock_guard<std::mutex> guard(g_Play.Lock);
        g_Play.Reports = 0;
        g_Play.Time = g_Play.Position = 0;
        g_Play.Ranges = {};
        g_Play.Ended = false;
        g_Play.Limit = request.Seconds > 0 ? request.Seconds : 0;
        g_Play.KeepFrames = request.KeepFrames;
        g_Play.Kept.clear();
        g_Play.Held = request.HeldSamples;
        g_Play.Rate = request.Rate;
        g_Play.Short = 0;
        g_Play.Kept.reserve(request.KeepFrames);
    }
    g_Play.DelayReports = 0;
    g_Play.DelayTotal = 0;
    g_Play.DelayLongest = 0;
    result = PLAY_RESULT();
    if (request.Rate > 0) {
        const double asked = request.Seconds > 0 ? request.Seconds
                                                 : (request.Loop ? 0.0 : request.RecordSeconds - request.StartSecond);
        result.FramesAsked = asked > 0 ? uint64_t(std::llround(asked * request.Rate)) : 0;
    }
    std::unique_ptr<CInterruptGuard> interrupts;
    if (request.CatchInterrupt) {
        interrupts = std::make_unique<CInterruptGuard>();
    }

    PULX_SYNC_SIGNAL sync = nullptr;
    if (request.SyncWait) {
        if (g_SyncSignal == nullptr) {
            g_SyncSignal = PULXCreateSynchronizationSignal();
        }
        sync = g_SyncSignal;
        if (sync == nullptr) {
            error = "the library could not make a synchronisation signal";
            return false;
        }
        PULXSynchronizationSignalResetEvent(sync);
        PULXSetSynchronizationSignal(sync);
    }
    PULXEnableLoop(request.Loop);
    const auto started = std::chrono::steady_clock::now();
    const uint64_t lostBefore = FileRecordLostSamples();
    const uint64_t clippedBefore = PlayClippedFrames();
    if (!PULXOutputWaveform(request.StartSecond, OnSignal, OnDelay)) {
        if (sync != nullptr) {
            PULXSetSynchronizationSignal(nullptr);
        }
        error = "output did not start: " + LibraryFailure("the device went away or nothing playable is loaded");
        return false;
    }
    if (sync != nullptr) {
        WaitForStartLine(request.Stop);
        PULXSynchronizationSignalSetEvent(sync);
    }

    const bool tty = isatty(2) != 0;
    auto lastShown = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    LEAD_RANGES shown = {};
    auto lastProgress = lastShown;
    uint64_t quietPolls = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        double time, position;
        bool ended;
        uint64_t reports;
        const auto now = std::chrono::steady_clock::now();
        const bool redraw = now - lastShown >= std::chrono::milliseconds(tty ? 200 : 1000);
        {
            std::lock_guard<std::mutex> guard(g_Play.Lock);
            time = g_Play.Time;
            position = g_Play.Position;
            ended = g_Play.Ended;
            reports = g_Play.Reports;
            // Each line shows the values since the one before it; while no
            // report comes, the last ranges stand.
            if (redraw && g_Play.Ranges[0].Valid) {
                shown = g_Play.Ranges;
                g_Play.Ranges = {};
            }
        }
        result.Reports = reports;
        result.Elapsed = time;
        result.Position = position;
        if (redraw) {
            const std::string line = ProgressLine(request, time, position, shown);
            if (request.ProgressLine) {
                std::fprintf(stderr, tty ? "\r%s\033[K" : "%s\n", line.c_str());
            }
            lastShown = now;
        }
        if (request.Progress && (redraw || now - lastProgress >= std::chrono::milliseconds(200))) {
            result.Frames = reports;
            result.DelayReports = g_Play.DelayReports;
            result.DelayTotal = g_Play.DelayTotal;
            result.DelayLongest = g_Play.DelayLongest;
            request.Progress(result);
            lastProgress = now;
        }
        if (ended) {
            // The last report of a record that played to its end stands at
            // the record's end; one before it means the library ended the
            // run: after delay reports the device had stopped taking data,
            // without them it has gone.
            const bool atEnd = !request.Loop && request.RecordSeconds > 0 && position >= request.RecordSeconds - 0.01;
            result.End = atEnd ? PLAY_END_RECORD : (g_Play.DelayReports > 0 ? PLAY_END_STALLED : PLAY_END_LOST);
            break;
        }
        if (request.Seconds > 0 && time >= request.Seconds) {
            result.End = PLAY_END_TIME;
            break;
        }
        if (g_bInterrupted || (request.Stop != nullptr && request.Stop->load())) {
            result.End = PLAY_END_INTERRUPT;
            break;
        }
        // The run has ended without a last report: the device has gone.
        quietPolls = PULXIsOutputting() ? 0 : quietPolls + 1;
        if (quietPolls >= 20 && std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
            result.End = PLAY_END_LOST;
            break;
        }
    }
    PULXStopOutput();
    if (sync != nullptr) {
        PULXSetSynchronizationSignal(nullptr);
    }
    result.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.LostSamples = FileRecordLostSamples() - lostBefore;
    result.ClippedFrames = PlayClippedFrames() - clippedBefore;
    result.ShortNote = request.ShortNote;
    {
        std::lock_guard<std::mutex> guard(g_Play.Lock);
        result.ShortSamples = g_Play.Short;
        if (g_Play.Ranges[0].Valid) {
            shown = g_Play.Ranges;
        }
        result.Reports = g_Play.Reports;
        result.Frames = g_Play.Ended && g_Play.Reports > 0 ? g_Play.Reports - 1 : g_Play.Reports;
        if (g_Play.Reports > 0) {
            result.Elapsed = g_Play.Time;
            result.Position = g_Play.Position;
        }
        result.Kept.swap(g_Play.Kept);
        g_Play.KeepFrames = 0;
    }
    result.DelayReports = g_Play.DelayReports;
    result.DelayTotal = g_Play.DelayTotal;
    result.DelayLongest = g_Play.DelayLongest;
    const std::string line = ProgressLine(request, result.Elapsed, result.Position, shown);
    if (request.ProgressLine) {
        std::fprintf(stderr, tty ? "\r%s\033[K\n" : "%s\n", line.c_str());
    }
    return true;
}

// Takes the lock, so it waits for a report in progress, and the old observer is not called once
// this returns. The observer stays for later runs until it is replaced; an empty one turns it off.
void SetPlayObserver(PLAY_OBSERVER observer)
{
    std::lock_guard<std::mutex> guard(g_Play.Lock);
    g_Play.Observer = std::move(observer);
}

// A snapshot that another thread can take while PlayWaveform is blocking. The delay counters are
// read outside the lock and may be slightly newer than the rest, and fields not set here keep
// their defaults.
void PlayProgress(PLAY_RESULT& now)
{
    now = PLAY_RESULT();
    {
        std::lock_guard<std::mutex> guard(g_Play.Lock);
        now.Reports = g_Play.Reports;
        now.Elapsed = g_Play.Time;
        now.Position = g_Play.Position;
    }
    now.DelayReports = g_Play.DelayReports;
    now.DelayTotal = g_Play.DelayTotal;
    now.DelayLongest = g_Play.DelayLongest;
}

std::string DescribePlayResult(const PLAY_RESULT& result)
{
    static const char* const kEnds[] = {"the record ended", "the time given was played", "interrupted",
                                        "the library ended the output early (the device went away)",
                                        "the library ended the output early (the device stopped taking data)"};
    char text[256];
    std::snprintf(text, sizeof text,
                  "played %.1f s (%llu reports), record position %s; %s; %llu delay reports from the device",
                  result.Elapsed, static_cast<unsigned long long>(result.Reports),
                  FormatDuration(result.Position).c_str(), kEnds[result.End],
                  static_cast<unsigned long long>(result.DelayReports));
    if (result.ClippedFrames == 0) {
        return text;
    }
    char clipped[96];
    std::snprintf(clipped, sizeof clipped, "; %llu frames limited to the outputs' range",
                  static_cast<unsigned long long>(result.ClippedFrames));
    return text + std::string(clipped);
}

std::string DescribePlayProblem(const PLAY_RESULT& result)
{
    char text[200];
    if (result.End == PLAY_END_STALLED || result.End == PLAY_END_LOST) {
        char asked[48] = "";
        if (result.FramesAsked > 0) {
            std::snprintf(asked, sizeof asked, " of %llu", static_cast<unsigned long long>(result.FramesAsked));
        }
        // To the hundredth: a stall within the first burst shows where.
        const double at = result.Elapsed < 0 ? 0 : result.Elapsed;
        const int minutes = int(at / 60);
        std::snprintf(text, sizeof text, "the device %s at %d:%05.2f: %llu%s frames taken",
                      result.End == PLAY_END_STALLED ? "stopped taking data" : "went away", minutes,
                      at - minutes * 60.0, static_cast<unsigned long long>(result.Frames), asked);
        return text;
    }
    if (result.ShortSamples > 0) {
        std::snprintf(text, sizeof text, "%llu samples played as 0 mV: %s",
                      static_cast<unsigned long long>(result.ShortSamples), result.ShortNote.c_str());
        return text;
    }
    if (result.LostSamples > 0) {
        std::snprintf(text, sizeof text,
                      "%llu samples could not be read from the record's files and played as 0 mV (a file was cut "
                      "after the load, or was not read in time)",
                      static_cast<unsigned long long>(result.LostSamples));
        return text;
    }
    if (result.DelayReports > 0) {
        std::snprintf(text, sizeof text, "the device fell behind %llu time%s, by up to %lld ms",
                      static_cast<unsigned long long>(result.DelayReports), result.DelayReports == 1 ? "" : "s",
                      result.DelayLongest);
        return text;
    }
    return std::string();
}

// An empty result means the run passed. An early end fails in any case, while another end fails
// only if a problem was found; the note is added to failures alone, so a passing run stays free of
// it.
std::string PlayFailure(const PLAY_RESULT& result, const std::string& problem, const std::string& note)
{
    if (result.End == PLAY_END_LOST || result.End == PLAY_END_STALLED) {
        return "output ended early: " + problem + note;
    }
    return problem.empty() ? problem : problem + note;
}

const std::atomic<bool>* CatchInterrupts()
{
    // No SA_RESTART: a blocking call ends at the interrupt.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnCommandInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return &g_bCommandInterrupted;
}

INPUT_LINE ReadInputLine(const std::atomic<bool>& stop, std::string& line, int timeoutMs)
{
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        const size_t end = g_InputAhead.find('\n');
        if (end != std::string::npos) {
            line = g_InputAhead.substr(0, end);
            g_InputAhead.erase(0, end + 1);
            return INPUT_LINE_READ;
        }
        if (stop.load()) {
            return INPUT_STOPPED;
        }
        const auto waited = std::chrono::steady_clock::now() - started;
        if (timeoutMs >= 0 && waited >= std::chrono::milliseconds(timeoutMs)) {
            return INPUT_TIMED_OUT;
        }
        // A look at the flag at least every 100 ms: an interrupt that came
        // just before the wait does not leave it waiting for input.
        pollfd input = {0, POLLIN, 0};
        const int ready = poll(&input, 1, 100);
        if (ready < 0 && errno != EINTR) {
            line = g_InputAhead;
            g_InputAhead.clear();
            return INPUT_ENDED;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            line = g_InputAhead;
            g_InputAhead.clear();
            return INPUT_ENDED;
        }
        g_InputAhead.append(buffer, size_t(got));
    }
}

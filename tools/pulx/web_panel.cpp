/*
 * Serves a browser page over HTTP that lists records, previews them, plays them on a device and
 * runs sequences. CWebPanel::Open prepares folders, listing, connection and routes and binds the
 * port; Run serves until Stop, and the destructor ends the threads. Handlers parse a request and
 * work on CWebPanelState, which keeps one loaded source and one play thread. WorkLock covers that
 * work, StateLock what pages show, and Live.Lock the ring that carries frames from OnReport to
 * LiveEvent. When WorkLock and StateLock are both needed, WorkLock is taken first.
 */
#include "web_panel.h"

#include "library_failure.h"
#include "plan.h"
#include "player.h"
#include "plot.h"
#include "preview.h"
#include "record_files.h"
#include "reference.h"
#include "source.h"
#include "tool_util.h"
#include "web_request.h"
#include "web_server.h"

#include "device/serial.h"
#include "protocol/identity.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <pulx/pulx.h>

#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using JSON = nlohmann::json;
namespace fs = std::filesystem;

// Live frames go to the page at about this rate per lead, in events of
// whatever came since the last one, kLiveEventMs apart (over 30 a second).
constexpr double kLiveRate = 250.0;
// At 250 frames a second, 30 ms gather 7 or 8 frames for one event.
constexpr int kLiveEventMs = 30;
// About 16 seconds at kLiveRate. LiveEvent sends a page no more than the last second of it.
constexpr size_t kLiveRingFrames = 4096;
// A page's status is refreshed in its event stream this often.
constexpr int kStatusEventMs = 250;
// How far the library listing goes below a --records folder.
constexpr int kMaxScanDepth = 8;
// Entries are counted for each folder, records over all folders together. Reaching either limit
// ends the walk and marks that folder's list as cut.
constexpr size_t kMaxScanEntries = 20000;
constexpr size_t kMaxLibraryRecords = 5000;
// Preview windows and plot settings the page may ask for.
constexpr double kMaxPreviewSeconds = 60.0;

// The real path of path (links resolved), empty when it does not exist.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

std::string NowText()
{
    // Called from handler threads, the connect thread and the play thread, hence localtime_r,
    // which writes to the caller's buffer.
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// 32 random bytes from the system, as 64 hex digits; empty when the system
// gives none.
std::string MakeToken()
{
    unsigned char bytes[32];
    const int file = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::string();
    }
    size_t got = 0;
    // read may give fewer bytes than asked for, so the loop goes on until the buffer is full. An
    // error or an early end gives an empty token, with which Open refuses to go on.
    while (got < sizeof bytes) {
        const ssize_t n = read(file, bytes + got, sizeof bytes - got);
        if (n <= 0) {
            break;
        }
        got += size_t(n);
    }
    close(file);
    if (got < sizeof bytes) {
        return std::string();
    }
    std::string token;
    char hex[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

// "record", "EDF", ... by the name of a library file, empty for other files.
std::string RecordFileKind(const std::string& path)
{
    std::string lower = ToLower(path);
    const auto ends = [&lower](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    if (ends(".hea")) {
        return "WFDB";
    }
    if (ends(".edf")) {
        return "EDF";
    }
    if (ends(".dcd")) {
        return "CSE";
    }
    if (ends(".ecg")) {
        return "AHA";
    }
    if (ends(".txt")) {
        // A .txt name says nothing about the format, so the beginning of the file is judged. A
        // file that cannot be opened has no kind and so stays out of the listing.
        char text[kTextSniffBytes];
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            return std::string();
        }
        const size_t size = std::fread(text, 1, sizeof text, file);
        std::fclose(file);
        switch (SniffTextRecord(text, size)) {
        case TEXT_RECORD_AHA: return "AHA";
        case TEXT_RECORD_MAKER: return "maker's";
        case TEXT_RECORD_BOTH: return "AHA";
        case TEXT_RECORD_NEITHER: return std::string();
        }
    }
    return std::string();
}

// Given appears in messages and in the listing; Real is what the checks of CheckedRecordPath
// compare with.
struct LIBRARY_FOLDER {
    std::string Given; // as on the command line
    std::string Real;  // its real path
};

// The frames of the run that plays, thinned to about kLiveRate a second,
// for the pages' event streams.
struct LIVE_RING {
    // Held for every access to the members below: OnReport writes them, LiveEvent reads them.
    std::mutex Lock;
    std::deque<std::array<float, 12>> Frames;
    // Goes on counting across runs. Pushed minus Frames.size() is the number of the oldest frame
    // still held, which is how LiveEvent turns a page's position into an index.
    uint64_t Pushed = 0;   // frames ever pushed: the number of the one after the last
    double Rate = kLiveRate; // frames a second in the ring
    double Time = 0;       // of the last report
    double NextKeep = 0;   // time of the next report to keep
    double FirstGap = 0;   // between the run's first two reports; 0 before the second
    uint64_t Run = 0;      // numbers the runs, so that a page clears its view at a new one
};

// An empty Reason means that nothing has failed yet; Status then sends null.
struct FAILURE {
    std::string When;
    std::string What;
    std::string Reason;
};

} // namespace

// What the panel's threads share: the handlers, the connect thread, the play thread and the
// dispatcher that calls OnReport. EndRun joins the play thread while WorkLock is held, so code on
// the play thread must not take WorkLock, or both would wait for ever. StateLock is not recursive,
// and several methods take it themselves, so they must be called without it.
class CWebPanelState {
public:
    WEB_PANEL_OPTIONS Options;
    // Made once by Open, written into index.html and compared with the X-Pulx-Token header of
    // requests. It does not change after Open, so it is read without a lock.
    std::string Token;
    std::string WorkDir; // private temporary folder: preview plots
    std::string ReportsDir; // the sequences' reports, DIR/N/report.*, kept after the panel ends
    std::vector<LIBRARY_FOLDER> Folders;
    CWebServer Server;
    int BoundPort = -1;
    // Set by Stop and not cleared again. The connect loop, a sequence's pause and the event
    // streams poll it.
    std::atomic<bool> Stopping{false};

    // The device.
    CDeviceConnection Connection;
    std::thread ConnectThread;
    // Stays true when the device goes away later, so DeviceStatus still asks for its details.
    std::atomic<bool> EverConnected{false};

    // Library work, one request at a time: loads, previews, starts and stops.
    std::mutex WorkLock;
    // Empty before the first selection, after a failed load and once a sequence has started.
    std::unique_ptr<CLoadedSource> Source; // the selected source, loaded
    std::string SourceText;                // its text and maps, joined
    // The source text with each map on a line of its own. Select compares it to see whether the
    // wanted source is loaded already.
    std::string SourceKey;
    SOURCE_SPEC SourceSpec;

    // The run.
    std::thread PlayThread;
    // The player and the plan runner get a pointer to this flag. EndRun sets it and clears it
    // again; Stop only sets it.
    std::atomic<bool> StopRun{false};
    LIVE_RING Live;

    // What the pages show; under StateLock.
    std::mutex StateLock;
    // True during a sequence as well as during a single play.
    bool Playing = false;
    std::string PlayingSource;
    std::string PlayingName;
    bool Loop = false;
    bool Noise = false;
    int StartSecond = 0;
    std::string LastRun; // summary of the last run that ended
    SIM_COUNTERS RunStart; // the virtual simulator's counters when the last run or sequence started
    FAILURE LastFailure;
    JSON Library;       // the listing, made at start and on a rescan
    JSON Sequence;      // the sequence running or last run; null before any
    // The last report folder number tried. Open starts it at the highest number listed, and
    // ClaimReportFolder counts on under WorkLock.
    int SequenceRuns = 0;
    // A sequence's pause waits for the page's answer.
    std::condition_variable PauseAnswered;
    int PauseAnswer = -1; // -1: none yet, 0: stop, 1: go on

    // Takes StateLock, so the caller must not hold it. Inside this class the name hides the Fail
    // of tool_util.h, which prints to standard error.
    void Fail(const std::string& what, const std::string& reason)
    {
        std::lock_guard<std::mutex> guard(StateLock);
        LastFailure = {NowText(), what, reason};
    }

    // --- the library listing ----------------------------------------------

    JSON AtlasListing()
    {
        JSON records = JSON::array();
        for (int i = 0; i < CTSCSE_DB_COUNT; ++i) {
            // A record that does not load is left out, but the others keep their own index as
            // number, the same index AtlasReference is asked for.
            ECG_HEADER* header = PULXLoadDatabaseCTS_CSE(CTSCSE_Database(i), CTSCSE_NOISE_NONE);
            if (header == nullptr) {
                continue;
            }
            const double seconds = header->SamplingFrequency > 0
                                       ? double(header->NumberOfSamples) / double(header->SamplingFrequency)
                                       : 0;
            JSON record = {{"number", i},
                           {"name", header->RecordName},
                           {"source", std::string("atlas:") + header->RecordName},
                           {"seconds", seconds}};
            record["reference"] = ReferenceJson(AtlasReference(i));
            records.push_back(record);
            // The name has been copied into the JSON by now. Without this call each record's
            // header would stay in memory.
            PULXFreeECGHeader(header);
        }
        JSON noise = JSON::array();
        for (int i = 0; i < kNoiseSignalCount; ++i) {
            noise.push_back({{"number", i}, {"name", AtlasNoiseName(i)}, {"seconds", kNoiseSignalSeconds}});
        }
        return {{"records", records}, {"noise", noise}};
    }

    // The reference values of an atlas record: null for none, known false
    // for a licensed atlas's record.
    static JSON ReferenceJson(const RECORD_REFERENCE& reference)
    {
        if (reference.Kind == REFERENCE_NONE) {
            return nullptr;
        }
        JSON values = {{"known", reference.Kind == REFERENCE_MODEL}, {"text", DescribeReferenceTimes(reference)}};
        // Only a model reference has numbers to give; the other kinds end with the text and known
        // set to false.
        if (reference.Kind != REFERENCE_MODEL) {
            return values;
        }
        values["heartRate"] = reference.HeartRate;
        values["P"] = reference.P;
        values["PR"] = reference.PR;
        values["QRS"] = reference.QRS;
        values["QT"] = reference.QT;
        JSON leads = JSON::object();
        for (size_t i = 0; i < reference.Leads.size(); ++i) {
            leads[g_szLeadNames[i]] = DescribeLeadReference(reference.Leads[i]);
        }
        values["leads"] = leads;
        return values;
    }

    JSON FolderListing()
    {
        JSON folders = JSON::array();
        size_t total = 0;
        for (size_t index = 0; index < Folders.size(); ++index) {
            const LIBRARY_FOLDER& folder = Folders[index];
            JSON records = JSON::array();
            std::error_code failure;
            // Errors go into failure instead of being thrown. A folder that has vanished since the
            // start gives an empty list.
            fs::recursive_directory_iterator walk(folder.Real, fs::directory_options::skip_permission_denied,
                                                  failure);
            size_t seen = 0;
            bool cut = false;
            for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
                if (++seen > kMaxScanEntries || total >= kMaxLibraryRecords) {
                    cut = true;
                    break;
                }
                // Depth 0 is the folder's own content. At depth 8 files are still listed, but
                // directories are not entered.
                if (walk.depth() >= kMaxScanDepth) {
                    walk.disable_recursion_pending();
                }
                const std::string path = walk->path().string();
                std::string relative = path.substr(folder.Real.size() + 1);
                std::string real, reason;
                // An error left in failure would end the whole walk at the loop's condition, so it
                // is cleared and only this entry is passed over.
                if (!walk->is_regular_file(failure) || failure) {
                    failure.clear();
                    continue;
                }
                const std::string kind = RecordFileKind(path);
                // The same check runs again when the page picks a record, so the listing offers
                // only what passed it. The reason is not needed here.
                if (kind.empty() || !CheckedRecordPath(index, relative, real, reason)) {
                    continue;
                }
                const size_t slash = relative.rfind('/');
                records.push_back({{"source", RecordPlaceText(index, relative)},
                                   {"name", relative.substr(slash == std::string::npos ? 0 : slash + 1)},
                                   {"path", relative},
                                   {"format", kind}});
                ++total;
            }
            // A directory walk has no fixed order; sorting by path keeps the list steady from one
            // rescan to the next.
            std::sort(records.begin(), records.end(),
                      [](const JSON& a, const JSON& b) { return a["path"] < b["path"]; });
            folders.push_back({{"index", index}, {"folder", folder.Given}, {"records", records}, {"cut", cut}});
        }
        return folders;
    }

    // The real path of a library record, checked: it and, for a WFDB
    // header, every signal file (or segment header) its lines name lie
    // below the folder's real path. false with the reason.
    bool CheckedRecordPath(size_t folder, const std::string& relative, std::string& real, std::string& reason)
    {
        // The index may come from a request, so it is checked before Folders is read.
        if (folder >= Folders.size()) {
            reason = "there is no --records folder " + std::to_string(folder);
            return false;
        }
        const std::string& root = Folders[folder].Real;
        // Resolving links and ".." first means that the test below judges where the file really
        // lies, not how its path is spelled.
        real = RealPath(root + "/" + relative);
        struct stat info;
        if (real.empty() || stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            reason = "'" + relative + "' is no record file of the folder " + Folders[folder].Given;
            return false;
        }
        if (!IsBelowFolder(root, real)) {
            reason = "'" + relative + "' leads out of the folder " + Folders[folder].Given;
            return false;
        }
        // Judged by the resolved name: a link called a.txt that leads to b.hea is treated as a
        // WFDB header, and its lines are checked.
        if (RecordFileKind(real) != "WFDB") {
            return true;
        }
        const std::string dir = real.substr(0, real.rfind('/'));
        for (const HEADER_SIGNAL_LINE& line : ReadHeaderSignalLines(real)) {
            if (line.FileName.empty() || line.FileName == "~") {
                continue;
            }
            // A line may name a signal file, or a segment whose header has ".hea" added, so both
            // spellings are tried.
            for (const std::string& name : {line.FileName, line.FileName + ".hea"}) {
                // A name with a leading slash is taken as it is, any other relative to the
                // header's own folder.
                const std::string named = line.FileName[0] == '/' ? name : dir + "/" + name;
                const std::string target = RealPath(named);
                // A name that leads to nothing is passed over, since one of the two spellings will
                // often not exist. Only an existing target outside the folder is refused.
                if (!target.empty() && !IsBelowFolder(root, target)) {
                    reason = "'" + relative + "' names a file out of the folder " + Folders[folder].Given + " (" +
                             line.FileName + ")";
                    return false;
                }
            }
        }
        return true;
    }

    // --- sources ------------------------------------------------------------

    // A source text of the page as a parsed source: atlas records and
    // generators as the tool's SOURCE arguments, files only by their place
    // in the library.
    bool ResolveSource(const std::string& text, SOURCE_SPEC& wanted, std::string& error)
    {
        // Such a text has the form file:FOLDER:PATH, where FOLDER is an index into Folders. The
        // path goes through CheckedRecordPath before anything is parsed from it.
        if (text.compare(0, 5, "file:") == 0) {
            size_t folder = 0;
            std::string relative, real;
            if (!ParseRecordPlace(text, folder, relative, error) || !CheckedRecordPath(folder, relative, real, error)) {
                return false;
            }
            if (!ParseSource(real, "", wanted, error)) {
                return false;
            }
            // ParseSource was given the real path; the library form is put back so that later uses
            // of Text carry the place in the library.
            wanted.Text = text;
            return true;
        }
        if (!ParseSource(text, "", wanted, error)) {
            return false;
        }
        // A plain path also parses as a file. It is refused here because it has not gone through
        // CheckedRecordPath.
        if (wanted.Kind == SOURCE_FILE) {
            error = "'" + text.substr(0, 200) + "': the panel loads files only from its library (file:FOLDER:PATH)";
            return false;
        }
        return true;
    }

    // Loads a source as the selected one, unless it is already; under
    // WorkLock. false with the reason.
    bool Select(const std::string& text, const std::vector<std::string>& maps, std::string& error)
    {
        std::string key = text;
        for (const std::string& map : maps) {
            key += "\n" + map;
        }
        // Tested before IsPlaying, so the source that plays can still be previewed or selected
        // again without a new load.
        if (Source && key == SourceKey) {
            return true;
        }
        // The run still uses the loaded source, so another one cannot replace it until the output
        // has stopped.
        if (IsPlaying()) {
            error = "stop the output first: the device plays " + PlayingSourceText();
            return false;
        }
        SOURCE_SPEC wanted;
        // Text and maps are checked while the old source is still in place, so a bad request
        // leaves the selection as it was. A failure in Load below leaves no source selected.
        if (!ResolveSource(text, wanted, error) || !CheckLeadMaps(maps, wanted, error)) {
            return false;
        }
        Source.reset();
        SourceKey.clear();
        auto source = std::make_unique<CLoadedSource>();
        if (!source->Load(wanted, maps, error)) {
            return false;
        }
        Source = std::move(source);
        SourceSpec = wanted;
        SourceText = text;
        SourceKey = key;
        return true;
    }

    // Source must be loaded: the caller holds WorkLock and has just had true from Select.
    JSON DescribeSource() const
    {
        const CLoadedSource& source = *Source;
        JSON signals = JSON::array();
        // Filled for WFDB records alone; for other sources the page gets an empty list.
        if (source.IsWfdbRecord() && source.Header() != nullptr) {
            const ECG_HEADER& header = *source.Header();
            for (long i = 0; i < header.NumberOfSignals; ++i) {
                signals.push_back({{"index", i},
                                   {"description", header.Signal[i].Description},
                                   {"lead", LeadName(header.Signal[i].Lead)}});
            }
        }
        // Each of the twelve leads as the live view draws it: "recorded",
        // "partly" (a limb lead derived without lead I or II) or "absent".
        JSON leads = JSON::array();
        for (const LEAD_SOURCE lead : TwelveLeadSources(source.Outputs())) {
            leads.push_back(lead == LEAD_SOURCE_RECORDED ? "recorded" : lead == LEAD_SOURCE_PARTLY ? "partly" : "absent");
        }
        // The reference comes from the atlas for an atlas record, from frequency and amplitude for
        // the ECG generator, and is null for the rest.
        return {{"source", SourceText},
                {"name", source.Name()},
                {"leads", leads},
                {"missingLimbLead", MissingLimbLead(source.Outputs())},
                {"description", source.Describe()},
                {"rate", source.SampleRate()},
                {"seconds", source.Seconds()},
                {"mapping", source.DescribeMapping()},
                {"unplayed", source.DescribeUnplayed()},
                {"playable", source.HasMappedSignal()},
                {"reference", SourceSpec.Kind == SOURCE_ATLAS ? ReferenceJson(AtlasReference(SourceSpec.AtlasRecord))
                              : SourceSpec.Kind == SOURCE_GENERATOR && SourceSpec.Generator == GENERATOR_ECG
                                  ? ReferenceJson(SinusReference(SourceSpec.Frequency, SourceSpec.Amplitude))
                                  : JSON()},
                {"signals", signals}};
    }

    // --- the run ------------------------------------------------------------

    bool IsPlaying()
    {
        // A run may end right after the answer. While the caller holds WorkLock, though, no new
        // one can start.
        std::lock_guard<std::mutex> guard(StateLock);
        return Playing;
    }

    std::string PlayingSourceText()
    {
        std::lock_guard<std::mutex> guard(StateLock);
        return PlayingName;
    }

    // Ends the run and waits for its thread; under WorkLock.
    void EndRun()
    {
        // The flag is set before the join, as the thread may be waiting for it, and cleared only
        // after, so that the next run does not stop at once.
        StopRun = true;
        // A thread that has ended by itself is joinable too and must be joined here: assigning a
        // new thread to PlayThread while it is joinable would terminate the program.
        if (PlayThread.joinable()) {
            PlayThread.join();
        }
        StopRun = false;
    }

    // Every report of every run (the panel's own and a sequence's steps),
    // on the library's dispatcher thread: a frame about every 1/kLiveRate s
    // goes to the ring. A run starts with its report of time 0.
    void OnReport(double time, double, const double* values, bool end)
    {
        std::lock_guard<std::mutex> guard(Live.Lock);
        // A time that goes back counts as a new run as well. Pushed is kept, so pages learn of the
        // change by Run alone.
        if (time <= 0 || time < Live.Time) {
            ++Live.Run;
            Live.Frames.clear();
            Live.NextKeep = 0;
            Live.Rate = kLiveRate;
            Live.FirstGap = 0;
        } else if (Live.FirstGap == 0) {
            // The second report gives the run's rate; below kLiveRate every
            // report is kept.
            Live.FirstGap = time - Live.Time;
            // A gap of 0.01 s gives 100 frames a second, one of 0.002 s stays at 250. Two reports
            // of the same time give an infinite quotient, which leaves kLiveRate, and the next
            // report is tried as the second.
            Live.Rate = std::min(kLiveRate, 1.0 / Live.FirstGap);
        }
        Live.Time = time;
        // The last report of a run updates the time but adds no frame. The small margin absorbs
        // rounding in the repeated sum of 1/kLiveRate.
        if (end || time + 1e-9 < Live.NextKeep) {
            return;
        }
        // Stepping from the previous mark, not from this report, keeps the average at kLiveRate.
        // At 360 reports a second, the reports at 0, 5.6, 8.3 and 13.9 ms are kept; stepping from
        // each kept report would take every second one, only 180 a second.
        Live.NextKeep += 1.0 / kLiveRate;
        // With fewer reports than kLiveRate, or after a gap, the mark would fall further and
        // further behind, so it starts again from this report.
        if (Live.NextKeep < time) {
            Live.NextKeep = time + 1.0 / kLiveRate;
        }
        std::array<float, 12> frame;
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = float(values[i]);
        }
        Live.Frames.push_back(frame);
        // Only the oldest frame goes. Pushed still grows, so the numbers of the remaining frames
        // do not shift.
        if (Live.Frames.size() > kLiveRingFrames) {
            Live.Frames.pop_front();
        }
        ++Live.Pushed;
    }

    // Starts the selected source on the device; under WorkLock.
    bool StartRun(const WEB_PLAY_REQUEST& asked, std::string& error)
    {
        // The old thread has to be joined before PlayThread gets a new one below. A request that
        // is refused further down therefore still ends the previous output.
        EndRun();
        CLoadedSource& source = *Source;
        if (!source.HasMappedSignal()) {
            error = source.UnmappedMessage();
            return false;
        }
        const double rate = source.SampleRate();
        double start = 0, seconds = 0;
        // The times may be sample numbers, so the source's rate is needed here. Without a time to
        // play, seconds stays 0.
        if (!TimeOptionSeconds("start", asked.Start, rate, source.Name(), start, error) ||
            (!asked.Seconds.empty() &&
             !TimeOptionSeconds("seconds", asked.Seconds, rate, source.Name(), seconds, error))) {
            return false;
        }
        if (start < 0 || seconds < 0) {
            error = "the start and the time to play must not be negative";
            return false;
        }
        // A source that gives no length has no end to compare the start with, so the test is left
        // out for it.
        if (source.Seconds() > 0 && start >= source.Seconds()) {
            error = "the start " + asked.Start + " is beyond the end of '" + source.Name() + "' (" +
                    FormatDuration(source.Seconds()) + ")";
            return false;
        }
        if (!DeviceIsConnected()) {
            error = "no device is connected";
            return false;
        }
        // Gain, speed, offset and mains as pulx play takes them; every play
        // sets them all (a selection stays loaded from one play to the next).
        const double speed = asked.Speed / kStandardSpeed;
        PLAY_ADDITIONS added;
        added.Offset = asked.DcOffset;
        // The order matters: speed, gain, mains and offset are checked first, and only then do
        // Rescale and AddToPlay act on the loaded source. The first call that fails ends the chain
        // and leaves its reason in error.
        if (!CheckPlayScale(asked.Speed, asked.Gain, error) ||
            (!asked.Mains.empty() && !ParseMains(asked.Mains, added, error)) || !CheckPlayAdditions(added, error) ||
            !source.Rescale(asked.Gain / kStandardGain, speed, error) || !source.AddToPlay(added, error)) {
            return false;
        }
        const CLoadedSource::PLAY_TIMING timing = source.PlayTiming(speed, start);
        PULXEnableNoise(!asked.Noise.empty());
        PLAY_REQUEST request;
        request.StartSecond = timing.StartSecond;
        request.Seconds = seconds;
        // At an output speed of 2, a record of 10 s at 500 samples a second plays for 5 s at 1000.
        request.RecordSeconds = source.Seconds() / timing.OutputSpeed;
        request.Rate = rate * timing.OutputSpeed;
        request.Loop = source.PlaysLooped(asked.Loop);
        request.Name = source.Name();
        request.HeldSamples = source.HeldSamples();
        request.ShortNote = source.ShortNote();
        request.Sources = TwelveLeadSources(source.Outputs());
        request.ProgressLine = false;
        // The player leaves the interrupt signal alone, so Ctrl-C reaches the handler already in
        // place for the panel.
        request.CatchInterrupt = false;
        request.Stop = &StopRun;
        {
            // Published before the thread starts. Otherwise a run that fails at once could set
            // Playing to false first, and this block would set it back to true.
            std::lock_guard<std::mutex> guard(StateLock);
            Playing = true;
            PlayingSource = SourceText;
            PlayingName = source.Name();
            Loop = request.Loop;
            Noise = !asked.Noise.empty();
            StartSecond = request.StartSecond;
        }
        const SIM_COUNTERS before = MarkRunStart();
        // The request is copied into the thread because this method returns while it plays. The
        // state itself outlives the thread, as the destructor calls EndRun.
        PlayThread = std::thread([this, request, before] {
            PLAY_RESULT result;
            std::string failure;
            const bool started = PlayWaveform(request, result, failure);
            std::string summary = started ? DescribePlayResult(result) : failure;
            std::string problem = started ? DescribePlayProblem(result) : failure;
            if (Connection.Sim().Running()) {
                summary += "; " + Connection.Sim().DescribeCounters(before);
            }
            {
                // The block ends before Fail is called below, since Fail takes the same lock.
                std::lock_guard<std::mutex> guard(StateLock);
                Playing = false;
                LastRun = request.Name + ": " + summary;
            }
            if (!problem.empty()) {
                Fail("playing " + request.Name, problem);
            }
        });
        return true;
    }

    // --- sequences ----------------------------------------------------------

    JSON PlanListing()
    {
        JSON plans = JSON::array();
        for (const std::string& folder : Options.PlanFolders) {
            // A plan folder that cannot be read adds nothing to the list and does not hide the
            // plans of the others.
            std::error_code failure;
            for (fs::directory_iterator walk(folder, failure); !failure && walk != fs::directory_iterator();
                 walk.increment(failure)) {
                const std::string name = walk->path().filename().string();
                if (IsPlainPlanName(name) && walk->is_regular_file(failure)) {
                    plans.push_back(name);
                }
            }
        }
        std::sort(plans.begin(), plans.end());
        return plans;
    }

    // Every file a plan's steps play must be a record of the library, as a
    // file the page picks: checked by its real path.
    bool CheckPlanSources(PLAN& plan, std::string& error)
    {
        // Parsing alone would accept any path that a plan's text names, which is why each file is
        // looked up in the library folders here. Atlas records and generators name no file and
        // pass.
        for (PLAN_STEP& step : plan.Steps) {
            if (step.Kind != PLAN_STEP_PLAY) {
                continue;
            }
            SOURCE_SPEC wanted;
            if (!ParseSource(step.Source, step.Format, wanted, error)) {
                return false;
            }
            if (wanted.Kind != SOURCE_FILE) {
                continue;
            }
            const std::string real = RealPath(wanted.Path);
            bool inside = false;
            for (size_t i = 0; i < Folders.size() && !inside; ++i) {
                std::string checked, reason;
                // IsBelowFolder has to come first: the substr after it counts on real being longer
                // than the folder's path. One folder that accepts the file is enough.
                inside = IsBelowFolder(Folders[i].Real, real) &&
                         CheckedRecordPath(i, real.substr(Folders[i].Real.size() + 1), checked, reason);
            }
            if (!inside) {
                error = step.Name + ": '" + step.Source + "' is no record of the panel's --records folders";
                return false;
            }
        }
        return true;
    }

    // Reads a listed plan or parses an uploaded one, and runs it on the play
    // thread; under WorkLock.
    bool StartSequence(const WEB_SEQUENCE_REQUEST& asked, std::string& error)
    {
        // The output ends even when the plan is then refused.
        EndRun();
        PLAN plan;
        if (!asked.Plan.empty()) {
            std::string path;
            for (const std::string& folder : Options.PlanFolders) {
                // When several folders hold a plan of this name, the first in the order of the
                // options is taken.
                if (IsPlainPlanName(asked.Plan) && path.empty() && FileExists(folder + "/" + asked.Plan)) {
                    path = folder + "/" + asked.Plan;
                }
            }
            if (path.empty()) {
                error = "no plan '" + asked.Plan.substr(0, 80) + "' is listed";
                return false;
            }
            if (!ReadPlanFile(path, plan, error)) {
                return false;
            }
        } else if (!ParsePlanText(asked.UploadText, asked.UploadName, std::string(), plan, error)) {
            return false;
        }
        // Listed and uploaded plans both pass through here, before the device or a report folder
        // is touched.
        if (!CheckPlanSources(plan, error)) {
            return false;
        }
        if (!DeviceIsConnected()) {
            error = "no device is connected";
            return false;
        }
        // Claimed after the other checks, so that a refused plan leaves no empty folder behind.
        const int number = ClaimReportFolder(error);
        if (number <= 0) {
            return false;
        }
        // Every step gets its row now, because the Progress callback below writes into the rows by
        // index.
        JSON steps = JSON::array();
        for (const PLAN_STEP& step : plan.Steps) {
            steps.push_back({{"name", step.Name}, {"result", PlanStepStateName(PLAN_STEP_WAITING)}, {"reason", ""}});
        }
        {
            std::lock_guard<std::mutex> guard(StateLock);
            Sequence = {{"running", true}, {"plan", plan.Name}, {"count", plan.Steps.size()}, {"step", 0},
                        {"steps", steps}, {"message", ""}, {"pause", false}, {"report", ""}, {"passed", false},
                        {"reason", ""}};
            Playing = true;
            PlayingSource = "sequence " + plan.Name;
            PlayingName = plan.Name;
            PauseAnswer = -1;
        }
        Source.reset(); // the steps load their own sources
        SourceKey.clear();
        MarkRunStart();
        // The thread works on its own copies of plan and number, as the caller's are gone when
        // this method returns.
        PlayThread = std::thread([this, plan, number] {
            PLAN_RUN_OPTIONS options;
            options.Stop = &StopRun;
            options.Sim = Connection.Sim().Running() ? &Connection.Sim() : nullptr;
            options.Port = Connection.Sim().Running() ? std::string("virtual simulator") : DevicePath();
            options.Progress = [this](const PLAN_PROGRESS& progress) {
                std::lock_guard<std::mutex> guard(StateLock);
                Sequence["step"] = progress.Step;
                Sequence["steps"][progress.Step]["result"] = PlanStepStateName(progress.State);
                // While a step runs, the text is a message about its progress; once it has ended,
                // the same field holds the reason for its result.
                Sequence["steps"][progress.Step]["reason"] =
                    progress.State == PLAN_STEP_RUNNING ? std::string() : progress.Message;
                Sequence["message"] = progress.State == PLAN_STEP_RUNNING ? progress.Message : std::string();
            };
            options.Confirm = [this](const PLAN_STEP& step) {
                std::unique_lock<std::mutex> guard(StateLock);
                // An answer sent before this pause began is thrown away, so an early click cannot
                // confirm a step nobody has seen.
                PauseAnswer = -1;
                Sequence["pause"] = true;
                Sequence["message"] = step.Message;
                // StopRun and Stopping are set without a notify, so the wait looks at them every
                // 100 ms. It releases StateLock meanwhile, which lets the answer arrive and the
                // status be read.
                while (PauseAnswer < 0 && !StopRun && !Stopping) {
                    PauseAnswered.wait_for(guard, std::chrono::milliseconds(100));
                }
                Sequence["pause"] = false;
                // A stop, like an answer of 0, counts as not confirmed.
                return PauseAnswer == 1;
            };
            PLAN_RUN run;
            std::string failure;
            // Runs without StateLock, because the callbacks above take it.
            const bool ran = RunPlan(plan, options, run, failure);
            const std::string folder = ReportsDir + "/" + std::to_string(number);
            // The reports are written before the state changes below, so the page gets the link
            // only when the files are there.
            const bool written = ran && WritePlanReports(run, folder, failure);
            std::lock_guard<std::mutex> guard(StateLock);
            Playing = false;
            Sequence["running"] = false;
            Sequence["passed"] = ran && run.Passed();
            for (size_t i = 0; ran && i < run.Steps.size(); ++i) {
                Sequence["steps"][i]["result"] = PlanStepStateName(run.Steps[i].State);
                Sequence["steps"][i]["reason"] = run.Steps[i].Failure;
                // Only the first step that did not pass gives the sequence its reason.
                if (run.Steps[i].State != PLAN_STEP_PASSED && Sequence["reason"] == "") {
                    Sequence["reason"] = plan.Steps[i].Name + ": " + run.Steps[i].Failure;
                }
            }
            if (written) {
                Sequence["report"] = "/reports/" + std::to_string(number) + "/report.html";
            } else {
                // Reached when the plan did not run or its reports could not be written; that
                // reason replaces one taken from a step.
                Sequence["reason"] = failure;
            }
            LastRun = "sequence " + plan.Name + ": " + (ran && run.Passed() ? "passed" : "failed");
            if (!ran || !written || !run.Passed()) {
                // Written directly, since Fail would take StateLock again while this thread holds
                // it.
                LastFailure = {NowText(), "sequence " + plan.Name, Sequence["reason"].get<std::string>()};
            }
            // A Ctrl-C that a step's player caught (its handler stands in
            // for the panel's while a step plays) ends the panel as well,
            // now that the panel's handler is back.
            if (ran && run.Stopped && !StopRun && PauseAnswer != 0) {
                raise(SIGINT);
            }
        });
        return true;
    }

    // The next run's report folder, made here so that two panels that share
    // the folder never take the same number; 0 with a reason.
    int ClaimReportFolder(std::string& error)
    {
        for (int tries = 0; tries < 1000; ++tries) {
            const int number = ++SequenceRuns;
            const std::string folder = ReportsDir + "/" + std::to_string(number);
            // mkdir tests and creates in one step, so of two panels asking for the same number
            // only one succeeds. The other gets EEXIST and tries the next.
            if (mkdir(folder.c_str(), 0700) == 0) {
                return number;
            }
            // Another number would not help against a missing folder or a lack of rights, so any
            // other error ends the search.
            if (errno != EEXIST) {
                error = "cannot make the report folder " + folder + ": " + std::strerror(errno);
                return 0;
            }
        }
        error = "cannot make a report folder in " + ReportsDir + ": every number tried is taken";
        return 0;
    }

    // The reports kept in the folder, newest first: number, plan, started,
    // verdict and the link, read from each run's report.json, and the link
    // to its report.pdf when there is one.
    JSON ReportListing() const
    {
        std::vector<int> numbers;
        std::error_code ignored;
        for (fs::directory_iterator it(ReportsDir, ignored), end; !ignored && it != end; it.increment(ignored)) {
            const std::string name = it->path().filename().string();
            // At most six digits, as in the route that serves the reports; this also keeps atoi
            // within range.
            if (!name.empty() && name.size() <= 6 && name.find_first_not_of("0123456789") == std::string::npos) {
                numbers.push_back(std::atoi(name.c_str()));
            }
        }
        // Sorting through reverse iterators puts the highest number first.
        std::sort(numbers.rbegin(), numbers.rend());
        JSON reports = JSON::array();
        for (const int number : numbers) {
            std::ifstream file(ReportsDir + "/" + std::to_string(number) + "/report.json");
            // With exceptions turned off, a missing or broken file gives a discarded value, which
            // the test below does not take for an object.
            const JSON report = JSON::parse(file, nullptr, false);
            if (!report.is_object()) {
                continue; // a run still going, or a folder that is no report
            }
            // Reads report[key], or report[key][inner] when inner is given. A missing field or one
            // of another type gives an empty string, where a plain get would throw.
            const auto text = [&report](const char* key, const char* inner) {
                const JSON* value = report.contains(key) ? &report[key] : nullptr;
                if (value != nullptr && inner != nullptr) {
                    value = value->is_object() && value->contains(inner) ? &(*value)[inner] : nullptr;
                }
                return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
            };
            const bool passed = report.contains("passed") && report["passed"].is_boolean() && report["passed"].get<bool>();
            reports.push_back({{"number", number},
                               {"plan", text("plan", "name")},
                               {"started", text("started", nullptr)},
                               {"passed", passed},
                               {"report", "/reports/" + std::to_string(number) + "/report.html"},
                               {"pdf", access((ReportsDir + "/" + std::to_string(number) + "/report.pdf").c_str(),
                                              R_OK) == 0
                                           ? "/reports/" + std::to_string(number) + "/report.pdf"
                                           : std::string()}});
            // Counts the reports listed, not the folders seen, so unfinished runs do not use up
            // the 100 places.
            if (reports.size() >= 100) {
                break;
            }
        }
        return reports;
    }

    static std::string DevicePath()
    {
        char path[kDevicePathSize] = "";
        DeviceGetPath(path, sizeof path);
        return path;
    }

    // --- status -------------------------------------------------------------

    JSON DeviceStatus()
    {
        const bool connected = DeviceIsConnected();
        JSON device = {{"connected", connected}, {"simulator", Options.Connect.Sim.Enabled}};
        device["port"] = DevicePath();
        if (connected || EverConnected) {
            MODEL_INFORMATION info = {};
            PULXGetDeviceInformation(&info);
            // The name may fill its array without a terminating zero, so its length is bounded by
            // the array.
            device["model"] = std::string(info.ModelName, strnlen(info.ModelName, sizeof info.ModelName));
            device["serial"] = PULXGetSerialNumber();
            device["dacBits"] = g_nDACBit.load() != 0 ? 16 : 12;
            HW_INFORMATION_EX hardware = {};
            if (GetHWInfo(&hardware)) {
                device["firmware"] = std::to_string(hardware.Value1) + "." + std::to_string(hardware.Value2);
            } else {
                device["firmware"] = "unknown (no hardware record)";
            }
        }
        if (Connection.Sim().Running()) {
            // The counters are fetched before StateLock is taken. Underruns are shown as the
            // growth since RunStart: 7 now and 5 at the start give 2.
            const SIM_COUNTERS counters = Connection.Sim().Simulator().Counters();
            std::lock_guard<std::mutex> guard(StateLock);
            device["simFramesPlayed"] = counters.RunFramesPlayed;
            device["simUnderruns"] = counters.Underruns - RunStart.Underruns;
        }
        return device;
    }

    // Counts shown are of one run: the simulator's counters as it starts.
    SIM_COUNTERS MarkRunStart()
    {
        // Called before the play thread starts, so that nothing the new run does is missing from
        // the difference. Without a running simulator the marks are all at their defaults.
        const SIM_COUNTERS now = Connection.Sim().Running() ? Connection.Sim().Simulator().Counters() : SIM_COUNTERS();
        std::lock_guard<std::mutex> guard(StateLock);
        RunStart = now;
        return now;
    }

    JSON Status()
    {
        // Built before StateLock is taken below, because DeviceStatus takes that lock itself.
        JSON status = {{"device", DeviceStatus()}};
        PLAY_RESULT progress;
        PlayProgress(progress);
        std::lock_guard<std::mutex> guard(StateLock);
        status["playing"] = Playing;
        status["source"] = PlayingSource;
        status["name"] = PlayingName;
        status["loop"] = Loop;
        status["noise"] = Noise;
        status["start"] = StartSecond;
        status["time"] = progress.Elapsed;
        status["position"] = progress.Position;
        status["reports"] = progress.Reports;
        status["delayReports"] = progress.DelayReports;
        status["delayLongestMs"] = progress.DelayLongest;
        status["lastRun"] = LastRun;
        status["sequence"] = Sequence;
        if (!LastFailure.Reason.empty()) {
            status["lastFailure"] = {{"when", LastFailure.When}, {"what", LastFailure.What},
                                     {"reason", LastFailure.Reason}};
        } else {
            status["lastFailure"] = nullptr;
        }
        return status;
    }

    // One event of a page's stream: the live frames after `next`, and the
    // status when it is due.
    std::string LiveEvent(uint64_t& next, uint64_t& run)
    {
        JSON live;
        {
            std::lock_guard<std::mutex> guard(Live.Lock);
            // The number of the oldest frame in the ring; with an empty ring it equals Pushed.
            const uint64_t first = Live.Pushed - Live.Frames.size();
            // The page's position belongs to another run, so it moves to the oldest frame of this
            // one. newRun tells the page to clear its view.
            if (run != Live.Run) {
                run = Live.Run;
                next = first;
                live["newRun"] = true;
            }
            // A page that fell behind skips to the last second.
            const uint64_t keep = uint64_t(Live.Rate);
            // The position is raised to the start of the ring, which keeps i - first from going
            // below zero, and to the last second. With 1000 frames pushed at 250 a second, a page
            // at 600 goes on from 750.
            next = std::max(next, std::max(first, Live.Pushed > keep ? Live.Pushed - keep : 0));
            JSON frames = JSON::array();
            for (uint64_t i = next; i < Live.Pushed; ++i) {
                const std::array<float, 12>& frame = Live.Frames[size_t(i - first)];
                JSON values = JSON::array();
                for (const float value : frame) {
                    // Three decimals keep the event text short; a float turned into a double would
                    // otherwise print many digits.
                    values.push_back(std::round(double(value) * 1000.0) / 1000.0);
                }
                frames.push_back(values);
            }
            next = Live.Pushed;
            live["rate"] = Live.Rate;
            live["time"] = Live.Time;
            live["frames"] = frames;
        }
        // The blank line ends the event. dump() without an indent writes no line breaks, which a
        // single data line depends on.
        return "event: live\ndata: " + live.dump() + "\n\n";
    }
};

namespace {

// Answers with a JSON body.
void Reply(httplib::Response& response, int status, const JSON& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void ReplyError(httplib::Response& response, int status, const std::string& reason)
{
    Reply(response, status, JSON{{"error", reason}});
}

// The page's files, with the token written into the page itself.
const WEB_ASSET* FindAsset(const std::string& name)
{
    // Pages come from the built-in table alone; the requested name is compared, not opened as a
    // file.
    for (size_t i = 0; i < g_nWebAssetCount; ++i) {
        if (name == g_WebAssets[i].Name) {
            return &g_WebAssets[i];
        }
    }
    return nullptr;
}

bool ChangesState(const httplib::Request& request)
{
    return request.method != "GET" && request.method != "HEAD";
}

} // namespace

CWebPanel::CWebPanel() : m_pState(std::make_unique<CWebPanelState>()) {}

CWebPanel::~CWebPanel()
{
    // Sets the flags before anything is joined, so that a paused sequence, the connect loop and
    // the event streams can come to their end.
    Stop();
    // The observer holds a reference to the state, so it is taken away before the state goes.
    SetPlayObserver(nullptr);
    CWebPanelState& s = *m_pState;
    {
        std::lock_guard<std::mutex> guard(s.WorkLock);
        s.EndRun();
    }
    // The thread may still be inside Connection.Open, so it is joined before the connection is
    // closed.
    if (s.ConnectThread.joinable()) {
        s.ConnectThread.join();
    }
    s.Source.reset();
    s.Connection.Close();
    if (!s.WorkDir.empty()) {
        // The form with an error code is used because an exception must not leave a destructor.
        // The reports folder is not touched.
        std::error_code ignored;
        fs::remove_all(s.WorkDir, ignored);
    }
}

int CWebPanel::Port() const
{
    return m_pState->BoundPort;
}

std::string CWebPanel::Address() const
{
    const std::string& host = m_pState->Options.Host;
    const std::string shown = host == "0.0.0.0" || host.empty() ? "127.0.0.1" : host;
    const bool v6 = shown.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + shown + "]" : shown) + ":" + std::to_string(Port()) + "/";
}

// Each step may end with false and a reason. What was set up until then is left to the destructor,
// which copes with a missing work folder and a connect thread that was not started. The port is
// bound last, so no request can arrive while the state is incomplete.
bool CWebPanel::Open(const WEB_PANEL_OPTIONS& options, std::string& error)
{
    CWebPanelState& s = *m_pState;
    s.Options = options;
    s.Token = MakeToken();
    if (s.Token.empty()) {
        error = "the system gave no random bytes for the panel's token (/dev/urandom)";
        return false;
    }
    for (const std::string& given : options.RecordFolders) {
        // Resolved once, here. A link that is changed later does not move the library folder.
        const std::string real = RealPath(given);
        struct stat info;
        if (real.empty() || stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = "--records " + given + ": no such folder";
            return false;
        }
        s.Folders.push_back({given, real});
    }
    // A writable array, because mkdtemp replaces the X characters in place. The folder it makes is
    // open to its owner only.
    char work[] = "/tmp/pulx-serve-XXXXXX";
    if (mkdtemp(work) == nullptr) {
        error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    s.WorkDir = work;
    s.ReportsDir = options.ReportsFolder;
    std::error_code made;
    // An existing folder is no error. Whether the folder can be used is decided by the tests
    // below, and made only improves their message.
    fs::create_directories(s.ReportsDir, made);
    struct stat reports;
    if (s.ReportsDir.empty() || stat(s.ReportsDir.c_str(), &reports) != 0 || !S_ISDIR(reports.st_mode) ||
        access(s.ReportsDir.c_str(), W_OK | X_OK) != 0) {
        error = "--reports " + s.ReportsDir + ": cannot keep reports there (" +
                (made ? made.message() : std::string(std::strerror(errno))) + ")";
        return false;
    }
    // Numbers go on from the runs kept there.
    for (const JSON& kept : s.ReportListing()) {
        // Only folders with a readable report are listed, so a higher number may be taken already;
        // ClaimReportFolder steps over such folders.
        s.SequenceRuns = std::max(s.SequenceRuns, kept["number"].get<int>());
    }
    // No lock is needed yet: neither the connect thread nor a handler runs at this point.
    s.Library = {{"atlas", s.AtlasListing()}, {"folders", s.FolderListing()}};
    SetPlayObserver([&s](double time, double position, const double* values, bool end) {
        s.OnReport(time, position, values, end);
    });

    if (options.Connect.Sim.Enabled) {
        // A simulator that does not open will not turn up later as a device might, so its failure
        // ends Open.
        if (!s.Connection.Open(options.Connect, error)) {
            return false;
        }
        s.EverConnected = true;
    } else {
        // A real device may come later: try until it answers.
        s.ConnectThread = std::thread([&s] {
            while (!s.Stopping) {
                std::string reason;
                if (s.Connection.Open(s.Options.Connect, reason)) {
                    s.EverConnected = true;
                    return;
                }
                s.Fail("connecting the device", reason);
                // Waits a second between tries, in ten pieces, so that Stop is noticed within
                // about 100 ms.
                for (int i = 0; i < 10 && !s.Stopping; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    }

    // Each connection has a thread of its own (web_server.h): an event stream
    // or a slow client never holds up a command.
    CWebServer& server = s.Server;
    server.set_payload_max_length(kMaxWebBodyBytes);
    server.set_keep_alive_timeout(1);
    server.set_read_timeout(5, 0);
    // Runs before every route, the page's own files included. Unhandled lets the request go on to
    // its route; Handled ends it with the 403 written here.
    server.set_pre_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
        WEB_REQUEST_ORIGIN origin;
        origin.Host = request.get_header_value("Host");
        origin.Origin = request.get_header_value("Origin");
        origin.FetchSite = request.get_header_value("Sec-Fetch-Site");
        origin.Token = request.get_header_value("X-Pulx-Token");
        // The preview loads its source: it needs the token as a change does.
        const bool changes = ChangesState(request) || request.path == "/api/preview.png";
        const std::string problem = WebRequestProblem(origin, s.BoundPort, s.Token, changes);
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Cache-Control", "no-store");
        if (problem.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        ReplyError(response, 403, problem);
        return httplib::Server::HandlerResponse::Handled;
    });

    const auto page = [&s](const httplib::Request& request, httplib::Response& response) {
        // "/" stands for index.html; for other pages the leading slash is dropped to get the name
        // in the asset table.
        const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
        const WEB_ASSET* asset = FindAsset(name);
        if (asset == nullptr) {
            ReplyError(response, 404, "no such page");
            return;
        }
        std::string content(reinterpret_cast<const char*>(asset->Data), asset->Size);
        if (name == "index.html") {
            const std::string mark = "{{PULX_TOKEN}}";
            const size_t at = content.find(mark);
            if (at != std::string::npos) {
                content.replace(at, mark.size(), s.Token);
            }
        }
        // An image element cannot send the token header that the preview asks for; allowing blob:
        // lets a page show an image it has fetched with a script.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'");
        response.set_header("X-Frame-Options", "DENY");
        response.set_content(content, asset->ContentType);
    };
    server.Get("/", page);
    server.Get(R"(/[a-z_-]+\.(html|css|js|svg))", page);

    server.Get("/api/status", [&s](const httplib::Request&, httplib::Response& response) {
        Reply(response, 200, s.Status());
    });
    server.Get("/api/library", [&s](const httplib::Request&, httplib::Response& response) {
        // The listing is turned into text under the lock, since a rescan may replace its folders
        // meanwhile.
        std::lock_guard<std::mutex> guard(s.StateLock);
        Reply(response, 200, s.Library);
    });
    server.Post("/api/rescan", [&s](const httplib::Request&, httplib::Response& response) {
        // The walk through the folders can take long, so it is done before StateLock is taken and
        // does not hold up the status. The atlas part is kept as it was made at the start.
        JSON folders = s.FolderListing();
        std::lock_guard<std::mutex> guard(s.StateLock);
        s.Library["folders"] = folders;
        Reply(response, 200, s.Library);
    });
    server.Post("/api/select", [&s](const httplib::Request& request, httplib::Response& response) {
        WEB_PLAY_REQUEST asked;
        std::string error;
        if (!ParseWebPlayRequest(request.body, asked, error)) {
            return ReplyError(response, 400, error);
        }
        std::lock_guard<std::mutex> guard(s.WorkLock);
        if (!s.Select(asked.Source, asked.Maps, error)) {
            s.Fail("selecting " + asked.Source, error);
            // 409 says that the request may succeed once the output has stopped; 400 says that the
            // request itself cannot be met.
            return ReplyError(response, s.IsPlaying() ? 409 : 400, error);
        }
        Reply(response, 200, s.DescribeSource());
    });
    server.Get("/api/preview.png", [&s](const httplib::Request& request, httplib::Response& response) {
        const std::string text = request.get_param_value("source");
        std::vector<std::string> maps;
        for (size_t i = 0; i < request.get_param_value_count("map") && i < kMaxWebMaps; ++i) {
            maps.push_back(request.get_param_value("map", i));
        }
        double start = 0, seconds = 10, speed = 25, gain = 10;
        const auto number = [&request](const char* name, double& value) {
            // A missing parameter keeps its default, while one that is present must be a finite
            // number.
            return !request.has_param(name) || ParseReal(request.get_param_value(name), value);
        };
        if (text.empty() || !number("start", start) || !number("seconds", seconds) || !number("speed", speed) ||
            !number("gain", gain) || start < 0 || !(seconds > 0) || seconds > kMaxPreviewSeconds || !(speed > 0) ||
            speed > kMaxPlotSpeed || !(gain > 0) || gain > kMaxPlotGain) {
            return ReplyError(response, 400,
                              "give source, and start >= 0, seconds up to 60, speed and gain within the plot's "
                              "limits");
        }
        // Held until the image has been read back: every preview writes the same preview.png, and
        // a second request could replace it in between. The preview also makes its source the
        // selected one.
        std::lock_guard<std::mutex> guard(s.WorkLock);
        std::string error;
        if (!s.Select(text, maps, error)) {
            return ReplyError(response, s.IsPlaying() ? 409 : 400, error);
        }
        LEAD_RECORDING recording;
        char startText[32];
        std::snprintf(startText, sizeof startText, "%g", start);
        if (!PreviewRecording(*s.Source, start, seconds, startText, recording, error)) {
            return ReplyError(response, 400, error);
        }
        PLOT_SCALE scale;
        scale.MmPerSecond = speed;
        scale.MmPerMillivolt = gain;
        const std::string path = s.WorkDir + "/preview.png";
        const std::string info = s.Source->IsWfdbRecord() ? s.Source->DescribeMapping() : text;
        if (!PlotTwelveLead(recording, scale, info, path, PLOT_PNG, error)) {
            return ReplyError(response, 500, error);
        }
        std::ifstream file(path, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        response.set_content(bytes.str(), "image/png");
    });
    server.Post("/api/play", [&s](const httplib::Request& request, httplib::Response& response) {
        WEB_PLAY_REQUEST asked;
        std::string error;
        if (!ParseWebPlayRequest(request.body, asked, error)) {
            return ReplyError(response, 400, error);
        }
        std::lock_guard<std::mutex> guard(s.WorkLock);
        // Select refuses another source while one plays, so the old run ends first. A play request
        // that is then refused leaves the output stopped.
        s.EndRun();
        std::string source = asked.Source;
        SOURCE_SPEC wanted;
        if (!asked.Noise.empty()) {
            // Noise plays with atlas records: it is part of the atlas load.
            if (!s.ResolveSource(source, wanted, error) || wanted.Kind != SOURCE_ATLAS) {
                // An empty error means that the text was a good source of another kind; otherwise
                // the parser's own reason is kept.
                error = error.empty() ? "noise plays with atlas records only" : error;
                return ReplyError(response, 400, error);
            }
            if (FindAtlasNoise(asked.Noise) < 0) {
                return ReplyError(response, 400, "no atlas noise '" + asked.Noise.substr(0, 40) + "'");
            }
            // Noise already in the text is replaced, not added to: "atlas:A+x" with the noise y
            // becomes "atlas:A+y".
            source = source.substr(0, source.find('+')) + "+" + asked.Noise;
        }
        // StartRun needs the source that Select has loaded, so it runs only when Select gave true.
        if (!s.Select(source, asked.Maps, error) || !s.StartRun(asked, error)) {
            s.Fail("playing " + asked.Source, error);
            return ReplyError(response, 400, error);
        }
        Reply(response, 200, s.Status());
    });
    server.Post("/api/stop", [&s](const httplib::Request&, httplib::Response& response) {
        // Waits for a load or preview that is under way. EndRun then returns only after the play
        // thread has ended, so the status sent back shows the run as over.
        std::lock_guard<std::mutex> guard(s.WorkLock);
        s.EndRun();
        Reply(response, 200, s.Status());
    });
    server.Post("/api/switches", [&s](const httplib::Request& request, httplib::Response& response) {
        WEB_SWITCHES switches;
        std::string error;
        if (!ParseWebSwitches(request.body, switches, error)) {
            return ReplyError(response, 400, error);
        }
        // A switch missing from the request keeps its value. The library and the shown state
        // change under one lock, so two requests cannot leave them disagreeing.
        std::lock_guard<std::mutex> guard(s.StateLock);
        if (switches.HasLoop) {
            PULXEnableLoop(switches.Loop);
            s.Loop = switches.Loop;
        }
        if (switches.HasNoise) {
            PULXEnableNoise(switches.Noise);
            s.Noise = switches.Noise;
        }
        Reply(response, 200, JSON{{"loop", s.Loop}, {"noise", s.Noise}});
    });

    server.Get("/api/plans", [&s](const httplib::Request&, httplib::Response& response) {
        Reply(response, 200, JSON{{"plans", s.PlanListing()}});
    });
    server.Post("/api/sequence", [&s](const httplib::Request& request, httplib::Response& response) {
        WEB_SEQUENCE_REQUEST asked;
        std::string error;
        if (!ParseWebSequenceRequest(request.body, asked, error)) {
            return ReplyError(response, 400, error);
        }
        std::lock_guard<std::mutex> guard(s.WorkLock);
        if (!s.StartSequence(asked, error)) {
            s.Fail("running a sequence", error);
            return ReplyError(response, 400, error);
        }
        Reply(response, 200, s.Status());
    });
    server.Post("/api/sequence/continue", [&s](const httplib::Request& request, httplib::Response& response) {
        const JSON body = JSON::parse(request.body, nullptr, false);
        // The type is tested first, because get<bool> throws on any other.
        if (!body.is_object() || !body.contains("go") || !body["go"].is_boolean()) {
            return ReplyError(response, 400, "give 'go': true to go on, false to stop the sequence");
        }
        {
            std::lock_guard<std::mutex> guard(s.StateLock);
            // Only StateLock is taken: the thread waiting for this answer has released it, and
            // WorkLock may be held by a request that is waiting for that thread.
            s.PauseAnswer = body["go"].get<bool>() ? 1 : 0;
        }
        s.PauseAnswered.notify_all();
        Reply(response, 200, JSON::object());
    });
    // The reports kept, newest first.
    server.Get("/api/reports", [&s](const httplib::Request&, httplib::Response& response) {
        Reply(response, 200, {{"folder", s.ReportsDir}, {"reports", s.ReportListing()}});
    });
    // A sequence's reports, from the reports folder.
    server.Get(R"(/reports/([0-9]{1,6})/report\.(html|json|xml|pdf))",
               [&s](const httplib::Request& request, httplib::Response& response) {
        // The route's pattern lets through digits and four endings only, so the two matches cannot
        // lead out of the reports folder.
        const std::string path = s.ReportsDir + "/" + request.matches[1].str() + "/report." +
                                 request.matches[2].str();
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return ReplyError(response, 404, "no such report");
        }
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::string kind = request.matches[2].str();
        // A report may use its own inline styles and embedded images; scripts and anything loaded
        // from elsewhere are not allowed.
        response.set_header("Content-Security-Policy", "default-src 'none'; img-src data:; style-src 'unsafe-inline'");
        response.set_content(bytes.str(), kind == "html"  ? "text/html; charset=utf-8"
                                          : kind == "json" ? "application/json"
                                          : kind == "pdf"  ? "application/pdf"
                                                           : "application/xml");
    });

    // The pages' event streams: live frames about every kLiveEventMs, the
    // status every kStatusEventMs, until the page goes or the panel stops.
    server.Get("/api/events", [&s](const httplib::Request&, httplib::Response& response) {
        struct STREAM {
            uint64_t Next = 0;
            // Differs from the number of any run, so the first event of a stream announces a new
            // run and the page starts with a clear view.
            uint64_t Run = ~uint64_t(0);
            std::chrono::steady_clock::time_point LastStatus;
            std::unique_ptr<CEventStreamSlot> Slot; // given back when the page goes
        };
        // Shared because the provider is kept in a copyable function object, while STREAM holds a
        // unique_ptr. The last copy to go gives the slot back.
        auto stream = std::make_shared<STREAM>();
        stream->Slot = s.Server.OpenEventStream();
        // No slot means that the limit of open streams is reached. The slot is asked for before
        // the stream starts, so the page still gets a proper error.
        if (!stream->Slot) {
            return ReplyError(response, 503,
                              "the panel has " + std::to_string(s.Server.Limits().MaxEventStreams) +
                                  " event streams open, the most it serves: close some of its tabs or windows");
        }
        // Asks a proxy such as nginx to pass events on at once instead of collecting them.
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider("text/event-stream", [&s, stream](size_t, httplib::DataSink& sink) {
            // This sleep sets the pace of the stream and holds up only this connection's own
            // thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(kLiveEventMs));
            if (s.Stopping) {
                sink.done();
                return true;
            }
            std::string event = s.LiveEvent(stream->Next, stream->Run);
            const auto now = std::chrono::steady_clock::now();
            if (now - stream->LastStatus >= std::chrono::milliseconds(kStatusEventMs)) {
                stream->LastStatus = now;
                event += "event: status\ndata: " + s.Status().dump() + "\n\n";
            }
            // A failed write means that the page has gone; returning false ends the stream.
            return sink.write(event.data(), event.size());
        });
    });

    // A port another panel holds is refused: SO_REUSEADDR only, so that a
    // panel restarts while its last connections linger in TIME_WAIT.
    // cpp-httplib's default also sets SO_REUSEPORT, with which a second panel
    // bound beside the first and the two took each other's requests.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Port 0 lets the system choose. BoundPort holds the port really taken, which Address and the
    // check of each request use.
    if (options.Port == 0) {
        s.BoundPort = server.bind_to_any_port(options.Host.c_str());
    } else {
        s.BoundPort = server.bind_to_port(options.Host.c_str(), options.Port) ? options.Port : -1;
    }
    if (s.BoundPort <= 0) {
        error = "cannot listen on " + options.Host + ":" + std::to_string(options.Port) + ": " +
                std::strerror(errno);
        return false;
    }
    server.WidenBacklog();
    return true;
}

bool CWebPanel::Run()
{
    // Serves until Stop is called, so that call has to come from elsewhere. Open must have
    // returned true, as it is what binds the port.
    return m_pState->Server.listen_after_bind();
}

void CWebPanel::Stop()
{
    CWebPanelState& s = *m_pState;
    // Both flags are set before the server is stopped, so that streams and runs see them while it
    // shuts down. No thread is joined here; the destructor does that.
    s.Stopping = true;
    s.StopRun = true;
    s.Server.stop();
}

// What a user waits for when a pulx command starts, as whole processes
// (medians of 15 runs, standard output and error thrown away):
//  - Startup/version, Startup/sigamp100: `pulx --version` and
//    `pulx sigamp 100`, each with ratio_to_floor, its ratio to the floor: the
//    start of startup_floor, a C program that reads the same record's header
//    (as a WFDB tool's start does), timed in the same run;
//  - PreviewPng/5s: `pulx preview 100 --seconds 5 --png`, a 12-lead page
//    (2810 x 2040 pixels), with ratio_to_csv: its ratio to the same window
//    written as CSV, the reading without the plot;
//  - SigampBeats/1h, /24h: `pulx sigamp -a atr` of a generated record of one
//    and of 24 hours (two signals at 360 Hz, a normal beat every second:
//    bench/long_record_files.h), the first 300 beats, and SigampBeats/1h_end,
//    /24h_end the 300 beats from 10 minutes before the record's end (-f);
//    each with ratio_to_1h, its ratio to the same command on the 1-hour
//    record: annotations are read only where the window is, so it stays
//    near 1 (flat in record length).
// Built only with the tool (PULX_TOOL_PATH).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "long_record_files.h"

extern char** environ;

namespace {

constexpr int kRuns = 15;

const std::string kRecord = std::string(PULX_TEST_DATA) + "/wfdb/100";

// The process's time from its start to its exit in ms; -1 when it could not
// be run or failed.
double RunMs(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = MsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// The median of kRuns runs; -1 when a run failed.
double MedianMs(const std::vector<std::string>& args)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const double ms = RunMs(args);
        if (ms < 0) {
            return -1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Times args against a reference command line; the figure in ms and its
// ratio under ratioName.
void TimeAgainst(benchmark::State& state, const std::vector<std::string>& args,
                 const std::vector<std::string>& reference, const char* ratioName)
{
    for (auto _ : state) {
        const double floor = MedianMs(reference);
        const double ms = MedianMs(args);
        if (ms < 0 || floor < 0) {
            state.SkipWithError(((ms < 0 ? args : reference)[0] + " could not be run or failed").c_str());
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        state.counters["ms"] = ms;
        state.counters[std::string(ratioName) + "_ms"] = floor;
        state.counters[ratioName] = ms / floor;
    }
}

void BM_Startup(benchmark::State& state, std::vector<std::string> args)
{
    TimeAgainst(state, args, {PULX_STARTUP_FLOOR_PATH, kRecord}, "ratio_to_floor");
}
BENCHMARK_CAPTURE(BM_Startup, version, {PULX_TOOL_PATH, "--version"})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Startup, sigamp100, {PULX_TOOL_PATH, "sigamp", kRecord})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PreviewPng(benchmark::State& state)
{
    const std::string png = (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                            "/pulx-bench-preview-" + std::to_string(getpid()) + ".png";
    TimeAgainst(state, {PULX_TOOL_PATH, "preview", kRecord, "--seconds", "5", "--png", png},
                {PULX_TOOL_PATH, "preview", kRecord, "--seconds", "5", "--csv", "-"}, "ratio_to_csv");
    unlink(png.c_str());
}
BENCHMARK(BM_PreviewPng)->Name("PreviewPng/5s")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

const LONG_RECORD kHour = {"ecg2_1h", 2, 360, 1};
const LONG_RECORD kDay = {"ecg2_24h", 2, 360, 24};

CRecordFolder& BeatRecords()
{
    static CRecordFolder folder({kHour, kDay}, true);
    return folder;
}

// pulx sigamp -a atr of record, from start (empty: its start).
std::vector<std::string> SigampBeats(const LONG_RECORD& record, const std::string& start)
{
    std::vector<std::string> args = {PULX_TOOL_PATH, "sigamp", "-a", "atr", BeatRecords().RecordOf(record)};
    if (!start.empty()) {
        args.insert(args.end(), {"-f", start});
    }
    return args;
}

void BM_SigampBeats(benchmark::State& state, const LONG_RECORD& record, bool atTheEnd)
{
    if (!BeatRecords().Ok()) {
        state.SkipWithError("the records could not be written");
        return;
    }
    // 10 minutes before the end.
    auto end = [atTheEnd](const LONG_RECORD& r) {
        return atTheEnd ? std::to_string(r.Hours - 1) + ":50:00" : std::string();
    };
    TimeAgainst(state, SigampBeats(record, end(record)), SigampBeats(kHour, end(kHour)), "ratio_to_1h");
}
BENCHMARK_CAPTURE(BM_SigampBeats, 1h, kHour, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SigampBeats, 24h, kDay, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SigampBeats, 1h_end, kHour, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SigampBeats, 24h_end, kDay, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// The rules of an output run, event by event on a made-up clock: when the
// play writes a burst, a held burst or the stop command, when it gives up on
// the device, and which reports each 20 ms tick makes, how far behind the
// device is said to be and when it has stalled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/run_state.h"

namespace {

constexpr int kBurst = 3200; // 50 packets of 64 bytes
constexpr int64_t kMs = 1000000;

RUN_PARAMETERS Parameters(uint32_t rate, uint64_t count, uint64_t start = 0, bool periodic = false,
                          uint32_t frameRate = 0)
{
    return RUN_PARAMETERS{rate, frameRate != 0 ? frameRate : rate, count, periodic, start};
}

// A burst of the record written in full: frames new frames (a 12-bit burst
// holds 250).
BURST_WRITTEN Full(uint64_t frames, bool ended = false)
{
    return BURST_WRITTEN{kBurst, frames, 5, ended};
}

// ---- the play's decisions ------------------------------------------------------------

enum EVENT {
    EV_START,   // OnPlayStart
    EV_REQUEST, // OnRequest
    EV_WRITTEN, // OnBurstWritten of a full burst of Frames new frames (Ended: the record ended in it)
    EV_SHORT,   // OnBurstWritten of Frames bytes only
    EV_STOP,    // OnStop (seen after a burst)
    EV_POLL,    // OnPoll with a stop requested, the device connected
    EV_POLL_IDLE, // OnPoll without a stop request
    EV_POLL_GONE, // OnPoll with a stop requested, no port open
    EV_TICKS,   // Frames report ticks, 20 ms apart from AtMs, loop off
};

struct PLAY_EVENT {
    EVENT Event;
    int64_t AtMs;
    uint64_t Frames;
    bool Ended;
    PLAY_ACTION Expected; // of the events that return a step
    bool Held;
};

struct PLAY_CASE {
    const char* Name;
    RUN_PARAMETERS Parameters;
    std::vector<PLAY_EVENT> Events;
};

void PrintTo(const PLAY_CASE& c, std::ostream* os)
{
    *os << c.Name;
}

class RunPlay : public ::testing::TestWithParam<PLAY_CASE> {};

TEST_P(RunPlay, DecidesEachStep)
{
    const PLAY_CASE& c = GetParam();
    CRunState run;
    run.Start(c.Parameters);
    std::vector<RUN_REPORT> reports;
    for (size_t i = 0; i < c.Events.size(); ++i) {
        const PLAY_EVENT& e = c.Events[i];
        SCOPED_TRACE("event " + std::to_string(i));
        const int64_t now = e.AtMs * kMs;
        PLAY_STEP step{PLAY_WAIT, false};
        switch (e.Event) {
        case EV_START:
            step = run.OnPlayStart();
            break;
        case EV_REQUEST:
            step = run.OnRequest(now);
            break;
        case EV_WRITTEN:
            step = run.OnBurstWritten(Full(e.Frames, e.Ended));
            break;
        case EV_SHORT:
            step = run.OnBurstWritten(BURST_WRITTEN{static_cast<int>(e.Frames), 250, 5, false});
            break;
        case EV_STOP:
            run.OnStop(now);
            continue;
        case EV_POLL:
            step = run.OnPoll(now, true, true);
            break;
        case EV_POLL_IDLE:
            step = run.OnPoll(now, false, false);
            break;
        case EV_POLL_GONE:
            step = run.OnPoll(now, true, false);
            break;
        case EV_TICKS:
            for (uint64_t t = 0; t < e.Frames; ++t) {
                run.OnReportTick(now + static_cast<int64_t>(t) * 20 * kMs, false, reports);
            }
            continue;
        }
        EXPECT_EQ(step.Action, e.Expected);
        if (step.Action == PLAY_WRITE_BURST) {
            EXPECT_EQ(step.Held, e.Held);
        }
    }
}

// 1000 Hz, 12-bit: a burst is 250 frames, a quarter of a second.
const PLAY_CASE kPlayCases[] = {
    {"FirstBurstThenOneForEveryRequest", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_REQUEST, 250, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 250, 250, false, PLAY_WAIT, false},
      {EV_POLL_IDLE, 260, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 500, 0, false, PLAY_WRITE_BURST, false}}},
    {"StopSeenAfterABurstEndsAtTheNextRequest", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_STOP, 10, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 250, 0, false, PLAY_SEND_STOP, false}}},
    {"StopSeenOnAPollEndsAtTheNextRequest", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_POLL, 100, 0, false, PLAY_WAIT, false},
      {EV_POLL, 110, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 250, 0, false, PLAY_SEND_STOP, false}}},
    {"WithoutAStopAPollWaitsEvenWithoutAPort", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_POLL_IDLE, 5000, 0, false, PLAY_WAIT, false},
      {EV_POLL_IDLE, 9000, 0, false, PLAY_WAIT, false}}},
    {"StoppingOnADeviceThatHasGoneEnds", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_POLL_GONE, 100, 0, false, PLAY_WAIT, false}, // the first look at the stop only starts it
      {EV_POLL_GONE, 110, 0, false, PLAY_END, false}}},
    {"StoppingWaitsForARequestAtMostTheStopWait", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_STOP, 100, 0, false, PLAY_WAIT, false},
      {EV_POLL, 100 + kStopRequestWaitMs - 1, 0, false, PLAY_WAIT, false},
      {EV_POLL, 100 + kStopRequestWaitMs, 0, false, PLAY_END, false}}},
    {"ASecondStopDoesNotPutTheWaitOff", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_STOP, 100, 0, false, PLAY_WAIT, false},
      {EV_STOP, 1500, 0, false, PLAY_WAIT, false},
      {EV_POLL, 100 + kStopRequestWaitMs, 0, false, PLAY_END, false}}},
    {"AfterTheRecordEndsEveryBurstHoldsItsLastFrame", Parameters(1000, 300),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_REQUEST, 250, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 250, 50, true, PLAY_WAIT, false},
      {EV_REQUEST, 500, 0, false, PLAY_WRITE_BURST, true},
      {EV_WRITTEN, 500, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 750, 0, false, PLAY_WRITE_BURST, true}}},
    // The reports reached the end (ticks over 300 ms): the output-signal
    // thread's stop waits for one held burst after the record.
    {"NaturalEndStopsOnlyAfterAHeldBurst", Parameters(1000, 250),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, true, PLAY_WAIT, false},
      {EV_TICKS, 0, 13, false, PLAY_WAIT, false},
      {EV_STOP, 260, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 300, 0, false, PLAY_WRITE_BURST, true},
      {EV_WRITTEN, 300, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 550, 0, false, PLAY_SEND_STOP, false}}},
    {"NaturalEndStopsAtTheStopWaitWithoutAHeldBurst", Parameters(1000, 250),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, true, PLAY_WAIT, false},
      {EV_TICKS, 0, 13, false, PLAY_WAIT, false},
      {EV_STOP, 260, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 260 + kStopRequestWaitMs, 0, false, PLAY_SEND_STOP, false}}},
    // A stop before the reports' end does not wait for the held burst.
    {"StopAfterTheRecordEndedButBeforeTheReportsDid", Parameters(1000, 250),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, true, PLAY_WAIT, false},
      {EV_TICKS, 0, 5, false, PLAY_WAIT, false},
      {EV_STOP, 100, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 250, 0, false, PLAY_SEND_STOP, false}}},
    // The device asks for nothing after its first burst: the reports stand
    // at frame 250 from the tick at 240 ms and stall at the tick at 2240 ms; a stop then ends the play
    // at its next poll without waiting for a request.
    {"StalledDeviceEndsAtOnceOnStop", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_TICKS, 0, 115, false, PLAY_WAIT, false},
      {EV_POLL, 2290, 0, false, PLAY_END, false}}},
    {"NotYetStalledDeviceIsWaitedFor", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_TICKS, 0, 112, false, PLAY_WAIT, false},
      {EV_POLL, 2230, 0, false, PLAY_WAIT, false}}},
    {"ShortFirstBurstEndsThePlay", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_SHORT, 0, 3199, false, PLAY_END, false}}},
    {"FailedBurstDuringARunEndsThePlay", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_REQUEST, 250, 0, false, PLAY_WRITE_BURST, false},
      {EV_SHORT, 2250, 0, false, PLAY_END, false}}},
};

INSTANTIATE_TEST_SUITE_P(Steps, RunPlay, ::testing::ValuesIn(kPlayCases),
                         [](const ::testing::TestParamInfo<PLAY_CASE>& info) { return info.param.Name; });

// ---- the frames the device has taken ---------------------------------------------------

struct TAKEN_CASE {
    const char* Name;
    int Written;
    uint64_t NewFrames;
    int FramesPerPacket;
    uint64_t Taken; // after one full burst of 250 and this one
};

TEST(RunFramesTaken, CountOnlyPacketsThatWentOutWhole)
{
    const TAKEN_CASE cases[] = {
        {"full", kBurst, 250, 5, 500},
        {"one byte short", kBurst - 1, 250, 5, 250 + 49 * 5},
        {"ten packets and a half", 10 * 64 + 32, 250, 5, 300},
        {"nothing", 0, 250, 5, 250},
        {"an error", -1, 250, 5, 250},
        {"16-bit, ten packets", 10 * 64, 150, 3, 280},
        {"record ends early in the burst", 10 * 64, 7, 5, 257},
        {"clock drift repeats a sample", kBurst, 249, 5, 499},
    };
    for (const TAKEN_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        CRunState run;
        run.Start(Parameters(1000, 100000));
        run.OnPlayStart();
        run.OnBurstWritten(Full(250));
        run.OnRequest(250 * kMs);
        PLAY_STEP step = run.OnBurstWritten(BURST_WRITTEN{c.Written, c.NewFrames, c.FramesPerPacket, false});
        EXPECT_EQ(run.FramesTaken(), c.Taken);
        EXPECT_EQ(step.Action, c.Written == kBurst ? PLAY_WAIT : PLAY_END);
    }
    // Held bursts add nothing.
    CRunState run;
    run.Start(Parameters(1000, 100));
    run.OnPlayStart();
    run.OnBurstWritten(Full(100, true));
    EXPECT_TRUE(run.OnRequest(250 * kMs).Held);
    run.OnBurstWritten(Full(0));
    EXPECT_EQ(run.FramesTaken(), 100u);
    EXPECT_EQ(run.HeldBursts(), 1);
}

// ---- the reports' pacing ---------------------------------------------------------------

// Runs ticks 20 ms apart from tick first to last (inclusive), the device
// having taken taken frames; the reports made and the tick's results.
struct TICKS {
    std::vector<RUN_REPORT> Reports;
    std::vector<REPORT_TICK> Results;
};

void Tick(CRunState& run, int first, int last, bool loop, TICKS& out)
{
    for (int t = first; t <= last; ++t) {
        out.Results.push_back(run.OnReportTick(static_cast<int64_t>(t) * 20 * kMs, loop, out.Reports));
    }
}

// The device takes frames frames, in one burst.
void Take(CRunState& run, uint64_t frames, bool ended = false)
{
    run.OnPlayStart();
    run.OnBurstWritten(Full(frames, ended));
}

TEST(RunReports, FiftyTicksReportExactlyTheRate)
{
    for (uint32_t rate : {1000u, 500u, 360u, 250u, 92u, 7u}) {
        SCOPED_TRACE(rate);
        CRunState run;
        run.Start(Parameters(rate, 1000000, 0, true));
        Take(run, 1000000);
        TICKS ticks;
        Tick(run, 0, 0, false, ticks);
        const size_t first = ticks.Reports.size();
        EXPECT_EQ(first, static_cast<size_t>(rate / 50)) << "the first tick";
        for (int second = 0; second < 3; ++second) {
            const size_t before = ticks.Reports.size();
            for (int t = 1; t <= 50; ++t) {
                const size_t was = ticks.Reports.size();
                Tick(run, t, t, false, ticks);
                const size_t k = ticks.Reports.size() - was;
                EXPECT_TRUE(k == rate / 50 || k == rate / 50 + 1) << "tick " << t << ": " << k;
            }
            EXPECT_EQ(ticks.Reports.size() - before, rate);
        }
    }
}

TEST(RunReports, ThreeSecondRecordGivesEveryReportThenTheEnd)
{
    CRunState run;
    run.Start(Parameters(1000, 3000));
    Take(run, 3000, true);
    TICKS ticks;
    Tick(run, 0, 149, false, ticks);
    ASSERT_EQ(ticks.Reports.size(), 3000u);
    EXPECT_EQ(ticks.Results.back().State, REPORTS_GO_ON);
    Tick(run, 150, 150, false, ticks);
    ASSERT_EQ(ticks.Reports.size(), 3001u);
    EXPECT_EQ(ticks.Results.back().State, REPORTS_REACHED_END);
    EXPECT_TRUE(run.ReportsReachedEnd());
    for (size_t i = 0; i < 3000; ++i) {
        const RUN_REPORT& r = ticks.Reports[i];
        ASSERT_DOUBLE_EQ(r.Time, i / 1000.0) << i;
        ASSERT_DOUBLE_EQ(r.Position, i / 1000.0) << i;
        ASSERT_EQ(r.Sample, i);
        ASSERT_TRUE(r.Values && r.Noise && !r.End) << i;
        ASSERT_EQ(r.NoiseFrame, i);
    }
    const RUN_REPORT& last = ticks.Reports.back();
    EXPECT_TRUE(last.End);
    EXPECT_FALSE(last.Values); // twelve zeros
    EXPECT_FALSE(last.Noise);
    EXPECT_EQ(last.Time, 3.0);
    EXPECT_EQ(last.Position, 3.0);
    // Nothing more after the end.
    Tick(run, 151, 160, false, ticks);
    EXPECT_EQ(ticks.Reports.size(), 3001u);
}

struct PACING_CASE {
    const char* Name;
    RUN_PARAMETERS Parameters;
    bool Loop;
    uint64_t Taken;   // frames the device has taken before the first tick
    int Ticks;        // ticks 0..Ticks-1
    size_t Reports;   // reports made
    bool End;         // the last of them ends the run
    // A report to look at: its index, sample, position and time.
    size_t Index;
    uint64_t Sample;
    double Position;
    double Time;
};

TEST(RunReports, PacingFollowsTheDeviceAndTheRecord)
{
    const PACING_CASE cases[] = {
        // Samples 720..1079, then 720 again with its position in the record.
        {"loop restarts at the start second", Parameters(360, 1080, 720), true, 100000, 60, 431, false,
         360, 720, 2.0, 1.0},
        {"loop, the report after the restart", Parameters(360, 1080, 720), true, 100000, 60, 431, false,
         361, 721, 721.0 / 360.0, 361.0 / 360.0},
        {"without loop the record ends", Parameters(360, 1080, 720), false, 100000, 60, 361, true,
         359, 1079, 1079.0 / 360.0, 359.0 / 360.0},
        {"periodic kinds are reported endlessly", Parameters(1000, 2, 0, true), false, 100000, 100, 2000,
         false, 1999, 1999, 1.999, 1.999},
        {"periodic, loop on changes nothing", Parameters(1000, 2, 0, true), true, 100000, 100, 2000, false,
         2, 2, 0.002, 0.002},
        // Reports stand at the frames the device has taken.
        {"no report of a frame not taken", Parameters(1000, 10000), false, 250, 100, 250, false, 249, 249,
         0.249, 0.249},
        {"the end once the whole record is taken", Parameters(1000, 250), false, 250, 100, 251, true, 250, 0,
         0.25, 0.25},
        {"no end before", Parameters(1000, 250), false, 249, 100, 249, false, 248, 248, 0.248, 0.248},
        // WT_NORDAVIK: 1000 frames a second of a 500 Hz record; 251 frames
        // taken begin the time of 126 samples.
        {"resampled kind counts frames at its clock", Parameters(500, 10000, 0, false, 1000), false, 251, 100,
         126, false, 125, 125, 0.25, 0.25},
    };
    for (const PACING_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        CRunState run;
        run.Start(c.Parameters);
        Take(run, c.Taken);
        TICKS ticks;
        Tick(run, 0, c.Ticks - 1, c.Loop, ticks);
        ASSERT_EQ(ticks.Reports.size(), c.Reports);
        EXPECT_EQ(ticks.Reports.back().End, c.End);
        ASSERT_LT(c.Index, ticks.Reports.size());
        const RUN_REPORT& r = ticks.Reports[c.Index];
        EXPECT_EQ(r.Sample, c.Sample);
        EXPECT_DOUBLE_EQ(r.Position, c.Position);
        EXPECT_DOUBLE_EQ(r.Time, c.Time);
        for (size_t i = 0; i + 1 < ticks.Reports.size(); ++i) {
            ASSERT_FALSE(ticks.Reports[i].End) << i;
        }
    }
}

TEST(RunReports, SamplesHeldBackAreNotCaughtUp)
{
    CRunState run;
    run.Start(Parameters(1000, 100000));
    Take(run, 500);
    TICKS ticks;
    Tick(run, 0, 39, false, ticks); // ticks 25..39 withhold 20 samples each: 300 ms
    ASSERT_EQ(ticks.Reports.size(), 500u);
    run.OnRequest(800 * kMs);
    run.OnBurstWritten(Full(50000));
    Tick(run, 40, 100, false, ticks);
    EXPECT_EQ(ticks.Reports.size(), 101u * 20 - 300);
    for (const REPORT_TICK& t : ticks.Results) {
        EXPECT_EQ(t.State, REPORTS_GO_ON);
        EXPECT_EQ(t.DelayMs, -1); // never 500 ms behind
    }
    for (size_t i = 0; i < ticks.Reports.size(); ++i) {
        ASSERT_EQ(ticks.Reports[i].Sample, i); // the device plays on from where it stood
    }
}

// ---- the device's lag and stall ------------------------------------------------------

struct LAG_CASE {
    const char* Name;
    uint64_t Taken;          // frames taken before tick 0
    int MoreAtTick;          // a tick at which 20 more frames are taken first (-1 none)
    int StallTick;           // the tick that reports the stall
    std::vector<std::pair<int, int>> Delays; // (tick, ms) told to the delay callback
};

TEST(RunLag, DelaysAreToldEveryHalfSecondAndTheStallAfterTwo)
{
    // 1000 Hz, 20 samples a tick. Taken 500: ticks 0..24 report them, from
    // tick 25 (500 ms) each tick holds 20 back; 500 ms behind at tick 49,
    // 2000 ms at tick 124, stalled at tick 125 (2 s of standing), 2020 ms
    // behind.
    const LAG_CASE cases[] = {
        {"stands from 500 ms", 500, -1, 125, {{49, 500}, {74, 1000}, {99, 1500}, {124, 2000}, {125, 2020}}},
        // 20 frames taken at tick 60 let that tick report in full (700 ms
        // behind by then): the standing starts again at tick 61 (1220 ms) and
        // stalls at tick 161.
        {"a frame taken restarts the stall's clock", 500, 60, 161,
         {{49, 500}, {75, 1000}, {100, 1500}, {125, 2000}, {150, 2500}, {161, 2720}}},
        // Standing from the first tick: 500 ms behind at tick 24, stalled at 2 s.
        {"a device that took nothing", 0, -1, 100, {{24, 500}, {49, 1000}, {74, 1500}, {99, 2000}, {100, 2020}}},
    };
    for (const LAG_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        CRunState run;
        run.Start(Parameters(1000, 100000));
        Take(run, c.Taken);
        std::vector<RUN_REPORT> reports;
        std::vector<std::pair<int, int>> delays;
        int stallTick = -1;
        for (int t = 0; t < 400 && stallTick < 0; ++t) {
            if (t == c.MoreAtTick) {
                run.OnRequest(t * 20 * kMs);
                run.OnBurstWritten(Full(20));
            }
            REPORT_TICK tick = run.OnReportTick(static_cast<int64_t>(t) * 20 * kMs, false, reports);
            if (tick.DelayMs >= 0) {
                delays.emplace_back(t, tick.DelayMs);
            }
            if (tick.State == REPORTS_STALLED) {
                stallTick = t;
            }
        }
        EXPECT_EQ(stallTick, c.StallTick);
        EXPECT_EQ(delays, c.Delays);
        EXPECT_TRUE(run.DeviceStalled());
        // After the stall nothing more is reported.
        const size_t made = reports.size();
        run.OnReportTick(10000 * kMs, false, reports);
        EXPECT_EQ(reports.size(), made);
    }
}

// ---- the final report ------------------------------------------------------------------

struct FINAL_CASE {
    const char* Name;
    RUN_PARAMETERS Parameters;
    uint64_t Taken;
    int Ticks;
    double Time;
    double Position;
    uint64_t Sample;
    bool Values;
    bool Noise;
};

TEST(RunFinalReport, ShowsTheNextUnreportedSample)
{
    const FINAL_CASE cases[] = {
        {"a stop after 1.5 s", Parameters(1000, 10000), 2000, 75, 1.5, 1.5, 1500, true, true},
        // Its frame not yet taken: no noise is known for it.
        {"a stop at the device's last frame", Parameters(1000, 10000), 500, 40, 0.5, 0.5, 500, true, false},
        {"a stop just at the record's end", Parameters(1000, 1000), 1000, 50, 1.0, 1.0, 1000, true, false},
        {"a stop before any tick", Parameters(360, 1080, 720), 1000, 0, 0.0, 2.0, 720, true, false},
        {"periodic", Parameters(1000, 2, 0, true), 5000, 100, 2.0, 2.0, 2000, true, true},
        {"nothing to report: no rate", Parameters(0, 1000), 0, 0, 0.0, 0.0, 0, false, false},
        {"nothing to report: no samples", Parameters(1000, 0), 0, 0, 0.0, 0.0, 0, false, false},
    };
    for (const FINAL_CASE& c : cases) {
        SCOPED_TRACE(c.Name);
        CRunState run;
        run.Start(c.Parameters);
        Take(run, c.Taken);
        TICKS ticks;
        Tick(run, 0, c.Ticks - 1, false, ticks);
        const RUN_REPORT last = run.FinalReport();
        EXPECT_TRUE(last.End);
        EXPECT_DOUBLE_EQ(last.Time, c.Time);
        EXPECT_DOUBLE_EQ(last.Position, c.Position);
        EXPECT_EQ(last.Values, c.Values);
        if (c.Values) {
            EXPECT_EQ(last.Sample, c.Sample);
        }
        EXPECT_EQ(last.Noise, c.Noise);
        if (c.Noise) {
            EXPECT_EQ(last.NoiseFrame, static_cast<uint64_t>(c.Time * c.Parameters.Rate + 0.5));
        }
        EXPECT_EQ(run.NothingToReport(), !c.Values);
    }
}

// A new run starts from nothing, whatever the last one left.
TEST(RunState, StartForgetsTheLastRun)
{
    CRunState run;
    run.Start(Parameters(1000, 250));
    Take(run, 250, true);
    std::vector<RUN_REPORT> reports;
    for (int t = 0; t < 200; ++t) {
        run.OnReportTick(t * 20 * kMs, false, reports);
    }
    run.OnStop(0);
    ASSERT_TRUE(run.ReportsReachedEnd());
    ASSERT_TRUE(run.Stopping());
    run.Start(Parameters(1000, 250));
    EXPECT_FALSE(run.ReportsReachedEnd());
    EXPECT_FALSE(run.Stopping());
    EXPECT_FALSE(run.DeviceStalled());
    EXPECT_EQ(run.FramesTaken(), 0u);
    EXPECT_EQ(run.HeldBursts(), 0);
    EXPECT_EQ(run.OnRequest(0).Held, false);
}

} // namespace

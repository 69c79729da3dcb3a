// The rules of an output run, event by event on a made-up clock: when the
// play writes a burst, a held burst or the stop command, when it gives up on
// the device, and which reports each 20 ms tick makes, how far behind the
// device is said to be and when it has stalled.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/run_state.h"

namespace {

constexpr int kBurst = 3200; // 50 packets of 64 bytes
constexpr int64_t kMs = 1000000;

RUN_PARAMETERS Parameters(uint32_t rate, uint64_t count, uint64_t start = 0, bool periodic = false,
                          uint32_t frameRate = 0, double exactRate = 0.0)
{
    return RUN_PARAMETERS{rate, frameRate != 0 ? frameRate : rate, count, periodic, start, exactRate};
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
            step = run.OnRequest();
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
    // The reports reach the end once a request has shown the record's last
    // burst played, which comes after a burst of the held frame: the stop
    // then goes out at the next request.
    {"NaturalEndStopsAtTheRequestAfterTheReports", Parameters(1000, 250),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, true, PLAY_WAIT, false},
      {EV_REQUEST, 20, 0, false, PLAY_WRITE_BURST, true},
      {EV_WRITTEN, 20, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 270, 0, false, PLAY_WRITE_BURST, true},
      {EV_WRITTEN, 270, 0, false, PLAY_WAIT, false},
      {EV_TICKS, 280, 14, false, PLAY_WAIT, false},
      {EV_STOP, 560, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 770, 0, false, PLAY_SEND_STOP, false}}},
    // A stop before the reports' end does not wait for the held burst.
    {"StopAfterTheRecordEndedButBeforeTheReportsDid", Parameters(1000, 250),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, true, PLAY_WAIT, false},
      {EV_TICKS, 0, 5, false, PLAY_WAIT, false},
      {EV_STOP, 100, 0, false, PLAY_WAIT, false},
      {EV_REQUEST, 250, 0, false, PLAY_SEND_STOP, false}}},
    // The device asks for nothing after its first burst: nothing counts as
    // played, the reports stand at 0 from the first tick and stall at the
    // tick at 2260 ms (2 s after the burst's 250 ms); a stop then ends the
    // play at its next poll without waiting for a request.
    {"StalledDeviceEndsAtOnceOnStop", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_TICKS, 0, 114, false, PLAY_WAIT, false},
      {EV_POLL, 2290, 0, false, PLAY_END, false}}},
    {"NotYetStalledDeviceIsWaitedFor", Parameters(1000, 10000),
     {{EV_START, 0, 0, false, PLAY_WRITE_BURST, false},
      {EV_WRITTEN, 0, 250, false, PLAY_WAIT, false},
      {EV_TICKS, 0, 113, false, PLAY_WAIT, false},
      {EV_POLL, 2250, 0, false, PLAY_WAIT, false}}},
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

// Events, one word each: W250 a burst of 250 new frames written in full
// (E250 the same, the record ended in it; H a burst of the held frame; S10
// ten bytes written, then the write fell short), R the device's request, D
// its delay notice.
uint64_t TakenAfter(const std::string& events, int framesPerPacket = 5)
{
    CRunState run;
    run.Start(Parameters(1000, 100000));
    run.OnPlayStart();
    std::istringstream words(events);
    std::string word;
    while (words >> word) {
        const uint64_t n = word.size() > 1 ? std::stoull(word.substr(1)) : 0;
        switch (word[0]) {
        case 'W':
        case 'E':
        case 'H':
            run.OnBurstWritten(BURST_WRITTEN{kBurst, n, framesPerPacket, word[0] == 'E'});
            break;
        case 'S':
            run.OnBurstWritten(BURST_WRITTEN{static_cast<int>(n), 250, framesPerPacket, false});
            break;
        case 'R':
            run.OnRequest();
            break;
        case 'D':
            run.OnDelayNotice();
            break;
        default:
            ADD_FAILURE() << "no event " << word;
        }
    }
    return run.FramesTaken();
}

TEST(RunFramesTaken, CountOnlyWhatTheDeviceShowsPlayed)
{
    const struct {
        const char* Name;
        const char* Events;
        int FramesPerPacket;
        uint64_t Taken;
    } cases[] = {
        // The device asks at once after the first burst (its FIFO holds
        // two): that shows nothing played.
        {"a burst written is not played", "W250", 5, 0},
        {"nor at the request right after it", "W250 R", 5, 0},
        {"the request after the next burst shows it played", "W250 R W250 R", 5, 250},
        {"every burst but the last", "W250 R W250 R W250 R W250", 5, 500},
        {"a delay notice shows the same", "W250 R W250 D", 5, 250},
        {"a notice and a request do not count twice", "W250 R W250 D R", 5, 250},
        {"a burst cut short ends the count", "W250 R W250 R S640", 5, 250},
        {"nor does the cut burst", "W250 R S3199 R", 5, 250},
        {"clock drift repeats a sample", "W250 R W249 R W250 R", 5, 499},
        {"16-bit bursts", "W150 R W150 R W150 R", 3, 300},
        {"held bursts add nothing", "E100 R H R H R H R", 5, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(TakenAfter(c.Events, c.FramesPerPacket), c.Taken);
    }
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

// The device plays frames frames, in one burst: it asks for the next burst
// at once, and again once the first one has been played.
void Take(CRunState& run, uint64_t frames, bool ended = false)
{
    run.OnPlayStart();
    run.OnBurstWritten(Full(frames, ended));
    run.OnRequest();
    run.OnBurstWritten(Full(0));
    run.OnRequest();
}

// After Take: the device plays frames more, answering its last request.
void More(CRunState& run, uint64_t frames)
{
    run.OnBurstWritten(Full(frames));
    run.OnRequest();
    run.OnBurstWritten(Full(0));
    run.OnRequest();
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

// A record of 257.5 Hz: the half report a second accumulates, 515 in two
// seconds, never more than one ahead of or behind its time.
TEST(RunReports, AFractionalRateAccumulatesItsFraction)
{
    CRunState run;
    run.Start(Parameters(257, 1000000, 0, true, 0, 257.5));
    Take(run, 1000000);
    TICKS ticks;
    Tick(run, 0, 0, false, ticks);
    const size_t first = ticks.Reports.size();
    EXPECT_EQ(first, 5u) << "the first tick";
    for (int t = 1; t <= 100; ++t) {
        const size_t was = ticks.Reports.size();
        Tick(run, t, t, false, ticks);
        const size_t k = ticks.Reports.size() - was;
        EXPECT_TRUE(k == 5 || k == 6) << "tick " << t << ": " << k;
        EXPECT_EQ(ticks.Reports.size() - first, static_cast<size_t>(t * 257.5 / 50)) << "tick " << t;
    }
    EXPECT_EQ(ticks.Reports.size() - first, 515u) << "two seconds";
    for (size_t i = 0; i < ticks.Reports.size(); ++i) {
        ASSERT_DOUBLE_EQ(ticks.Reports[i].Time, i / 257.5) << i;
        ASSERT_DOUBLE_EQ(ticks.Reports[i].Position, i / 257.5) << i;
    }
}

// f257's 772 frames at 257.5 Hz end at 2.998 s, as wfdbdesc gives its
// length (0:02.998), not at 772 / 257 = 3.004 s.
TEST(RunReports, AFractionalRateRecordEndsAtItsDuration)
{
    CRunState run;
    run.Start(Parameters(257, 772, 0, false, 0, 257.5));
    Take(run, 772, true);
    TICKS ticks;
    Tick(run, 0, 200, false, ticks);
    ASSERT_EQ(ticks.Reports.size(), 773u);
    EXPECT_TRUE(run.ReportsReachedEnd());
    const RUN_REPORT& last = ticks.Reports.back();
    EXPECT_TRUE(last.End);
    EXPECT_DOUBLE_EQ(last.Time, 772 / 257.5);
    EXPECT_DOUBLE_EQ(last.Position, 772 / 257.5);
    EXPECT_NEAR(last.Position, 2.998, 0.0005);
    const RUN_REPORT& sample = ticks.Reports[515];
    EXPECT_EQ(sample.Sample, 515u);
    EXPECT_DOUBLE_EQ(sample.Position, 2.0);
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
    // Ticks 25..39 withhold 20 samples each: 300 ms, of which the first 250
    // are the wait for the device's requests.
    Tick(run, 0, 39, false, ticks);
    ASSERT_EQ(ticks.Reports.size(), 500u);
    More(run, 50000);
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
    // 1000 Hz, 20 samples a tick, a burst of 250 frames. Taken 500: ticks
    // 0..24 report them, from tick 25 (500 ms) each tick holds 20 back; the
    // first 250 held back are the wait for a request (a burst), so the
    // device is 510 ms behind at tick 62, 2010 ms at tick 137, stalled at
    // tick 138 (2 s after the burst's 250 ms), 2030 ms behind.
    const LAG_CASE cases[] = {
        {"stands from 500 ms", 500, -1, 138, {{62, 510}, {87, 1010}, {112, 1510}, {137, 2010}, {138, 2030}}},
        // 20 frames taken at tick 60 let that tick report in full (700 held
        // back by then): the standing starts again at tick 61 (1220 ms) and
        // stalls at tick 174.
        {"a frame taken restarts the stall's clock", 500, 60, 174,
         {{63, 510}, {88, 1010}, {113, 1510}, {138, 2010}, {163, 2510}, {174, 2730}}},
        // Standing from the first tick: 510 ms behind at tick 37, stalled at 2.25 s.
        {"a device that played nothing", 0, -1, 113, {{37, 510}, {62, 1010}, {87, 1510}, {112, 2010}, {113, 2030}}},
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
                More(run, 20);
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
    EXPECT_EQ(run.OnRequest().Held, false);
}

} // namespace

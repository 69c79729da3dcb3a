// Amplitude measurement: peak to peak about normal beats, RMS of windows,
// the trimmed mean over the measurements made, and record 100 with its
// reference annotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "segment_records.h"
#include "toolkit_files.h"
#include "wfdb/annotation.h"
#include "wfdb/header.h"
#include "wfdb/sigamp.h"
#include "wfdb/signal.h"

namespace {

struct BEAT {
    long Time;
    int Type;
    int PeakToPeak;
};

// A two-signal 360 Hz record of frames frames: signal 0 rises by p/2 at each
// beat and falls by p/2 right after it (a peak-to-peak of p), signal 1 does
// the same at half the size. With annotations when withAnnotations.
std::string WriteBeatRecord(const CTempFolder& folder, const std::string& name, long frames,
                            const std::vector<BEAT>& beats, bool withAnnotations = true)
{
    std::vector<std::vector<int>> signals(2, std::vector<int>(static_cast<size_t>(frames), 0));
    std::vector<std::pair<long, int>> annotations;
    for (const BEAT& beat : beats) {
        for (int s = 0; s < 2; ++s) {
            const int half = beat.PeakToPeak / (2 * (s + 1));
            signals[s][static_cast<size_t>(beat.Time)] = half;
            signals[s][static_cast<size_t>(beat.Time + 1)] = -half;
        }
        annotations.emplace_back(beat.Time, beat.Type);
    }
    const std::string header = WriteRecord212(folder, name, 360, signals);
    if (withAnnotations) {
        folder.Write(name + ".atr", AnnotationBytes(annotations));
    }
    return header;
}

// Beats of one type and size, one per second from second 1 on.
std::vector<BEAT> Beats(int count, int type = 1, int p2p = 400)
{
    std::vector<BEAT> beats;
    for (int i = 0; i < count; ++i) {
        beats.push_back(BEAT{360L * (i + 1), type, p2p});
    }
    return beats;
}

std::vector<double> Amplitude(const std::string& path)
{
    int count = -1;
    double* values = WFDBSignalAmplitudeEx(path.c_str(), &count);
    std::vector<double> result;
    if (values != nullptr) {
        result.assign(values, values + count);
    }
    EXPECT_EQ(static_cast<size_t>(count), result.size());
    WFDBMemFree(values);
    return result;
}

// The trimmed mean the measurement takes of one signal's measurements, cut
// to five decimal places.
double TrimmedMeanOf(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t lo = values.size() / 20;
    const size_t hi = values.size() - lo;
    double sum = 0;
    for (size_t i = lo; i < hi; ++i) {
        sum += values[i];
    }
    return std::trunc(sum / static_cast<double>(hi - lo) * 1e5) / 1e5;
}

class SignalAmplitude : public ::testing::Test {
protected:
    CTempFolder m_folder;

    std::vector<double> BeatAmplitude(const std::vector<BEAT>& beats, long frames = 0)
    {
        if (frames == 0) {
            frames = beats.empty() ? 720 : beats.back().Time + 360;
        }
        return Amplitude(WriteBeatRecord(m_folder, "b", frames, beats));
    }
};

// Beats with the first signal's peak-to-peak changed at the given beats.
std::vector<BEAT> WithPeaks(std::vector<BEAT> beats, const std::vector<std::pair<size_t, int>>& peaks)
{
    for (const auto& peak : peaks) {
        beats[peak.first].PeakToPeak = peak.second;
    }
    return beats;
}

// What the beats measure: the leading signals' amplitudes of the result.
TEST_F(SignalAmplitude, BeatsMeasureTheTrimmedMeanOfTheirSizes)
{
    const struct {
        const char* Name;
        std::vector<BEAT> Beats;
        long Frames; // 0: a second after the last beat
        std::vector<double> Expected;
    } cases[] = {
        {"many equal beats give their size", Beats(350), 0, {400.0, 200.0}},
        // The mean of the 100 measurements made, not of 300 with 200 zeros
        // among them (125.92592).
        {"few beats are averaged over what was measured", Beats(100), 0, {400.0, 200.0}},
        // 40 beats: two at each end are dropped, so two huge and two tiny
        // ones do not count.
        {"the trimmed mean drops a twentieth at each end",
         WithPeaks(Beats(40), {{3, 4000}, {9, 4000}, {20, 2}, {30, 2}}), 0, {400.0}},
        // (100 + 100 + 174) / 3 = 124.666666...: cut, not rounded.
        {"the result is cut to five decimals", WithPeaks(Beats(3), {{0, 100}, {1, 100}, {2, 174}}), 0, {124.66666}},
        // 18 frames either side at 360 Hz. As WFDB's sigamp takes it, the
        // window of a beat at frame 10 starts at frame 8 (the absolute
        // value of 10 - 18) and holds the beat: (4000 + 400 + 400) / 3.
        {"a window before the start is read from the absolute value of its first frame",
         {{10, 1, 4000}, {400, 1, 400}, {800, 1, 400}}, 1080, {1600.0}},
        // A beat 5 frames before the end cannot be read to its window's end:
        // the measurement ends there, with what it had.
        {"a window past the end ends the measurement", {{400, 1, 400}, {800, 1, 400}, {1075, 1, 4000}}, 1080, {400.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<double> measured = BeatAmplitude(c.Beats, c.Frames);
        ASSERT_GE(measured.size(), c.Expected.size());
        EXPECT_EQ(std::vector<double>(measured.begin(), measured.begin() + c.Expected.size()), c.Expected);
    }
}

TEST_F(SignalAmplitude, OnlyNormalBeatsAreMeasured)
{
    const int measured[] = {1, 2, 3, 4, 7, 8, 9, 11, 12, 13, 25, 34, 35, 38};
    const int skipped[] = {5, 6, 10, 14, 20, 30, 31, 41, 49, 50, 58};
    for (int type : measured) {
        EXPECT_EQ(BeatAmplitude(Beats(5, type))[0], 400.0) << "type " << type;
    }
    for (int type : skipped) {
        EXPECT_EQ(BeatAmplitude(Beats(5, type))[0], 0.0) << "type " << type;
    }
    // Other beats among normal ones change nothing.
    std::vector<BEAT> mixed = Beats(10);
    for (size_t i = 0; i < mixed.size(); i += 2) {
        mixed[i] = BEAT{mixed[i].Time, 5, 4000};
    }
    EXPECT_EQ(BeatAmplitude(mixed)[0], 400.0);
}

TEST_F(SignalAmplitude, WithoutAnnotationsTheRmsIsMeasured)
{
    // +-100 alternating: RMS 100 about a mean of 0, in every window; the
    // beats are there but not annotated.
    std::vector<std::vector<int>> square(2, std::vector<int>(360 * 10));
    for (size_t f = 0; f < square[0].size(); ++f) {
        square[0][f] = (f % 2 == 0) ? 100 : -100;
        square[1][f] = 500 + ((f % 2 == 0) ? 30 : -30);  // the mean is removed
    }
    EXPECT_EQ(Amplitude(WriteRecord212(m_folder, "sq", 360, square)), (std::vector<double>{100.0, 30.0}));
    // An ECG record without annotation file: windows 1 to 8 hold one beat
    // each (+200, -200), windows 0 and 9 none.
    const double beatWindow = std::sqrt(2.0 * 200 * 200 / 360);
    EXPECT_NEAR(Amplitude(WriteBeatRecord(m_folder, "nb", 3600, Beats(8), false))[0], beatWindow * 8 / 10, 1e-5);
}

TEST_F(SignalAmplitude, ConstantOrShortNoiseMeasuresZero)
{
    EXPECT_EQ(Amplitude(WriteRecord212(m_folder, "flat", 360, std::vector<std::vector<int>>(3, std::vector<int>(4000, 321)))),
              (std::vector<double>{0.0, 0.0, 0.0}));
    // Fewer frames than one window: no measurement at all.
    EXPECT_EQ(Amplitude(WriteNoiseRecord(m_folder, "short", 359)), (std::vector<double>{0.0, 0.0}));
}

TEST_F(SignalAmplitude, NoiseRecordMeasuresItsRms)
{
    // Uniform noise of +-50 has an RMS of 50 / sqrt(3) = 28.87 about a
    // window's mean.
    const std::vector<double> a = Amplitude(WriteNoiseRecord(m_folder, "n", 360 * 400, 2, 360, 0.0, 50.0));
    ASSERT_EQ(a.size(), 2u);
    for (double v : a) {
        EXPECT_NEAR(v, 50 / std::sqrt(3.0), 0.6);
    }
}

TEST_F(SignalAmplitude, PathFormsAndFailures)
{
    const std::string header = WriteBeatRecord(m_folder, "p", 3600, Beats(5));
    EXPECT_EQ(Amplitude(header), (std::vector<double>{400.0, 200.0}));
    EXPECT_EQ(Amplitude(m_folder.Path("p.dat")), (std::vector<double>{400.0, 200.0}));  // any file of the record
    EXPECT_EQ(Amplitude(m_folder.Path("p")), (std::vector<double>{400.0, 200.0}));

    int count = -1;
    EXPECT_EQ(WFDBSignalAmplitudeEx(m_folder.Path("missing.hea").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(WFDBSignalAmplitudeEx(nullptr, nullptr), nullptr);
    m_folder.Write("nodat.hea", "nodat 1 360 10\nnodat.dat 212 200 12 0 0 0 0 x\n");
    EXPECT_EQ(WFDBSignalAmplitudeEx(m_folder.Path("nodat.hea").c_str(), &count), nullptr);
    // A format without a sample reader (FLAC) is not measured.
    m_folder.Write("f508.hea", "f508 1 360 10\nf508.dat 508 200 8 0 0 0 0 x\n");
    m_folder.Write("f508.dat", std::string(10, '\x80'));
    count = -1;
    EXPECT_EQ(WFDBSignalAmplitudeEx(m_folder.Path("f508.hea").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(WFDBSignalAmplitude(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST(AmplitudeCompare, AscendingOrder)
{
    const double a = 1.5;
    const double b = 2.5;
    EXPECT_EQ(AmplitudeCompare(&a, &b), -1);
    EXPECT_EQ(AmplitudeCompare(&b, &a), 1);
    EXPECT_EQ(AmplitudeCompare(&a, &a), 0);
}

// Record 100 and its reference annotations, measured through an opened
// header, against the same measurement made over the whole record in memory.
TEST(SignalAmplitudeRecord100, MatchesAMeasurementInMemory)
{
    WFDB_HEADER* header = WFDBReadHeader(RealRecordPath("100.hea").c_str());
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(WFDBLoadSignal(RealRecordPath("").c_str(), header));
    ASSERT_TRUE(WFDBLoadAnnotation(RealRecordPath("100.atr").c_str(), header));

    std::vector<int32_t> samples(static_cast<size_t>(header->NumberOfSamplesPerSignal) * 2);
    ASSERT_EQ(GetSignalHandler(header)->NextSampleEx(header, samples.data(), static_cast<int>(samples.size() / 2)),
              header->NumberOfSamplesPerSignal);
    std::vector<std::vector<double>> p2p(2);
    WFDB_ANNOTATION annotation;
    while (p2p[0].size() < 300 && WFDBNextAnnotation(header, &annotation)) {
        if (annotation.Type >= 50 || wfdb_mp1[annotation.Type] != 1 || annotation.Time < 18) {
            continue;
        }
        for (int s = 0; s < 2; ++s) {
            int32_t hi = INT32_MIN;
            int32_t lo = INT32_MAX;
            for (long t = annotation.Time - 18; t <= static_cast<long>(annotation.Time) + 18; ++t) {
                hi = std::max(hi, samples[static_cast<size_t>(t) * 2 + s]);
                lo = std::min(lo, samples[static_cast<size_t>(t) * 2 + s]);
            }
            p2p[s].push_back(hi - lo);
        }
    }
    ASSERT_EQ(p2p[0].size(), 300u);

    int count = 0;
    WFDBSeek(header, 0);
    double* amplitude = WFDBSignalAmplitude(header, &count);
    ASSERT_EQ(count, 2);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(amplitude[s], TrimmedMeanOf(p2p[s])) << "signal " << s;
    }
    // MLII beats of record 100 are about 1.5 to 2 mV peak to peak (200 units per mV).
    EXPECT_GT(amplitude[0], 250.0);
    EXPECT_LT(amplitude[0], 450.0);
    WFDBMemFree(amplitude);
    WFDBFreeHeader(header);
}

// A window of the record (-f, -t) measures the beats of a whole-file read
// that lie in it: the annotations read from the seek index at its start to
// its end give the same beats, the windows near the start (where a beat's
// window takes the absolute value of its first frame), far in, at the end
// and cut short by To alike.
TEST(SignalAmplitudeRecord100, AWindowMeasuresTheBeatsOfAWholeReadInIt)
{
    WFDB_HEADER* header = WFDBReadHeader(RealRecordPath("100.hea").c_str());
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(WFDBLoadSignal(RealRecordPath("").c_str(), header));
    ASSERT_TRUE(WFDBLoadAnnotation(RealRecordPath("100.atr").c_str(), header));
    const long frames = header->NumberOfSamplesPerSignal;
    std::vector<int32_t> samples(static_cast<size_t>(frames) * 2);
    ASSERT_EQ(GetSignalHandler(header)->NextSampleEx(header, samples.data(), static_cast<int>(frames)), frames);
    std::vector<WFDB_ANNOTATION> all;
    WFDB_ANNOTATION annotation;
    while (WFDBNextAnnotation(header, &annotation)) {
        all.push_back(annotation);
    }
    ASSERT_GT(all.size(), 2000u);
    const struct {
        int64_t From;
        int64_t To;
        int Runs;
    } windows[] = {
        {0, 0, 300},        {5, 4000, 300},     {18, 0, 20},           {19, 0, 20},
        {100000, 0, 300},   {300000, 320000, 300}, {648000, 0, 300},   {600000, 600100, 300},
        {int64_t(all[1000].Time) - 18, int64_t(all[1010].Time) + 18, 300},
        {int64_t(all[1000].Time) - 17, int64_t(all[1010].Time) + 19, 300},
    };
    std::vector<double> rows(2 * 300);
    double* row[2] = {rows.data(), rows.data() + 300};
    for (const auto& w : windows) {
        SCOPED_TRACE(std::to_string(w.From) + " to " + std::to_string(w.To));
        // The beats of the whole read whose window lies in the frames.
        std::vector<std::vector<double>> p2p(2);
        for (const WFDB_ANNOTATION& a : all) {
            const int64_t first = std::llabs(int64_t(a.Time) - 18);
            if (int(p2p[0].size()) == w.Runs || a.Type >= 50 || wfdb_mp1[a.Type] != 1 || first < w.From ||
                (w.To > 0 && first + 36 >= w.To) || first + 36 >= frames) {
                continue;
            }
            for (int s = 0; s < 2; ++s) {
                int32_t hi = INT32_MIN;
                int32_t lo = INT32_MAX;
                for (int64_t t = first; t <= first + 36; ++t) {
                    hi = std::max(hi, samples[static_cast<size_t>(t) * 2 + s]);
                    lo = std::min(lo, samples[static_cast<size_t>(t) * 2 + s]);
                }
                p2p[s].push_back(hi - lo);
            }
        }
        SIGAMP_LIMITS limits;
        limits.From = w.From;
        limits.To = w.To;
        limits.Runs = w.Runs;
        const int measured = sigamp_p2p(header, row, limits);
        ASSERT_EQ(size_t(measured), p2p[0].size());
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(std::vector<double>(row[s], row[s] + measured), p2p[s]) << "signal " << s;
        }
    }
    WFDBFreeHeader(header);
}

// Multi-segment records: where a signal has no sample (the gap; in varlayout
// also MLII's 4-7 s) it counts as the signal's sample before it, as WFDB's
// sigamp reads (the windows are read in order, each once for the beats); the
// windows count as the samples worked out from the bytes give them.
TEST(SignalAmplitudeSegments, SamplesInGapsCountAsTheSampleBefore)
{
    const struct {
        const char* Record;
        std::vector<std::vector<int32_t>> (*Expected)();
    } records[] = {{"multiseg", ExpectedMultisegFrames}, {"varlayout", ExpectedVarlayoutFrames}};
    for (const auto& record : records) {
        const auto frames = record.Expected();
        for (const bool beats : {true, false}) {
            SCOPED_TRACE(std::string(record.Record) + (beats ? " peak to peak" : " RMS"));
            WFDB_HEADER* header = WFDBReadHeader(FormatsPath(std::string(record.Record) + ".hea").c_str());
            ASSERT_NE(header, nullptr);
            ASSERT_TRUE(WFDBLoadSignal(FormatsPath("").c_str(), header));
            // Windows as [first, end) frames.
            std::vector<std::pair<long, long>> windows;
            if (beats) {
                ASSERT_TRUE(WFDBLoadAnnotation(FormatsPath("multiseg.atr").c_str(), header));
                WFDB_ANNOTATION annotation;
                while (WFDBNextAnnotation(header, &annotation)) {
                    const long t = static_cast<long>(annotation.Time);
                    if (annotation.Type < 50 && wfdb_mp1[annotation.Type] == 1 && t >= 18 &&
                        t + 18 < kSegmentRecordFrames) {
                        windows.emplace_back(t - 18, t + 19);
                    }
                }
            } else {
                for (long start = 0; start + 360 <= kSegmentRecordFrames; start += 360) {
                    windows.emplace_back(start, start + 360);
                }
            }
            std::vector<std::vector<double>> expected(2);
            int32_t before[2] = {0, 0};
            size_t padded = 0;
            for (const auto& window : windows) {
                for (size_t s = 0; s < 2; ++s) {
                    std::vector<int32_t> v;
                    for (long f = window.first; f < window.second; ++f) {
                        int32_t x = frames[static_cast<size_t>(f)][s];
                        if (x == WFDB_INVALID_SAMPLE) {
                            x = before[s];
                            ++padded;
                        }
                        before[s] = x;
                        v.push_back(x);
                    }
                    if (beats) {
                        expected[s].push_back(*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end()));
                        continue;
                    }
                    int64_t sum = 0;
                    for (int32_t x : v) {
                        sum += x;
                    }
                    const double mean = static_cast<double>(sum) / 360 + v[0] - v[0]; // as the measurement moves it
                    int64_t squares = 0;
                    for (int32_t x : v) {
                        const int64_t d = static_cast<int64_t>(x - mean);
                        squares += d * d;
                    }
                    expected[s].push_back(std::sqrt(static_cast<double>(squares) / 360));
                }
            }
            int count = 0;
            double* amplitude = WFDBSignalAmplitude(header, &count);
            ASSERT_EQ(count, 2);
            EXPECT_GT(padded, 0u) << "a window falls in the gap";
            for (size_t s = 0; s < 2; ++s) {
                EXPECT_EQ(expected[s].size(), windows.size()) << "signal " << s;
                EXPECT_EQ(amplitude[s], TrimmedMeanOf(expected[s])) << "signal " << s;
            }
            WFDBMemFree(amplitude);
            WFDBFreeHeader(header);
        }
    }
}

} // namespace

namespace {

// The same ten seconds of record 100 stored in every format measure the
// same, in millivolts, within the quantisation of the coarsest format: by
// its beats (fmt212's annotations beside each record) and, without
// annotations, by RMS.
TEST(SignalAmplitudeFormats, EveryFormatMeasuresTheSameSignals)
{
    const struct {
        const char* Record;
        double Gain; // ADC units per mV
    } kFormats[] = {{"fmt8", 200},      {"fmt16", 24140},     {"fmt24", 6666660}, {"fmt32", 397530860},
                    {"fmt61", 24140},   {"fmt80", 110},       {"fmt160", 24140},  {"fmt212", 1860},
                    {"fmt310", 460},    {"fmt311", 460}};
    CTempFolder folder;
    const std::string data = FormatRecordDirectory() + "/";
    const std::string annotations = ReadWholeFile(data + "fmt212.atr");
    for (bool beats : {true, false}) {
        std::vector<std::vector<double>> measured;
        for (const auto& f : kFormats) {
            const std::string name = f.Record;
            folder.Write(name + ".hea", ReadWholeFile(data + name + ".hea"));
            folder.Write(name + ".dat", ReadWholeFile(data + name + ".dat"));
            if (beats) {
                folder.Write(name + ".atr", annotations);
            } else {
                std::remove(folder.Path(name + ".atr").c_str());
            }
            int count = 0;
            double* amplitude = WFDBSignalAmplitudeEx(folder.Path(name + ".hea").c_str(), &count);
            ASSERT_EQ(count, 2) << name;
            measured.push_back({amplitude[0] / f.Gain, amplitude[1] / f.Gain});
            WFDBMemFree(amplitude);
        }
        for (size_t i = 0; i < measured.size(); ++i) {
            for (size_t s = 0; s < 2; ++s) {
                EXPECT_GT(measured[0][s], 0.1) << "signal " << s;
                // One step of the 8-bit format is 1/110 mV.
                EXPECT_NEAR(measured[i][s], measured[0][s], 1.5 / 110) << kFormats[i].Record << " signal " << s
                                                                       << (beats ? " by beats" : " by RMS");
            }
        }
    }
}

} // namespace

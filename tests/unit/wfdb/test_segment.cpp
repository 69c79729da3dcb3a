// Multi-segment records: the fixed- and variable-layout fixtures read as one
// record, sample for sample as 100s, through every reader; seeks across
// segments; the rules a master header is held to; rescaling, order, missing
// signals and failing segments on records in memory; segment files opened
// one at a time.
#include <climits>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

#include <gtest/gtest.h>

#include "segment_records.h"
#include "wfdb/segment.h"
#include "wfdb/signal.h"
#include "wfdb_fixture.h"

namespace {

// Parses a fixture's master header and then loads its signals. A failure in either step gives a
// null pointer, so one ASSERT_TRUE(header) in a test covers both.
CHeaderPtr OpenSegmentRecord(const std::string& name)
{
    CHeaderPtr header(WFDBReadHeader(FormatsPath(name + ".hea").c_str()));
    if (header && !WFDBLoadSignal(FormatsPath("").c_str(), header.get())) {
        header.reset();
    }
    return header;
}

// What a test expects of one fixture. Gain and Baseline are those of the record as a whole, by
// signal; a segment may store its samples at another scale.
struct SEGMENT_RECORD_CASE {
    const char* Name;
    int Segments;
    // A function rather than the frames themselves, so the expected samples are worked out when a
    // test asks for them and not while the static table is being built.
    std::vector<std::vector<int32_t>> (*Expected)();
    double Gain[2];
    int Baseline[2];
    // First frame of each segment, counted from the start of the record. Only the first Segments
    // entries count: multiseg fills four and leaves the fifth 0.
    int64_t Starts[5];
};

// A segment starts where the one before it ends: 1080 frames, a gap of 360 (1080 to 1440), then
// 1080 (1440 to 2520) and the rest. varlayout begins with a layout segment of 0 frames, which is
// why two of its starts are 0 and its later segments sit one index higher.
const SEGMENT_RECORD_CASE kSegmentRecords[] = {
    {"multiseg", 4, ExpectedMultisegFrames, {200, 200}, {1024, 1024}, {0, 1080, 1440, 2520}},
    {"varlayout", 5, ExpectedVarlayoutFrames, {200, 400}, {1024, 0}, {0, 0, 1080, 1440, 2520}},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it wherever it prints the
// parameter. Without it the struct would show up in failure messages as raw bytes.
void PrintTo(const SEGMENT_RECORD_CASE& c, std::ostream* out)
{
    *out << c.Name;
}

class WfdbSegmentRecord : public ::testing::TestWithParam<SEGMENT_RECORD_CASE> {};

TEST_P(WfdbSegmentRecord, MasterHeaderDescribesTheRecord)
{
    // Up to the load near the end, everything is checked on the parsed header alone: these facts
    // have to come from the header files, before any signal file is needed.
    const SEGMENT_RECORD_CASE& c = GetParam();
    CHeaderPtr header(WFDBReadHeader(FormatsPath(std::string(c.Name) + ".hea").c_str()));
    ASSERT_TRUE(header);
    EXPECT_STREQ(header->RecordName, c.Name);
    EXPECT_EQ(header->NumberOfSetments, c.Segments);
    EXPECT_EQ(header->SamplingFrequency, 360);
    EXPECT_EQ(header->NumberOfSamplesPerSignal, kSegmentRecordFrames);
    ASSERT_EQ(header->NumberOfSignals, 2);
    const char* descriptions[] = {"MLII", "V5"};
    for (int s = 0; s < 2; ++s) {
        EXPECT_STREQ(header->Signal[s].Description, descriptions[s]);
        EXPECT_EQ(header->Signal[s].ADCGain, c.Gain[s]);
        EXPECT_EQ(header->Signal[s].ADCBaseLine, c.Baseline[s]);
        EXPECT_EQ(header->Signal[s].Checksum, 0) << "a segment's checksum is not the record's";
    }
    EXPECT_EQ(GetSignalHandler(header.get()), &g_SignalHandlerSegments);
    EXPECT_EQ(WFDBFrameSize(header.get()), 2);
    EXPECT_EQ(IsReadableHeader(header.get()), 0) << "not loaded yet";
    for (int i = 0; i < c.Segments; ++i) {
        WFDB_SEGMENT_INFO info;
        ASSERT_TRUE(WFDBGetSegment(header.get(), i, &info));
        EXPECT_EQ(info.Start, c.Starts[i]) << info.Name;
    }
    WFDB_SEGMENT_INFO info;
    // Valid indexes run from 0 to Segments - 1; the first one past the end must be refused.
    EXPECT_FALSE(WFDBGetSegment(header.get(), c.Segments, &info));
    // The gap is segment 1 in multiseg but 2 in varlayout, where the layout takes index 0. A gap
    // has a place and a length like any other segment: frames 1080 to 1439, hence 360.
    EXPECT_TRUE(WFDBGetSegment(header.get(), c.Name[0] == 'm' ? 1 : 2, &info));
    EXPECT_STREQ(info.Name, "~");
    EXPECT_EQ(info.Frames, 360);

    ASSERT_TRUE(WFDBLoadSignal(FormatsPath("").c_str(), header.get()));
    EXPECT_NE(IsReadableHeader(header.get()), 0);
    EXPECT_FALSE(WFDBAttachSignalData(header.get(), nullptr, 0));
}

// Every frame through each reader: the raw readers give the samples worked
// out from the bytes (WFDB_INVALID_SAMPLE where there is none), the physical
// readers the same in millivolts (NaN where there is none), equal to 100s's.
TEST_P(WfdbSegmentRecord, EveryFrameThroughEveryReader)
{
    const SEGMENT_RECORD_CASE& c = GetParam();
    const auto expected = c.Expected();
    const auto reference = Record100sFrames();
    ASSERT_EQ(expected.size(), static_cast<size_t>(kSegmentRecordFrames));
    CHeaderPtr header = OpenSegmentRecord(c.Name);
    ASSERT_TRUE(header);
    WFDB_HEADER* h = header.get();

    // Room for more frames than the record has, so that the returned count shows where the record
    // ends and not where the buffer does.
    std::vector<double> values(2 * 4000);
    ASSERT_EQ(WFDBNextSample(h, values.data(), 4000), kSegmentRecordFrames);
    EXPECT_EQ(WFDBNextSample(h, values.data(), 1), 0);
    for (long f = 0; f < kSegmentRecordFrames; ++f) {
        for (int s = 0; s < 2; ++s) {
            const double value = values[static_cast<size_t>(2 * f + s)];
            const int32_t raw = expected[static_cast<size_t>(f)][static_cast<size_t>(s)];
            // NaN compares unequal even to itself, so frames without a sample need their own check
            // before the comparison by value.
            if (raw == WFDB_INVALID_SAMPLE) {
                ASSERT_TRUE(std::isnan(value)) << "frame " << f << " signal " << s;
                continue;
            }
            // Exact equality is meant: the reader has to do this same subtraction and division in
            // double. A raw 1224 with baseline 1024 and gain 200 gives 1.0 mV.
            ASSERT_EQ(value, (raw - c.Baseline[s]) / c.Gain[s]) << "frame " << f << " signal " << s;
            // 100s is scaled with its own baseline and gain, not the case's. That makes this a
            // second, independent check: varlayout keeps V5 at gain 400 and baseline 0, so its raw
            // numbers differ from 100s's while the millivolts must agree.
            const double physical100s = (reference[static_cast<size_t>(f)][static_cast<size_t>(s)] - 1024) / 200.0;
            if (std::string(c.Name) == "varlayout" && s == 0 && f >= kV5OnlyEnd) {
                // vl_0003 keeps MLII at half the resolution: one of its steps.
                ASSERT_NEAR(value, physical100s, 0.01 + 1e-9) << "frame " << f;
            } else {
                ASSERT_EQ(value, physical100s) << "frame " << f << " signal " << s;
            }
        }
    }

    // The physical reader has used up the record. All readers share the header's one position, so
    // each pass below has to rewind first.
    ASSERT_TRUE(WFDBSeek(h, 0));
    std::vector<int32_t> raw(2 * kSegmentRecordFrames);
    // One call for the whole record, so the reader must cross all the segment boundaries inside
    // it. The next loop goes frame by frame and meets the same boundaries between calls.
    ASSERT_EQ(WFDBNextFrameRaw(h, raw.data(), kSegmentRecordFrames), kSegmentRecordFrames);
    ASSERT_TRUE(WFDBSeek(h, 0));
    for (long f = 0; f < kSegmentRecordFrames; ++f) {
        const std::vector<int32_t>& want = expected[static_cast<size_t>(f)];
        ASSERT_EQ(std::vector<int32_t>(raw.begin() + 2 * f, raw.begin() + 2 * f + 2), want) << "frame " << f;
        int32_t mean[2];
        // Gives one value per signal and frame, the mean of that frame's samples. Both fixtures
        // have one sample per frame, so the mean must equal the raw sample.
        ASSERT_EQ(g_SignalHandlerSegments.NextSampleEx(h, mean, 1), 1);
        ASSERT_EQ(std::vector<int32_t>(mean, mean + 2), want) << "frame " << f;
    }
    ASSERT_TRUE(WFDBSeek(h, 0));
    for (long f = 0; f < kSegmentRecordFrames; ++f) {
        double adc[2];
        // Values in ADC units, neither scaled nor shifted, but as doubles: a missing sample is NaN
        // here and not WFDB_INVALID_SAMPLE.
        ASSERT_TRUE(GetNextSampleWithoutDAC(h, adc));
        for (int s = 0; s < 2; ++s) {
            const int32_t want = expected[static_cast<size_t>(f)][static_cast<size_t>(s)];
            if (want == WFDB_INVALID_SAMPLE) {
                ASSERT_TRUE(std::isnan(adc[s]));
            } else {
                ASSERT_EQ(adc[s], want);
            }
        }
    }
    double adc[2];
    EXPECT_FALSE(GetNextSampleWithoutDAC(h, adc));
}

// A seek lands in the segment that holds the frame, in either direction,
// also into a gap and onto segment boundaries.
TEST_P(WfdbSegmentRecord, SeeksLandInTheirSegment)
{
    const SEGMENT_RECORD_CASE& c = GetParam();
    const auto expected = c.Expected();
    CHeaderPtr header = OpenSegmentRecord(c.Name);
    ASSERT_TRUE(header);
    WFDB_HEADER* h = header.get();
    // All the seeks run on one header in this order, so each starts where the last read stopped,
    // and the list moves both forwards and backwards. Seconds go through WFDBSeek at 360 frames
    // each (4 s is frame 1440), frames through SeekEx. The end itself, 3600, is a valid position
    // with nothing left to read; anything beyond it, such as 3601 or 11 s (3960), succeeds but
    // goes back to frame 0.
    const struct {
        bool Seconds;
        int Position;
        long Frame;  // the frame read next; kSegmentRecordFrames: none left
    } seeks[] = {
        {false, 2519, 2519}, {false, 1079, 1079}, {false, 100, 100}, {true, 0, 0}, {false, 3599, 3599}, {false, 1300, 1300},
        {false, 3600, 3600}, {false, 3601, 0}, {true, 4, 1440}, {true, 3, 1080}, {true, 7, 2520}, {true, 10, 3600},
        {true, 11, 0}, {false, 1440, 1440}, {true, 1, 360},
    };
    for (const auto& seek : seeks) {
        SCOPED_TRACE(std::string(seek.Seconds ? "seconds " : "frame ") + std::to_string(seek.Position));
        ASSERT_TRUE(seek.Seconds ? WFDBSeek(h, seek.Position) : g_SignalHandlerSegments.SeekEx(h, seek.Position));
        int32_t frames[4];
        // Two frames where there are two, so that a seek to the last frame of a segment also tests
        // the step into the next: 1079 reads on into the gap. From 3599 only 1 frame is left, from
        // 3600 none.
        const int want = seek.Frame + 2 <= kSegmentRecordFrames ? 2 : static_cast<int>(kSegmentRecordFrames - seek.Frame);
        ASSERT_EQ(WFDBNextFrameRaw(h, frames, 2), want);
        for (int k = 0; k < want; ++k) {
            EXPECT_EQ(std::vector<int32_t>(frames + 2 * k, frames + 2 * k + 2),
                      expected[static_cast<size_t>(seek.Frame + k)]);
        }
    }
    // Unlike a position past the end, a negative one is an error and does not rewind.
    EXPECT_FALSE(WFDBSeek(h, -1));
    EXPECT_FALSE(g_SignalHandlerSegments.SeekEx(h, -1));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WfdbSegmentRecord, ::testing::ValuesIn(kSegmentRecords),
                         [](const ::testing::TestParamInfo<SEGMENT_RECORD_CASE>& info) {
                             // Becomes the last part of the test's name. GoogleTest accepts only
                             // letters, digits and underscores there, and no name twice, which a
                             // new fixture's Name must respect.
                             return std::string(info.param.Name);
                         });

// ---- records in memory ------------------------------------------------------

// Files of a record in memory, handed out by name to the segment reader.
class CMemoryFiles {
public:
    // Replaces a file that already has this name; tests use this to swap signal data between two
    // opens.
    void Add(const std::string& name, const std::string& text) { m_files[name].assign(text.begin(), text.end()); }
    void Add(const std::string& name, const std::vector<unsigned char>& bytes) { m_files[name] = bytes; }
    void Remove(const std::string& name) { m_files.erase(name); }

    CHeaderPtr Parse(const std::string& master, std::string* reason = nullptr)
    {
        // Passes this object as the context that Fetch gets back. WFDBLoadSignal is later given
        // only a folder and the header, so signal data is still reached through this callback: the
        // files must outlive the headers parsed from them.
        return CHeaderPtr(WFDBParseRecordHeader(master.data(), master.size(), Fetch, this, reason));
    }
    CHeaderPtr Open(const std::string& master)
    {
        CHeaderPtr header = Parse(master);
        if (header && !WFDBLoadSignal("", header.get())) {
            header.reset();
        }
        return header;
    }

private:
    // Static, since the parser takes a plain function pointer. It hands out a pointer into the
    // map's own vector without a copy, good until that entry is replaced or removed; adding other
    // names does not move it. An unknown name returns false and leaves data and size untouched.
    static bool Fetch(void* context, const char* name, const unsigned char** data, size_t* size)
    {
        auto& files = static_cast<CMemoryFiles*>(context)->m_files;
        const auto found = files.find(name);
        if (found == files.end()) {
            return false;
        }
        *data = found->second.data();
        *size = found->second.size();
        return true;
    }

    std::map<std::string, std::vector<unsigned char>> m_files;
};

// Two fixed-layout segments: a (format 16, 3 frames) and b (212, 2 frames).
class WfdbSegmentMemory : public ::testing::Test {
protected:
    CMemoryFiles m_files;

    void SetUp() override
    {
        // Samples are interleaved by frame: a holds the frames {1,2}, {3,4}, {5,6} and b {7,8},
        // {9,10}. As the numbers run on, a wrong order or a skipped frame shows at once in an
        // expected list.
        m_files.Add("a.hea", "a 2 360 3\na.dat 16 200 16 0 0 0 0 I\na.dat 16 200 16 0 0 0 0 II\n");
        m_files.Add("a.dat", Pack16({1, 2, 3, 4, 5, 6}));
        m_files.Add("b.hea", "b 2 360 2\nb.dat 212 200 12 0 0 0 0 I\nb.dat 212 200 12 0 0 0 0 II\n");
        m_files.Add("b.dat", Pack212({7, 8, 9, 10}));
    }

    // Reads on from the current position without rewinding, then cuts the result down to the
    // frames received. Callers may ask for more than is left, and the length of the list tells
    // where the reads stopped.
    static std::vector<int32_t> ReadAll(WFDB_HEADER* header, int frames)
    {
        std::vector<int32_t> samples(static_cast<size_t>(frames) * static_cast<size_t>(WFDBFrameSize(header)));
        const int got = WFDBNextFrameRaw(header, samples.data(), frames);
        samples.resize(static_cast<size_t>(got) * static_cast<size_t>(WFDBFrameSize(header)));
        return samples;
    }
};

const int32_t X = WFDB_INVALID_SAMPLE;

TEST_F(WfdbSegmentMemory, SegmentsAndGapsRunOn)
{
    // Both texts must give the same record. The second declares 3 segments but lists a fourth, c,
    // which has no header in memory: lines past the declared count must be ignored, not looked up.
    const std::string masters[] = {
        "m/3 2 360 7\na 3\n~ 2\nb 2\n",
        // Comments, blank lines, CR LF, extra segment lines and fields.
        "# a record\r\nm/3 2 360 7 10:00:00\r\n# first\r\na 3 extra\r\n\r\n~\t2\r\nb 2\r\nc 9\r\n",
    };
    for (const std::string& master : masters) {
        CHeaderPtr header = m_files.Open(master);
        ASSERT_TRUE(header) << master;
        // Ten frames are asked for and seven come: three from a, two from the gap as four invalid
        // samples, two from b.
        EXPECT_EQ(ReadAll(header.get(), 10), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, X, X, X, X, 7, 8, 9, 10}));
    }
    // A gap first, and a record of one segment.
    CHeaderPtr gapFirst = m_files.Open("m/2 2 360 4\n~ 2\nb 2\n");
    ASSERT_TRUE(gapFirst);
    EXPECT_EQ(ReadAll(gapFirst.get(), 10), (std::vector<int32_t>{X, X, X, X, 7, 8, 9, 10}));
    CHeaderPtr one = m_files.Open("m/1 2 360 0\nb 2\n");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->NumberOfSamplesPerSignal, 2) << "a count of 0 is the segments' sum";
    EXPECT_EQ(ReadAll(one.get(), 10), (std::vector<int32_t>{7, 8, 9, 10}));
}

TEST_F(WfdbSegmentMemory, MasterHeadersThatDoNotHoldTogether)
{
    // Building blocks for the cases below. Several name signal files that do not exist (odd.dat,
    // t.dat, one.dat), which does not matter because only headers are parsed here.
    m_files.Add("nest.hea", "nest/1 2 360 3\na 3\n");
    m_files.Add("odd.hea", "odd 2 360 3\nodd.dat 999 200 16 0 0 0 0 I\nodd.dat 999 200 16 0 0 0 0 II\n");
    m_files.Add("twice.hea", "twice 2 360 3\nt.dat 16x2 200 16 0 0 0 0 I\nt.dat 16 200 16 0 0 0 0 II\n");
    m_files.Add("one.hea", "one 1 360 3\none.dat 16 200 16 0 0 0 0 I\n");
    // This one and the next two are used as layouts, that is, as a first segment of 0 frames. wide
    // describes three signals; short declares two but lists one.
    m_files.Add("wide.hea", "wide 3 360 0\n~ 0 200 12 0 0 0 0 I\n~ 0 200 12 0 0 0 0 II\n~ 0 200 12 0 0 0 0 V1\n");
    m_files.Add("short.hea", "short 2 360 0\n~ 0 200 12 0 0 0 0 I\n");
    m_files.Add("nestlayout.hea", "nestlayout/1 2 360 0\n~ 0\n");
    m_files.Add("loop.hea", "loop/1 2 360 3\nloop 3\n");
    m_files.Add("p.hea", "p/1 2 360 3\nq 3\n");
    m_files.Add("q.hea", "q/2 2 360 6\na 3\np 3\n");
    // One character over the limit. The header stored under this name would fit the record, so
    // only the length of the name can be what gets the master refused.
    const std::string longName(WFDB_MAX_SEGMENT_NAME + 1, 'a');
    m_files.Add(longName + ".hea", "x 2 360 3\na.dat 16 200 16 0 0 0 0 I\na.dat 16 200 16 0 0 0 0 II\n");
    // Each names what is wrong, and where.
    const struct {
        // The counts of 65537 and 1000000000 come with a single segment line and must still be
        // refused for their size, so the limit is checked before the lines are counted.
        std::string Master;
        // A part of the message to look for anywhere in it, so the text around it may change
        // without breaking the case.
        const char* Reason;
    } cases[] = {
        {"m/3 2 360 7\na 3\n~ 2\n", "it declares 3 segments but lists 2"},
        {"m/1 2 360\na 3\n", "the record line of a multi-segment record needs its signals, frequency and frames"},
        {"m/0 2 360 0\n", "it declares 0 segments; a record has 1 to 65536"},
        {"m/65537 2 360 3\na 3\n", "it declares 65537 segments; a record has 1 to 65536"},
        {"m/1000000000 2 360 3\na 3\n", "it declares 1000000000 segments; a record has 1 to 65536"},
        {"m/1 0 360 3\na 3\n", "it declares 0 signals"},
        {"m/1 2 -360 3\na 3\n", "line 1: the sampling frequency '-360' is negative"},
        {"m/1 2 360 3\n../a 3\n", "segment line 1 '../a 3' is not a segment name"},
        {"m/1 2 360 3\n" + longName + " 3\n", "segment line 1 'aaaa"},
        {"m/1 2 360 3\na 3x\n", "segment line 1 'a 3x': the frame count is not a number"},
        {"m/1 2 360 3\na -3\n", "segment line 1 'a -3': the frame count"},
        {"m/1 2 360 3\na\n", "segment line 1 'a' is not a segment name (letters, digits, _ - .) and a frame count"},
        {"m/1 2 360 4\na 4\n", "segment 1 'a' does not fit the record: it holds 3 frames, its segment line says 4"},
        {"m/1 2 250 3\na 3\n", "segment 1 'a' does not fit the record: its frequency 360 Hz is not the record's 250"},
        {"m/1 3 360 3\na 3\n", "segment 1 'a' does not fit the record: its signal count 2 is not the record's 3"},
        {"m/2 2 360 6\na 3\none 3\n", "segment 2 'one' does not fit the record: its signal count 1 is not the record's 2"},
        {"m/2 2 360 6\na 3\ntwice 3\n", "segment 2 'twice' does not fit the record: its signal 1 has 2 samples per frame"},
        {"m/1 2 360 3\nmissing 3\n", "segment 1 'missing': its header 'missing.hea' is missing"},
        {"m/1 2 360 2\n~ 2\n", "none of its segments holds data"},
        {"m/1 2 360 3\nnest 3\n", "segment 1 'nest' is a multi-segment record itself"},
        {"m/1 2 360 3\nodd 3\n", "segment 1 'odd' does not fit the record: its signal format 999 has no reader"},
        {"m/2 2 360 3\nwide 0\na 3\n", "segment 1 'wide', the layout, does not describe the record's 2 signals"},
        {"m/2 2 360 3\nshort 0\na 3\n", "segment 1 'short', the layout, does not describe the record's 2 signals"},
        {"m/2 2 360 3\nnestlayout 0\na 3\n", "segment 1 'nestlayout' is a multi-segment record itself"},
        {"m/2 2 360 3\nmissing 0\na 3\n", "segment 1 'missing': its header 'missing.hea' is missing"},
        // Loops: a segment that is the record, two that name each other.
        {"loop/1 2 360 3\nloop 3\n", "segment 1 'loop' is the record itself: a loop"},
        {"p/1 2 360 3\nq 3\n", "segment 1 'q' is a multi-segment record whose segments name 'p' again: a loop"},
    };
    for (const auto& c : cases) {
        // New for each case, so a message left over from the one before cannot satisfy the search.
        std::string reason;
        EXPECT_FALSE(m_files.Parse(c.Master, &reason)) << c.Reason;
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << "[" << reason << "] lacks [" << c.Reason << "]";
    }
    // A master that holds together, since a really has 3 frames. It can only fail here because no
    // callback is given to fetch a's header.
    const std::string good = "m/1 2 360 3\na 3\n";
    EXPECT_EQ(WFDBParseRecordHeader(good.data(), good.size(), nullptr, nullptr), nullptr) << "a master needs its files";
    CHeaderPtr single = m_files.Parse("a 2 360 3\na.dat 16 200 16 0 0 0 0 I\n");
    ASSERT_TRUE(single) << "a single-segment header parses as ever";
    EXPECT_FALSE(IsMultiSegmentHeader(single.get()));
    // The header declares two signals and lists one. On its own it parses with the count cut to
    // what is listed, whereas short, with the same mismatch, is refused as a layout.
    EXPECT_EQ(single->NumberOfSignals, 1);
}

// Variable layout: signals matched by description in any order, a signal
// that the layout does not name left out, one the segment lacks invalid;
// samples rescaled to the layout's gain and baseline, rounded half up as
// WFDB rounds (A's -3 at half the gain is -1.5: -1); a segment's own invalid
// sample stays invalid, and a rescaled value is never taken for one (C's
// -16384 at twice the gain is -32768, a value).
TEST_F(WfdbSegmentMemory, VariableLayoutMatchesAndRescales)
{
    // A frame of the record has four samples in the layout's order: A, B, B, C. B has two per
    // frame, so the frame size is 4 although there are 3 signals.
    m_files.Add("l.hea", "l 3 360 0\n~ 0 100 12 0 0 0 0 A\n~ 0x2 200(10)/mV 12 0 0 0 0 B\n~ 0 200 12 0 0 0 0 C\n");
    m_files.Add("s1.hea", "s1 3 360 2\ns1.dat 16x2 200(10) 16 0 0 0 0 B\ns1.dat 16 200 16 0 0 0 0 X\n"
                          "s1.dat 16 200 16 0 0 0 0 A\n");
    // Two frames in the segment's own order B, B, X, A: {11, -32768, 99, 3} and {12, 13, 98, -3}.
    // A goes from gain 200 to 100, so its 3 becomes 1.5 and rounds to 2.
    m_files.Add("s1.dat", Pack16({11, -32768, 99, 3, 12, 13, 98, -3}));
    m_files.Add("s2.hea", "s2 2 360 1\ns2.dat 16 100 16 0 0 0 0 C\ns2.dat 16 100 16 0 0 0 0 A\n");
    m_files.Add("s2.dat", Pack16({-16384, 5}));
    CHeaderPtr header = m_files.Open("v/3 3 360 3\nl 0\ns1 2\ns2 1\n");
    ASSERT_TRUE(header);
    WFDB_HEADER* h = header.get();
    ASSERT_EQ(h->NumberOfSignals, 3);
    EXPECT_EQ(h->Signal[1].ADCUnit, 'm');
    EXPECT_EQ(h->Signal[1].SamplesPerFrame, 2);
    ASSERT_EQ(WFDBFrameSize(h), 4);
    // Frame 0 is 2, 11, X, X: A rescaled, B's second sample invalid in the file, C absent from s1.
    // Frame 1 is -1, 12, 13, X. Frame 2 comes from s2, which has no B: 5, X, X, -32768.
    EXPECT_EQ(ReadAll(h, 3), (std::vector<int32_t>{2, 11, X, X, -1, 12, 13, X, 5, X, X, -32768}));

    ASSERT_TRUE(WFDBSeek(h, 0));
    int32_t means[9];
    ASSERT_EQ(g_SignalHandlerSegments.NextSampleEx(h, means, 3), 3);
    // One mean per signal, so nine values. One invalid sample makes the whole mean invalid (11 and
    // none give X), and 12 and 13 average 12.5, which rounds half up to 13.
    EXPECT_EQ(std::vector<int32_t>(means, means + 9), (std::vector<int32_t>{2, X, X, -1, 13, X, 5, X, -32768}));

    ASSERT_TRUE(WFDBSeek(h, 0));
    double values[9];
    ASSERT_EQ(WFDBNextSample(h, values, 3), 3);
    // Taken from the sample already rescaled and rounded: 2 / 100 is 0.02, not the 3 / 200 = 0.015
    // that s1 itself would give.
    EXPECT_EQ(values[0], 0.02);
    EXPECT_TRUE(std::isnan(values[1]) && std::isnan(values[2]));
    EXPECT_EQ(values[3], -0.01);
    // The mean is taken without rounding to a whole ADC step: 0.01 and 0.015 mV give 0.0125, while
    // the integer mean 13 would give 0.015.
    EXPECT_EQ(values[4], ((12 - 10) / 200.0 + (13 - 10) / 200.0) / 2);
    EXPECT_EQ(values[8], -32768 / 200.0);

    // Frame 1 lies in the middle of s1, since the layout before it has 0 frames. The same 12 and
    // 13 now come out as 12.5: only the integer reader rounds the mean.
    ASSERT_TRUE(g_SignalHandlerSegments.SeekEx(h, 1));
    double adc[3];
    ASSERT_TRUE(GetNextSampleWithoutDAC(h, adc));
    EXPECT_EQ(adc[1], 12.5);
}

TEST_F(WfdbSegmentMemory, SignalDataThatFailsEndsTheRecordThere)
{
    // The first segment's file is missing: nothing to load.
    m_files.Remove("a.dat");
    CHeaderPtr unloaded = m_files.Parse("m/2 2 360 5\na 3\nb 2\n");
    ASSERT_TRUE(unloaded) << "headers are all there";
    EXPECT_FALSE(WFDBLoadSignal("", unloaded.get()));
    EXPECT_EQ(IsReadableHeader(unloaded.get()), 0);
    int32_t frame[2];
    // Reading a record that was not loaded gives no frames.
    EXPECT_EQ(WFDBNextFrameRaw(unloaded.get(), frame, 1), 0);

    // A later segment's file is missing: the reads stop at its start; a seek
    // back makes the record readable again.
    m_files.Add("a.dat", Pack16({1, 2, 3, 4, 5, 6}));
    m_files.Remove("b.dat");
    // Opens although b.dat is gone: loading needs the first segment's data, and a later segment's
    // file is missed only when a read or seek gets there.
    CHeaderPtr header = m_files.Open("m/2 2 360 5\na 3\nb 2\n");
    ASSERT_TRUE(header);
    EXPECT_EQ(ReadAll(header.get(), 5), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // A second read must not skip over the failed segment or start again; it gives nothing until a
    // seek moves the position.
    EXPECT_EQ(ReadAll(header.get(), 5), std::vector<int32_t>{});
    // Frame 4 lies in b, so here the missing file makes the seek itself fail. The next seek, back
    // into a, has to work even after that failure.
    EXPECT_FALSE(g_SignalHandlerSegments.SeekEx(header.get(), 4));
    ASSERT_TRUE(g_SignalHandlerSegments.SeekEx(header.get(), 1));
    EXPECT_EQ(ReadAll(header.get(), 5), (std::vector<int32_t>{3, 4, 5, 6}));

    // A segment's data ends before its count: the reads stop there; a seek
    // past it reads on.
    m_files.Add("b.dat", Pack212({7, 8, 9, 10}));
    // Two frames of data where the header and the segment line say three.
    m_files.Add("a.dat", Pack16({1, 2, 3, 4}));
    CHeaderPtr shortData = m_files.Open("m/2 2 360 5\na 3\nb 2\n");
    ASSERT_TRUE(shortData);
    EXPECT_EQ(ReadAll(shortData.get(), 5), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(ReadAll(shortData.get(), 5), std::vector<int32_t>{});
    // b still starts at frame 3: starts follow the declared counts, not the data found.
    ASSERT_TRUE(g_SignalHandlerSegments.SeekEx(shortData.get(), 3));
    EXPECT_EQ(ReadAll(shortData.get(), 5), (std::vector<int32_t>{7, 8, 9, 10}));
}

// ---- segment files ----------------------------------------------------------

#if defined(__linux__)
// Descriptors the process holds.
int OpenDescriptors()
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    while (readdir(folder) != nullptr) {
        ++count;
    }
    // Gives the descriptor back, so that counting once per frame does not itself raise the count.
    closedir(folder);
    return count;
}
#endif

// A record of 1200 segments (two short records in turn, formats 212 and 16)
// reads whole, holding one segment file open at a time.
TEST(WfdbSegmentFiles, ThousandsOfSegmentsOneFileAtATime)
{
    CTempFolder folder;
    folder.Write("p.hea", "p 1 360 2\np.dat 212 200 12 0 0 0 0 I\n");
    folder.Write("p.dat", Pack212({-5, 6}));
    folder.Write("q.hea", "q 1 360 2\nq.dat 16 200 16 0 0 0 0 I\n");
    folder.Write("q.dat", Pack16({700, -800}));
    const int pairs = 600;
    // 600 pairs make 1200 segments of 2 frames, so the record line reads "many/1200 1 360 2400".
    std::string master = "many/" + std::to_string(2 * pairs) + " 1 360 " + std::to_string(4 * pairs) + "\n";
    for (int i = 0; i < pairs; ++i) {
        master += "p 2\nq 2\n";
    }
    const std::string path = folder.Write("many.hea", master);
    CHeaderPtr header(WFDBReadHeader(path.c_str()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->NumberOfSetments, 2 * pairs);
    ASSERT_TRUE(WFDBLoadSignal(folder.Path().c_str(), header.get()));
#if defined(__linux__)
    // Taken after the load, so whatever file that left open is already counted. From here on a
    // segment's file must be closed for each one opened, or the count would rise.
    const int before = OpenDescriptors();
#endif
    const int32_t cycle[4] = {-5, 6, 700, -800};
    // One frame per call, so that the descriptors are checked on both sides of every change of
    // segment, which comes every second frame.
    for (int f = 0; f < 4 * pairs; ++f) {
        int32_t value = 0;
        ASSERT_EQ(WFDBNextFrameRaw(header.get(), &value, 1), 1) << "frame " << f;
        // Four frames make one round: 0 and 1 from p (format 212), 2 and 3 from q (format 16).
        // Frame 6 is 6 % 4 = 2, so 700.
        ASSERT_EQ(value, cycle[f % 4]) << "frame " << f;
#if defined(__linux__)
        ASSERT_LE(OpenDescriptors(), before) << "frame " << f;
#endif
    }
    int32_t value = 0;
    EXPECT_EQ(WFDBNextFrameRaw(header.get(), &value, 1), 0);
}

} // namespace

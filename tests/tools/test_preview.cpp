// pulx preview and pulx list on real records, the atlas and the generators.
#include "tool_checks.h"
#include "../wait_until.h"

#include <future>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

CSV_TABLE PreviewCsv(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"preview"};
    all.insert(all.end(), args.begin(), args.end());
    const TOOL_RESULT result = RunTool(all);
    EXPECT_TRUE(Succeeded(result));
    CSV_TABLE table;
    EXPECT_TRUE(ParseCsv(result.Out, table)) << result.Out.substr(0, 300);
    return table;
}

double ColumnMax(const CSV_TABLE& table, int column)
{
    double best = -1e300;
    for (const auto& row : table.Rows) {
        best = std::max(best, row[size_t(column)]);
    }
    return best;
}

double ColumnMin(const CSV_TABLE& table, int column)
{
    double best = 1e300;
    for (const auto& row : table.Rows) {
        best = std::min(best, row[size_t(column)]);
    }
    return best;
}

TEST(Preview, Record100AsCsv)
{
    // MIT-BIH record 100: MLII plays on II, V5 on V5; the first samples are
    // 995 and 1011 at ADC zero 1024 and gain 200.
    const CSV_TABLE table = PreviewCsv({TestData("wfdb/100.hea"), "--seconds", "2"});
    const std::vector<std::string> names = {"time", "I",  "II", "III", "aVR", "aVL", "aVF",
                                            "V1",   "V2", "V3", "V4",  "V5",  "V6"};
    EXPECT_EQ(table.Names, names);
    ASSERT_EQ(table.Rows.size(), 720u);
    const auto& first = table.Rows[0];
    EXPECT_DOUBLE_EQ(first[0], 0.0);
    EXPECT_NEAR(first[1], 0.0, 1e-9);       // I
    EXPECT_NEAR(first[2], -0.145, 1e-9);    // II
    EXPECT_NEAR(first[3], -0.145, 1e-9);    // III = II - I
    EXPECT_NEAR(first[4], 0.0725, 1e-9);    // aVR = -(I + II) / 2
    EXPECT_NEAR(first[11], -0.065, 1e-9);   // V5
    EXPECT_NEAR(table.Rows[359][0], 359.0 / 360.0, 1e-6);
    EXPECT_GT(ColumnMax(table, 2), 0.8);    // R waves of lead II
}

TEST(Preview, SamplesTheRecordLacksAreEmptyFields)
{
    // iv212's ECG I and ECG II play on I and II; where rdsamp -P prints "-"
    // (212's invalid value) the preview has a gap: an empty field, in the
    // limb leads derived from it too.
    const CSV_TABLE table = PreviewCsv({TestData("wfdb-reference/invalid/iv212"), "--seconds", "3", "--csv", "-"});
    std::ifstream printout(TestData("wfdb-reference/invalid/iv212_P.txt"));
    ASSERT_EQ(table.Rows.size(), 900u);
    std::string time, lead1, lead2, abp;
    int gaps = 0;
    for (const auto& row : table.Rows) {
        ASSERT_TRUE(printout >> time >> lead1 >> lead2 >> abp);
        for (const auto& lead : {std::make_pair(1, lead1), std::make_pair(2, lead2)}) {
            if (lead.second == "-") {
                ++gaps;
                EXPECT_TRUE(std::isnan(row[size_t(lead.first)])) << "at " << time;
                EXPECT_TRUE(std::isnan(row[3])) << "III at " << time;
            } else {
                EXPECT_NEAR(row[size_t(lead.first)], std::stod(lead.second), 6e-6) << "at " << time;
            }
        }
    }
    EXPECT_EQ(gaps, 7 + 2); // as rdsamp counts them in ECG I and ECG II
}

TEST(Preview, StartSecondsAndBareRecordName)
{
    const CSV_TABLE table = PreviewCsv({TestData("wfdb/100"), "--start", "3", "--seconds", "1", "--csv", "-"});
    ASSERT_EQ(table.Rows.size(), 360u);
    EXPECT_NEAR(table.Rows[0][0], 3.0, 1e-9);
}

TEST(Preview, LeadMapMovesSignals)
{
    const CSV_TABLE table = PreviewCsv({TestData("wfdb/100.hea"), "--seconds", "1", "--map", "MLII=V1",
                                        "--map", "1=none"});
    EXPECT_NEAR(ColumnMax(table, ColumnOf(table, "II")), 0.0, 1e-12);
    EXPECT_NEAR(ColumnMax(table, ColumnOf(table, "V5")), 0.0, 1e-12);
    EXPECT_NEAR(table.Rows[0][size_t(ColumnOf(table, "V1"))], -0.145, 1e-9);
}

TEST(Preview, AtlasRecordsAndNoise)
{
    const CSV_TABLE cal = PreviewCsv({"atlas:CAL20000", "--seconds", "2"});
    ASSERT_EQ(cal.Rows.size(), 2000u);
    EXPECT_NEAR(ColumnMax(cal, ColumnOf(cal, "I")), 2.0, 0.05);
    EXPECT_NEAR(ColumnMax(cal, ColumnOf(cal, "V6")), 2.0, 0.05);
    const CSV_TABLE byNumber = PreviewCsv({"atlas:6", "--seconds", "2"});
    EXPECT_EQ(byNumber.Rows, cal.Rows);
    const TOOL_RESULT noisy = RunTool({"preview", "atlas:ane20000+50hz", "--seconds", "1"});
    EXPECT_TRUE(Succeeded(noisy));
    EXPECT_NE(noisy.Err.find("ANE20000+50HZ"), std::string::npos) << noisy.Err;
}

struct GENERATOR_CASE {
    const char* Source;
    double PeakToPeak; // expected on lead I, mV
};

void PrintTo(const GENERATOR_CASE& input, std::ostream* out)
{
    *out << input.Source;
}

class GeneratorPreview : public ::testing::TestWithParam<GENERATOR_CASE> {};

TEST_P(GeneratorPreview, OneSecondOfEveryShape)
{
    const CSV_TABLE table = PreviewCsv({GetParam().Source, "--seconds", "1"});
    ASSERT_FALSE(table.Rows.empty());
    const int lead = ColumnOf(table, "I");
    EXPECT_NEAR(ColumnMax(table, lead) - ColumnMin(table, lead), GetParam().PeakToPeak, 0.05) << GetParam().Source;
}

INSTANTIATE_TEST_SUITE_P(Shapes, GeneratorPreview,
                         ::testing::Values(GENERATOR_CASE{"sine:10:1", 1.0}, GENERATOR_CASE{"triangle:5:2", 2.0},
                                           GENERATOR_CASE{"square:2:1.5", 1.5},
                                           GENERATOR_CASE{"rect-pulse:100:1:1", 1.0},
                                           GENERATOR_CASE{"tri-pulse:100:2:1", 1.0}, GENERATOR_CASE{"cal:2:1", 1.0}));

TEST(Preview, GeneratorLimitsAreReported)
{
    const TOOL_RESULT result = RunTool({"preview", "sine:250:1", "--seconds", "1"});
    EXPECT_TRUE(Succeeded(result));
    EXPECT_NE(result.Err.find("warning: frequency 250 Hz is limited"), std::string::npos) << result.Err;
}

TEST(Preview, FileFormatsByNameAndByOption)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{TestData("loaders/aha_1001.txt")},
          std::vector<std::string>{TestData("loaders/aha_1001.ecg")},
          std::vector<std::string>{TestData("loaders/cse_mo1_001.dcd")},
          std::vector<std::string>{TestData("loaders/cse_mo1_001.txt"), "--format", "cse"},
          std::vector<std::string>{TestData("loaders/nordavik_demo.txt"), "--format", "nordavik"}}) {
        std::vector<std::string> all = {"preview", "--seconds", "1", "--csv", "/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        const TOOL_RESULT result = RunTool(all);
        EXPECT_TRUE(Succeeded(result)) << args[0];
        EXPECT_NE(result.Out.find("samples at"), std::string::npos) << result.Out;
    }
}

TEST(Preview, EdfFileThroughTheRepository)
{
    // The EDF loader converts into the user's cache folder: a scratch one.
    CScratchDir cache;
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    const TOOL_RESULT result = RunTool({"preview", TestData("edf/test_generator_2.edf"), "--seconds", "2",
                                        "--csv", cache.File("edf.csv")});
    const TOOL_RESULT annotations = RunTool({"preview", TestData("edf/test_edfann.edf")});
    // ann2 (wfdb-reference/edf): its EDF+ annotations label the plot.
    const TOOL_RESULT labelled = RunTool({"preview", TestData("wfdb-reference/edf/ann2.edf"), "--seconds", "6",
                                          "--png", cache.File("ann2.png")});
    unsetenv("XDG_CACHE_HOME");
    EXPECT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("test_generator_2: "), std::string::npos) << result.Out;
    EXPECT_FALSE(ReadWholeFile(cache.File("pulx/edf/test_generator_2.hea")).empty());
    EXPECT_TRUE(FailedWithOneLine(annotations, 1, "holds EDF+ annotations only: there is no signal to play"));
    EXPECT_TRUE(Succeeded(labelled));
    EXPECT_NE(labelled.Out.find("labels: 7 annotations of " + cache.File("pulx/edf/ann2.atr")), std::string::npos)
        << labelled.Out;
}

TEST(Preview, ConcurrentPreviewsOfOneEdfFileAllSucceed)
{
    // Processes that convert the same EDF file into one cache take turns:
    // none reads a record that another is still writing.
    CScratchDir cache;
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    std::vector<std::future<TOOL_RESULT>> runs;
    for (int i = 0; i < 6; ++i) {
        runs.push_back(std::async(std::launch::async, [] {
            return RunTool({"preview", TestData("edf/test_generator_2.edf"), "--seconds", "1"});
        }));
    }
    for (auto& run : runs) {
        const TOOL_RESULT result = run.get();
        EXPECT_TRUE(Succeeded(result)) << result.Err;
    }
    unsetenv("XDG_CACHE_HOME");
}

TEST(Preview, InputsThatAreNoRegularFilesFailAtOnceWithTheirReason)
{
    // A FIFO with no writer would block an open; a directory or a device is
    // no record. Each fails at once, naming what it is.
    CScratchDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo.hea").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo.edf").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("r.dat").c_str(), 0600), 0);
    std::ofstream(dir.File("r.hea")) << "r 1 360 100\nr.dat 212 200 11 1024 0 0 0 MLII\n";
    ASSERT_EQ(mkdir(dir.File("d.hea").c_str(), 0700), 0);
    const struct {
        std::vector<std::string> Args;
        std::string Fragment;
    } kCases[] = {
        {{"preview", dir.File("fifo.hea")}, "'" + dir.File("fifo.hea") + "' is not a regular file"},
        {{"preview", dir.File("r.hea")}, "its signal file: '" + dir.File("r.dat") + "' is not a regular file"},
        {{"preview", dir.File("fifo.edf")}, "'" + dir.File("fifo.edf") + "' is not a regular file"},
        {{"preview", dir.File("fifo.txt")}, "'" + dir.File("fifo.txt") + "' is not a regular file"},
        {{"preview", dir.File("d.hea")}, "'" + dir.File("d.hea") + "' is a directory"},
        {{"preview", "/dev/zero", "--format", "aha"}, "'/dev/zero' is not a regular file"},
        {{"sigamp", dir.File("r")}, "is not a regular file"},
        {{"convert", "edf", dir.File("fifo.edf"), dir.File("out")}, "is not a regular file"},
    };
    // A read of a FIFO without a writer blocks for good: the tool would be
    // killed at the time-out.
    for (const auto& c : kCases) {
        const auto start = std::chrono::steady_clock::now();
        const TOOL_RESULT result = RunTool(c.Args, std::string(), 2 * kWaitMs);
        EXPECT_FALSE(result.TimedOut) << c.Args[1];
        EXPECT_LT(MsSince(start), kWaitMs) << c.Args[1];
        EXPECT_TRUE(FailedWithOneLine(result, 1, c.Fragment)) << c.Args[1];
    }
}

TEST(Preview, EveryKindOfWfdbRecordPreviews)
{
    // Every signal format, the header's optional fields, several samples per
    // frame and multi-segment records; records whose signals have no
    // description play nothing until they are mapped.
    for (const auto& entry : std::filesystem::directory_iterator(TestData("wfdb-formats"))) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().stem().string();
        if (entry.path().extension() != ".hea" || name == "vl_layout") {
            continue;
        }
        std::vector<std::string> args = {"preview", path, "--seconds", "2"};
        if (name == "q_noinit" || name == "q_nocksum" || name == "q_f8noinit") {
            EXPECT_TRUE(FailedWithOneLine(RunTool(args), 1, "(sig 0 -> none, sig 1 -> none)")) << name;
            args.insert(args.end(), {"--map", "0=II", "--map", "1=V5"});
        }
        const TOOL_RESULT result = RunTool(args);
        EXPECT_TRUE(Succeeded(result)) << name << ": " << result.Err;
        CSV_TABLE table;
        ASSERT_TRUE(ParseCsv(result.Out, table)) << name;
        EXPECT_GE(table.Rows.size(), 400u) << name; // 2 s at 200 Hz or more
    }
    // A layout segment holds no samples of its own.
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", TestData("wfdb-formats/vl_layout.hea")}), 1,
                                  "has no signal the library reads"));
}

TEST(Preview, OutputsReplaceALinkAndLeaveNoTemporaryFile)
{
    // A symbolic link where a plot or table goes is replaced, never written
    // through; nothing but the outputs stays in the folder.
    CScratchDir dir;
    std::ofstream(dir.File("precious")) << "keep me";
    for (const char* name : {"p.png", "p.svg", "p.csv"}) {
        ASSERT_EQ(symlink(dir.File("precious").c_str(), dir.File(name).c_str()), 0);
    }
    const TOOL_RESULT result = RunTool({"preview", "atlas:CAL20000", "--seconds", "1", "--png", dir.File("p.png"),
                                        "--svg", dir.File("p.svg"), "--csv", dir.File("p.csv")});
    ASSERT_TRUE(Succeeded(result)) << result.Err;
    EXPECT_EQ(ReadWholeFile(dir.File("precious")), "keep me");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"p.csv", "p.png", "p.svg", "precious"}));
}

TEST(Preview, ShortSignalFileIsReported)
{
    // The library fills the frames the file lacks with 0 mV; the tool says so.
    CScratchDir dir;
    const std::string bytes = ReadWholeFile(TestData("wfdb/100.dat"));
    std::ofstream(dir.File("100.dat"), std::ios::binary).write(bytes.data(), 1800);
    std::ofstream(dir.File("100.hea")) << ReadWholeFile(TestData("wfdb/100.hea"));
    const TOOL_RESULT result = RunTool({"preview", dir.File("100.hea"), "--seconds", "1"});
    EXPECT_TRUE(Succeeded(result));
    EXPECT_NE(result.Err.find("pulx: warning: 100.dat holds 600 of 650000 frames; the rest plays as 0 mV"),
              std::string::npos)
        << result.Err;
}

// Bad input: one line on standard error and a failing status.
struct BAD_INPUT {
    std::vector<std::string> Args;
    int Status;
    const char* Fragment;
};

void PrintTo(const BAD_INPUT& input, std::ostream* out)
{
    *out << input.Fragment;
}

class PreviewBadInput : public ::testing::TestWithParam<BAD_INPUT> {};

TEST_P(PreviewBadInput, OneLineAndFailure)
{
    std::vector<std::string> args = {"preview"};
    for (const std::string& arg : GetParam().Args) {
        args.push_back(arg.rfind("DATA/", 0) == 0 ? TestData(arg.substr(5)) : arg);
    }
    EXPECT_TRUE(FailedWithOneLine(RunTool(args), GetParam().Status, GetParam().Fragment));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewBadInput,
    ::testing::Values(
        BAD_INPUT{{"/no/such/record.hea"}, 1, "cannot open '/no/such/record.hea': No such file or directory"},
        BAD_INPUT{{"DATA/wfdb/100.dat", "--format", "mit"}, 1, "is not a WFDB header"},
        BAD_INPUT{{"DATA/wfdb/1003.hea"}, 1, "signal file"},
        BAD_INPUT{{"DATA/wfdb/100.dat"}, 1, "cannot tell the kind"},
        BAD_INPUT{{"DATA/wfdb/100.hea", "--format", "wav"}, 2, "unknown format 'wav'"},
        BAD_INPUT{{"atlas:NOPE"}, 2, "no atlas record 'NOPE'"},
        BAD_INPUT{{"atlas:119"}, 2, "no atlas record '119'"},
        BAD_INPUT{{"atlas:ANE20000+NOPE"}, 2, "no atlas noise 'NOPE'"},
        BAD_INPUT{{"atlas:ANE20000", "--format", "mit"}, 2, "--format applies to files"},
        BAD_INPUT{{"sine:abc:1"}, 2, "frequency 'abc'"},
        BAD_INPUT{{"sine:10"}, 2, "takes the form sine:HZ:MV"},
        BAD_INPUT{{"rect-pulse:0:1:1"}, 2, "pulse width '0'"},
        BAD_INPUT{{"atlas:ANE20000", "--start", "-1"}, 2, "--start"},
        BAD_INPUT{{"atlas:ANE20000", "--seconds", "0"}, 2, "--seconds"},
        BAD_INPUT{{"atlas:ANE20000", "--start", "60"}, 1, "nothing to preview"},
        BAD_INPUT{{"atlas:ANE20000", "--png", "plot.jpg"}, 2, "--png needs a file name ending in .png"},
        BAD_INPUT{{"atlas:ANE20000", "--png", "/no/such/dir/plot.png"}, 1, "cannot write '/no/such/dir/plot.png': No such file or directory"},
        BAD_INPUT{{"atlas:ANE20000", "--svg", "/no/such/dir/plot.svg"}, 1, "cannot write '/no/such/dir/plot.svg': No such file or directory"},
        BAD_INPUT{{"atlas:ANE20000", "--csv", "/no/such/dir/x.csv"}, 1, "cannot write '/no/such/dir/x.csv'"},
        BAD_INPUT{{"atlas:ANE20000", "--map", "0=I"}, 2, "--map applies to WFDB records only"},
        BAD_INPUT{{"DATA/wfdb/100.hea", "--map", "7=I"}, 1, "has no signal '7'"},
        BAD_INPUT{{"DATA/wfdb/100.hea", "--map", "0=V9"}, 2, "'V9' is not an output"},
        BAD_INPUT{{"DATA/wfdb/100.hea", "--map", "0"}, 2, "--map takes SIGNAL=LEAD"}));

TEST(Preview, NotAHeaderWrittenByHand)
{
    CScratchDir dir;
    std::ofstream(dir.File("junk.hea")) << "this is not\na header at all\n";
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", dir.File("junk.hea")}), 1, "is not a WFDB header"));
}

// The PNG as pixels, for looking at the paper.
class CPngImage {
public:
    explicit CPngImage(const std::string& path) : m_pSurface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~CPngImage() { cairo_surface_destroy(m_pSurface); }
    bool Ok() const { return cairo_surface_status(m_pSurface) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(m_pSurface); }
    int Height() const { return cairo_image_surface_get_height(m_pSurface); }
    // 0xRRGGBB of the pixel at (x, y).
    unsigned Pixel(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(m_pSurface);
        const int stride = cairo_image_surface_get_stride(m_pSurface);
        return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xffffff;
    }
    bool Dark(int x, int y) const
    {
        const unsigned p = Pixel(x, y);
        return ((p >> 16) & 0xff) < 110 && ((p >> 8) & 0xff) < 110 && (p & 0xff) < 110;
    }
    // The grey of the notes on leads a record lacks (antialiased edges
    // included): even channels between 110 and 200.
    bool Grey(int x, int y) const
    {
        const unsigned p = Pixel(x, y);
        const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        return r >= 110 && r <= 200 && r == g && g == b;
    }
    // Dark (grey) pixels in the rectangle [x0, x1) x [y0, y1).
    int CountDark(int x0, int y0, int x1, int y1) const { return Count(x0, y0, x1, y1, &CPngImage::Dark); }
    int CountGrey(int x0, int y0, int x1, int y1) const { return Count(x0, y0, x1, y1, &CPngImage::Grey); }

private:
    int Count(int x0, int y0, int x1, int y1, bool (CPngImage::*test)(int, int) const) const
    {
        int count = 0;
        for (int y = std::max(0, y0); y < std::min(y1, Height()); ++y) {
            for (int x = std::max(0, x0); x < std::min(x1, Width()); ++x) {
                count += (this->*test)(x, y);
            }
        }
        return count;
    }

    cairo_surface_t* m_pSurface;
};

bool Near(unsigned rgb, unsigned r, unsigned g, unsigned b)
{
    auto close = [](unsigned a, unsigned e) { return (a > e ? a - e : e - a) <= 4; };
    return close((rgb >> 16) & 0xff, r) && close((rgb >> 8) & 0xff, g) && close(rgb & 0xff, b);
}

TEST(Preview, PngIsEcgPaperWithTraces)
{
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"preview", TestData("wfdb/100.hea"), "--png", dir.File("100.png"), "--svg",
                                        dir.File("100.svg")});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("wrote " + dir.File("100.png")), std::string::npos) << result.Out;
    CPngImage image(dir.File("100.png"));
    ASSERT_TRUE(image.Ok());
    // 10 pixels per mm: 281 x 204 mm of page, the grid from (8 mm, 24 mm).
    EXPECT_EQ(image.Width(), 2810);
    EXPECT_EQ(image.Height(), 2040);
    const int gridX = 80, gridY = 240, rowHeight = 400, drop = 250;
    // Paper, a 1 mm line and a 5 mm line, away from any trace.
    EXPECT_TRUE(Near(image.Pixel(gridX + 5, gridY + 25), 255, 249, 246)) << std::hex << image.Pixel(85, 265);
    EXPECT_TRUE(Near(image.Pixel(gridX + 10, gridY + 25), 250, 204, 204)) << std::hex << image.Pixel(90, 265);
    EXPECT_TRUE(Near(image.Pixel(gridX + 50, gridY + 25), 232, 120, 120)) << std::hex << image.Pixel(130, 265);
    for (int row = 0; row < 4; ++row) {
        const int baseline = gridY + row * rowHeight + drop;
        // The 1 mV pulse: 10 mm high, 5 mm wide, 5 mm from the grid's edge.
        EXPECT_GT(image.CountDark(gridX + 55, baseline - 102, gridX + 95, baseline - 98), 30) << row;
        EXPECT_EQ(image.CountDark(gridX + 55, baseline - 95, gridX + 95, baseline - 5), 0) << row;
        EXPECT_GT(image.CountDark(gridX + 48, baseline - 95, gridX + 52, baseline - 5), 80) << row; // rising edge
    }
    // Lead I (no signal of record 100 plays there) has no trace but a grey
    // note; lead II and its rhythm strip carry R waves of more than 0.6 mV.
    const int traceX = gridX + 150, columnWidth = 625;
    const int rowI = gridY + drop, rowII = gridY + rowHeight + drop, rhythm = gridY + 3 * rowHeight + drop;
    EXPECT_EQ(image.CountDark(traceX, rowI - 180, traceX + columnWidth - 10, rowI + 50), 0);
    EXPECT_GT(image.CountGrey(traceX, rowI - 40, traceX + columnWidth, rowI + 20), 200);
    EXPECT_GT(image.CountDark(traceX, rowII - 90, traceX + columnWidth, rowII - 60), 6);
    EXPECT_GT(image.CountDark(traceX, rhythm - 90, traceX + 2500, rhythm - 60), 24);

    const std::string svg = ReadWholeFile(dir.File("100.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("width=\"796"), std::string::npos) << svg.substr(0, 300); // 281 mm in points
}

// The glyphs cairo places on a baseline of an SVG page (y in points), as x.
std::vector<double> GlyphsOnBaseline(const std::string& svg, double y)
{
    std::vector<double> xs;
    for (size_t at = svg.find("<use xlink:href=\"#glyph"); at != std::string::npos;
         at = svg.find("<use xlink:href=\"#glyph", at + 1)) {
        const size_t xAt = svg.find(" x=\"", at);
        const size_t yAt = svg.find(" y=\"", at);
        const size_t end = svg.find("/>", at);
        if (xAt == std::string::npos || yAt == std::string::npos || xAt > end || yAt > end) {
            continue;
        }
        if (std::fabs(std::atof(svg.c_str() + yAt + 4) - y) < 0.3) {
            xs.push_back(std::atof(svg.c_str() + xAt + 4));
        }
    }
    return xs;
}

constexpr double kPointsPerMm = 72.0 / 25.4;

// The R waves of lead II on a PNG's rhythm strip: runs of columns, right of
// the calibration pulse, with dark pixels 0.8 to 1.2 mV above the baseline,
// more than 10 mm apart.
int RhythmStripPeaks(const CPngImage& image, int gridY)
{
    const int baseline = gridY + 3 * 400 + 250;
    int peaks = 0;
    int lastDark = -100;
    for (int x = 230; x < image.Width() - 80; ++x) {
        if (image.CountDark(x, baseline - 120, x + 1, baseline - 80) == 0) {
            continue;
        }
        peaks += x - lastDark > 100; // the R wave's two edges at a high speed are one peak
        lastDark = x;
    }
    return peaks;
}

TEST(Preview, ThePageKeepsItsWidthAndItsTimeFillsIt)
{
    // ANE20000 beats once a second. The page always holds 250 mm of trace:
    // 10 s at 25 mm/s, 5 s at 50 mm/s; a shorter window is drawn faster to
    // fill it, and a slower speed than the window needs is raised.
    const struct {
        std::vector<std::string> Options;
        int Peaks;
    } cases[] = {
        {{}, 10},
        {{"--seconds", "2"}, 2},
        {{"--seconds", "3.5"}, 4},
        {{"--speed", "50"}, 5},
        {{"--speed", "12.5"}, 10},
    };
    CScratchDir dir;
    for (const auto& c : cases) {
        std::vector<std::string> args = {"preview", "atlas:ANE20000", "--png", dir.File("p.png")};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        ASSERT_TRUE(Succeeded(RunTool(args)));
        CPngImage image(dir.File("p.png"));
        ASSERT_TRUE(image.Ok());
        const std::string what = c.Options.empty() ? "default" : c.Options[0] + " " + c.Options[1];
        EXPECT_EQ(image.Width(), 2810) << what;
        EXPECT_EQ(image.Height(), 2040) << what;
        EXPECT_EQ(RhythmStripPeaks(image, 240), c.Peaks) << what;
        // The rhythm strip's trace reaches the end of the grid.
        EXPECT_GT(image.CountDark(2700, 1690 - 30, 2730, 1690 + 30), 10) << what;
    }
}

TEST(Preview, LongSettingsWrapOntoMoreLines)
{
    // s0010_re's mapping of twelve signals does not fit beside the settings:
    // the header takes a second line (4.2 mm) and nothing runs into the
    // right margin.
    CScratchDir dir;
    ASSERT_TRUE(Succeeded(RunTool({"preview", TestData("wfdb/s0010_re"), "--png", dir.File("s.png"), "--svg",
                                   dir.File("s.svg")})));
    CPngImage image(dir.File("s.png"));
    ASSERT_TRUE(image.Ok());
    EXPECT_EQ(image.Width(), 2810);
    EXPECT_EQ(image.Height(), 2040 + 42);
    EXPECT_EQ(image.CountDark(2730, 0, 2810, 240 + 42), 0);
    EXPECT_GT(image.CountDark(80, 210, 1000, 250), 100); // the second line
    const std::string svg = ReadWholeFile(dir.File("s.svg"));
    const size_t first = GlyphsOnBaseline(svg, (8 + 12.5) * kPointsPerMm).size();
    const size_t second = GlyphsOnBaseline(svg, (8 + 12.5 + 4.2) * kPointsPerMm).size();
    EXPECT_GT(first, 50u);
    EXPECT_GT(second, 5u);
    for (double x : GlyphsOnBaseline(svg, (8 + 12.5) * kPointsPerMm)) {
        EXPECT_LT(x, (281 - 8) * kPointsPerMm);
    }
}

TEST(Preview, LeadsNotInTheRecordAreMarked)
{
    // Record 100 plays on II and V5: V1 is "not in record" in grey, and
    // III, computed from II with no lead I, says so beside its name. The
    // atlas plays every output: no grey note.
    CScratchDir dir;
    ASSERT_TRUE(Succeeded(RunTool({"preview", TestData("wfdb/100"), "--png", dir.File("100.png")})));
    ASSERT_TRUE(Succeeded(RunTool({"preview", "atlas:ANE20000", "--png", dir.File("atlas.png")})));
    CPngImage record(dir.File("100.png"));
    CPngImage atlas(dir.File("atlas.png"));
    ASSERT_TRUE(record.Ok() && atlas.Ok());
    const int columnV1 = 230 + 2 * 625, rowI = 240 + 250, rowIII = 240 + 2 * 400;
    EXPECT_GT(record.CountGrey(columnV1, rowI - 40, columnV1 + 625, rowI + 20), 200);
    EXPECT_EQ(record.CountDark(columnV1 + 20, rowI - 5, columnV1 + 600, rowI + 5), 0); // no flat line
    EXPECT_EQ(atlas.CountGrey(columnV1, rowI - 40, columnV1 + 625, rowI + 20), 0);
    EXPECT_GT(record.CountGrey(270, rowIII + 20, 600, rowIII + 60), 100);
    EXPECT_EQ(atlas.CountGrey(270, rowIII + 20, 600, rowIII + 60), 0);
    EXPECT_GT(record.CountDark(230, rowIII + 100, 855, rowIII + 300), 200); // III still has its trace
}

TEST(Preview, BeatLabelsAboveTheRhythmStrip)
{
    // The annotations of 100.atr in the first ten seconds (sample numbers
    // worked out from the file's bytes, as in the annotation tests): the
    // rhythm change "(N" at 18, N beats, and the one atrial premature beat A
    // at 2044.
    const struct {
        int Sample;
        const char* Label;
    } shown[] = {{18, "(N"},  {77, "N"},   {370, "N"},  {662, "N"},  {946, "N"},
                 {1231, "N"}, {1515, "N"}, {1809, "N"}, {2044, "A"}, {2402, "N"},
                 {2706, "N"}, {2998, "N"}, {3282, "N"}, {3560, "N"}};
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"preview", TestData("wfdb/100"), "--png", dir.File("100.png"), "--svg",
                                        dir.File("100.svg")});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("labels: 14 annotations of " + TestData("wfdb/100.atr")), std::string::npos)
        << result.Out;
    const TOOL_RESULT plain = RunTool({"preview", TestData("wfdb/100"), "--png", dir.File("plain.png"), "--svg",
                                       dir.File("plain.svg"), "--no-annotations"});
    ASSERT_TRUE(Succeeded(plain));
    EXPECT_EQ(plain.Out.find("labels:"), std::string::npos) << plain.Out;

    // PNG, 10 pixels per mm: the band is the top 5 mm of the rhythm strip's
    // row (from y 1440); 25 mm/s put sample n at x 230 + n / 360 * 250.
    CPngImage image(dir.File("100.png"));
    CPngImage bare(dir.File("plain.png"));
    ASSERT_TRUE(image.Ok() && bare.Ok());
    const int bandTop = 1455, bandBottom = 1490, traceX = 230;
    auto xOf = [&](int sample) { return traceX + int(std::lround(sample / 360.0 * 250.0)); };
    for (const auto& a : shown) {
        EXPECT_GT(image.CountDark(xOf(a.Sample) - 15, bandTop, xOf(a.Sample) + 15, bandBottom), 20) << a.Sample;
        if (xOf(a.Sample) > traceX + 60) { // clear of the lead name
            EXPECT_EQ(bare.CountDark(xOf(a.Sample) - 15, bandTop, xOf(a.Sample) + 15, bandBottom), 0) << a.Sample;
        }
    }
    for (size_t i = 1; i + 1 < sizeof shown / sizeof shown[0]; ++i) {
        const int middle = (xOf(shown[i].Sample) + xOf(shown[i + 1].Sample)) / 2;
        EXPECT_EQ(image.CountDark(middle - 15, bandTop, middle + 15, bandBottom), 0) << "between " << shown[i].Sample;
    }
    // The strip's lead name moves from the trace's start over its
    // calibration pulse.
    EXPECT_GT(image.CountDark(110, 1460, 150, 1490), 20);
    EXPECT_EQ(bare.CountDark(110, 1460, 150, 1490), 0);
    EXPECT_GT(bare.CountDark(traceX + 10, 1460, traceX + 50, 1490), 20);

    // SVG: one glyph per character of the labels on the band's baseline,
    // 148.5 mm down the page, each centred on its sample.
    const double baseline = (8 + 16 + 3 * 40 + 4.5) * kPointsPerMm;
    const std::vector<double> glyphs = GlyphsOnBaseline(ReadWholeFile(dir.File("100.svg")), baseline);
    EXPECT_EQ(glyphs.size(), 15u);
    EXPECT_TRUE(GlyphsOnBaseline(ReadWholeFile(dir.File("plain.svg")), baseline).empty());
    for (const auto& a : shown) {
        const double x = (8 + 15 + a.Sample / 360.0 * 25) * kPointsPerMm;
        const bool near = std::any_of(glyphs.begin(), glyphs.end(),
                                      [&](double g) { return g > x - 3 * kPointsPerMm && g < x; });
        EXPECT_TRUE(near) << a.Label << " at " << a.Sample;
    }
}

TEST(Preview, AnnotatorChoiceAndItsFailures)
{
    // Record 100s (its header names it so) with its annotations as 100s.qrs
    // and no 100s.atr.
    CScratchDir dir;
    std::ofstream(dir.File("100s.hea"), std::ios::binary) << ReadWholeFile(TestData("wfdb/100s.hea"));
    std::ofstream(dir.File("100s.dat"), std::ios::binary) << ReadWholeFile(TestData("wfdb/100s.dat"));
    const std::string atr = ReadWholeFile(TestData("wfdb/100s.atr"));
    std::ofstream(dir.File("100s.qrs"), std::ios::binary) << atr;
    const std::string png = dir.File("p.png");
    const TOOL_RESULT chosen = RunTool({"preview", dir.File("100s"), "-a", "qrs", "--png", png});
    ASSERT_TRUE(Succeeded(chosen));
    EXPECT_NE(chosen.Out.find("labels: 14 annotations of " + dir.File("100s.qrs")), std::string::npos)
        << chosen.Out;
    // No atr file: no labels, no complaint.
    const TOOL_RESULT none = RunTool({"preview", dir.File("100s"), "--png", png});
    ASSERT_TRUE(Succeeded(none));
    EXPECT_EQ(none.Out.find("labels:"), std::string::npos) << none.Out;
    EXPECT_TRUE(none.Err.empty()) << none.Err;
    // An atr file damaged after the window (its end word cut off): only the
    // window's annotations are read, and they label the plot.
    std::ofstream(dir.File("100s.atr"), std::ios::binary) << atr.substr(0, atr.size() - 2);
    const TOOL_RESULT after = RunTool({"preview", dir.File("100s"), "--png", png});
    ASSERT_TRUE(Succeeded(after));
    EXPECT_NE(after.Out.find("labels: 14 annotations of " + dir.File("100s.atr")), std::string::npos) << after.Out;
    EXPECT_TRUE(after.Err.empty()) << after.Err;
    // An atr file damaged inside the window (it ends after the sixth
    // annotation, at 3.4 s): a warning, and the plot without labels.
    std::ofstream(dir.File("100s.atr"), std::ios::binary) << atr.substr(0, 20);
    const TOOL_RESULT damaged = RunTool({"preview", dir.File("100s"), "--png", png});
    ASSERT_TRUE(Succeeded(damaged));
    EXPECT_NE(damaged.Err.find("warning: '" + dir.File("100s.atr") + "' is damaged: it ends without the end word"),
              std::string::npos)
        << damaged.Err;
    EXPECT_EQ(damaged.Out.find("labels:"), std::string::npos) << damaged.Out;

    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", dir.File("100s"), "-a", "atr", "--png", png}), 1,
                                  "is damaged: it ends without the end word"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", TestData("wfdb/100"), "-a", "ecg", "--png", png}), 1,
                                  "cannot open '" + TestData("wfdb/100.ecg") + "'"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "atlas:ANE20000", "-a", "atr", "--png", png}), 2,
                                  "-a applies to WFDB records"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", TestData("wfdb/100"), "-a", "atr", "--no-annotations"}), 2,
                                  "excludes"));
}

TEST(Preview, AnAnnotationTextThatIsNotUtf8IsDrawnEscaped)
{
    // Record 100s whose first annotation, the rhythm change "(N", says
    // "(" and the byte FF instead: the plot is made with every label, the
    // text drawn as "(\xFF".
    CScratchDir dir;
    std::ofstream(dir.File("100s.hea"), std::ios::binary) << ReadWholeFile(TestData("wfdb/100s.hea"));
    std::ofstream(dir.File("100s.dat"), std::ios::binary) << ReadWholeFile(TestData("wfdb/100s.dat"));
    std::string atr = ReadWholeFile(TestData("wfdb/100s.atr"));
    const size_t text = atr.find(std::string("(N\0", 3));
    ASSERT_EQ(text, 4u);
    atr[text + 1] = '\xFF';
    std::ofstream(dir.File("100s.atr"), std::ios::binary) << atr;
    for (const char* plot : {"png", "svg"}) {
        SCOPED_TRACE(plot);
        const TOOL_RESULT result =
            RunTool({"preview", dir.File("100s"), std::string("--") + plot, dir.File("p.") + plot});
        ASSERT_TRUE(Succeeded(result));
        EXPECT_NE(result.Out.find("labels: 14 annotations of " + dir.File("100s.atr")), std::string::npos)
            << result.Out;
        EXPECT_EQ(result.Err, "");
    }
    EXPECT_NE(ReadWholeFile(dir.File("p.svg")).find("<svg"), std::string::npos);
}

TEST(Preview, BaseTimeAndDateInTheSummaryAndOnThePlot)
{
    CScratchDir dir;
    const TOOL_RESULT result = RunTool({"preview", TestData("wfdb/03700181"), "--seconds", "1", "--svg",
                                        dir.File("dated.svg")});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("03700181: 500 samples at 500 Hz from 0 s, record start 17:27:45 15/08/1994\n"),
              std::string::npos)
        << result.Out;
    const TOOL_RESULT undated = RunTool({"preview", TestData("wfdb/100"), "--seconds", "1"});
    EXPECT_NE(undated.Err.find("100: 360 samples at 360 Hz from 0 s\n"), std::string::npos) << undated.Err;

    // The same record without its base time and date: the plot's settings
    // line (20.5 mm down) is shorter by "   record start 17:27:45 15/08/1994".
    std::string header = ReadWholeFile(TestData("wfdb/03700181.hea"));
    const std::string stamp = " 17:27:45 15/08/1994";
    ASSERT_NE(header.find(stamp), std::string::npos);
    header.erase(header.find(stamp), stamp.size());
    std::ofstream(dir.File("03700181.hea"), std::ios::binary) << header;
    std::ofstream(dir.File("03700181.dat"), std::ios::binary) << ReadWholeFile(TestData("wfdb/03700181.dat"));
    const TOOL_RESULT plain = RunTool({"preview", dir.File("03700181"), "--seconds", "1", "--svg",
                                       dir.File("plain.svg")});
    ASSERT_TRUE(Succeeded(plain));
    EXPECT_NE(plain.Out.find("from 0 s\n"), std::string::npos) << plain.Out;
    const double settings = (8 + 12.5) * kPointsPerMm;
    const size_t with = GlyphsOnBaseline(ReadWholeFile(dir.File("dated.svg")), settings).size();
    const size_t without = GlyphsOnBaseline(ReadWholeFile(dir.File("plain.svg")), settings).size();
    EXPECT_GT(without, 20u);
    EXPECT_EQ(with, without + std::string("   record start 17:27:45 15/08/1994").size());
}

TEST(Preview, TimeFormsSelectTheWindow)
{
    // Every form names the same samples as the whole-second preview they lie in.
    const CSV_TABLE whole = PreviewCsv({TestData("wfdb/100"), "--start", "2", "--seconds", "3"});
    ASSERT_EQ(whole.Rows.size(), 1080u);
    const struct {
        std::vector<std::string> Window;
        size_t First; // row of `whole`: sample 720 + First
        size_t Rows;
    } cases[] = {
        {{"--start", "2.5", "--seconds", "0.5"}, 180, 180},
        {{"--start", "0:02.25", "--seconds", "1"}, 90, 360},
        {{"--start", "0:00:02", "--seconds", "0:01.5"}, 0, 540},
        {{"--start", "s900", "--seconds", "s100"}, 180, 100},
        {{"--start", "s721", "--seconds", "s1"}, 1, 1},
        {{"--start", "3.999", "--seconds", "s1"}, 720, 1}, // 1439.64 samples: the nearest, 1440
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {TestData("wfdb/100")};
        args.insert(args.end(), c.Window.begin(), c.Window.end());
        const CSV_TABLE table = PreviewCsv(args);
        ASSERT_EQ(table.Rows.size(), c.Rows) << c.Window[1];
        for (size_t i = 0; i < c.Rows; ++i) {
            ASSERT_EQ(table.Rows[i], whole.Rows[c.First + i]) << c.Window[1] << " row " << i;
        }
    }
    const CSV_TABLE minute = PreviewCsv({TestData("wfdb/100"), "--start", "1:00", "--seconds", "1"});
    EXPECT_EQ(minute.Rows, PreviewCsv({TestData("wfdb/100"), "--start", "60", "--seconds", "1"}).Rows);
    // A generator knows no sample numbers, but seconds with a fraction.
    EXPECT_EQ(PreviewCsv({"sine:10:1", "--seconds", "0.25"}).Rows.size(), 250u);
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "sine:10:1", "--seconds", "s100"}), 2,
                                  "--seconds s100 counts samples, but 'sine:10:1' has no sampling rate"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "atlas:ANE20000", "--start", "1:75"}), 2,
                                  "--start: '1:75': minutes and seconds after a colon must be below 60"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "atlas:ANE20000", "--seconds", "0.0"}), 2,
                                  "--seconds must be more than 0"));
    EXPECT_TRUE(FailedWithOneLine(RunTool({"preview", "atlas:ANE20000", "--start", "9.9999", "--seconds", "1"}), 1,
                                  "nothing to preview: 'ANE20000' ends at 10.0 s, before --start 9.9999"));
}

TEST(List, AtlasRecordsAndNoiseSignals)
{
    const TOOL_RESULT result = RunTool({"list"});
    ASSERT_TRUE(Succeeded(result));
    EXPECT_NE(result.Out.find("   0  ANE20000      10000    10.0 s"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("  31  MA1_015       15920    15.9 s"), std::string::npos);
    EXPECT_NE(result.Out.find(" 113  MA1_115        5200     5.2 s"), std::string::npos);
    EXPECT_NE(result.Out.find(" 118  MA1_125 "), std::string::npos);
    EXPECT_NE(result.Out.find("   3  BL_HF         10000    10.0 s"), std::string::npos);
    EXPECT_NE(result.Out.find("  13  HF_50 "), std::string::npos);
    EXPECT_EQ(CountLines(result.Out), 2u + 119u + 3u + 14u);
}

} // namespace

// pulx run's report.pdf, read as a lab reads it: its text (pdftotext), its
// pages (pdfinfo), and the ECG paper of a played step rendered (pdftoppm) at
// 10 pixels per mm and measured: the 1 mV calibration pulses 10 mm high, the
// grid's 5 mm squares, a 1 Hz sine of 2 mV peak to peak 25 mm from peak to
// peak and 20 mm high. A report that cannot be written whole fails the run
// with the reason and leaves no report.pdf.
#include "tool_checks.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace {

constexpr double kPixelsPerMm = 10.0;
const char* const kPlan = "name = \"Bench record\"\n"
                          "[[step]]\nname = \"sine 1 Hz\"\nsource = \"sine:1:2\"\nseconds = 4\n"
                          "[[step]]\npause = \"Check the monitor\"\n"
                          "[[step]]\nname = \"CAL20000\"\nsource = \"atlas:CAL20000\"\nseconds = 2\n";

// Runs argv (argv[0] found on PATH) with standard output and error into
// outPath; with fileLimit > 0 no file it writes may grow beyond that many
// bytes (a full disk: the write fails with EFBIG, SIGXFSZ ignored). The exit
// status, or -1.
int RunProgram(const std::vector<std::string>& args, const std::string& outPath, rlim_t fileLimit = 0)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) {
            _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (fileLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {fileLimit, fileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// What a poppler tool printed; fails the test when it did not run.
std::string Poppler(const std::vector<std::string>& args, const CScratchDir& dir)
{
    const std::string out = dir.File("poppler.out");
    const int status = RunProgram(args, out);
    EXPECT_EQ(status, 0) << args[0] << " (Debian poppler-utils, scripts/packages.extra): " << ReadWholeFile(out);
    return ReadWholeFile(out);
}

// A page rendered as RGB pixels.
struct PAGE_IMAGE {
    int Width = 0, Height = 0;
    std::string Pixels; // RGB, rows top down
    const unsigned char* At(int x, int y) const
    {
        return reinterpret_cast<const unsigned char*>(Pixels.data()) + (size_t(y) * size_t(Width) + size_t(x)) * 3;
    }
    // The trace's ink, nearly black (the grid is pink, the paper white).
    bool Dark(int x, int y) const
    {
        const unsigned char* p = At(x, y);
        return p[0] < 110 && p[1] < 110 && p[2] < 110;
    }
    // The grid's 5 mm lines, red and darker than its 1 mm ones.
    bool MajorLine(int x, int y) const
    {
        const unsigned char* p = At(x, y);
        return p[0] > 180 && p[1] < 175 && p[2] < 175 && p[1] > 60;
    }
};

// Page `page` of the PDF at 10 pixels per mm, read from pdftoppm's PPM.
PAGE_IMAGE RenderPage(const std::string& pdf, int page, const CScratchDir& dir)
{
    PAGE_IMAGE image;
    Poppler({"pdftoppm", "-r", "254", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile", pdf,
             dir.File("page")},
            dir);
    const std::string ppm = ReadWholeFile(dir.File("page.ppm"));
    int maxValue = 0, consumed = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &image.Width, &image.Height, &maxValue, &consumed) != 3 ||
        maxValue != 255 || ppm.size() < size_t(consumed) + 1 + size_t(image.Width) * size_t(image.Height) * 3) {
        ADD_FAILURE() << "no PPM image of page " << page;
        return PAGE_IMAGE();
    }
    image.Pixels = ppm.substr(size_t(consumed) + 1, size_t(image.Width) * size_t(image.Height) * 3);
    return image;
}

// A vertical edge of dark ink: the columns it spans and its rows.
struct EDGE {
    int Left = 0, Right = 0; // columns, both included
    int Top = 0, Bottom = 0; // rows of its longest run, both included
};

// The vertical runs of dark ink at least minLength pixels long, joined
// across neighbouring columns: the calibration pulses' sides.
std::vector<EDGE> VerticalEdges(const PAGE_IMAGE& image, int minLength)
{
    std::vector<EDGE> edges;
    for (int x = 0; x < image.Width; ++x) {
        for (int y = 0; y < image.Height;) {
            if (!image.Dark(x, y)) {
                ++y;
                continue;
            }
            const int top = y;
            while (y < image.Height && image.Dark(x, y)) {
                ++y;
            }
            if (y - top < minLength) {
                continue;
            }
            const auto joined = std::find_if(edges.begin(), edges.end(), [x, top](const EDGE& edge) {
                return edge.Right == x - 1 && std::abs(edge.Top - top) < 5;
            });
            if (joined != edges.end()) {
                joined->Right = x;
                joined->Top = std::min(joined->Top, top);
                joined->Bottom = std::max(joined->Bottom, y - 1);
            } else {
                edges.push_back({x, x, top, y - 1});
            }
        }
    }
    // Row by row, then left to right.
    std::sort(edges.begin(), edges.end(), [](const EDGE& a, const EDGE& b) {
        return a.Top / 50 != b.Top / 50 ? a.Top < b.Top : a.Left < b.Left;
    });
    return edges;
}

// Centres (pixels) of the runs where `is` holds along row y.
template <typename TEST> std::vector<double> RunCentres(const PAGE_IMAGE& image, int y, TEST is)
{
    std::vector<double> centres;
    for (int x = 0; x < image.Width;) {
        if (!is(x, y)) {
            ++x;
            continue;
        }
        const int left = x;
        while (x < image.Width && is(x, y)) {
            ++x;
        }
        centres.push_back((left + x - 1) / 2.0);
    }
    return centres;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

void WritePlan(const CScratchDir& dir)
{
    std::ofstream(dir.File("bench.toml"), std::ios::binary) << kPlan;
}

TEST(ReportPdf, HoldsTheRunItsChecksAndAStripOfEachPlayedStepAtScale)
{
    CScratchDir dir;
    WritePlan(dir);
    const TOOL_RESULT result =
        RunTool({"run", "bench.toml", "--sim", "--yes", "--report", "out", "--operator", "B. Tester"}, dir.Path());
    // Its play steps have no checks: played, not checked.
    ASSERT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_NE(result.Out.find("report: out/report.html, report.json, report.xml, report.pdf\n"), std::string::npos)
        << result.Out;
    const std::string pdf = dir.File("out/report.pdf");
    const nlohmann::json report = nlohmann::json::parse(ReadWholeFile(dir.File("out/report.json")), nullptr, false);
    ASSERT_TRUE(report.is_object());

    // The run's page, then one page of ECG paper for each of the two steps
    // that played (the pause plays nothing).
    const std::string info = Poppler({"pdfinfo", pdf}, dir);
    EXPECT_TRUE(std::regex_search(info, std::regex("\nPages: +3\n"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("(^|\n)Title: +Bench record: pulx run report\n"))) << info;

    const std::string text = Poppler({"pdftotext", "-f", "1", "-l", "1", pdf, "-"}, dir);
    const std::vector<std::string> parts = {
        "Bench record", "Verdict: played, not checked", "name not given, serial not given, firmware not given",
        "PULX 2.0, serial " + report["device"]["serial"].get<std::string>() + ", firmware " +
            report["device"]["firmware"].get<std::string>(),
        "virtual simulator", report["started"].get<std::string>() + " to " + report["ended"].get<std::string>(), "1. sine 1 Hz: played, not checked",
        "2. step 2: passed", "Operator pause: Check the monitor", "3. CAL20000: played, not checked", "Checks: not checked"};
    for (const std::string& part : parts) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
    }
    EXPECT_EQ(Count(text, "Checks: not checked"), 2u) << text;
    // The operator's row, whichever way the text comes out of its cells.
    EXPECT_TRUE(std::regex_search(text, std::regex("Operator\\s+B\\. Tester\\s+Simulator"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Device under test\\s+name not given"))) << text;
    const std::string strips = Poppler({"pdftotext", "-f", "2", "-l", "3", pdf, "-"}, dir);
    EXPECT_NE(strips.find("Step 1: sine 1 Hz, as played"), std::string::npos) << strips;
    EXPECT_NE(strips.find("Step 3: CAL20000, as played"), std::string::npos) << strips;
    EXPECT_NE(strips.find("25 mm/s"), std::string::npos) << strips;
    EXPECT_NE(strips.find("10 mm/mV"), std::string::npos) << strips;
    for (const char* lead : {"aVR", "aVL", "aVF", "V1", "V6"}) {
        EXPECT_EQ(Count(strips, lead), 2u) << lead << " in:\n" << strips;
    }

    // The sine's page: A4 on its side.
    const PAGE_IMAGE page = RenderPage(pdf, 2, dir);
    ASSERT_NEAR(page.Width / kPixelsPerMm, 297.0, 0.5);
    ASSERT_NEAR(page.Height / kPixelsPerMm, 210.0, 0.5);
    // Four rows, each with its 1 mV pulse: two sides of 10 mm (less the
    // stroke's width, which the run of ink holds at each end).
    const std::vector<EDGE> edges = VerticalEdges(page, int(8 * kPixelsPerMm));
    ASSERT_EQ(edges.size(), 8u) << "the pulses' sides, two per row";
    for (const EDGE& edge : edges) {
        const int stroke = edge.Right - edge.Left + 1;
        EXPECT_NEAR((edge.Bottom - edge.Top + 1 - stroke) / kPixelsPerMm, 10.0, 0.5)
            << "the pulse at " << edge.Left << "," << edge.Top;
        EXPECT_LE(stroke / kPixelsPerMm, 0.6);
    }
    // The pulse's sides are 200 ms apart: 5 mm at 25 mm/s.
    EXPECT_NEAR((edges[1].Left + edges[1].Right - edges[0].Left - edges[0].Right) / 2.0 / kPixelsPerMm, 5.0, 0.3);

    // The grid: its 5 mm lines, across the page, halfway between the first
    // row's lead names and the top of its pulse.
    const int gridRow = edges[0].Top - int(7.5 * kPixelsPerMm);
    const std::vector<double> lines =
        RunCentres(page, gridRow, [&page](int x, int y) { return page.MajorLine(x, y); });
    ASSERT_GE(lines.size(), 50u) << "the 5 mm lines of 265 mm of paper";
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NEAR((lines[i] - lines[i - 1]) / kPixelsPerMm, 5.0, 0.25) << "between lines " << i - 1 << " and " << i;
    }
    EXPECT_NEAR((lines.back() - lines.front()) / double(lines.size() - 1) / kPixelsPerMm, 5.0, 0.02);

    // The rhythm strip (the fourth row, lead II): the sine's highest and
    // lowest ink on each column of the 4 s played, above and below the
    // row's baseline (the bottom of its pulse).
    const EDGE& rhythm = edges[6];
    const int baseline = rhythm.Bottom - (rhythm.Right - rhythm.Left) / 2;
    const int traceX = rhythm.Left + int(10 * kPixelsPerMm); // the traces start 10 mm after the pulse's rise
    int highest = page.Height, lowest = 0;
    std::vector<int> tops;
    for (int x = traceX + 5; x < traceX + int(100 * kPixelsPerMm) - 5; ++x) {
        int top = -1;
        for (int y = baseline - int(14 * kPixelsPerMm); y <= baseline + int(14 * kPixelsPerMm); ++y) {
            if (page.Dark(x, y)) {
                top = top < 0 ? y : top;
                highest = std::min(highest, y);
                lowest = std::max(lowest, y);
            }
        }
        tops.push_back(top);
    }
    ASSERT_LT(highest, lowest);
    // 1 mV above and below the baseline, less the stroke's half width.
    EXPECT_NEAR((baseline - highest) / kPixelsPerMm, 10.0 + 0.15, 0.5);
    EXPECT_NEAR((lowest - baseline) / kPixelsPerMm, 10.0 + 0.15, 0.5);
    // Its crests, a second apart: the columns within half a millimetre of
    // the highest ink, grouped.
    std::vector<double> crests;
    for (size_t i = 0; i < tops.size();) {
        if (tops[i] < 0 || tops[i] > highest + int(0.5 * kPixelsPerMm)) {
            ++i;
            continue;
        }
        const size_t first = i;
        while (i < tops.size() && tops[i] >= 0 && tops[i] <= highest + int(0.5 * kPixelsPerMm)) {
            ++i;
        }
        crests.push_back((first + i - 1) / 2.0);
    }
    ASSERT_EQ(crests.size(), 4u) << "4 s of a 1 Hz sine";
    for (size_t i = 1; i < crests.size(); ++i) {
        EXPECT_NEAR((crests[i] - crests[i - 1]) / kPixelsPerMm, 25.0, 0.5) << "crests " << i - 1 << " and " << i;
    }
}

// A step's checks as the lab files them: the device under test the plan
// names, each reading with what it expected, what was entered, its verdict
// and who entered it, answered here from a readings file.
TEST(ReportPdf, ShowsEachCheckWithItsVerdictAndWhoEnteredIt)
{
    CScratchDir dir;
    std::ofstream(dir.File("plan.toml"), std::ios::binary)
        << "name = \"Monitor check\"\n[device_under_test]\nname = \"Monitor M3\"\nserial = \"SN 77\"\n"
           "firmware = \"2.1\"\n[[step]]\nname = \"60/min\"\nsource = \"ecg:60:1\"\nseconds = 2\n"
           "[[step.check]]\nkey = \"hr\"\nname = \"Heart rate shown\"\nexpect = \"heart_rate\"\n"
           "tolerance = \"5%\"\n[[step.check]]\nkey = \"alarm\"\nquestion = \"Is an alarm shown?\"\n"
           "answer = \"no\"\n";
    std::ofstream(dir.File("readings.toml"), std::ios::binary) << "[1]\nhr = 61\nalarm = \"yes\"\n";
    const TOOL_RESULT result = RunTool({"run", "plan.toml", "--sim", "--readings", "readings.toml", "--operator",
                                        "B. Tester", "--report", "out"},
                                       dir.Path());
    ASSERT_EQ(result.ExitStatus, 1) << result.Err;
    const std::string text = Poppler({"pdftotext", "-f", "1", "-l", "1", dir.File("out/report.pdf"), "-"}, dir);
    for (const char* pattern :
         {"Verdict: failed", "Device under test\\s+name Monitor M3, serial SN 77, firmware 2\\.1",
          "1\\. 60/min: failed\\s+alarm: yes entered, no expected",
          "Heart rate shown\\s+60 /min \\(heart_rate\\),\\s+tolerance ±5 %\\s+61 /min\\s+passed\\s+B\\. Tester,",
          "Is an alarm shown\\?\\s+no\\s+yes\\s+failed"}) {
        EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << " in:\n" << text;
    }
}

TEST(ReportPdf, AWriteThatFailsFailsTheRunAndLeavesNoCutFile)
{
    // A disk that is full: report.pdf is /dev/full, which the report is
    // written into (a device is never replaced by a file).
    CScratchDir dir;
    WritePlan(dir);
    ASSERT_EQ(mkdir(dir.File("full").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/full", dir.File("full/report.pdf").c_str()), 0);
    const TOOL_RESULT full = RunTool({"run", "bench.toml", "--sim", "--yes", "--report", "full"}, dir.Path());
    EXPECT_EQ(full.ExitStatus, 1);
    EXPECT_NE(full.Err.find("pulx: cannot write 'full/report.pdf': No space left on device\n"), std::string::npos)
        << full.Err;
    EXPECT_EQ(full.Out.find("report: "), std::string::npos) << full.Out;

    // A file that may grow no larger than the other reports: the PDF,
    // larger, fails part way through, and nothing of it stays.
    WritePlan(dir);
    const TOOL_RESULT whole = RunTool({"run", "bench.toml", "--sim", "--yes", "--report", "whole"}, dir.Path());
    ASSERT_EQ(whole.Err, "pulx: played, not checked: 2 of 3 steps played without checks of the device under test\n");
    off_t others = 0;
    for (const char* name : {"report.html", "report.json", "report.xml"}) {
        others = std::max<off_t>(others, off_t(std::filesystem::file_size(dir.File(std::string("whole/") + name))));
    }
    const off_t pdfSize = off_t(std::filesystem::file_size(dir.File("whole/report.pdf")));
    ASSERT_GT(pdfSize, others + 4096) << "the PDF holds two pages of ECG paper";
    const std::string log = dir.File("limited.out");
    const int status = RunProgram({ToolPath(), "run", dir.File("bench.toml"), "--sim", "--yes", "--report",
                                   dir.File("limited")},
                                  log, rlim_t((others + pdfSize) / 2));
    EXPECT_EQ(status, 1) << ReadWholeFile(log);
    EXPECT_NE(ReadWholeFile(log).find("pulx: cannot write '" + dir.File("limited/report.pdf") + "': File too large\n"),
              std::string::npos)
        << ReadWholeFile(log);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("limited"))) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"report.html", "report.json", "report.xml"}));
}

} // namespace

// The PDF report of a plan run: cairo's PDF surface, written through a
// stream of our own so that a failed write names its reason.
#include "plot_report.h"
#include "output_file.h"
#include "plot_page.h"
#include "tool_util.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Both sizes are for a portrait sheet; NewPage swaps them for a landscape one. A portrait page
// leaves 210 - 2 * 15 = 180 mm of text width, which the column widths of the tables below add up
// to.
constexpr double kA4Short = 210.0; // mm
constexpr double kA4Long = 297.0;
constexpr double kSide = 15.0;     // margins of the text pages
constexpr double kTop = 15.0;
constexpr double kBottom = 18.0;   // above it the text ends; the page's footer stands below
constexpr double kTextSize = 3.0;
constexpr double kTextLine = 4.2;
const RGB kPassed = {0.03, 0.37, 0.03};
const RGB kFailed = {0.63, 0.0, 0.0};

// The words matter beyond the text shown: VerdictColour picks its colour by how they begin. Any
// value other than passed or failed reads as "not checked".
const char* VerdictName(PLAN_CHECK_VERDICT verdict)
{
    switch (verdict) {
    case PLAN_CHECK_PASSED: return "passed";
    case PLAN_CHECK_FAILED: return "failed";
    default: return "not checked";
    }
}

// Only the start of the text is compared, so a verdict with more words after it keeps its colour,
// and text shorter than the word, even empty, simply falls through to ink. The reference returned
// is to a constant at namespace scope, so callers may keep it.
const RGB& VerdictColour(const std::string& verdict)
{
    if (verdict.compare(0, 6, "passed") == 0) {
        return kPassed;
    }
    return verdict.compare(0, 6, "failed") == 0 || verdict.compare(0, 7, "stopped") == 0 ? kFailed : kInk;
}

std::string Given(const std::string& text)
{
    return text.empty() ? std::string("not given") : text;
}

// %g keeps six significant digits and drops trailing zeros: 0.50 gives "0.5" and 1000000 gives
// "1e+06".
std::string Number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string WithUnit(const std::string& value, const std::string& unit)
{
    return unit.empty() ? value : value + " " + unit;
}

// The expected value and tolerance of a check as its verdict used them.
std::string ExpectedText(const PLAN_CHECK& check, const PLAN_CHECK_RESULT& result)
{
    // A yes/no check ends here: it has neither unit nor tolerance.
    if (check.Kind == PLAN_CHECK_YESNO) {
        return check.ExpectedYes ? "yes" : "no";
    }
    std::string text;
    // Without a reference in Expect, the number written in the plan is the expected value.
    if (check.Expect.empty()) {
        text = WithUnit(Number(check.Expected), check.Unit);
    } else if (result.Verdict != PLAN_CHECK_NOT_CHECKED || result.Expected != 0) {
        // A reference that was resolved shows its value first, then the reference in parentheses.
        // A value of 0 counts as resolved only when the check reached a verdict; otherwise just
        // the reference is named.
        text = WithUnit(Number(result.Expected), check.Unit) + " (" + check.Expect + ")";
    } else {
        text = "reference " + check.Expect;
    }
    // The two bytes are the plus-minus sign in UTF-8. A relative tolerance is held as a fraction,
    // so 0.05 prints as "5 %"; an absolute one takes the check's own unit.
    return text + ", tolerance \xC2\xB1" +
           (check.Relative ? Number(check.Tolerance * 100.0) + " %" : WithUnit(Number(check.Tolerance), check.Unit));
}

std::string EnteredText(const PLAN_CHECK& check, const PLAN_CHECK_RESULT& result)
{
    if (!result.Entered) {
        return "not entered";
    }
    // The entry is printed as it was typed, not reformatted through Number; the unit is added for
    // numeric checks only.
    return check.Kind == PLAN_CHECK_NUMBER ? WithUnit(result.Text, check.Unit) : result.Text;
}

// Bytes cairo writes, to a file; the first failure's errno is kept.
struct PDF_STREAM {
    // Borrowed: the stream writes to it but PlotPlanReport opens and closes it.
    std::FILE* File = nullptr;
    int Error = 0;
};

// Once a write has failed, later calls are refused without touching the file, so Error keeps the
// first cause rather than a later one.
cairo_status_t WritePdfBytes(void* closure, const unsigned char* data, unsigned int length)
{
    PDF_STREAM& stream = *static_cast<PDF_STREAM*>(closure);
    if (stream.Error != 0) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
    // Cleared first so that a stale errno is not taken for this write's. A short write that sets
    // none is recorded as EIO, which keeps Error non-zero on every failure, as Finish relies on.
    errno = 0;
    if (std::fwrite(data, 1, length, stream.File) != length) {
        stream.Error = errno != 0 ? errno : EIO;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// The report's pages: text flows down portrait pages, a strip or an overlay
// takes a landscape page of its own.
class CReportDocument {
public:
    // The run is held by reference and must outlive the document. Cairo keeps the address of
    // m_Stream, which is one reason the class cannot be copied.
    CReportDocument(const PLAN_RUN& run, std::FILE* file) : m_Run(run)
    {
        // Set before the surface is created, because cairo may call WritePdfBytes from then on.
        m_Stream.File = file;
        m_pSurface = cairo_pdf_surface_create_for_stream(WritePdfBytes, &m_Stream, kA4Short * kPointsPerMm,
                                                         kA4Long * kPointsPerMm);
        cairo_pdf_surface_set_metadata(m_pSurface, CAIRO_PDF_METADATA_TITLE,
                                       EscapeInvalidUtf8(run.Plan.Name + ": pulx run report").c_str());
        cairo_pdf_surface_set_metadata(m_pSurface, CAIRO_PDF_METADATA_CREATOR, EscapeInvalidUtf8(run.Software).c_str());
        m_pCairo = cairo_create(m_pSurface);
        // From here one user unit is a millimetre: 72 / 25.4 is about 2.83 points. Only the
        // surface's own sizes are still given in points.
        cairo_scale(m_pCairo, kPointsPerMm, kPointsPerMm);
        cairo_set_line_cap(m_pCairo, CAIRO_LINE_CAP_BUTT);
        // A pixel size of 0 marks a vector surface, where lines need no snapping to pixels.
        m_Paper = std::make_unique<CEcgPaper>(m_pCairo, 0.0);
    }
    ~CReportDocument()
    {
        // The context goes before the surface it draws on. Destroying a surface that Finish did
        // not reach can still write through m_Stream, so the file must be open until this
        // destructor has run.
        cairo_destroy(m_pCairo);
        cairo_surface_destroy(m_pSurface);
    }
    CReportDocument(const CReportDocument&) = delete;
    CReportDocument& operator=(const CReportDocument&) = delete;

    CEcgPaper& Paper() { return *m_Paper; }

    // Starts a page (ending the one before); landscape: A4 on its side.
    void NewPage(bool landscape)
    {
        // Ends the previous page. Skipped for the first, which would otherwise be preceded by a
        // blank one; the last page is ended by Finish.
        if (m_nPage > 0) {
            cairo_show_page(m_pCairo);
        }
        ++m_nPage;
        m_fWidth = landscape ? kA4Long : kA4Short;
        m_fHeight = landscape ? kA4Short : kA4Long;
        // Cairo wants the size of a page set before anything is drawn on it, so this comes ahead
        // of the footer.
        cairo_pdf_surface_set_size(m_pSurface, m_fWidth * kPointsPerMm, m_fHeight * kPointsPerMm);
        // A landscape page is closed to flowing text: the next Room call sees this flag and opens
        // a portrait page.
        m_bText = !landscape;
        m_fY = kTop;
        char footer[64];
        std::snprintf(footer, sizeof footer, "page %d", m_nPage);
        // The footer is drawn as the page starts, 8 mm above the lower edge and so inside the
        // kBottom margin that text stays out of. The cursor m_fY is not moved by it.
        m_Paper->DrawText(m_Run.Plan.Name + ", run of " + m_Run.Started, kSide, m_fHeight - 8.0, 2.6, false, 0.0,
                          kMuted);
        m_Paper->DrawText(footer, m_fWidth - kSide, m_fHeight - 8.0, 2.6, false, 1.0, kMuted);
    }

    // Room for height mm of text on this page, or a new portrait page.
    void Room(double height)
    {
        // On a portrait page the text may reach 297 - 18 = 279 mm. Before the first page m_bText
        // is false, so a page is started then too.
        if (!m_bText || m_fY + height > m_fHeight - kBottom) {
            NewPage(false);
        }
    }

    // A line of text (wrapped to the width from indent), then the cursor
    // moves below it.
    void Line(const std::string& text, double size, bool bold, const RGB& colour = kInk, double indent = 0.0)
    {
        // Measured on the current page, before Room may start another, so after a landscape page a
        // portrait one has to be opened first.
        const double width = m_fWidth - 2 * kSide - indent;
        for (const std::string& piece : WrapText(text, size, width)) {
            // Room is asked for piece by piece, so a long text can run on over a page break. Each
            // piece takes 1.4 times its size: 4.2 mm at 3 mm, the same pitch as kTextLine.
            Room(size * 1.4);
            // DrawText takes the baseline, so the cursor drops by the letter height before drawing
            // and by the rest of the line afterwards.
            m_fY += size;
            m_Paper->DrawText(piece, kSide + indent, m_fY, size, bold, 0.0, colour);
            m_fY += size * 0.4;
        }
    }

    // No check for room here; the next Line or Row does that.
    void Gap(double mm) { m_fY += mm; }

    // A row of cells of the given widths (mm), each wrapped; bold for a
    // header. colours: per cell, may be shorter than cells.
    void Row(const std::vector<std::string>& cells, const std::vector<double>& widths, bool bold,
             const std::vector<RGB>& colours = {}, double indent = 0.0)
    {
        // Every cell is wrapped before anything is drawn, because the tallest one sets the row's
        // height and Room must know it to keep the row on one page. widths needs an entry for each
        // cell.
        std::vector<std::vector<std::string>> lines;
        size_t most = 1;
        for (size_t i = 0; i < cells.size(); ++i) {
            // The 2 mm are the padding, 1 mm on either side of the text.
            lines.push_back(WrapText(cells[i], kTextSize, widths[i] - 2.0));
            most = std::max(most, lines.back().size());
        }
        // 0.8 mm above and below the lines: one line makes a row of 5.8 mm, three lines one of
        // 14.2 mm.
        const double height = double(most) * kTextLine + 1.6;
        Room(height);
        double x = kSide + indent;
        for (size_t i = 0; i < cells.size(); ++i) {
            for (size_t k = 0; k < lines[i].size(); ++k) {
                m_Paper->DrawText(lines[i][k], x + 1.0, m_fY + 0.8 + kTextSize + double(k) * kTextLine, kTextSize,
                                  bold, 0.0, i < colours.size() ? colours[i] : kInk);
            }
            x += widths[i];
        }
        m_fY += height;
        // A rule under the row.
        cairo_set_source_rgb(m_pCairo, 0.75, 0.75, 0.75);
        cairo_set_line_width(m_pCairo, bold ? 0.3 : 0.15);
        cairo_move_to(m_pCairo, kSide + indent, m_fY);
        cairo_line_to(m_pCairo, x, m_fY);
        cairo_stroke(m_pCairo);
    }

    // Ends the last page and the file's content; false with the reason.
    bool Finish(const std::string& path, std::string& error)
    {
        // Finishing the surface makes cairo write out what it still holds, so write errors may
        // show up only after it; the status is therefore read again.
        cairo_status_t status = cairo_status(m_pCairo);
        if (status == CAIRO_STATUS_SUCCESS) {
            cairo_surface_finish(m_pSurface);
            status = cairo_surface_status(m_pSurface);
        }
        // Tested before cairo's status, since errno names the cause where cairo only reports a
        // write error.
        if (m_Stream.Error != 0) {
            error = "cannot write '" + path + "': " + std::strerror(m_Stream.Error);
            return false;
        }
        if (status != CAIRO_STATUS_SUCCESS) {
            error = "cannot write '" + path + "': " + cairo_status_to_string(status);
            return false;
        }
        return true;
    }

private:
    const PLAN_RUN& m_Run;
    PDF_STREAM m_Stream;
    cairo_surface_t* m_pSurface = nullptr;
    cairo_t* m_pCairo = nullptr;
    std::unique_ptr<CEcgPaper> m_Paper;
    int m_nPage = 0;
    double m_fWidth = kA4Short;
    double m_fHeight = kA4Long;
    // Distance of the text cursor from the top of the page, in mm; the next line or row starts
    // here.
    double m_fY = kTop;
    bool m_bText = false;
};

// The run: what ran on what, by whom, when, and its verdict.
void DrawRunHeader(CReportDocument& doc, const PLAN_RUN& run, const std::string& verdict)
{
    doc.NewPage(false);
    doc.Line(run.Plan.Name, 6.0, true);
    doc.Line("Verdict: " + verdict, 4.5, true, VerdictColour(verdict));
    doc.Gap(2.0);
    if (!run.Plan.Description.empty()) {
        doc.Line(run.Plan.Description, kTextSize, false);
        doc.Gap(2.0);
    }
    // The run's device under test, else what the plan names, field by field.
    const PLAN_DUT& entered = run.DeviceUnderTest;
    const PLAN_DUT& planned = run.Plan.DeviceUnderTest;
    // Each field falls back on its own, so a serial entered for the run can stand beside a
    // firmware taken from the plan; "not given" appears when both are empty.
    const auto field = [](const std::string& first, const std::string& second) {
        return Given(first.empty() ? second : first);
    };
    const std::vector<double> widths = {45.0, 135.0};
    const std::pair<const char*, std::string> rows[] = {
        {"Plan", run.Plan.Path.empty() ? run.Plan.Name : run.Plan.Path},
        {"Device under test", "name " + field(entered.Name, planned.Name) + ", serial " +
                                  field(entered.Serial, planned.Serial) + ", firmware " +
                                  field(entered.Firmware, planned.Firmware)},
        {"Operator", Given(run.Operator)},
        {"Simulator", run.Device.Model + ", serial " + Given(run.Device.Serial) + ", firmware " +
                          Given(run.Device.Firmware) + ", " + std::to_string(run.Device.DacBits) + "-bit DACs, " +
                          run.Device.Port},
        {"Software", run.Software},
        {"Date and time", run.Started + " to " + run.Ended + " (UTC)" + (run.Stopped ? ", stopped before its end" : "")},
    };
    for (const auto& row : rows) {
        doc.Row({row.first, row.second}, widths, false, {kInk, kInk});
    }
    doc.Gap(4.0);
}

// A step: its result, what it played, and its checks.
void DrawStep(CReportDocument& doc, const PLAN_STEP& step, const PLAN_STEP_RESULT& result, size_t index)
{
    const std::string state = PlanStepStateName(result.State);
    // Keeps the heading together with the first lines under it, instead of leaving it alone at the
    // foot of a page.
    doc.Room(20.0);
    doc.Gap(2.0);
    doc.Line(std::to_string(index + 1) + ". " + step.Name + ": " + state, 3.8, true, VerdictColour(state));
    if (!result.Failure.empty()) {
        doc.Line(result.Failure, kTextSize, false, VerdictColour(state), 4.0);
    }
    // A pause has no source, playing time or checks to report.
    if (step.Kind == PLAN_STEP_PAUSE) {
        doc.Line("Operator pause: " + step.Message, kTextSize, false, kInk, 4.0);
        return;
    }
    doc.Line("Source: " + step.Source + (result.Loaded.empty() ? std::string() : " (" + result.Loaded + ")"),
             kTextSize, false, kInk, 4.0);
    if (!result.Started.empty()) {
        char played[160];
        std::snprintf(played, sizeof played, "Played %.2f s, %llu frames taken by the device, %s to %s",
                      result.Play.Elapsed, static_cast<unsigned long long>(result.Play.Frames),
                      result.Started.c_str(), result.Ended.c_str());
        doc.Line(played, kTextSize, false, kInk, 4.0);
    }
    if (step.Checks.empty()) {
        doc.Line("Checks: not checked", kTextSize, false, kInk, 4.0);
        return;
    }
    // These add up to 176 mm, which with the 4 mm indent fills the 180 mm of the page.
    const std::vector<double> widths = {50.0, 40.0, 24.0, 26.0, 36.0};
    doc.Row({"Check", "Expected", "Entered", "Verdict", "Entered by, at"}, widths, true, {}, 4.0);
    for (size_t i = 0; i < step.Checks.size(); ++i) {
        const PLAN_CHECK& check = step.Checks[i];
        // There may be fewer results than checks in the plan; a check without one is shown from a
        // default result.
        const PLAN_CHECK_RESULT entered = i < result.Checks.size() ? result.Checks[i] : PLAN_CHECK_RESULT();
        const std::string verdict = VerdictName(entered.Verdict);
        std::string by = entered.EnteredBy;
        if (!entered.EnteredAt.empty()) {
            by += (by.empty() ? "" : ", ") + entered.EnteredAt;
        }
        // Only four colours are given; Row draws the fifth cell in ink.
        doc.Row({check.Name.empty() ? check.Key : check.Name, ExpectedText(check, entered),
                 EnteredText(check, entered), entered.Note.empty() ? verdict : verdict + ": " + entered.Note, by},
                widths, false, {kInk, kInk, kInk, VerdictColour(verdict)}, 4.0);
    }
}

// A page of ECG paper with what the step played.
void DrawStrip(CReportDocument& doc, const PLAN_STEP& step, const PLAN_STEP_RESULT& result, size_t index)
{
    LEAD_RECORDING recording;
    recording.Name = "Step " + std::to_string(index + 1) + ": " + step.Name + ", as played";
    recording.SampleRate = result.StripRate;
    recording.Frames.assign(result.Strip.begin(), result.Strip.end());
    recording.Sources = TwelveLeadSources(result.StripOutputs);
    recording.MissingLimbLead = MissingLimbLead(result.StripOutputs);
    // fitWidth is false, so the paper stays at 25 mm/s and 10 mm/mV however short the strip is,
    // and can be measured with a ruler.
    const TWELVE_LEAD_LAYOUT layout = LayTwelveLead(recording, PLOT_SCALE(), result.Loaded, false);
    doc.NewPage(true);
    // Centred on the sheet, with 8 mm kept at the bottom for the footer. A layout larger than the
    // sheet starts at the left or top edge rather than at a negative offset.
    DrawTwelveLead(doc.Paper(), layout, recording, std::max(0.0, (kA4Long - layout.Width) / 2),
                   std::max(0.0, (kA4Short - 8.0 - layout.Height) / 2));
}

// Played and recorded traces of one lead over each other, on one row of
// ECG paper at 25 mm/s and 10 mm/mV: the first 10 s of the played trace.
void DrawOverlay(CReportDocument& doc, const PLAN_STEP& step, const PLOT_OVERLAY& overlay)
{
    const PLOT_SCALE scale;
    doc.NewPage(true);
    CEcgPaper& paper = doc.Paper();
    // Rounded up to whole 5 mm squares so that the grid ends on a major line; 15 + 250 = 265 mm
    // already does.
    const double gridWidth = std::ceil((kCalZone + kTraceWidth) / 5.0) * 5.0;
    // 80 mm at 10 mm/mV, with the baseline in the middle: 4 mV fit above it and 4 mV below.
    const double gridHeight = 8.0 * scale.MmPerMillivolt;
    const double x = (kA4Long - gridWidth) / 2;
    const double y = kTop + 24.0;
    const double baseline = y + gridHeight / 2;
    const double clip[4] = {x, y, gridWidth, gridHeight};
    paper.DrawText("Step " + std::to_string(overlay.Step + 1) + ": " + step.Name + ", lead " + overlay.Lead +
                       " played and recorded",
                   x, kTop + 5.5, 5.5, true);
    paper.DrawText(SettingsLine(scale, overlay.PlayedRate) + "   recorded by " + overlay.Recording + " at " +
                       Number(overlay.RecordedRate) + " Hz",
                   x, kTop + 12.0, kInfoSize, false);
    if (!overlay.Note.empty()) {
        paper.DrawText(overlay.Note, x, kTop + 16.5, kInfoSize, false);
    }
    paper.DrawGrid(x, y, gridWidth, gridHeight);
    paper.DrawCalibration(x + 3.0, baseline, scale);
    const double traceX = x + kCalZone;
    const double seconds = kTraceWidth / scale.MmPerSecond;
    // Samples needed to cover the shown time at a rate, one more than the intervals between them:
    // 10 s at 1000 Hz takes 10001. A rate of 0 or less draws nothing.
    const auto within = [seconds](double rate, size_t count) {
        return rate > 0 ? std::min(count, size_t(std::ceil(seconds * rate)) + 1) : size_t(0);
    };
    paper.DrawTrace(traceX, baseline, overlay.PlayedRate, overlay.Played.data(),
                    within(overlay.PlayedRate, overlay.Played.size()), 1, scale, clip);
    // RecordedStart shifts the recording against the played trace: 0.2 s moves it 5 mm to the
    // right. Drawn second, it lies on top, and the clip keeps both on the grid.
    paper.DrawTrace(traceX + overlay.RecordedStart * scale.MmPerSecond, baseline, overlay.RecordedRate,
                    overlay.Recorded.data(), within(overlay.RecordedRate, overlay.Recorded.size()), 1, scale, clip,
                    kRecorded);
    paper.DrawTimeScale(traceX, y + gridHeight + 2.0, 0.0, seconds, scale);
    const double legendY = y + gridHeight + kScaleBand + 4.0;
    paper.Fill(traceX, legendY - 1.2, 8.0, 0.5, kTrace);
    paper.DrawText("played", traceX + 10.0, legendY, kInfoSize, false);
    paper.Fill(traceX + 35.0, legendY - 1.2, 8.0, 0.5, kRecorded);
    paper.DrawText("recorded", traceX + 45.0, legendY, kInfoSize, false);
}

} // namespace

bool PlotPlanReport(const PLAN_RUN& run, const std::string& verdict, const std::vector<PLOT_OVERLAY>& overlays,
                    const std::string& path, std::string& error)
{
    CToolOutputFile output;
    std::FILE* file = output.Open(path, error);
    if (file == nullptr) {
        return false;
    }
    // Plan steps and their results are paired by index, so only indexes present in both lists are
    // reported.
    const size_t count = std::min(run.Steps.size(), run.Plan.Steps.size());
    bool written = false;
    {
        // The inner block destroys the document before the file is closed, as cairo can write up
        // to that point.
        CReportDocument doc(run, file);
        DrawRunHeader(doc, run, verdict);
        doc.Line("Steps and checks", 4.5, true);
        for (size_t i = 0; i < count; ++i) {
            DrawStep(doc, run.Plan.Steps[i], run.Steps[i], i);
        }
        // A second pass puts the landscape pages after all the text, so the steps and checks read
        // on without a break; each step's strip comes just before its overlays.
        for (size_t i = 0; i < count; ++i) {
            if (!run.Steps[i].Strip.empty() && run.Steps[i].StripRate > 0) {
                DrawStrip(doc, run.Plan.Steps[i], run.Steps[i], i);
            }
            for (const PLOT_OVERLAY& overlay : overlays) {
                if (overlay.Step == i) {
                    DrawOverlay(doc, run.Plan.Steps[i], overlay);
                }
            }
        }
        written = doc.Finish(path, error);
    }
    if (!written) {
        // Nothing is committed on this path, and error already holds the reason from Finish.
        std::fclose(file);
        return false;
    }
    // Closing can still fail when buffered bytes are flushed, so the output is committed only
    // after it has succeeded.
    return CloseToolOutput(file, path, error) && output.Commit(error);
}

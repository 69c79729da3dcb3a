// ECG paper with cairo. Every coordinate below is in millimetres of paper;
// the surface is scaled once (10 pixels per mm for PNG, points for SVG).
#include "plot.h"
#include "tool_util.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace {

constexpr double kPixelsPerMm = 10.0;    // PNG resolution, about 254 dpi
constexpr double kMargin = 8.0;          // white border around the paper
constexpr double kHeaderHeight = 16.0;   // record name and settings above the grid
constexpr double kCalZone = 15.0;        // room for the calibration pulse at a row's start
constexpr double kScaleBand = 12.0;      // time scale under a strip
constexpr double kLabelSize = 3.5;       // lead labels, mm
constexpr double kBeatLabelSize = 3.0;   // annotation labels above the rhythm strip, mm
constexpr double kBeatLabelLine = 4.5;   // their baseline below the top of the strip's row, mm
constexpr double kMaxMillivolts = 1000.0; // values beyond this are drawn clipped

struct RGB {
    double R, G, B;
};
const RGB kPaper = {1.0, 0.976, 0.965};
const RGB kMinorLine = {0.98, 0.80, 0.80};
const RGB kMajorLine = {0.91, 0.47, 0.47};
const RGB kTrace = {0.04, 0.04, 0.10};
const RGB kInk = {0.10, 0.10, 0.10};

// One page of paper on a PNG or SVG surface.
class CEcgPage {
public:
    CEcgPage(double widthMm, double heightMm, PLOT_FORMAT format, const std::string& path)
        : m_Format(format), m_Path(path)
    {
        // The plot is written under a temporary name and renamed into place
        // when complete (Finish).
        m_bCreated = m_Output.Create(path, m_CreateError);
        if (format == PLOT_PNG) {
            m_pSurface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::ceil(widthMm * kPixelsPerMm)),
                                                    int(std::ceil(heightMm * kPixelsPerMm)));
            m_fPixel = 1.0 / kPixelsPerMm;
        } else {
            const double pointsPerMm = 72.0 / 25.4;
            m_pSurface = cairo_svg_surface_create(m_bCreated ? m_Output.Temporary().c_str() : nullptr,
                                                  widthMm * pointsPerMm, heightMm * pointsPerMm);
            m_fPixel = 0.0;
        }
        m_pCairo = cairo_create(m_pSurface);
        cairo_scale(m_pCairo, format == PLOT_PNG ? kPixelsPerMm : 72.0 / 25.4,
                    format == PLOT_PNG ? kPixelsPerMm : 72.0 / 25.4);
        SetColour({1, 1, 1});
        cairo_paint(m_pCairo);
        cairo_set_line_cap(m_pCairo, CAIRO_LINE_CAP_BUTT);
    }
    ~CEcgPage()
    {
        cairo_destroy(m_pCairo);
        cairo_surface_destroy(m_pSurface);
    }
    CEcgPage(const CEcgPage&) = delete;
    CEcgPage& operator=(const CEcgPage&) = delete;

    // The pink grid over a rectangle whose sides are whole millimetres.
    void DrawGrid(double x, double y, double width, double height)
    {
        SetColour(kPaper);
        cairo_rectangle(m_pCairo, x, y, width, height);
        cairo_fill(m_pCairo);
        const int columns = int(std::lround(width));
        const int rows = int(std::lround(height));
        for (int pass = 0; pass < 2; ++pass) {
            const bool major = pass == 1;
            const double lineWidth = major ? 0.2 : 0.1;
            SetColour(major ? kMajorLine : kMinorLine);
            cairo_set_line_width(m_pCairo, lineWidth);
            for (int i = 0; i <= columns; ++i) {
                if ((i % 5 == 0) != major)
                    continue;
                const double lx = Snap(x + i, lineWidth);
                cairo_move_to(m_pCairo, lx, y);
                cairo_line_to(m_pCairo, lx, y + height);
            }
            for (int j = 0; j <= rows; ++j) {
                if ((j % 5 == 0) != major)
                    continue;
                const double ly = Snap(y + j, lineWidth);
                cairo_move_to(m_pCairo, x, ly);
                cairo_line_to(m_pCairo, x + width, ly);
            }
            cairo_stroke(m_pCairo);
        }
    }

    // The 1 mV calibration pulse, 200 ms wide, starting at x on the baseline.
    void DrawCalibration(double x, double baseline, const PLOT_SCALE& scale)
    {
        const double height = scale.MmPerMillivolt;
        const double width = 0.2 * scale.MmPerSecond;
        SetTraceStyle();
        cairo_move_to(m_pCairo, x, baseline);
        cairo_line_to(m_pCairo, x + 2.0, baseline);
        cairo_line_to(m_pCairo, x + 2.0, baseline - height);
        cairo_line_to(m_pCairo, x + 2.0 + width, baseline - height);
        cairo_line_to(m_pCairo, x + 2.0 + width, baseline);
        cairo_line_to(m_pCairo, x + 4.0 + width, baseline);
        cairo_stroke(m_pCairo);
    }

    // count samples (stride apart in memory) at rate, from x on the baseline,
    // clipped to the rectangle clip (x, y, width, height).
    void DrawTrace(double x, double baseline, double rate, const double* samples, size_t count, size_t stride,
                   const PLOT_SCALE& scale, const double clip[4])
    {
        if (count == 0 || rate <= 0)
            return;
        cairo_save(m_pCairo);
        cairo_rectangle(m_pCairo, clip[0], clip[1], clip[2], clip[3]);
        cairo_clip(m_pCairo);
        SetTraceStyle();
        bool penDown = false;
        for (size_t i = 0; i < count; ++i) {
            const double value = samples[i * stride];
            if (!std::isfinite(value)) {
                penDown = false;
                continue;
            }
            const double mv = std::clamp(value, -kMaxMillivolts, kMaxMillivolts);
            const double px = x + double(i) / rate * scale.MmPerSecond;
            const double py = baseline - mv * scale.MmPerMillivolt;
            if (penDown)
                cairo_line_to(m_pCairo, px, py);
            else
                cairo_move_to(m_pCairo, px, py);
            penDown = true;
        }
        cairo_stroke(m_pCairo);
        cairo_restore(m_pCairo);
    }

    // A short vertical bar where one column of leads gives way to the next.
    void DrawSeparator(double x, double baseline)
    {
        SetTraceStyle();
        cairo_move_to(m_pCairo, x, baseline - 3.0);
        cairo_line_to(m_pCairo, x, baseline + 3.0);
        cairo_stroke(m_pCairo);
    }

    // Text with its baseline at y; align 0 left, 0.5 centred, 1 right.
    void DrawText(const std::string& text, double x, double y, double size, bool bold, double align = 0.0)
    {
        cairo_select_font_face(m_pCairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(m_pCairo, size);
        cairo_text_extents_t extents;
        cairo_text_extents(m_pCairo, text.c_str(), &extents);
        SetColour(kInk);
        cairo_move_to(m_pCairo, x - align * extents.x_advance, y);
        cairo_show_text(m_pCairo, text.c_str());
    }

    // A ruler under a strip: a tick every second (labelled with the record
    // time) and a small one every 200 ms, from x for `seconds` seconds.
    void DrawTimeScale(double x, double y, double startTime, double seconds, const PLOT_SCALE& scale)
    {
        SetColour(kInk);
        cairo_set_line_width(m_pCairo, 0.2);
        const double length = seconds * scale.MmPerSecond;
        cairo_move_to(m_pCairo, x, y);
        cairo_line_to(m_pCairo, x + length, y);
        const int ticks = int(std::floor(seconds * 5.0 + 1e-9));
        for (int k = 0; k <= ticks; ++k) {
            const double tx = x + k * 0.2 * scale.MmPerSecond;
            cairo_move_to(m_pCairo, tx, y);
            cairo_line_to(m_pCairo, tx, y + (k % 5 == 0 ? 2.0 : 1.0));
        }
        cairo_stroke(m_pCairo);
        for (int s = 0; s * 5 <= ticks; ++s) {
            char text[32];
            std::snprintf(text, sizeof text, "%g s", startTime + s);
            DrawText(text, x + s * scale.MmPerSecond, y + 5.5, 2.8, false, s == 0 ? 0.0 : 0.5);
        }
    }

    // Writes the PNG (the SVG is written as the surface is finished).
    bool Finish(std::string& error)
    {
        if (!m_bCreated) {
            error = m_CreateError;
            return false;
        }
        cairo_surface_flush(m_pSurface);
        cairo_status_t status = cairo_status(m_pCairo);
        if (status == CAIRO_STATUS_SUCCESS && m_Format == PLOT_PNG)
            status = cairo_surface_write_to_png(m_pSurface, m_Output.Temporary().c_str());
        if (status == CAIRO_STATUS_SUCCESS) {
            cairo_surface_finish(m_pSurface);
            status = cairo_surface_status(m_pSurface);
        }
        if (status != CAIRO_STATUS_SUCCESS) {
            error = "cannot write " + m_Path + ": " + cairo_status_to_string(status);
            return false;
        }
        return m_Output.Commit(error);
    }

private:
    void SetColour(const RGB& c) { cairo_set_source_rgb(m_pCairo, c.R, c.G, c.B); }
    void SetTraceStyle()
    {
        SetColour(kTrace);
        cairo_set_line_width(m_pCairo, 0.3);
        cairo_set_line_join(m_pCairo, CAIRO_LINE_JOIN_ROUND);
    }
    // On a PNG a line of an odd number of pixels sits on a pixel centre, so
    // that the grid stays sharp.
    double Snap(double at, double lineWidth) const
    {
        if (m_fPixel <= 0)
            return at;
        const int pixels = int(std::lround(lineWidth / m_fPixel));
        return (pixels % 2 == 1) ? at + 0.5 * m_fPixel : at;
    }

    PLOT_FORMAT m_Format;
    std::string m_Path;
    CToolOutputFile m_Output;
    bool m_bCreated = false;
    std::string m_CreateError;
    cairo_surface_t* m_pSurface = nullptr;
    cairo_t* m_pCairo = nullptr;
    double m_fPixel = 0.0;
};

std::string SettingsLine(const PLOT_SCALE& scale, double rate)
{
    char text[128];
    std::snprintf(text, sizeof text, "%g mm/s   %g mm/mV   %g Hz", scale.MmPerSecond, scale.MmPerMillivolt, rate);
    return text;
}

} // namespace

void ReleasePlotResources()
{
    cairo_debug_reset_static_data();
    FcFini();
}

bool PlotFormatFromPath(const std::string& path, PLOT_FORMAT& format)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::string ext = path.substr(dot);
    if (strcasecmp(ext.c_str(), ".png") == 0) {
        format = PLOT_PNG;
        return true;
    }
    if (strcasecmp(ext.c_str(), ".svg") == 0) {
        format = PLOT_SVG;
        return true;
    }
    return false;
}

bool PlotTwelveLead(const LEAD_RECORDING& recording, const PLOT_SCALE& scale, const std::string& extraInfo,
                    const std::string& path, PLOT_FORMAT format, std::string& error)
{
    if (recording.Frames.empty() || recording.SampleRate <= 0) {
        error = "nothing to plot: the preview holds no samples";
        return false;
    }
    // Rows of the 12-lead layout; the rhythm strip (lead II) is the fourth.
    static const int kLayout[3][4] = {{0, 3, 6, 9}, {1, 4, 7, 10}, {2, 5, 8, 11}};
    const double rowHeight = 4.0 * scale.MmPerMillivolt;
    const double baselineDrop = 2.5 * scale.MmPerMillivolt; // more room above: R waves point up
    const double stripSeconds = 10.0;
    const double gridWidth = std::ceil((kCalZone + stripSeconds * scale.MmPerSecond) / 5.0) * 5.0;
    const double gridHeight = std::ceil(4.0 * rowHeight / 5.0) * 5.0;
    const double pageWidth = 2 * kMargin + gridWidth;
    const double pageHeight = 2 * kMargin + kHeaderHeight + gridHeight + kScaleBand;
    const double gridX = kMargin;
    const double gridY = kMargin + kHeaderHeight;
    const double clip[4] = {gridX, gridY, gridWidth, gridHeight};

    const size_t totalFrames = recording.Frames.size();
    const double seconds = std::min(stripSeconds, double(totalFrames) / recording.SampleRate);
    const size_t shownFrames = std::min(totalFrames, size_t(std::llround(seconds * recording.SampleRate)));
    const size_t columnFrames = shownFrames / 4;
    const double columnWidth = double(columnFrames) / recording.SampleRate * scale.MmPerSecond;
    const double traceX = gridX + kCalZone;
    const double* data = recording.Frames[0].data();

    CEcgPage page(pageWidth, pageHeight, format, path);
    page.DrawText(recording.Name.empty() ? "ECG" : recording.Name, kMargin, kMargin + 6.0, 5.5, true);
    std::string info = SettingsLine(scale, recording.SampleRate);
    char window[96];
    std::snprintf(window, sizeof window, "   %g s from %g s", double(shownFrames) / recording.SampleRate,
                  recording.StartTime);
    info += window;
    if (!recording.RecordStart.empty())
        info += "   record start " + recording.RecordStart;
    if (!extraInfo.empty())
        info += "   " + extraInfo;
    page.DrawText(info, kMargin, kMargin + 12.5, 3.2, false);
    page.DrawGrid(gridX, gridY, gridWidth, gridHeight);

    for (int row = 0; row < 4; ++row) {
        const double baseline = gridY + row * rowHeight + baselineDrop;
        page.DrawCalibration(gridX + 3.0, baseline, scale);
        if (row == 3) {
            page.DrawTrace(traceX, baseline, recording.SampleRate, data + 1, shownFrames, 12, scale, clip);
            const double rowTop = baseline - baselineDrop;
            const double shownSeconds = double(shownFrames) / recording.SampleRate;
            bool labelled = false;
            for (const PLOT_LABEL& label : recording.Labels) {
                if (label.Time < 0 || label.Time >= shownSeconds)
                    continue;
                page.DrawText(label.Text, traceX + label.Time * scale.MmPerSecond, rowTop + kBeatLabelLine,
                              kBeatLabelSize, false, 0.5);
                labelled = true;
            }
            page.DrawText("II", labelled ? gridX + 3.0 : traceX + 1.5, rowTop + 5.0, kLabelSize, true);
            continue;
        }
        for (int column = 0; column < 4; ++column) {
            const int lead = kLayout[row][column];
            const double x = traceX + column * columnWidth;
            // Each column continues the recording where the previous one ended,
            // and its last sample joins the next column's first.
            const size_t first = size_t(column) * columnFrames;
            const size_t count = std::min(shownFrames - first, column == 3 ? shownFrames - first : columnFrames + 1);
            page.DrawTrace(x, baseline, recording.SampleRate, data + first * 12 + lead, count, 12, scale, clip);
            if (column > 0)
                page.DrawSeparator(x, baseline);
            page.DrawText(g_szLeadNames[lead], x + 1.5, baseline - baselineDrop + 5.0, kLabelSize, true);
        }
    }
    page.DrawTimeScale(traceX, gridY + gridHeight + 2.0, recording.StartTime,
                       double(shownFrames) / recording.SampleRate, scale);
    return page.Finish(error);
}

bool PlotColumns(const std::string& title, const std::string& extraInfo, const std::vector<PLOT_COLUMN>& columns,
                 double seconds,
                 const PLOT_SCALE& scale, const std::string& path, PLOT_FORMAT format, std::string& error)
{
    size_t rows = 0;
    for (const PLOT_COLUMN& column : columns)
        rows = std::max(rows, column.Strips.size());
    if (columns.empty() || rows == 0 || seconds <= 0) {
        error = "nothing to plot";
        return false;
    }
    const double rowHeight = 3.0 * scale.MmPerMillivolt;
    const double baselineDrop = 1.8 * scale.MmPerMillivolt;
    const double gap = 10.0;
    const double columnWidth = std::ceil((kCalZone + seconds * scale.MmPerSecond) / 5.0) * 5.0;
    const double gridHeight = std::ceil(double(rows) * rowHeight / 5.0) * 5.0;
    const double titleBand = 7.0;
    const double pageWidth = 2 * kMargin + double(columns.size()) * columnWidth + double(columns.size() - 1) * gap;
    const double pageHeight = 2 * kMargin + kHeaderHeight + titleBand + gridHeight + kScaleBand;
    const double gridY = kMargin + kHeaderHeight + titleBand;

    CEcgPage page(pageWidth, pageHeight, format, path);
    page.DrawText(title, kMargin, kMargin + 6.0, 5.5, true);
    page.DrawText(SettingsLine(scale, columns[0].SampleRate) + (extraInfo.empty() ? "" : "   " + extraInfo), kMargin,
                  kMargin + 12.5, 3.2, false);
    for (size_t c = 0; c < columns.size(); ++c) {
        const PLOT_COLUMN& column = columns[c];
        const double gridX = kMargin + double(c) * (columnWidth + gap);
        const double clip[4] = {gridX, gridY, columnWidth, gridHeight};
        page.DrawText(column.Title, gridX, gridY - 2.0, 4.0, true);
        page.DrawGrid(gridX, gridY, columnWidth, gridHeight);
        const size_t limit = column.SampleRate > 0 ? size_t(std::llround(seconds * column.SampleRate)) : 0;
        for (size_t r = 0; r < column.Strips.size(); ++r) {
            const PLOT_STRIP& strip = column.Strips[r];
            const double baseline = gridY + double(r) * rowHeight + baselineDrop;
            page.DrawCalibration(gridX + 3.0, baseline, scale);
            page.DrawTrace(gridX + kCalZone, baseline, column.SampleRate, strip.Samples.data(),
                           std::min(limit, strip.Samples.size()), 1, scale, clip);
            page.DrawText(strip.Label, gridX + kCalZone + 1.5, baseline - baselineDrop + 5.0, kLabelSize, true);
        }
        page.DrawTimeScale(gridX + kCalZone, gridY + gridHeight + 2.0, column.StartTime, seconds, scale);
    }
    return page.Finish(error);
}

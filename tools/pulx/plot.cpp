// ECG paper with cairo. Every coordinate below is in millimetres of paper;
// the surface is scaled once (10 pixels per mm for PNG, points for SVG).
#include "plot.h"
#include "plot_page.h"
#include "output_file.h"
#include "png_writer.h"
#include "tool_util.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace {

constexpr double kBeatLabelSize = 3.0;   // annotation labels above the rhythm strip, mm
constexpr double kBeatLabelLine = 4.5;   // their baseline below the top of the strip's row, mm
// At 10 mm/mV and 10 pixels per mm, 1000 mV lies 100000 pixels from the baseline. That is far
// outside the clip rectangle, yet still within the range of cairo's fixed-point coordinates.
constexpr double kMaxMillivolts = 1000.0; // values beyond this are drawn clipped
// With its 2 mm of baseline on either side the pulse takes at most 12 mm. The callers start it 3
// mm inside the grid, so it ends at most 15 mm from the grid's left edge.
constexpr double kMaxCalWidth = 8.0;     // the calibration pulse's top, at most: it stays in kCalZone

// One page of paper on a PNG or SVG surface, written to a file.
class CEcgPage : public CEcgPaper {
public:
    // The base starts without a context and gets m_pCairo and m_fPixel here, once the surface
    // exists. A file that cannot be created does not stop the drawing: the reason waits in
    // m_CreateError until Finish reports it.
    CEcgPage(double widthMm, double heightMm, PLOT_FORMAT format, const std::string& path)
        : CEcgPaper(nullptr, 0.0), m_Format(format), m_Path(path)
    {
        // The plot is written under a temporary name and renamed into place
        // when complete (Finish).
        m_bCreated = m_Output.Create(path, m_CreateError);
        if (format == PLOT_PNG) {
            // Rounded up to whole pixels, so that a page of 200.05 mm gets 2001 pixels and loses
            // nothing at its right or lower edge.
            m_pSurface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::ceil(widthMm * kPixelsPerMm)),
                                                    int(std::ceil(heightMm * kPixelsPerMm)));
            m_fPixel = 1.0 / kPixelsPerMm;
        } else {
            // Cairo takes a null name as an SVG surface without output, so the page can still be
            // drawn when the file could not be created.
            m_pSurface = cairo_svg_surface_create(m_bCreated ? m_Output.Temporary().c_str() : nullptr,
                                                  widthMm * kPointsPerMm, heightMm * kPointsPerMm);
            // No pixel grid in a vector file: 0 makes Snap return its coordinates unchanged.
            m_fPixel = 0.0;
        }
        m_pCairo = cairo_create(m_pSurface);
        // From here on line widths and font sizes are in millimetres too, not just positions.
        cairo_scale(m_pCairo, format == PLOT_PNG ? kPixelsPerMm : kPointsPerMm,
                    format == PLOT_PNG ? kPixelsPerMm : kPointsPerMm);
        // The whole page is painted white first: a new RGB24 image is black, and an SVG has no
        // background of its own.
        SetColour({1, 1, 1});
        cairo_paint(m_pCairo);
        cairo_set_line_cap(m_pCairo, CAIRO_LINE_CAP_BUTT);
    }
    ~CEcgPage()
    {
        // The members are destroyed after this body, so m_Output outlives the surface, which may
        // still write to the temporary file while it is being destroyed.
        cairo_destroy(m_pCairo);
        cairo_surface_destroy(m_pSurface);
    }

    // Writes the PNG (the SVG is written as the surface is finished).
    bool Finish(std::string& error)
    {
        // Checked before anything else, since there is no temporary file to write or rename in
        // this case.
        if (!m_bCreated) {
            error = m_CreateError;
            return false;
        }
        // Pending drawing must reach the image before its pixels are read directly below.
        cairo_surface_flush(m_pSurface);
        // Cairo keeps the first error in the context and ignores the drawing calls after it, so
        // this one check covers everything drawn on the page.
        cairo_status_t status = cairo_status(m_pCairo);
        if (status == CAIRO_STATUS_SUCCESS && m_Format == PLOT_PNG) {
            std::string why;
            if (!WritePngRgb24(cairo_image_surface_get_data(m_pSurface), cairo_image_surface_get_width(m_pSurface),
                               cairo_image_surface_get_height(m_pSurface),
                               cairo_image_surface_get_stride(m_pSurface), m_Output.Temporary(), why)) {
                error = "cannot write " + m_Path + ": " + why;
                return false;
            }
        }
        if (status == CAIRO_STATUS_SUCCESS) {
            // Finishing writes out the rest of an SVG, so a failed write may show in the surface's
            // status only afterwards. It has to come before Commit, or an incomplete file could be
            // renamed into place.
            cairo_surface_finish(m_pSurface);
            status = cairo_surface_status(m_pSurface);
        }
        if (status != CAIRO_STATUS_SUCCESS) {
            error = "cannot write " + m_Path + ": " + cairo_status_to_string(status);
            return false;
        }
        // Reached only when every step above succeeded; the other returns leave without renaming
        // the temporary file.
        return m_Output.Commit(error);
    }

private:
    PLOT_FORMAT m_Format;
    std::string m_Path;
    CToolOutputFile m_Output;
    bool m_bCreated = false;
    std::string m_CreateError;
    cairo_surface_t* m_pSurface = nullptr;
};

} // namespace

// Lines stand 1 mm apart, with a stronger one at each fifth, counted from the left and top edges.
// The callers pass sizes rounded up to multiples of 5 mm, so that the grid closes with a strong
// line on all sides.
void CEcgPaper::DrawGrid(double x, double y, double width, double height)
{
    SetColour(kPaper);
    cairo_rectangle(m_pCairo, x, y, width, height);
    cairo_fill(m_pCairo);
    const int columns = int(std::lround(width));
    const int rows = int(std::lround(height));
    // The fine lines go first and the strong ones over them, so that no fine line crosses a strong
    // one in the paler colour.
    for (int pass = 0; pass < 2; ++pass) {
        const bool major = pass == 1;
        const double lineWidth = major ? 0.2 : 0.1;
        SetColour(major ? kMajorLine : kMinorLine);
        cairo_set_line_width(m_pCairo, lineWidth);
        for (int i = 0; i <= columns; ++i) {
            if ((i % 5 == 0) != major) {
                continue;
            }
            const double lx = Snap(x + i, lineWidth);
            cairo_move_to(m_pCairo, lx, y);
            cairo_line_to(m_pCairo, lx, y + height);
        }
        for (int j = 0; j <= rows; ++j) {
            if ((j % 5 == 0) != major) {
                continue;
            }
            const double ly = Snap(y + j, lineWidth);
            cairo_move_to(m_pCairo, x, ly);
            cairo_line_to(m_pCairo, x + width, ly);
        }
        // One stroke draws all lines of the pass, as they share colour and width.
        cairo_stroke(m_pCairo);
    }
}

// A pulse of 1 mV with 2 mm of baseline before and after it. y grows downwards on the page, hence
// the height is subtracted.
void CEcgPaper::DrawCalibration(double x, double baseline, const PLOT_SCALE& scale)
{
    // 200 ms wide, but never wider than the room before the traces.
    const double height = scale.MmPerMillivolt;
    // At 25 mm/s the top is 5 mm wide. At 50 mm/s it would be 10 mm and is held at 8 mm, so there
    // its width no longer measures 200 ms.
    const double width = std::min(0.2 * scale.MmPerSecond, kMaxCalWidth);
    SetTraceStyle();
    cairo_move_to(m_pCairo, x, baseline);
    cairo_line_to(m_pCairo, x + 2.0, baseline);
    cairo_line_to(m_pCairo, x + 2.0, baseline - height);
    cairo_line_to(m_pCairo, x + 2.0 + width, baseline - height);
    cairo_line_to(m_pCairo, x + 2.0 + width, baseline);
    cairo_line_to(m_pCairo, x + 4.0 + width, baseline);
    cairo_stroke(m_pCairo);
}

// Sample i is read from samples[i * stride]: with a stride of 12 one lead is picked out of
// interleaved frames, with 1 a plain array is drawn. clip is x, y, width and height in
// millimetres. With a count of 0 samples is not read, so it may then be null.
void CEcgPaper::DrawTrace(double x, double baseline, double rate, const double* samples, size_t count,
                          size_t stride, const PLOT_SCALE& scale, const double clip[4], const RGB& colour)
{
    if (count == 0 || rate <= 0) {
        return;
    }
    // A clip can only be narrowed, so the state is saved here and restored at the end; otherwise
    // text and traces drawn later would be cut to this rectangle as well.
    cairo_save(m_pCairo);
    cairo_rectangle(m_pCairo, clip[0], clip[1], clip[2], clip[3]);
    cairo_clip(m_pCairo);
    SetTraceStyle(colour);
    bool penDown = false;
    for (size_t i = 0; i < count; ++i) {
        const double value = samples[i * stride];
        // A NaN or infinite value leaves a gap: the pen is lifted and the next finite sample
        // starts a new piece. A lone sample between two gaps leaves no mark, since it gets no
        // line.
        if (!std::isfinite(value)) {
            penDown = false;
            continue;
        }
        const double mv = std::clamp(value, -kMaxMillivolts, kMaxMillivolts);
        // At 500 Hz and 25 mm/s, sample 250 stands 0.5 s or 12.5 mm right of x.
        const double px = x + double(i) / rate * scale.MmPerSecond;
        const double py = baseline - mv * scale.MmPerMillivolt;
        if (penDown) {
            cairo_line_to(m_pCairo, px, py);
        } else {
            cairo_move_to(m_pCairo, px, py);
        }
        penDown = true;
    }
    cairo_stroke(m_pCairo);
    cairo_restore(m_pCairo);
}

void CEcgPaper::DrawSeparator(double x, double baseline)
{
    SetTraceStyle();
    cairo_move_to(m_pCairo, x, baseline - 3.0);
    cairo_line_to(m_pCairo, x, baseline + 3.0);
    cairo_stroke(m_pCairo);
}

// y is the text's baseline. align is the share of the width that lies left of x: 0 starts the text
// at x, 0.5 centres it there. The width returned lets a caller set more text right after it.
double CEcgPaper::DrawText(const std::string& raw, double x, double y, double size, bool bold, double align,
                           const RGB& colour)
{
    // Cairo takes UTF-8 alone: any other byte (of a damaged annotation
    // text, say) would fail the whole page.
    const std::string text = EscapeInvalidUtf8(raw);
    cairo_select_font_face(m_pCairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(m_pCairo, size);
    cairo_text_extents_t extents;
    // Measured after face and size are set, as the extents depend on both.
    cairo_text_extents(m_pCairo, text.c_str(), &extents);
    SetColour(colour);
    cairo_move_to(m_pCairo, x - align * extents.x_advance, y);
    cairo_show_text(m_pCairo, text.c_str());
    return extents.x_advance;
}

// Five ticks go to each label: 0.2 s apart below labels at every second, or 0.04 s apart when less
// than 2 s are shown and the labels stand 0.2 s apart.
void CEcgPaper::DrawTimeScale(double x, double y, double startTime, double seconds, const PLOT_SCALE& scale)
{
    const double step = seconds >= 2.0 ? 1.0 : 0.2; // between labels
    SetColour(kInk);
    cairo_set_line_width(m_pCairo, 0.2);
    const double length = seconds * scale.MmPerSecond;
    cairo_move_to(m_pCairo, x, y);
    cairo_line_to(m_pCairo, x + length, y);
    // For 10 s this gives 50 ticks, for 2.5 s it gives 12. The small addition keeps the last tick
    // when the product comes out just below a whole number.
    const int ticks = int(std::floor(seconds * 5.0 / step + 1e-9));
    for (int k = 0; k <= ticks; ++k) {
        const double tx = x + k * step / 5.0 * scale.MmPerSecond;
        cairo_move_to(m_pCairo, tx, y);
        cairo_line_to(m_pCairo, tx, y + (k % 5 == 0 ? 2.0 : 1.0));
    }
    cairo_stroke(m_pCairo);
    // A label needs its long tick to exist: with 12 ticks they stand at 0, 1 and 2 s.
    for (int s = 0; s * 5 <= ticks; ++s) {
        char text[32];
        // Rounded to milliseconds, so a start at 12.3456 s reads "12.346 s".
        std::snprintf(text, sizeof text, "%g s", std::round((startTime + s * step) * 1000.0) / 1000.0);
        // The first label starts at the scale's left end instead of being centred on it, which
        // keeps it clear of the space to the left.
        DrawText(text, x + s * step * scale.MmPerSecond, y + 5.5, 2.8, false, s == 0 ? 0.0 : 0.5);
    }
}

void CEcgPaper::Fill(double x, double y, double width, double height, const RGB& colour)
{
    SetColour(colour);
    cairo_rectangle(m_pCairo, x, y, width, height);
    cairo_fill(m_pCairo);
}

// Round joins keep the sharp peaks of a trace from growing long mitred points that would overstate
// their height.
void CEcgPaper::SetTraceStyle(const RGB& colour)
{
    SetColour(colour);
    cairo_set_line_width(m_pCairo, 0.3);
    cairo_set_line_join(m_pCairo, CAIRO_LINE_JOIN_ROUND);
}

// Moves a line that is an odd number of pixels wide by half a pixel, so that it fills whole pixels
// instead of blurring over two. On a PNG a pixel is 0.1 mm: a line of 0.1 mm moves by 0.05 mm, one
// of 0.2 mm stays. This relies on the position itself lying on a pixel edge.
double CEcgPaper::Snap(double at, double lineWidth) const
{
    if (m_fPixel <= 0) {
        return at;
    }
    const int pixels = int(std::lround(lineWidth / m_fPixel));
    return (pixels % 2 == 1) ? at + 0.5 * m_fPixel : at;
}

// Text cut into lines of at most width mm at size mm (regular face), at
// blanks: each line keeps its words' blanks but those it ends with. A word
// wider than width stands alone on its line.
std::vector<std::string> WrapText(const std::string& text, double size, double width)
{
    // Measured without hinting at the PNG's scale, so that the widths hold
    // on both kinds of page.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    // The surface of one pixel is never drawn on; it just gives the context that text is measured
    // with.
    cairo_t* cairo = cairo_create(surface);
    cairo_scale(cairo, kPixelsPerMm, kPixelsPerMm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cairo, options);
    cairo_font_options_destroy(options);
    cairo_select_font_face(cairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cairo, size);
    const auto measure = [cairo](const std::string& piece) {
        cairo_text_extents_t extents;
        cairo_text_extents(cairo, piece.c_str(), &extents);
        return extents.x_advance;
    };
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        // A word and the blanks after it.
        const size_t end = std::min(text.find(' ', at), text.size());
        // At the end of the text both searches find nothing and are held to its size. Otherwise
        // next lies beyond at, even for leading blanks, so the loop moves on each time.
        const size_t next = std::min(text.find_first_not_of(' ', end), text.size());
        const std::string word = text.substr(at, end - at);
        // A margin of 2 %: the page's own hinting may widen the text a little.
        if (!line.empty() && measure(line + word) > width * 0.98) {
            // The blanks at the cut are dropped here, not when they were added, so those between
            // words survive. For a line of blanks alone npos + 1 is 0, which gives an empty line.
            lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
            line.clear();
        }
        line += text.substr(at, next - at);
        at = next;
    }
    // An empty text leaves no line at all, so the result is then an empty vector.
    if (!line.empty()) {
        lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    return lines;
}

std::string SettingsLine(const PLOT_SCALE& scale, double rate)
{
    char text[128];
    std::snprintf(text, sizeof text, "%g mm/s   %g mm/mV   %g Hz", scale.MmPerSecond, scale.MmPerMillivolt, rate);
    return text;
}


// To be called when no page or other cairo object is alive any more. Cairo goes first, because its
// font caches hold fontconfig objects that must be released before FcFini.
void ReleasePlotResources()
{
    cairo_debug_reset_static_data();
    FcFini();
}

// The text from the last dot on decides, whatever its case: "ecg.PNG" is a PNG. When false is
// returned, format keeps its value.
bool PlotFormatFromPath(const std::string& path, PLOT_FORMAT& format)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) {
        return false;
    }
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

// The speed at which the record fills the trace width, but not below the speed asked for, nor
// above the greater of that and kMaxPlotSpeed. If 25 mm/s is asked and filling takes 40, the
// result is 40 or a lower kMaxPlotSpeed; if filling takes 10, it stays 25 and the record is cut.
double TwelveLeadSpeed(double askedMmPerSecond, double seconds)
{
    // Written as negated comparisons so that NaN is caught along with zero and negative values.
    if (!(seconds > 0) || !(askedMmPerSecond > 0)) {
        return askedMmPerSecond;
    }
    return std::min(std::max(askedMmPerSecond, kTraceWidth / seconds), std::max(askedMmPerSecond, kMaxPlotSpeed));
}

double TwelveLeadSeconds(double askedMmPerSecond, double seconds)
{
    // A short record is shown whole, a long one as far as the width reaches at the chosen speed.
    return std::min(seconds, kTraceWidth / TwelveLeadSpeed(askedMmPerSecond, seconds));
}

// Works out sizes and frame counts without drawing, so that a caller knows the page's size before
// it makes the surface. With fitWidth a short record is stretched by a higher speed; without it
// the speed asked for is kept.
TWELVE_LEAD_LAYOUT LayTwelveLead(const LEAD_RECORDING& recording, const PLOT_SCALE& asked,
                                 const std::string& extraInfo, bool fitWidth)
{
    TWELVE_LEAD_LAYOUT layout;
    if (recording.Frames.empty() || recording.SampleRate <= 0) {
        return layout;
    }
    const size_t totalFrames = recording.Frames.size();
    const double recorded = double(totalFrames) / recording.SampleRate;
    PLOT_SCALE& scale = layout.Scale;
    scale = asked;
    if (fitWidth) {
        scale.MmPerSecond = TwelveLeadSpeed(asked.MmPerSecond, recorded);
    }
    const double pageSeconds = fitWidth ? TwelveLeadSeconds(asked.MmPerSecond, recorded)
                                        : std::min(recorded, kTraceWidth / scale.MmPerSecond);
    // At least one frame is shown, however short the time, and no more than the recording has.
    layout.ShownFrames =
        std::min(totalFrames, std::max<size_t>(1, size_t(std::llround(pageSeconds * recording.SampleRate))));
    // Taken back from the whole number of frames, so that the time printed and the time scale
    // match the samples drawn.
    layout.ShownSeconds = double(layout.ShownFrames) / recording.SampleRate;
    // A column's share of the page's time, at the drawn speed.
    const double columnSeconds = kTraceWidth / 4.0 / scale.MmPerSecond;
    // At a fixed speed a short recording cannot fill four columns in sequence, so each column then
    // shows the same stretch from its start. The tolerance keeps rounding from choosing this for a
    // recording that just fills them.
    layout.SameWindow = !fitWidth && layout.ShownSeconds < 4.0 * columnSeconds - 1e-9;
    if (layout.SameWindow) {
        layout.ColumnFrames = std::max<size_t>(
            1, std::min(layout.ShownFrames, size_t(std::llround(columnSeconds * recording.SampleRate))));
        layout.ColumnWidth = kTraceWidth / 4.0;
    } else {
        // 5000 frames at 500 Hz give 1250 per column, or 2.5 s, which is 62.5 mm at 25 mm/s.
        // Frames left over by the division go to the last column in DrawTwelveLead.
        layout.ColumnFrames = std::max<size_t>(1, layout.ShownFrames / 4);
        layout.ColumnWidth = double(layout.ColumnFrames) / recording.SampleRate * scale.MmPerSecond;
    }

    const double gridWidth = std::ceil((kCalZone + kTraceWidth) / 5.0) * 5.0;
    // Four rows of 4 mV each: 160 mm at 10 mm/mV, rounded up to a multiple of 5 mm for the grid's
    // last strong line.
    const double gridHeight = std::ceil(4.0 * 4.0 * scale.MmPerMillivolt / 5.0) * 5.0;
    std::string info = SettingsLine(scale, recording.SampleRate);
    char window[96];
    std::snprintf(window, sizeof window, "   %g s from %g s", layout.ShownSeconds, recording.StartTime);
    info += window;
    if (layout.SameWindow) {
        info += ", in every column";
    }
    if (!recording.RecordStart.empty()) {
        info += "   record start " + recording.RecordStart;
    }
    if (!extraInfo.empty()) {
        info += "   " + extraInfo;
    }
    // Wrapped before the height is set, as each further line makes the header taller. The settings
    // at its front mean info yields at least one line, which the size() - 1 below depends on.
    layout.InfoLines = WrapText(info, kInfoSize, gridWidth);
    const double headerHeight = kHeaderHeight + double(layout.InfoLines.size() - 1) * kInfoLine;
    layout.Width = 2 * kMargin + gridWidth;
    layout.Height = 2 * kMargin + headerHeight + gridHeight + kScaleBand;
    return layout;
}

// The layout must come from LayTwelveLead for this same recording, since its frame counts index
// Frames directly. left and top shift the whole drawing, so it can be placed anywhere on a larger
// page.
void DrawTwelveLead(CEcgPaper& page, const TWELVE_LEAD_LAYOUT& layout, const LEAD_RECORDING& recording,
                    double left, double top)
{
    if (layout.ShownFrames == 0) {
        return;
    }
    // Rows of the 12-lead layout; the rhythm strip (lead II) is the fourth.
    static const int kLayout[3][4] = {{0, 3, 6, 9}, {1, 4, 7, 10}, {2, 5, 8, 11}};
    const PLOT_SCALE& scale = layout.Scale;
    const size_t shownFrames = layout.ShownFrames;
    const double shownSeconds = layout.ShownSeconds;
    // At 10 mm/mV a row is 40 mm high, with 25 mm above its baseline and 15 mm below.
    const double rowHeight = 4.0 * scale.MmPerMillivolt;
    const double baselineDrop = 2.5 * scale.MmPerMillivolt; // more room above: R waves point up
    // Grid width and height are recovered by undoing the sums at the end of LayTwelveLead; a
    // change to the page's margins or bands has to be made in both places.
    const double gridWidth = layout.Width - 2 * kMargin;
    const double headerHeight = kHeaderHeight + double(layout.InfoLines.size() - 1) * kInfoLine;
    const double gridHeight = layout.Height - 2 * kMargin - headerHeight - kScaleBand;
    const double gridX = left + kMargin;
    const double gridY = top + kMargin + headerHeight;
    // The clip is the whole grid, not one row, so a tall wave runs on into the neighbouring row
    // instead of being cut off.
    const double clip[4] = {gridX, gridY, gridWidth, gridHeight};
    const size_t columnFrames = layout.ColumnFrames;
    const double columnWidth = layout.ColumnWidth;
    const double traceX = gridX + kCalZone;
    // The frames are read as one run of doubles, twelve to a frame: lead n of frame f is data[f *
    // 12 + n].
    const double* data = recording.Frames[0].data();

    page.DrawText(recording.Name.empty() ? "ECG" : recording.Name, gridX, top + kMargin + 6.0, 5.5, true);
    for (size_t i = 0; i < layout.InfoLines.size(); ++i) {
        page.DrawText(layout.InfoLines[i], gridX, top + kMargin + 12.5 + double(i) * kInfoLine, kInfoSize, false);
    }
    page.DrawGrid(gridX, gridY, gridWidth, gridHeight);

    // A lead's trace, or the note that the record lacks it; its name, and
    // for a limb lead derived with I or II missing, that note after it.
    const auto drawLead = [&](int lead, double x, double baseline, size_t first, size_t count, double nameX,
                              double width) {
        const double nameY = baseline - baselineDrop + 5.0;
        const LEAD_SOURCE source = recording.Sources[size_t(lead)];
        if (source == LEAD_SOURCE_ABSENT) {
            page.DrawText("not in record", x + width / 2, baseline + 1.0, kLabelSize, false, 0.5, kMuted);
        } else {
            page.DrawTrace(x, baseline, recording.SampleRate, data + first * 12 + size_t(lead), count, 12, scale,
                           clip);
        }
        const double advance = page.DrawText(g_szLeadNames[lead], nameX, nameY, kLabelSize, true);
        if (source == LEAD_SOURCE_PARTLY) {
            page.DrawText("derived, no lead " + recording.MissingLimbLead, nameX + advance + 1.5, nameY, 2.8, false,
                          0.0, kMuted);
        }
    };
    for (int row = 0; row < 4; ++row) {
        const double baseline = gridY + row * rowHeight + baselineDrop;
        page.DrawCalibration(gridX + 3.0, baseline, scale);
        if (row == 3) {
            const double rowTop = baseline - baselineDrop;
            bool labelled = false;
            for (const PLOT_LABEL& label : recording.Labels) {
                // Label times count from the first frame shown, not from the record's start, and
                // those outside the strip are left out.
                if (label.Time < 0 || label.Time >= shownSeconds) {
                    continue;
                }
                page.DrawText(label.Text, traceX + label.Time * scale.MmPerSecond, rowTop + kBeatLabelLine,
                              kBeatLabelSize, false, 0.5);
                labelled = true;
            }
            // Index 1 is lead II, drawn in one piece over the whole time shown. Once a beat label
            // is drawn, the name moves left above the calibration pulse, because both would stand
            // at nearly the same height.
            drawLead(1, traceX, baseline, 0, shownFrames, labelled ? gridX + 3.0 : traceX + 1.5,
                     shownSeconds * scale.MmPerSecond);
            continue;
        }
        for (int column = 0; column < 4; ++column) {
            const int lead = kLayout[row][column];
            const double x = traceX + column * columnWidth;
            // Each column continues the recording where the previous one ended,
            // and its last sample joins the next column's first; a recording
            // shorter than the columns starts each of them at its start.
            size_t first = 0, count = columnFrames;
            if (!layout.SameWindow) {
                // With fewer than four frames the later columns have none left: of 3 frames,
                // column 3 starts at 3 with a count of 0, and DrawTrace then draws nothing.
                first = std::min(shownFrames, size_t(column) * columnFrames);
                // With 5003 frames and 1250 to a column, the first three columns draw 1251
                // samples, one of them shared with the next column, and the last draws the 1253
                // from frame 3750 on.
                count = std::min(shownFrames - first, column == 3 ? shownFrames - first : columnFrames + 1);
            }
            if (column > 0) {
                page.DrawSeparator(x, baseline);
            }
            drawLead(lead, x, baseline, first, count, x + 1.5, columnWidth);
        }
    }
    page.DrawTimeScale(traceX, gridY + gridHeight + 2.0, recording.StartTime, shownSeconds, scale);
}

bool PlotTwelveLead(const LEAD_RECORDING& recording, const PLOT_SCALE& asked, const std::string& extraInfo,
                    const std::string& path, PLOT_FORMAT format, std::string& error)
{
    // Tested before the page is made, so that no temporary file is created for an empty recording.
    if (recording.Frames.empty() || recording.SampleRate <= 0) {
        error = "nothing to plot: the preview holds no samples";
        return false;
    }
    const TWELVE_LEAD_LAYOUT layout = LayTwelveLead(recording, asked, extraInfo, true);
    CEcgPage page(layout.Width, layout.Height, format, path);
    DrawTwelveLead(page, layout, recording, 0.0, 0.0);
    return page.Finish(error);
}

// Draws the columns side by side, each with its own sample rate and start time but with a common
// scale and length, so that equal distances mean equal times in all of them.
bool PlotColumns(const std::string& title, const std::string& extraInfo, const std::vector<PLOT_COLUMN>& columns,
                 double seconds,
                 const PLOT_SCALE& scale, const std::string& path, PLOT_FORMAT format, std::string& error)
{
    size_t rows = 0;
    for (const PLOT_COLUMN& column : columns) {
        // The column with the most strips sets the height of every grid; a shorter one leaves its
        // lower rows as empty paper.
        rows = std::max(rows, column.Strips.size());
    }
    if (columns.empty() || rows == 0 || seconds <= 0) {
        error = "nothing to plot";
        return false;
    }
    // Rows are 3 mV high here, tighter than the 4 mV of the twelve-lead page: 1.8 mV above the
    // baseline and 1.2 mV below.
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
    // The header gives the sample rate of the first column alone.
    page.DrawText(SettingsLine(scale, columns[0].SampleRate) + (extraInfo.empty() ? "" : "   " + extraInfo), kMargin,
                  kMargin + 12.5, 3.2, false);
    for (size_t c = 0; c < columns.size(); ++c) {
        const PLOT_COLUMN& column = columns[c];
        const double gridX = kMargin + double(c) * (columnWidth + gap);
        const double clip[4] = {gridX, gridY, columnWidth, gridHeight};
        page.DrawText(column.Title, gridX, gridY - 2.0, 4.0, true);
        page.DrawGrid(gridX, gridY, columnWidth, gridHeight);
        // The samples that fit into the time shown: 5000 for 10 s at 500 Hz. Without a valid rate
        // it is 0 and no trace is drawn.
        const size_t limit = column.SampleRate > 0 ? size_t(std::llround(seconds * column.SampleRate)) : 0;
        for (size_t r = 0; r < column.Strips.size(); ++r) {
            const PLOT_STRIP& strip = column.Strips[r];
            const double baseline = gridY + double(r) * rowHeight + baselineDrop;
            page.DrawCalibration(gridX + 3.0, baseline, scale);
            page.DrawTrace(gridX + kCalZone, baseline, column.SampleRate, strip.Samples.data(),
                           std::min(limit, strip.Samples.size()), 1, scale, clip);
            // Drawn second so that it lies on top of the strip's own trace, in its own colour. A
            // strip without such samples has a count of 0 and draws nothing.
            page.DrawTrace(gridX + kCalZone, baseline, column.SampleRate, strip.Over.data(),
                           std::min(limit, strip.Over.size()), 1, scale, clip, kRecorded);
            page.DrawText(strip.Label, gridX + kCalZone + 1.5, baseline - baselineDrop + 5.0, kLabelSize, true);
        }
        page.DrawTimeScale(gridX + kCalZone, gridY + gridHeight + 2.0, column.StartTime, seconds, scale);
    }
    return page.Finish(error);
}

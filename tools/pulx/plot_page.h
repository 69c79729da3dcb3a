// Inside the plotting module: drawing on ECG paper with cairo, shared by the
// PNG and SVG plots (plot.cpp) and the PDF report (plot_report.cpp). Every
// coordinate is in millimetres of paper; the cairo context is scaled to
// millimetres by whoever owns its surface.
#pragma once

#include "plot.h"

#include <cairo.h>

#include <string>
#include <vector>

constexpr double kPixelsPerMm = 10.0;    // PNG resolution, about 254 dpi
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kMargin = 8.0;          // white border around the paper
constexpr double kHeaderHeight = 16.0;   // record name and settings above the grid
constexpr double kCalZone = 15.0;        // room for the calibration pulse at a row's start
constexpr double kScaleBand = 12.0;      // time scale under a strip
constexpr double kLabelSize = 3.5;       // lead labels, mm
constexpr double kInfoSize = 3.2;        // the settings line under the record name, mm
constexpr double kInfoLine = 4.2;        // from one of its lines to the next, mm
constexpr double kTraceWidth = 250.0;    // of a twelve-lead page: 10 s at 25 mm/s

struct RGB {
    double R, G, B;
};
constexpr RGB kPaper = {1.0, 0.976, 0.965};
constexpr RGB kMinorLine = {0.98, 0.80, 0.80};
constexpr RGB kMajorLine = {0.91, 0.47, 0.47};
constexpr RGB kTrace = {0.04, 0.04, 0.10};
constexpr RGB kRecorded = {0.0, 0.36, 0.80}; // a recorded trace over a played one
constexpr RGB kInk = {0.10, 0.10, 0.10};
constexpr RGB kMuted = {0.55, 0.55, 0.55}; // notes on leads the record lacks

// Drawing on a cairo context whose user space is millimetres. pixel: the
// size of a device pixel in mm (a PNG's), 0 for vector surfaces.
class CEcgPaper {
public:
    CEcgPaper(cairo_t* cairo, double pixel) : m_pCairo(cairo), m_fPixel(pixel) {}
    CEcgPaper(const CEcgPaper&) = delete;
    CEcgPaper& operator=(const CEcgPaper&) = delete;

    // The pink grid over a rectangle whose sides are whole millimetres.
    void DrawGrid(double x, double y, double width, double height);
    // The 1 mV calibration pulse, 200 ms wide, starting at x on the baseline.
    void DrawCalibration(double x, double baseline, const PLOT_SCALE& scale);
    // count samples (stride apart in memory) at rate, from x on the baseline,
    // clipped to the rectangle clip (x, y, width, height), in colour.
    void DrawTrace(double x, double baseline, double rate, const double* samples, size_t count, size_t stride,
                   const PLOT_SCALE& scale, const double clip[4], const RGB& colour = kTrace);
    // A short vertical bar where one column of leads gives way to the next.
    void DrawSeparator(double x, double baseline);
    // Text with its baseline at y; align 0 left, 0.5 centred, 1 right.
    // Returns its advance (mm).
    double DrawText(const std::string& raw, double x, double y, double size, bool bold, double align = 0.0,
                    const RGB& colour = kInk);
    // A ruler under a strip: a tick every second (labelled with the record
    // time) and a small one every 200 ms, from x for `seconds` seconds; a
    // strip of less than 2 s is labelled every 200 ms, with a small tick
    // every 40 ms.
    void DrawTimeScale(double x, double y, double startTime, double seconds, const PLOT_SCALE& scale);
    // A filled rectangle.
    void Fill(double x, double y, double width, double height, const RGB& colour);

    cairo_t* Cairo() const { return m_pCairo; }

protected:
    void SetColour(const RGB& c) { cairo_set_source_rgb(m_pCairo, c.R, c.G, c.B); }
    void SetTraceStyle(const RGB& colour = kTrace);
    // On a PNG a line of an odd number of pixels sits on a pixel centre, so
    // that the grid stays sharp.
    double Snap(double at, double lineWidth) const;

    cairo_t* m_pCairo;
    double m_fPixel;
};

// Text cut into lines of at most width mm at size mm (regular face), at
// blanks: each line keeps its words' blanks but those it ends with. A word
// wider than width stands alone on its line.
std::vector<std::string> WrapText(const std::string& text, double size, double width);

// "25 mm/s   10 mm/mV   1000 Hz".
std::string SettingsLine(const PLOT_SCALE& scale, double rate);

// Where a twelve-lead page puts what (PlotTwelveLead's layout).
struct TWELVE_LEAD_LAYOUT {
    PLOT_SCALE Scale;           // as drawn
    size_t ShownFrames = 0;
    double ShownSeconds = 0;
    size_t ColumnFrames = 0;    // frames of a column
    double ColumnWidth = 0;     // mm
    bool SameWindow = false;    // every column shows the recording from its start
    std::vector<std::string> InfoLines;
    double Width = 0;           // of the whole page, margins included, mm
    double Height = 0;
};

// The layout of a recording's twelve-lead page. fitWidth: a recording
// shorter than the page is drawn faster so that it fills the width (the
// plots); otherwise the scale is kept (the PDF report, whose paper a lab
// measures), and a recording shorter than the four columns shows its first
// quarter of the page's time, or less, in every column (SameWindow). An empty
// recording gives a layout of no frames.
TWELVE_LEAD_LAYOUT LayTwelveLead(const LEAD_RECORDING& recording, const PLOT_SCALE& asked,
                                 const std::string& extraInfo, bool fitWidth);

// Draws the page laid out so with its top left corner (of the margin) at
// (left, top).
void DrawTwelveLead(CEcgPaper& page, const TWELVE_LEAD_LAYOUT& layout, const LEAD_RECORDING& recording,
                    double left, double top);

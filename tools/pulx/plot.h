// ECG paper: the twelve standard leads (or any set of strips) drawn with cairo
// on a 1 mm / 5 mm grid at 25 mm/s and 10 mm/mV, with a 1 mV calibration
// pulse at the start of every row, lead labels, the record name and a time
// scale, written as PNG or SVG.
#pragma once

#include "tool_util.h"

#include <array>
#include <string>
#include <vector>

// The twelve lead values of a sample, in the library's order: I, II, III,
// aVR, aVL, aVF, V1..V6, in millivolts.
using LEAD_FRAME = std::array<double, 12>;

// Their names are g_szLeadNames (tool_util.h).

// A label at a moment of a recording: an annotation's mnemonic.
struct PLOT_LABEL {
    double Time = 0;  // seconds from the recording's first frame
    std::string Text; // "N", "V", "(AFIB", ...
};

// A run of frames at one rate.
struct LEAD_RECORDING {
    std::string Name;          // record name, printed in the page header
    double SampleRate = 0;     // frames per second
    double StartTime = 0;      // seconds of the first frame
    std::vector<LEAD_FRAME> Frames;
    std::string RecordStart;   // base time and date of the record ("17:27:45 15/08/1994"); empty if unknown
    std::vector<PLOT_LABEL> Labels; // drawn above the rhythm strip
    std::array<LEAD_SOURCE, 12> Sources = {}; // what each lead shows; all recorded by default
    std::string MissingLimbLead = "I"; // the lead of I and II that LEAD_SOURCE_PARTLY leads lack
};

enum PLOT_FORMAT { PLOT_PNG, PLOT_SVG };

// Paper speed and gain of a page.
struct PLOT_SCALE {
    double MmPerSecond = 25.0;
    double MmPerMillivolt = 10.0;
};

// The largest speed and gain a page is drawn at (a row is four times the
// gain high).
constexpr double kMaxPlotSpeed = 1000.0;
constexpr double kMaxPlotGain = 40.0;

// Writes the standard 12-lead page: three rows of four columns (I, aVR, V1,
// V4 / II, aVL, V2, V5 / III, aVF, V3, V6), each column a quarter of the
// shown time in turn, and a rhythm strip of lead II over the shown time with
// the time scale under it. The page is always 265 mm of paper wide (250 mm of
// trace): the scale's speed sets how much time it holds (10 s at 25 mm/s,
// 5 s at 50 mm/s), the first part of a longer recording is shown, and a
// shorter recording is drawn faster so that it fills the width (up to
// kMaxPlotSpeed); the settings line names the speed drawn. The labels of the
// shown time stand in a band at the top of the rhythm strip's row, centred on
// their moments (the strip's lead name then moves over its calibration
// pulse); the record's start time and date, when known, follow the settings
// in the header, which wraps onto further lines (the page grows) when longer
// than the page is wide. A lead not in the record (Sources) is marked "not in
// record" in grey instead of a flat line; one derived with a missing limb
// lead is labelled so. false with a one-line reason in error when the
// recording is empty or the file cannot be written.
bool PlotTwelveLead(const LEAD_RECORDING& recording, const PLOT_SCALE& scale, const std::string& extraInfo,
                    const std::string& path, PLOT_FORMAT format, std::string& error);

// The speed a twelve-lead page of a recording of `seconds` is drawn at for
// the asked speed (see PlotTwelveLead), and the seconds it then shows.
double TwelveLeadSpeed(double askedMmPerSecond, double seconds);
double TwelveLeadSeconds(double askedMmPerSecond, double seconds);

// One labelled trace for a comparison page.
struct PLOT_STRIP {
    std::string Label;           // lead name, printed at the start of the strip
    std::vector<double> Samples; // millivolts at the column's rate
    std::vector<double> Over;    // a trace drawn over it in blue (a recording over what was played); may be empty
};

// One column of strips that share a rate and a title ("loaded", "played").
struct PLOT_COLUMN {
    std::string Title;
    double SampleRate = 0;
    double StartTime = 0;
    std::vector<PLOT_STRIP> Strips;
};

// Writes columns side by side on one page of ECG paper, one row per strip
// (rows line up across the columns), at most `seconds` of each strip, with a
// calibration pulse per row and a time scale under each column; extraInfo
// (may be empty) follows the settings in the header. false with a
// one-line reason when there is nothing to draw or the file cannot be written.
bool PlotColumns(const std::string& title, const std::string& extraInfo, const std::vector<PLOT_COLUMN>& columns,
                 double seconds,
                 const PLOT_SCALE& scale, const std::string& path, PLOT_FORMAT format, std::string& error);

// Releases what cairo and fontconfig keep for the life of the process (font
// caches), so that leak checkers see a clean exit. Call once, at exit, after
// the last plot.
void ReleasePlotResources();

// The format named by a path's extension (".png" or ".svg", any case); false
// for any other name.
bool PlotFormatFromPath(const std::string& path, PLOT_FORMAT& format);

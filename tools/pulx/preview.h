// The twelve leads the library computes for the loaded source over a window
// of time, without a device: what `pulx preview` writes and the web panel
// shows. Uses the library's one preview callback: one caller at a time.
#pragma once

#include "plot.h"
#include "source.h"

#include <string>

// Fills recording (name, rate, start, frames, record start, lead sources) with
// seconds of the loaded source from start (seconds); startText is how the
// start was given, for the message. false with a one-line reason when the
// library gives no preview or the window lies beyond the source's end.
bool PreviewRecording(const CLoadedSource& source, double start, double seconds, const std::string& startText,
                      LEAD_RECORDING& recording, std::string& error);

// Playing the current waveform on the connected device with a live progress
// line: the reports of the output-signal callback and the device's underrun
// reports are gathered here, shown about five times a second, and the run
// ends at the end of the record, after a given time, on Ctrl-C or when the
// device goes away.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum PLAY_END {
    PLAY_END_RECORD,    // the record ended (its last report came)
    PLAY_END_TIME,      // --seconds were played
    PLAY_END_INTERRUPT, // Ctrl-C (SIGINT) or SIGTERM
    PLAY_END_LOST       // the library ended the run before the end of the record (device gone)
};

struct PLAY_REQUEST {
    int StartSecond = 0;
    double Seconds = 0;        // stop after this much output time; 0: no limit
    double RecordSeconds = 0;  // length of the record (0: endless): where its last report stands
    bool Loop = false;
    bool SyncWait = false;     // install a synchronisation signal, set it on Enter
    std::string Name;          // shown in front of the bar
};

struct PLAY_RESULT {
    PLAY_END End = PLAY_END_LOST;
    uint64_t Reports = 0;       // output-signal reports received
    double Elapsed = 0;         // fTime of the last report, seconds
    double Position = 0;        // fPosition of the last report, seconds
    uint64_t DelayReports = 0;  // underrun reports of the device
    long long DelayTotal = 0;   // sum of their values
    double WallSeconds = 0;     // from the start of output to its stop
};

// Starts output of the loaded waveform and follows it until it ends; stops
// the output before returning. false with a reason when output did not start.
bool PlayWaveform(const PLAY_REQUEST& request, PLAY_RESULT& result, std::string& error);

// "played 10.0 s (3600 reports), record position 0:10.0, stopped after --seconds, 0 underrun reports"
std::string DescribePlayResult(const PLAY_RESULT& result);

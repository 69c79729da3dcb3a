// A host that starts output again from inside its report callback every 50
// reports of a run, up to a number of restarts, and counts the end reports
// it gets (one a run). Shared by the e2e test and its benchmark.
#pragma once

#include <atomic>

#include <pulx/pulx.h>

struct RESTART_HOST {
    std::atomic<int> Restarts{0};
    std::atomic<int> RunReports{0}; // of the run in progress
    std::atomic<int> Ends{0};
    int MostRestarts = 4;

    void Reset(int most)
    {
        Restarts = 0;
        RunReports = 0;
        Ends = 0;
        MostRestarts = most;
    }
};

inline RESTART_HOST& RestartHost()
{
    static RESTART_HOST* host = new RESTART_HOST; // never destroyed: library threads may report at exit
    return *host;
}

inline void RestartEvery50Reports(double, double, double*, bool end)
{
    RESTART_HOST& host = RestartHost();
    if (end) {
        ++host.Ends;
        return;
    }
    if (++host.RunReports == 50 && host.Restarts < host.MostRestarts) {
        ++host.Restarts;
        host.RunReports = 0;
        PULXOutputWaveform(0, RestartEvery50Reports, nullptr);
    }
}

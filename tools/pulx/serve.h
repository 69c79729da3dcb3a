// pulx serve: its options, and the run that the web panel's program carries
// out (serve_panel.cpp). The pulx program itself holds no web server: its
// RunServe (serve_launch.cpp) hands the command line to the panel's program,
// pulx-serve, so that no other command loads cpp-httplib and OpenSSL.
#pragma once

#include "connection.h"

#include <string>
#include <vector>

struct SERVE_OPTIONS {
    std::string Listen = "127.0.0.1:8089";
    std::vector<std::string> Records;
    std::vector<std::string> Plans;
    std::string Reports; // empty: the user's data folder
    CONNECT_OPTIONS Connect;
};

// Serves the panel until Ctrl-C; the exit status.
int RunServe(const SERVE_OPTIONS& options);

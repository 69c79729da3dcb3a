// Connecting the device for info, play and demo: the real one on
// /dev/ttyACM<N>, or the virtual simulator of --sim.
#pragma once

#include "sim_session.h"

#include <string>

struct CONNECT_OPTIONS {
    int Port = -1;           // -1: any port
    unsigned TimeoutMs = 5000;
    SIM_OPTIONS Sim;
};

// Adds --port, --timeout and the --sim options.
void AddConnectOptions(CLI::App* command, CONNECT_OPTIONS& options);

// The connection for one command: starts the simulator when asked, connects
// (PULXConnect) and frees the library (PULXFree) when destroyed.
class CDeviceConnection {
public:
    CDeviceConnection() = default;
    ~CDeviceConnection();
    CDeviceConnection(const CDeviceConnection&) = delete;
    CDeviceConnection& operator=(const CDeviceConnection&) = delete;

    // false with a one-line reason: the library's ("port 3 is in use by
    // process 1234", "no device found on port 3 within 5.0 s: ..."), else
    // the tool's own.
    bool Open(const CONNECT_OPTIONS& options, std::string& error);
    void Close();
    CSimSession& Sim() { return m_Sim; }

private:
    CSimSession m_Sim;
    bool m_bConnected = false;
};

/*
 * Takes the port, time-out and simulator options of a command and turns them into one connection
 * owned by one object. Open may first start a simulator, whose port number then replaces the
 * requested one, before it calls PULXConnect. Success is recorded in m_bConnected, and Close,
 * which the destructor also runs, calls PULXFree only while that flag is set.
 */
#include "connection.h"
#include "library_failure.h"
#include "tool_util.h"

#include <pulx/pulx.h>

#include <cstdio>

void AddConnectOptions(CLI::App* command, CONNECT_OPTIONS& options)
{
    command->add_option("--port", options.Port, "port number N of /dev/ttyACM<N> (default: search every port)");
    command->add_option("--timeout", options.TimeoutMs, "how long to wait for the device, ms (default 5000)");
    AddSimOptions(command, options.Sim);
}

CDeviceConnection::~CDeviceConnection()
{
    // The destructor's body runs before m_Sim is destroyed, so the library lets go of the port
    // while the simulator still exists.
    Close();
}

void CDeviceConnection::Close()
{
    // Always: PULXConnect frees the manager itself only on a time-out.
    if (m_bConnected) {
        PULXFree();
    }
    // Clearing the flag makes a second Close harmless, such as an explicit one followed by the
    // destructor.
    m_bConnected = false;
}

bool CDeviceConnection::Open(const CONNECT_OPTIONS& options, std::string& error)
{
    int port = options.Port;
    if (options.Sim.Enabled) {
        if (!m_Sim.Start(options.Sim, port, error)) {
            return false;
        }
        port = m_Sim.PortNumber();
    }
    if (!PULXConnect(port, options.TimeoutMs)) {
        // The library says why (a port in use, no port, no answer); these
        // are for a library that recorded nothing.
        char text[160];
        if (options.Sim.Enabled) {
            std::snprintf(text, sizeof text, "the virtual simulator did not answer within %.1f s",
                          options.TimeoutMs / 1000.0);
        } else if (port < 0) {
            std::snprintf(text, sizeof text, "no device found on any port (/dev/ttyACM*) within %.1f s",
                          options.TimeoutMs / 1000.0);
        } else {
            std::snprintf(text, sizeof text, "no device found on port %d (/dev/ttyACM%d) within %.1f s", port, port,
                          options.TimeoutMs / 1000.0);
        }
        error = LibraryFailure(text);
        return false;
    }
    m_bConnected = true;
    return true;
}

// The web panel's HTTP server: cpp-httplib's server with a thread of its own
// for each connection, so that event streams and slow or idle connections
// never hold the threads that answer commands, and with the limits that keep
// those threads few: connections at once, connections per client address,
// deadlines for reading a request's headers and body, and event streams. A
// kept-alive connection waits set_keep_alive_timeout for its next request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct WEB_SERVER_LIMITS {
    int MaxConnections = 256;  // threads at once; beyond, a connection gets a 503 at once
    int MaxPerAddress = 200;   // from one client address
    int HeaderSeconds = 5;     // to read a request's line and headers, from its first byte
    int BodySeconds = 15;      // to read its body, from the end of its headers
    int MaxEventStreams = 32;  // /api/events at once
};

// One open event stream; its slot is given back when the object goes.
class CEventStreamSlot {
public:
    explicit CEventStreamSlot(std::atomic<int>& count) : m_Count(count) {}
    ~CEventStreamSlot() { --m_Count; }
    CEventStreamSlot(const CEventStreamSlot&) = delete;
    CEventStreamSlot& operator=(const CEventStreamSlot&) = delete;

private:
    std::atomic<int>& m_Count;
};

class CWebServer : public httplib::Server {
public:
    explicit CWebServer(const WEB_SERVER_LIMITS& limits = WEB_SERVER_LIMITS());

    const WEB_SERVER_LIMITS& Limits() const { return m_Limits; }

    // A slot for one more event stream, or null when MaxEventStreams are
    // open. The server must outlive the slot.
    std::unique_ptr<CEventStreamSlot> OpenEventStream();

    // After bind_to_port: a backlog of waiting connections as long as the
    // system allows. cpp-httplib listens with a backlog of 5, so that a burst
    // of connections waits a second for the client's retry.
    void WidenBacklog();

private:
    bool process_and_close_socket(socket_t sock) override;
    // Answers 503 with the reason and closes the connection; ownThread: on
    // the connection's own thread, which may wait a little for the client.
    static void Refuse(socket_t sock, const std::string& reason, bool ownThread);

    WEB_SERVER_LIMITS m_Limits;
    std::mutex m_Lock;
    std::map<std::string, int> m_PerAddress; // open connections by client address; under m_Lock
    std::atomic<int> m_EventStreams{0};
};

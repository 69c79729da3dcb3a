#include "web_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Set while a connection is handed to process_and_close_socket on the
// accepting thread because no thread was left for it.
thread_local bool tNoThreadLeft = false;

// A thread for each connection, at most Max at once. A connection beyond
// them is refused at once on the accepting thread: a queue would make it
// wait behind connections that may be slow on purpose.
class CConnectionThreads final : public httplib::TaskQueue {
public:
    explicit CConnectionThreads(int max) : m_Max(max) {}

    void enqueue(std::function<void()> fn) override
    {
        bool start = false;
        {
            std::lock_guard<std::mutex> guard(m_pShared->Lock);
            if (m_pShared->Running < m_Max) {
                ++m_pShared->Running;
                start = true;
            }
        }
        if (start) {
            try {
                // The thread keeps the count alive: it may still be ending
                // when shutdown has returned and the queue is gone.
                std::thread([shared = m_pShared, fn]() mutable {
                    fn();
                    fn = nullptr;
                    std::lock_guard<std::mutex> guard(shared->Lock);
                    --shared->Running;
                    shared->Ended.notify_all();
                }).detach();
                return;
            } catch (const std::system_error&) {
                std::lock_guard<std::mutex> guard(m_pShared->Lock);
                --m_pShared->Running;
            }
        }
        tNoThreadLeft = true;
        fn();
        tNoThreadLeft = false;
    }

    // Waits for the connections' threads to end.
    void shutdown() override
    {
        std::unique_lock<std::mutex> lock(m_pShared->Lock);
        m_pShared->Ended.wait(lock, [this] { return m_pShared->Running == 0; });
    }

private:
    struct SHARED {
        std::mutex Lock;
        std::condition_variable Ended;
        int Running = 0;
    };
    std::shared_ptr<SHARED> m_pShared = std::make_shared<SHARED>();
    int m_Max;
};

bool WaitFor(socket_t sock, short events, int ms)
{
    pollfd ready = {sock, events, 0};
    int n;
    do {
        n = poll(&ready, 1, ms < 0 ? 0 : ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// A socket address as text: the client address alone, or with its port.
void AddressOf(socket_t sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int got = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&address), &size)
                         : getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (got != 0 || getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, service,
                                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        ip = "unknown";
        port = 0;
        return;
    }
    ip = host;
    port = std::atoi(service);
}

// A connection read against a deadline: each request's line and headers,
// then its body, must come within their time however the bytes trickle in,
// which cpp-httplib's read timeout (a bound on each wait) cannot see.
// The waits end early when the server stops (its listening socket closed),
// so that Ctrl-C need not wait out a slow client's deadline.
class CDeadlineStream final : public httplib::Stream {
public:
    CDeadlineStream(socket_t sock, time_t writeSeconds, const std::atomic<socket_t>& listening)
        : m_Socket(sock), m_WriteMs(int(writeSeconds) * 1000), m_Listening(listening)
    {
    }

    // Whether a request begins within the given seconds (kept-alive idle time).
    bool WaitForRequest(time_t seconds) const
    {
        return m_Begin < m_End || WaitReadable(Clock::now() + std::chrono::seconds(seconds));
    }
    void ReadWithin(int seconds) { m_Deadline = Clock::now() + std::chrono::seconds(seconds); }

    bool is_readable() const override { return m_Begin < m_End || WaitReadable(m_Deadline); }

    bool is_writable() const override { return WaitFor(m_Socket, POLLOUT, m_WriteMs) && IsAlive(); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_Begin == m_End) {
            if (!is_readable()) {
                return -1;
            }
            ssize_t n;
            do {
                n = recv(m_Socket, m_Buffer, sizeof m_Buffer, 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                return n;
            }
            m_Begin = 0;
            m_End = size_t(n);
        }
        const size_t n = std::min(size, m_End - m_Begin);
        std::memcpy(ptr, m_Buffer + m_Begin, n);
        m_Begin += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) {
            return -1;
        }
        ssize_t n;
        do {
            n = send(m_Socket, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(m_Socket, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(m_Socket, false, ip, port); }
    socket_t socket() const override { return m_Socket; }

private:
    bool WaitReadable(Clock::time_point until) const
    {
        for (;;) {
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || m_Listening == INVALID_SOCKET) {
                return false;
            }
            if (WaitFor(m_Socket, POLLIN, int(std::min<long long>(left, 200)))) {
                return true;
            }
        }
    }

    // A page gone shows as a readable socket with nothing to read.
    bool IsAlive() const
    {
        if (m_Begin < m_End || !WaitFor(m_Socket, POLLIN, 0)) {
            return true;
        }
        char byte;
        const ssize_t n = recv(m_Socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }

    socket_t m_Socket;
    int m_WriteMs;
    const std::atomic<socket_t>& m_Listening;
    Clock::time_point m_Deadline = Clock::now();
    char m_Buffer[4096];
    size_t m_Begin = 0, m_End = 0;
};

} // namespace

CWebServer::CWebServer(const WEB_SERVER_LIMITS& limits) : m_Limits(limits)
{
    new_task_queue = [max = limits.MaxConnections] { return new CConnectionThreads(max); };
}

std::unique_ptr<CEventStreamSlot> CWebServer::OpenEventStream()
{
    int open = m_EventStreams.load();
    do {
        if (open >= m_Limits.MaxEventStreams) {
            return nullptr;
        }
    } while (!m_EventStreams.compare_exchange_weak(open, open + 1));
    return std::make_unique<CEventStreamSlot>(m_EventStreams);
}

void CWebServer::WidenBacklog()
{
    if (svr_sock_ != INVALID_SOCKET) {
        (void)::listen(svr_sock_, SOMAXCONN);
    }
}

void CWebServer::Refuse(socket_t sock, const std::string& reason, bool ownThread)
{
    const std::string body = "{\"error\":\"" + reason + "\"}";
    const std::string reply = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
    // A fresh connection's send buffer takes the whole answer at once.
    (void)send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(sock, SHUT_WR);
    // A socket closed with the request unread resets the connection, and the
    // client may lose the answer with it: on a thread of its own the
    // connection is read to its end (for at most a second) first.
    const auto end = Clock::now() + std::chrono::seconds(ownThread ? 1 : 0);
    char buffer[4096];
    while (WaitFor(sock, POLLIN, int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count())) &&
           recv(sock, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    close(sock);
}

bool CWebServer::process_and_close_socket(socket_t sock)
{
    if (tNoThreadLeft) {
        Refuse(sock, "the panel has " + std::to_string(m_Limits.MaxConnections) +
                         " connections open; try again when some have closed",
               false);
        return false;
    }
    std::string address;
    int port = 0;
    AddressOf(sock, true, address, port);
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        int& open = m_PerAddress[address];
        if (open >= m_Limits.MaxPerAddress) {
            guard.unlock();
            Refuse(sock,
                   "too many connections from " + address + ": " + std::to_string(m_Limits.MaxPerAddress) + " are open",
                   true);
            return false;
        }
        ++open;
    }

    CDeadlineStream stream(sock, write_timeout_sec_, svr_sock_);
    bool ok = true;
    for (size_t left = keep_alive_max_count_; ok && left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        if (!stream.WaitForRequest(keep_alive_timeout_sec_)) {
            break;
        }
        stream.ReadWithin(m_Limits.HeaderSeconds);
        bool closed = false;
        // Called with the headers read, before the body.
        const auto headersRead = [this, &stream](httplib::Request&) { stream.ReadWithin(m_Limits.BodySeconds); };
        ok = process_request(stream, left == 1 || svr_sock_ == INVALID_SOCKET, closed, headersRead);
        if (closed) {
            break;
        }
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);

    std::lock_guard<std::mutex> guard(m_Lock);
    if (--m_PerAddress[address] == 0) {
        m_PerAddress.erase(address);
    }
    return ok;
}

// `pulx serve --sim` under the load of many tabs and hostile clients on
// loopback: 20 event streams (twenty tabs of a browser without
// SharedWorker), 50 connections that send their headers a byte a second and
// 100 idle ones, each opened again when the panel cuts it. The figures are
// the time to an answer of GET /api/status and of POST /api/stop (a run
// playing), as a page waits for them; an answer that does not come in 10 s
// counts as 10 s and in the "unanswered" counter. PULX_BENCH_TOOL names
// another pulx to measure (an older build, for the figure before a change).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAnswerMs = 10000;

int Connect(int port)
{
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// Whether the panel has closed the connection; takes in what has come.
bool Closed(int sock)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
}

// Sends one request on a connection of its own and reads the answer to its
// end (the panel closes it): the answer, empty when none came in kAnswerMs.
std::string Ask(int port, const std::string& request)
{
    const int sock = Connect(port);
    std::string answer;
    if (sock < 0 || send(sock, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        if (sock >= 0) {
            close(sock);
        }
        return answer;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd ready = {sock, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, int(left)) <= 0) {
            answer.clear();
            break;
        }
        char buffer[65536];
        const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, size_t(n));
    }
    close(sock);
    return answer;
}

// pulx serve --sim on an ephemeral loopback port, its token, and the load
// kept up by a thread of its own until the object goes.
class CLoadedPanel {
public:
    CLoadedPanel()
    {
        const char* other = std::getenv("PULX_BENCH_TOOL");
        const std::string tool = other != nullptr && *other != '\0' ? other : PULX_TOOL_PATH;
        char reports[] = "/tmp/pulx-bench-serve-XXXXXX";
        if (mkdtemp(reports) == nullptr) {
            return;
        }
        m_Reports = reports;
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(out[0]);
            execl(tool.c_str(), "pulx", "serve", "--sim", "--listen", "127.0.0.1:0", "--reports", reports,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char buffer[256];
        ssize_t n;
        while (line.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0) {
            line.append(buffer, size_t(n));
        }
        close(out[0]);
        const size_t at = line.find("127.0.0.1:");
        m_Port = at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 10);
        const std::string page = Ask(m_Port, Get("/"));
        const std::string mark = "name=\"pulx-token\" content=\"";
        const size_t token = page.find(mark);
        if (m_Port <= 0 || token == std::string::npos) {
            m_Port = 0;
            return;
        }
        m_Token = page.substr(token + mark.size(), 64);
        m_Load = std::thread([this] { KeepLoad(); });
    }
    ~CLoadedPanel()
    {
        m_Stop = true;
        if (m_Load.joinable()) {
            m_Load.join();
        }
        if (m_Pid > 0) {
            kill(m_Pid, SIGINT);
            int status = 0;
            waitpid(m_Pid, &status, 0);
        }
        if (!m_Reports.empty()) {
            const std::string remove = "rm -rf '" + m_Reports + "'";
            (void)std::system(remove.c_str());
        }
    }
    bool Ready() const { return m_Port > 0; }

    std::string Get(const std::string& path) const
    {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_Port) + "\r\nConnection: close\r\n\r\n";
    }
    std::string Post(const std::string& path, const std::string& body) const
    {
        const std::string host = "127.0.0.1:" + std::to_string(m_Port);
        return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
               "\r\nSec-Fetch-Site: same-origin\r\nX-Pulx-Token: " + m_Token +
               "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    int Port() const { return m_Port; }

private:
    // 20 event streams, 50 slow and 100 idle connections, each opened again
    // when the panel closes it; the slow ones send a byte a second.
    void KeepLoad()
    {
        std::vector<int> streams(20, -1), slow(50, -1), idle(100, -1);
        std::vector<size_t> sent(slow.size(), 0);
        const std::string header = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a');
        const std::string events = Get("/api/events");
        auto lastByte = Clock::now() - std::chrono::seconds(1);
        while (!m_Stop) {
            const auto refill = [this](std::vector<int>& socks, const std::string* first) {
                for (int& sock : socks) {
                    if (sock >= 0 && Closed(sock)) {
                        close(sock);
                        sock = -1;
                    }
                    if (sock < 0 && (sock = Connect(m_Port)) >= 0 && first != nullptr) {
                        (void)send(sock, first->data(), first->size(), MSG_NOSIGNAL);
                    }
                }
            };
            refill(streams, &events);
            refill(idle, nullptr);
            refill(slow, nullptr);
            if (Clock::now() - lastByte >= std::chrono::seconds(1)) {
                lastByte = Clock::now();
                for (size_t k = 0; k < slow.size(); ++k) {
                    if (slow[k] >= 0 && send(slow[k], &header[sent[k] % header.size()], 1, MSG_NOSIGNAL) == 1) {
                        ++sent[k];
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (const std::vector<int>* socks : {&streams, &slow, &idle}) {
            for (const int sock : *socks) {
                if (sock >= 0) {
                    close(sock);
                }
            }
        }
    }

    pid_t m_Pid = -1;
    int m_Port = 0;
    std::string m_Token, m_Reports;
    std::thread m_Load;
    std::atomic<bool> m_Stop{false};
};

// The time to one answer under the load, in the benchmark's manual time.
void Answer(benchmark::State& state, CLoadedPanel& panel, const std::string& request, int& unanswered)
{
    const auto asked = Clock::now();
    const std::string answer = Ask(panel.Port(), request);
    const double seconds = answer.rfind("HTTP/1.1 200", 0) == 0
                               ? std::chrono::duration<double>(Clock::now() - asked).count()
                               : kAnswerMs / 1000.0;
    unanswered += answer.rfind("HTTP/1.1 200", 0) == 0 ? 0 : 1;
    state.SetIterationTime(seconds);
}

// GET /api/status, or POST /api/stop of a run started (untimed) before each.
void BM_UnderLoad(benchmark::State& state, bool stop)
{
    CLoadedPanel panel;
    if (!panel.Ready()) {
        state.SkipWithError("pulx serve did not start");
        return;
    }
    // The load in place: two seconds for the slow ones to hold their threads.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int unanswered = 0;
    for (auto _ : state) {
        if (stop) {
            Ask(panel.Port(), panel.Post("/api/play", R"({"source":"atlas:CAL20000","loop":true})"));
        }
        Answer(state, panel, stop ? panel.Post("/api/stop", "{}") : panel.Get("/api/status"), unanswered);
    }
    state.counters["unanswered"] = unanswered;
}

BENCHMARK_CAPTURE(BM_UnderLoad, status, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_UnderLoad, stop, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

// pulx serve: its handlers through the real server, run as a process on an
// ephemeral loopback port with the virtual simulator, asked by an HTTP
// client; and the request checks of web_request.h as functions.
#include "run_tool.h"
#include "tool_checks.h"
#include "web_request.h"
#include "../wait_until.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using JSON = nlohmann::json;
namespace fs = std::filesystem;

// pulx serve --sim --listen 127.0.0.1:0 with the given --records folders and
// --reports folder, until the object goes (Ctrl-C, then its exit is waited
// for).
class CServeProcess {
public:
    // Forks and execs the tool with its stdout on a pipe and its stderr in errFile, then reads the
    // pipe until the first line is complete. A constructor can't return a failure, so whatever
    // goes wrong leaves Port() at 0, which StartPanel() checks.
    CServeProcess(const std::vector<std::string>& folders, const std::string& reports, const std::string& errFile)
        : m_ErrFile(errFile)
    {
        // Port 0 lets the kernel pick a free port, so panels of tests running side by side don't
        // collide. The number picked is read back from the output below.
        std::vector<std::string> args = {ToolPath(), "serve", "--sim", "--listen", "127.0.0.1:0", "--reports", reports};
        for (const std::string& folder : folders) {
            args.push_back("--records");
            args.push_back(folder);
        }
        int out[2];
        // Without a pipe no process is started: m_Pid and m_Out stay -1, so the destructor has
        // nothing to end or close.
        if (pipe(out) != 0) {
            return;
        }
        m_Pid = fork();
        // The child's side. It ends in execv or _exit and never returns into the test's code.
        if (m_Pid == 0) {
            dup2(out[1], 1);
            // O_TRUNC starts the file afresh, so when a test starts a second panel with the same
            // errFile, a failure shows that panel's messages only.
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) {
                dup2(err, 2);
            }
            // Descriptors 1 and 2 are in place now. The pipe's original ends are closed so that
            // they don't leak through execv into the panel.
            close(out[0]);
            close(out[1]);
            // The pointers lead into the strings of args, which must stay unchanged until execv
            // has taken them. execv also needs the null pointer at the end to know where the list
            // stops.
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, which exit() would run and flush a second time.
            _exit(127);
        }
        // The parent must give up its write end: while it holds one, read() would not report the
        // end of the pipe when the child dies early.
        close(out[1]);
        // The first line gives the address.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            // Waiting in slices of 200 ms brings the loop back to its deadline even when the panel
            // prints nothing. A timeout and an interrupted poll both simply go round again.
            pollfd ready = {out[0], POLLIN, 0};
            if (poll(&ready, 1, 200) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            // 0 means that the child has closed its stdout, as when it ended before printing a
            // full line. What came so far is still searched for an address.
            if (n <= 0) {
                break;
            }
            line.append(buffer, size_t(n));
        }
        // The read end stays open as long as the object does: with no reader left, a later write
        // of the panel to its stdout would raise SIGPIPE there.
        m_Out = out[0];
        const size_t at = line.find("127.0.0.1:");
        if (at != std::string::npos) {
            m_Port = std::atoi(line.c_str() + at + 10);
        }
    }
    ~CServeProcess()
    {
        // The guard matters beyond skipping work: kill() with a pid of -1 would signal each
        // process this user may signal.
        if (m_Pid > 0) {
            kill(m_Pid, SIGINT);
            int status = 0;
            pid_t ended = 0;
            // With WNOHANG waitpid gives 0 while the panel runs, its pid once it has ended and
            // been reaped, and -1 on an error. The last two both end the wait, so ended is 0
            // afterwards only if the time ran out.
            WaitUntil([&] { return (ended = waitpid(m_Pid, &status, WNOHANG)) != 0; });
            if (ended == 0) {
                ADD_FAILURE() << "pulx serve did not end on Ctrl-C within " << kWaitMs / 1000 << " s";
                // SIGKILL can't be caught or ignored, so the blocking waitpid returns and no
                // zombie is left behind.
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, &status, 0);
            } else if (ended == m_Pid) {
                // Since the fixture holds its panel in this class, each of its tests also checks
                // that Ctrl-C leads to an orderly exit with status 0. An end by a signal fails
                // here, with the panel's stderr in the message.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "pulx serve ended with status " << status << ": " << ReadWholeFile(m_ErrFile);
            }
        }
        if (m_Out >= 0) {
            close(m_Out);
        }
    }
    int Port() const { return m_Port; }

private:
    std::string m_ErrFile;
    pid_t m_Pid = -1;
    int m_Out = -1;
    // 0 means that no address was read, because the start failed or took too long.
    int m_Port = 0;
};

// Gives each test a scratch folder with sample records, a panel process of its own, an HTTP client
// and the token the panel's page carries. Tests speak to the panel through Post(), which sends
// what the page would, or build their own requests when the headers or the connection are what
// they check.
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Records = m_Dir.File("records");
        m_Outside = m_Dir.File("outside");
        fs::create_directories(m_Records + "/mit");
        fs::create_directories(m_Records + "/other");
        fs::create_directories(m_Outside);
        // The samples cover the formats the library test expects. That test compares the full
        // listing, so a record added here has to be added there too.
        for (const char* ext : {".hea", ".dat", ".atr"}) {
            fs::copy_file(TestData(std::string("wfdb/100") + ext), m_Records + "/mit/100" + ext);
        }
        fs::copy_file(TestData("edf/test_generator_2.edf"), m_Records + "/other/gen.edf");
        fs::copy_file(TestData("loaders/cse_mo1_001.dcd"), m_Records + "/other/mo1_001.dcd");
        fs::copy_file(TestData("loaders/aha_1001.ecg"), m_Records + "/other/aha.ecg");
        fs::copy_file(TestData("loaders/nordavik_demo.txt"), m_Records + "/other/maker.txt");
        // Outside the folder: a record, reached by a link to its header, a
        // link to its folder, and a header inside whose signal file is out.
        fs::copy_file(TestData("wfdb/100.hea"), m_Outside + "/100.hea");
        fs::copy_file(TestData("wfdb/100.dat"), m_Outside + "/100.dat");
        fs::create_symlink(m_Outside + "/100.hea", m_Records + "/linked.hea");
        fs::create_directory_symlink(m_Outside, m_Records + "/linkdir");
        std::string header = ReadWholeFile(TestData("wfdb/100.hea"));
        // The replacement is 21 characters long and itself ends in "100.dat", 14 characters in.
        // Going on at at + 20 skips that copy; searching again from at would find it and never
        // finish. From mit/ the two steps up leave the records folder.
        for (size_t at = header.find("100.dat"); at != std::string::npos; at = header.find("100.dat", at + 20)) {
            header.replace(at, 7, "../../outside/100.dat");
        }
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the panel starts and looks at the folder.
        std::ofstream(m_Records + "/mit/escape.hea") << header;

        StartPanel();
    }

    // (Again) a panel on the records folder, its client and its token.
    void StartPanel()
    {
        // The old panel has to be gone before the new one starts, since both use the same reports
        // folder and error file. reset() runs its destructor, which waits for the exit; plain
        // assignment would start the new process first.
        m_pClient.reset();
        m_pServer.reset();
        m_pServer = std::make_unique<CServeProcess>(std::vector<std::string>{m_Records}, m_Dir.File("reports"),
                                                    m_Dir.File("serve.err"));
        // A fatal failure during SetUp() keeps the test's body from running, so the tests can rely
        // on the client and the token being there.
        ASSERT_GT(m_pServer->Port(), 0) << ReadWholeFile(m_Dir.File("serve.err"));
        m_pClient = std::make_unique<httplib::Client>("127.0.0.1", m_pServer->Port());
        m_pClient->set_read_timeout(20, 0);
        auto page = m_pClient->Get("/");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->status, 200);
        // The page holds the token in a meta tag. It is read anew from each panel started, because
        // requests that change something must carry the token of the panel they go to.
        const std::string mark = "name=\"pulx-token\" content=\"";
        const size_t at = page->body.find(mark);
        ASSERT_NE(at, std::string::npos);
        m_Token = page->body.substr(at + mark.size(), 64);
        // A quote among the 64 characters would mean that the attribute ended earlier and the
        // token is shorter than assumed.
        ASSERT_EQ(m_Token.find('"'), std::string::npos);
    }

    // The Host header the panel expects: it has to name the port it really listens on, which is
    // known only once it runs.
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_pServer->Port()); }

    // What a browser sends from the panel's own page. ChangesNeedTheTokenAndTheSameOrigin spoils
    // these one at a time and expects a 403.
    httplib::Headers PageHeaders() const
    {
        return {{"X-Pulx-Token", m_Token}, {"Origin", "http://" + Host()}, {"Sec-Fetch-Site", "same-origin"}};
    }

    // The result is empty when no answer came, so callers check it before they read its status or
    // body.
    httplib::Result Post(const std::string& path, const JSON& body)
    {
        return m_pClient->Post(path.c_str(), PageHeaders(), body.dump(), "application/json");
    }

    JSON Status()
    {
        // EXPECT_ rather than ASSERT_, because the fatal macros can only be used in functions that
        // return void. Without an answer the failure is recorded and a null JSON returned.
        auto reply = m_pClient->Get("/api/status");
        EXPECT_TRUE(reply);
        return reply ? JSON::parse(reply->body) : JSON();
    }

    // Follows the panel's live frames (twelve leads each, mV) until take
    // returns false or the run ends.
    void FollowLive(const std::function<bool(const JSON& frame)>& take)
    {
        // Text received and not yet used. The chunks arrive cut at arbitrary places, so an event
        // may be spread over several calls of the receiver.
        std::string stream;
        httplib::Client events("127.0.0.1", m_pServer->Port());
        bool more = true;
        // The receiver's return value steers the request: false ends it. The stream has a client
        // of its own because this Get stays busy while Status() asks over m_pClient.
        events.Get("/api/events", [&](const char* data, size_t size) {
            stream.append(data, size);
            for (size_t at = stream.find("event: live\ndata: "); at != std::string::npos;
                 at = stream.find("event: live\ndata: ")) {
                const size_t end = stream.find('\n', at + 18);
                // The data line is not complete yet. It stays in the buffer and is found again
                // when the next chunk has been added.
                if (end == std::string::npos) {
                    break;
                }
                // The mark searched for is 18 characters long, line break included, so the JSON
                // starts at at + 18. With exceptions turned off, text that doesn't parse gives a
                // value that is no object, and the loop below then has no frames.
                const JSON live = JSON::parse(stream.substr(at + 18, end - at - 18), nullptr, false);
                for (const JSON& frame : live.is_object() ? live["frames"] : JSON::array()) {
                    // Once take has returned false it is not called again: the remaining frames of
                    // the event are passed over, and the return below ends the request.
                    more = more && take(frame);
                }
                stream.erase(0, end);
            }
            // Asked after each chunk, so that following also ends with the run when take would
            // still want more.
            return more && Status()["playing"].get<bool>();
        });
    }

    // Declared before the panel and the client, so it is destroyed after them: the panel has ended
    // by the time its folder goes.
    CScratchDir m_Dir;
    std::string m_Records, m_Outside;
    std::unique_ptr<CServeProcess> m_pServer;
    std::unique_ptr<httplib::Client> m_pClient;
    std::string m_Token;
};

TEST_F(ServeTest, StatusShowsTheVirtualSimulator)
{
    const JSON status = Status();
    const JSON& device = status["device"];
    EXPECT_TRUE(device["connected"].get<bool>());
    EXPECT_TRUE(device["simulator"].get<bool>());
    EXPECT_EQ(device["model"], "PULX 2.0");
    EXPECT_FALSE(device["serial"].get<std::string>().empty());
    EXPECT_EQ(device["dacBits"], 12);
    EXPECT_NE(device["port"].get<std::string>().find("ttyACM"), std::string::npos);
    EXPECT_FALSE(status["playing"].get<bool>());
    // Before the first run this is null. ARunPastWhatTheRecordHoldsFails relies on that when it
    // waits for the value to become an object.
    EXPECT_TRUE(status["lastFailure"].is_null());
}

TEST_F(ServeTest, APortInUseIsRefusedAndNeverShared)
{
    const std::string listen = "127.0.0.1:" + std::to_string(m_pServer->Port());
    // Runs to its end while the fixture's panel keeps the port, so the second one must give up by
    // itself, with exit status 1 and one line of reason.
    const TOOL_RESULT second = RunTool({"serve", "--sim", "--listen", listen});
    EXPECT_TRUE(FailedWithOneLine(second, 1, "pulx: cannot listen on " + listen + ": Address already in use"));
    // Every request still reaches the first panel.
    for (int i = 0; i < 10; ++i) {
        // Repeated because on a port shared by two listeners a single request might reach the
        // right one by chance. Stop needs this panel's token, and it answers 200 even though
        // nothing is playing.
        auto reply = Post("/api/stop", JSON::object());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
    }
}

TEST_F(ServeTest, LibraryListsTheAtlasAndTheRecordsBelowTheFolderOnly)
{
    auto reply = m_pClient->Get("/api/library");
    ASSERT_TRUE(reply);
    const JSON library = JSON::parse(reply->body);
    // These counts are those of the atlas itself; they change only when records are added to it or
    // taken out.
    EXPECT_EQ(library["atlas"]["records"].size(), 119u);
    EXPECT_EQ(library["atlas"]["noise"].size(), 14u);
    EXPECT_EQ(library["atlas"]["records"][0]["source"], "atlas:ANE20000");
    ASSERT_EQ(library["folders"].size(), 1u);
    // Comparing path and format as one map checks both directions: each expected record is there
    // and nothing else is. The .dat and .atr files next to 100.hea, for example, must not be
    // listed as records.
    std::map<std::string, std::string> formats;
    for (const JSON& record : library["folders"][0]["records"]) {
        formats[record["path"]] = record["format"];
    }
    const std::map<std::string, std::string> expected = {{"mit/100.hea", "WFDB"},
                                                          {"other/aha.ecg", "AHA"},
                                                          {"other/gen.edf", "EDF"},
                                                          {"other/maker.txt", "maker's"},
                                                          {"other/mo1_001.dcd", "CSE"}};
    // Not the link to a header outside, the linked folder, nor the header
    // whose signal file is outside.
    EXPECT_EQ(formats, expected);

    // A record added later is listed after a rescan.
    fs::copy_file(TestData("loaders/aha_1001.txt"), m_Records + "/other/aha_text.txt");
    // The rescan answers with the library in the same shape as /api/library, so the new file is
    // looked for in this reply without asking again.
    reply = Post("/api/rescan", JSON::object());
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    bool found = false;
    // Held in a variable on purpose: a range-for over a part of the temporary that parse() returns
    // would walk through memory already freed.
    const JSON rescanned = JSON::parse(reply->body);
    for (const JSON& record : rescanned["folders"][0]["records"]) {
        found = found || (record["path"] == "other/aha_text.txt" && record["format"] == "AHA");
    }
    EXPECT_TRUE(found) << reply->body.substr(0, 2000);
}

// Reason pins down which check turned a source away, so a 400 for another cause doesn't pass. A
// source reads file:, the folder's number, then a path below it. "file:0:mit/escape.hea" is
// spelled correctly and lies inside; only the signal file its header names lies outside.
TEST_F(ServeTest, RecordsOutsideTheFoldersAreRefused)
{
    struct CASE {
        const char* Source;
        const char* Reason; // part of the refusal
    } const cases[] = {
        {"file:0:../outside/100.hea", "plain path"},
        {"file:0:mit/../../outside/100.hea", "plain path"},
        {"file:0:/etc/passwd", "names no record"},
        {"file:0:./mit/100.hea", "plain path"},
        {"file:1:mit/100.hea", "no --records folder 1"},
        {"file:0:mit\\100.hea", "names no record"},
        {"file:0:linked.hea", "leads out of the folder"},
        {"file:0:linkdir/100.hea", "leads out of the folder"},
        {"file:0:mit/escape.hea", "names a file out of the folder"},
        {"file:0:mit/missing.hea", "no record file"},
        {"/etc/passwd", "only from its library"},
        {"tests/data/wfdb/100.hea", "only from its library"},
    };
    for (const CASE& c : cases) {
        auto reply = Post("/api/select", {{"source", c.Source}});
        ASSERT_TRUE(reply) << c.Source;
        EXPECT_EQ(reply->status, 400) << c.Source;
        EXPECT_NE(reply->body.find(c.Reason), std::string::npos) << c.Source << ": " << reply->body;
        // The preview opens a source from its own query, without a select before it, so it has to
        // refuse the same ones by itself.
        httplib::Params query = {{"source", c.Source}};
        auto preview = m_pClient->Get("/api/preview.png", query, PageHeaders());
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->status, 400) << c.Source;
    }
    // Preview windows and scales outside what a page is drawn at.
    for (const httplib::Params& query :
         {httplib::Params{{"source", "atlas:ANE20000"}, {"speed", "0"}},
          httplib::Params{{"source", "atlas:ANE20000"}, {"gain", "1e9"}},
          httplib::Params{{"source", "atlas:ANE20000"}, {"seconds", "61"}},
          httplib::Params{{"source", "atlas:ANE20000"}, {"start", "-1"}},
          httplib::Params{{"source", "atlas:ANE20000"}, {"seconds", "nan"}}, httplib::Params{}}) {
        // "nan" needs its own case: comparisons with it are false, so a test for too small or too
        // large alone would let it through. The last query is empty and names no source at all.
        auto refused = m_pClient->Get("/api/preview.png", query, PageHeaders());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
    }
    // The record inside opens, and its preview is a PNG.
    auto reply = Post("/api/select", {{"source", "file:0:mit/100.hea"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    // Without maps the panel assigns the outputs by the signals' names: MLII goes to II and V5 to
    // V5.
    EXPECT_EQ(JSON::parse(reply->body)["mapping"], "MLII -> II, V5 -> V5");
    auto preview = m_pClient->Get("/api/preview.png", httplib::Params{{"source", "file:0:mit/100.hea"}}, PageHeaders());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200);
    // The eight bytes are the signature each PNG file begins with.
    EXPECT_EQ(preview->body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
}

// A request that would start the device, without what the page carries:
// refused, and nothing plays.
TEST_F(ServeTest, ChangesNeedTheTokenAndTheSameOrigin)
{
    // A body that /api/play would accept, so the headers are the only reason left for a refusal.
    const std::string body = JSON{{"source", "atlas:ANE20000"}}.dump();
    const std::string self = "http://" + Host();
    struct CASE {
        const char* Name;
        httplib::Headers Headers;
        const char* Reason;
    } const cases[] = {
        {"no token", {{"Origin", self}}, "no token"},
        {"wrong token", {{"X-Pulx-Token", std::string(64, '0')}, {"Origin", self}}, "not this panel's"},
        {"other origin", {{"X-Pulx-Token", m_Token}, {"Origin", "http://evil.example"}}, "another origin"},
        {"other site", {{"X-Pulx-Token", m_Token}, {"Sec-Fetch-Site", "cross-site"}}, "another site"},
        {"same site", {{"X-Pulx-Token", m_Token}, {"Sec-Fetch-Site", "same-site"}}, "another site"},
        {"rebound name", {{"X-Pulx-Token", m_Token}, {"Host", "evil.example:" + std::to_string(m_pServer->Port())}},
         "another host"},
        {"other port", {{"X-Pulx-Token", m_Token}, {"Host", "127.0.0.1:1"}}, "another host"},
    };
    for (const CASE& c : cases) {
        for (const char* path : {"/api/play", "/api/select", "/api/switches", "/api/stop"}) {
            auto reply = m_pClient->Post(path, c.Headers, body, "application/json");
            ASSERT_TRUE(reply) << c.Name;
            EXPECT_EQ(reply->status, 403) << c.Name << " " << path;
            EXPECT_NE(reply->body.find(c.Reason), std::string::npos) << c.Name << ": " << reply->body;
        }
        // The preview only reads, yet it asks for the same headers as the requests that change
        // something.
        auto preview = m_pClient->Get("/api/preview.png", httplib::Params{{"source", "atlas:ANE20000"}}, c.Headers);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->status, 403) << c.Name;
    }
    // A page asked for under another name carries no token.
    auto page = m_pClient->Get("/", httplib::Headers{{"Host", "evil.example:" + std::to_string(m_pServer->Port())}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    EXPECT_EQ(page->body.find(m_Token), std::string::npos);
    // Gives a run that was started by mistake time to show in the status.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const JSON status = Status();
    EXPECT_FALSE(status["playing"].get<bool>());
    // Catches a run that started and had already ended again by the time the status was asked,
    // which playing alone would miss.
    EXPECT_EQ(status["device"]["simFramesPlayed"], 0);
}

// A WFDB record's signals go to the outputs the page chooses, and it plays
// from the start time asked.
TEST_F(ServeTest, LeadMappingAndStartTime)
{
    // A map reads signal=output, with the signals counted from 0. "none" leaves a signal unplayed,
    // here V5.
    auto reply = Post("/api/select", {{"source", "file:0:mit/100.hea"}, {"maps", {"0=I", "1=none"}}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    JSON described = JSON::parse(reply->body);
    EXPECT_EQ(described["mapping"], "MLII -> I, V5 -> none");
    EXPECT_EQ(described["signals"][0]["lead"], "I");
    // Record 100 has the signals 0 and 1 only, so a map for signal 5 is refused.
    reply = Post("/api/select", {{"source", "file:0:mit/100.hea"}, {"maps", {"5=II"}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    reply = Post("/api/play", {{"source", "file:0:mit/100.hea"}, {"maps", {"1=V1"}}, {"start", "0:05"}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    JSON status;
    // Waits for more than 100 reports, so that the position checked below comes from a run well
    // under way.
    WaitUntil([&] {
        status = Status();
        return status["reports"].get<uint64_t>() > 100;
    });
    EXPECT_EQ(status["start"], 5);
    // The position counts from the record's beginning, not from the start of the run, so it is not
    // below 5 s when the run starts at 0:05.
    EXPECT_GE(status["position"].get<double>(), 5.0);
    // 40:00 is 2400 s, but the record's 650000 frames at 360 Hz last about 1806 s, a little over
    // 30 minutes.
    reply = Post("/api/play", {{"source", "file:0:mit/100.hea"}, {"start", "40:00"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find("beyond the end"), std::string::npos) << reply->body;
    // The run started above still had nearly half an hour to go. The test therefore expects a new
    // play request to end the run before it, even when it is refused itself.
    EXPECT_FALSE(Status()["playing"].get<bool>());
}

TEST_F(ServeTest, ARunPastWhatTheRecordHoldsFails)
{
    // 100's header promising 3600 frames of a signal file that holds 360.
    std::string header = ReadWholeFile(TestData("wfdb/100.hea"));
    header.replace(header.find("650000"), 6, "3600");
    // The new name doesn't contain the old one, so the search may go on from the same place and
    // still ends, unlike the loop in SetUp().
    for (size_t at = header.find("100.dat"); at != std::string::npos; at = header.find("100.dat", at)) {
        header.replace(at, 7, "short.dat");
    }
    std::ofstream(m_Records + "/mit/short.hea") << header;
    // 1080 bytes are 360 frames: the format packs a frame's two 12-bit samples into 3 bytes.
    std::ofstream(m_Records + "/mit/short.dat", std::ios::binary) << ReadWholeFile(TestData("wfdb/100.dat")).substr(0, 1080);
    auto reply = Post("/api/play", {{"source", "file:0:mit/short.hea"}, {"seconds", "2"}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    JSON status;
    // Play was answered with 200, as the missing frames come to light only during the run. Both
    // conditions are waited for, so the checks below don't depend on which of them the status
    // shows first.
    WaitUntil([&] {
        status = Status();
        return !status["playing"].get<bool>() && status["lastFailure"].is_object();
    });
    ASSERT_TRUE(status["lastFailure"].is_object()) << status.dump();
    // Two seconds at 360 Hz reach from frame 0 to frame 720, which makes 721 frames. The file
    // holds 360 of them, which leaves 361 to be played as 0 mV.
    EXPECT_EQ(status["lastFailure"]["reason"], "361 samples played as 0 mV: short.dat holds 360 of 3600 frames");
}

TEST_F(ServeTest, OversizedAndMalformedBodiesAreRefused)
{
    // The padding alone fills the limit, so the text around it takes the body over. It is valid
    // JSON with a playable source, which leaves the size as the only cause of the 413.
    const std::string huge = "{\"source\":\"atlas:ANE20000\",\"pad\":\"" + std::string(kMaxWebBodyBytes, 'x') + "\"}";
    auto reply = m_pClient->Post("/api/play", PageHeaders(), huge, "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    // Within the size limit but unusable: an empty body, no object, values of the wrong type, and
    // JSON that breaks off.
    for (const char* body : {"", "[1]", "{\"source\":5}", "{\"source\":\"atlas:ANE20000\",\"loop\":\"yes\"}",
                             "{\"source\":\"atlas:ANE20000\",\"maps\":\"0=II\"}", "{\"sou"}) {
        reply = m_pClient->Post("/api/play", PageHeaders(), body, "application/json");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << body;
    }
    EXPECT_FALSE(Status()["playing"].get<bool>());
}

// Play and stop through the handlers; a second client sees the same run, and
// the event stream carries live frames.
TEST_F(ServeTest, PlayStreamsLiveFramesAndStopEndsTheRun)
{
    // Looping keeps the run going until the stop below, so the test doesn't race against the
    // record's end.
    auto reply = Post("/api/play", {{"source", "atlas:ANE20000"}, {"loop", true}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    httplib::Client other("127.0.0.1", m_pServer->Port());
    JSON status;
    WaitUntil([&] {
        auto seen = other.Get("/api/status");
        status = seen ? JSON::parse(seen->body) : JSON::object({{"reports", 0}});
        return status["reports"].get<uint64_t>() > 500;
    });
    EXPECT_TRUE(status["playing"].get<bool>());
    EXPECT_EQ(status["name"], "ANE20000");
    EXPECT_TRUE(status["loop"].get<bool>());
    EXPECT_GT(status["reports"].get<uint64_t>(), 500u);

    std::string stream;
    httplib::Client events("127.0.0.1", m_pServer->Port());
    // Returning false after 20000 bytes is the only way out of this stream, which has no end of
    // its own while the panel runs. A request ended that way counts as failed, so its result is
    // not looked at.
    events.Get("/api/events", [&stream](const char* data, size_t size) {
        stream.append(data, size);
        return stream.size() < 20000;
    });
    EXPECT_NE(stream.find("event: live"), std::string::npos);
    const size_t data = stream.find("data: ", stream.find("event: live"));
    ASSERT_NE(data, std::string::npos);
    // Takes the text between "data: ", 6 characters long, and the end of its line: the JSON of the
    // first live event.
    const JSON live = JSON::parse(stream.substr(data + 6, stream.find('\n', data) - data - 6));
    // The live frames come at 250 a second, although the record itself is played at 1000 Hz.
    EXPECT_DOUBLE_EQ(live["rate"].get<double>(), 250.0);

    reply = Post("/api/stop", JSON::object());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Asked at once, without waiting: stop is expected to answer only when the run is over.
    // "interrupted" tells such an end from a run that reached the time given.
    status = Status();
    EXPECT_FALSE(status["playing"].get<bool>());
    EXPECT_NE(status["lastRun"].get<std::string>().find("interrupted"), std::string::npos) << status.dump();
}

TEST_F(ServeTest, EachRunCountsItsOwnFrames)
{
    // "...; virtual simulator: 1000 frames played at ..." of each run alone
    // (a second of ANE20000 at 1000 Hz, and what the device's buffer held
    // when the run stopped), never the sum of the runs so far.
    const auto runFrames = [this]() -> long {
        // Plays one second, waits for the summary and returns the number of frames it names, or -1
        // when it names none. The checks are EXPECT_ because the lambda returns a value.
        auto reply = Post("/api/play", {{"source", "atlas:ANE20000"}, {"seconds", "1"}});
        EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : std::string("no answer"));
        JSON status;
        EXPECT_TRUE(WaitUntil([&] {
            status = Status();
            return !status["playing"].get<bool>() && !status["lastRun"].get<std::string>().empty();
        }));
        const std::string last = status["lastRun"].get<std::string>();
        const size_t at = last.find("virtual simulator: ");
        EXPECT_NE(at, std::string::npos) << last;
        // The mark is 19 characters long, so the number starts at at + 19. The device's own
        // counter must agree with the summary, which shows that it too starts anew with each run.
        EXPECT_EQ(status["device"]["simFramesPlayed"].get<long>(), std::atol(last.c_str() + at + 19)) << last;
        return at == std::string::npos ? -1 : std::atol(last.c_str() + at + 19);
    };
    for (int run = 1; run <= 2; ++run) {
        const long frames = runFrames();
        // A run is at least 1000 frames, one second at 1000 Hz. A counter that went on from the
        // first run would stand at 2000 or more after the second, which the upper bound turns
        // away.
        EXPECT_GE(frames, 1000) << "run " << run;
        EXPECT_LT(frames, 2000) << "run " << run;
    }
}

// ecg: loops itself: from the panel too it plays as long as asked, here 17 s
// at four times its speed (68 s of a 60-s rhythm), and at twice its gain.
TEST_F(ServeTest, ASourceThatLoopsItselfPlaysAsLongAsAskedAtTheGainAndSpeedAsked)
{
    auto reply = Post("/api/select", {{"source", "ecg:60:1"}});
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : std::string("no answer"));
    // The speed of 100 is four times the usual 25 mm/s and the gain of 20 twice the usual 10
    // mm/mV. The seconds are those of playing: 17 s at four times the speed use up 68 s of the
    // source.
    reply = Post("/api/play", {{"source", "ecg:60:1"}, {"seconds", "17"}, {"gain", 20}, {"speed", 100}});
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : std::string("no answer"));
    // Lead II's R waves of 1 mV come at 2 mV.
    double highest = 0;
    FollowLive([&](const JSON& frame) {
        // The live frame's leads start with I, II and III, so index 1 is lead II. Following stops
        // at the first value of 1.9 mV or more, and the check below then bounds it from above as
        // well.
        highest = std::max(highest, frame[1].get<double>());
        return highest < 1.9;
    });
    EXPECT_NEAR(highest, 2.0, 0.1);
    JSON status;
    EXPECT_TRUE(WaitUntil([&] {
        status = Status();
        // Following ended at the first high R wave, so most of the 17 s may still lie ahead, hence
        // the doubled waiting time.
        return !status["playing"].get<bool>();
    }, 2 * kWaitMs));
    const std::string last = status["lastRun"].get<std::string>();
    EXPECT_NE(last.find("the time given was played"), std::string::npos) << last;
    EXPECT_NE(last.find("(asked 4000.0 Hz)"), std::string::npos) << last;
    // 17 s at 4000 Hz, four times the source's 1000 Hz, are 68000 frames. A source that stopped
    // after its 60 s would give 60000.
    EXPECT_GE(status["device"]["simFramesPlayed"].get<long>(), 17 * 4000) << last;
    EXPECT_EQ(status["lastFailure"], JSON()) << status.dump();
}

// The panel's Play adds an offset and a mains as pulx play does: a 1 mV sine
// around 1 mV on I and II, with III, derived, around 0; a mains the source's
// rate cannot carry is refused with the reason.
TEST_F(ServeTest, PlayAddsTheOffsetAndTheMainsAsked)
{
    auto reply = Post("/api/select", {{"source", "sine:5:1"}});
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : std::string("no answer"));
    // A mains reads frequency:amplitude. 600 Hz with more than two frames a period would need a
    // source rate above 1200 Hz.
    reply = Post("/api/play", {{"source", "sine:5:1"}, {"seconds", "3"}, {"mains", "600:0.1"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find("a mains of 600 Hz needs more than two frames a period"), std::string::npos)
        << reply->body;
    reply = Post("/api/play", {{"source", "sine:5:1"}, {"seconds", "3"}, {"dc_offset", 1}, {"mains", "50:0.02"}});
    ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : std::string("no answer"));
    // Starting values outside the signal's range, so the first frame replaces low and high.
    double low = 10, high = -10, third = 0;
    size_t frames = 0;
    FollowLive([&](const JSON& frame) {
        low = std::min(low, frame[1].get<double>());
        high = std::max(high, frame[1].get<double>());
        third = std::max(third, std::fabs(frame[2].get<double>()));
        // 500 frames at 250 a second are 2 s, ten periods of the 5 Hz sine, so its peaks are seen
        // several times. The run of 3 s leaves room for that.
        return ++frames < 500;
    });
    EXPECT_GE(frames, 500u);
    // A sine of 1 mV from peak to peak swings between -0.5 and 0.5 mV, which the offset of 1 mV
    // moves to 0.5 and 1.5. The mains of 0.02 mV shifts the extremes a little, hence the
    // tolerance.
    EXPECT_NEAR(low, 0.5, 0.02);
    EXPECT_NEAR(high, 1.5, 0.02);
    EXPECT_LT(third, 1e-9) << "III = II - I carries neither";
    Post("/api/stop", JSON::object());
}

// A sequence plays only what the library holds, and its reports are served
// from the panel's reports folder, kept for the next panel.
TEST_F(ServeTest, SequencesPlayLibraryFilesOnlyAndServeTheirReports)
{
    // A plan in TOML with two steps of one second each. The first plays the source given, the
    // second is the same in each plan and needs no file, so a refusal comes from the first.
    const auto plan = [](const std::string& source) {
        return "name = \"Upload\"\n[[step]]\nsource = \"" + source + "\"\nseconds = 1\n"
               "[[step]]\nsource = \"atlas:CAL20000\"\nseconds = 1\n";
    };
    // A plan names files by path, not as file:0:..., so the library rule has to hold on this way
    // in as well. The last path begins with the records folder as text but leaves it through its
    // "..".
    for (const std::string& outside : {m_Outside + "/100.hea", m_Records + "/linked.hea",
                                       m_Records + "/mit/escape.hea", m_Records + "/mit/../../outside/100.hea"}) {
        auto reply = Post("/api/sequence", {{"name", "upload.toml"}, {"text", plan(outside)}});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << outside;
        EXPECT_NE(reply->body.find("no record of the panel's --records folders"), std::string::npos) << reply->body;
    }
    // The other form of the request: a plan the panel should already have, asked for by its name
    // instead of being sent along.
    auto reply = Post("/api/sequence", {{"plan", "nope.toml"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find("no plan 'nope.toml'"), std::string::npos) << reply->body;

    reply = Post("/api/sequence", {{"name", "upload.toml"}, {"text", plan(m_Records + "/mit/100.hea")}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    JSON sequence;
    WaitUntil([&] {
        sequence = Status()["sequence"];
        return !sequence["running"].get<bool>();
    }, 2 * kWaitMs);
    ASSERT_FALSE(sequence["running"].get<bool>());
    EXPECT_TRUE(sequence["passed"].get<bool>()) << sequence.dump();
    // The reports folder was empty, so the first sequence gets number 1.
    ASSERT_EQ(sequence["report"], "/reports/1/report.html");
    auto report = m_pClient->Get("/reports/1/report.html");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    EXPECT_NE(report->body.find("CAL20000"), std::string::npos);
    report = m_pClient->Get("/reports/1/report.json");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    EXPECT_EQ(JSON::parse(report->body)["steps"].size(), 2u);
    // A number without a report, a way up out of the reports, further path parts behind a file's
    // name, and a number that is none: each is simply not found.
    for (const char* path : {"/reports/2/report.html", "/reports/1/../../runs/1/report.html",
                             "/reports/1/report.html/../../../etc/passwd", "/reports/x/report.html"}) {
        report = m_pClient->Get(path);
        ASSERT_TRUE(report) << path;
        EXPECT_EQ(report->status, 404) << path;
    }

    // The reports outlive the panel: the next one lists and serves them, and
    // numbers its own runs after them.
    StartPanel();
    auto kept = m_pClient->Get("/api/reports");
    ASSERT_TRUE(kept);
    const JSON listing = JSON::parse(kept->body);
    EXPECT_EQ(listing["folder"], m_Dir.File("reports"));
    ASSERT_EQ(listing["reports"].size(), 1u) << listing.dump();
    EXPECT_EQ(listing["reports"][0]["number"], 1);
    EXPECT_EQ(listing["reports"][0]["plan"], "Upload");
    EXPECT_TRUE(listing["reports"][0]["passed"].get<bool>());
    EXPECT_EQ(listing["reports"][0]["report"], "/reports/1/report.html");
    EXPECT_EQ(listing["reports"][0]["pdf"], "/reports/1/report.pdf");
    report = m_pClient->Get("/reports/1/report.html");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    report = m_pClient->Get("/reports/1/report.pdf");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    EXPECT_EQ(report->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(report->body.compare(0, 5, "%PDF-"), 0);
    // The new panel has a new token, which Post() takes from the fixture. The upload bears the
    // same name as before, yet it must get number 2 and not take the place of the kept report.
    reply = Post("/api/sequence", {{"name", "upload.toml"}, {"text", plan("atlas:CAL20000")}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    WaitUntil([&] {
        sequence = Status()["sequence"];
        return !sequence["running"].get<bool>();
    }, 2 * kWaitMs);
    EXPECT_EQ(sequence["report"], "/reports/2/report.html") << sequence.dump();
}

// A TCP connection to the panel that sends what a test gives it, as slowly as
// the test likes; its socket is closed when the object goes.
class CRawConnection {
public:
    // A plain socket, because the HTTP client offers no way to leave a request unfinished. A
    // failed connect leaves m_Socket at -1: IsOpen() is then false, Send() fails and the
    // destructor closes nothing.
    explicit CRawConnection(int port) : m_Socket(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_Socket >= 0 && connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_Socket);
            m_Socket = -1;
        }
    }
    ~CRawConnection()
    {
        if (m_Socket >= 0) {
            close(m_Socket);
        }
    }
    // A copy would close the same descriptor a second time, and by then its number might belong to
    // another connection.
    CRawConnection(const CRawConnection&) = delete;
    CRawConnection& operator=(const CRawConnection&) = delete;

    bool IsOpen() const { return m_Socket >= 0; }
    bool Send(const std::string& bytes) const
    {
        // MSG_NOSIGNAL matters here, as these tests expect the panel to close connections: without
        // it a send to a closed one would raise SIGPIPE and end the test process. A partly sent
        // text counts as a failure.
        return send(m_Socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Takes in what has come without waiting; true once the panel has closed
    // the connection (its end read, or a reset).
    bool ClosedByPanel()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(m_Socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_Received.append(buffer, size_t(n));
                continue;
            }
            // 0 is an orderly close. EAGAIN and EWOULDBLOCK say that nothing has come yet, and an
            // interrupted call tells nothing, so all three leave the connection open. Another
            // error, such as a reset, counts as closed.
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }
    // What has come so far, once its headers are in or the panel has closed
    // the connection.
    std::string Answer()
    {
        // ClosedByPanel() comes first because it is what reads the bytes the search then looks
        // through. The body may still be on its way when this returns, so a caller that needs it
        // waits for the close.
        WaitUntil([this] { return ClosedByPanel() || m_Received.find("\r\n\r\n") != std::string::npos; });
        return m_Received;
    }

private:
    int m_Socket;
    std::string m_Received;
};

// The answer's beginning to one request on a connection of its own.
std::string AskOnce(int port, const std::string& request)
{
    CRawConnection connection(port);
    // The connection closes on return, so an event stream opened this way gives its place back. An
    // empty text means that the request could not be sent.
    return connection.Send(request) ? connection.Answer() : "";
}

// 100 connections that send nothing and 50 that send a request's headers a
// byte a second (and never finish them) hold none of the threads that answer
// commands: status and stop are answered meanwhile, and the panel cuts each
// of the slow ones itself a few seconds in and each idle one after a second.
TEST_F(ServeTest, SlowAndIdleConnectionsLeaveStatusAndStopAnswering)
{
    // A looping run, so that stop has something to end while the connections below weigh on the
    // panel.
    auto reply = Post("/api/play", {{"source", "atlas:CAL20000"}, {"loop", true}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const int port = m_pServer->Port();
    std::vector<std::unique_ptr<CRawConnection>> idle, slow;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<CRawConnection>(port));
        ASSERT_TRUE(idle.back()->IsOpen());
    }
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<CRawConnection>(port));
        ASSERT_TRUE(slow.back()->IsOpen());
    }
    // The headers' first 40 bytes, a byte a second: 40 s unless cut.
    const std::string header = "GET /api/status HTTP/1.1\r\nHost: " + Host() + "\r\nX-Slow: aaaaaaaaaaaaaaaa";
    const size_t kBytes = 40;
    // Keeps substr(i, 1) below within the text. The request line takes 26 bytes, so byte 40 falls
    // within the Host line and the headers are never complete.
    ASSERT_GE(header.size(), kBytes);
    std::vector<size_t> cutAt(slow.size(), 0); // bytes sent before the panel cut it; 0 while open
    // The thread alone uses slow and cutAt until it is joined, which is why they need no lock.
    std::thread trickle([&] {
        for (size_t i = 0; i < kBytes; ++i) {
            bool open = false;
            for (size_t k = 0; k < slow.size(); ++k) {
                // Looks for the close before sending, because the first send after the other end
                // has closed can still succeed locally. A cut in round 0 is noted as 1, since 0
                // stands for open.
                if (cutAt[k] == 0 && (slow[k]->ClosedByPanel() || !slow[k]->Send(header.substr(i, 1)))) {
                    cutAt[k] = std::max<size_t>(i, 1);
                }
                open = open || cutAt[k] == 0;
            }
            if (!open) {
                return;
            }
            // The slow client's pace, a byte a second: the panel's 5-s
            // header deadline cuts it; the checks below allow 2 to 40 bytes.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });

    // A new client, so its connection has to be accepted while the 150 others are there.
    httplib::Client fresh("127.0.0.1", port);
    fresh.set_read_timeout(20, 0);
    auto status = fresh.Get("/api/status");
    auto stopped = fresh.Post("/api/stop", PageHeaders(), "{}", "application/json");
    // Joined before the first ASSERT_ that follows: a fatal failure returns from the test, and
    // destroying a thread still joinable would end the whole process.
    trickle.join();

    ASSERT_TRUE(status) << "no status under load";
    EXPECT_EQ(status->status, 200);
    ASSERT_TRUE(stopped) << "no stop under load";
    EXPECT_EQ(stopped->status, 200) << stopped->body;
    // Stop's own answer carries the status, so the end of the run can be checked without another
    // request.
    EXPECT_FALSE(JSON::parse(stopped->body)["playing"].get<bool>());
    // The slow ones were held a while, not refused, and each cut before its
    // 40 bytes.
    EXPECT_GE(*std::min_element(cutAt.begin(), cutAt.end()), 2u);
    for (size_t k = 0; k < slow.size(); ++k) {
        EXPECT_GT(cutAt[k], 0u) << "slow connection " << k << " was never cut";
    }
    EXPECT_TRUE(WaitUntil([&] {
        return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->ClosedByPanel(); });
    })) << "idle connections stay open";
}

// At most 32 event streams: the next gets a 503 with the reason while the
// commands are still answered, and a stream's place is free again once its
// page goes.
TEST_F(ServeTest, EventStreamsAreBoundedAndLeaveCommandsAnswering)
{
    const std::string ask = "GET /api/events HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
    std::vector<std::unique_ptr<CRawConnection>> streams;
    for (int i = 0; i < 32; ++i) {
        streams.push_back(std::make_unique<CRawConnection>(m_pServer->Port()));
        ASSERT_TRUE(streams.back()->Send(ask));
        // Waiting for each answer means that the panel has taken in a stream before the next one
        // asks. rfind(text, 0) == 0 tests whether the answer begins with the text, as only
        // position 0 is tried.
        ASSERT_EQ(streams.back()->Answer().rfind("HTTP/1.1 200", 0), 0u) << "stream " << i;
    }
    CRawConnection beyond(m_pServer->Port());
    ASSERT_TRUE(beyond.Send(ask));
    const std::string refused = beyond.Answer();
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    // Answer() returns once the headers are in, and the reason stands in the body. After the close
    // the whole reply has been read, and the next Answer() gives it in full.
    WaitUntil([&] { return beyond.ClosedByPanel(); });
    EXPECT_NE(beyond.Answer().find("the panel has 32 event streams open"), std::string::npos) << beyond.Answer();
    EXPECT_TRUE(Status()["device"]["connected"].get<bool>());
    auto stopped = Post("/api/stop", JSON::object());
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200);

    // Closes one client socket. The panel may take a moment to notice, so the place is asked for
    // repeatedly; each failed try closes its own connection.
    streams.pop_back();
    std::string again;
    EXPECT_TRUE(WaitUntil([&] {
        again = AskOnce(m_pServer->Port(), ask);
        return again.rfind("HTTP/1.1 200", 0) == 0;
    })) << again;
}

// From one address at most 200 connections at once: the next is answered
// 503 with the reason, and once they close the panel answers again. The 200
// hold their place as a client would that sends a body slowly (15 s to come).
TEST_F(ServeTest, ConnectionsFromOneAddressAreCapped)
{
    std::string held = "POST /api/stop HTTP/1.1\r\nHost: " + Host() + "\r\n";
    for (const auto& header : PageHeaders()) {
        held += header.first + ": " + header.second + "\r\n";
    }
    // The headers are complete and carry the token, so the panel goes on to wait for the body. 100
    // bytes are promised and one is sent, which keeps the connection occupied.
    held += "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
    std::vector<std::unique_ptr<CRawConnection>> holding;
    for (int i = 0; i < 200; ++i) {
        holding.push_back(std::make_unique<CRawConnection>(m_pServer->Port()));
        ASSERT_TRUE(holding.back()->Send(held)) << "connection " << i;
    }
    const std::string ask = "GET /api/status HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
    std::string answer;
    EXPECT_TRUE(WaitUntil([&] {
        // A slow machine may take longer than a body's deadline to open the
        // 200: those the panel has cut by then hold their place again.
        for (auto& connection : holding) {
            if (connection->ClosedByPanel()) {
                connection = std::make_unique<CRawConnection>(m_pServer->Port());
                connection->Send(held);
            }
        }
        answer = AskOnce(m_pServer->Port(), ask);
        return answer.rfind("HTTP/1.1 503", 0) == 0;
    })) << answer;
    EXPECT_NE(answer.find("too many connections from 127.0.0.1: 200 are open"), std::string::npos) << answer;
    holding.clear();
    // The panel notices the closed connections only after a while, so the first answers may still
    // be a 503.
    EXPECT_TRUE(WaitUntil([&] {
        answer = AskOnce(m_pServer->Port(), ask);
        return answer.rfind("HTTP/1.1 200", 0) == 0;
    })) << answer;
}

TEST(WebRequest, HostOriginAndToken)
{
    const std::string token(64, 'a');
    struct CASE {
        WEB_REQUEST_ORIGIN Request;
        bool Changes;
        bool Taken;
    } const cases[] = {
        {{"127.0.0.1:8089", "", "", ""}, false, true},
        {{"localhost:8089", "", "", ""}, false, true},
        {{"[::1]:8089", "", "", ""}, false, true},
        {{"127.0.0.1:8089", "http://127.0.0.1:8089", "same-origin", token}, true, true},
        {{"127.0.0.1:8089", "", "", token}, true, true}, // a tool that is no browser
        {{"127.0.0.1:8090", "", "", ""}, false, false},
        {{"127.0.0.1", "", "", ""}, false, false},
        {{"pulx.example:8089", "", "", ""}, false, false},
        {{"127.0.0.1.example:8089", "", "", ""}, false, false},
        {{"[::1", "", "", ""}, false, false},
        {{"", "", "", token}, true, false},
        {{"127.0.0.1:8089", "http://localhost:8089", "", token}, true, false},
        {{"127.0.0.1:8089", "null", "", token}, true, false},
        {{"127.0.0.1:8089", "", "none", token}, true, false},
        {{"127.0.0.1:8089", "", "", token.substr(1)}, true, false},
        {{"127.0.0.1:8089", "", "", ""}, true, false},
    };
    for (const CASE& c : cases) {
        // An empty problem means that the request is taken. Which reason is given is left to the
        // test that asks the real panel.
        EXPECT_EQ(WebRequestProblem(c.Request, 8089, token, c.Changes).empty(), c.Taken)
            << c.Request.Host << " " << c.Request.Origin << " " << c.Request.FetchSite;
    }
}

TEST(WebRequest, RecordPlacesAndFolders)
{
    // Starts at a value that is not the expected 2, so the check below proves that the parser has
    // written it.
    size_t folder = 9;
    std::string relative, error;
    EXPECT_TRUE(ParseRecordPlace("file:2:a/b/100.hea", folder, relative, error));
    EXPECT_EQ(folder, 2u);
    EXPECT_EQ(relative, "a/b/100.hea");
    EXPECT_EQ(RecordPlaceText(2, "a/b/100.hea"), "file:2:a/b/100.hea");
    // In turn: an empty path, a folder number that is missing, no number or too long, a path from
    // the root, an empty part, parts of dots, a backslash, another kind of source and no path at
    // all.
    for (const char* bad : {"file:2:", "file::a", "file:x:a", "file:1234:a", "file:0:/a", "file:0:a//b",
                            "file:0:a/../b", "file:0:..", "file:0:a/.", "file:0:a\\b", "atlas:ANE20000", "file:0"}) {
        EXPECT_FALSE(ParseRecordPlace(bad, folder, relative, error)) << bad;
    }
    // The length is given because a string made from the bare literal would end at the zero byte
    // and hold "file:0:a", which is a valid place.
    EXPECT_FALSE(ParseRecordPlace(std::string("file:0:a\0b", 11), folder, relative, error));
    EXPECT_TRUE(IsBelowFolder("/data/rec", "/data/rec/a.hea"));
    EXPECT_FALSE(IsBelowFolder("/data/rec", "/data/rec"));
    // The folder's text is a prefix of this path, yet records is a different folder: the
    // comparison has to end at a whole path part. The root, tested below, already ends in its
    // slash.
    EXPECT_FALSE(IsBelowFolder("/data/rec", "/data/records/a.hea"));
    EXPECT_FALSE(IsBelowFolder("/data/rec", "/data/re"));
    EXPECT_FALSE(IsBelowFolder("", "/a"));
    EXPECT_TRUE(IsBelowFolder("/", "/a"));
    EXPECT_TRUE(IsPlainPlanName("calibration.toml"));
    // A plan's name is a single file name ending in .toml, with something before the ending, no
    // leading dot, no slash and no space.
    for (const char* bad : {".toml", ".hidden.toml", "a/b.toml", "a.txt", "..toml", "a b.toml"}) {
        EXPECT_FALSE(IsPlainPlanName(bad)) << bad;
    }
}

TEST(WebRequest, PlayBodies)
{
    WEB_PLAY_REQUEST request;
    std::string error;
    // Covers what a body may vary: start as a number is taken over as the text "2", the empty map
    // is dropped, and the unknown key is ignored.
    ASSERT_TRUE(ParseWebPlayRequest(R"({"source":"atlas:CAL20000","start":2,"seconds":"1:30","loop":true,)"
                                    R"("noise":"BL","maps":["0=II",""],"other":[1,2]})",
                                    request, error))
        << error;
    EXPECT_EQ(request.Source, "atlas:CAL20000");
    EXPECT_EQ(request.Start, "2");
    EXPECT_EQ(request.Seconds, "1:30");
    EXPECT_TRUE(request.Loop);
    EXPECT_EQ(request.Noise, "BL");
    EXPECT_EQ(request.Maps, std::vector<std::string>{"0=II"});
    // The same request object is filled again. The start left empty becomes "0", and Seconds must
    // not keep the "1:30" of the body before.
    ASSERT_TRUE(ParseWebPlayRequest(R"({"source":"sine:5:1","start":""})", request, error));
    EXPECT_EQ(request.Start, "0");
    EXPECT_TRUE(request.Seconds.empty());
    // One byte over the limit for a text.
    const std::string longText = "{\"source\":\"" + std::string(kMaxWebTextBytes + 1, 'a') + "\"}";
    // One map written out and kMaxWebMaps more from the lambda, so one too many. The blanks are
    // only JSON whitespace.
    const std::string manyMaps = "{\"source\":\"a\",\"maps\":[" + std::string(kMaxWebMaps * 4, ' ') + "\"0=II\"" +
                                 [] {
                                     std::string more;
                                     for (size_t i = 0; i < kMaxWebMaps; ++i) {
                                         more += ",\"0=II\"";
                                     }
                                     return more;
                                 }() + "]}";
    for (const std::string& bad : {std::string("{}"), std::string("null"), std::string("{\"source\":\"\"}"),
                                   std::string("{\"source\":[]}"), std::string("{\"source\":\"a\",\"start\":true}"),
                                   std::string("{\"source\":\"a\",\"maps\":[1]}"), longText, manyMaps}) {
        EXPECT_FALSE(ParseWebPlayRequest(bad, request, error)) << bad.substr(0, 80);
    }
    WEB_SWITCHES switches;
    ASSERT_TRUE(ParseWebSwitches(R"({"noise":false})", switches, error));
    // HasNoise tells that the key was sent, not that it is on, so switching the noise off differs
    // from leaving it as it is. A body with neither switch would change nothing and is refused.
    EXPECT_TRUE(switches.HasNoise);
    EXPECT_FALSE(switches.HasLoop);
    EXPECT_FALSE(ParseWebSwitches("{}", switches, error));
    WEB_SEQUENCE_REQUEST sequence;
    // A sequence is given either by the name of a plan or as a name with its text; a body with
    // both is refused, as it would leave open which one to play. The name sent along must be a
    // plain plan name too.
    EXPECT_TRUE(ParseWebSequenceRequest(R"({"plan":"calibration.toml"})", sequence, error));
    EXPECT_TRUE(ParseWebSequenceRequest(R"({"name":"mine.toml","text":"[[step]]"})", sequence, error));
    EXPECT_FALSE(ParseWebSequenceRequest(R"({"name":"../mine.toml","text":"[[step]]"})", sequence, error));
    EXPECT_FALSE(ParseWebSequenceRequest(R"({"plan":"a.toml","name":"b.toml","text":"x"})", sequence, error));
}

} // namespace

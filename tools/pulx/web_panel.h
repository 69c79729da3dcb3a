// The web panel of `pulx serve`: an HTTP server (cpp-httplib) on one address
// that shows the device, the record library (the atlas and the records below
// the --records folders), a preview of a source on ECG paper and the live
// twelve leads of what plays, and plays, stops and runs test sequences on the
// device for the page it serves (its HTML, CSS and JavaScript are built into
// the program: g_WebAssets).
//
// Safety: every request must name this server as its Host (an IP address or
// localhost with its port); every request that changes anything (POST, and
// the preview, which loads its source) must carry the per-run token written
// into the page and come from the page's own origin (web_request.h); bodies
// are at most kMaxWebBodyBytes; records are opened only when their real path
// (links resolved) and the real paths of the signal files a WFDB header
// names lie below the real path of a --records folder.
//
// Threads: the server's pool runs the handlers; one lock keeps the library
// work (loads, previews, starting and stopping a run) to one request at a
// time; a play thread follows each run (PlayWaveform); the live reports come
// on the library's dispatcher thread into a ring that each page's event
// stream reads. Every page sees the one state of the process.
#pragma once

#include "connection.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A file of the page, built in by tools/pulx/web/embed.cmake.
struct WEB_ASSET {
    const char* Name;        // "index.html"
    const char* ContentType; // "text/html; charset=utf-8"
    const unsigned char* Data;
    size_t Size;
};
extern const WEB_ASSET g_WebAssets[];
extern const size_t g_nWebAssetCount;

struct WEB_PANEL_OPTIONS {
    std::string Host = "127.0.0.1";         // address to listen on
    int Port = 8089;                        // 0: any free port
    std::vector<std::string> RecordFolders; // --records, in order
    std::vector<std::string> PlanFolders;   // where listed plans are found
    std::string ReportsFolder;              // sequence reports, one numbered folder a run; kept
    CONNECT_OPTIONS Connect;
};

class CWebPanelState;

class CWebPanel {
public:
    CWebPanel();
    ~CWebPanel();
    CWebPanel(const CWebPanel&) = delete;
    CWebPanel& operator=(const CWebPanel&) = delete;

    // Makes the token, lists the library, connects the device (--sim: at
    // once; a real one: tried in the background until it answers) and binds
    // the address. false with a one-line reason.
    bool Open(const WEB_PANEL_OPTIONS& options, std::string& error);
    // The port bound (the one given, or the one the system chose for 0).
    int Port() const;
    // "http://127.0.0.1:8089/"
    std::string Address() const;
    // Serves until Stop; false when the server failed.
    bool Run();
    // Ends Run from any thread (a signal watcher): stops the output, ends
    // the event streams and the server.
    void Stop();

private:
    std::unique_ptr<CWebPanelState> m_pState;
};

// What the web panel of `pulx serve` reads from a browser: the JSON bodies of
// its requests, the places of library records, and the checks that keep
// another web site from reading the page or driving the device. Pure text
// work: nothing here touches files, the library or the device, keeps state,
// or throws; every function may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Largest body a request may carry (a play request, an uploaded plan); a
// longer one is refused (413) before it is read.
constexpr size_t kMaxWebBodyBytes = 64 * 1024;

// POST /api/play: {"source": "atlas:ANE20000" | "file:FOLDER:PATH" | a
// generator ("sine:5:1"), "start": TIME, "seconds": TIME (may be empty: no
// limit), "loop": bool, "noise": NOISE name or "", "maps": ["SIGNAL=LEAD",
// ...], "gain": mm/mV, "speed": mm/s, "dc_offset": mV, "mains": "HZ:MV" or ""
// (none)}. Only "source" is required.
struct WEB_PLAY_REQUEST {
    std::string Source;
    std::string Start = "0";
    std::string Seconds;
    bool Loop = false;
    std::string Noise;
    std::vector<std::string> Maps;
    double Gain = 10.0;  // mm/mV, as pulx play --gain
    double Speed = 25.0; // mm/s, as pulx play --speed
    double DcOffset = 0; // mV, as pulx play --dc-offset
    std::string Mains;   // HZ:MV as pulx play --mains; empty: none
};

// POST /api/switches: {"loop": bool, "noise": bool}, either or both; they act
// at once, also while a waveform plays.
struct WEB_SWITCHES {
    bool HasLoop = false;
    bool Loop = false;
    bool HasNoise = false;
    bool Noise = false;
};

// POST /api/sequence: {"plan": NAME} (a listed plan) or {"name": FILE NAME,
// "text": TOML} (an uploaded one).
struct WEB_SEQUENCE_REQUEST {
    std::string Plan;
    std::string UploadName;
    std::string UploadText;
};

// Each parses a body; false with a one-line reason ("the body is no JSON
// object", "'loop' must be true or false", "'source' is missing") for a body
// that is no JSON object, lacks what it needs, has a member of the wrong type
// or a text too long (kMaxWebTextBytes); members it does not know are
// ignored.
constexpr size_t kMaxWebTextBytes = 4096;
constexpr size_t kMaxWebMaps = 16;
bool ParseWebPlayRequest(const std::string& body, WEB_PLAY_REQUEST& request, std::string& error);
bool ParseWebSwitches(const std::string& body, WEB_SWITCHES& switches, std::string& error);
bool ParseWebSequenceRequest(const std::string& body, WEB_SEQUENCE_REQUEST& request, std::string& error);

// A record of the library named by the folder it was found in (the index of
// its --records option) and its path below that folder: "file:0:mitdb/100.hea".
// false with a reason when the text is not of that form, or the path is
// absolute, empty, holds a NUL, a backslash or a ".." or "." component.
// (The panel also checks the real path of what it opens: see web_panel.h.)
bool ParseRecordPlace(const std::string& text, size_t& folder, std::string& relative, std::string& error);
std::string RecordPlaceText(size_t folder, const std::string& relative);

// The file name of an uploaded plan: letters, digits, '-', '_' and '.', not
// starting with '.', ending ".toml", at most 64 characters.
bool IsPlainPlanName(const std::string& name);

// Whether path (canonical: absolute, no "." or ".." components, no links)
// lies below the canonical folder root, itself excluded.
bool IsBelowFolder(const std::string& root, const std::string& path);

// The headers of a request that say where it comes from.
struct WEB_REQUEST_ORIGIN {
    std::string Host;      // Host header
    std::string Origin;    // Origin header; empty when absent
    std::string FetchSite; // Sec-Fetch-Site header; empty when absent
    std::string Token;     // X-Pulx-Token header; empty when absent
};

// Why the panel refuses a request, empty when it takes it. Every request
// needs a Host of this server: an IP address or "localhost" with the port it
// listens on (a name that only resolves to this machine, as a rebinding
// attack uses, is refused). A request that changes state also needs the
// per-run token, an Origin (when sent) of "http://" and that Host, and a
// Sec-Fetch-Site (when sent) of "same-origin".
std::string WebRequestProblem(const WEB_REQUEST_ORIGIN& request, int port, const std::string& token,
                              bool changesState);

// Equality of two secrets in a time that depends only on their lengths.
bool SameSecret(const std::string& a, const std::string& b);

/*
 * Turns the text a browser sends into checked structs and decides whether a request is taken at
 * all. The member readers near the top share one convention, which the three body parsers chain
 * on: absent or null keeps the default, a wrong type stops with a reason in error. Record places
 * go through ParseRecordPlace, which checks the text form only, while IsBelowFolder compares two
 * paths that the caller has already made canonical. WebRequestProblem stands apart from the
 * parsers and looks only at headers, the port and the token. A failed parse can leave its output
 * partly filled, so callers must use the result only after true.
 */
#include "web_request.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

using JSON = nlohmann::json;

// Parses body as a JSON object, without exceptions; false with the reason.
bool ParseObject(const std::string& body, JSON& object, std::string& error)
{
    // With exceptions switched off, a syntax error comes back as a discarded value. The object
    // test is still needed, since a body such as [1] is valid JSON but has no named members.
    object = JSON::parse(body, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        error = "the body is no JSON object";
        return false;
    }
    return true;
}

// A text member; absent leaves value as it was.
bool TextMember(const JSON& object, const char* name, std::string& value, std::string& error)
{
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) {
        return true;
    }
    // The type must be settled before get_ref, which throws on a value that is no string.
    if (!member->is_string()) {
        error = std::string("'") + name + "' must be a text";
        return false;
    }
    const std::string& text = member->get_ref<const std::string&>();
    // Counts bytes of UTF-8, not characters, so a text with accents reaches the limit sooner.
    if (text.size() > kMaxWebTextBytes) {
        error = std::string("'") + name + "' is too long";
        return false;
    }
    value = text;
    return true;
}

// Reads a true/false member and also reports that it was there, so a caller can tell an explicit
// false from no member. present is only ever set to true, so the caller must start it at false.
bool FlagMember(const JSON& object, const char* name, bool& present, bool& value, std::string& error)
{
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) {
        return true;
    }
    if (!member->is_boolean()) {
        error = std::string("'") + name + "' must be true or false";
        return false;
    }
    present = true;
    value = member->get<bool>();
    return true;
}

// A time member: a text ("1:30", "s200") or a number of seconds.
bool TimeMember(const JSON& object, const char* name, std::string& value, std::string& error)
{
    const auto member = object.find(name);
    if (member != object.end() && member->is_number()) {
        const double seconds = member->get<double>();
        char text[64];
        // 17 significant digits bring a double back unchanged when the text is read again: 90
        // becomes "90", 0.1 becomes "0.10000000000000001". The sign is not judged here, so -1
        // passes on as "-1".
        std::snprintf(text, sizeof text, "%.17g", seconds);
        value = text;
        return true;
    }
    return TextMember(object, name, value, error);
}

// A number member, left as it was when absent or null.
bool NumberMember(const JSON& object, const char* name, double& value, std::string& error)
{
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) {
        return true;
    }
    // Checks type and finiteness only; zero and negative values pass, so limits on gain, speed or
    // offset are up to the user of the request.
    if (!member->is_number() || !std::isfinite(member->get<double>())) {
        error = std::string("'") + name + "' must be a number";
        return false;
    }
    value = member->get<double>();
    return true;
}

// Takes one to three decimal digits. The length limit keeps the number at 999 or below, so
// converting it cannot overflow.
bool IsDigits(const std::string& text)
{
    if (text.empty() || text.size() > 3) {
        return false;
    }
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ParseWebPlayRequest(const std::string& body, WEB_PLAY_REQUEST& request, std::string& error)
{
    // Starts from the defaults, so a reused struct carries nothing over, and members absent from
    // the body end up with the values given in the header.
    request = WEB_PLAY_REQUEST();
    JSON object;
    bool present = false;
    // The chain stops at the first failure, so error holds the reason for the first bad member in
    // this order. present is a throwaway here: an absent loop and a false one mean the same for a
    // play request.
    if (!ParseObject(body, object, error) || !TextMember(object, "source", request.Source, error) ||
        !TimeMember(object, "start", request.Start, error) || !TimeMember(object, "seconds", request.Seconds, error) ||
        !FlagMember(object, "loop", present, request.Loop, error) ||
        !TextMember(object, "noise", request.Noise, error) || !NumberMember(object, "gain", request.Gain, error) ||
        !NumberMember(object, "speed", request.Speed, error) ||
        !NumberMember(object, "dc_offset", request.DcOffset, error) || !TextMember(object, "mains", request.Mains, error)) {
        return false;
    }
    if (request.Source.empty()) {
        error = "'source' is missing";
        return false;
    }
    // An explicit "" overwrites the default, so it is put back here. Seconds stays empty on
    // purpose, as that means no limit.
    if (request.Start.empty()) {
        request.Start = "0";
    }
    const auto maps = object.find("maps");
    if (maps != object.end() && !maps->is_null()) {
        if (!maps->is_array() || maps->size() > kMaxWebMaps) {
            error = "'maps' must be a list of at most " + std::to_string(kMaxWebMaps) + " texts SIGNAL=LEAD";
            return false;
        }
        for (const JSON& map : *maps) {
            if (!map.is_string() || map.get_ref<const std::string&>().size() > kMaxWebTextBytes) {
                error = "'maps' must be a list of texts SIGNAL=LEAD";
                return false;
            }
            // Empty entries are dropped rather than refused, yet they have already counted towards
            // kMaxWebMaps.
            if (!map.get_ref<const std::string&>().empty()) {
                request.Maps.push_back(map.get<std::string>());
            }
        }
    }
    return true;
}

bool ParseWebSwitches(const std::string& body, WEB_SWITCHES& switches, std::string& error)
{
    switches = WEB_SWITCHES();
    JSON object;
    if (!ParseObject(body, object, error) || !FlagMember(object, "loop", switches.HasLoop, switches.Loop, error) ||
        !FlagMember(object, "noise", switches.HasNoise, switches.Noise, error)) {
        return false;
    }
    // Tests presence, not value: {"loop": false} is a valid request to switch looping off, while
    // {} asks for nothing and is refused.
    if (!switches.HasLoop && !switches.HasNoise) {
        error = "give 'loop' or 'noise'";
        return false;
    }
    return true;
}

bool ParseWebSequenceRequest(const std::string& body, WEB_SEQUENCE_REQUEST& request, std::string& error)
{
    request = WEB_SEQUENCE_REQUEST();
    JSON object;
    if (!ParseObject(body, object, error) || !TextMember(object, "plan", request.Plan, error) ||
        !TextMember(object, "name", request.UploadName, error)) {
        return false;
    }
    // Read without TextMember because a plan may be longer than kMaxWebTextBytes; its size is
    // bounded only by the limit on the whole body.
    const auto text = object.find("text");
    if (text != object.end() && !text->is_null()) {
        if (!text->is_string()) {
            error = "'text' must be a text";
            return false;
        }
        request.UploadText = text->get<std::string>();
    }
    // True when both are empty or both are filled, so exactly one of the two must be given.
    if (request.Plan.empty() == request.UploadText.empty()) {
        error = "give either 'plan' (a listed plan) or 'name' and 'text' (an uploaded one)";
        return false;
    }
    // The name matters only with an uploaded text; beside a listed plan it is ignored.
    if (!request.UploadText.empty() && !IsPlainPlanName(request.UploadName)) {
        error = "an uploaded plan's 'name' must be a plain file name ending in .toml";
        return false;
    }
    return true;
}

bool ParseRecordPlace(const std::string& text, size_t& folder, std::string& relative, std::string& error)
{
    static const std::string kPrefix = "file:";
    // Set in advance so that the early returns below share one reason; success clears it. The echo
    // is cut to 200 bytes to keep the message short.
    error = "'" + text.substr(0, 200) + "' names no record of the library (file:FOLDER:PATH)";
    if (text.compare(0, kPrefix.size(), kPrefix) != 0) {
        return false;
    }
    // The first colon after the prefix ends the folder number, so later colons belong to the path.
    // In "file:0:mitdb/100.hea" the search starts at 5 and finds 6, giving "0" and
    // "mitdb/100.hea".
    const size_t colon = text.find(':', kPrefix.size());
    if (colon == std::string::npos) {
        return false;
    }
    const std::string number = text.substr(kPrefix.size(), colon - kPrefix.size());
    if (!IsDigits(number)) {
        return false;
    }
    // The index is not compared with the number of folders; the caller must do that before using
    // it.
    folder = size_t(std::strtoul(number.c_str(), nullptr, 10));
    relative = text.substr(colon + 1);
    if (relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos ||
        relative.find('\\') != std::string::npos) {
        return false;
    }
    // Every component a plain name.
    size_t begin = 0;
    for (;;) {
        const size_t end = relative.find('/', begin);
        const std::string part = relative.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty part comes from a doubled or trailing slash, so "a//b" and "a/" are refused
        // along with "a/../b".
        if (part.empty() || part == "." || part == "..") {
            error = "'" + text.substr(0, 200) + "': a record's path is a plain path below its folder";
            return false;
        }
        if (end == std::string::npos) {
            break;
        }
        begin = end + 1;
    }
    error.clear();
    return true;
}

std::string RecordPlaceText(size_t folder, const std::string& relative)
{
    return "file:" + std::to_string(folder) + ":" + relative;
}

bool IsPlainPlanName(const std::string& name)
{
    static const std::string kExtension = ".toml";
    // The size test comes first: it refuses a bare ".toml" and keeps the subtraction in the
    // compare from wrapping below zero.
    if (name.size() <= kExtension.size() || name.size() > 64 || name[0] == '.' ||
        name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0) {
        return false;
    }
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

bool IsBelowFolder(const std::string& root, const std::string& path)
{
    // Requiring a longer path excludes the root itself and makes path[root.size()] below a valid
    // index.
    if (root.empty() || root[0] != '/' || path.size() <= root.size()) {
        return false;
    }
    // The general test would look for a second slash at index 1, so "/data" would fail under "/".
    if (root == "/") {
        return path[0] == '/';
    }
    // The slash after the prefix keeps sibling folders apart: with root "/rec", "/records/x"
    // matches the first four characters but has 'o' next, so it is not below.
    return path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

namespace {

// Host "127.0.0.1:8089", "[::1]:8089" or "localhost:8089": the port, and
// whether the name is an IP address or localhost.
bool HostIsThisServer(const std::string& host, int port)
{
    std::string name, portText;
    // An IPv6 address contains colons itself, so it must be in brackets for the port to be told
    // apart. "[::1]:8089" gives the name "::1" and the port text "8089".
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos || close + 1 >= host.size() || host[close + 1] != ':') {
            return false;
        }
        name = host.substr(1, close - 1);
        portText = host.substr(close + 2);
        for (const char c : name) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
                return false;
            }
        }
        if (name.empty()) {
            return false;
        }
    } else {
        const size_t colon = host.rfind(':');
        if (colon == std::string::npos) {
            return false;
        }
        name = host.substr(0, colon);
        portText = host.substr(colon + 1);
        bool dotted = !name.empty();
        int dots = 0;
        for (const char c : name) {
            dots += c == '.';
            dotted = dotted && (std::isdigit(static_cast<unsigned char>(c)) || c == '.');
        }
        // Digits with exactly three dots, or localhost; other names are refused even if they
        // resolve to this machine.
        if (!(dotted && dots == 3) && name != "localhost") {
            return false;
        }
    }
    // At most five digits, so atoi stays within int.
    if (portText.empty() || portText.size() > 5) {
        return false;
    }
    for (const char c : portText) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return std::atoi(portText.c_str()) == port;
}

} // namespace

std::string WebRequestProblem(const WEB_REQUEST_ORIGIN& request, int port, const std::string& token,
                              bool changesState)
{
    // Checked first and for reads too; the Origin test below relies on it, because it compares
    // against this Host.
    if (!HostIsThisServer(request.Host, port)) {
        return "the request names another host ('" + request.Host.substr(0, 100) +
               "'): open the panel by its address, http://127.0.0.1:" + std::to_string(port) + "/";
    }
    if (!changesState) {
        return std::string();
    }
    // A browser that sends no such header is not refused for it; the token is still required.
    if (!request.FetchSite.empty() && request.FetchSite != "same-origin") {
        return "a request from another site (" + request.FetchSite.substr(0, 40) + ") cannot change anything";
    }
    if (!request.Origin.empty() && request.Origin != "http://" + request.Host) {
        return "a request from another origin ('" + request.Origin.substr(0, 100) + "') cannot change anything";
    }
    // Besides giving a clearer reason, this keeps an empty token from ever matching, since
    // SameSecret finds two empty texts equal.
    if (request.Token.empty()) {
        return "the request carries no token: reload the panel's page";
    }
    if (!SameSecret(request.Token, token)) {
        return "the request's token is not this panel's: reload the panel's page";
    }
    return std::string();
}

bool SameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Collects every differing bit instead of stopping at the first mismatch, so the time does
        // not show how many leading characters were right. "ab" against "ac" leaves 0x62 ^ 0x63 =
        // 1, hence unequal.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Fuzz target: what the web panel of pulx serve reads from a browser, on the
// same bytes: the JSON bodies of its requests, a record's place in the
// library, an uploaded plan's name, and the Host, Origin, Sec-Fetch-Site and
// token headers (the bytes cut into four at NULs).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "web_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    WEB_PLAY_REQUEST play;
    if (ParseWebPlayRequest(text, play, error)) {
        if (play.Source.empty() || play.Source.size() > kMaxWebTextBytes || play.Maps.size() > kMaxWebMaps ||
            play.Mains.size() > kMaxWebTextBytes || !std::isfinite(play.DcOffset)) {
            __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap(); // a refusal gives its reason
    }
    WEB_SWITCHES switches;
    if (!ParseWebSwitches(text, switches, error) && error.empty()) {
        __builtin_trap();
    }
    WEB_SEQUENCE_REQUEST sequence;
    if (ParseWebSequenceRequest(text, sequence, error)) {
        if (sequence.Plan.empty() == sequence.UploadText.empty()) {
            __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    size_t folder = 0;
    std::string relative;
    if (ParseRecordPlace(text, folder, relative, error)) {
        // A place never climbs out of its folder nor starts at the root.
        if (relative.empty() || relative[0] == '/' || ("/" + relative + "/").find("/../") != std::string::npos ||
            RecordPlaceText(folder, relative).size() > text.size()) {
            __builtin_trap();
        }
    }
    (void)IsPlainPlanName(text);
    WEB_REQUEST_ORIGIN origin;
    std::string* parts[] = {&origin.Host, &origin.Origin, &origin.FetchSite, &origin.Token};
    size_t part = 0;
    for (const char c : text) {
        if (c == '\0' && part < 3) {
            ++part;
        } else {
            parts[part]->push_back(c);
        }
    }
    const std::string token(64, 'a');
    const bool taken = WebRequestProblem(origin, 8089, token, true).empty();
    if (taken && !SameSecret(origin.Token, token)) {
        __builtin_trap(); // no change without the token
    }
    (void)WebRequestProblem(origin, 8089, token, false);
    (void)IsBelowFolder(origin.Host, origin.Origin);
    return 0;
}

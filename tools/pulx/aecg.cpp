/*
 * Converts between HL7 aECG XML text and an AECG_RECORDING in millivolts, in both directions. When
 * reading, ParseAecg hands the text to ParseDocument, which finds the sequences and passes each to
 * ReadTimeSequence or ReadLeadSequence by its code. The first failure fills error and ends the
 * parse, and ParseAecg then empties the recording, so callers never see half of one. When writing,
 * FormatAecg builds the tree from the root down through AppendSequence and AppendQuantity, in the
 * nesting the reader expects. The helpers share nothing but the nodes and references passed to
 * them.
 */
#include "aecg.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The element's name without a namespace prefix.
const char* LocalName(const pugi::xml_node& node)
{
    // The result points into the document's own storage, so use it only while the document is
    // alive. "hl7:series" gives "series"; a null node has an empty name and gives "".
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

// The type test comes first because processing instructions have names too. A null node is no
// element, so a failed lookup can be passed in and simply gives false.
bool IsNamed(const pugi::xml_node& node, const char* name)
{
    return node.type() == pugi::node_element && std::strcmp(LocalName(node), name) == 0;
}

// The first direct child element of that name, or a null node. Null nodes have no children and
// empty attributes, so lookups can be chained without a test at each step.
pugi::xml_node Child(const pugi::xml_node& node, const char* name)
{
    for (pugi::xml_node child : node.children()) {
        if (IsNamed(child, name)) {
            return child;
        }
    }
    return pugi::xml_node();
}

// component/NAME children of node: the way aECG nests its parts.
std::vector<pugi::xml_node> Components(const pugi::xml_node& node, const char* name)
{
    std::vector<pugi::xml_node> parts;
    for (pugi::xml_node component : node.children()) {
        if (IsNamed(component, "component")) {
            // A component contributes at most its first part of this name and is skipped when it
            // has none. Document order is kept, which is what makes front() the first series or
            // set in ParseDocument.
            const pugi::xml_node part = Child(component, name);
            if (part) {
                parts.push_back(part);
            }
        }
    }
    return parts;
}

// The attribute "value" as a finite number; false when missing or not one.
bool NumberAttribute(const pugi::xml_node& node, double& value)
{
    const char* text = node.attribute("value").value();
    char* end = nullptr;
    // strtod sets errno but never clears it, so an old error would otherwise reject a good number.
    errno = 0;
    value = std::strtod(text, &end);
    // A missing attribute reads as "" and fails the first test. The test of *end refuses trailing
    // text such as "5 mV", and isfinite refuses "inf" and "nan", which strtod accepts. value is
    // overwritten even when the result is false.
    return *text != 0 && end != text && *end == 0 && errno == 0 && std::isfinite(value);
}

// Millivolts per unit of "V", "mV", "uV" (or "µV"); 0 for another unit.
double MillivoltsPerUnit(const std::string& unit)
{
    if (unit == "V") {
        return 1000.0;
    }
    if (unit == "mV") {
        return 1.0;
    }
    // The escaped bytes are the micro sign in UTF-8, the encoding pugixml hands out whatever the
    // document itself was stored in.
    if (unit == "uV" || unit == "\xc2\xb5V") {
        return 0.001;
    }
    return 0;
}

// Seconds per unit of a time increment: "s" or "ms"; 0 otherwise.
double SecondsPerUnit(const std::string& unit)
{
    return unit == "s" ? 1.0 : unit == "ms" ? 0.001 : 0;
}

// Turns the increment into samples per second: 2 with unit "ms" is 2 * 0.001 s, so rate becomes
// 500. rate is already written when the range check fails, so it means something only after true.
bool ReadTimeSequence(const pugi::xml_node& value, const std::string& code, double& rate, std::string& error)
{
    const pugi::xml_node increment = Child(value, "increment");
    double step = 0;
    if (!increment) {
        error = "time sequence " + code + " has no increment";
        return false;
    }
    const std::string unit = increment.attribute("unit").value();
    // Zero has to be refused here because the step becomes a divisor below.
    if (!NumberAttribute(increment, step) || !(step > 0)) {
        error = "time sequence " + code + ": the increment '" + increment.attribute("value").value() +
                "' is not a positive number";
        return false;
    }
    const double seconds = SecondsPerUnit(unit);
    if (seconds == 0) {
        error = "time sequence " + code + ": the increment's unit '" + unit + "' is not s or ms";
        return false;
    }
    rate = 1.0 / (step * seconds);
    if (!(rate >= 1 && rate <= 1e6)) {
        error = "time sequence " + code + ": an increment of " + increment.attribute("value").value() + " " + unit +
                " gives no sampling rate between 1 Hz and 1 MHz";
        return false;
    }
    return true;
}

// Reads one quantity of a lead and converts it to mV: 2.5 with unit "uV" gives 0.0025. The code
// serves only the error texts, and millivolts is left alone on failure.
bool ReadScaled(const pugi::xml_node& value, const char* name, const std::string& code, double& millivolts,
                std::string& error)
{
    const pugi::xml_node node = Child(value, name);
    double number = 0;
    if (!node || !NumberAttribute(node, number)) {
        error = "sequence " + code + ": the " + name + (node ? " is not a number" : " is missing");
        return false;
    }
    const std::string unit = node.attribute("unit").value();
    const double factor = MillivoltsPerUnit(unit);
    if (factor == 0) {
        error = "sequence " + code + ": the " + name + "'s unit '" + unit + "' is not V, mV or uV";
        return false;
    }
    millivolts = number * factor;
    return true;
}

// Each sample is origin + scale * digit, both already in mV: with origin 0 and a scale of 5 uV,
// the digits "10 -4" become 0.05 and -0.02. The caller must have set lead.Code, which the errors
// quote, and must pass empty Values, since samples are appended.
bool ReadLeadSequence(const pugi::xml_node& value, AECG_LEAD& lead, std::string& error)
{
    double origin = 0, scale = 0;
    if (!ReadScaled(value, "origin", lead.Code, origin, error) || !ReadScaled(value, "scale", lead.Code, scale, error)) {
        return false;
    }
    const pugi::xml_node digits = Child(value, "digits");
    if (!digits) {
        error = "sequence " + lead.Code + " has no digits";
        return false;
    }
    const char* at = digits.child_value();
    size_t index = 0;
    for (;;) {
        while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') {
            ++at;
        }
        if (*at == 0) {
            break;
        }
        const char* start = at;
        while (*at != 0 && *at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') {
            ++at;
        }
        // The word is copied so that it ends in a null: the test of *end can then refuse "12.5" or
        // "7x" as a whole, and the error can quote it.
        const std::string word(start, size_t(at - start));
        char* end = nullptr;
        errno = 0;
        const long long digit = std::strtoll(word.c_str(), &end, 10);
        // Counted before the checks, so that errors number the digits from 1.
        ++index;
        // errno catches a number too large for long long, which strtoll would otherwise clamp to
        // the limit.
        if (end == word.c_str() || *end != 0 || errno != 0) {
            std::string shown = word.substr(0, 20);
            error = "sequence " + lead.Code + ": digit " + std::to_string(index) + " '" + shown +
                    "' is not a whole number";
            return false;
        }
        const double value = origin + scale * double(digit);
        // Origin and scale are finite, but their combination with a large digit can still
        // overflow.
        if (!std::isfinite(value)) {
            error = "sequence " + lead.Code + ": digit " + std::to_string(index) + " scaled is no finite voltage";
            return false;
        }
        lead.Values.push_back(value);
    }
    // Reached when the digits element is there but holds nothing except white space.
    if (lead.Values.empty()) {
        error = "sequence " + lead.Code + " has no digits";
        return false;
    }
    return true;
}

// A sequence of the set, coded code, and its value of type: the value.
pugi::xml_node AppendSequence(pugi::xml_node& set, const char* code, const char* codeSystem, const char* type)
{
    // Every sequence gets a component of its own, the wrapping that Components looks for when
    // reading. The returned node is a handle into the same tree, so what the caller appends to it
    // lands in the document.
    pugi::xml_node sequence = set.append_child("component").append_child("sequence");
    pugi::xml_node coded = sequence.append_child("code");
    coded.append_attribute("code") = code;
    if (codeSystem != nullptr) {
        coded.append_attribute("codeSystem") = codeSystem;
    }
    pugi::xml_node value = sequence.append_child("value");
    // The xsi prefix is declared on the root element by FormatAecg.
    value.append_attribute("xsi:type") = type;
    return value;
}

void AppendQuantity(pugi::xml_node& value, const char* name, double number, const char* unit)
{
    char text[40];
    // Twelve significant digits keep a rate recoverable from its increment: 1/360 is written as
    // 0.00277777777778, which reads back as 360 to within a billionth.
    std::snprintf(text, sizeof text, "%.12g", number);
    pugi::xml_node node = value.append_child(name);
    node.append_attribute("value") = text;
    node.append_attribute("unit") = unit;
}

} // namespace

namespace {

// Fills recording as it goes and may leave it partly filled when it returns false; ParseAecg
// clears up after it.
bool ParseDocument(const char* text, size_t size, AECG_RECORDING& recording, std::string& error)
{
    // Owns all nodes used below, so no node may outlive this function; codes and samples are
    // copied out.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text, size, pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        error = std::string("not XML: ") + parsed.description() + " at byte " + std::to_string(parsed.offset);
        return false;
    }
    const pugi::xml_node root = document.document_element();
    if (!IsNamed(root, "AnnotatedECG")) {
        error = std::string("not an HL7 aECG document: the root element is '") + root.name() +
                "', not 'AnnotatedECG'";
        return false;
    }
    const std::vector<pugi::xml_node> series = Components(root, "series");
    if (series.empty()) {
        error = "the aECG document has no series";
        return false;
    }
    const std::vector<pugi::xml_node> sets = Components(series.front(), "sequenceSet");
    if (sets.empty()) {
        error = "the aECG document's first series has no sequence set";
        return false;
    }
    bool timed = false;
    // Sequences may come in any order, since reading a lead doesn't need the rate. That is why a
    // missing time sequence is reported only after the loop.
    for (const pugi::xml_node& sequence : Components(sets.front(), "sequence")) {
        const std::string code = Child(sequence, "code").attribute("code").value();
        const pugi::xml_node value = Child(sequence, "value");
        if (!value) {
            error = "sequence " + (code.empty() ? std::string("without a code") : code) + " has no value";
            return false;
        }
        // A code shorter than five characters, or an empty one, just compares unequal. Every
        // sequence without this prefix is read as a lead, so one in a unit other than volts fails
        // the whole document.
        if (code.compare(0, 5, "TIME_") == 0) {
            if (timed) {
                error = "the sequence set has two time sequences";
                return false;
            }
            if (!ReadTimeSequence(value, code, recording.SampleRate, error)) {
                return false;
            }
            timed = true;
            continue;
        }
        AECG_LEAD lead;
        lead.Code = code;
        if (!ReadLeadSequence(value, lead, error)) {
            return false;
        }
        // The first lead sets the length, so after success one sample index is valid in all leads.
        if (!recording.Leads.empty() && lead.Values.size() != recording.Leads.front().Values.size()) {
            error = "sequence " + code + " holds " + std::to_string(lead.Values.size()) + " samples, " +
                    recording.Leads.front().Code + " " + std::to_string(recording.Leads.front().Values.size());
            return false;
        }
        recording.Leads.push_back(std::move(lead));
    }
    if (!timed) {
        error = "the sequence set has no time sequence (TIME_ABSOLUTE or TIME_RELATIVE)";
        return false;
    }
    if (recording.Leads.empty()) {
        error = "the sequence set has no lead sequence";
        return false;
    }
    return true;
}

} // namespace

bool ParseAecg(const char* text, size_t size, AECG_RECORDING& recording, std::string& error)
{
    // Leads are appended, so those of an earlier parse would otherwise stay in front and set the
    // expected length.
    recording = AECG_RECORDING();
    if (!ParseDocument(text, size, recording, error)) {
        recording = AECG_RECORDING();
        return false;
    }
    return true;
}

// Both SampleRate and unitsPerMillivolt are divisors here and must be positive. With 200 units per
// mV the scale is 1000 / 200 = 5 uV, and 1.234 mV becomes 246.8, rounded to digit 247, which reads
// back as 1.235 mV. Rounding thus costs at most half a digit.
std::string FormatAecg(const AECG_RECORDING& recording, double unitsPerMillivolt)
{
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("AnnotatedECG");
    root.append_attribute("xmlns") = "urn:hl7-org:v3";
    root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    root.append_child("code").append_attribute("code") = "93000";
    pugi::xml_node series = root.append_child("component").append_child("series");
    pugi::xml_node seriesCode = series.append_child("code");
    seriesCode.append_attribute("code") = "RHYTHM";
    seriesCode.append_attribute("codeSystem") = "2.16.840.1.113883.5.4";
    pugi::xml_node set = series.append_child("component").append_child("sequenceSet");

    pugi::xml_node time = AppendSequence(set, "TIME_RELATIVE", nullptr, "GLIST_PQ");
    AppendQuantity(time, "head", 0, "s");
    AppendQuantity(time, "increment", 1.0 / recording.SampleRate, "s");

    const double microvoltsPerDigit = 1000.0 / unitsPerMillivolt;
    for (const AECG_LEAD& lead : recording.Leads) {
        pugi::xml_node value = AppendSequence(set, lead.Code.c_str(), "2.16.840.1.113883.6.24", "SLIST_PQ");
        AppendQuantity(value, "origin", 0, "uV");
        AppendQuantity(value, "scale", microvoltsPerDigit, "uV");
        std::string digits;
        // Only a capacity hint; the string grows if the digits need more.
        digits.reserve(lead.Values.size() * 6);
        for (double mv : lead.Values) {
            char number[32];
            // digits is empty only before the first number, so the spaces fall between numbers and
            // none leads or trails.
            std::snprintf(number, sizeof number, "%s%lld", digits.empty() ? "" : " ",
                          static_cast<long long>(std::llround(mv * unitsPerMillivolt)));
            digits += number;
        }
        value.append_child("digits").text() = digits.c_str();
    }
    struct STRING_WRITER : pugi::xml_writer {
        std::string Text;
        // pugixml delivers its output in pieces, so each call must append, not assign.
        void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
    } writer;
    document.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return writer.Text;
}

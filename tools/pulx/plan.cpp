// Plan files: TOML read with toml11, every key checked here so that a typing
// mistake is named with its line rather than ignored.
#include "plan.h"

#include "sim_session.h"
#include "source.h"
#include "tool_util.h"

#include <toml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

namespace {

// Larger plans are no plans: a bound on what the parser is given.
constexpr size_t kMaxPlanBytes = 1 << 20;
// Compared with the [[step]] tables before they are read, and again as a sweep adds its steps.
constexpr size_t kMaxPlanSteps = 10000;
// toml11 builds nested arrays, tables and dotted keys by recursion.
constexpr int kMaxPlanNesting = 32;
// The simulator's sine generator plays 0.01 to 100 Hz, to 0.01 Hz (at 1000
// samples per second); a sweep's amplitude is the sine's, peak to peak.
constexpr double kSweepLowest = 0.01;
constexpr double kSweepHighest = 100.0;
constexpr double kSweepMaxAmplitude = 10.0;

using TOML_VALUE = toml::value;

// Where a plan nests deepest, and how deep: every open array or inline table
// is a level, and so is every part of a dotted key or a table header
// ("a.b.c = 1" builds three tables). Counted outside strings and comments, in
// one pass, before toml11 builds (and copies, by recursion) the value.
struct NESTING {
    int Depth = 0;
    // The line on which Depth was first reached, for the error message.
    unsigned Line = 0;
};

// A state machine over the characters: inside a comment, inside a string, at a key, or in a value.
// Example: after [a.b] the header counts 2; the line c.d = [[1]] adds two key parts for 4, and its
// two brackets reach 5 and 6, so the result is 6. The text need not be valid TOML, since toml11
// judges that later.
NESTING DeepestNesting(const std::string& text)
{
    NESTING deepest;
    unsigned line = 1;
    // Kept until the next header, because the keys that follow it are built inside its table.
    int header = 0;  // the parts of the last [table] or [[array]] header
    int current = 0; // the level of the value being read
    std::vector<std::pair<char, int>> open; // each open bracket or brace, and the level around it
    bool atKey = true, comment = false;
    char quote = 0;
    // The strict comparison keeps the line of the first place that reached the greatest depth.
    const auto reach = [&](int depth) {
        if (depth > deepest.Depth) {
            deepest.Depth = depth;
            deepest.Line = line;
        }
    };
    // The parts of the key or header from text[i] on, up to the first of
    // `ends` outside quotes; i is left on that character (or the line's end).
    const auto parts = [&](size_t& i, const char* ends) {
        // A dot inside quotes belongs to the name: a."b.c" has one counted dot and so two parts.
        int dots = 0;
        char inKey = 0;
        for (; i < text.size() && text[i] != '\n'; ++i) {
            const char c = text[i];
            if (inKey != 0) {
                // Just the quote that opened the part closes it; the other kind is an ordinary
                // character there.
                inKey = c == inKey ? 0 : inKey;
            } else if (c == '"' || c == '\'') {
                inKey = c;
            } else if (c == '.') {
                ++dots;
            } else if (std::strchr(ends, c) != nullptr) {
                break;
            }
        }
        if (i < text.size() && text[i] == '\n') {
            // Steps back one character, because the main loop's own ++i then lands on the newline,
            // counts the line and resets the key state.
            --i; // the line's end is read by the main loop
        }
        return dots + 1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
        }
        if (comment) {
            if (c == '\n') {
                comment = false;
                // The newline that ends a comment is consumed in this branch, so the return to key
                // state that the last branch makes has to be made here too. Inside an open bracket
                // the state stays as it was, since the value goes on.
                atKey = atKey || open.empty();
            }
        } else if (quote != 0) {
            if (c == '\\' && quote == '"') {
                // Steps over the escaped character, so that \" does not end the string.
                // Single-quoted TOML strings have no escapes, hence the test of the quote.
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (atKey && c != '}') {
            // A '}' does not come here even at a key: in an empty table {} the state is still "at
            // key" when the brace closes, and the closing branch below must see it.
            if (c == '#') {
                comment = true;
            } else if (c == '[' && open.empty()) {
                // [[a.b]] makes an array and a table in it, so it counts one level more than its
                // parts: 2 + 1 = 3.
                const bool arrayOfTables = i + 1 < text.size() && text[i + 1] == '[';
                i += arrayOfTables ? 2 : 1;
                header = parts(i, "]") + (arrayOfTables ? 1 : 0);
                if (i < text.size() && text[i] == ']' && arrayOfTables) {
                    // parts stopped on the first ']'; this moves to the second, so that neither is
                    // taken for the end of an open array.
                    ++i;
                }
                reach(header);
                atKey = false;
            } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                // Outside brackets a key hangs under the last header; inside an inline table it
                // hangs one level above the level around the brace. With no header, a = { b.c = 1
                // } gives 1 for a, 2 for the brace, and 2 + 2 = 4 for b.c.
                const int around = open.empty() ? header : open.back().second + 1;
                current = around + parts(i, "=");
                reach(current);
                atKey = false;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            comment = true;
        } else if (c == '[' || c == '{') {
            // The level before the bracket is stored, so that the closing one can restore it
            // however deep the contents went.
            open.emplace_back(c, current);
            reach(++current);
            // A '{' is followed by keys, a '[' by values.
            atKey = c == '{';
        } else if ((c == ']' || c == '}') && !open.empty()) {
            current = open.back().second;
            open.pop_back();
            atKey = false;
        } else if (c == ',' && !open.empty() && open.back().first == '{') {
            // The value just ended may have raised current, so it is set back to the level of this
            // table before the next key. A comma in an array needs nothing, as the level is
            // unchanged there.
            current = open.back().second + 1;
            atKey = true;
        } else if (c == '\n' && open.empty()) {
            // Outside brackets a newline ends the value. Inside them this branch is not taken, so
            // an array may run over several lines.
            atKey = true;
        }
    }
    return deepest;
}

// Turns the parsed TOML tree into a PLAN. Read takes the top-level keys, ReadStep one [[step]]
// table, and CheckPlay judges the source; a method that finds a problem returns false with the
// message that Fail has put in error. The reader and SWEEP hold pointers into the tree, so the
// root given to Read must stay alive and unchanged while it runs.
class CPlanReader {
public:
    // name begins the error messages. folder is where relative record files are looked for; an
    // empty one leaves their paths as written.
    CPlanReader(const std::string& name, const std::string& folder) : m_Name(name), m_Folder(folder) {}

    // Handles the other top-level keys first and the steps after them, so an unknown key is
    // reported before a problem inside a step. On failure plan may be half filled, and
    // ParsePlanText empties it.
    bool Read(const TOML_VALUE& root, PLAN& plan, std::string& error)
    {
        m_pRoot = &root;
        if (!root.is_table()) {
            return Fail(root, "", "the plan is not a table of keys", error);
        }
        for (const auto& entry : root.as_table()) {
            const std::string& key = entry.first;
            const TOML_VALUE& value = entry.second;
            if (key == "name" || key == "description") {
                if (!value.is_string()) {
                    // The type is tested before as_string, which throws on another type.
                    return Fail(value, "", "'" + key + "' must be a string", error);
                }
                (key == "name" ? plan.Name : plan.Description) = value.as_string().str;
            } else if (key == "device_under_test") {
                if (!ReadDeviceUnderTest(value, plan.DeviceUnderTest, error)) {
                    return false;
                }
            } else if (key != "step") {
                return Fail(value, "",
                            "unknown key '" + key + "' (name, description, [device_under_test], [[step]])", error);
            }
        }
        const auto found = root.as_table().find("step");
        if (found == root.as_table().end()) {
            return Fail(root, "", "no [[step]]: a plan has at least one step", error);
        }
        const TOML_VALUE& steps = found->second;
        if (!steps.is_array() || steps.as_array().empty()) {
            return Fail(steps, "", "'step' must be an array of tables ([[step]]), at least one", error);
        }
        // Refused before a single step is read. This counts tables, not what sweeps make of them.
        if (steps.as_array().size() > kMaxPlanSteps) {
            return Fail(steps, "", "more than " + std::to_string(kMaxPlanSteps) + " steps", error);
        }
        size_t tables = 0; // the plan file's steps; a sweep makes several of one
        for (const TOML_VALUE& step : steps.as_array()) {
            PLAN_STEP parsed;
            // The default name counts the file's tables from 1, so steps made by an earlier sweep
            // do not shift it. ReadStep replaces it when the table has a 'name'.
            parsed.Name = "step " + std::to_string(++tables);
            parsed.Line = LineOf(step);
            SWEEP sweep;
            if (!ReadStep(step, parsed, sweep, error)) {
                return false;
            }
            // No frequencies means an ordinary play step or a pause. A sweep cannot look like
            // this, since ReadSweep refuses an empty array.
            if (sweep.Frequencies.empty()) {
                plan.Steps.push_back(std::move(parsed));
                continue;
            }
            // One ordinary play step per frequency, each with the step's
            // checks, offset and mains.
            for (const double frequency : sweep.Frequencies) {
                // Counted again here, because one sweep table adds as many steps as it has
                // frequencies.
                if (plan.Steps.size() >= kMaxPlanSteps) {
                    return Fail(*sweep.Value, parsed.Name,
                                "more than " + std::to_string(kMaxPlanSteps) + " steps, a sweep's counted", error);
                }
                // A copy, so that parsed keeps the step's own name and checks for the next
                // frequency.
                PLAN_STEP played = parsed;
                played.Sweep = parsed.Name;
                // For step 2 with sweep = [0.5] and amplitude = 2 the name becomes "step 2: 0.5
                // Hz" and the source "sine:0.5:2", the same text a plan could give as 'source'.
                played.Name = parsed.Name + ": " + Decimal(frequency) + " Hz";
                played.Source = "sine:" + Decimal(frequency) + ":" + Decimal(sweep.Amplitude);
                SOURCE_SPEC wanted;
                // The order matters: CheckPlay fills wanted from the new source, and ExpectChecks
                // then works out the expected values from wanted.
                if (!CheckPlay(*sweep.Value, played, wanted, error) || !ExpectChecks(*sweep.Value, wanted, played, error)) {
                    return false;
                }
                plan.Steps.push_back(std::move(played));
            }
        }
        return true;
    }

private:
    // A step's sweep: its frequencies (Hz) and the sines' amplitude (mV
    // peak to peak).
    struct SWEEP {
        // Stays empty for a step without a sweep, which is how Read tells the two apart.
        std::vector<double> Frequencies;
        double Amplitude = 0;
        // Lets ReadStep report an 'amplitude' without its 'sweep', and a 'sweep' without its
        // 'amplitude'.
        bool HasAmplitude = false;
        const TOML_VALUE* Value = nullptr;     // the 'sweep' key's value, for messages
        const TOML_VALUE* AmplitudeValue = nullptr; // the 'amplitude' key's
    };

    // %.10g drops trailing zeros, so 1.0 is written 1 and 0.5 stays 0.5. The text goes into step
    // names and into the source that ParseSource reads back.
    static std::string Decimal(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", value);
        return text;
    }

    // TOML keeps integers and floats apart, so 1 and 1.0 need separate branches. TOML also has inf
    // and nan, and those are refused here; number may have been changed even when the result is
    // false.
    static bool Number(const TOML_VALUE& value, double& number)
    {
        if (value.is_integer()) {
            number = double(value.as_integer());
            return true;
        }
        if (value.is_floating()) {
            number = value.as_floating();
            return std::isfinite(number);
        }
        return false;
    }

    // sweep = [0.5, 1, 5]: frequencies the sine generator plays.
    bool ReadSweep(const TOML_VALUE& value, const std::string& step, SWEEP& sweep, std::string& error) const
    {
        // Set before the checks, because ReadStep takes a non-null Value as the sign that the step
        // has a 'sweep'.
        sweep.Value = &value;
        if (!value.is_array() || value.as_array().empty()) {
            return Fail(value, step, "'sweep' must be an array of frequencies in Hz, at least one", error);
        }
        for (const TOML_VALUE& entry : value.as_array()) {
            double frequency = 0;
            if (!Number(entry, frequency)) {
                return Fail(entry, step, "'sweep' must be an array of frequencies in Hz", error);
            }
            // Both ends of the range are allowed. The error points at the entry itself, so a long
            // array spread over lines is reported with the right one.
            if (!(frequency >= kSweepLowest) || frequency > kSweepHighest) {
                return Fail(entry, step,
                            "sweep frequency " + Decimal(frequency) +
                                " Hz: the simulator's sine generator plays 0.01 to 100 Hz (at 1000 samples per "
                                "second)",
                            error);
            }
            // A hundredth is not exact in binary, so the test allows a small error: 0.29 * 100
            // comes out just under 29 and passes, while 0.125 * 100 = 12.5 is 0.5 away from a
            // whole number and is refused.
            if (std::fabs(frequency * 100.0 - std::round(frequency * 100.0)) > 1e-6) {
                return Fail(entry, step,
                            "sweep frequency " + Decimal(frequency) +
                                " Hz: the simulator's sine generator plays frequencies to 0.01 Hz",
                            error);
            }
            sweep.Frequencies.push_back(frequency);
        }
        return true;
    }

    // mains = "50:0.1" or { frequency = 50, amplitude = 0.1 }.
    bool ReadMains(const TOML_VALUE& value, const std::string& step, PLAY_ADDITIONS& added,
                   std::string& error) const
    {
        std::string reason;
        if (value.is_string()) {
            // ParseMains gives the reason without a place; Fail adds the plan's name, the line and
            // the step.
            if (!ParseMains(value.as_string().str, added, reason)) {
                return Fail(value, step, reason, error);
            }
            return true;
        }
        if (!value.is_table()) {
            return Fail(value, step,
                        "'mains' must be \"HZ:MV\" or a table { frequency = HZ, amplitude = MV }", error);
        }
        // Record which keys were present, since a number alone cannot tell a missing key from one
        // given as 0.
        bool frequency = false, amplitude = false;
        for (const auto& entry : value.as_table()) {
            double number = 0;
            // The key is judged before its number, so a misspelt key is named as unknown whatever
            // its value is.
            if (entry.first != "frequency" && entry.first != "amplitude") {
                return Fail(entry.second, step,
                            "unknown key '" + entry.first + "' in 'mains' (frequency, amplitude)", error);
            }
            if (!Number(entry.second, number)) {
                return Fail(entry.second, step, "'mains." + entry.first + "' must be a number", error);
            }
            (entry.first == "frequency" ? added.MainsFrequency : added.MainsAmplitude) = number;
            (entry.first == "frequency" ? frequency : amplitude) = true;
        }
        if (!frequency || !amplitude) {
            return Fail(value, step, "'mains' needs both 'frequency' (Hz) and 'amplitude' (mV peak to peak)", error);
        }
        return true;
    }

    // 0 stands for "no line known", and Fail then leaves the line out of its message.
    static int LineOf(const TOML_VALUE& value)
    {
        const toml::source_location location = value.location();
        return location.line() > 0 ? int(location.line()) : 0;
    }

    bool ReadDeviceUnderTest(const TOML_VALUE& value, PLAN_DUT& dut, std::string& error) const
    {
        if (!value.is_table()) {
            return Fail(value, "", "'device_under_test' must be a table ([device_under_test])", error);
        }
        for (const auto& entry : value.as_table()) {
            // Maps the key to the field it fills; null marks an unknown key, so a new key needs
            // just a further branch here and its name in the message below.
            std::string* field = entry.first == "name"       ? &dut.Name
                                 : entry.first == "serial"   ? &dut.Serial
                                 : entry.first == "firmware" ? &dut.Firmware
                                                             : nullptr;
            if (field == nullptr) {
                return Fail(entry.second, "device_under_test",
                            "unknown key '" + entry.first + "' (name, serial, firmware)", error);
            }
            // Tested before as_string, which would throw on a number such as firmware = 2.
            if (!entry.second.is_string()) {
                return Fail(entry.second, "device_under_test", "'" + entry.first + "' must be a string", error);
            }
            *field = entry.second.as_string().str;
        }
        return true;
    }

    // The file's own problems (no steps) have no line.
    bool Fail(const TOML_VALUE& value, const std::string& step, const std::string& reason, std::string& error) const
    {
        // The root is recognised by its address, so callers must pass the root object itself, not
        // a copy, for a message about the whole file.
        const int line = &value == m_pRoot ? 0 : LineOf(value);
        error = m_Name + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " +
                (step.empty() ? std::string() : step + ": ") + reason;
        return false;
    }

    // Takes 0 as valid; whether a step needs more than 0 depends on its source and is decided in
    // CheckPlay and ReadStep.
    bool Seconds(const TOML_VALUE& value, const std::string& step, const std::string& key, double& seconds,
                 std::string& error) const
    {
        if (value.is_integer()) {
            seconds = double(value.as_integer());
        } else if (value.is_floating()) {
            seconds = value.as_floating();
        } else {
            return Fail(value, step, "'" + key + "' must be a number of seconds", error);
        }
        // isfinite is tested first because a NaN would pass both range comparisons.
        if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxTimeSeconds) {
            return Fail(value, step, "'" + key + "' must be 0 or more seconds (at most 10^9)", error);
        }
        return true;
    }

    // Works in two passes. The loop takes the keys in whatever order the table gives them,
    // checking one value at a time; what depends on several keys, such as a pause with a source or
    // a sweep without an amplitude, is judged after the loop, when it is known which keys there
    // are. A sweep is just collected here, and Read makes its steps.
    bool ReadStep(const TOML_VALUE& step, PLAN_STEP& parsed, SWEEP& sweep, std::string& error) const
    {
        // A reference, so messages written after 'name' has been read carry the given name instead
        // of "step 2".
        const std::string& label = parsed.Name;
        if (!step.is_table()) {
            return Fail(step, label, "a step must be a table ([[step]])", error);
        }
        const TOML_VALUE* source = nullptr;
        const TOML_VALUE* checks = nullptr;
        // playKey is set by the keys that belong to a played step, apart from 'source', which has
        // its own pointer. A new play key must set it too, or a pause step would accept it
        // silently.
        bool pause = false, playKey = false;
        std::string reason;
        for (const auto& entry : step.as_table()) {
            const std::string& key = entry.first;
            const TOML_VALUE& value = entry.second;
            // The keys that must be strings are checked together, so their branches below can call
            // as_string without a further test.
            const bool text = key == "name" || key == "source" || key == "noise" || key == "format" ||
                              key == "pause";
            if (text && !value.is_string()) {
                return Fail(value, label, "'" + key + "' must be a string", error);
            }
            if (key == "name") {
                if (value.as_string().str.empty()) {
                    return Fail(value, label, "'name' must not be empty", error);
                }
                parsed.Name = value.as_string().str;
            } else if (key == "pause") {
                pause = true;
                parsed.Kind = PLAN_STEP_PAUSE;
                parsed.Message = value.as_string().str;
            } else if (key == "source") {
                // Kept for the line number of later messages about the source; null also tells
                // that the step has none.
                source = &value;
                parsed.Source = value.as_string().str;
            } else if (key == "noise") {
                playKey = true;
                parsed.Noise = value.as_string().str;
            } else if (key == "format") {
                playKey = true;
                parsed.Format = value.as_string().str;
            } else if (key == "seconds" || key == "start") {
                playKey = true;
                // Both keys follow the same rules, so one call serves them, with the field chosen
                // by the key.
                if (!Seconds(value, label, key, key == "seconds" ? parsed.Seconds : parsed.Start, error)) {
                    return false;
                }
            } else if (key == "loop") {
                playKey = true;
                if (!value.is_boolean()) {
                    return Fail(value, label, "'loop' must be true or false", error);
                }
                parsed.Loop = value.as_boolean();
            } else if (key == "map") {
                playKey = true;
                if (!value.is_array()) {
                    return Fail(value, label, "'map' must be an array of \"SIGNAL=LEAD\" strings", error);
                }
                for (const TOML_VALUE& map : value.as_array()) {
                    if (!map.is_string()) {
                        return Fail(map, label, "'map' must be an array of \"SIGNAL=LEAD\" strings", error);
                    }
                    // Just the strings are gathered here. CheckPlay tests them against the source,
                    // which may not have been read yet.
                    parsed.Maps.push_back(map.as_string().str);
                }
            } else if (key == "sim_fault") {
                playKey = true;
                // A single name and an array of names are brought to one list of pointers, so the
                // loop below handles both. The pointers keep each name's own line for the
                // messages.
                std::vector<const TOML_VALUE*> names;
                if (value.is_array()) {
                    for (const TOML_VALUE& name : value.as_array()) {
                        names.push_back(&name);
                    }
                } else {
                    names.push_back(&value);
                }
                for (const TOML_VALUE* name : names) {
                    uint32_t fault = 0;
                    if (!name->is_string()) {
                        return Fail(*name, label, "'sim_fault' must be a fault name or an array of them", error);
                    }
                    // The lookup is a check: the number in fault is dropped, and the plan keeps
                    // the name.
                    if (!SimFaultFromName(name->as_string().str.c_str(), &fault)) {
                        return Fail(*name, label, "unknown simulator fault '" + name->as_string().str + "'", error);
                    }
                    parsed.SimFaults.push_back(name->as_string().str);
                }
            } else if (key == "compare") {
                playKey = true;
                if (!ReadCompare(value, label, parsed, error)) {
                    return false;
                }
            } else if (key == "dc_offset") {
                playKey = true;
                // The offset goes straight into the step's additions, which are then checked
                // together with whatever mains has already been read.
                if (!Number(value, parsed.Added.Offset)) {
                    return Fail(value, label, "'dc_offset' must be a number of mV", error);
                }
                if (!CheckPlayAdditions(parsed.Added, reason)) {
                    return Fail(value, label, reason, error);
                }
            } else if (key == "mains") {
                playKey = true;
                // Read into an object of its own and copied field by field, so that an offset the
                // step may already have is not overwritten.
                PLAY_ADDITIONS mains;
                if (!ReadMains(value, label, mains, error)) {
                    return false;
                }
                if (!CheckPlayAdditions(mains, reason)) {
                    return Fail(value, label, reason, error);
                }
                parsed.Added.MainsFrequency = mains.MainsFrequency;
                parsed.Added.MainsAmplitude = mains.MainsAmplitude;
            } else if (key == "sweep") {
                playKey = true;
                if (!ReadSweep(value, label, sweep, error)) {
                    return false;
                }
            } else if (key == "amplitude") {
                playKey = true;
                // Set before the value is checked, together with AmplitudeValue; ReadStep relies
                // on that pointer being set whenever HasAmplitude is true.
                sweep.HasAmplitude = true;
                sweep.AmplitudeValue = &value;
                // Number stands first, so the comparisons see just a finite value. 0 is refused
                // and 10 is allowed.
                if (!Number(value, sweep.Amplitude) || !(sweep.Amplitude > 0) ||
                    sweep.Amplitude > kSweepMaxAmplitude) {
                    return Fail(value, label, "'amplitude' must be above 0 and at most 10 mV (peak to peak)", error);
                }
            } else if (key == "check") {
                playKey = true;
                // Put off until the loop is done, because a check may take its expected value from
                // the source and from what the step adds to it.
                checks = &value;
            } else {
                return Fail(value, label,
                            "unknown key '" + key + "' (name, source, seconds, start, loop, noise, format, map, "
                            "sim_fault, dc_offset, mains, sweep, amplitude, [[step.check]], compare, pause)",
                            error);
            }
        }
        // 'name' is the one other key a pause may have, since it sets neither source nor playKey.
        if (pause && (source != nullptr || playKey)) {
            return Fail(step, label, "a pause step takes only 'pause' and 'name', not what a play step takes",
                        error);
        }
        if (pause) {
            // Leaves sweep empty, so Read stores the pause as a single step.
            return true;
        }
        if (sweep.Value != nullptr || sweep.HasAmplitude) {
            if (sweep.Value == nullptr) {
                return Fail(*sweep.AmplitudeValue, label, "'amplitude' belongs to a 'sweep' (a source gives its own)",
                            error);
            }
            // A sweep makes its own "sine:" sources, which would overwrite the step's.
            if (source != nullptr) {
                return Fail(*source, label, "a step plays a 'sweep' or a 'source', not both", error);
            }
            if (!sweep.HasAmplitude) {
                return Fail(*sweep.Value, label, "a 'sweep' needs 'amplitude', the sines' mV peak to peak", error);
            }
            // The steps made from a sweep are generators, which play endlessly without a length,
            // so the want is named here once instead of for its first frequency.
            if (parsed.Seconds <= 0) {
                return Fail(*sweep.Value, label, "a 'sweep' needs 'seconds', how long each frequency plays", error);
            }
            if (!parsed.Compare.Recording.empty()) {
                return Fail(*sweep.Value, label,
                            "'compare' takes one recording, and a 'sweep' plays several sines: give each "
                            "frequency a step of its own with its recording",
                            error);
            }
            if (checks != nullptr) {
                // Read against the sweep's first sine; each frequency's step
                // works its expected values out again from its own.
                SOURCE_SPEC first;
                // The source text does not exist yet, so the first sine is described by hand.
                // Reading the checks now lets their mistakes be reported with the line of the
                // check; later messages can point just at the 'sweep' value.
                first.Kind = SOURCE_GENERATOR;
                first.Generator = GENERATOR_SINE;
                first.Frequency = sweep.Frequencies.front();
                first.Amplitude = sweep.Amplitude;
                if (!ReadChecks(*checks, first, parsed, error)) {
                    return false;
                }
            }
            return true; // each frequency's step is checked as it is made
        }
        if (source == nullptr) {
            return Fail(step, label, "a step needs 'source' (what to play), 'sweep' (sines) or 'pause' (a message)",
                        error);
        }
        SOURCE_SPEC wanted;
        // Must come before the checks: it fills wanted, from which ReadChecks takes the reference
        // values.
        if (!CheckPlay(*source, parsed, wanted, error)) {
            return false;
        }
        // Checks are optional; without them the step is complete at this point.
        return checks == nullptr || ReadChecks(*checks, wanted, parsed, error);
    }

    // The reference values a step's source has: an atlas record's, ecg:'s.
    // A sine's, and what the step adds to its source.
    static RECORD_REFERENCE SourceReference(const SOURCE_SPEC& wanted, const PLAY_ADDITIONS& added)
    {
        // A source of another kind, such as a record file or a square wave, gets no values of its
        // own here, just what AddedReference enters for the step's offset and mains.
        RECORD_REFERENCE reference;
        if (wanted.Kind == SOURCE_ATLAS) {
            reference = AtlasReference(wanted.AtlasRecord);
        } else if (wanted.Kind == SOURCE_GENERATOR && wanted.Generator == GENERATOR_ECG) {
            reference = SinusReference(wanted.Frequency, wanted.Amplitude);
        } else if (wanted.Kind == SOURCE_GENERATOR && wanted.Generator == GENERATOR_SINE) {
            reference = SineReference(wanted.Frequency, wanted.Amplitude);
        }
        // Comes last, so that the additions are worked into the reference the source has already
        // filled.
        AddedReference(added.Offset, added.MainsFrequency, added.MainsAmplitude, reference);
        return reference;
    }

    // The expected values of a step's checks from its own source (a sweep's
    // frequency steps each from its sine).
    bool ExpectChecks(const TOML_VALUE& value, const SOURCE_SPEC& wanted, PLAN_STEP& parsed, std::string& error) const
    {
        // Just checks with an 'expect' name are worked out again; a fixed 'expected' number and a
        // question keep what they have. In a sweep of 0.5 and 5 Hz a check on the frequency thus
        // expects 0.5 in the first step and 5 in the second, though both copies were read against
        // the first sine.
        for (PLAN_CHECK& check : parsed.Checks) {
            // The unit is asked for but not used, since ReadCheck has already settled the check's
            // unit.
            std::string unit, reason;
            if (!check.Expect.empty() &&
                !ReferenceValue(SourceReference(wanted, parsed.Added), check.Expect, check.Expected, unit, reason)) {
                return Fail(value, parsed.Name, "check '" + check.Key + "': " + reason, error);
            }
        }
        return true;
    }

    // Appends to parsed.Checks in the order of the file, after comparing each new key with those
    // already there. The references come from wanted and parsed.Added, so both must be complete
    // before the call.
    bool ReadChecks(const TOML_VALUE& value, const SOURCE_SPEC& wanted, PLAN_STEP& parsed, std::string& error) const
    {
        const std::string& label = parsed.Name;
        if (!value.is_array() || value.as_array().empty()) {
            return Fail(value, label, "'check' must be an array of tables ([[step.check]])", error);
        }
        for (const TOML_VALUE& table : value.as_array()) {
            PLAN_CHECK check;
            if (!ReadCheck(table, SourceReference(wanted, parsed.Added), label, check, error)) {
                return false;
            }
            for (const PLAN_CHECK& other : parsed.Checks) {
                // A key names the reading in a readings file, so two checks of one step must not
                // share it.
                if (other.Key == check.Key) {
                    return Fail(table, label, "two checks have the key '" + check.Key + "'", error);
                }
            }
            parsed.Checks.push_back(std::move(check));
        }
        return true;
    }

    // A tolerance: a number of the unit, or "N%" of the expected value.
    bool Tolerance(const TOML_VALUE& value, const std::string& label, PLAN_CHECK& check, std::string& error) const
    {
        // One text for every way the value can be wrong, as it shows both accepted forms.
        const std::string wrong = "'tolerance' must be 0 or more in the check's unit (2) or a percentage (\"5%\")";
        if (value.is_integer() || value.is_floating()) {
            // A plain number is taken in the check's unit; its range is tested at the end,
            // together with the percentage's.
            check.Tolerance = value.is_integer() ? double(value.as_integer()) : value.as_floating();
        } else if (value.is_string()) {
            const std::string& text = value.as_string().str;
            char* end = nullptr;
            // Digits and dots, then one '%' at the very end. This rules out the signs, exponents,
            // spaces and words that strtod itself would accept, and limits the length to 15
            // characters.
            const bool shaped = text.size() >= 2 && text.size() < 16 && text.back() == '%' &&
                                text.find_first_not_of("0123456789.") == text.size() - 1;
            // "5%" is stored as 0.05, a fraction of the expected value.
            check.Tolerance = shaped ? std::strtod(text.c_str(), &end) / 100 : -1;
            // strtod must stop exactly at the '%'. "1.2.3%" has the right shape, but the number
            // ends at the second dot, so it is refused. The shape is tested first, because end is
            // set just when strtod has run.
            if (!shaped || end != &text[text.size() - 1]) {
                return Fail(value, label, wrong, error);
            }
            // Tells the two meanings of Tolerance apart: a fraction when set, else an amount in
            // the check's unit.
            check.Relative = true;
        } else {
            return Fail(value, label, wrong, error);
        }
        if (!std::isfinite(check.Tolerance) || check.Tolerance < 0 || check.Tolerance > 1e9) {
            return Fail(value, label, wrong, error);
        }
        return true;
    }

    // Reads the keys first and judges their combination after the loop, as ReadStep does. A check
    // is one of three: a number given as 'expected', a reference value named by 'expect', or a
    // yes/no question. The first two need a tolerance; a question takes neither tolerance nor
    // unit.
    bool ReadCheck(const TOML_VALUE& table, const RECORD_REFERENCE& reference, const std::string& label,
                   PLAN_CHECK& check, std::string& error) const
    {
        if (!table.is_table()) {
            return Fail(table, label, "a check must be a table ([[step.check]])", error);
        }
        // Null means that the key is absent; otherwise the pointer also gives the line for a
        // message.
        const TOML_VALUE *expected = nullptr, *expect = nullptr, *question = nullptr, *answer = nullptr,
                         *tolerance = nullptr, *unit = nullptr;
        for (const auto& entry : table.as_table()) {
            const std::string& key = entry.first;
            const TOML_VALUE& value = entry.second;
            // 'expected' and 'tolerance' are missing here on purpose, as they may be numbers and
            // are checked after the loop.
            const bool text = key == "key" || key == "name" || key == "unit" || key == "expect" ||
                              key == "question" || key == "answer";
            if (text && !value.is_string()) {
                return Fail(value, label, "check: '" + key + "' must be a string", error);
            }
            if (key == "key") {
                check.Key = value.as_string().str;
                // 1 to 64 characters of a small set, with no spaces, quotes or '='.
                const bool plain = !check.Key.empty() && check.Key.size() <= 64 &&
                                   check.Key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789_-.") == std::string::npos;
                if (!plain) {
                    return Fail(value, label, "check: 'key' must be letters, digits, '_', '-' or '.' (1 to 64)",
                                error);
                }
            } else if (key == "name") {
                check.Name = value.as_string().str;
            } else if (key == "unit") {
                unit = &value;
                check.Unit = value.as_string().str;
            } else if (key == "expected") {
                expected = &value;
            } else if (key == "expect") {
                expect = &value;
                check.Expect = value.as_string().str;
            } else if (key == "question") {
                question = &value;
                check.Kind = PLAN_CHECK_YESNO;
                // The question serves as the name unless 'name' gives one. It works in either
                // order: a name read earlier is kept here, and one read later overwrites the
                // question.
                check.Name = check.Name.empty() ? value.as_string().str : check.Name;
            } else if (key == "answer") {
                answer = &value;
            } else if (key == "tolerance") {
                tolerance = &value;
            } else {
                return Fail(value, label,
                            "check: unknown key '" + key +
                                "' (key, name, unit, expected, expect, tolerance, question, answer)",
                            error);
            }
        }
        // Built after the loop, when the key is known wherever it stood in the table.
        const std::string at = check.Key.empty() ? "check" : "check '" + check.Key + "'";
        if (check.Key.empty()) {
            return Fail(table, label, "a check needs 'key' (its name in a readings file)", error);
        }
        // The sum counts how many of the three were given: 0 is too few, 2 or 3 too many.
        if (int(expected != nullptr) + int(expect != nullptr) + int(question != nullptr) != 1) {
            return Fail(table, label,
                        at + ": give one of 'expected' (a number), 'expect' (a reference value) or 'question'",
                        error);
        }
        if (question != nullptr) {
            if (tolerance != nullptr || unit != nullptr) {
                // Points at the key that does not belong, the tolerance first if both are there.
                return Fail(tolerance != nullptr ? *tolerance : *unit, label,
                            at + ": a question takes no 'tolerance' or 'unit'", error);
            }
            if (answer != nullptr) {
                const std::string& text = answer->as_string().str;
                if (text != "yes" && text != "no") {
                    return Fail(*answer, label, at + ": 'answer' must be \"yes\" or \"no\"", error);
                }
                // Without an 'answer' the field keeps its default.
                check.ExpectedYes = text == "yes";
            }
            return true;
        }
        if (answer != nullptr) {
            return Fail(*answer, label, at + ": 'answer' belongs to a question", error);
        }
        if (tolerance == nullptr) {
            return Fail(table, label, at + ": a number check needs 'tolerance' (2, or \"5%\")", error);
        }
        // The label is extended with the check's key, because Tolerance does not know which check
        // it reads.
        if (!Tolerance(*tolerance, label + ": " + at, check, error)) {
            return false;
        }
        if (expected != nullptr) {
            // The type is settled before the finiteness test, which calls the accessor for that
            // type; inf and nan count as no number.
            if (!(expected->is_integer() || expected->is_floating()) ||
                !std::isfinite(expected->is_integer() ? double(expected->as_integer()) : expected->as_floating())) {
                return Fail(*expected, label, at + ": 'expected' must be a number", error);
            }
            check.Expected = expected->is_integer() ? double(expected->as_integer()) : expected->as_floating();
        } else {
            std::string referenceUnit, reason;
            // Separates two mistakes: a name that no source has, answered with the list of names,
            // and a known name for which this step's source has no value, answered by
            // ReferenceValue's reason.
            if (!IsReferenceValueName(check.Expect)) {
                // Cut to 40 characters to keep the message readable when the text is long.
                return Fail(*expect, label,
                            at + ": 'expect' names no reference value: '" + check.Expect.substr(0, 40) +
                                "' (heart_rate, p, pr, qrs, qt, r_amplitude.LEAD, s_amplitude.LEAD, amplitude, frequency, "
                                   "dc_offset, mains_amplitude, mains_frequency)",
                            error);
            }
            if (!ReferenceValue(reference, check.Expect, check.Expected, referenceUnit, reason)) {
                return Fail(*expect, label, at + ": " + reason, error);
            }
            // A unit in the plan replaces the label alone. The expected number stays as the
            // reference gave it and is not converted.
            check.Unit = unit == nullptr ? referenceUnit : check.Unit;
        }
        if (check.Name.empty()) {
            // A number check without a name is shown under its key.
            check.Name = check.Key;
        }
        return true;
    }

    // [step.compare]: strings and numbers, checked by ReadPlanCompare.
    bool ReadCompare(const TOML_VALUE& table, const std::string& label, PLAN_STEP& parsed, std::string& error) const
    {
        if (!table.is_table()) {
            return Fail(table, label, "'compare' must be a table ([step.compare])", error);
        }
        // The table is copied into plain fields, so that ReadPlanCompare can work without toml11's
        // types.
        std::vector<TOML_COMPARE_FIELD> fields;
        for (const auto& entry : table.as_table()) {
            TOML_COMPARE_FIELD field;
            field.Key = entry.first;
            const TOML_VALUE& value = entry.second;
            if (value.is_string()) {
                field.Text = value.as_string().str;
            } else if (value.is_integer() || value.is_floating()) {
                // Cleared for a number and left alone for a string, so the default of IsString has
                // to stand for a string.
                field.IsString = false;
                field.Number = value.is_integer() ? double(value.as_integer()) : value.as_floating();
            } else {
                return Fail(value, label, "compare: '" + field.Key + "' must be a string or a number", error);
            }
            fields.push_back(field);
        }
        std::string key, reason;
        if (!ReadPlanCompare(fields, m_Folder, parsed.Compare, key, reason)) {
            // ReadPlanCompare names the key at fault, and its value gives the line. A key that is
            // not in the table, such as a missing one, falls back to the table itself.
            const auto found = table.as_table().find(key);
            return Fail(found == table.as_table().end() ? table : found->second, label, "compare: " + reason, error);
        }
        return true;
    }

    // The step's source, noise and maps as pulx play would take them.
    bool CheckPlay(const TOML_VALUE& source, PLAN_STEP& parsed, SOURCE_SPEC& wanted, std::string& error) const
    {
        const std::string& label = parsed.Name;
        std::string reason;
        // The first parse tells what kind of source the text is. That must be known before a
        // folder is put in front, because "sine:1:2" or an atlas name is not a path.
        if (!ParseSource(parsed.Source, parsed.Format, wanted, reason)) {
            return Fail(source, label, reason, error);
        }
        if (wanted.Kind == SOURCE_FILE && !m_Folder.empty() && !parsed.Source.empty() && parsed.Source[0] != '/') {
            // With the plan in /plans, rec/100.hea becomes /plans/rec/100.hea, so a plan works
            // from whatever directory it is started. The source is parsed again so that wanted
            // agrees with the new path; an absolute path is left alone.
            parsed.Source = m_Folder + "/" + parsed.Source;
            if (!ParseSource(parsed.Source, parsed.Format, wanted, reason)) {
                return Fail(source, label, reason, error);
            }
        }
        // Comes after the path is final, since the maps are checked against wanted.
        if (!CheckLeadMaps(parsed.Maps, wanted, reason)) {
            return Fail(source, label, reason, error);
        }
        if (!parsed.Noise.empty()) {
            // A negative index means that the name is unknown.
            if (FindAtlasNoise(parsed.Noise) < 0) {
                return Fail(source, label, "no atlas noise '" + parsed.Noise + "' (see pulx list)", error);
            }
            // The noise of atlas:NAME+NOISE already sits in wanted, so a second one from the
            // 'noise' key would leave two answers to which is played.
            if (wanted.Kind == SOURCE_ATLAS && wanted.AtlasNoise != CTSCSE_NOISE_NONE) {
                return Fail(source, label, "the noise is given twice: by 'noise' and by atlas:NAME+NOISE", error);
            }
            if (!(wanted.Kind == SOURCE_ATLAS || (wanted.Kind == SOURCE_FILE && wanted.Format == FORMAT_CSE))) {
                return Fail(source, label, "'noise' applies to atlas and CSE records", error);
            }
        }
        // Fractions are refused, not rounded: 2.0 passes and 2.5 does not.
        if (parsed.Start != std::floor(parsed.Start)) {
            return Fail(source, label, "'start' must be whole seconds (output starts at whole seconds)", error);
        }
        if (parsed.Loop && parsed.Seconds <= 0) {
            return Fail(source, label, "'loop' needs 'seconds': a looped record plays endlessly", error);
        }
        if (wanted.Kind == SOURCE_GENERATOR && parsed.Seconds <= 0) {
            return Fail(source, label, "a generator needs 'seconds': it plays endlessly", error);
        }
        return true;
    }

    std::string m_Name;
    std::string m_Folder;
    // Null until Read sets it. Fail compares addresses with it to recognise the whole file.
    const TOML_VALUE* m_pRoot = nullptr;
};

} // namespace

// Goes from cheap checks to costly ones: size, PlanTextProblem, nesting, then toml11 and
// CPlanReader. The nesting must be bounded before toml::parse, whose recursion would otherwise go
// as deep as the text asks and could use up the stack. On failure plan is left empty and error
// holds one message.
bool ParsePlanText(const std::string& text, const std::string& name, const std::string& folder, PLAN& plan,
                   std::string& error)
{
    // Clears what an earlier call may have left, since the reader appends to Steps.
    plan = PLAN();
    if (text.size() > kMaxPlanBytes) {
        error = name + ": larger than a plan can be (" + std::to_string(kMaxPlanBytes) + " bytes)";
        return false;
    }
    error = PlanTextProblem(text, name);
    if (!error.empty()) {
        return false;
    }
    const NESTING nesting = DeepestNesting(text);
    if (nesting.Depth > kMaxPlanNesting) {
        error = name + " line " + std::to_string(nesting.Line) + ": keys, tables and arrays nested deeper than " +
                std::to_string(kMaxPlanNesting);
        return false;
    }
    TOML_VALUE root;
    try {
        std::istringstream stream(text);
        // The name goes along so that toml11 can use it in its own messages.
        root = toml::parse(stream, name);
    } catch (const toml::exception& e) {
        // toml::exception knows where the mistake is. It derives from std::exception, so this
        // handler must stand first or the line would be lost.
        const unsigned line = unsigned(e.location().line());
        error = name + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + PlanSyntaxReason(e.what());
        return false;
    } catch (const std::exception& e) {
        error = name + ": " + PlanSyntaxReason(e.what());
        return false;
    }
    try {
        // In a try block of its own, because toml11's accessors throw when a value has another
        // type than asked for; such a case becomes an error message and not the end of the
        // program.
        CPlanReader reader(name, folder);
        if (!reader.Read(root, plan, error)) {
            plan = PLAN();
            return false;
        }
    } catch (const std::exception& e) {
        error = name + ": " + PlanSyntaxReason(e.what());
        plan = PLAN();
        return false;
    }
    if (plan.Name.empty()) {
        // A plan without a 'name' takes the file's: plans/rest.toml gives rest. The suffix is cut
        // just when it stands at the very end and something comes before it, so a file called
        // .toml keeps its name.
        const size_t slash = name.find_last_of('/');
        plan.Name = slash == std::string::npos ? name : name.substr(slash + 1);
        const size_t dot = plan.Name.rfind(".toml");
        if (dot != std::string::npos && dot > 0 && dot + 5 == plan.Name.size()) {
            plan.Name.erase(dot);
        }
    }
    return true;
}

namespace {

// A plan or readings file whole, up to one byte beyond what its parser
// takes (so that it refuses the file as too large).
bool ReadPlanInput(const std::string& path, std::string& text, std::string& error)
{
    std::FILE* file = OpenToolInput(path, error);
    if (file == nullptr) {
        return false;
    }
    char buffer[65536];
    size_t got;
    // The size is tested after each read, so the loop stops soon after the limit is passed instead
    // of taking in an endless input. With full buffers text ends at 1114112 bytes at most, one
    // buffer above 1048576, which is enough for ParsePlanText to refuse it.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() <= kMaxPlanBytes) {
        text.append(buffer, got);
    }
    // Asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

// Reads the text, then parses it with the plan's own folder as the base for relative record files.
bool ReadPlanFile(const std::string& path, PLAN& plan, std::string& error)
{
    std::string text;
    if (!ReadPlanInput(path, text, error)) {
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // plans/a.toml gives plans, a.toml gives ".", and /a.toml gives "/", where the one kept
    // character stops the folder from becoming empty.
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    if (!ParsePlanText(text, path, folder, plan, error)) {
        return false;
    }
    // Set after parsing, because ParsePlanText starts by resetting the plan.
    plan.Path = path;
    return true;
}

// Uses the plan reader's input function and therefore its size limit. The && keeps an unreadable
// file from being parsed, so error still holds the reason for the failed read.
bool ReadReadingsFile(const std::string& path, const PLAN& plan, PLAN_READINGS& readings, std::string& error)
{
    std::string text;
    return ReadPlanInput(path, text, error) && ParseReadingsText(text, path, plan, readings, error);
}

// pulx annotations: the annotations of a WFDB record, one line each, in the
// columns of PhysioNet's rdann: elapsed time, sample number, type mnemonic,
// sub-type, channel, number and auxiliary text.
#include "commands.h"
#include "record_files.h"
#include "source.h"
#include "tool_util.h"

#include "library_failure.h"

#include "loaders/edf.h"
#include "wfdb/header.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// The times stay text because turning them into samples takes the record's rate, which is known
// only once the header has been read.
struct ANNOTATIONS_OPTIONS {
    std::string Record;
    std::string Annotator = g_szDefaultAnnotator;
    std::string Start = "0";
    std::string Seconds; // empty: to the end (or --stop)
    std::string Stop;
    bool Headings = false;
};

// Auxiliary text on one line: control characters as C escapes ("\n").
std::string OneLine(const char* text)
{
    std::string line;
    for (const char* at = text; *at != '\0'; ++at) {
        // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 text, don't turn negative and
        // count as control characters; they pass unchanged.
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c >= 0x20 && c != 0x7F) {
            line += char(c);
            continue;
        }
        char escape[8];
        if (c == '\n' || c == '\r' || c == '\t') {
            std::snprintf(escape, sizeof escape, "\\%c", c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
        } else {
            // Two hex digits, so the byte 7 is shown as \x07.
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(c));
        }
        line += escape;
    }
    return line;
}

// A time option as a sample number of the record; only text that passed the
// option's check reaches here.
long long SampleOf(const std::string& text, double rate)
{
    TIME_ARGUMENT time;
    std::string error;
    long long sample = 0;
    ParseTimeArgument(text, time, error);
    TimeArgumentSamples(time, rate, sample);
    return sample;
}

// Works from the cheapest check to the dearest: the options' text, the header (after converting an
// EDF file), the window in samples, then the annotation file. The rate has to be known before any
// time can become a sample number. Returns the exit status, and nothing is printed to the list
// until every check has passed.
int RunAnnotations(const ANNOTATIONS_OPTIONS& options)
{
    // Needs no record, so a bad window is reported as a usage error before any file is read or
    // converted.
    const std::string problem = TimeWindowProblem(options.Start, options.Seconds, options.Stop);
    if (!problem.empty()) {
        return FailUsage(problem);
    }
    // An EDF file's annotations are those of its record in the repository
    // (converted when needed, as a play or preview of it would).
    std::string headerPath = RecordHeaderPath(options.Record);
    if (EqualsNoCase(std::filesystem::path(options.Record).extension().string(), ".edf")) {
        const std::string problem = InputFileProblem(options.Record);
        if (!problem.empty()) {
            return Fail(problem);
        }
        WFDB_OUTPUT_RECORD record;
        ForgetLibraryFailure();
        if (!EDFConvertIntoRepository(options.Record.c_str(), &record)) {
            return Fail(LibraryFailure("'" + options.Record + "' is not a readable EDF file"));
        }
        // A conversion can succeed without leaving annotations. Testing here lets the message name
        // the file the user gave, not a path in the repository.
        if (!FileExists(record.AnnotationPath)) {
            return Fail("'" + options.Record + "' has no EDF+ annotations");
        }
        // From here on the converted record is handled like any other, --annotator included.
        headerPath = record.HeaderPath;
    }
    CWfdbHeaderPtr header(WFDBReadHeader(headerPath.c_str()));
    if (!header) {
        return Fail(DiagnoseWfdbRecord(headerPath));
    }
    // The rate divides elapsed times and scales the window, so nothing below works without a
    // positive one.
    const double rate = double(header->SamplingFrequency);
    if (rate <= 0) {
        return Fail("record '" + headerPath + "' gives no sampling frequency: its annotation times cannot be shown");
    }

    const long long first = SampleOf(options.Start, rate);
    if (first < 0) {
        return Fail("--start must not be negative");
    }
    // The window is half open. At 360 Hz, --start 1:00 --seconds 10 gives first = 21600 and end =
    // 21600 + 3600 = 25200, and an annotation at sample 25200 is left out.
    long long end = -1; // first sample past the window; -1: no end
    if (!options.Seconds.empty()) {
        const long long count = SampleOf(options.Seconds, rate);
        if (count <= 0) {
            return Fail("--seconds must be more than 0");
        }
        end = first + count;
    } else if (!options.Stop.empty()) {
        end = SampleOf(options.Stop, rate);
        // Compared as samples, so two different times that fall on the same sample are refused as
        // well.
        if (end <= first) {
            return Fail("--stop " + options.Stop + " is not after --start " + options.Start);
        }
    }

    const std::string path = AnnotationFilePath(headerPath, *header, options.Annotator);
    ANNOTATION_FILE file;
    std::string error;
    if (!ReadAnnotationFile(path, *header, file, error)) {
        return Fail(error);
    }
    if (options.Headings) {
        std::printf("      Time   Sample #  Type  Sub Chan  Num\tAux\n");
    }
    // Times kept finer than the record's frames are shown in the file's own
    // ticks, as rdann shows them; otherwise at the frame.
    const bool finer = file.Resolution > rate;
    for (const WFDB_ANNOTATION& a : file.Annotations) {
        // The window applies to frames even when ticks are shown. Skipping rather than stopping at
        // the end means the list needn't be sorted by time.
        if (a.Time < first || (end >= 0 && a.Time >= end)) {
            continue;
        }
        const std::string time =
            finer ? FormatElapsedTime(a.Ticks, file.Resolution) : FormatElapsedTime(a.Time, rate);
        // The sample column stays in the record's frames, so with finer ticks it can be coarser
        // than the time beside it.
        std::printf("%12s  %7lu%6s%5d%5d%5d", time.c_str(), static_cast<unsigned long>(a.Time),
                    file.Labels[a.Type].c_str(), int(a.SubType), int(a.Channel), int(a.Number));
        // The flag, not the text, decides on the tab, which keeps empty auxiliary text distinct
        // from none.
        if (a.HasAux) {
            std::printf("\t%s", OneLine(a.AuxText).c_str());
        }
        std::putchar('\n');
    }
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddAnnotationsCommand(CLI::App& app)
{
    // CLI11 keeps references to these fields and writes to them while parsing, after this function
    // has returned. The copy of the pointer in the returned lambda keeps them alive until Run is
    // called.
    auto options = std::make_shared<ANNOTATIONS_OPTIONS>();
    CLI::App* command = app.add_subcommand("annotations", "List the annotations of a WFDB record, one per line, "
                                                          "as PhysioNet's rdann does");
    command->add_option("RECORD", options->Record,
                        "header path, with or without .hea; or an EDF file (its EDF+ annotations)")
        ->required();
    command->add_option("-a,--annotator", options->Annotator,
                        "annotator: the file RECORD.ANNOTATOR beside the header (default atr)");
    AddTimeOption(command, "--start", options->Start, "first time to list (default 0)");
    CLI::Option* seconds = AddTimeOption(command, "--seconds", options->Seconds, "list this long a window");
    CLI::Option* stop = AddTimeOption(command, "--stop", options->Stop, "list up to (not including) this time");
    // Giving both is refused while parsing, so RunAnnotations can test --seconds first and --stop
    // only otherwise.
    seconds->excludes(stop);
    command->add_flag("-v,--headings", options->Headings, "print a line of column headings first");
    command->footer("Columns: elapsed time (m:ss.sss or h:mm:ss.sss), sample number, type mnemonic (N, V, A, +, "
                    "...; a code the file\ndefines has its own), sub-type, channel, number and, after a tab, the "
                    "auxiliary text (control\ncharacters as \\n, \\xNN; a tab and nothing when it is empty).\n"
                    "The window is [--start, --start + --seconds) or [--start, --stop); TIME as in pulx --help.\n"
                    "Example: pulx annotations " +
                    ExampleRecord("tests/data/wfdb/100") + " --start 1:00 --seconds 10");
    return {command, [options] { return RunAnnotations(*options); }};
}

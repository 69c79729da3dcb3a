// pulx convert: AHA text files and EDF files to WFDB records, with the
// toolkit's converters.
#include "commands.h"
#include "record_files.h"
#include "tool_util.h"

#include "wfdb/aha2mit.h"
#include "wfdb/edf2mit.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct CONVERT_OPTIONS {
    std::string Kind;
    std::string Input;
    std::string OutputDir;
    bool Force = false;
};

// One kind of conversion. Name has to work out the same paths that Convert writes, since
// RunConvert uses them beforehand to look for an existing record and afterwards to report the
// files.
struct CONVERTER {
    const char* Kind;
    const char* Extension;     // what the converter insists on
    bool ExtensionIgnoresCase;
    bool (*Convert)(const char* filePath, const char* destFolder);
    bool (*Name)(const char* filePath, const char* destFolder, WFDB_OUTPUT_RECORD* record);
};

// A new row is found by its Kind, but RunConvert also spells out the kinds in its error text and
// takes a converter other than WFDBConvertEDF to have written a signal file.
const CONVERTER kConverters[] = {
    {"aha", ".txt", false, WFDBConvertAHA, MakeOutputRecord},
    {"edf", ".edf", true, WFDBConvertEDF, MakeEDFOutputRecord},
};

// Why the folder cannot take the record, or empty when it can: a read-only
// file system, or no right to write there.
std::string FolderProblem(const std::string& folder)
{
    struct statvfs disk;
    // Asked before access so that a read-only file system gets its own wording. If statvfs itself
    // fails, access below still gives a reason, such as a missing folder.
    if (statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) {
        return "'" + folder + "' is on a read-only file system";
    }
    if (access(folder.c_str(), W_OK) != 0) {
        return "'" + folder + "' is not writable: " + std::strerror(errno);
    }
    return std::string();
}

// Why a conversion into folder failed, from the errno it left (writeError)
// and the folder's disk: a full disk, a file too large for the system, a
// folder that has turned read-only; empty when the output is not to blame.
std::string WriteProblem(const std::string& folder, int writeError)
{
    struct statvfs disk;
    // Catches a full disk even when the converter left no telling errno; with errno 0 the message
    // falls back to the text of ENOSPC.
    const bool noRoom = statvfs(folder.c_str(), &disk) == 0 && disk.f_bavail == 0;
    if (writeError == ENOSPC || writeError == EDQUOT || noRoom) {
        return "the disk holding '" + folder + "' is full (" + std::strerror(writeError == 0 ? ENOSPC : writeError) +
               ")";
    }
    if (writeError == EFBIG) {
        return "a file in '" + folder + "' grew beyond what the system allows (" + std::strerror(EFBIG) + ")";
    }
    // The folder is examined again, as it may have changed since RunConvert checked it. The error
    // comes in as a parameter because the calls made here can overwrite errno.
    if (writeError == EROFS || writeError == EACCES || writeError == EPERM) {
        return FolderProblem(folder).empty() ? "'" + folder + "' refused a file: " + std::strerror(writeError)
                                             : FolderProblem(folder);
    }
    // RunConvert takes the empty string to mean that the input could not be read.
    return std::string();
}

// Kind, extension and input are checked before the folder is made, so input refused there leaves
// no new folder behind; the folder and an existing record are checked before the converter runs.
int RunConvert(const CONVERT_OPTIONS& options)
{
    const CONVERTER* converter = nullptr;
    for (const CONVERTER& candidate : kConverters) {
        if (EqualsNoCase(options.Kind, candidate.Kind)) {
            converter = &candidate;
        }
    }
    if (converter == nullptr) {
        return FailUsage("unknown conversion '" + options.Kind + "' (aha or edf)");
    }
    // extension() keeps the dot, as the table does. "x.EDF" passes for edf, while "x.TXT" is
    // refused for aha, whose row asks for an exact match.
    const std::string extension = std::filesystem::path(options.Input).extension().string();
    const bool extensionOk = converter->ExtensionIgnoresCase ? EqualsNoCase(extension, converter->Extension)
                                                             : extension == converter->Extension;
    if (!extensionOk) {
        return FailUsage("'" + options.Input + "': the " + converter->Kind + " converter reads files named *" +
                         converter->Extension + (converter->ExtensionIgnoresCase ? "" : " (lower case)"));
    }

    const std::string problem = InputFileProblem(options.Input);
    if (!problem.empty()) {
        return Fail(problem);
    }

    // The converter writes into an existing folder; make it as mkdir -p would.
    std::error_code error;
    std::filesystem::create_directories(options.OutputDir, error);
    // Success is judged by the folder being there, so one that already existed is fine; the error
    // code just adds detail to the message.
    if (!std::filesystem::is_directory(options.OutputDir)) {
        return Fail("cannot create the folder '" + options.OutputDir + "'" +
                    (error ? ": " + error.message() : std::string()));
    }

    const std::string folderProblem = FolderProblem(options.OutputDir);
    if (!folderProblem.empty()) {
        return Fail("cannot convert '" + options.Input + "': " + folderProblem);
    }
    WFDB_OUTPUT_RECORD record;
    if (!converter->Name(options.Input.c_str(), options.OutputDir.c_str(), &record)) {
        return Fail("'" + options.Input + "' gives no usable record name in '" + options.OutputDir + "'");
    }
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link under the record's name counts as
    // existing. A status that cannot be read differs from not_found too, and so refuses instead of
    // risking a replacement.
    if (!options.Force &&
        (std::filesystem::symlink_status(record.HeaderPath, ignored).type() != std::filesystem::file_type::not_found ||
         std::filesystem::symlink_status(record.SignalPath, ignored).type() != std::filesystem::file_type::not_found)) {
        return Fail(std::string("record '") + record.Name + "' exists in '" + options.OutputDir +
                    "'; give --force to replace it");
    }
    // Cleared because WriteProblem interprets errno after a failure, and a value left by an
    // earlier call could be taken for a disk error.
    errno = 0;
    if (!converter->Convert(options.Input.c_str(), options.OutputDir.c_str())) {
        const std::string problem = WriteProblem(options.OutputDir, errno);
        return Fail("cannot convert '" + options.Input + "': " +
                    (problem.empty() ? std::string("not a readable ") + converter->Kind + " file" : problem));
    }
    // What was written: the EDF converter writes no signal file for an
    // annotation-only record, and an annotation file for EDF+ annotations.
    std::vector<std::string> files = {record.HeaderPath};
    const bool edf = converter->Convert == WFDBConvertEDF;
    if (!edf || FileExists(record.SignalPath)) {
        files.push_back(record.SignalPath);
    }
    if (edf && FileExists(record.AnnotationPath)) {
        files.push_back(record.AnnotationPath);
    }
    std::string written = files[0];
    // With three files the first gap gets a comma and the last "and": "R.hea, R.dat and R.atr";
    // two files give "R.hea and R.dat".
    for (size_t i = 1; i < files.size(); ++i) {
        written += (i + 1 == files.size() ? " and " : ", ") + files[i];
    }
    std::printf("record %s: %s\n", record.Name, written.c_str());
    return kExitOk;
}

} // namespace

TOOL_COMMAND AddConvertCommand(CLI::App& app)
{
    // Shared with the returned lambda, because parsing fills these variables after this function
    // has returned and RunConvert reads them later still.
    auto options = std::make_shared<CONVERT_OPTIONS>();
    CLI::App* command = app.add_subcommand("convert", "Convert an AHA text file or an EDF file into a WFDB record");
    command->add_option("KIND", options->Kind, "aha or edf")->required();
    command->add_option("IN", options->Input, "input file (aha: the .txt form; edf: .edf)")->required();
    command->add_option("OUTDIR", options->OutputDir, "folder for the record's .hea and .dat (made if missing)")
        ->required();
    command->add_flag("--force", options->Force, "replace an existing record of that name");
    command->footer("The record is named after IN without its extension (aha: at most 15 characters;\n"
                    "edf: whole, each character but letters, digits and _ turned into _). An EDF+\n"
                    "file's annotations become the annotation file RECORD.atr (a note at each onset\n"
                    "with the text \"ONSET DURATION TEXT\"); a file of annotations only gives a record\n"
                    "without signals. The files are written under temporary names and renamed into\n"
                    "place when complete.\n"
                    "Example: pulx convert edf test_generator_2.edf records/");
    return {command, [options] { return RunConvert(*options); }};
}

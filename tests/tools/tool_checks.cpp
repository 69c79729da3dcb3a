/*
 * Turns a finished tool run, or the text it produced, into something a test can assert on. The two
 * assertion helpers stop at the first mismatch and put the captured text in the failure message.
 * CSV text is parsed into a table, whose rows are then indexed by a column looked up in its
 * header.
 */
#include "tool_checks.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

::testing::AssertionResult FailedWithOneLine(const TOOL_RESULT& result, int status, const std::string& fragment)
{
    if (result.TimedOut) {
        return ::testing::AssertionFailure() << "timed out";
    }
    if (result.ExitStatus != status) {
        return ::testing::AssertionFailure() << "exit status " << result.ExitStatus << ", expected " << status
                                             << "; stderr: " << result.Err;
    }
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    if (CountLines(result.Err) != 1 || result.Err.rfind("pulx: ", 0) != 0) {
        return ::testing::AssertionFailure() << "stderr is not one 'pulx: ' line: [" << result.Err << "]";
    }
    if (result.Err.find(fragment) == std::string::npos) {
        return ::testing::AssertionFailure() << "stderr [" << result.Err << "] lacks [" << fragment << "]";
    }
    if (!result.Out.empty()) {
        return ::testing::AssertionFailure() << "stdout not empty: [" << result.Out.substr(0, 200) << "]";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Succeeded(const TOOL_RESULT& result)
{
    if (result.TimedOut) {
        return ::testing::AssertionFailure() << "timed out; stderr: " << result.Err;
    }
    if (result.ExitStatus != 0) {
        return ::testing::AssertionFailure() << "exit status " << result.ExitStatus << "; stderr: " << result.Err;
    }
    return ::testing::AssertionSuccess();
}

bool ParseCsv(const std::string& text, CSV_TABLE& table)
{
    // Drops earlier contents, so a table can be reused; after a failure it may still hold the rows
    // read so far.
    table = CSV_TABLE();
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) {
        return false;
    }
    std::istringstream header(line);
    std::string name;
    while (std::getline(header, name, ',')) {
        table.Names.push_back(name);
    }
    while (std::getline(lines, line)) {
        std::vector<double> row;
        const char* at = line.c_str();
        for (;;) {
            char* end = nullptr;
            double value = std::strtod(at, &end);
            // In "1,,3" the second strtod consumes nothing at the comma, giving 1, NaN, 3. A blank
            // line or an empty first field fails instead, because row is still empty.
            if (end == at && (*at == ',' || *at == '\0') && !row.empty()) {
                value = std::nan(""); // an empty field: a gap
            } else if (end == at) {
                return false;
            }
            row.push_back(value);
            if (*end == '\0') {
                break;
            }
            if (*end != ',') {
                return false;
            }
            at = end + 1;
        }
        // Equal widths keep an index from ColumnOf valid in every row.
        if (row.size() != table.Names.size()) {
            return false;
        }
        table.Rows.push_back(row);
    }
    return true;
}

int ColumnOf(const CSV_TABLE& table, const std::string& name)
{
    for (size_t i = 0; i < table.Names.size(); ++i) {
        // With duplicate names the first one wins.
        if (table.Names[i] == name) {
            return int(i);
        }
    }
    return -1;
}

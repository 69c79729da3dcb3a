// Checks shared by the tool's process tests.
#pragma once

#include "run_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The run failed with `status` and exactly one line "pulx: ..." on standard
// error that contains `fragment`, and wrote nothing on standard output.
::testing::AssertionResult FailedWithOneLine(const TOOL_RESULT& result, int status, const std::string& fragment);

// The run ended with status 0 (shows standard error otherwise).
::testing::AssertionResult Succeeded(const TOOL_RESULT& result);

// A CSV table: the header's names and the rows of numbers (NaN for an empty
// field after the first, a gap).
struct CSV_TABLE {
    std::vector<std::string> Names;
    std::vector<std::vector<double>> Rows;
};
bool ParseCsv(const std::string& text, CSV_TABLE& table);

// Column index by name, -1 when missing.
int ColumnOf(const CSV_TABLE& table, const std::string& name);

// WFDB's own printouts of the reference records (tests/data/wfdb-reference,
// made by PhysioNet's WFDB 10.7: rdsamp, sigamp), read as tables of text
// fields, so that a test compares the library's reading with them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The folder of the reference records and printouts.
inline std::string WfdbReferenceDirectory(const std::string& group)
{
    return std::string(PULX_TEST_DATA) + "/wfdb-reference/" + group;
}

// The fields of every line of a printout, split at blanks and tabs (rdsamp's
// columns; the first is the sample number or the time). Empty when the file
// cannot be read.
inline std::vector<std::vector<std::string>> ReadWfdbPrintout(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        std::string field;
        while (fields >> field) {
            row.push_back(field);
        }
        rows.push_back(row);
    }
    return rows;
}

// rdsamp's raw printout as numbers, without the sample column: rows[f][s]
// is frame f's value of signal s (-32768 where WFDB has no sample).
inline std::vector<std::vector<long>> ReadWfdbRawSamples(const std::string& path)
{
    std::vector<std::vector<long>> frames;
    for (const std::vector<std::string>& row : ReadWfdbPrintout(path)) {
        std::vector<long> values;
        for (size_t k = 1; k < row.size(); ++k) {
            values.push_back(std::stol(row[k]));
        }
        frames.push_back(values);
    }
    return frames;
}

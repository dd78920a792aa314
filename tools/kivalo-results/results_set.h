#pragma once

// What kivalo-results knows of one results file: the header fields and the capture
// times, as the results record holds them (the name in CP932 bytes).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "errors/error_number.h"

namespace kivalo::results_tool {

struct ResultSet {
    std::array<uint8_t, 6> StartTime{}; // YY, MM, DD, hh, mm, ss
    int32_t SubjectNumber = 0;
    std::string SubjectName; // CP932 bytes
    float SubjectWeightKg = 0.0f;
    int32_t TrialNumber = 0;
    int32_t BoxHeightCm = 0;
    std::vector<uint32_t> CaptureTimes; // three per jump
};

// Reads a results file the way the load command does (open, header, data lines, close,
// statistics). False with the reader's number in `error`.
bool LoadResultSet(const std::string& path, ResultSet& set, ErrorNumber& error);

// Reuses one reader across many files (export); LoadResultSet builds a fresh one.
class ResultSetReader {
public:
    ResultSetReader();
    ~ResultSetReader();
    ResultSetReader(const ResultSetReader&) = delete;
    ResultSetReader& operator=(const ResultSetReader&) = delete;
    bool Load(const std::string& path, ResultSet& set, ErrorNumber& error);

private:
    struct Impl;
    Impl* Inner;
};

// Writes a results file through the results record's writer, as the save command does.
// False with the writer's number in `error`.
bool SaveResultSet(const std::string& path, const ResultSet& set, ErrorNumber& error);

// The nine values of jump `number`'s data line (landing, take-off, re-landing, contact,
// flight, ratio %, height cm, DJ index, power), formatted as the file writes them.
std::array<std::string, 9> DataLineValues(const ResultSet& set, uint32_t number);

// "Error No. [%d] : %s" for a number the results file reader or writer gave.
std::string ResultErrorMessage(ErrorNumber error);

} // namespace kivalo::results_tool

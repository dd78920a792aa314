#pragma once

// Output forms of kivalo-results: the readable table of `show` and the per-jump records
// of `export` (CSV after RFC 4180, or a JSON array). All output is UTF-8.

#include <string>
#include <string_view>

#include "measure/jump_metrics.h"
#include "results_set.h"

namespace kivalo::results_tool {

// The whole `show` output of one set: header, one row per jump, six statistics rows.
std::string FormatShowTable(const std::string& path, const ResultSet& set);

// "20YY-MM-DDThh:mm:ss".
std::string IsoStartTime(const ResultSet& set);

// RFC 4180 field: quoted when it holds a comma, a double quote, CR or LF; quotes doubled.
void AppendCsvField(std::string& out, std::string_view field);
// JSON string literal with quotes; control characters escaped; bytes that are not valid
// UTF-8 become U+FFFD so the document stays valid.
void AppendJsonString(std::string& out, std::string_view text);

enum class ExportFormat { Csv, Json };

// Builds the export output record by record; the caller flushes `Buffer()` as it grows.
class ExportWriter {
public:
    explicit ExportWriter(ExportFormat format) : Form(format) {}
    void Begin();                                               // CSV header row or "["
    void AddSet(const std::string& path, const ResultSet& set); // one record per jump
    void End();                                                 // "]" for JSON
    // Prepares this writer's buffer for the records of `records` (a writer of the same
    // format, built without Begin) to follow it directly in the output: adds the JSON
    // separator when needed. False when `records` holds no record.
    bool JoinBefore(const ExportWriter& records);
    std::string& Buffer() { return Out; }

private:
    // What every record of one set repeats, formatted once.
    struct SetFields {
        const std::string* Path = nullptr;
        const ResultSet* Set = nullptr;
        std::string Start; // ISO 8601
        std::string Name;  // UTF-8
        std::string Weight;
    };
    void AddCsvRecord(const SetFields& fields, size_t jump, const JumpMetrics& metrics);
    void AddJsonRecord(const SetFields& fields, size_t jump, const JumpMetrics& metrics);

    ExportFormat Form;
    std::string Out;
    bool FirstRecord = true;
};

} // namespace kivalo::results_tool

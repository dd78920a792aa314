// kivalo-results reads and writes through the results record, exactly as the load and
// save commands do.

#include <cstddef>
#include <utility>

#include "files/drop_jump_result_io.h"
#include "results_set.h"

namespace kivalo::results_tool {

namespace {

// Resets the record, reads the header and the data, closes the file, then runs CalcStatistics only
// as a check; its statistics are thrown away. A file whose statistics cannot be computed is
// refused like one that cannot be read. The fields are copied into `set` only when every step
// succeeds, so on failure `set` keeps its previous contents and `error` holds the code of the step
// that failed.
bool LoadInto(CDropJumpResultIo& record, const std::string& path, ResultSet& set,
              ErrorNumber& error) {
    record.Reset();
    // The box height is zeroed after the reset, before the header is read.
    record.BoxHeightCm = 0;
    ErrorNumber n = 0;
    if (!record.Open(path, true, n)) {
        error = n;
        return false;
    }
    if (!record.ReadHeader(n) || !record.Read(n)) {
        // The file is closed on a failed read too, so a refused file is not left open.
        record.Close();
        error = n;
        return false;
    }
    record.Close();
    std::array<MetricStats, kMetricCount> stats;
    if (!record.CalcStatistics(stats, n)) {
        error = n;
        return false;
    }
    set.StartTime = record.StartTime;
    set.SubjectNumber = record.SubjectNumber;
    set.SubjectName = record.SubjectName;
    set.SubjectWeightKg = record.SubjectWeightKg;
    set.TrialNumber = record.TrialNumber;
    set.BoxHeightCm = record.BoxHeightCm;
    // The times are copied element by element, so `set` does not share storage with the record.
    set.CaptureTimes.assign(record.CaptureTimes.begin(), record.CaptureTimes.end());
    return true;
}

// Fills the record for writing. ExpectedValueCount is the number of capture times; for example,
// two jumps give 6.
void FillRecord(CDropJumpResultIo& record, const ResultSet& set) {
    record.Reset();
    record.StartTime = set.StartTime;
    record.SubjectNumber = set.SubjectNumber;
    record.SetSubjectName(set.SubjectName);
    record.SubjectWeightKg = set.SubjectWeightKg;
    record.TrialNumber = set.TrialNumber;
    record.BoxHeightCm = set.BoxHeightCm;
    record.CaptureTimes = set.CaptureTimes;
    record.ExpectedValueCount = static_cast<uint32_t>(set.CaptureTimes.size());
}

} // namespace

// One record per reader, reused by every Load on that reader; each export thread gets its own
// reader, so no record is ever shared between threads.
struct ResultSetReader::Impl {
    CDropJumpResultIo record;
};

// The reader owns Inner and deletes it in the destructor.
ResultSetReader::ResultSetReader() : Inner(new Impl) {}
ResultSetReader::~ResultSetReader() {
    delete Inner;
}

bool ResultSetReader::Load(const std::string& path, ResultSet& set, ErrorNumber& error) {
    return LoadInto(Inner->record, path, set, error);
}

// Uses a fresh record on each call, for one-off loads such as show.
bool LoadResultSet(const std::string& path, ResultSet& set, ErrorNumber& error) {
    CDropJumpResultIo record;
    return LoadInto(record, path, set, error);
}

bool SaveResultSet(const std::string& path, const ResultSet& set, ErrorNumber& error) {
    CDropJumpResultIo record;
    FillRecord(record, set);
    ErrorNumber n = 0;
    if (!record.Open(path, false, n)) {
        error = n;
        return false;
    }
    if (!record.WriteHeader(n) || !record.Write(n)) {
        record.Close();
        error = n;
        return false;
    }
    // The file replaces its target only now; a failed replace keeps the old file.
    if (!record.Close(n)) {
        error = n;
        return false;
    }
    return true;
}

// Returns nine empty strings when `number` is 0 or beyond the complete jumps. For example, 7
// capture times hold 7 / 3 = 2 jumps, so number 3 gives empty strings.
std::array<std::string, 9> DataLineValues(const ResultSet& set, uint32_t number) {
    std::array<std::string, 9> values;
    if (number == 0 || number > set.CaptureTimes.size() / 3) {
        return values;
    }
    // The writer's own formatting, given this jump's three times only: the cost of a row
    // does not grow with the number of jumps.
    CDropJumpResultIo record;
    record.SubjectWeightKg = set.SubjectWeightKg;
    // For jump 2, this takes times 3, 4 and 5; the record then holds a single jump.
    const auto first = set.CaptureTimes.begin() + 3 * static_cast<std::ptrdiff_t>(number - 1);
    record.CaptureTimes.assign(first, first + 3);
    std::string line;
    ErrorNumber n = 0;
    if (!record.GetDataLine(1, line, n)) {
        return values;
    }
    // "n,v1,...,v9," : skip the jump number, take the nine fields.
    size_t pos = line.find(',');
    // When the line has fewer than nine fields, the remaining values stay empty.
    for (auto& value : values) {
        if (pos == std::string::npos) {
            break;
        }
        const size_t next = line.find(',', pos + 1);
        value =
            line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        pos = next;
    }
    return values;
}

// Falls back to the bare error number when the record has no text for it.
std::string ResultErrorMessage(ErrorNumber error) {
    std::string text;
    if (CDropJumpResultIo::GetErrorText(error, text)) {
        return text;
    }
    return "Error No. [" + std::to_string(error) + "]";
}

} // namespace kivalo::results_tool

// The crash-recovery copy of the set being measured. After every completed jump, redo and
// device time-out the set is written, atomically, as a results file to the recovery folder
// of the data folder ("<data folder>/recovery/KivaloVk.csv"); the copy is removed when the
// set is saved or deliberately discarded. A copy found at the next start is offered for
// restoring.
//
// The copy is an ordinary results file that the load command and kivalo-results read. Its
// data lines hold the capture times in milliseconds, so comment lines at its end (which
// every reader of results files skips) keep what a restored set needs to go on exactly as
// the interrupted one would have: every capture time in microseconds, the weight's exact
// value, the planned number of jumps and whether the set was still being measured.
//
// Writing goes through a writer thread of its own, so the jump path pays only for a copy
// of the set: the file is synced to disk (a power cut keeps it) off the user-interface
// thread. Only the newest set waiting is written.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors/error_number.h"

namespace kivalo {

class CDropJumpResultIo;

// A set as the recovery copy keeps it.
struct RecoverySet {
    std::array<uint8_t, 6> StartTime{};
    int32_t SubjectNumber = 0;
    std::string SubjectName; // CP932 bytes
    float SubjectWeightKg = 0.0f;
    int32_t TrialNumber = 0;
    int32_t BoxHeightCm = 0;
    std::vector<uint32_t> CaptureTimes; // microseconds, three per jump
    uint32_t JumpCount = 0;             // jumps planned for the set
    bool Open = false; // still being measured: the next arming goes on with this set
    bool operator==(const RecoverySet&) const = default;
};

// The set of a results record, with the planned jump count and whether it is still open.
RecoverySet RecoverySetOf(const CDropJumpResultIo& record, uint32_t jumpCount, bool open);
// The record's header fields and capture times from the set (the record is Reset first).
void TakeRecoverySet(const RecoverySet& set, CDropJumpResultIo& record);

// Writes the set as a results file followed by the recovery lines, atomically; creates the
// folder (mode 0700) when it is missing. 0, or the error number of the failing step.
ErrorNumber WriteRecoveryFile(const std::string& path, const RecoverySet& set);
// Reads a recovery copy (or any results file: then the times are those of its data lines,
// the planned count is its number of jumps and the set is not open). False with the
// results reader's error number.
bool ReadRecoveryFile(const std::string& path, RecoverySet& set, ErrorNumber& error);

class RecoveryCopy {
public:
    static constexpr const char* kFolderName = "recovery";
    static constexpr const char* kFileName = "KivaloVk.csv";

    // `dataFolder` ends in a separator; the copy is <dataFolder>recovery/KivaloVk.csv.
    explicit RecoveryCopy(const std::string& dataFolder);
    // Writes the set still waiting, then ends the writer thread: the copy stays.
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy&) = delete;
    RecoveryCopy& operator=(const RecoveryCopy&) = delete;

    const std::string& Path() const { return PathValue; }
    bool Exists() const;

    // Hands the set to the writer thread and returns at once.
    void Save(RecoverySet set);
    // Waits until every set handed over is written (or failed); the last write's result.
    ErrorNumber Flush();
    // Drops a set still waiting, waits for a write under way and removes the copy.
    void Remove();
    // Result of the last write (0 when none failed).
    ErrorNumber LastError() const;

private:
    void Run();

    std::string PathValue;
    mutable std::mutex Mutex;
    std::condition_variable Wake;     // a set waits, or the writer is to end
    std::condition_variable Finished; // a write ended
    std::optional<RecoverySet> Pending;
    bool Writing = false;
    bool Stopping = false;
    bool FailureReported = false;
    ErrorNumber Last = 0;
    std::thread Writer; // started with the first set
};

} // namespace kivalo

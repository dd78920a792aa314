/*
 * Builds archive sets, results files and scratch folders for the archive tests. A private filler
 * turns a list of contact times into a record's capture times. FixtureSet wraps such a record into
 * an archive set. WriteResultsFile instead writes it through the record's own Open, WriteHeader,
 * Write and Close steps. SqliteExec runs SQL on a SQLite file without going through the archive.
 */
#include "archive_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <stdexcept>

#include "files/drop_jump_result_io.h"

namespace kivalo::test {

std::string TempFolder() {
    // mkdtemp replaces the trailing XXXXXX of this writable array in place, so the array then
    // holds the created folder's path; on failure the test throws rather than getting an empty
    // path.
    char pattern[] = "/tmp/kivalo-archive-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

namespace {

// Each contact time adds three capture times: the landing, the take-off at landing plus contact,
// and the next landing 400000 µs later (the 0.4 s flight). Landings start at 1 s and are 5 s
// apart, so contacts {200000, 150000} give 1000000, 1200000, 1600000, 6000000, 6150000, 6550000.
void Fill(CDropJumpResultIo& record, int32_t subject, const std::string& nameCp932, float weightKg,
          int32_t trial, int32_t boxCm, std::array<uint8_t, 6> start,
          const std::vector<uint32_t>& contacts) {
    record.StartTime = start;
    record.SubjectNumber = subject;
    record.SetSubjectName(nameCp932);
    record.SubjectWeightKg = weightKg;
    record.TrialNumber = trial;
    record.BoxHeightCm = boxCm;
    uint32_t landing = 1000000;
    for (uint32_t contact : contacts) {
        uint32_t takeOff = landing + contact;
        record.CaptureTimes.insert(record.CaptureTimes.end(),
                                   {landing, takeOff, takeOff + 400000u});
        landing += 5000000;
    }
}

} // namespace

ArchiveSet FixtureSet(int32_t subject, const std::string& nameCp932, float weightKg, int32_t trial,
                      int32_t boxCm, std::array<uint8_t, 6> start,
                      const std::vector<uint32_t>& contacts, const std::string& bytes) {
    CDropJumpResultIo record;
    Fill(record, subject, nameCp932, weightKg, trial, boxCm, start, contacts);
    // The fake source path is built from `bytes`, so fixture "A" reads as if from /fixture/A.csv.
    return MakeArchiveSet(record, bytes, "/fixture/" + bytes + ".csv");
}

std::vector<ArchiveSet> HandWorkedFixture() {
    return {
        FixtureSet(7, "Aino", 60.0f, 1, 20, {24, 5, 6, 7, 0, 0}, {200000, 150000, 180000}, "A"),
        FixtureSet(7, "Aino", 60.0f, 2, 30, {24, 5, 6, 7, 30, 0}, {120000, 150000, 100000, 200000},
                   "B"),
        FixtureSet(9, "\x8E\x52\x93\x63", 70.0f, 1, 30, {24, 7, 1, 10, 0, 0}, {250000}, "E"),
        FixtureSet(7, "Aino", 60.5f, 1, 40, {24, 6, 1, 9, 15, 0}, {150000, 120000}, "C"),
        FixtureSet(7, "Aino K", 61.0f, 1, 50, {24, 6, 20, 18, 5, 59}, {300000, 200000, 180000},
                   "D"),
    };
}

void WriteResultsFile(const std::string& path, int32_t subject, int32_t boxCm,
                      const std::vector<uint32_t>& contacts, int32_t trial) {
    CDropJumpResultIo record;
    Fill(record, subject, "Test", 60.0f, trial, boxCm, {24, 5, 6, 7, 8, 9}, contacts);
    ErrorNumber error = 0;
    // The || chain stops at the first failing step, and Close is then skipped; the error number is
    // dropped, and only the path reaches the exception.
    if (!record.Open(path, false, error) || !record.WriteHeader(error) || !record.Write(error) ||
        !record.Close(error)) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool SqliteExec(const std::string& path, const std::string& sql, std::string& why) {
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so sqlite3_errmsg can read the
    // reason from it and sqlite3_close below still runs.
    int rc = sqlite3_open(path.c_str(), &db);
    char* message = nullptr;
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    }
    if (rc != SQLITE_OK) {
        why = message != nullptr ? message : sqlite3_errmsg(db);
    }
    // sqlite3_free and sqlite3_close accept null, so the cleanup runs on every path; `why` is set
    // only on failure.
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

} // namespace kivalo::test

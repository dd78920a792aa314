// The archive over either backend: schema and its migrations, recording, queries. Every
// statement is written once, with "?" for its values.
#include "archive/archive.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "archive/archive_connection.h"
#include "platform/text_cp932.h"

namespace kivalo {
namespace {

// Text columns hold UTF-8 (the server refuses anything else): bytes that are not UTF-8
// (a file name in another encoding) become U+FFFD each.
std::string Utf8OrReplaced(const std::string& text) {
    // Text that already passes IsValidUtf8 is returned as is. Otherwise each lead byte's value
    // gives the length of the sequence it would start. That slice is kept only when it fits in the
    // text and passes IsValidUtf8; if not, one replacement character is written and only one byte
    // is skipped. For example, "A\xE9B" has 0xE9, which asks for 3 bytes, but only 2 remain, so
    // the result is "A", U+FFFD, "B".
    if (IsValidUtf8(text)) {
        return text;
    }
    std::string out;
    // `i` advances by the full sequence length on a match and by one byte on a miss. The scan then
    // resynchronises on the next byte, so a stray continuation byte (0x80 to 0xBF, length 1,
    // invalid alone) costs exactly one U+FFFD.
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) {
            length = 4;
        } else if (c >= 0xE0) {
            length = 3;
        } else if (c >= 0xC0) {
            length = 2;
        }
        if (i + length <= text.size() && IsValidUtf8(std::string_view(text).substr(i, length))) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The schema, one list of statements per version. {id}, {real} and {blob} are the
// backend's column types.
const std::vector<std::vector<std::string>>& Migrations() {
    // Version n is entry n-1, and the number of entries is the version this program knows. A new
    // version is a new entry appended at the end. An entry already shipped is never edited,
    // because archives that recorded it as done will not run it again.
    static const std::vector<std::vector<std::string>> kMigrations = {
        // version 1: sets and jumps
        {
            "CREATE TABLE kivalo_sets ("
            " id {id},"
            " content_hash TEXT NOT NULL UNIQUE,"
            " start_time TEXT NOT NULL,"
            " subject_number INTEGER NOT NULL,"
            " subject_name TEXT NOT NULL,"
            " subject_name_cp932 {blob} NOT NULL,"
            " weight_kg {real} NOT NULL,"
            " trial_number INTEGER NOT NULL,"
            " box_height_cm INTEGER NOT NULL,"
            " station TEXT NOT NULL,"
            " source_path TEXT NOT NULL,"
            " recorded_at TEXT NOT NULL,"
            " pushed INTEGER NOT NULL DEFAULT 0)",
            "CREATE INDEX kivalo_sets_subject ON kivalo_sets (subject_number, start_time)",
            "CREATE INDEX kivalo_sets_pushed ON kivalo_sets (pushed)",
            "CREATE TABLE kivalo_jumps ("
            " set_id BIGINT NOT NULL REFERENCES kivalo_sets (id) ON DELETE CASCADE,"
            " jump_number INTEGER NOT NULL,"
            " landing_us BIGINT NOT NULL,"
            " take_off_us BIGINT NOT NULL,"
            " re_landing_us BIGINT NOT NULL,"
            " contact_time {real},"
            " flight_time {real},"
            " contact_flight_ratio {real},"
            " jump_height {real},"
            " dj_index {real},"
            " power {real},"
            " PRIMARY KEY (set_id, jump_number))",
        },
    };
    return kMigrations;
}

// Every occurrence of each placeholder is replaced. Scanning resumes after the inserted text, so a
// backend type that itself contains a key cannot be rescanned or loop forever.
std::string WithTypes(std::string sql, const ArchiveConnection& connection) {
    auto replace = [&](std::string_view key, std::string_view value) {
        for (size_t at = sql.find(key); at != std::string::npos; at = sql.find(key, at)) {
            sql.replace(at, key.size(), value);
            at += value.size();
        }
    };
    replace("{id}", connection.IdColumn());
    replace("{real}", connection.RealType());
    replace("{blob}", connection.BlobType());
    return sql;
}

// The order here fixes the indexes SetFromRow reads, 0 to 11. kSetColumnCount must equal the
// number of names, because joined queries read the jump columns starting at that index.
constexpr char kSetColumns[] =
    "s.id, s.content_hash, s.start_time, s.subject_number, s.subject_name, "
    "s.subject_name_cp932, s.weight_kg, s.trial_number, s.box_height_cm, s.station, "
    "s.source_path, s.recorded_at";
constexpr size_t kSetColumnCount = 12;
// Ten jump columns in the order AddJumpFromRow reads them: the number, the three capture times,
// then the six metrics.
constexpr char kJumpColumns[] =
    "j.jump_number, j.landing_us, j.take_off_us, j.re_landing_us, j.contact_time, "
    "j.flight_time, j.contact_flight_ratio, j.jump_height, j.dj_index, j.power";

// Reads the row by position, so it needs the columns exactly as kSetColumns lists them. Narrowing
// casts turn the backend's 64-bit integers and doubles into the struct's field widths.
ArchiveSet SetFromRow(const SqlRow& row) {
    ArchiveSet set;
    set.Id = row[0].AsInt();
    set.ContentHash = row[1].AsText();
    set.StartTime = row[2].AsText();
    set.SubjectNumber = static_cast<int32_t>(row[3].AsInt());
    set.SubjectName = row[4].AsText();
    set.SubjectNameCp932 = row[5].AsText();
    set.SubjectWeightKg = static_cast<float>(row[6].AsReal());
    set.TrialNumber = static_cast<int32_t>(row[7].AsInt());
    set.BoxHeightCm = static_cast<int32_t>(row[8].AsInt());
    set.Station = row[9].AsText();
    set.SourcePath = row[10].AsText();
    set.RecordedAt = row[11].AsText();
    return set;
}

// Appends the jump held in columns from `first` on, unless they are NULL (a set without
// jumps in a LEFT JOIN).
void AddJumpFromRow(const SqlRow& row, size_t first, ArchiveSet& set) {
    // A set with no jumps still gives one LEFT JOIN row, with NULL in every jump column. Checking
    // the first jump column keeps that row from adding a phantom jump 0.
    if (row[first].IsNull()) {
        return;
    }
    ArchiveJump jump;
    jump.Number = static_cast<int32_t>(row[first].AsInt());
    // The capture times are stored as BIGINT and narrowed back to the 32-bit device values.
    jump.Times.Landing = static_cast<uint32_t>(row[first + 1].AsInt());
    jump.Times.TakeOff = static_cast<uint32_t>(row[first + 2].AsInt());
    jump.Times.ReLanding = static_cast<uint32_t>(row[first + 3].AsInt());
    jump.Metrics.ContactTime = row[first + 4].AsReal();
    jump.Metrics.FlightTime = row[first + 5].AsReal();
    jump.Metrics.ContactFlightRatio = row[first + 6].AsReal();
    jump.Metrics.JumpHeight = row[first + 7].AsReal();
    jump.Metrics.DjIndex = row[first + 8].AsReal();
    jump.Metrics.Power = row[first + 9].AsReal();
    set.Jumps.push_back(jump);
}

} // namespace

Archive::Archive(std::unique_ptr<ArchiveConnection> connection)
    : Connection(std::move(connection)) {}

Archive::~Archive() = default;

ArchiveBackend Archive::Backend() const {
    return Connection->Backend();
}

// The connection string picks the backend, then the matching opener builds the link. The archive
// is migrated before it is handed out. On any failure the returned null drops the unique_ptr,
// which closes the connection.
std::unique_ptr<Archive> Archive::Open(const std::string& connection, ArchiveError& error,
                                       const ArchiveOpenOptions& options) {
    error.Clear();
    ArchiveBackend backend{};
    std::string target;
    if (!ParseArchiveConnection(connection, backend, target, error)) {
        return nullptr;
    }
    std::unique_ptr<ArchiveConnection> link = backend == ArchiveBackend::Sqlite
                                                  ? OpenSqliteConnection(target, options, error)
                                                  : OpenPostgresConnection(target, options, error);
    if (link == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Archive> archive(new Archive(std::move(link)));
    if (!archive->Migrate(error)) {
        return nullptr;
    }
    return archive;
}

bool Archive::ReadSchemaState(bool& hasSchema, int& version, ArchiveError& error) {
    const int known = static_cast<int>(Migrations().size());
    std::vector<std::string> tables;
    if (!Connection->ArchiveTables(tables, error)) {
        return false;
    }
    // The schema table's presence alone decides whether this is a Kivalo archive. The version read
    // from it is trusted as is.
    hasSchema = std::find(tables.begin(), tables.end(), "kivalo_schema") != tables.end();
    version = 0;
    if (hasSchema) {
        SqlRows rows;
        if (!Connection->Run("SELECT MAX(version) FROM kivalo_schema", {}, &rows, error)) {
            return false;
        }
        // MAX over an empty table gives one NULL row, and no rows gives version 0. Both read as
        // "no migration applied yet".
        version = rows.empty() ? 0 : static_cast<int>(rows[0][0].AsInt());
    } else {
        // SQLite treats any table without the schema table as foreign. A PostgreSQL database may
        // hold other applications' tables, so there only a leftover kivalo_sets table counts. A
        // fresh database, empty or holding unrelated tables, is accepted and later gets the
        // schema.
        bool foreign = Connection->Backend() == ArchiveBackend::Sqlite
                           ? !tables.empty()
                           : std::find(tables.begin(), tables.end(), "kivalo_sets") != tables.end();
        if (foreign) {
            error.Kind = Connection->Backend() == ArchiveBackend::Sqlite
                             ? ArchiveErrorKind::Corrupted
                             : ArchiveErrorKind::Database;
            error.Message = "the database is not a Kivalo archive (it has tables but no "
                            "schema version); it was left untouched";
            return false;
        }
    }
    // This check comes after the version is read, for both branches. A newer archive is refused
    // before anything is written to it.
    if (version > known) {
        error.Kind = ArchiveErrorKind::SchemaTooNew;
        error.Message = "the archive has schema version " + std::to_string(version) +
                        ", newer than this program knows (" + std::to_string(known) +
                        "); update Kivalo. The archive was left unchanged";
        return false;
    }
    return true;
}

bool Archive::RunMigrations(bool hasSchema, int version, ArchiveError& error) {
    const int known = static_cast<int>(Migrations().size());
    if (!hasSchema) {
        // A new archive gets its version table with a single row at 0. The migrations loop can
        // then UPDATE that row, and it never needs to INSERT.
        if (!Connection->Run("CREATE TABLE kivalo_schema (version INTEGER NOT NULL)", {}, nullptr,
                             error) ||
            !Connection->Run("INSERT INTO kivalo_schema (version) VALUES (0)", {}, nullptr,
                             error)) {
            return false;
        }
    }
    // Runs every version after the one found. For example, found 0 with 1 known runs
    // Migrations()[0], then sets the version to 1. When found equals known the loop is empty.
    for (int next = version + 1; next <= known; ++next) {
        for (const std::string& statement : Migrations()[static_cast<size_t>(next - 1)]) {
            if (!Connection->Run(WithTypes(statement, *Connection), {}, nullptr, error)) {
                return false;
            }
        }
        // The version is written after each migration, inside the caller's transaction. A failure
        // at version n rolls back the version row together with the tables.
        if (!Connection->Run("UPDATE kivalo_schema SET version = ?", {SqlValue::Integer(next)},
                             nullptr, error)) {
            return false;
        }
    }
    return true;
}

bool Archive::Migrate(ArchiveError& error) {
    const int known = static_cast<int>(Migrations().size());
    bool hasSchema = false;
    int version = 0;
    if (!ReadSchemaState(hasSchema, version, error)) {
        return false;
    }
    // This fast path, with no transaction, covers the usual case of an archive already up to date.
    // The version above known has already been refused inside ReadSchemaState.
    if (version == known) {
        FoundSchemaVersion = version;
        return true;
    }
    // Change the schema under the write lock; look again once it is held, since another
    // process may have done it meanwhile.
    if (!Connection->Begin(error)) {
        return false;
    }
    // The state is read a second time after LockSchema. Another process may have created or
    // migrated the schema between the first read and the lock; without the re-read, this process
    // would run the same CREATE statements again and fail.
    if (!Connection->LockSchema(error) || !ReadSchemaState(hasSchema, version, error) ||
        !RunMigrations(hasSchema, version, error)) {
        Connection->Rollback();
        return false;
    }
    if (!Connection->Commit(error)) {
        return false;
    }
    // Success can only leave the archive at the known version, whichever path reached it.
    FoundSchemaVersion = known;
    return true;
}

bool Archive::Record(const ArchiveSet& set, RecordOutcome& outcome, ArchiveError& error) {
    std::vector<RecordOutcome> outcomes;
    // Single-set recording shares the batch path, so it gets the same transaction and the same
    // outcome rules. On success the batch pushes exactly one outcome, so outcomes[0] exists.
    if (!RecordBatch({set}, outcomes, error)) {
        return false;
    }
    outcome = outcomes[0];
    return true;
}

bool Archive::RecordBatch(const std::vector<ArchiveSet>& sets, std::vector<RecordOutcome>& outcomes,
                          ArchiveError& error) {
    error.Clear();
    // Outcomes are cleared on entry and on every failure. A caller never sees outcomes for sets
    // whose transaction was rolled back or failed to commit. An empty batch commits an empty
    // transaction and returns no outcomes.
    outcomes.clear();
    if (!Connection->Begin(error)) {
        return false;
    }
    for (const ArchiveSet& set : sets) {
        RecordOutcome outcome{};
        if (!Insert(set, outcome, error)) {
            Connection->Rollback();
            outcomes.clear();
            return false;
        }
        outcomes.push_back(outcome);
    }
    if (!Connection->Commit(error)) {
        outcomes.clear();
        return false;
    }
    return true;
}

namespace {

// Jumps per multi-row INSERT. At 11 values per jump, one statement binds at most 1100 parameters.
constexpr size_t kJumpChunk = 100;

// The statement that stores `count` jumps (1 to kJumpChunk), built once for every count.
const std::string& JumpInsertSql(size_t count) {
    // Built once, on first use, and shared by every later call. Entry 0 stays empty and is never
    // asked for, because callers pass counts from 1 to kJumpChunk. Entry n holds n groups of 11
    // placeholders.
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> all(kJumpChunk + 1);
        for (size_t n = 1; n <= kJumpChunk; ++n) {
            std::string& sql = all[n];
            sql = "INSERT INTO kivalo_jumps (set_id, jump_number, landing_us, "
                  "take_off_us, re_landing_us, contact_time, flight_time, "
                  "contact_flight_ratio, jump_height, dj_index, power) VALUES ";
            for (size_t i = 0; i < n; ++i) {
                sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                              : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
            }
        }
        return all;
    }();
    return statements[count];
}

} // namespace

// The header goes in first. Its generated id ties the jumps to it, and the jumps are then stored
// in chunks. The caller's transaction makes the whole set all or nothing.
bool Archive::Insert(const ArchiveSet& set, RecordOutcome& outcome, ArchiveError& error) {
    SqlRows rows;
    // The free-text columns go through Utf8OrReplaced, because a server may refuse invalid UTF-8.
    // The CP932 name goes in as a blob, so its original bytes survive unchanged.
    SqlParams params = {
        SqlValue::Text(set.ContentHash),
        SqlValue::Text(set.StartTime),
        SqlValue::Integer(set.SubjectNumber),
        SqlValue::Text(Utf8OrReplaced(set.SubjectName)),
        SqlValue::BlobOf(set.SubjectNameCp932),
        SqlValue::Double(static_cast<double>(set.SubjectWeightKg)),
        SqlValue::Integer(set.TrialNumber),
        SqlValue::Integer(set.BoxHeightCm),
        SqlValue::Text(Utf8OrReplaced(set.Station)),
        SqlValue::Text(Utf8OrReplaced(set.SourcePath)),
        SqlValue::Text(set.RecordedAt),
    };
    // ON CONFLICT DO NOTHING with RETURNING gives back the id only when a row was really inserted.
    // A hash that is already stored returns no row instead of an error.
    if (!Connection->Run("INSERT INTO kivalo_sets (content_hash, start_time, subject_number, "
                         "subject_name, subject_name_cp932, weight_kg, trial_number, "
                         "box_height_cm, station, source_path, recorded_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                         "ON CONFLICT (content_hash) DO NOTHING RETURNING id",
                         params, &rows, error)) {
        return false;
    }
    // A duplicate hash returns before any jump is written. The stored set's jumps are left as they
    // were.
    if (rows.empty()) {
        outcome = RecordOutcome::AlreadyThere;
        return true;
    }
    const int64_t id = rows[0][0].AsInt();
    // The jumps, up to kJumpChunk in one statement.
    SqlParams values;
    // Splits the jumps into chunks of at most kJumpChunk. For example, 250 jumps run as 100, 100
    // and 50, each with its matching statement. A set with no jumps runs no statement.
    for (size_t first = 0; first < set.Jumps.size(); first += kJumpChunk) {
        size_t count = std::min(kJumpChunk, set.Jumps.size() - first);
        const std::string& sql = JumpInsertSql(count);
        values.clear();
        // 11 values per jump, to match the statement: the set id, the number, the three times, and
        // the six values from ToArray, in the column order of JumpInsertSql.
        values.reserve(count * 11);
        for (size_t i = 0; i < count; ++i) {
            const ArchiveJump& jump = set.Jumps[first + i];
            values.push_back(SqlValue::Integer(id));
            values.push_back(SqlValue::Integer(jump.Number));
            values.push_back(SqlValue::Integer(jump.Times.Landing));
            values.push_back(SqlValue::Integer(jump.Times.TakeOff));
            values.push_back(SqlValue::Integer(jump.Times.ReLanding));
            for (double v : jump.Metrics.ToArray()) {
                values.push_back(SqlValue::Double(v));
            }
        }
        if (!Connection->Run(sql, values, nullptr, error)) {
            return false;
        }
    }
    outcome = RecordOutcome::Added;
    return true;
}

// One joined query returns the header and every jump, one row per jump, ordered by jump number.
// The header is taken from the first row, and each row adds its jump.
bool Archive::FindSet(const std::string& contentHash, ArchiveSet& set, ArchiveError& error) {
    error.Clear();
    SqlRows rows;
    std::string sql = std::string("SELECT ") + kSetColumns + ", " + kJumpColumns +
                      " FROM kivalo_sets s LEFT JOIN kivalo_jumps j ON j.set_id = s.id"
                      " WHERE s.content_hash = ? ORDER BY j.jump_number";
    if (!Connection->Run(sql, {SqlValue::Text(contentHash)}, &rows, error)) {
        return false;
    }
    if (rows.empty()) {
        error.Kind = ArchiveErrorKind::NotFound;
        error.Message = "no set with content hash " + contentHash;
        return false;
    }
    set = SetFromRow(rows[0]);
    for (const SqlRow& row : rows) {
        AddJumpFromRow(row, kSetColumnCount, set);
    }
    return true;
}

// Same as FindSet, with the row id instead of the content hash as the key.
bool Archive::FindSetById(int64_t setId, ArchiveSet& set, ArchiveError& error) {
    error.Clear();
    SqlRows rows;
    std::string sql = std::string("SELECT ") + kSetColumns + ", " + kJumpColumns +
                      " FROM kivalo_sets s LEFT JOIN kivalo_jumps j ON j.set_id = s.id"
                      " WHERE s.id = ? ORDER BY j.jump_number";
    if (!Connection->Run(sql, {SqlValue::Integer(setId)}, &rows, error)) {
        return false;
    }
    if (rows.empty()) {
        error.Kind = ArchiveErrorKind::NotFound;
        error.Message = "no set with id " + std::to_string(setId);
        return false;
    }
    set = SetFromRow(rows[0]);
    for (const SqlRow& row : rows) {
        AddJumpFromRow(row, kSetColumnCount, set);
    }
    return true;
}

// Returns -1, with the error filled, when the query fails, so a real count of 0 stays
// distinguishable from failure.
int64_t Archive::SetCount(ArchiveError& error) {
    SqlRows rows;
    if (!Connection->Run("SELECT COUNT(*) FROM kivalo_sets", {}, &rows, error)) {
        return -1;
    }
    return rows.empty() ? 0 : rows[0][0].AsInt();
}

bool Archive::Athletes(std::vector<AthleteSummary>& out, ArchiveError& error) {
    error.Clear();
    SqlRows rows;
    // One row per subject number. The subquery takes the name of that subject's latest set by
    // start time, with the higher id breaking ties, so a renamed athlete shows the newest name.
    if (!Connection->Run("SELECT s.subject_number, COUNT(*), MIN(s.start_time), MAX(s.start_time),"
                         " (SELECT l.subject_name FROM kivalo_sets l"
                         "  WHERE l.subject_number = s.subject_number"
                         "  ORDER BY l.start_time DESC, l.id DESC LIMIT 1)"
                         " FROM kivalo_sets s GROUP BY s.subject_number ORDER BY s.subject_number",
                         {}, &rows, error)) {
        return false;
    }
    out.clear();
    for (const SqlRow& row : rows) {
        AthleteSummary a;
        a.SubjectNumber = static_cast<int32_t>(row[0].AsInt());
        a.SetCount = row[1].AsInt();
        // The first 10 characters of the "YYYY-MM-DD HH:MM:SS" text are the date part.
        a.FirstDate = row[2].AsText().substr(0, 10);
        a.LastDate = row[3].AsText().substr(0, 10);
        a.LatestName = row[4].AsText();
        out.push_back(std::move(a));
    }
    return true;
}

bool Archive::LoadSubjectJumps(int32_t subjectNumber, const DateRange& range,
                               std::vector<ArchiveSet>& sets, ArchiveError& error) {
    error.Clear();
    // Both bounds are validated before they are bound. A non-empty bound that is not a date is
    // refused rather than compared as text.
    for (const std::string* date : {&range.From, &range.To}) {
        if (!date->empty() && !IsValidArchiveDate(*date)) {
            error.Kind = ArchiveErrorKind::Database;
            error.Message = "not a date (YYYY-MM-DD): " + *date;
            return false;
        }
    }
    std::string from = range.From;
    // Start times are fixed-width text, so text order is time order. Appending " 23:59:59" makes
    // the To date include its whole day. An empty From is the empty string, which is no greater
    // than any start time, so it sets no lower bound.
    std::string to = range.To.empty() ? std::string("9999-12-31 23:59:59") : range.To + " 23:59:59";
    const SqlParams params = {SqlValue::Integer(subjectNumber), SqlValue::Text(from),
                              SqlValue::Text(to)};
    // The sets first, then their jumps (numbers only), both in the sets' order.
    SqlRows rows;
    std::string sql = std::string("SELECT ") + kSetColumns +
                      " FROM kivalo_sets s"
                      " WHERE s.subject_number = ? AND s.start_time >= ? AND s.start_time <= ?"
                      " ORDER BY s.start_time, s.id";
    if (!Connection->Run(sql, params, &rows, error)) {
        return false;
    }
    sets.clear();
    sets.reserve(rows.size());
    for (const SqlRow& row : rows) {
        sets.push_back(SetFromRow(row));
    }
    // Maps each set id to its position in `sets`, so every jump row can find its set without a
    // search.
    std::unordered_map<int64_t, size_t> index;
    for (size_t i = 0; i < sets.size(); ++i) {
        index.emplace(sets[i].Id, i);
    }
    // The jumps by set id, a few hundred ids per statement: an index lookup on either
    // backend, whatever its statistics say.
    constexpr size_t kIdsPerStatement = 500;
    // Set ids are bound in groups of at most 500. For example, 1200 sets run as 500, 500 and 200.
    // A subject with no sets runs no jump query.
    for (size_t first = 0; first < sets.size(); first += kIdsPerStatement) {
        const size_t count = std::min(kIdsPerStatement, sets.size() - first);
        sql = std::string("SELECT j.set_id, ") + kJumpColumns +
              " FROM kivalo_jumps j WHERE j.set_id IN (";
        SqlParams ids;
        ids.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            sql += i == 0 ? "?" : ", ?";
            ids.push_back(SqlValue::Integer(sets[first + i].Id));
        }
        sql += ") ORDER BY j.set_id, j.jump_number";
        rows.clear();
        if (!Connection->Run(sql, ids, &rows, error)) {
            return false;
        }
        // Rows come sorted by set id and then jump number, so each set gets its jumps in number
        // order. A row whose set id is not in the map is skipped.
        for (const SqlRow& row : rows) {
            auto it = index.find(row[0].AsInt());
            if (it != index.end()) {
                // The jump columns start at index 1 here, after j.set_id.
                AddJumpFromRow(row, 1, sets[it->second]);
            }
        }
    }
    return true;
}

bool Archive::History(int32_t subjectNumber, const DateRange& range, int bestOf,
                      std::vector<HistoryRow>& rows, ArchiveError& error) {
    std::vector<ArchiveSet> sets;
    if (!LoadSubjectJumps(subjectNumber, range, sets, error)) {
        return false;
    }
    // One history row per set, in the loaded order: by start time, then by id.
    rows.clear();
    rows.reserve(sets.size());
    for (const ArchiveSet& set : sets) {
        rows.push_back(ComputeHistoryRow(set, bestOf));
    }
    return true;
}

bool Archive::Profile(int32_t subjectNumber, const DateRange& range, DropHeightProfile& profile,
                      ArchiveError& error) {
    std::vector<ArchiveSet> sets;
    if (!LoadSubjectJumps(subjectNumber, range, sets, error)) {
        return false;
    }
    // The profile is computed from every loaded set of the subject within the range.
    profile = ComputeProfile(sets);
    return true;
}

bool Archive::UnpushedHashes(std::vector<std::string>& hashes, ArchiveError& error) {
    error.Clear();
    SqlRows rows;
    // Ordered by row id, so sets are pushed in the order this archive stored them.
    if (!Connection->Run("SELECT content_hash FROM kivalo_sets WHERE pushed = 0 ORDER BY id", {},
                         &rows, error)) {
        return false;
    }
    hashes.clear();
    for (const SqlRow& row : rows) {
        hashes.push_back(row[0].AsText());
    }
    return true;
}

// Only the pushed flag changes. A hash that matches no row changes nothing.
bool Archive::MarkPushed(const std::string& contentHash, ArchiveError& error) {
    error.Clear();
    return Connection->Run("UPDATE kivalo_sets SET pushed = 1 WHERE content_hash = ?",
                           {SqlValue::Text(contentHash)}, nullptr, error);
}

// Every set becomes pending again. The next push sends them all, and the server's content-hash
// check stores only the ones it does not already have.
bool Archive::MarkAllUnpushed(ArchiveError& error) {
    error.Clear();
    return Connection->Run("UPDATE kivalo_sets SET pushed = 0", {}, nullptr, error);
}

} // namespace kivalo

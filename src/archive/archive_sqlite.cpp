// The SQLite backend: the station's own archive file, WAL mode, statements prepared once
// and kept. A damaged or locked file is reported and never overwritten or recreated.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include "archive/archive_connection.h"
#include "platform/c_numbers.h"

namespace kivalo {
namespace {

// Maps a SQLite result code to the archive's error kind. Masking with 0xff keeps the primary code
// of an extended one, e.g. SQLITE_IOERR_READ (266) becomes SQLITE_IOERR (10) and so Io. Codes not
// listed here, such as SQLITE_CONSTRAINT, fall to Database.
ArchiveErrorKind KindOf(int code) {
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ArchiveErrorKind::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ArchiveErrorKind::Corrupted;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_FULL:
        return ArchiveErrorKind::Io;
    default:
        return ArchiveErrorKind::Database;
    }
}

// Owns one SQLite handle and every statement prepared on it. The statements are cached by SQL text
// until the destructor finalizes them.
class SqliteConnection final : public ArchiveConnection {
public:
    SqliteConnection(sqlite3* db, std::string path) : Db(db), Path(std::move(path)) {}
    ~SqliteConnection() override {
        // Statements are finalized before the handle is closed, because sqlite3_close_v2 on a
        // handle with live statements only marks it to be closed later.
        for (auto& [sql, stmt] : Statements) {
            sqlite3_finalize(stmt);
        }
        sqlite3_close_v2(Db);
    }

    ArchiveBackend Backend() const override { return ArchiveBackend::Sqlite; }

    // Fills error from the code and the handle's latest message, so it must run right after the
    // failing call and before any other call on Db. It always returns false, so callers can write
    // return Fail(...).
    bool Fail(int code, std::string_view what, ArchiveError& error) const {
        error.Kind = KindOf(code);
        std::string text = sqlite3_errmsg(Db);
        switch (error.Kind) {
        case ArchiveErrorKind::Locked:
            error.Message = "the archive " + Path + " is locked by another process (" + text +
                            "); try again later";
            break;
        case ArchiveErrorKind::Corrupted:
            error.Message = "the archive " + Path + " is damaged or not an archive (" + text +
                            "); it was left untouched";
            break;
        default:
            error.Message = "archive " + Path + ": " + std::string(what) + ": " + text;
        }
        return false;
    }

    sqlite3_stmt* Prepare(std::string_view sql, ArchiveError& error) {
        // Looked up by the text itself; the key is copied only for a new statement.
        auto it = Statements.find(sql);
        if (it != Statements.end()) {
            return it->second;
        }
        std::string key(sql);
        sqlite3_stmt* stmt = nullptr;
        // SQLITE_PREPARE_PERSISTENT tells SQLite the statement is kept for long. The null tail
        // pointer means only the first statement in the text is compiled. On failure nothing is
        // cached, so the next Run with the same text tries again.
        int rc = sqlite3_prepare_v3(Db, key.c_str(), static_cast<int>(key.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            Fail(rc, "prepare", error);
            return nullptr;
        }
        Statements.emplace(std::move(key), stmt);
        return stmt;
    }

    bool BindAll(sqlite3_stmt* stmt, const SqlParams& params, ArchiveError& error) {
        // Every parameter given is bound again; those left out must not keep old values.
        if (static_cast<int>(params.size()) < sqlite3_bind_parameter_count(stmt)) {
            // Bindings outlive a Run and, being SQLITE_STATIC, point into an earlier call's
            // buffers. With 3 placeholders and 2 params, clearing sets all three to NULL, then 1
            // and 2 are bound. Passing more params than placeholders fails in bind with
            // SQLITE_RANGE.
            sqlite3_clear_bindings(stmt);
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const SqlValue& v = params[i];
            // SQLite numbers parameters from 1.
            int index = static_cast<int>(i + 1);
            int rc = SQLITE_OK;
            switch (v.Kind) {
            case SqlValue::Type::Null:
                rc = sqlite3_bind_null(stmt, index);
                break;
            case SqlValue::Type::Int:
                rc = sqlite3_bind_int64(stmt, index, v.Int);
                break;
            case SqlValue::Type::Real:
                rc = sqlite3_bind_double(stmt, index, v.Real);
                break;
            case SqlValue::Type::Text:
                // With SQLITE_STATIC, SQLite does not copy the bytes, so params must stay alive
                // and unchanged while the statement runs.
                rc = sqlite3_bind_text(stmt, index, v.Bytes.data(),
                                       static_cast<int>(v.Bytes.size()), SQLITE_STATIC);
                break;
            case SqlValue::Type::Blob:
                rc = sqlite3_bind_blob(stmt, index, v.Bytes.data(),
                                       static_cast<int>(v.Bytes.size()), SQLITE_STATIC);
                break;
            }
            if (rc != SQLITE_OK) {
                return Fail(rc, "bind", error);
            }
        }
        return true;
    }

    // Runs one statement to completion: prepare or reuse it, bind, then step until SQLITE_DONE,
    // copying each row into rows when rows is given. On every path after preparing, the statement
    // is left reset for the next caller.
    bool Run(std::string_view sql, const SqlParams& params, SqlRows* rows,
             ArchiveError& error) override {
        sqlite3_stmt* stmt = Prepare(sql, error);
        if (stmt == nullptr) {
            return false;
        }
        // Binding is refused with SQLITE_MISUSE on a statement that was stepped and not reset, so
        // the reset comes first.
        sqlite3_reset(stmt);
        if (!BindAll(stmt, params, error)) {
            return false;
        }
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                Fail(rc, "step", error);
                sqlite3_reset(stmt);
                return false;
            }
            if (rows == nullptr) {
                continue;
            }
            int n = sqlite3_column_count(stmt);
            SqlRow row(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c) {
                SqlCell& cell = row[static_cast<size_t>(c)];
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    cell.Kind = SqlValue::Type::Int;
                    cell.Int = sqlite3_column_int64(stmt, c);
                    break;
                case SQLITE_FLOAT:
                    cell.Kind = SqlValue::Type::Real;
                    cell.Real = sqlite3_column_double(stmt, c);
                    break;
                case SQLITE_NULL:
                    cell.Kind = SqlValue::Type::Null;
                    break;
                // SQLITE_TEXT and SQLITE_BLOB both land here as Text with raw bytes, so a blob
                // reads back as Text. The pointer is fetched before the size so that the size
                // matches it. An empty value may give a null pointer and leaves Bytes empty.
                default: {
                    cell.Kind = SqlValue::Type::Text;
                    const void* p = sqlite3_column_blob(stmt, c);
                    int size = sqlite3_column_bytes(stmt, c);
                    if (p != nullptr && size > 0) {
                        cell.Bytes.assign(static_cast<const char*>(p), static_cast<size_t>(size));
                    }
                }
                }
            }
            rows->push_back(std::move(row));
        }
        sqlite3_reset(stmt);
        return true;
    }

    bool Simple(const char* sql, ArchiveError& error) {
        int rc = sqlite3_exec(Db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK || Fail(rc, sql, error);
    }
    // IMMEDIATE takes the write lock when the transaction starts, so a busy writer is met here,
    // after the busy timeout, and not at the first write.
    bool Begin(ArchiveError& error) override { return Simple("BEGIN IMMEDIATE", error); }
    bool Commit(ArchiveError& error) override {
        if (Simple("COMMIT", error)) {
            return true;
        }
        // A failed COMMIT is rolled back so the connection is not left inside the transaction;
        // error keeps the commit failure.
        Rollback();
        return false;
    }
    void Rollback() override {
        // Zero from sqlite3_get_autocommit means a transaction is still open. SQLite may already
        // have rolled back by itself after some errors, and then nothing is sent.
        if (sqlite3_get_autocommit(Db) == 0) {
            sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    bool ArchiveTables(std::vector<std::string>& names, ArchiveError& error) override {
        SqlRows rows;
        if (!Run("SELECT name FROM sqlite_master WHERE type = 'table'", {}, &rows, error)) {
            return false;
        }
        names.clear();
        for (const SqlRow& row : rows) {
            names.push_back(row[0].AsText());
        }
        return true;
    }
    bool LockSchema(ArchiveError&) override { return true; } // BEGIN IMMEDIATE holds it
    std::string_view IdColumn() const override { return "INTEGER PRIMARY KEY"; }
    std::string_view RealType() const override { return "REAL"; }
    std::string_view BlobType() const override { return "BLOB"; }

private:
    sqlite3* Db;
    std::string Path;
    // std::less<> makes the map transparent, so Prepare can look up a string_view without building
    // a string.
    std::map<std::string, sqlite3_stmt*, std::less<>> Statements;
};

} // namespace

// Opens an existing archive file, or creates an empty one when options.Create is set. SQLite opens
// it without SQLITE_OPEN_CREATE, so a file that vanished meanwhile fails as SQLITE_CANTOPEN (Io)
// and is not remade. SQLITE_OPEN_NOMUTEX means the handle must not be used by two threads at once.
std::unique_ptr<ArchiveConnection> OpenSqliteConnection(const std::string& path,
                                                        const ArchiveOpenOptions& options,
                                                        ArchiveError& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !options.Create) {
            error.Kind = errno == ENOENT ? ArchiveErrorKind::NotFound : ArchiveErrorKind::Io;
            error.Message = "cannot open the archive " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        // Created here, owner-only, so that SQLite's own files (WAL, shared memory) take the
        // same mode. O_EXCL: another process creating it at the same moment is fine.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // EEXIST means another process made the file after stat; that file is used as it stands,
        // with its own mode.
        if (fd < 0 && errno != EEXIST) {
            error.Kind = ArchiveErrorKind::Io;
            error.Message = "cannot create the archive " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    } else if (!S_ISREG(st.st_mode)) {
        error.Kind = ArchiveErrorKind::Io;
        error.Message = "the archive " + path + " is not a regular file";
        return nullptr;
    }
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle can exist even on failure. Its message is then used and the handle is still
    // closed; closing a null handle is a no-op.
    if (rc != SQLITE_OK) {
        error.Kind = KindOf(rc);
        error.Message = "cannot open the archive " + path + ": " +
                        (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 0);
    // SQLite retries a locked file for this many milliseconds before returning SQLITE_BUSY, which
    // becomes Locked.
    sqlite3_busy_timeout(db, options.BusyTimeoutMs);
    auto connection = std::make_unique<SqliteConnection>(db, path);
    // The first statements read the file: a damaged file or a foreign one fails here.
    SqlRows rows;
    if (!connection->Run("PRAGMA journal_mode = WAL", {}, &rows, error) ||
        !connection->Run("PRAGMA synchronous = NORMAL", {}, nullptr, error) ||
        !connection->Run("PRAGMA foreign_keys = ON", {}, nullptr, error)) {
        return nullptr;
    }
    return connection;
}

// Real is truncated toward zero (2.9 gives 2, -2.9 gives -2). Null gives 0, so a missing value and
// a zero look the same.
int64_t SqlCell::AsInt() const {
    switch (Kind) {
    case SqlValue::Type::Int:
        return Int;
    case SqlValue::Type::Real:
        return static_cast<int64_t>(Real);
    case SqlValue::Type::Null:
        return 0;
    default:
        return CAtoll(Bytes);
    }
}

double SqlCell::AsReal() const {
    switch (Kind) {
    case SqlValue::Type::Int:
        return static_cast<double>(Int);
    case SqlValue::Type::Real:
        return Real;
    case SqlValue::Type::Null:
        // Unlike AsInt, a Null gives NaN, so a missing value stays apart from 0.0.
        return std::nan("");
    default:
        return CAtof(Bytes);
    }
}

std::string SqlCell::AsText() const {
    switch (Kind) {
    case SqlValue::Type::Int:
        return std::to_string(Int);
    case SqlValue::Type::Real:
        return FormatGeneral(Real, 17);
    case SqlValue::Type::Null:
        return {};
    default:
        return Bytes;
    }
}

} // namespace kivalo

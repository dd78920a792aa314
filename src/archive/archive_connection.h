// The backend under the archive: one connection that runs parameterised statements and
// hands back rows. The archive's own code writes every statement once, with "?" for each
// value; the PostgreSQL backend numbers them ($1, $2, ...). No value is ever put into the
// text of a statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace kivalo {

// One value bound to a statement.
struct SqlValue {
    enum class Type { Null, Int, Real, Text, Blob };
    Type Kind = Type::Null;
    int64_t Int = 0;
    double Real = 0.0;
    std::string Bytes; // Text (UTF-8) or Blob

    static SqlValue Null() { return {}; }
    static SqlValue Integer(int64_t v) { return {Type::Int, v, 0.0, {}}; }
    static SqlValue Double(double v) { return {Type::Real, 0, v, {}}; }
    static SqlValue Text(std::string v) { return {Type::Text, 0, 0.0, std::move(v)}; }
    static SqlValue BlobOf(std::string v) { return {Type::Blob, 0, 0.0, std::move(v)}; }
};
using SqlParams = std::vector<SqlValue>;

// One cell of a result row. SQLite gives typed cells, PostgreSQL text; the accessors read
// both.
struct SqlCell {
    SqlValue::Type Kind = SqlValue::Type::Null;
    int64_t Int = 0;
    double Real = 0.0;
    std::string Bytes;

    bool IsNull() const { return Kind == SqlValue::Type::Null; }
    int64_t AsInt() const;
    double AsReal() const; // NULL reads as NaN (SQLite stores NaN as NULL)
    std::string AsText() const;
};
using SqlRow = std::vector<SqlCell>;
using SqlRows = std::vector<SqlRow>;

class ArchiveConnection {
public:
    virtual ~ArchiveConnection() = default;
    virtual ArchiveBackend Backend() const = 0;
    // Runs one statement; its rows (if any) go to `rows` when given.
    virtual bool Run(std::string_view sql, const SqlParams& params, SqlRows* rows,
                     ArchiveError& error) = 0;
    // Starts a write transaction (SQLite takes the write lock at once).
    virtual bool Begin(ArchiveError& error) = 0;
    virtual bool Commit(ArchiveError& error) = 0;
    virtual void Rollback() = 0;
    // Names of the archive's tables that exist ("kivalo_..." only).
    virtual bool ArchiveTables(std::vector<std::string>& names, ArchiveError& error) = 0;
    // Serialises schema changes between processes, inside the current transaction.
    virtual bool LockSchema(ArchiveError& error) = 0;
    // Column type of an auto-numbered key, of a double and of bytes, for the schema.
    virtual std::string_view IdColumn() const = 0;
    virtual std::string_view RealType() const = 0;
    virtual std::string_view BlobType() const = 0;
};

// Opens a SQLite archive file (creating it owner-only when options.Create).
std::unique_ptr<ArchiveConnection> OpenSqliteConnection(const std::string& path,
                                                        const ArchiveOpenOptions& options,
                                                        ArchiveError& error);
// Connects to a PostgreSQL server by a libpq URI.
std::unique_ptr<ArchiveConnection> OpenPostgresConnection(const std::string& uri,
                                                          const ArchiveOpenOptions& options,
                                                          ArchiveError& error);

} // namespace kivalo

// The PostgreSQL backend: a lab server several stations share, reached by a libpq URI.
// libpq takes everything from the URI (host, port, user, database, sslmode and the other
// security settings); the password comes from the libpq password file or environment.
// Every statement goes through PQexecParams with its values apart from its text.
#include <libpq-fe.h>

#include <cmath>
#include <cstring>

#include "archive/archive_connection.h"
#include "platform/c_numbers.h"

namespace kivalo {
namespace {

// Type OID sent as the parameter type of blob values and compared with each result column's type
// to recognise bytea columns. Every other parameter goes with type 0, which leaves the server to
// infer it.
constexpr Oid kByteaOid = 17;

// Notice processor that drops server notices. It is installed after connecting, so notices are not
// printed by libpq's default processor.
void IgnoreNotice(void*, const char*) {}

// One line of libpq's message (it may hold several lines and a trailing line end).
std::string FirstLine(const char* message) {
    std::string text = message != nullptr ? message : "";
    // Trailing line ends and spaces go first, then the remaining newlines and tabs become spaces.
    // So "FATAL:  x\nDETAIL: y\n" ends as "FATAL:  x DETAIL: y", and a null message gives an empty
    // string.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}

// Plain substring test that is case-sensitive, so the classification below depends on libpq's
// exact wording.
bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The login checks run first, so a message with "role" and "does not exist" counts as a refused
// login rather than a missing database. "database ... does not exist" needs both words to map to
// Database, and anything else, such as a host name that cannot be resolved, is Unreachable.
ArchiveErrorKind ClassifyConnectFailure(PGconn* conn, const std::string& message) {
    if (PQconnectionNeedsPassword(conn) != 0 || Contains(message, "authentication failed") ||
        Contains(message, "no password supplied") || Contains(message, "password") ||
        (Contains(message, "role") && Contains(message, "does not exist")) ||
        Contains(message, "no pg_hba.conf entry")) {
        return ArchiveErrorKind::AuthenticationFailed;
    }
    if (Contains(message, "database") && Contains(message, "does not exist")) {
        return ArchiveErrorKind::Database;
    }
    return ArchiveErrorKind::Unreachable;
}

// Decodes bytea cells, which arrive as text because Run asks for text results. Text without the
// "\x" prefix comes back unchanged, "\x4142" becomes "AB", and a character that is not a hex digit
// counts as 0.
std::string HexDecode(const std::string& text) {
    // bytea in text form: "\x" followed by two hex digits per byte.
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') {
        return text;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return 0;
    };
    std::string out;
    out.reserve((text.size() - 2) / 2);
    for (size_t i = 2; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    }
    return out;
}

// Each "?" outside single quotes becomes $1, $2, ... in order, so "SELECT ? WHERE a = '?' AND b =
// ?" becomes "SELECT $1 WHERE a = '?' AND b = $2". A doubled quote inside a literal flips the flag
// twice and leaves it as it was. The order of the "?"s must match the order of the params.
std::string NumberParameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    bool quoted = false;
    for (char c : sql) {
        if (c == '\'') {
            quoted = !quoted;
        }
        if (c == '?' && !quoted) {
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// Non-finite values use the spellings PostgreSQL accepts for double precision input. Finite ones
// go through FormatGeneral with 17, the count of significant digits that lets any double read back
// unchanged.
std::string RealText(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Infinity" : "-Infinity";
    }
    return FormatGeneral(v, 17);
}

// Owns one PGconn from construction to destruction, and every statement runs on it in turn. Target
// is the redacted URI quoted in every error message.
class PostgresConnection final : public ArchiveConnection {
public:
    PostgresConnection(PGconn* conn, std::string target) : Conn(conn), Target(std::move(target)) {}
    ~PostgresConnection() override { PQfinish(Conn); }

    ArchiveBackend Backend() const override { return ArchiveBackend::Postgres; }

    // Turns a failed result, or the connection's own error when there is no result, into an
    // ArchiveError and returns false. It frees the result, so callers must not use it afterwards.
    // A dropped connection wins over the SQLSTATE, class "28" (invalid authorization) maps to
    // AuthenticationFailed, and anything else is a Database error naming `what`.
    bool Fail(PGresult* result, std::string_view what, ArchiveError& error) const {
        std::string message =
            FirstLine(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(Conn));
        // A result can carry an empty message; the connection's message then fills in.
        if (message.empty()) {
            message = FirstLine(PQerrorMessage(Conn));
        }
        const char* state =
            result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        if (PQstatus(Conn) == CONNECTION_BAD) {
            error.Kind = ArchiveErrorKind::Unreachable;
            error.Message = "the archive server " + Target + " went away: " + message;
        } else if (state != nullptr && std::strncmp(state, "28", 2) == 0) {
            error.Kind = ArchiveErrorKind::AuthenticationFailed;
            error.Message = "archive server " + Target + ": " + message;
        } else {
            error.Kind = ArchiveErrorKind::Database;
            error.Message = "archive server " + Target + ": " + std::string(what) + ": " + message;
        }
        if (result != nullptr) {
            PQclear(result);
        }
        return false;
    }

    bool Run(std::string_view sql, const SqlParams& params, SqlRows* rows,
             ArchiveError& error) override {
        // storage keeps each converted value alive until PQexecParams returns, because values only
        // points into it. formats and types start at zero, meaning text format with a type
        // inferred by the server.
        std::string text = NumberParameters(sql);
        std::vector<std::string> storage(params.size());
        std::vector<const char*> values(params.size());
        std::vector<int> lengths(params.size());
        std::vector<int> formats(params.size());
        std::vector<Oid> types(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const SqlValue& v = params[i];
            switch (v.Kind) {
            // NULL is passed as a null value pointer; continue skips the pointer and length
            // assignment below.
            case SqlValue::Type::Null:
                values[i] = nullptr;
                continue;
            case SqlValue::Type::Int:
                storage[i] = std::to_string(v.Int);
                break;
            case SqlValue::Type::Real:
                storage[i] = RealText(v.Real);
                break;
            case SqlValue::Type::Text:
                storage[i] = v.Bytes;
                break;
            // Blobs go in binary format with the bytea type, so their bytes are sent as they are,
            // sized by lengths.
            case SqlValue::Type::Blob:
                storage[i] = v.Bytes;
                formats[i] = 1;
                types[i] = kByteaOid;
                break;
            }
            values[i] = storage[i].data();
            lengths[i] = static_cast<int>(storage[i].size());
        }
        // The last argument asks for every result in text form, which is why each cell below is
        // Text and bytea columns need HexDecode.
        PGresult* result =
            PQexecParams(Conn, text.c_str(), static_cast<int>(params.size()), types.data(),
                         values.data(), lengths.data(), formats.data(), 0);
        // libpq can return no result at all on severe failures. That counts as fatal, and Fail
        // then reads the connection's message.
        ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            return Fail(result, "statement", error);
        }
        // Rows are appended to whatever `rows` already holds. Statements without rows, or a null
        // `rows`, skip this step.
        if (rows != nullptr && status == PGRES_TUPLES_OK) {
            int n = PQntuples(result);
            int columns = PQnfields(result);
            rows->reserve(rows->size() + static_cast<size_t>(n));
            for (int r = 0; r < n; ++r) {
                SqlRow row(static_cast<size_t>(columns));
                for (int c = 0; c < columns; ++c) {
                    SqlCell& cell = row[static_cast<size_t>(c)];
                    // NULL cells keep the default Null kind. Every other cell is stored as text
                    // for the SqlCell accessors to parse.
                    if (PQgetisnull(result, r, c) != 0) {
                        continue;
                    }
                    cell.Kind = SqlValue::Type::Text;
                    cell.Bytes.assign(PQgetvalue(result, r, c),
                                      static_cast<size_t>(PQgetlength(result, r, c)));
                    if (PQftype(result, c) == kByteaOid) {
                        cell.Bytes = HexDecode(cell.Bytes);
                    }
                }
                rows->push_back(std::move(row));
            }
        }
        PQclear(result);
        return true;
    }

    // Runs a fixed statement without parameters, and the statement text itself becomes the `what`
    // of any error.
    bool Simple(const char* sql, ArchiveError& error) {
        PGresult* result = PQexec(Conn, sql);
        if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
            return Fail(result, sql, error);
        }
        PQclear(result);
        return true;
    }
    bool Begin(ArchiveError& error) override { return Simple("BEGIN", error); }
    // After a failed COMMIT the transaction may still be open, so Rollback ends it before the
    // connection is used again.
    bool Commit(ArchiveError& error) override {
        if (Simple("COMMIT", error)) {
            return true;
        }
        Rollback();
        return false;
    }
    void Rollback() override {
        // ROLLBACK is only sent while libpq reports the connection as not idle, so calling this
        // twice or with no transaction open sends nothing. Its result is discarded.
        if (PQtransactionStatus(Conn) != PQTRANS_IDLE) {
            PGresult* result = PQexec(Conn, "ROLLBACK");
            PQclear(result);
        }
    }
    // Lists every table of the current schema. names is cleared only after the query succeeded, so
    // on failure it keeps what it held.
    bool ArchiveTables(std::vector<std::string>& names, ArchiveError& error) override {
        SqlRows rows;
        if (!Run("SELECT table_name FROM information_schema.tables "
                 "WHERE table_schema = current_schema()",
                 {}, &rows, error)) {
            return false;
        }
        names.clear();
        for (const SqlRow& row : rows) {
            names.push_back(row[0].AsText());
        }
        return true;
    }
    // pg_advisory_xact_lock waits until no other session holds the same key and keeps it until the
    // current transaction ends. This must therefore follow Begin, and the lock is released by
    // Commit or Rollback.
    bool LockSchema(ArchiveError& error) override {
        // One number for the archive's schema changes: stations starting together migrate
        // one after the other.
        return Run("SELECT pg_advisory_xact_lock(?)", {SqlValue::Integer(0x4B69766C)}, nullptr,
                   error);
    }
    // Type text used in the schema's statements; BIGSERIAL gives a 64-bit key numbered by the
    // server.
    std::string_view IdColumn() const override { return "BIGSERIAL PRIMARY KEY"; }
    std::string_view RealType() const override { return "DOUBLE PRECISION"; }
    std::string_view BlobType() const override { return "BYTEA"; }

private:
    // Owned by this object and freed by PQfinish in the destructor.
    PGconn* Conn;
    // Redacted form of the URI, with any password replaced by "***".
    std::string Target;
};

} // namespace

std::unique_ptr<ArchiveConnection> OpenPostgresConnection(const std::string& uri,
                                                          const ArchiveOpenOptions& options,
                                                          ArchiveError& error) {
    // Only the redacted form reaches messages and the connection's Target.
    std::string shown = RedactConnection(uri);
    char* parseError = nullptr;
    // PQconninfoParse only validates the URI here, so a malformed one is reported as
    // BadConnectionString before any network attempt, and the parsed options are freed at once. A
    // failed parse with no message means libpq ran out of memory.
    PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &parseError);
    if (parsed == nullptr) {
        error.Kind = ArchiveErrorKind::BadConnectionString;
        error.Message = "bad connection string " + shown + ": " +
                        FirstLine(parseError != nullptr ? parseError : "out of memory");
        PQfreemem(parseError);
        return nullptr;
    }
    PQconninfoFree(parsed);
    std::string timeout = std::to_string(options.ConnectTimeoutSeconds);
    // With expand_dbname set to 1, libpq reads the dbname value as the whole URI. The keywords
    // after it override the URI's own connect_timeout and application_name.
    const char* keywords[] = {"dbname", "connect_timeout", "application_name", nullptr};
    const char* values[] = {uri.c_str(), timeout.c_str(), "kivalo-archive", nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (conn == nullptr) {
        error.Kind = ArchiveErrorKind::Database;
        error.Message = "cannot reach the archive server " + shown + ": out of memory";
        return nullptr;
    }
    // A failed connection is classified by ClassifyConnectFailure, which decides whether the
    // message reports a refused login or an unreachable server. The PGconn must still be freed.
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = FirstLine(PQerrorMessage(conn));
        error.Kind = ClassifyConnectFailure(conn, message);
        error.Message = (error.Kind == ArchiveErrorKind::AuthenticationFailed
                             ? "the archive server " + shown + " refused the login: "
                             : "cannot reach the archive server " + shown + ": ") +
                        message;
        PQfinish(conn);
        return nullptr;
    }
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    // The session then exchanges UTF-8, matching the Text values; the result is freed without
    // being checked.
    PGresult* result = PQexec(conn, "SET client_encoding = 'UTF8'");
    PQclear(result);
    return std::make_unique<PostgresConnection>(conn, shown);
}

} // namespace kivalo

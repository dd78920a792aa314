// The results archive: every measured set, its header, the device's raw capture times and
// the six metrics of each jump, in a database. Two backends behind one interface, chosen by
// the connection string:
//   - SQLite (the station's own archive): a path, or "sqlite:PATH"; the default is
//     archive.sqlite3 in the data folder. WAL mode, created on first use (owner-only).
//   - PostgreSQL (a lab server several stations share): a libpq URI "postgresql://..." or
//     "postgres://...". Passwords come from the libpq password file or environment, never
//     from the program's own files.
// The results files stay the primary record; the archive is an index of them. A set is
// known by the SHA-256 of its file's bytes: recording the same bytes twice stores them once.
//
// Every statement is parameterised. Queries (athletes, history, drop-height profile) run the
// same code on both backends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_number.h"
#include "measure/jump_metrics.h"

namespace kivalo {

class CDropJumpResultIo;

// What went wrong, as a kind that callers (the tool's exit codes, the window's messages)
// can act on, and a one-line UTF-8 message for people. Never holds a password.
enum class ArchiveErrorKind {
    None = 0,
    BadConnectionString, // not a path nor a libpq URI, or a URI libpq refuses
    Unreachable,         // the server does not answer (down, network, time-out)
    AuthenticationFailed,
    Corrupted,    // the SQLite file is damaged or not an archive; it is left untouched
    Locked,       // the SQLite file is locked by another process (busy past the time-out)
    SchemaTooNew, // the archive was written by a newer program; it is left untouched
    FileRefused,  // a results file the reader refuses (ErrorNumber set)
    Io,           // a file or folder could not be read or written
    Database,     // any other database failure
    NotFound,     // asked for something that is not there (e.g. an unknown subject)
};

struct ArchiveError {
    ArchiveErrorKind Kind = ArchiveErrorKind::None;
    std::string Message;       // UTF-8, one line
    ErrorNumber FileError = 0; // with FileRefused: the results reader's number

    explicit operator bool() const { return Kind != ArchiveErrorKind::None; }
    void Clear() { *this = ArchiveError{}; }
};

// The schema version this program writes and understands. An archive at a higher version is
// refused (SchemaTooNew) and never altered.
inline constexpr int kArchiveSchemaVersion = 1;

// One jump as the archive holds it: the capture times as the device gave them and the six
// values computed by ComputeJumpMetrics.
struct ArchiveJump {
    int32_t Number = 0; // 1-based
    JumpTimes Times;
    JumpMetrics Metrics;
};

// One set as the archive holds it.
struct ArchiveSet {
    int64_t Id = 0;          // the backend's row id (0 before recording)
    std::string ContentHash; // SHA-256 of the results file's bytes, 64 lowercase hex digits
    std::string StartTime;   // "YYYY-MM-DD HH:MM:SS" (the file's two-digit year + 2000)
    int32_t SubjectNumber = 0;
    std::string SubjectName;      // UTF-8
    std::string SubjectNameCp932; // the original bytes
    float SubjectWeightKg = 0.0f;
    int32_t TrialNumber = 0;
    int32_t BoxHeightCm = 0;
    std::string Station;    // host name of the station that recorded it
    std::string SourcePath; // where the results file was
    std::string RecordedAt; // "YYYY-MM-DD HH:MM:SS" UTC
    std::vector<ArchiveJump> Jumps;

    // The start date, "YYYY-MM-DD".
    std::string Date() const { return StartTime.substr(0, 10); }
};

// Builds a set from a results record that was read or written and the exact bytes of its
// file. Metrics come from ComputeJumpMetrics; Station is this host; RecordedAt is now.
ArchiveSet MakeArchiveSet(const CDropJumpResultIo& record, std::string_view fileBytes,
                          const std::string& sourcePath);

// Reads a results file with the program's reader and builds its set. False with FileRefused
// (and the reader's number and text) when the reader refuses it, Io when it cannot be read.
bool ReadArchiveSet(const std::string& path, ArchiveSet& set, ArchiveError& error);

// Puts the device's own capture times in place of those read from the file (which holds
// them to the millisecond, truncated) and recomputes the metrics, when they are the same
// jumps: the same count and every time within a millisecond of the file's. False, nothing
// changed, otherwise.
bool ApplyDeviceTimes(ArchiveSet& set, const std::vector<uint32_t>& deviceTimes);

// The SHA-256 of the bytes, 64 lowercase hex digits.
std::string Sha256Hex(std::string_view bytes);

// Dates bounding a query, "YYYY-MM-DD", inclusive; empty means open.
struct DateRange {
    std::string From;
    std::string To;
};
// True when text is a valid "YYYY-MM-DD" date.
bool IsValidArchiveDate(std::string_view text);

// athletes: one line per subject number.
struct AthleteSummary {
    int32_t SubjectNumber = 0;
    std::string LatestName; // UTF-8, the name of the latest set
    int64_t SetCount = 0;
    std::string FirstDate; // "YYYY-MM-DD"
    std::string LastDate;
};

// history: one line per set of one athlete, oldest first.
struct HistoryRow {
    int64_t SetId = 0;
    std::string StartTime; // "YYYY-MM-DD HH:MM:SS"
    std::string Date;      // "YYYY-MM-DD"
    int32_t TrialNumber = 0;
    int32_t BoxHeightCm = 0;
    int32_t JumpCount = 0;
    double BestDjIndex = 0.0;
    int32_t BestDjJump = 0; // jump with the best DJ index (the later among equals, as the
                            // results file reports it)
    double MeanDjIndex = 0.0;
    double DjIndexCv = 0.0;        // population standard deviation / mean (fraction, not %)
    double BestNMeanDjIndex = 0.0; // mean of the best N DJ indexes (all when fewer)
    double BestJumpHeight = 0.0;   // m
    double MeanContactTime = 0.0;  // s
};

// profile: one line per box height.
struct ProfileRow {
    int32_t BoxHeightCm = 0;
    double BestDjIndex = 0.0;
    double MeanDjIndex = 0.0;
    int64_t JumpCount = 0;
};

// DJ index = A * h^2 + B * h + C over box height h in cm (least squares over every jump).
struct ProfileParabola {
    double A = 0.0;
    double B = 0.0;
    double C = 0.0;
    // The vertex, when the parabola opens downward and its peak lies inside the tested
    // heights.
    std::optional<double> VertexHeightCm;
    std::optional<double> VertexDjIndex;
};

struct DropHeightProfile {
    std::vector<ProfileRow> Rows;              // by box height, lowest first
    std::optional<int32_t> OptimalBoxHeightCm; // the height with the highest best DJ index
    std::optional<ProfileParabola> Parabola;   // with three or more heights
};

inline constexpr int kDefaultBestOf = 3;

// Outcome of recording one set.
enum class RecordOutcome { Added, AlreadyThere };

// Which backend a connection string names.
enum class ArchiveBackend { Sqlite, Postgres };

// Parses a connection string: "postgresql://..." or "postgres://..." is PostgreSQL;
// "sqlite:PATH" or anything else that is a non-empty path is SQLite. False with
// BadConnectionString for an empty string or an unknown "scheme://".
bool ParseArchiveConnection(const std::string& connection, ArchiveBackend& backend,
                            std::string& target, ArchiveError& error);

// The connection string with any password in it replaced by "***" (for messages).
std::string RedactConnection(const std::string& connection);

struct ArchiveOpenOptions {
    // Seconds to wait on a locked SQLite file before giving up with Locked.
    int BusyTimeoutMs = 5000;
    // Seconds to wait for a server (libpq connect_timeout) before Unreachable.
    int ConnectTimeoutSeconds = 10;
    // Create the archive (file and schema) when it is not there. With false a missing
    // SQLite file is NotFound.
    bool Create = true;
};

class ArchiveConnection; // the backend: statements and rows

class Archive {
public:
    // Opens (and, when allowed, creates and migrates) the archive the connection string
    // names. Null with the error filled on failure. A SQLite file that is damaged, locked,
    // or of a newer schema is never overwritten, recreated or altered.
    static std::unique_ptr<Archive> Open(const std::string& connection, ArchiveError& error,
                                         const ArchiveOpenOptions& options = {});
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    ArchiveBackend Backend() const;
    // The schema version found in the archive.
    int SchemaVersion() const { return FoundSchemaVersion; }

    // Records one set (header and jumps) in one transaction. Idempotent by ContentHash.
    bool Record(const ArchiveSet& set, RecordOutcome& outcome, ArchiveError& error);
    // Records several sets in one transaction (faster for imports); outcomes in set order.
    // On failure nothing of the batch is stored.
    bool RecordBatch(const std::vector<ArchiveSet>& sets, std::vector<RecordOutcome>& outcomes,
                     ArchiveError& error);
    // The set with that hash, with its jumps. False with NotFound when absent.
    bool FindSet(const std::string& contentHash, ArchiveSet& set, ArchiveError& error);
    // The set with that row id (HistoryRow::SetId), with its jumps. False with NotFound when
    // absent.
    bool FindSetById(int64_t setId, ArchiveSet& set, ArchiveError& error);
    int64_t SetCount(ArchiveError& error);

    // Queries.
    bool Athletes(std::vector<AthleteSummary>& rows, ArchiveError& error);
    bool History(int32_t subjectNumber, const DateRange& range, int bestOf,
                 std::vector<HistoryRow>& rows, ArchiveError& error);
    bool Profile(int32_t subjectNumber, const DateRange& range, DropHeightProfile& profile,
                 ArchiveError& error);

    // Pushing to a lab server (kept in the local archive): which sets have not yet been
    // pushed, and marking them pushed.
    bool UnpushedHashes(std::vector<std::string>& hashes, ArchiveError& error);
    bool MarkPushed(const std::string& contentHash, ArchiveError& error);
    // Marks every set unpushed (after the server was changed).
    bool MarkAllUnpushed(ArchiveError& error);

private:
    explicit Archive(std::unique_ptr<ArchiveConnection> connection);
    bool Migrate(ArchiveError& error);
    // Whether the archive has its schema table and at which version; refuses a foreign
    // database and a schema newer than this program knows.
    bool ReadSchemaState(bool& hasSchema, int& version, ArchiveError& error);
    // Inside the schema transaction: creates the schema table when missing and runs every
    // migration after `version`.
    bool RunMigrations(bool hasSchema, int version, ArchiveError& error);
    bool Insert(const ArchiveSet& set, RecordOutcome& outcome, ArchiveError& error);
    bool LoadSubjectJumps(int32_t subjectNumber, const DateRange& range,
                          std::vector<ArchiveSet>& sets, ArchiveError& error);

    std::unique_ptr<ArchiveConnection> Connection;
    int FoundSchemaVersion = 0;
};

// Computes the history rows and the profile from sets with their jumps (the one code path
// the queries use, whatever the backend).
HistoryRow ComputeHistoryRow(const ArchiveSet& set, int bestOf);
DropHeightProfile ComputeProfile(const std::vector<ArchiveSet>& sets);

// ---- Station configuration and recording ---------------------------------------------

// The data folder ($XDG_CONFIG_HOME or ~/.config, then "/Varnook/Kivalo/"), with a
// trailing separator. Same folder as the window program's settings file.
std::string ArchiveDataFolder();
// The default SQLite archive: DataFolder + "archive.sqlite3".
std::string DefaultArchivePath(const std::string& dataFolder);

// The archive's own config file in the data folder ("archive.conf", never Kivalo.ini):
// the lab server's URI (without a password; one in the URI is refused). Owner-only file.
struct ArchiveConfig {
    std::string ServerUri; // empty: no lab server
};
inline constexpr char kArchiveConfigFileName[] = "archive.conf";
// Reads DataFolder/archive.conf; a missing file gives the defaults and true.
bool LoadArchiveConfig(const std::string& dataFolder, ArchiveConfig& config, ArchiveError& error);
bool SaveArchiveConfig(const std::string& dataFolder, const ArchiveConfig& config,
                       ArchiveError& error);
// True when the URI carries a password (user:password@...) or a password= parameter.
bool UriHasPassword(const std::string& uri);

// What a sync (local archive -> lab server) did.
struct SyncReport {
    int64_t Pushed = 0;       // newly stored on the server
    int64_t AlreadyThere = 0; // the server already had them (pushed twice, stored once)
    int64_t Left = 0;         // still not pushed
};

// Pushes every unpushed set of `local` to `server`, each in its own transaction, marking
// each pushed once the server has it. Stops at the first server failure (the rest stay
// marked for the next sync).
// `progress`, when given, is called after each set the server took, with the number so far.
bool PushPending(Archive& local, Archive& server, SyncReport& report, ArchiveError& error,
                 const std::function<void(int64_t)>& progress = {});

// What an import did.
struct ImportReport {
    int64_t Added = 0;
    int64_t AlreadyThere = 0;
    int64_t Refused = 0; // files the results reader refused (or that could not be read)
};

// Imports results files and folders (recursively; in folders, files ending in ".csv" in
// any case). A file the reader refuses is passed to `refused` and skipped; the import goes
// on. Idempotent by content hash. False only when the archive itself fails (the files
// recorded before stay recorded).
bool ImportResultsPaths(
    Archive& archive, const std::vector<std::string>& paths, ImportReport& report,
    ArchiveError& error,
    const std::function<void(const std::string&, const ArchiveError&)>& refused = {});

// What recording one saved results file did (for the status pane and the tool's output).
struct RecordReport {
    bool Recorded = false; // in the local archive (or already there)
    bool Queued = false;   // kept in the pending queue for the next save or start
    bool ServerConfigured = false;
    bool Pushed = false; // the lab server has every set
    std::string Message; // UTF-8 one line for the status pane; empty when all went well
};

// Records saved results files into the station's archive. Recording never throws and never
// touches the results file; when the local archive cannot take a set, a copy of the file's
// bytes is kept in the pending queue (DataFolder/archive-pending/) and recorded at the next
// save or start. With a lab server configured, every unpushed set is pushed afterwards.
class ArchiveRecorder {
public:
    // dataFolder: where archive.sqlite3, archive.conf and the queue live. localConnection:
    // empty for the default SQLite archive in the data folder.
    explicit ArchiveRecorder(std::string dataFolder, std::string localConnection = {});

    // Right after a results file was written: records it (and anything queued), without
    // contacting the server. Fast; never fails the caller.
    // deviceTimes: the set's capture times as the device gave them, when the caller still
    // has them; they replace the file's millisecond times when they agree with them.
    RecordReport RecordSaved(const std::string& resultsPath,
                             const std::vector<uint32_t>& deviceTimes = {});
    // RecordSaved, then PushToServer when a lab server is configured; the messages of both.
    RecordReport RecordSavedAndPush(const std::string& resultsPath,
                                    const std::vector<uint32_t>& deviceTimes = {});
    // At start or on demand: records what is queued, without contacting the server.
    RecordReport RecordQueued();
    // Pushes unpushed sets to the lab server if one is configured. May wait on the network
    // (up to the connect time-out); run it off the user-interface thread.
    RecordReport PushToServer();

    const std::string& DataFolder() const { return Folder; }
    std::string QueueFolder() const;
    // Number of files waiting in the pending queue.
    size_t QueuedCount() const;

    ArchiveOpenOptions LocalOptions;
    ArchiveOpenOptions ServerOptions;

private:
    bool Enqueue(const std::string& bytes, const std::string& sourcePath,
                 const std::vector<uint32_t>& deviceTimes);
    size_t DrainQueue(Archive& archive, std::string& message);

    std::string Folder;
    std::string LocalConnection;
};

} // namespace kivalo

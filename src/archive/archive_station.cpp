// A station's side of the archive: its data folder, the config file naming the lab
// server, recording saved results files (with a pending queue for sets the local archive
// could not take) and pushing sets to the server.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "archive/archive.h"
#include "platform/atomic_file.h"
#include "platform/user_folders.h"

namespace kivalo {
namespace {

// Adds a trailing '/' unless the text is empty or already ends in one: "/data" gives "/data/". An
// empty string stays empty, so a file name appended to it becomes a relative path.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// Returns false if the file will not open, leaving bytes untouched, or if the read sets badbit, in
// which case bytes holds what was read.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    bytes = out.str();
    return !in.bad();
}

// Creates the file owner-only if it is not there, so that the atomic replace that follows
// keeps that mode.
void CreateOwnerOnly(const std::string& path) {
    // O_EXCL leaves a file that already exists alone, its mode included.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Returns WriteFileAtomically's result: 0 on success, otherwise a code that callers pass to
// strerror.
int WriteOwnerOnly(const std::string& path, std::string_view content) {
    CreateOwnerOnly(path);
    return WriteFileAtomically(path, content);
}

// Strips trailing CR, spaces and tabs, so CRLF lines read like LF ones, then leading spaces and
// tabs: "  server = x \r" gives "server = x".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

} // namespace

// Empty when there is no user app-data folder, so nothing is placed relative to the root;
// otherwise the path ends in '/'.
std::string ArchiveDataFolder() {
    std::string base = UserAppDataFolder();
    if (base.empty()) {
        return {};
    }
    return base + "/Varnook/Kivalo/";
}

std::string DefaultArchivePath(const std::string& dataFolder) {
    return WithSeparator(dataFolder) + "archive.sqlite3";
}

bool LoadArchiveConfig(const std::string& dataFolder, ArchiveConfig& config, ArchiveError& error) {
    // config is reset first, so a missing file or a file with no server line yields an empty
    // ServerUri. A missing file counts as success; any other open failure is Io.
    config = ArchiveConfig{};
    std::string path = WithSeparator(dataFolder) + kArchiveConfigFileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) {
            return true;
        }
        error.Kind = ArchiveErrorKind::Io;
        error.Message = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The line is split at the first '=', so the value may hold more: "server=h/db?a=1" gives
        // the value "h/db?a=1". Lines without '=' and unknown keys are skipped, and a later server
        // line replaces an earlier one.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = Trimmed(line.substr(0, eq));
        std::string value = Trimmed(line.substr(eq + 1));
        if (key == "server") {
            config.ServerUri = value;
        }
    }
    return true;
}

bool SaveArchiveConfig(const std::string& dataFolder, const ArchiveConfig& config,
                       ArchiveError& error) {
    // Checked before the folder is touched, so a URI with a password leaves nothing written.
    if (UriHasPassword(config.ServerUri)) {
        error.Kind = ArchiveErrorKind::BadConnectionString;
        error.Message = "the server URI holds a password; it is never stored. Put the password "
                        "in the libpq password file (~/.pgpass, mode 0600) or PGPASSWORD";
        return false;
    }
    if (!MakeSureDirectoryPathExists(WithSeparator(dataFolder))) {
        error.Kind = ArchiveErrorKind::Io;
        error.Message = "cannot create the data folder " + dataFolder;
        return false;
    }
    std::string content = "# Kivalo archive settings (no passwords: libpq password file or "
                          "environment)\n";
    // With no server, the file holds only the header line, which LoadArchiveConfig reads back as
    // an empty ServerUri.
    if (!config.ServerUri.empty()) {
        content += "server=" + config.ServerUri + "\n";
    }
    std::string path = WithSeparator(dataFolder) + kArchiveConfigFileName;
    int rc = WriteOwnerOnly(path, content);
    if (rc != 0) {
        error.Kind = ArchiveErrorKind::Io;
        error.Message = "cannot write " + path + ": " + std::strerror(rc);
        return false;
    }
    return true;
}

// Copies each local set not yet marked pushed to the server, in the order UnpushedHashes gives,
// then marks it pushed locally. progress receives the running count of sets done. Left counts the
// failing set and every set after it: with 10 hashes and a failure at index 3, Left is 7.
bool PushPending(Archive& local, Archive& server, SyncReport& report, ArchiveError& error,
                 const std::function<void(int64_t)>& progress) {
    report = SyncReport{};
    std::vector<std::string> hashes;
    if (!local.UnpushedHashes(hashes, error)) {
        return false;
    }
    for (size_t i = 0; i < hashes.size(); ++i) {
        ArchiveSet set;
        RecordOutcome outcome{};
        if (!local.FindSet(hashes[i], set, error) || !server.Record(set, outcome, error)) {
            report.Left = static_cast<int64_t>(hashes.size() - i);
            return false;
        }
        (outcome == RecordOutcome::Added ? report.Pushed : report.AlreadyThere)++;
        if (progress) {
            progress(report.Pushed + report.AlreadyThere);
        }
        // The server has it now; should the mark fail it is pushed again next time and
        // stored once.
        if (!local.MarkPushed(hashes[i], error)) {
            report.Left = static_cast<int64_t>(hashes.size() - i);
            return false;
        }
    }
    return true;
}

namespace {

// Case-insensitive test for a ".csv" ending: "A.CSV" passes, and a name under four characters
// never does.
bool IsCsvName(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return tail == ".csv";
}

// Every results file under `path`: the path itself when it is a file, the ".csv" files of
// a folder and its subfolders (sorted, symbolic links to folders not followed).
void CollectFiles(const std::string& path, bool explicitPath, std::vector<std::string>& files,
                  std::vector<std::string>& unreadable) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        unreadable.push_back(path);
        return;
    }
    // A file named directly is taken whatever its ending. Inside folders only ".csv" files are
    // taken, and other files are skipped without a report.
    if (S_ISREG(st.st_mode)) {
        if (explicitPath || IsCsvName(path)) {
            files.push_back(path);
        }
        return;
    }
    // A named path that is neither a file nor a folder is reported; such entries found inside a
    // folder are skipped.
    if (!S_ISDIR(st.st_mode)) {
        if (explicitPath) {
            unreadable.push_back(path);
        }
        return;
    }
    // stat follows links, so lstat is what tells whether an entry in a folder is a link. A link
    // named directly is still followed.
    if (!explicitPath) {
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            return;
        }
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        unreadable.push_back(path);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // Names are sorted per folder and walked depth first, so the same tree always gives the same
    // file order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        CollectFiles(WithSeparator(path) + name, false, files, unreadable);
    }
}

} // namespace

// Imports results files and folders, counting each file as Added, AlreadyThere or Refused.
// Unreadable paths are reported through refused first. Parsed blocks then come back in file order,
// and each is recorded with RecordBatch. Returns false only when recording fails; error is set and
// report holds the counts up to then.
bool ImportResultsPaths(
    Archive& archive, const std::vector<std::string>& paths, ImportReport& report,
    ArchiveError& error,
    const std::function<void(const std::string&, const ArchiveError&)>& refused) {
    report = ImportReport{};
    std::vector<std::string> files;
    std::vector<std::string> unreadable;
    for (const std::string& path : paths) {
        CollectFiles(path, true, files, unreadable);
    }
    for (const std::string& path : unreadable) {
        ArchiveError e;
        e.Kind = ArchiveErrorKind::Io;
        e.Message = path + ": " + "cannot be read (missing, not a file, or no access)";
        ++report.Refused;
        if (refused) {
            refused(path, e);
        }
    }
    // Files are read and parsed by blocks on a few worker threads while the blocks before
    // them are recorded, in order, each block one transaction.
    constexpr size_t kBlock = 1024;
    struct Parsed {
        std::vector<ArchiveSet> Sets;
        std::vector<std::pair<std::string, ArchiveError>> Refused;
    };
    auto parse = [&files](size_t begin, size_t end) {
        Parsed parsed;
        for (size_t i = begin; i < end; ++i) {
            ArchiveSet set;
            ArchiveError e;
            if (ReadArchiveSet(files[i], set, e)) {
                parsed.Sets.push_back(std::move(set));
            } else {
                parsed.Refused.emplace_back(files[i], std::move(e));
            }
        }
        return parsed;
    };
    // hardware_concurrency may be 0 when unknown; the clamp keeps between 1 and 4 workers.
    const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::deque<std::future<Parsed>> pending;
    size_t next = 0;
    // Starts parsing the next block of up to kBlock files, if any remain. With 3000 files and 4
    // workers, the first three launches cover 0-1024, 1024-2048 and 2048-3000, and the fourth does
    // nothing.
    auto launch = [&] {
        if (next < files.size()) {
            size_t end = std::min(next + kBlock, files.size());
            pending.push_back(std::async(std::launch::async, parse, next, end));
            next = end;
        }
    };
    for (size_t i = 0; i < workers; ++i) {
        launch();
    }
    std::vector<RecordOutcome> outcomes;
    while (!pending.empty()) {
        // The oldest block is awaited first, which keeps file order. Its slot is refilled at once,
        // so parsing carries on while this block is recorded.
        Parsed parsed = pending.front().get();
        pending.pop_front();
        launch();
        for (const auto& [path, e] : parsed.Refused) {
            ++report.Refused;
            if (refused) {
                refused(path, e);
            }
        }
        // A block in which every file was refused has nothing to record.
        if (parsed.Sets.empty()) {
            continue;
        }
        if (!archive.RecordBatch(parsed.Sets, outcomes, error)) {
            return false; // the blocks still being parsed finish and are dropped
        }
        for (RecordOutcome outcome : outcomes) {
            (outcome == RecordOutcome::Added ? report.Added : report.AlreadyThere)++;
        }
    }
    return true;
}

// An empty localConnection means the default archive file in the data folder. Local opens wait up
// to 2 s on a locked file, and server connects wait up to 5 s.
ArchiveRecorder::ArchiveRecorder(std::string dataFolder, std::string localConnection)
    : Folder(WithSeparator(std::move(dataFolder))), LocalConnection(std::move(localConnection)) {
    LocalOptions.BusyTimeoutMs = 2000;
    ServerOptions.ConnectTimeoutSeconds = 5;
}

std::string ArchiveRecorder::QueueFolder() const {
    return Folder + "archive-pending/";
}

namespace {

// Only names of 64 characters plus ".csv" count, 64 being the hex length of a SHA-256 digest. A
// .path or .times file without its copy is therefore not an entry. A missing folder gives no
// entries, and sorting fixes the drain order.
std::vector<std::string> QueuedHashes(const std::string& folder) {
    std::vector<std::string> hashes;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return hashes;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() == 64 + 4 && name.ends_with(".csv")) {
            hashes.push_back(name.substr(0, 64));
        }
    }
    ::closedir(dir);
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

} // namespace

// Scans the queue folder on every call.
size_t ArchiveRecorder::QueuedCount() const {
    return QueuedHashes(QueueFolder()).size();
}

// Entries are named by the hash of the content, so the same bytes queued twice share one entry.
// The writes stop at the first failure, which returns false.
bool ArchiveRecorder::Enqueue(const std::string& bytes, const std::string& sourcePath,
                              const std::vector<uint32_t>& deviceTimes) {
    std::string folder = QueueFolder();
    if (!MakeSureDirectoryPathExists(folder)) {
        return false;
    }
    std::string hash = Sha256Hex(bytes);
    std::string times;
    for (uint32_t t : deviceTimes) {
        times += std::to_string(t) + "\n";
    }
    // The copy of the file goes last: it is what marks the entry as complete.
    return WriteOwnerOnly(folder + hash + ".path", sourcePath) == 0 &&
           WriteOwnerOnly(folder + hash + ".times", times) == 0 &&
           WriteOwnerOnly(folder + hash + ".csv", bytes) == 0;
}

// Records queued sets in hash order and returns how many entries left the queue, refused ones
// included. A failing Record stops the drain with message set, leaving that entry and the rest for
// later. A copy that fails to read for a reason other than FileRefused stays queued, and the drain
// moves on.
size_t ArchiveRecorder::DrainQueue(Archive& archive, std::string& message) {
    std::string folder = QueueFolder();
    size_t recorded = 0;
    for (const std::string& hash : QueuedHashes(folder)) {
        std::string copy = folder + hash + ".csv";
        std::string source;
        if (!ReadWholeFile(folder + hash + ".path", source)) {
            // Without the .path file, the set is attributed to the queued copy itself.
            source = copy;
        }
        ArchiveSet set;
        ArchiveError error;
        RecordOutcome outcome{};
        if (ReadArchiveSet(copy, set, error)) {
            set.SourcePath = source;
            std::string times;
            if (ReadWholeFile(folder + hash + ".times", times)) {
                std::vector<uint32_t> deviceTimes;
                std::istringstream in(times);
                // The file holds one time per line; reading stops at the first thing that is not a
                // number.
                for (uint32_t t = 0; in >> t;) {
                    deviceTimes.push_back(t);
                }
                ApplyDeviceTimes(set, deviceTimes);
            }
            if (!archive.Record(set, outcome, error)) {
                message = "archive: queued sets not recorded yet: " + error.Message;
                return recorded;
            }
        } else if (error.Kind != ArchiveErrorKind::FileRefused) {
            continue;
        }
        // Recorded, or a copy the reader refuses (it never will take it): off the queue.
        ::unlink(copy.c_str());
        ::unlink((folder + hash + ".path").c_str());
        ::unlink((folder + hash + ".times").c_str());
        ++recorded;
    }
    return recorded;
}

// Records what is queued, with no new set. ServerConfigured is false when the config cannot be
// read. With an empty queue nothing is opened and Recorded is true. Otherwise Recorded holds only
// when draining empties the queue, and Queued is its opposite.
RecordReport ArchiveRecorder::RecordQueued() {
    RecordReport report;
    ArchiveConfig config;
    ArchiveError error;
    report.ServerConfigured = LoadArchiveConfig(Folder, config, error) && !config.ServerUri.empty();
    if (QueuedCount() == 0) {
        report.Recorded = true;
        return report;
    }
    std::string connection = LocalConnection.empty() ? DefaultArchivePath(Folder) : LocalConnection;
    std::unique_ptr<Archive> archive = Archive::Open(connection, error, LocalOptions);
    if (archive == nullptr) {
        report.Queued = true;
        report.Message = "archive: " + std::to_string(QueuedCount()) +
                         " sets waiting to be recorded (" + error.Message + ")";
        return report;
    }
    DrainQueue(*archive, report.Message);
    report.Recorded = QueuedCount() == 0;
    report.Queued = !report.Recorded;
    return report;
}

// Records one saved results file in the local archive. The bytes are read first, so a failed
// Record can queue exactly them; a file the reader refuses is reported and never queued. After a
// successful Record, the older queue is drained through the same archive, and only a drain message
// is reported.
RecordReport ArchiveRecorder::RecordSaved(const std::string& resultsPath,
                                          const std::vector<uint32_t>& deviceTimes) {
    RecordReport report;
    ArchiveConfig config;
    ArchiveError error;
    report.ServerConfigured = LoadArchiveConfig(Folder, config, error) && !config.ServerUri.empty();
    std::string bytes;
    if (!ReadWholeFile(resultsPath, bytes)) {
        report.Message = "archive: cannot read " + resultsPath + ": " + std::strerror(errno);
        return report;
    }
    ArchiveSet set;
    if (!ReadArchiveSet(resultsPath, set, error)) {
        report.Message = "archive: not recorded: " + error.Message;
        return report;
    }
    ApplyDeviceTimes(set, deviceTimes);
    std::string connection = LocalConnection.empty() ? DefaultArchivePath(Folder) : LocalConnection;
    (void)MakeSureDirectoryPathExists(Folder);
    std::unique_ptr<Archive> archive = Archive::Open(connection, error, LocalOptions);
    RecordOutcome outcome{};
    if (archive == nullptr || !archive->Record(set, outcome, error)) {
        report.Queued = Enqueue(bytes, resultsPath, deviceTimes);
        report.Message = "archive: set not recorded (" + error.Message + ")" +
                         (report.Queued ? "; kept for the next save" : "; could not be queued");
        return report;
    }
    report.Recorded = true;
    std::string queueMessage;
    DrainQueue(*archive, queueMessage);
    if (!queueMessage.empty()) {
        report.Message = queueMessage;
    }
    return report;
}

RecordReport ArchiveRecorder::RecordSavedAndPush(const std::string& resultsPath,
                                                 const std::vector<uint32_t>& deviceTimes) {
    // The push is tried whenever a server is configured, even when the local record was only
    // queued; its message is joined after the record's with "; ".
    RecordReport report = RecordSaved(resultsPath, deviceTimes);
    if (report.ServerConfigured) {
        RecordReport pushed = PushToServer();
        report.Pushed = pushed.Pushed;
        if (!pushed.Message.empty()) {
            report.Message += (report.Message.empty() ? "" : "; ") + pushed.Message;
        }
    }
    return report;
}

// Pushes local sets to the configured server. With no server line the report stays empty and
// ServerConfigured is false. Recorded here only means the local archive opened. On a failure after
// that, the message counts the sets still unpushed, read again from the local archive.
RecordReport ArchiveRecorder::PushToServer() {
    RecordReport report;
    ArchiveConfig config;
    ArchiveError error;
    if (!LoadArchiveConfig(Folder, config, error)) {
        report.Message = "archive: " + error.Message;
        return report;
    }
    if (config.ServerUri.empty()) {
        return report;
    }
    report.ServerConfigured = true;
    std::string connection = LocalConnection.empty() ? DefaultArchivePath(Folder) : LocalConnection;
    std::unique_ptr<Archive> local = Archive::Open(connection, error, LocalOptions);
    if (local == nullptr) {
        report.Message = "archive: " + error.Message;
        return report;
    }
    report.Recorded = true;
    std::unique_ptr<Archive> server = Archive::Open(config.ServerUri, error, ServerOptions);
    SyncReport sync;
    if (server == nullptr || !PushPending(*local, *server, sync, error)) {
        std::vector<std::string> left;
        ArchiveError ignored;
        local->UnpushedHashes(left, ignored);
        report.Message = "archive server: " + std::to_string(left.size()) +
                         " sets not pushed yet (" + error.Message + ")";
        return report;
    }
    report.Pushed = true;
    return report;
}

} // namespace kivalo

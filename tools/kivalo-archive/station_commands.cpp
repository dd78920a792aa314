// kivalo-archive import, server and sync: what goes into the archive and to the lab server.
#include <memory>
#include <string>
#include <vector>

#include "archive_cli.h"
#include "archive_commands.h"

namespace kivalo::archive_tool {

// Words[0] is the command word itself, so the files and folders start at Words[1] and at least two
// words are needed.
int CommandImport(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.Words.size() < 2) {
        return Usage(err, "import needs at least one file or folder");
    }
    ArchiveError error;
    std::unique_ptr<Archive> archive = OpenArchive(options, true, error);
    if (archive == nullptr) {
        return Report(err, error);
    }
    std::vector<std::string> paths(options.Words.begin() + 1, options.Words.end());
    ImportReport report;
    // Each refused file is reported through the callback and counted while the import goes on; the
    // summary is printed before the overall result is checked, so the counts reached so far appear
    // even on failure.
    bool ok = ImportResultsPaths(*archive, paths, report, error,
                                 [&](const std::string&, const ArchiveError& refused) {
                                     err << "kivalo-archive: skipped " << refused.Message << "\n";
                                 });
    out << "imported " << report.Added << " sets, " << report.AlreadyThere
        << " already in the archive, " << report.Refused << " files refused\n";
    if (!ok) {
        return Report(err, error);
    }
    // Refused files give their own exit status even when everything else was imported.
    return report.Refused > 0 ? kExitFilesRefused : kExitOk;
}

// With no argument and no --off it prints the configured server through RedactConnection; --off
// clears it; a single URI is parsed, checked and stored.
int CommandServer(const Options& options, std::ostream& out, std::ostream& err) {
    std::string folder = DataFolderOrEmpty();
    if (folder.empty()) {
        return Report(err, {ArchiveErrorKind::Io, "no home folder for the archive config", 0});
    }
    ArchiveConfig config;
    ArchiveError error;
    if (!LoadArchiveConfig(folder, config, error)) {
        return Report(err, error);
    }
    if (options.Words.size() == 1 && !options.ServerOff) {
        if (config.ServerUri.empty()) {
            out << "no lab server (kivalo-archive server postgresql://... sets one)\n";
        } else {
            out << RedactConnection(config.ServerUri) << "\n";
        }
        return kExitOk;
    }
    if (options.ServerOff) {
        // --off together with a URI is refused, since Words then holds more than the command word.
        if (options.Words.size() != 1) {
            return Usage(err, "server takes a URI or --off, not both");
        }
        config.ServerUri.clear();
        if (!SaveArchiveConfig(folder, config, error)) {
            return Report(err, error);
        }
        out << "no lab server; sets are recorded on this station only\n";
        return kExitOk;
    }
    if (options.Words.size() != 2) {
        return Usage(err, "server takes one URI");
    }
    const std::string& uri = options.Words[1];
    ArchiveBackend backend{};
    std::string target;
    if (!ParseArchiveConnection(uri, backend, target, error)) {
        return Report(err, error);
    }
    // Only a Postgres connection is accepted as the lab server, whatever other backends
    // ParseArchiveConnection knows.
    if (backend != ArchiveBackend::Postgres) {
        return Report(err, {ArchiveErrorKind::BadConnectionString,
                            "the lab server is a postgresql:// URI", 0});
    }
    if (UriHasPassword(uri)) {
        return Report(err, {ArchiveErrorKind::BadConnectionString,
                            "the URI holds a password, which is never stored: leave it out and "
                            "put it in the libpq password file (~/.pgpass, mode 0600) or "
                            "PGPASSWORD",
                            0});
    }
    // Compared before the assignment, so that storing the same URI again does not mark every set
    // unpushed.
    bool changed = uri != config.ServerUri;
    config.ServerUri = uri;
    if (!SaveArchiveConfig(folder, config, error)) {
        return Report(err, error);
    }
    if (changed) {
        // A new server gets every set of this station at the next sync.
        std::unique_ptr<Archive> local = OpenArchive(Options{}, true, error);
        if (local == nullptr || !local->MarkAllUnpushed(error)) {
            return Report(err, error);
        }
    }
    out << "lab server: " << RedactConnection(uri) << " (kivalo-archive sync pushes the sets)\n";
    return kExitOk;
}

// Works in three steps: queued sets are recorded into the station archive, the local archive is
// opened, then pending sets are pushed to the configured server.
int CommandSync(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.Words.size() != 1) {
        return Usage(err, "sync takes no arguments");
    }
    std::string folder = DataFolderOrEmpty();
    ArchiveConfig config;
    ArchiveError error;
    if (!LoadArchiveConfig(folder, config, error)) {
        return Report(err, error);
    }
    if (config.ServerUri.empty()) {
        return Usage(err, "no lab server is set (kivalo-archive server postgresql://...)");
    }
    // Sets that the station's archive could not take when they were saved go in first.
    if (options.Db.empty()) {
        ArchiveRecorder recorder(folder);
        RecordReport queued = recorder.RecordQueued();
        if (!queued.Message.empty()) {
            err << "kivalo-archive: " << queued.Message << "\n";
        }
    }
    std::unique_ptr<Archive> local = OpenArchive(options, false, error);
    if (local == nullptr) {
        return Report(err, error);
    }
    std::unique_ptr<Archive> server = Archive::Open(config.ServerUri, error);
    SyncReport report;
    // A server that fails to open and a failed push share this path: the unpushed count is read
    // again from the local archive, its own error ignored so that the first error is the one
    // reported.
    if (server == nullptr || !PushPending(*local, *server, report, error)) {
        std::vector<std::string> left;
        ArchiveError ignored;
        local->UnpushedHashes(left, ignored);
        out << "pushed " << report.Pushed << " sets, " << report.AlreadyThere
            << " already on the server, " << left.size() << " left for the next sync\n";
        return Report(err, error);
    }
    out << "pushed " << report.Pushed << " sets, " << report.AlreadyThere
        << " already on the server, 0 left\n";
    return kExitOk;
}

} // namespace kivalo::archive_tool

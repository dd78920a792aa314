// kivalo-archive: import results files, list athletes, show an athlete's history and
// drop-height profile, set the lab server and push sets to it. This file reads the command
// line and runs the command; the commands are in station_commands.cpp and
// query_commands.cpp, the output formats in archive_output.cpp.
#include "archive_cli.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive_commands.h"
#include "kivalo_version.h"
#include "platform/c_numbers.h"
#include "platform/user_folders.h"

namespace kivalo::archive_tool {
namespace {

// Turns the command line into an Options value and runs one command with it. RunArchiveTool reads
// every argument first, so options may stand before or after the command words. Only then does
// RunCommand check what spans several arguments and pick the command by its first word. Report,
// Usage, OpenArchive and ParseSubject are shared with the command functions, which get the same
// Options and both streams and return the process exit code. kUsage is printed for --help, and to
// err when no command is given.
const char kUsage[] =
    "Usage: kivalo-archive import [--db CONNECTION] PATH...\n"
    "       kivalo-archive athletes [--db CONNECTION] [--format FORMAT]\n"
    "       kivalo-archive history SUBJECT [--db CONNECTION] [--from DATE] [--to DATE]\n"
    "                      [--best N] [--format FORMAT]\n"
    "       kivalo-archive profile SUBJECT [--db CONNECTION] [--from DATE] [--to DATE]\n"
    "                      [--format FORMAT]\n"
    "       kivalo-archive sync [--db CONNECTION]\n"
    "       kivalo-archive server [URI|--off]\n"
    "       kivalo-archive report SUBJECT -o FILE.pdf [--db CONNECTION] [--from DATE]\n"
    "                      [--to DATE]\n"
    "       kivalo-archive --help | --version\n"
    "Options may stand before or after the command.\n"
    "\n"
    "Commands:\n"
    "  import PATH...      record results files and folders (recursively, *.csv) in the archive;\n"
    "                      files already there (same bytes) are stored once\n"
    "  athletes            subject number, latest name, number of sets, first and last date\n"
    "  history SUBJECT     per set: date, trial, box height, jumps, best DJ index and its jump,\n"
    "                      mean DJ index, its coefficient of variation, mean of the best N,\n"
    "                      best jump height, mean contact time\n"
    "  profile SUBJECT     per box height: best and mean DJ index, jumps; the optimal drop height\n"
    "                      and, with three or more heights, the fitted parabola and its vertex\n"
    "  sync                push the sets the lab server does not have yet\n"
    "  server [URI|--off]  show, set or remove the lab server (postgresql://...; no password in\n"
    "                      it: use the libpq password file ~/.pgpass or PGPASSWORD)\n"
    "  report SUBJECT -o FILE.pdf\n"
    "                      the athlete's history as a one-page A4 PDF (table, plots), without\n"
    "                      a display (kivalo-archive-report, built with the window program)\n"
    "\n"
    "Options:\n"
    "  --db CONNECTION     the archive to use: a SQLite file path, sqlite:PATH or a libpq URI\n"
    "                      postgresql://... (default: archive.sqlite3 in the data folder)\n"
    "  --from DATE         only sets on or after DATE (YYYY-MM-DD)\n"
    "  --to DATE           only sets on or before DATE (YYYY-MM-DD)\n"
    "  --best N            N of the best-of-N mean (default 3)\n"
    "  --format FORMAT     table (default, UTF-8), csv or json\n"
    "  --off               server: remove the lab server\n"
    "  -o FILE.pdf         report: the PDF file to write\n"
    "  -h, --help          this text\n"
    "  --version           the program's version\n"
    "\n"
    "Exit codes:\n"
    "  0 success; 1 other failure; 2 usage error; 3 bad connection string;\n"
    "  4 server unreachable; 5 authentication failed; 6 SQLite file damaged or not an archive;\n"
    "  7 SQLite file locked by another process; 8 archive schema newer than this program;\n"
    "  9 import done but some files were refused; 10 no archive there, or no sets of the subject\n";

// Maps each archive error kind to its documented exit code. Io and any kind not listed fall to 1
// through the default, and 2 and 9 never come from here.
int ExitCodeOf(const ArchiveError& error) {
    switch (error.Kind) {
    case ArchiveErrorKind::None:
        return kExitOk;
    case ArchiveErrorKind::BadConnectionString:
        return kExitBadConnection;
    case ArchiveErrorKind::Unreachable:
        return kExitUnreachable;
    case ArchiveErrorKind::AuthenticationFailed:
        return kExitAuthentication;
    case ArchiveErrorKind::Corrupted:
        return kExitCorrupted;
    case ArchiveErrorKind::Locked:
        return kExitLocked;
    case ArchiveErrorKind::SchemaTooNew:
        return kExitSchemaTooNew;
    case ArchiveErrorKind::NotFound:
        return kExitNotFound;
    default:
        return kExitFailed;
    }
}

} // namespace

// The exit code follows from the error's kind alone, so a command can end with `return Report(err,
// error);` after any failed archive call.
int Report(std::ostream& err, const ArchiveError& error) {
    err << "kivalo-archive: " << error.Message << "\n";
    return ExitCodeOf(error);
}

// Every usage error exits with 2, whatever the message. The hint points to --help instead of
// repeating the whole usage text.
int Usage(std::ostream& err, const std::string& message) {
    err << "kivalo-archive: " << message << "\n(kivalo-archive --help shows the usage)\n";
    return kExitUsage;
}

std::string DataFolderOrEmpty() {
    return ArchiveDataFolder();
}

// Opens the archive of --db or the station's default. Queries on a --db SQLite path do not
// create a file (a mistyped path would otherwise give an empty archive).
std::unique_ptr<Archive> OpenArchive(const Options& options, bool create, ArchiveError& error) {
    // Without --db the archive is the default file in the data folder, and create is forced on so
    // a first run makes it. With --db the caller's create flag stands, and the query commands pass
    // false.
    std::string connection = options.Db;
    if (connection.empty()) {
        std::string folder = DataFolderOrEmpty();
        // An empty folder means no home folder was found. It is reported as Io, which gives exit
        // code 1.
        if (folder.empty()) {
            error.Kind = ArchiveErrorKind::Io;
            error.Message = "no home folder: give the archive with --db";
            return nullptr;
        }
        (void)MakeSureDirectoryPathExists(folder);
        connection = DefaultArchivePath(folder);
        create = true;
    }
    ArchiveOpenOptions open;
    open.Create = create;
    std::unique_ptr<Archive> archive = Archive::Open(connection, error, open);
    // Only a NotFound message is replaced, so that it names the connection string or default path
    // that was tried. Other errors keep the archive's own message.
    if (archive == nullptr && error.Kind == ArchiveErrorKind::NotFound) {
        error.Message = "no archive at " + connection;
    }
    return archive;
}

// Takes an optional leading '-' and then digits only, so "+5", " 5", "5x" and a lone "-" fail. The
// 11-character cap fits "-2147483648" and keeps the value well inside long long before the range
// check. Example: "3000000000" passes the digit check but exceeds INT32_MAX, so it is refused.
bool ParseSubject(const std::string& text, int32_t& subject) {
    if (text.empty() || text.size() > 11) {
        return false;
    }
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) {
        return false;
    }
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    long long v = CAtoll(text);
    if (v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    subject = static_cast<int32_t>(v);
    return true;
}

namespace {

// These five options consume the next argument. ReadArguments treats any other dashed argument as
// a flag, as "--" or as an error.
bool IsValueOption(const std::string& arg) {
    return arg == "--db" || arg == "--from" || arg == "--to" || arg == "--best" ||
           arg == "--format";
}

// One option that takes a value (`value` is null when the command line ends after the
// option). Returns the exit code of a missing or bad value.
std::optional<int> ReadValueOption(const std::string& arg, const char* value, Options& options,
                                   std::ostream& err) {
    // An empty value is refused like a missing one for --db, so `--db ""` is a usage error.
    const std::string text = value != nullptr ? value : "";
    if (arg == "--db") {
        if (value == nullptr || text.empty()) {
            return Usage(err, "--db needs a connection string");
        }
        options.Db = text;
    } else if (arg == "--from" || arg == "--to") {
        if (value == nullptr || !IsValidArchiveDate(text)) {
            return Usage(err, arg + " needs a date YYYY-MM-DD");
        }
        (arg == "--from" ? options.Range.From : options.Range.To) = text;
    } else if (arg == "--best") {
        int32_t v = 0;
        // --best reuses ParseSubject for the digits and the 32-bit range, then narrows the value
        // to 1..1000. "-3" parses but fails v < 1.
        if (value == nullptr || !ParseSubject(text, v) || v < 1 || v > 1000) {
            return Usage(err, "--best needs a number from 1 to 1000");
        }
        options.BestOf = v;
    } else {
        if (value == nullptr || (text != "table" && text != "csv" && text != "json")) {
            return Usage(err, "--format is table, csv or json");
        }
        options.OutputFormat = text == "csv"    ? Format::Csv
                               : text == "json" ? Format::Json
                                                : Format::Table;
    }
    return std::nullopt;
}

// Reads the command line into `options`, in order. Returns the exit code when the run ends
// here: --help, --version or a usage error.
std::optional<int> ReadArguments(int argc, char** argv, Options& options, std::ostream& out,
                                 std::ostream& err) {
    // Arguments are handled strictly left to right. A later option overwrites an earlier one, and
    // --help or --version ends the run at once, but only if no bad option came before it.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            out << kUsage;
            return kExitOk;
        } else if (arg == "--version") {
            out << VersionLine("kivalo-archive");
            return kExitOk;
        } else if (IsValueOption(arg)) {
            // The next argument is taken as the value whatever it looks like, so `--db --help`
            // stores "--help" as the connection. At the end of the line the value is null and
            // ReadValueOption reports that.
            const char* value = i + 1 < argc ? argv[++i] : nullptr;
            if (std::optional<int> exit = ReadValueOption(arg, value, options, err)) {
                return exit;
            }
        } else if (arg == "--off") {
            options.ServerOff = true;
        } else if (arg == "--") {
            // After "--" every remaining argument is a word, even one that starts with '-'.
            for (++i; i < argc; ++i) {
                options.Words.push_back(argv[i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            return Usage(err, "unknown option " + arg);
        } else {
            options.Words.push_back(arg);
        }
    }
    return std::nullopt;
}

// Checks what no single argument shows (the dates' order, a command given, --off only with
// server), then runs the command.
int RunCommand(const Options& options, std::ostream& out, std::ostream& err) {
    // YYYY-MM-DD has fixed-width, zero-padded fields, so string order is date order. A range left
    // open on either side is never refused.
    if (!options.Range.From.empty() && !options.Range.To.empty() &&
        options.Range.From > options.Range.To) {
        return Usage(err, "--from is after --to");
    }
    if (options.Words.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& command = options.Words[0];
    // --off is read as a plain flag anywhere on the line, so it can only be checked once the
    // command is known.
    if (options.ServerOff && command != "server") {
        return Usage(err, "--off belongs to the server command");
    }
    using Command = int (*)(const Options&, std::ostream&, std::ostream&);
    // The command is matched by exact name. Words[1] onward are its arguments, and each command
    // checks them itself.
    static const std::pair<const char*, Command> kCommands[] = {
        {"import", &CommandImport},   {"athletes", &CommandAthletes}, {"history", &CommandHistory},
        {"profile", &CommandProfile}, {"sync", &CommandSync},         {"server", &CommandServer}};
    for (const auto& [name, run] : kCommands) {
        if (command == name) {
            return run(options, out, err);
        }
    }
    return Usage(err, "unknown command " + command);
}

} // namespace

// Parsing may end the run (help, version or a usage error) before any archive is opened. Otherwise
// the command's own exit code is returned.
int RunArchiveTool(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Options options;
    if (std::optional<int> exit = ReadArguments(argc, argv, options, out, err)) {
        return *exit;
    }
    return RunCommand(options, out, err);
}

} // namespace kivalo::archive_tool

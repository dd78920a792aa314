// kivalo-archive: import results files, list athletes, show an athlete's history and
// drop-height profile, set the lab server and push sets to it.
#include "archive_cli.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/c_numbers.h"
#include "platform/user_folders.h"

namespace kivalo::archive_tool {
namespace {

const char kUsage[] =
    "usage: kivalo-archive [OPTIONS] COMMAND [ARGUMENTS]\n"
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
    "  -h, --help          this text\n"
    "\n"
    "Exit codes:\n"
    "  0 success; 1 other failure; 2 usage error; 3 bad connection string;\n"
    "  4 server unreachable; 5 authentication failed; 6 SQLite file damaged or not an archive;\n"
    "  7 SQLite file locked by another process; 8 archive schema newer than this program;\n"
    "  9 import done but some files were refused; 10 no archive there, or no sets of the subject\n";

enum class Format { Table, Csv, Json };

struct Options {
    std::string Db;
    DateRange Range;
    int BestOf = kDefaultBestOf;
    Format OutputFormat = Format::Table;
    std::vector<std::string> Words; // command and its arguments
    bool ServerOff = false;
};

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

int Report(std::ostream& err, const ArchiveError& error) {
    err << "kivalo-archive: " << error.Message << "\n";
    return ExitCodeOf(error);
}

int Usage(std::ostream& err, const std::string& message) {
    err << "kivalo-archive: " << message << "\n(kivalo-archive --help shows the usage)\n";
    return kExitUsage;
}

// ---- Output -----------------------------------------------------------------------------

// Display width of UTF-8 text in a terminal: East Asian wide characters take two columns.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = c;
        size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
                 ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
            length = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            length = 2;
        }
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
        i += length;
    }
    return width;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One output value: text (quoted in JSON) or a number (already formatted; "null" when not
// finite in JSON).
struct Cell {
    std::string Text;
    bool Number = false;
};

Cell TextCell(std::string text) {
    return {std::move(text), false};
}
Cell IntCell(int64_t v) {
    return {std::to_string(v), true};
}
// Numbers: fixed decimals in the table, full precision in CSV and JSON.
Cell RealCell(double v, int decimals, Format format) {
    if (!std::isfinite(v)) {
        return {format == Format::Json ? "null"
                                       : (std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf")),
                true};
    }
    return {format == Format::Table ? FormatFixed(v, decimals) : FormatGeneral(v, 12), true};
}

void PrintTable(std::ostream& out, Format format, const std::vector<std::string>& titles,
                const std::vector<std::vector<Cell>>& rows) {
    if (format == Format::Csv) {
        for (size_t c = 0; c < titles.size(); ++c) {
            out << (c ? "," : "") << CsvField(titles[c]);
        }
        out << "\n";
        for (const auto& row : rows) {
            for (size_t c = 0; c < row.size(); ++c) {
                out << (c ? "," : "") << CsvField(row[c].Text);
            }
            out << "\n";
        }
        return;
    }
    if (format == Format::Json) {
        out << "[";
        for (size_t r = 0; r < rows.size(); ++r) {
            out << (r ? ",\n " : "\n ") << "{";
            for (size_t c = 0; c < titles.size(); ++c) {
                out << (c ? ", " : "") << JsonString(titles[c]) << ": "
                    << (rows[r][c].Number ? rows[r][c].Text : JsonString(rows[r][c].Text));
            }
            out << "}";
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    std::vector<size_t> widths(titles.size());
    for (size_t c = 0; c < titles.size(); ++c) {
        widths[c] = DisplayWidth(titles[c]);
        for (const auto& row : rows) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c].Text));
        }
    }
    auto line = [&](const std::vector<Cell>& cells) {
        std::string text;
        for (size_t c = 0; c < cells.size(); ++c) {
            std::string pad(widths[c] - DisplayWidth(cells[c].Text), ' ');
            text += c ? "  " : "";
            text += cells[c].Number ? pad + cells[c].Text : cells[c].Text + pad;
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out << text << "\n";
    };
    std::vector<Cell> head;
    for (const std::string& title : titles) {
        head.push_back(TextCell(title));
    }
    line(head);
    std::vector<Cell> rule;
    for (size_t w : widths) {
        rule.push_back(TextCell(std::string(w, '-')));
    }
    line(rule);
    for (const auto& row : rows) {
        line(row);
    }
}

// ---- Commands ---------------------------------------------------------------------------

std::string DataFolderOrEmpty() {
    return ArchiveDataFolder();
}

// Opens the archive of --db or the station's default. Queries on a --db SQLite path do not
// create a file (a mistyped path would otherwise give an empty archive).
std::unique_ptr<Archive> OpenArchive(const Options& options, bool create, ArchiveError& error) {
    std::string connection = options.Db;
    if (connection.empty()) {
        std::string folder = DataFolderOrEmpty();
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
    if (archive == nullptr && error.Kind == ArchiveErrorKind::NotFound) {
        error.Message = "no archive at " + connection;
    }
    return archive;
}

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
    bool ok = ImportResultsPaths(*archive, paths, report, error,
                                 [&](const std::string&, const ArchiveError& refused) {
                                     err << "kivalo-archive: skipped " << refused.Message << "\n";
                                 });
    out << "imported " << report.Added << " sets, " << report.AlreadyThere
        << " already in the archive, " << report.Refused << " files refused\n";
    if (!ok) {
        return Report(err, error);
    }
    return report.Refused > 0 ? kExitFilesRefused : kExitOk;
}

int CommandAthletes(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.Words.size() != 1) {
        return Usage(err, "athletes takes no arguments");
    }
    ArchiveError error;
    std::unique_ptr<Archive> archive = OpenArchive(options, false, error);
    std::vector<AthleteSummary> athletes;
    if (archive == nullptr || !archive->Athletes(athletes, error)) {
        return Report(err, error);
    }
    std::vector<std::vector<Cell>> rows;
    for (const AthleteSummary& a : athletes) {
        rows.push_back({IntCell(a.SubjectNumber), TextCell(a.LatestName), IntCell(a.SetCount),
                        TextCell(a.FirstDate), TextCell(a.LastDate)});
    }
    if (options.OutputFormat == Format::Table && rows.empty()) {
        out << "the archive holds no sets\n";
        return kExitOk;
    }
    PrintTable(out, options.OutputFormat, {"subject", "name", "sets", "first", "last"}, rows);
    return kExitOk;
}

int CommandHistory(const Options& options, std::ostream& out, std::ostream& err) {
    int32_t subject = 0;
    if (options.Words.size() != 2 || !ParseSubject(options.Words[1], subject)) {
        return Usage(err, "history needs one subject number");
    }
    ArchiveError error;
    std::unique_ptr<Archive> archive = OpenArchive(options, false, error);
    std::vector<HistoryRow> history;
    if (archive == nullptr ||
        !archive->History(subject, options.Range, options.BestOf, history, error)) {
        return Report(err, error);
    }
    if (history.empty()) {
        err << "kivalo-archive: no sets of subject " << subject << " in the archive"
            << (options.Range.From.empty() && options.Range.To.empty() ? ""
                                                                       : " between those dates")
            << "\n";
        return kExitNotFound;
    }
    const Format f = options.OutputFormat;
    const bool table = f == Format::Table;
    std::vector<std::vector<Cell>> rows;
    for (const HistoryRow& h : history) {
        rows.push_back({TextCell(table ? h.Date : h.StartTime), IntCell(h.TrialNumber),
                        IntCell(h.BoxHeightCm), IntCell(h.JumpCount), RealCell(h.BestDjIndex, 3, f),
                        IntCell(h.BestDjJump), RealCell(h.MeanDjIndex, 3, f),
                        RealCell(table ? h.DjIndexCv * 100.0 : h.DjIndexCv, 1, f),
                        RealCell(h.BestNMeanDjIndex, 3, f),
                        RealCell(table ? h.BestJumpHeight * 100.0 : h.BestJumpHeight, 1, f),
                        RealCell(h.MeanContactTime, 3, f)});
    }
    std::string bestN = "best" + std::to_string(options.BestOf);
    if (table) {
        PrintTable(out, f,
                   {"date", "trial", "box(cm)", "jumps", "best DJ", "jump", "mean DJ", "CV(%)",
                    bestN + " DJ", "best height(cm)", "mean contact(s)"},
                   rows);
    } else {
        PrintTable(out, f,
                   {"start_time", "trial", "box_height_cm", "jumps", "best_dj_index",
                    "best_dj_jump", "mean_dj_index", "dj_index_cv", bestN + "_mean_dj_index",
                    "best_jump_height_m", "mean_contact_time_s"},
                   rows);
    }
    return kExitOk;
}

int CommandProfile(const Options& options, std::ostream& out, std::ostream& err) {
    int32_t subject = 0;
    if (options.Words.size() != 2 || !ParseSubject(options.Words[1], subject)) {
        return Usage(err, "profile needs one subject number");
    }
    ArchiveError error;
    std::unique_ptr<Archive> archive = OpenArchive(options, false, error);
    DropHeightProfile profile;
    if (archive == nullptr || !archive->Profile(subject, options.Range, profile, error)) {
        return Report(err, error);
    }
    if (profile.Rows.empty()) {
        err << "kivalo-archive: no jumps of subject " << subject << " in the archive\n";
        return kExitNotFound;
    }
    const Format f = options.OutputFormat;
    std::vector<std::vector<Cell>> rows;
    for (const ProfileRow& r : profile.Rows) {
        rows.push_back({IntCell(r.BoxHeightCm), RealCell(r.BestDjIndex, 3, f),
                        RealCell(r.MeanDjIndex, 3, f), IntCell(r.JumpCount)});
    }
    const ProfileParabola* p = profile.Parabola ? &*profile.Parabola : nullptr;
    auto optional = [&](const std::optional<double>& v, int decimals) {
        return v ? RealCell(*v, decimals, f) : Cell{f == Format::Json ? "null" : "", true};
    };
    if (f == Format::Json) {
        out << "{\"subject\": " << subject << ",\n \"heights\": ";
        PrintTable(out, f, {"box_height_cm", "best_dj_index", "mean_dj_index", "jumps"}, rows);
        out << ", \"optimal_box_height_cm\": "
            << (profile.OptimalBoxHeightCm ? std::to_string(*profile.OptimalBoxHeightCm) : "null");
        out << ",\n \"parabola\": ";
        if (p == nullptr) {
            out << "null";
        } else {
            out << "{\"a\": " << RealCell(p->A, 6, f).Text
                << ", \"b\": " << RealCell(p->B, 6, f).Text
                << ", \"c\": " << RealCell(p->C, 6, f).Text
                << ", \"vertex_box_height_cm\": " << optional(p->VertexHeightCm, 1).Text
                << ", \"vertex_dj_index\": " << optional(p->VertexDjIndex, 3).Text << "}";
        }
        out << "}\n";
        return kExitOk;
    }
    if (f == Format::Csv) {
        PrintTable(out, f, {"box_height_cm", "best_dj_index", "mean_dj_index", "jumps"}, rows);
        out << "\n";
        std::vector<Cell> summary = {
            profile.OptimalBoxHeightCm ? IntCell(*profile.OptimalBoxHeightCm) : TextCell(""),
            p ? RealCell(p->A, 6, f) : TextCell(""),
            p ? RealCell(p->B, 6, f) : TextCell(""),
            p ? RealCell(p->C, 6, f) : TextCell(""),
            p ? optional(p->VertexHeightCm, 1) : TextCell(""),
            p ? optional(p->VertexDjIndex, 3) : TextCell("")};
        PrintTable(out, f,
                   {"optimal_box_height_cm", "parabola_a", "parabola_b", "parabola_c",
                    "vertex_box_height_cm", "vertex_dj_index"},
                   {summary});
        return kExitOk;
    }
    PrintTable(out, f, {"box(cm)", "best DJ", "mean DJ", "jumps"}, rows);
    out << "\noptimal drop height: " << *profile.OptimalBoxHeightCm << " cm\n";
    if (p == nullptr) {
        out << "parabola: needs three or more box heights\n";
    } else {
        out << "parabola: DJ = " << FormatGeneral(p->A, 6) << " h^2 + " << FormatGeneral(p->B, 6)
            << " h + " << FormatGeneral(p->C, 6) << "\n";
        if (p->VertexHeightCm) {
            out << "peak of the parabola: " << FormatFixed(*p->VertexHeightCm, 1) << " cm (DJ "
                << FormatFixed(*p->VertexDjIndex, 3) << ")\n";
        } else {
            out << "peak of the parabola: not inside the tested heights\n";
        }
    }
    return kExitOk;
}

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

} // namespace

int RunArchiveTool(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            out << kUsage;
            return kExitOk;
        } else if (arg == "--db") {
            if (!value(options.Db) || options.Db.empty()) {
                return Usage(err, "--db needs a connection string");
            }
        } else if (arg == "--from" || arg == "--to") {
            std::string date;
            if (!value(date) || !IsValidArchiveDate(date)) {
                return Usage(err, arg + " needs a date YYYY-MM-DD");
            }
            (arg == "--from" ? options.Range.From : options.Range.To) = date;
        } else if (arg == "--best") {
            std::string n;
            int32_t v = 0;
            if (!value(n) || !ParseSubject(n, v) || v < 1 || v > 1000) {
                return Usage(err, "--best needs a number from 1 to 1000");
            }
            options.BestOf = v;
        } else if (arg == "--format") {
            std::string f;
            if (!value(f) || (f != "table" && f != "csv" && f != "json")) {
                return Usage(err, "--format is table, csv or json");
            }
            options.OutputFormat = f == "csv"    ? Format::Csv
                                   : f == "json" ? Format::Json
                                                 : Format::Table;
        } else if (arg == "--off") {
            options.ServerOff = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) {
                options.Words.push_back(argv[i]);
            }
        } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
            return Usage(err, "unknown option " + arg);
        } else {
            options.Words.push_back(arg);
        }
    }
    if (!options.Range.From.empty() && !options.Range.To.empty() &&
        options.Range.From > options.Range.To) {
        return Usage(err, "--from is after --to");
    }
    if (options.Words.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& command = options.Words[0];
    if (options.ServerOff && command != "server") {
        return Usage(err, "--off belongs to the server command");
    }
    if (command == "import") {
        return CommandImport(options, out, err);
    }
    if (command == "athletes") {
        return CommandAthletes(options, out, err);
    }
    if (command == "history") {
        return CommandHistory(options, out, err);
    }
    if (command == "profile") {
        return CommandProfile(options, out, err);
    }
    if (command == "sync") {
        return CommandSync(options, out, err);
    }
    if (command == "server") {
        return CommandServer(options, out, err);
    }
    return Usage(err, "unknown command " + command);
}

} // namespace kivalo::archive_tool

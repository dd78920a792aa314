// kivalo-archive-report SUBJECT -o FILE.pdf [--db CONNECTION] [--from DATE] [--to DATE]
// Writes the history report of one athlete (the same page as the window's report) without
// a display: Qt's offscreen platform draws it.
#include <QApplication>
#include <QDateTime>
#include <QSysInfo>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "kivalo_version.h"
#include "ui/history_archive.h"
#include "ui/history_report.h"
#include "view_math/history_math.h"

namespace {

// Exit codes, as kivalo-archive's.
constexpr int kExitOk = 0;
// Exit codes 3 to 8 and 10 come from ExitFor; these three cover success, a general failure and bad
// arguments.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed to stdout for --help and to stderr after an argument error.
const char kUsage[] =
    "Usage: kivalo-archive report SUBJECT -o FILE.pdf [--db CONNECTION] [--from YYYY-MM-DD]\n"
    "                             [--to YYYY-MM-DD]\n"
    "       kivalo-archive-report SUBJECT -o FILE.pdf [--db CONNECTION] [--from YYYY-MM-DD]\n"
    "                             [--to YYYY-MM-DD]\n"
    "       kivalo-archive-report --help | --version\n"
    "Writes a one-page A4 PDF of the athlete's sets, the DJ index and jump height over the\n"
    "date and the drop-height profile. Needs no display.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE   the PDF file to write\n"
    "  --db CONNECTION     the archive: a SQLite file path, sqlite:PATH or postgresql://...\n"
    "                      (default: archive.sqlite3 in the data folder)\n"
    "  --from DATE         only sets on or after DATE (YYYY-MM-DD)\n"
    "  --to DATE           only sets on or before DATE (YYYY-MM-DD)\n"
    "  -h, --help          this text\n"
    "  --version           the program's version\n"
    "\n"
    "exit codes: 0 written; 1 the file could not be written or another failure; 2 bad\n"
    "  arguments; 3 bad connection string; 4 server unreachable; 5 authentication failed;\n"
    "  6 SQLite file damaged; 7 locked; 8 schema newer than this program; 10 no archive\n"
    "  there, or no sets of that subject\n";

// Maps the archive error kind to the exit codes listed in the usage text; any other kind is a
// general failure.
int ExitFor(const kivalo::ArchiveError& error) {
    using kivalo::ArchiveErrorKind;
    switch (error.Kind) {
    case ArchiveErrorKind::BadConnectionString:
        return 3;
    case ArchiveErrorKind::Unreachable:
        return 4;
    case ArchiveErrorKind::AuthenticationFailed:
        return 5;
    case ArchiveErrorKind::Corrupted:
        return 6;
    case ArchiveErrorKind::Locked:
        return 7;
    case ArchiveErrorKind::SchemaTooNew:
        return 8;
    case ArchiveErrorKind::NotFound:
        return 10;
    default:
        return kExitFailure;
    }
}

// Prints the optional message and the usage text on stderr, and returns exit code 2 for main to
// pass on.
int Usage(const char* message) {
    if (message != nullptr)
        std::fprintf(stderr, "kivalo-archive report: %s\n", message);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

} // namespace

// Every argument is parsed and checked before Qt starts or the archive is opened, so bad arguments
// exit with code 2 without touching anything. Options may come in any order around the single
// subject number.
int main(int argc, char** argv) {
    std::string subjectText, output, connection, from, to;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as this option's value and moves the loop past it; returns false
        // when the option is the last argument.
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::fputs(kivalo::VersionLine("kivalo-archive-report").c_str(), stdout);
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(output))
                return Usage("-o needs a file");
        } else if (arg == "--db") {
            if (!value(connection))
                return Usage("--db needs a connection");
        } else if (arg == "--from") {
            // The date is checked while parsing, before anything is opened; the later
            // ParseArchiveTime calls rely on this check.
            if (!value(from) || !kivalo::IsValidArchiveDate(from))
                return Usage("--from is a date YYYY-MM-DD");
        } else if (arg == "--to") {
            if (!value(to) || !kivalo::IsValidArchiveDate(to))
                return Usage("--to is a date YYYY-MM-DD");
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else if (subjectText.empty()) {
            subjectText = arg;
        } else {
            // A second bare argument is an error.
            return Usage("one subject number only");
        }
    }
    if (subjectText.empty() || output.empty())
        return Usage(nullptr);
    char* end = nullptr;
    const long subject = std::strtol(subjectText.c_str(), &end, 10);
    // The whole text must be a base-10 number from 0 to 0x7fffffff, so the later cast to int32_t
    // keeps its value.
    if (end == subjectText.c_str() || *end != '\0' || subject < 0 || subject > 0x7fffffffL)
        return Usage("SUBJECT is a subject number");
    // Dates in the same YYYY-MM-DD form compare as text in date order, e.g. 2024-01-09 <
    // 2024-01-10.
    if (!from.empty() && !to.empty() && from > to)
        return Usage("--from is after --to");

    // No display needed: draw offscreen unless a platform was asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt chooses its platform when QApplication is constructed, so the variable must be set first;
    // a platform the user already set is kept.
    QApplication app(argc, argv);

    // Without --db, the archive file in the data folder is used.
    if (connection.empty())
        connection = kivalo::DefaultArchivePath(kivalo::ArchiveDataFolder());
    kivalo::ArchiveError error;
    kivalo::ArchiveOpenOptions options;
    // Create is turned off, so the report reads an existing archive.
    options.Create = false;
    std::unique_ptr<kivalo::Archive> archive = kivalo::Archive::Open(connection, error, options);
    kivalo::HistoryDateRange range;
    if (!from.empty())
        range.From = kivalo::ParseArchiveTime(from);
    if (!to.empty())
        range.To = *kivalo::ParseArchiveTime(to) + 86399;
    kivalo::HistoryContent content;
    // A failed Open and a failed load both end here, using the message and kind that the failing
    // call left in error.
    if (archive == nullptr || !kivalo::LoadHistoryContent(*archive, static_cast<int32_t>(subject),
                                                          range, content, error)) {
        std::fprintf(stderr, "kivalo-archive report: %s\n", error.Message.c_str());
        return ExitFor(error);
    }
    kivalo::HistoryReportInfo info;
    // The station name and the creation time go into the report's info.
    info.Station = QSysInfo::machineHostName();
    info.MadeAt = QDateTime::currentDateTime();
    QString message;
    // The output path is decoded from the local 8-bit encoding that command-line text arrives in.
    // On failure, the writer's message is printed and the exit code is 1.
    if (!kivalo::WriteHistoryReportPdf(QString::fromLocal8Bit(output.c_str()), content, info,
                                       &message)) {
        std::fprintf(stderr, "kivalo-archive report: %s\n", message.toLocal8Bit().constData());
        return kExitFailure;
    }
    // A one-line summary on stdout names the file and the number of sets in the report.
    std::printf("%s: report of subject %ld, %zu sets\n", output.c_str(), subject,
                content.Rows.size());
    return kExitOk;
}

// kivalo-archive athletes, history and profile: the queries, in the three output formats.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_cli.h"
#include "archive_commands.h"
#include "platform/c_numbers.h"

namespace kivalo::archive_tool {

// Runs the three read-only queries. Each one checks its words, opens the archive with create off
// (only the default archive is still created), asks the archive for rows, turns them into cells
// and prints them in the chosen format. Archive failures go through Report. An empty history or
// profile exits with 10 and a message on err. History scales some values for the table only.
// Profile prints its extra results, the optimal height and the fitted parabola, through a separate
// printer for each format. For an empty archive, athletes prints a sentence in table mode, while
// CSV gets only the header and JSON gets [].
int CommandAthletes(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.Words.size() != 1) {
        return Usage(err, "athletes takes no arguments");
    }
    ArchiveError error;
    std::unique_ptr<Archive> archive = OpenArchive(options, false, error);
    std::vector<AthleteSummary> athletes;
    // archive is null when opening failed, and in either case error holds the reason that Report
    // prints.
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
    // Words[0] is the command, so exactly one argument, the subject, is allowed. A negative number
    // is accepted.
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
    // An empty result is not an archive error, so it is reported here with exit 10. The dates are
    // mentioned only when --from or --to narrowed the search.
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
        // The table shows Date and scales two fractions, while CSV and JSON keep StartTime and the
        // raw values. Example: a CV of 0.053 prints 5.3 under CV(%) but 0.053 under dj_index_cv,
        // and a best height of 0.412 prints 41.2 in cm but 0.412 in m.
        rows.push_back({TextCell(table ? h.Date : h.StartTime), IntCell(h.TrialNumber),
                        IntCell(h.BoxHeightCm), IntCell(h.JumpCount), RealCell(h.BestDjIndex, 3, f),
                        IntCell(h.BestDjJump), RealCell(h.MeanDjIndex, 3, f),
                        RealCell(table ? h.DjIndexCv * 100.0 : h.DjIndexCv, 1, f),
                        RealCell(h.BestNMeanDjIndex, 3, f),
                        RealCell(table ? h.BestJumpHeight * 100.0 : h.BestJumpHeight, 1, f),
                        RealCell(h.MeanContactTime, 3, f)});
    }
    // The best-of-N title follows --best: --best 5 gives "best5 DJ" or "best5_mean_dj_index".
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

namespace {

// A value of the parabola that may be missing: empty in the table and CSV, null in JSON.
Cell OptionalCell(const std::optional<double>& v, int decimals, Format f) {
    // A missing value is still a Number cell, so JSON writes an unquoted null, and CSV and the
    // table get an empty field.
    return v ? RealCell(*v, decimals, f) : Cell{f == Format::Json ? "null" : "", true};
}

void PrintProfileJson(std::ostream& out, int32_t subject, const DropHeightProfile& profile,
                      const std::vector<std::vector<Cell>>& rows) {
    const Format f = Format::Json;
    const ProfileParabola* p = profile.Parabola ? &*profile.Parabola : nullptr;
    // A hand-written object wraps PrintTable's array of heights. That array ends with a newline,
    // so the next key starts with a comma.
    out << "{\"subject\": " << subject << ",\n \"heights\": ";
    PrintTable(out, f, {"box_height_cm", "best_dj_index", "mean_dj_index", "jumps"}, rows);
    out << ", \"optimal_box_height_cm\": "
        << (profile.OptimalBoxHeightCm ? std::to_string(*profile.OptimalBoxHeightCm) : "null");
    out << ",\n \"parabola\": ";
    if (p == nullptr) {
        out << "null";
    } else {
        // RealCell ignores the decimals argument for JSON, so the 6, 1 and 3 here do not change
        // the output.
        out << "{\"a\": " << RealCell(p->A, 6, f).Text << ", \"b\": " << RealCell(p->B, 6, f).Text
            << ", \"c\": " << RealCell(p->C, 6, f).Text
            << ", \"vertex_box_height_cm\": " << OptionalCell(p->VertexHeightCm, 1, f).Text
            << ", \"vertex_dj_index\": " << OptionalCell(p->VertexDjIndex, 3, f).Text << "}";
    }
    out << "}\n";
}

void PrintProfileCsv(std::ostream& out, const DropHeightProfile& profile,
                     const std::vector<std::vector<Cell>>& rows) {
    const Format f = Format::Csv;
    const ProfileParabola* p = profile.Parabola ? &*profile.Parabola : nullptr;
    // CSV gets two tables separated by a blank line: the rows per height, then one summary row
    // whose missing values are empty fields.
    PrintTable(out, f, {"box_height_cm", "best_dj_index", "mean_dj_index", "jumps"}, rows);
    out << "\n";
    std::vector<Cell> summary = {profile.OptimalBoxHeightCm ? IntCell(*profile.OptimalBoxHeightCm)
                                                            : TextCell(""),
                                 p ? RealCell(p->A, 6, f) : TextCell(""),
                                 p ? RealCell(p->B, 6, f) : TextCell(""),
                                 p ? RealCell(p->C, 6, f) : TextCell(""),
                                 p ? OptionalCell(p->VertexHeightCm, 1, f) : TextCell(""),
                                 p ? OptionalCell(p->VertexDjIndex, 3, f) : TextCell("")};
    PrintTable(out, f,
               {"optimal_box_height_cm", "parabola_a", "parabola_b", "parabola_c",
                "vertex_box_height_cm", "vertex_dj_index"},
               {summary});
}

void PrintProfileTable(std::ostream& out, const DropHeightProfile& profile,
                       const std::vector<std::vector<Cell>>& rows) {
    const ProfileParabola* p = profile.Parabola ? &*profile.Parabola : nullptr;
    PrintTable(out, Format::Table, {"box(cm)", "best DJ", "mean DJ", "jumps"}, rows);
    out << "\noptimal drop height: " << *profile.OptimalBoxHeightCm << " cm\n";
    if (p == nullptr) {
        out << "parabola: needs three or more box heights\n";
        return;
    }
    // The parabola is written as a h^2 + b h + c, with each coefficient through FormatGeneral at
    // 6.
    out << "parabola: DJ = " << FormatGeneral(p->A, 6) << " h^2 + " << FormatGeneral(p->B, 6)
        << " h + " << FormatGeneral(p->C, 6) << "\n";
    // The vertex DJ index is read only when a vertex height is present.
    if (p->VertexHeightCm) {
        out << "peak of the parabola: " << FormatFixed(*p->VertexHeightCm, 1) << " cm (DJ "
            << FormatFixed(*p->VertexDjIndex, 3) << ")\n";
    } else {
        out << "peak of the parabola: not inside the tested heights\n";
    }
}

} // namespace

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
    // No rows means no jumps of the subject. Unlike history, the message does not mention a date
    // range.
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
    // Each format has its own printer because the optimal height and the parabola do not fit the
    // rows per height.
    if (f == Format::Json) {
        PrintProfileJson(out, subject, profile, rows);
    } else if (f == Format::Csv) {
        PrintProfileCsv(out, profile, rows);
    } else {
        PrintProfileTable(out, profile, rows);
    }
    return kExitOk;
}

} // namespace kivalo::archive_tool

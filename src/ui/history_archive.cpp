/*
 * Converts the archive's query results into the athlete entries, set rows and drop-height profile
 * that the history views use, and loads them. LoadHistoryContent runs three queries in order: the
 * athlete list to find the subject, the history rows for the date range, and then the profile for
 * the same range. It stops at the first failure.
 */
#include "ui/history_archive.h"

namespace kivalo {

AthleteEntry ToAthleteEntry(const AthleteSummary& athlete) {
    AthleteEntry entry;
    entry.SubjectNumber = athlete.SubjectNumber;
    entry.Name = athlete.LatestName;
    entry.Sets = static_cast<uint32_t>(athlete.SetCount);
    // Dates that do not parse become time 0.
    entry.FirstTime = ParseArchiveTime(athlete.FirstDate).value_or(0);
    entry.LastTime = ParseArchiveTime(athlete.LastDate).value_or(0);
    return entry;
}

HistorySetRow ToHistorySetRow(const HistoryRow& row) {
    HistorySetRow out;
    out.SetId = row.SetId;
    // The start time falls back to the row's date, and then to 0, when a string does not parse.
    out.StartTime =
        ParseArchiveTime(row.StartTime).value_or(ParseArchiveTime(row.Date).value_or(0));
    out.BoxHeightCm = row.BoxHeightCm;
    // Counts of zero or below become 0 before the unsigned cast.
    out.Jumps = row.JumpCount > 0 ? static_cast<uint32_t>(row.JumpCount) : 0;
    out.BestDj = row.BestDjIndex;
    out.BestDjJump = row.BestDjJump > 0 ? static_cast<uint32_t>(row.BestDjJump) : 0;
    out.MeanDj = row.MeanDjIndex;
    out.CvDj = row.DjIndexCv;
    out.BestOfN = row.BestNMeanDjIndex;
    out.BestHeightM = row.BestJumpHeight;
    out.MeanContactS = row.MeanContactTime;
    return out;
}

DropProfile ToDropProfile(const DropHeightProfile& profile) {
    DropProfile out;
    for (const ProfileRow& row : profile.Rows) {
        out.Heights.push_back({row.BoxHeightCm, row.BestDjIndex, row.MeanDjIndex,
                               static_cast<uint32_t>(row.JumpCount)});
    }
    out.OptimalCm = profile.OptimalBoxHeightCm;
    // Without a parabola, the flag and coefficients keep DropProfile's defaults.
    if (profile.Parabola) {
        out.HasParabola = true;
        out.A = profile.Parabola->A;
        out.B = profile.Parabola->B;
        out.C = profile.Parabola->C;
        out.VertexCm = profile.Parabola->VertexHeightCm;
        out.VertexDj = profile.Parabola->VertexDjIndex;
    }
    return out;
}

DateRange ToArchiveRange(const HistoryDateRange& range) {
    DateRange out;
    // An unset bound stays unset in the archive range.
    if (range.From)
        out.From = FormatDate(*range.From);
    if (range.To)
        out.To = FormatDate(*range.To);
    return out;
}

bool LoadAthletes(Archive& archive, std::vector<AthleteEntry>& athletes, ArchiveError& error) {
    std::vector<AthleteSummary> rows;
    if (!archive.Athletes(rows, error))
        return false;
    // Cleared only after the query succeeds, so a failed query leaves the caller's list as it was.
    athletes.clear();
    athletes.reserve(rows.size());
    for (const AthleteSummary& row : rows)
        athletes.push_back(ToAthleteEntry(row));
    return true;
}

bool LoadHistoryContent(Archive& archive, int32_t subjectNumber, const HistoryDateRange& range,
                        HistoryContent& content, ArchiveError& error) {
    std::vector<AthleteSummary> athletes;
    if (!archive.Athletes(athletes, error))
        return false;
    // Reset only after the athlete query succeeds; a later failure returns with content partly
    // filled.
    content = HistoryContent{};
    bool found = false;
    for (const AthleteSummary& athlete : athletes) {
        // Every match is converted, so if a subject number repeats, the last one wins.
        if (athlete.SubjectNumber == subjectNumber) {
            content.Athlete = ToAthleteEntry(athlete);
            found = true;
        }
    }
    if (!found) {
        error.Kind = ArchiveErrorKind::NotFound;
        error.Message = "no set of subject " + std::to_string(subjectNumber) + " in the archive";
        return false;
    }
    content.Range = range;
    const DateRange archiveRange = ToArchiveRange(range);
    std::vector<HistoryRow> rows;
    if (!archive.History(subjectNumber, archiveRange, kDefaultBestOf, rows, error))
        return false;
    content.Rows.reserve(rows.size());
    for (const HistoryRow& row : rows)
        content.Rows.push_back(ToHistorySetRow(row));
    DropHeightProfile profile;
    if (!archive.Profile(subjectNumber, archiveRange, profile, error))
        return false;
    content.Profile = ToDropProfile(profile);
    return true;
}

} // namespace kivalo

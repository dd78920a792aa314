// The archive's answers in the form the history window and the report show them.
#pragma once

#include "archive/archive.h"
#include "view_math/history_math.h"

namespace kivalo {

AthleteEntry ToAthleteEntry(const AthleteSummary& athlete);
HistorySetRow ToHistorySetRow(const HistoryRow& row);
DropProfile ToDropProfile(const DropHeightProfile& profile);
// The archive's date range ("YYYY-MM-DD", inclusive) of the window's range.
DateRange ToArchiveRange(const HistoryDateRange& range);

// The athletes of the archive, by subject number.
bool LoadAthletes(Archive& archive, std::vector<AthleteEntry>& athletes, ArchiveError& error);
// One athlete's sets (best of 3) and drop-height profile for the range. NotFound when the
// archive holds no set of that subject at all.
bool LoadHistoryContent(Archive& archive, int32_t subjectNumber, const HistoryDateRange& range,
                        HistoryContent& content, ArchiveError& error);

} // namespace kivalo

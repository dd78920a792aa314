#pragma once

// Arithmetic of the history window and its report: the rows and plots of one athlete's
// sets, the readable ticks of the plot axes, the date range that narrows them, and the
// curve of the drop-height profile. No Qt: the window and the report only draw what is
// computed here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivalo {

// One archived set of an athlete as the window shows it. Dates are seconds since
// 1970-01-01 00:00 of the station's wall clock (the results file's start time taken as
// UTC, so no time zone ever shifts a date).
struct HistorySetRow {
    int64_t SetId = 0;
    int64_t StartTime = 0;
    int32_t BoxHeightCm = 0;
    uint32_t Jumps = 0;
    double BestDj = 0.0;       // m/s
    uint32_t BestDjJump = 0;   // 1-based, 0 without jumps
    double MeanDj = 0.0;       // m/s
    double CvDj = 0.0;         // coefficient of variation, a fraction
    double BestOfN = 0.0;      // mean of the best N DJ indexes
    double BestHeightM = 0.0;  // m
    double MeanContactS = 0.0; // s
    std::string SourcePath;    // results file the set was recorded from (UTF-8)
};

// One box height of the drop-height profile.
struct ProfileHeight {
    int32_t BoxHeightCm = 0;
    double BestDj = 0.0;
    double MeanDj = 0.0;
    uint32_t Jumps = 0;
};

// The drop-height profile: per box height, the optimal height and the parabola
// dj = A * h^2 + B * h + C (h in cm) when three or more heights were tested.
struct DropProfile {
    std::vector<ProfileHeight> Heights; // ascending box height
    std::optional<int32_t> OptimalCm;   // height with the highest best DJ index
    bool HasParabola = false;
    double A = 0.0, B = 0.0, C = 0.0;
    std::optional<double> VertexCm; // only when it lies inside the tested range
    std::optional<double> VertexDj;
};

// An athlete of the chooser.
struct AthleteEntry {
    int32_t SubjectNumber = 0;
    std::string Name; // latest name, UTF-8
    uint32_t Sets = 0;
    int64_t FirstTime = 0;
    int64_t LastTime = 0;
};

// "12 山田 太郎 (5)", the chooser's text of an athlete.
std::string AthleteLabel(const AthleteEntry& athlete);
// Whether the typed text chooses the athlete: an empty text matches every athlete, digits
// match the subject number from its start, anything else a part of the name (case ignored
// for ASCII letters).
bool AthleteMatches(const AthleteEntry& athlete, const std::string& typed);

// Date range of the window; both ends included, either may be open.
struct HistoryDateRange {
    std::optional<int64_t> From; // seconds, start of the first day
    std::optional<int64_t> To;   // seconds, end of the last day (inclusive)
    bool Contains(int64_t time) const;
};

// What the history window and the report show for one athlete: the sets and the profile
// of the date range.
struct HistoryContent {
    AthleteEntry Athlete;
    std::vector<HistorySetRow> Rows; // oldest first
    DropProfile Profile;
    HistoryDateRange Range;
};

// Rows inside the range, in their order.
std::vector<HistorySetRow> RowsInRange(const std::vector<HistorySetRow>& rows,
                                       const HistoryDateRange& range);

// A readable axis: bounds that are whole multiples of the step, the step 1, 2 or 5 times a
// power of ten, and the number of decimals its labels need.
struct AxisScale {
    double Min = 0.0;
    double Max = 1.0;
    double Step = 0.2;
    int TickCount = 6; // labels from Min to Max, both included
    int Decimals = 1;
};
// Chooses the scale for values from `low` to `high` with at most `maxTicks` labels. A single
// value, or none (low > high), still gives a range around it; with `fromZero` the scale
// starts at 0 when every value is positive.
AxisScale NiceAxis(double low, double high, int maxTicks = 6, bool fromZero = false);

// A time axis in seconds: whole days at both ends (one day added on either side of a
// single date) and the label format to use: "yy/MM/dd" for ranges up to two years,
// "yyyy-MM" beyond.
struct TimeAxis {
    int64_t Min = 0;
    int64_t Max = 0;
    int TickCount = 5;
    std::string Format;
};
TimeAxis NiceTimeAxis(int64_t first, int64_t last, int maxTicks = 5);

// A plotted point (x in the plot's unit: seconds for dates, cm for heights).
struct PlotPoint {
    double X = 0.0;
    double Y = 0.0;
    bool operator==(const PlotPoint&) const = default;
};

// The three plots' series.
struct HistoryPlots {
    std::vector<PlotPoint> BestDj;     // per set, over the date (x = seconds)
    std::vector<PlotPoint> MeanDj;     // per set with jumps
    std::vector<PlotPoint> BestHeight; // per set, in cm
    std::vector<PlotPoint> ProfileBest;
    std::vector<PlotPoint> ProfileMean;
    std::vector<PlotPoint> Parabola; // sampled over the tested range
    std::optional<PlotPoint> Optimal;
    std::optional<PlotPoint> Vertex;
};
// Sets without jumps show in the table but give no plotted point.
HistoryPlots BuildHistoryPlots(const std::vector<HistorySetRow>& rows, const DropProfile& profile,
                               int parabolaSamples = 41);

// Seconds for a date and time of the results file (two-digit year from 2000 on).
int64_t SecondsFromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0);
// Seconds of the archive's "YYYY-MM-DD HH:MM:SS" (or "YYYY-MM-DD"); nullopt when malformed.
std::optional<int64_t> ParseArchiveTime(const std::string& text);
// "2024-05-06" and "2024-05-06 07:08".
std::string FormatDate(int64_t seconds);
std::string FormatDateTime(int64_t seconds);
// The table's text of one cell, by column (kHistoryColumns order).
enum HistoryColumn : int {
    kColDate = 0,
    kColBox,
    kColJumps,
    kColBestDj,
    kColMeanDj,
    kColCv,
    kColBestOf3,
    kColBestHeight,
    kColMeanContact,
    kHistoryColumnCount
};
// Column titles with their units (UTF-8).
const char* HistoryColumnTitle(int column);
std::string HistoryCellText(const HistorySetRow& row, int column);
// Value a column sorts by.
double HistorySortKey(const HistorySetRow& row, int column);

} // namespace kivalo

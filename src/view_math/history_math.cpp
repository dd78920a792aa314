/*
 * Computes what the history window and its report show for one athlete's sets: table cell texts
 * and sort keys, plot series, readable axis bounds, and conversions between civil dates and
 * seconds. Times are whole seconds from 1970-01-01 with no time zone. DaysFromCivil and
 * CivilFromDays map these to proleptic Gregorian dates through a year that starts in March, and
 * FloorDiv keeps times before 1970 on the right day. RowsInRange narrows the rows to a date range;
 * BuildHistoryPlots then orders the sets with jumps by start time and samples the profile's
 * parabola.
 */
#include "view_math/history_math.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace kivalo {

namespace {

constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts February, with its leap day, at the end of the year, so the
    // day of year needs no leap test.
    y -= m <= 2 ? 1 : 0;
    // Floors the 400-year era for negative years, which plain division would round toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The day of year counts from March 1 as 0: (153 * month + 2) / 5 gives the days before each
    // shifted month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset makes 1970-01-01 day 0. For example, 2000-03-01 gives era 5, doe 0 and 5 * 146097
    // - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t Year;
    unsigned Month, Day;
};

// The inverse of DaysFromCivil: 11017 gives 2000-03-01.
Civil CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the era's leap days out before dividing by 365, so yoe stays within 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted in the March-based year before, so they move one year on.
    return {y + (m <= 2 ? 1 : 0), m, d};
}

int64_t FloorDiv(int64_t a, int64_t b) {
    // Rounds toward minus infinity: FloorDiv(-1, 86400) is -1, so a second before 1970 falls on
    // 1969-12-31 rather than on day 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Non-finite values show as "-", like a set without jumps.
std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value))
        return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

} // namespace

std::string AthleteLabel(const AthleteEntry& athlete) {
    std::string label = std::to_string(athlete.SubjectNumber);
    if (!athlete.Name.empty())
        label += " " + athlete.Name;
    label += " (" + std::to_string(athlete.Sets) + ")";
    return label;
}

bool AthleteMatches(const AthleteEntry& athlete, const std::string& typed) {
    std::string text = typed;
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    // White space is trimmed from both ends first, so a text of only spaces matches every athlete.
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    if (text.empty())
        return true;
    const bool digits =
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    // Only a prefix of the number matches: "1" matches 1 and 12, and "2" does not match 12. Digits
    // that fail here still go on to the name search.
    if (digits && std::to_string(athlete.SubjectNumber).rfind(text, 0) == 0)
        return true;
    // Both strings are lowered byte by byte with std::tolower before the substring search.
    return Lower(athlete.Name).find(Lower(text)) != std::string::npos;
}

bool HistoryDateRange::Contains(int64_t time) const {
    // Both ends are inclusive, and an unset end sets no limit.
    if (From && time < *From)
        return false;
    if (To && time > *To)
        return false;
    return true;
}

std::vector<HistorySetRow> RowsInRange(const std::vector<HistorySetRow>& rows,
                                       const HistoryDateRange& range) {
    std::vector<HistorySetRow> kept;
    kept.reserve(rows.size());
    for (const HistorySetRow& row : rows) {
        if (range.Contains(row.StartTime))
            kept.push_back(row);
    }
    return kept;
}

AxisScale NiceAxis(double low, double high, int maxTicks, bool fromZero) {
    AxisScale scale;
    if (maxTicks < 2)
        maxTicks = 2;
    // Non-finite bounds, or low > high (no values), fall back to the range 0 to 1.
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) {
        low = 0.0;
        high = 1.0;
    }
    if (fromZero && low > 0.0)
        low = 0.0;
    // Low = high = 5 becomes 4 to 6. With fromZero, only a single 0 can reach the reset below, and
    // it gives 0 to 1.
    if (high - low <= 0.0) {
        // One value: a range of about a fifth of it on either side (1 around zero).
        const double half = low == 0.0 ? 1.0 : std::fabs(low) * 0.2;
        low -= half;
        high += half;
        if (fromZero && low < 0.0 && high > 0.0 && low + half >= 0.0)
            low = 0.0;
    }
    const double rough = (high - low) / (maxTicks - 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // Takes the first of 1, 2, 5 and 10 times the power of ten whose outward-rounded bounds fit in
    // maxTicks labels, ending at 10 if none fits. For 0 to 7 with 6 ticks: step 1 needs 8 labels,
    // while step 2 needs 5 (0 to 8).
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        const double min = std::floor(low / step) * step;
        const double max = std::ceil(high / step) * step;
        if (std::llround((max - min) / step) + 1 <= maxTicks)
            break;
    }
    scale.Step = step;
    // The 1e-9 keeps a bound that is a multiple of the step, apart from rounding, from gaining a
    // step: 0.6 / 0.2 is 2.9999999999999996 in doubles and still floors to 3.
    scale.Min = std::floor(low / step + 1e-9) * step;
    scale.Max = std::ceil(high / step - 1e-9) * step;
    if (scale.Max <= scale.Min)
        scale.Max = scale.Min + step;
    scale.TickCount = static_cast<int>(std::llround((scale.Max - scale.Min) / step)) + 1;
    // The step sets the label decimals: 0.2 gives 1, 0.05 gives 2 and 2 gives 0.
    scale.Decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return scale;
}

TimeAxis NiceTimeAxis(int64_t first, int64_t last, int maxTicks) {
    TimeAxis axis;
    if (last < first)
        std::swap(first, last);
    // Covers whole days, including the last day. A single day d gives d to d + 1, which is widened
    // below to d - 1 to d + 2.
    int64_t minDay = FloorDiv(first, kDay);
    int64_t maxDay = FloorDiv(last, kDay) + 1;
    if (maxDay - minDay <= 1) {
        --minDay;
        ++maxDay;
    }
    axis.Min = minDay * kDay;
    axis.Max = maxDay * kDay;
    const int64_t days = maxDay - minDay;
    // One tick per day boundary, limited to between 2 and maxTicks (and never fewer than 2).
    axis.TickCount = static_cast<int>(std::clamp<int64_t>(days + 1, 2, std::max(2, maxTicks)));
    // Ranges of more than 732 days get year-and-month labels.
    axis.Format = days > 2 * 366 ? "yyyy-MM" : "yy/MM/dd";
    return axis;
}

HistoryPlots BuildHistoryPlots(const std::vector<HistorySetRow>& rows, const DropProfile& profile,
                               int parabolaSamples) {
    HistoryPlots plots;
    std::vector<const HistorySetRow*> ordered;
    for (const HistorySetRow& row : rows) {
        // Sets without jumps are left out, and stable_sort keeps sets with equal start times in
        // their given order.
        if (row.Jumps > 0)
            ordered.push_back(&row);
    }
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const HistorySetRow* a, const HistorySetRow* b) { return a->StartTime < b->StartTime; });
    for (const HistorySetRow* row : ordered) {
        const double x = static_cast<double>(row->StartTime);
        plots.BestDj.push_back({x, row->BestDj});
        plots.MeanDj.push_back({x, row->MeanDj});
        // Stored in metres, plotted in centimetres.
        plots.BestHeight.push_back({x, row->BestHeightM * 100.0});
    }
    for (const ProfileHeight& height : profile.Heights) {
        if (height.Jumps == 0)
            continue;
        plots.ProfileBest.push_back({static_cast<double>(height.BoxHeightCm), height.BestDj});
        plots.ProfileMean.push_back({static_cast<double>(height.BoxHeightCm), height.MeanDj});
    }
    // At least two samples are needed for the division below. Samples run evenly from the first to
    // the last listed height and use Horner's form; 41 samples from 20 to 60 cm fall one per cm.
    if (profile.HasParabola && !profile.Heights.empty() && parabolaSamples >= 2) {
        const double low = profile.Heights.front().BoxHeightCm;
        const double high = profile.Heights.back().BoxHeightCm;
        for (int i = 0; i < parabolaSamples; ++i) {
            const double h = low + (high - low) * i / (parabolaSamples - 1);
            plots.Parabola.push_back({h, (profile.A * h + profile.B) * h + profile.C});
        }
    }
    if (profile.OptimalCm) {
        for (const ProfileHeight& height : profile.Heights) {
            // Takes the best DJ of the listed height equal to OptimalCm. With no equal height the
            // point stays empty, and with several the last one wins.
            if (height.BoxHeightCm == *profile.OptimalCm)
                plots.Optimal = PlotPoint{static_cast<double>(height.BoxHeightCm), height.BestDj};
        }
    }
    if (profile.VertexCm && profile.VertexDj)
        plots.Vertex = PlotPoint{*profile.VertexCm, *profile.VertexDj};
    return plots;
}

int64_t SecondsFromCivil(int year, int month, int day, int hour, int minute, int second) {
    // Fields are added as given with no range check, so an hour of 24 carries into the next day.
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay +
           hour * 3600 + minute * 60 + second;
}

std::optional<int64_t> ParseArchiveTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    // The trailing %c consumes anything after the seconds, so such text returns 7 and is rejected.
    // A date alone returns 3 and leaves the time at 0.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour,
                              &minute, &second, &tail);
    // Seconds up to 60 are accepted.
    if (!(n == 3 || n == 6) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    return SecondsFromCivil(year, month, day, hour, minute, second);
}

std::string FormatDate(int64_t seconds) {
    const Civil c = CivilFromDays(FloorDiv(seconds, kDay));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(c.Year),
                  c.Month, c.Day);
    return buffer;
}

std::string FormatDateTime(int64_t seconds) {
    // The time within the day stays in 0 to 86399 even before 1970: -60 gives 86340, shown as
    // 1969-12-31 23:59.
    const int64_t inDay = seconds - FloorDiv(seconds, kDay) * kDay;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, " %02d:%02d", static_cast<int>(inDay / 3600),
                  static_cast<int>(inDay % 3600 / 60));
    return FormatDate(seconds) + buffer;
}

const char* HistoryColumnTitle(int column) {
    static const char* const titles[kHistoryColumnCount] = {"日付",
                                                            "台の高さ (cm)",
                                                            "回数",
                                                            "最高ＤＪ指数 (m/s)",
                                                            "平均ＤＪ指数 (m/s)",
                                                            "変動係数 (%)",
                                                            "上位3回平均 (m/s)",
                                                            "最高跳躍高 (cm)",
                                                            "平均接地時間 (sec)"};
    // Columns out of range get an empty title.
    return column >= 0 && column < kHistoryColumnCount ? titles[column] : "";
}

std::string HistoryCellText(const HistorySetRow& row, int column) {
    // Date, box height and jump count always show; the measured columns show "-" for a set without
    // jumps.
    const bool none = row.Jumps == 0;
    switch (column) {
    case kColDate:
        return FormatDateTime(row.StartTime);
    case kColBox:
        return std::to_string(row.BoxHeightCm);
    case kColJumps:
        return std::to_string(row.Jumps);
    case kColBestDj:
        return none ? "-" : Fixed(row.BestDj, 3);
    case kColMeanDj:
        return none ? "-" : Fixed(row.MeanDj, 3);
    case kColCv:
        // CV is stored as a fraction and shown as a percent, so 0.0523 gives "5.2".
        return none ? "-" : Fixed(row.CvDj * 100.0, 1);
    case kColBestOf3:
        return none ? "-" : Fixed(row.BestOfN, 3);
    case kColBestHeight:
        return none ? "-" : Fixed(row.BestHeightM * 100.0, 1);
    case kColMeanContact:
        return none ? "-" : Fixed(row.MeanContactS, 3);
    default:
        return {};
    }
}

double HistorySortKey(const HistorySetRow& row, int column) {
    // Sets without jumps sort below every measured value.
    const double none = -HUGE_VAL;
    switch (column) {
    case kColDate:
        return static_cast<double>(row.StartTime);
    case kColBox:
        return row.BoxHeightCm;
    case kColJumps:
        return row.Jumps;
    case kColBestDj:
        return row.Jumps ? row.BestDj : none;
    case kColMeanDj:
        return row.Jumps ? row.MeanDj : none;
    case kColCv:
        return row.Jumps ? row.CvDj : none;
    case kColBestOf3:
        return row.Jumps ? row.BestOfN : none;
    case kColBestHeight:
        return row.Jumps ? row.BestHeightM : none;
    case kColMeanContact:
        return row.Jumps ? row.MeanContactS : none;
    default:
        return 0.0;
    }
}

} // namespace kivalo

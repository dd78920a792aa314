/*
 * Checks the history view's pure helpers against hand-worked results: civil dates and archive time
 * parsing, athlete chooser matching and labels, date-range filtering, nice value and time axes,
 * the plot series built from set rows and a drop profile, and the table's cell text and sort keys.
 * A changed expectation here means a changed visible format, rounding rule or filter boundary.
 */
#include "view_math/history_math.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kivalo {
namespace {

TEST(HistoryMath, CivilDates) {
    EXPECT_EQ(SecondsFromCivil(1970, 1, 1), 0);
    EXPECT_EQ(SecondsFromCivil(2024, 2, 29, 7, 8, 9), 1709190489);
    EXPECT_EQ(FormatDate(SecondsFromCivil(2024, 2, 29, 23, 59, 59)), "2024-02-29");
    EXPECT_EQ(FormatDateTime(SecondsFromCivil(2000, 3, 1, 7, 8, 9)), "2000-03-01 07:08");
    // Noon before the epoch is a negative second count, yet it must format as the previous day, so
    // splitting seconds into days rounds down rather than toward zero.
    EXPECT_EQ(FormatDate(SecondsFromCivil(1969, 12, 31, 12)), "1969-12-31");
    EXPECT_EQ(ParseArchiveTime("2024-02-29 07:08:09"), SecondsFromCivil(2024, 2, 29, 7, 8, 9));
    EXPECT_EQ(ParseArchiveTime("2024-02-29"), SecondsFromCivil(2024, 2, 29));
    // Each rejected text covers one rule: empty input, a month out of range, an hour without
    // minutes, trailing characters after the seconds, and no date at all.
    for (const char* bad : {"", "2024-13-01", "2024-02-29 7", "2024-02-29 07:08:09x", "x"})
        EXPECT_FALSE(ParseArchiveTime(bad)) << bad;
}

TEST(HistoryMath, AthleteChooserMatching) {
    const AthleteEntry yamada{120, "山田 太郎", 3, 0, 0};
    const AthleteEntry smith{7, "Anna Smith", 1, 0, 0};
    struct Case {
        const AthleteEntry& athlete;
        const char* typed;
        bool expected;
    };
    // Typed digits match a prefix of the id (12 finds 120, 20 does not). Names match without
    // regard to case or surrounding spaces and may hit either word. Blank input matches everyone.
    const Case cases[] = {
        {yamada, "", true},      {yamada, "  ", true},    {yamada, "12", true},
        {yamada, "120", true},   {yamada, "20", false},   {yamada, "山田", true},
        {yamada, "太郎", true},  {yamada, "佐藤", false}, {smith, "smith", true},
        {smith, " ANNA ", true}, {smith, "7", true},      {smith, "8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AthleteMatches(c.athlete, c.typed), c.expected);
    }
    EXPECT_EQ(AthleteLabel(yamada), "120 山田 太郎 (3)");
    // With an empty name, the name and its space are left out of the label.
    EXPECT_EQ(AthleteLabel({5, "", 0, 0, 0}), "5 (0)");
}

TEST(HistoryMath, DateRangeKeepsBothEnds) {
    std::vector<HistorySetRow> rows(4);
    rows[0].StartTime = SecondsFromCivil(2024, 1, 1, 9);
    rows[1].StartTime = SecondsFromCivil(2024, 1, 10, 0);
    rows[2].StartTime = SecondsFromCivil(2024, 1, 20, 23, 59, 59);
    rows[3].StartTime = SecondsFromCivil(2024, 1, 21);
    HistoryDateRange range;
    range.From = SecondsFromCivil(2024, 1, 10);
    // From is inclusive at midnight on the 10th and To is the last second of the 20th. So the 9
    // a.m. row on the 1st and the midnight row on the 21st drop out, and the row at 23:59:59 on
    // the 20th stays. A default range keeps every row.
    range.To = SecondsFromCivil(2024, 1, 21) - 1;
    const auto kept = RowsInRange(rows, range);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].StartTime, rows[1].StartTime);
    EXPECT_EQ(kept[1].StartTime, rows[2].StartTime);
    EXPECT_EQ(RowsInRange(rows, HistoryDateRange{}).size(), 4u);
}

TEST(HistoryMath, NiceAxes) {
    struct Case {
        double low, high;
        bool fromZero;
        double min, max, step;
        int decimals;
    };
    // Each case allows at most 6 ticks. For 1.23 to 2.71, a step of 0.2 would run from 1.2 to 2.8,
    // which is nine labels, so the step 0.5 gives 1.0 to 3.0 with five. fromZero pulls the minimum
    // down to 0. A single value or an inverted range still yields a usable axis.
    const Case cases[] = {
        {1.23, 2.71, false, 1.0, 3.0, 0.5, 1}, // 0.2 would need 9 labels
        {0.0, 100.0, false, 0.0, 100.0, 20.0, 0},
        {31.0, 47.0, true, 0.0, 50.0, 10.0, 0},
        {1.5, 1.5, false, 1.2, 1.8, 0.2, 1}, // one value
        {0.0, 0.0, false, -1.0, 1.0, 0.5, 1},
        {2.0, 1.0, false, 0.0, 1.0, 0.2, 1}, // nothing to show
        {0.1824, 0.2351, false, 0.18, 0.24, 0.02, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low);
        const AxisScale a = NiceAxis(c.low, c.high, 6, c.fromZero);
        EXPECT_NEAR(a.Min, c.min, 1e-9);
        EXPECT_NEAR(a.Max, c.max, 1e-9);
        EXPECT_NEAR(a.Step, c.step, 1e-12);
        EXPECT_EQ(a.Decimals, c.decimals);
        EXPECT_LE(a.TickCount, 6);
        // Ties the tick count to the span; for example, 0 to 100 by 20 gives 6.
        EXPECT_EQ(a.TickCount, std::lround((a.Max - a.Min) / a.Step) + 1);
    }
}

TEST(HistoryMath, TimeAxisCoversWholeDays) {
    const int64_t day = SecondsFromCivil(2024, 5, 6, 7, 8, 9);
    // A single instant gives an axis from midnight of the day before to midnight two days after,
    // labelled by day. A four-year span switches to year-month labels with 5 ticks.
    TimeAxis a = NiceTimeAxis(day, day);
    EXPECT_EQ(a.Min, SecondsFromCivil(2024, 5, 5));
    EXPECT_EQ(a.Max, SecondsFromCivil(2024, 5, 8));
    EXPECT_EQ(a.Format, "yy/MM/dd");
    a = NiceTimeAxis(SecondsFromCivil(2020, 1, 1), SecondsFromCivil(2024, 1, 1));
    EXPECT_EQ(a.Format, "yyyy-MM");
    EXPECT_EQ(a.TickCount, 5);
}

TEST(HistoryMath, PlotSeriesSkipSetsWithoutJumpsAndFollowTheDate) {
    std::vector<HistorySetRow> rows(3);
    rows[0] = {1, 200, 40, 5, 2.1, 2, 1.9, 0.05, 2.0, 0.41, 0.19, ""};
    rows[1] = {2, 100, 30, 5, 1.8, 1, 1.7, 0.04, 1.75, 0.38, 0.2, ""};
    // This row has no jumps and must be left out of every series.
    rows[2] = {3, 300, 30, 0, 0, 0, 0, 0, 0, 0, 0, ""};
    DropProfile profile;
    profile.Heights = {{20, 1.5, 1.4, 5}, {30, 1.8, 1.7, 5}, {40, 2.1, 1.9, 5}};
    profile.OptimalCm = 40;
    profile.HasParabola = true;
    profile.A = -0.001;
    profile.B = 0.08;
    profile.C = 0.3;
    // Points follow start time, not row order, so the row at 100 comes first. Jump heights in
    // metres appear in centimetres, so 0.41 becomes 41.
    const HistoryPlots p = BuildHistoryPlots(rows, profile, 3);
    ASSERT_EQ(p.BestDj.size(), 2u);
    EXPECT_EQ(p.BestDj[0], (PlotPoint{100, 1.8}));
    EXPECT_EQ(p.BestDj[1], (PlotPoint{200, 2.1}));
    EXPECT_EQ(p.MeanDj[0], (PlotPoint{100, 1.7}));
    EXPECT_NEAR(p.BestHeight[1].Y, 41.0, 1e-12);
    ASSERT_EQ(p.ProfileBest.size(), 3u);
    EXPECT_EQ(p.ProfileMean[2], (PlotPoint{40, 1.9}));
    ASSERT_EQ(p.Parabola.size(), 3u);
    EXPECT_NEAR(p.Parabola[1].X, 30.0, 1e-12);
    // The parabola is evaluated at each profile height: -0.001 * 900 + 0.08 * 30 + 0.3 = 1.8 at 30
    // cm.
    EXPECT_NEAR(p.Parabola[1].Y, -0.9 + 2.4 + 0.3, 1e-12);
    ASSERT_TRUE(p.Optimal);
    // The optimal point pairs OptimalCm with the best DJ index recorded at that profile height.
    EXPECT_EQ(*p.Optimal, (PlotPoint{40, 2.1}));
    EXPECT_FALSE(p.Vertex);
}

TEST(HistoryMath, CellsAndSortKeys) {
    HistorySetRow row{
        1, SecondsFromCivil(2024, 5, 6, 7, 8), 40, 5, 2.12345, 3, 1.9, 0.0523, 2.0, 0.4123, 0.1875,
        ""};
    EXPECT_EQ(HistoryCellText(row, kColDate), "2024-05-06 07:08");
    EXPECT_EQ(HistoryCellText(row, kColBestDj), "2.123");
    // Cv is shown as a percent with one decimal (0.0523 gives 5.2) and heights in centimetres
    // (0.4123 m gives 41.2). The DJ index and contact time are rounded to three decimals.
    EXPECT_EQ(HistoryCellText(row, kColCv), "5.2");
    EXPECT_EQ(HistoryCellText(row, kColBestHeight), "41.2");
    EXPECT_EQ(HistoryCellText(row, kColMeanContact), "0.188");
    HistorySetRow empty = row;
    empty.Jumps = 0;
    EXPECT_EQ(HistoryCellText(empty, kColMeanDj), "-");
    // A set without jumps shows a dash and sorts below any set that has jumps.
    EXPECT_LT(HistorySortKey(empty, kColBestDj), HistorySortKey(row, kColBestDj));
    EXPECT_EQ(HistorySortKey(row, kColBox), 40.0);
}

} // namespace
} // namespace kivalo

/*
 * Checks how the measurement view divides a window rectangle between up to three graphs, the
 * current-jump and all-heights panels, and the statistics table. The worked cases fix these rules:
 * a percentage of the window height becomes the graph area, and the enabled graphs plus one panel
 * slot split that area evenly. The last graph gets 20 extra pixels, and the statistics start 20
 * pixels below the area.
 */
#include "view_math/view_layout.h"

#include <gtest/gtest.h>

namespace kivalo {
namespace {

// Starts from the new-file settings and turns on every graph, both panels and the statistics.
MeasurementSettings AllShown() {
    MeasurementSettings s = NewFileSettings();
    s.GraphCount = 3;
    s.GraphEnabled = {true, true, true};
    s.ShowCurrentValue = true;
    s.ShowAllHeights = true;
    s.ShowStatistics = true;
    return s;
}

TEST(ViewLayout, ThreeGraphsBothPanelsAndStatisticsIn1000x700) {
    const ViewLayout v = ComputeViewLayout(AllShown(), {0, 0, 1000, 700});
    // 60 percent of 700 gives an area of 420; three graphs and one panel slot make four slots of
    // 105.
    EXPECT_EQ(v.HeightPercent, 60);
    EXPECT_EQ(v.EnabledGraphs, 3);
    EXPECT_EQ(v.Slots, 4);
    EXPECT_EQ(v.AreaHeight, 420);
    EXPECT_EQ(v.SlotHeight, 105);
    const int32_t tops[] = {30, 135, 240};
    // Graphs start at y 30 and step down by the slot height, and the last is 20 pixels taller.
    // PlotHeight is the slot height less 26, and the plot width leaves 60 pixels on each side of
    // 1000.
    const int32_t heights[] = {105, 105, 125};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v.Graphs[i].Graph, i + 1);
        EXPECT_EQ(v.Graphs[i].Left, 0);
        EXPECT_EQ(v.Graphs[i].Top, tops[i]);
        EXPECT_EQ(v.Graphs[i].Width, 1000);
        EXPECT_EQ(v.Graphs[i].Height, heights[i]);
        EXPECT_EQ(v.Graphs[i].PlotWidth, 880);
        EXPECT_EQ(v.Graphs[i].PlotHeight, 79);
        EXPECT_EQ(v.Graphs[i].Last, i == 2);
    }
    EXPECT_EQ(v.CurrentValueRect, (LayoutRect{200, 361, 800, 402}));
    EXPECT_EQ(v.AllHeightsRect, (LayoutRect{60, 413, 940, 454}));
    // 470 is 30 + 420 + 20.
    EXPECT_EQ(v.StatisticsTop, 470);

    const StatisticsTable t = ComputeStatisticsTable({0, 0, 1000, 700}, v.StatisticsTop);
    EXPECT_EQ(t.RowHeight, 25);
    EXPECT_EQ(t.ColumnWidth, 71);
    EXPECT_EQ(t.Left, 250);
    EXPECT_EQ(t.Top, 470);
    // Cell takes the row, then the column: row 7, column 6 starts 6 column widths right of Left
    // and 7 row heights below Top.
    EXPECT_EQ(t.Cell(7, 6), (LayoutRect{250 + 6 * 71, 470 + 7 * 25, 250 + 7 * 71, 470 + 8 * 25}));
}

TEST(ViewLayout, StatisticsHiddenTakesNinetyPerCentIn1000x800) {
    MeasurementSettings s = AllShown();
    s.ShowStatistics = false;
    s.ShowAllHeights = false;
    const ViewLayout v = ComputeViewLayout(s, {0, 0, 1000, 800});
    EXPECT_EQ(v.HeightPercent, 90);
    EXPECT_EQ(v.AreaHeight, 720);
    // The shown current-jump panel still reserves a fourth slot: 720 / 4 = 180.
    EXPECT_EQ(v.Slots, 4);
    EXPECT_EQ(v.SlotHeight, 180);
    const int32_t tops[] = {30, 210, 390};
    const int32_t heights[] = {180, 180, 200};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v.Graphs[i].Top, tops[i]);
        EXPECT_EQ(v.Graphs[i].Height, heights[i]);
        EXPECT_EQ(v.Graphs[i].PlotWidth, 880);
        EXPECT_EQ(v.Graphs[i].PlotHeight, 154);
    }
    // A panel shown alone sits a quarter slot down: y0 = 40 + 3 * 180 + 45.
    EXPECT_EQ(v.CurrentValueRect, (LayoutRect{200, 631, 800, 631 + 79}));
    EXPECT_TRUE(v.AllHeightsRect.IsNull());
    EXPECT_EQ(v.StatisticsTop, 770);
}

TEST(ViewLayout, PanelPlacementWithoutGraphsAndSkippedGraphs) {
    MeasurementSettings s = AllShown();
    s.GraphEnabled = {false, false, false};
    s.ShowAllHeights = false;
    ViewLayout v = ComputeViewLayout(s, {0, 0, 1000, 700});
    // Only the current-jump panel: one slot of the whole area, a quarter slot down.
    EXPECT_EQ(v.Slots, 1);
    EXPECT_EQ(v.SlotHeight, 420);
    // With no graphs, the single slot is the whole 420-pixel area. The panel starts a quarter of
    // that slot (105) below the area top of 30, plus 6.
    EXPECT_EQ(v.CurrentValueRect, (LayoutRect{200, 30 + 105 + 6, 800, 30 + 105 + 6 + 199}));

    // All-heights panel alone: a quarter slot down too, 60 pixels in from each side.
    s.ShowCurrentValue = false;
    s.ShowAllHeights = true;
    v = ComputeViewLayout(s, {0, 0, 1000, 700});
    EXPECT_TRUE(v.CurrentValueRect.IsNull());
    EXPECT_EQ(v.AllHeightsRect, (LayoutRect{60, 141, 940, 141 + 199}));

    // Graph 2 disabled: graphs 1 and 3 take the first two slots, graph 3 is the last.
    s = AllShown();
    s.GraphEnabled = {true, false, true};
    v = ComputeViewLayout(s, {0, 0, 1000, 700});
    EXPECT_EQ(v.EnabledGraphs, 2);
    // Two enabled graphs plus the panel slot give 420 / 3 = 140. Graph 3 moves up to the second
    // slot at 30 + 140, and the unused third entry keeps graph number 0.
    EXPECT_EQ(v.SlotHeight, 140);
    EXPECT_EQ(v.Graphs[0].Graph, 1);
    EXPECT_FALSE(v.Graphs[0].Last);
    EXPECT_EQ(v.Graphs[1].Graph, 3);
    EXPECT_EQ(v.Graphs[1].Top, 170);
    EXPECT_EQ(v.Graphs[1].Height, 160);
    EXPECT_TRUE(v.Graphs[1].Last);
    EXPECT_EQ(v.Graphs[2].Graph, 0);

    // Graphs beyond GraphCount are not laid out.
    s.GraphEnabled = {true, true, true};
    s.GraphCount = 1;
    v = ComputeViewLayout(s, {0, 0, 1000, 700});
    EXPECT_EQ(v.EnabledGraphs, 1);
    EXPECT_EQ(v.Graphs[1].Graph, 0);
}

TEST(ViewLayout, NothingShownDoesNotDivideByZero) {
    MeasurementSettings s = AllShown();
    s.GraphEnabled = {false, false, false};
    s.ShowCurrentValue = false;
    s.ShowAllHeights = false;
    const ViewLayout v = ComputeViewLayout(s, {0, 0, 1000, 700});
    // With no slots, the slot height falls back to the whole area height instead of dividing by
    // zero.
    EXPECT_EQ(v.Slots, 0);
    EXPECT_EQ(v.SlotHeight, 420);
    EXPECT_TRUE(v.CurrentValueRect.IsNull());
    EXPECT_TRUE(v.AllHeightsRect.IsNull());
    EXPECT_EQ(v.StatisticsTop, 470);
}

TEST(ViewLayout, PanelCells) {
    const auto cells = CurrentValueCells({200, 361, 800, 402});
    // The 600-pixel panel gives a quarter each to the first two cells and half to the third.
    EXPECT_EQ(cells[0], (LayoutRect{200, 361, 350, 402}));
    EXPECT_EQ(cells[1], (LayoutRect{350, 361, 500, 402}));
    EXPECT_EQ(cells[2], (LayoutRect{500, 361, 800, 402}));

    const LayoutRect p{60, 413, 940, 454};
    EXPECT_EQ(AllHeightsCell(p, 1, 10), (LayoutRect{60, 413, 148, 454}));
    EXPECT_EQ(AllHeightsCell(p, 10, 10), (LayoutRect{852, 413, 940, 454}));
    // Cell i of n spans from 880 * (i - 1) / n to 880 * i / n, measured from x 60 and truncated,
    // so 2 of 3 gives 353.3 and 646.7, that is 353 and 646. The divider case multiplies 880 by
    // nearly 2^32, past 32 bits, and 60 + 880 * 4294967294 / 4294967295 truncates to 939.
    EXPECT_EQ(AllHeightsCell(p, 2, 3), (LayoutRect{353, 413, 646, 454}));
    // A hand-edited jump count far beyond 32-bit products does not overflow.
    EXPECT_EQ(AllHeightsDivider(p, 4294967294u, 4294967295u), 939);
}

} // namespace
} // namespace kivalo

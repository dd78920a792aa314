/*
 * Computes the pixel geometry of the main view from the display settings and a client rectangle,
 * in integer arithmetic. ComputeViewLayout splits a share of the client height into equal slots,
 * one for each enabled graph and one shared by the text panels, and records where the statistics
 * table starts. ComputeStatisticsTable turns that start into a grid, and the panel helpers split
 * the returned panel rectangles into cells. No function keeps state.
 */
#include "view_math/view_layout.h"

#include <algorithm>

namespace kivalo {

ViewLayout ComputeViewLayout(const MeasurementSettings& settings, const LayoutRect& client) {
    ViewLayout v;
    const int32_t L = client.Left;
    const int32_t T = client.Top;
    const int32_t R = client.Right;
    const int32_t B = client.Bottom;
    const int32_t W = R - L;

    // Example: a 1000 by 700 client with statistics shown, two graphs enabled and a panel. 60 per
    // cent gives AreaHeight 420, Slots 3 and SlotHeight 140. Graph 1 sits at y 30 and graph 2 at y
    // 170, whose height is 160 because it is last, and each has an 880 by 114 plot.
    v.HeightPercent = settings.ShowStatistics ? 60 : 90;
    // Clamping keeps both loops inside GraphEnabled and Graphs even when GraphCount is larger.
    const int graphCount = std::min<int>(settings.GraphCount, MeasurementSettings::kMaxGraphs);
    int32_t j = 0;
    for (int k = 0; k < graphCount; ++k) {
        if (settings.GraphEnabled[k]) {
            ++j;
        }
    }
    v.EnabledGraphs = j;
    v.PanelSlot = (settings.ShowCurrentValue || settings.ShowAllHeights) ? 1 : 0;
    v.Slots = j + v.PanelSlot;
    v.AreaHeight = (B - T) * v.HeightPercent / 100;
    const int32_t D = v.AreaHeight;
    v.SlotHeight = v.Slots > 0 ? D / v.Slots : D;
    const int32_t S = v.SlotHeight;

    int32_t i = 0;
    for (int k = 0; k < graphCount; ++k) {
        if (!settings.GraphEnabled[k]) {
            continue;
        }
        ++i;
        GraphPlacement& g = v.Graphs[i - 1];
        g.Graph = k + 1;
        g.Left = L;
        // Graphs are stacked by their running enabled index i, so a disabled graph leaves no gap,
        // while Graph keeps the number k + 1.
        g.Top = T + 30 + S * (i - 1);
        g.Width = W;
        g.Last = i == j;
        g.Height = g.Last ? S + 20 : S;
        g.PlotWidth = W - 120;
        g.PlotHeight = S - 26;
    }

    if (settings.ShowCurrentValue) {
        // The panels share the slot after the last graph, and without graphs they start where the
        // first graph would. In the example y0 is 320, moved to 355 when the all-heights panel is
        // hidden.
        int32_t y0 = j == 0 ? T + 30 : T + 40 + S * j;
        if (!settings.ShowAllHeights) {
            y0 += S / 4;
        }
        const int32_t M = W * 20 / 100;
        v.CurrentValueRect = {L + M, y0 + 6, R - M, y0 + 6 + (S / 2 - 11)};
    }
    if (settings.ShowAllHeights) {
        const int32_t y1 = j == 0 ? T + 30 : T + 40 + S * j;
        const int32_t d = settings.ShowCurrentValue ? S / 2 : S / 4;
        v.AllHeightsRect = {L + 60, y1 + d + 6, R - 60, y1 + d + 6 + (S / 2 - 11)};
    }
    v.StatisticsTop = T + 50 + D;
    return v;
}

LayoutRect StatisticsTable::Cell(int row, int column) const {
    return {Left + column * ColumnWidth, Top + row * RowHeight, Left + (column + 1) * ColumnWidth,
            Top + (row + 1) * RowHeight};
}

StatisticsTable ComputeStatisticsTable(const LayoutRect& client, int32_t statisticsTop) {
    StatisticsTable t;
    const int32_t W = client.Right - client.Left;
    t.Top = statisticsTop;
    // In the example, rows are (700 - 470) / 9 = 25 high, columns are 1000 / 14 = 71 wide, and
    // Left is 500 - 250 = 250.
    t.RowHeight = (client.Bottom - client.Top - statisticsTop) / 9;
    t.ColumnWidth = W / 14;
    t.Left = W / 2 - W / 4;
    return t;
}

std::array<LayoutRect, 3> CurrentValueCells(const LayoutRect& p) {
    // Example: a panel from x 200 to 800 gives the cells 200 to 350, 350 to 500 and 500 to 800.
    const int32_t quarter = p.Left + (p.Right - p.Left) / 4;
    const int32_t half = (p.Left + p.Right) / 2;
    return {LayoutRect{p.Left, p.Top, quarter, p.Bottom},
            LayoutRect{quarter, p.Top, half, p.Bottom}, LayoutRect{half, p.Top, p.Right, p.Bottom}};
}

int32_t AllHeightsDivider(const LayoutRect& p, uint32_t m, uint32_t jumpCount) {
    if (jumpCount == 0) {
        return p.Left;
    }
    const int64_t w = static_cast<int64_t>(p.Right) - p.Left;
    // Widening to 64 bits keeps w * m from overflowing, and m equal to jumpCount lands exactly on
    // Right. Example: Left 60, width 880 and 3 jumps give 353 for m 1.
    return static_cast<int32_t>(p.Left +
                                w * static_cast<int64_t>(m) / static_cast<int64_t>(jumpCount));
}

LayoutRect AllHeightsCell(const LayoutRect& p, uint32_t m, uint32_t jumpCount) {
    return {AllHeightsDivider(p, m - 1, jumpCount), p.Top, AllHeightsDivider(p, m, jumpCount),
            p.Bottom};
}

} // namespace kivalo

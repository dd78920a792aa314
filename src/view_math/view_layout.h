#pragma once

// Layout arithmetic of the main view: where the graphs, the two text panels and the
// statistics table go for a client rectangle and the display settings. Integer arithmetic
// is 32-bit signed and every division truncates toward zero.

#include <array>
#include <cstdint>

#include "measure/measurement_settings.h"

namespace kivalo {

struct LayoutRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsNull() const { return Left == 0 && Top == 0 && Right == 0 && Bottom == 0; }
    bool operator==(const LayoutRect&) const = default;
};

// Frame of one enabled graph inside the view.
struct GraphPlacement {
    int Graph = 0; // graph number, 1 to 3
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PlotWidth = 0;
    int32_t PlotHeight = 0;
    bool Last = false; // the last enabled graph carries the x-axis labels
};

struct ViewLayout {
    int32_t HeightPercent = 0; // e: per cent of the client height for graphs and panels
    int32_t EnabledGraphs = 0; // j
    int32_t PanelSlot = 0;     // p: 1 when either text panel is shown
    int32_t Slots = 0;         // n = j + p
    int32_t AreaHeight = 0;    // D
    int32_t SlotHeight = 0;    // S
    std::array<GraphPlacement, MeasurementSettings::kMaxGraphs> Graphs{};
    LayoutRect CurrentValueRect; // all 0 when the panel is hidden
    LayoutRect AllHeightsRect;   // all 0 when the panel is hidden
    int32_t StatisticsTop = 0;
};

// Places the enabled graphs (1 to GraphCount, at most 3) and the panels. With no slot at
// all (no graph and no panel) the slot height is the whole area, so nothing divides by 0.
ViewLayout ComputeViewLayout(const MeasurementSettings& settings, const LayoutRect& client);

// Geometry of the statistics table: 8 rows and 7 columns starting at (Left, Top).
struct StatisticsTable {
    static constexpr int kRows = 8;
    static constexpr int kColumns = 7;
    int32_t Top = 0;
    int32_t Left = 0;
    int32_t RowHeight = 0;
    int32_t ColumnWidth = 0;

    LayoutRect Cell(int row, int column) const;
};

StatisticsTable ComputeStatisticsTable(const LayoutRect& client, int32_t statisticsTop);

// The three cells of the current-jump panel (jump number, flight time, height).
std::array<LayoutRect, 3> CurrentValueCells(const LayoutRect& panel);

// Cell of jump m (1-based) in the all-heights panel of `jumpCount` cells. 64-bit
// arithmetic, so a hand-edited jump count cannot overflow it; jumpCount must be >= 1.
LayoutRect AllHeightsCell(const LayoutRect& panel, uint32_t m, uint32_t jumpCount);

// x of the divider between cells m and m + 1 (m from 1 to jumpCount - 1).
int32_t AllHeightsDivider(const LayoutRect& panel, uint32_t m, uint32_t jumpCount);

} // namespace kivalo

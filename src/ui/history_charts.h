// The three plots of the history window and its report, with Qt Charts: best and mean DJ
// index per set over the date, best jump height per set over the date, and the drop-height
// profile (best and mean DJ index per box height, the parabola and the optimal height).
// The window and the report build them from the same series, so they always agree.
#pragma once

#include <QString>

#include "view_math/history_math.h"

class QChart;
class QXYSeries;

namespace kivalo {

enum class HistoryChartKind { DjOverDate, HeightOverDate, Profile };

struct HistoryChartOptions {
    // Points show their values in a tooltip while the mouse rests on them (window only).
    bool HoverValues = true;
    // The date axis spans this range when set (the window's date range), else the sets.
    HistoryDateRange Range;
    // Point size and font size in the chart's own pixels.
    double FontPointSize = 9.0;
    bool Animations = false;
};

// The chart of one plot. Series names (object names) used by the tests: "bestDj", "meanDj",
// "bestHeight", "profileBest", "profileMean", "parabola", "optimal", "vertex".
QChart* MakeHistoryChart(HistoryChartKind kind, const HistoryPlots& plots,
                         const HistoryChartOptions& options = {});

// The chart's title (UTF-8 in the source).
QString HistoryChartTitle(HistoryChartKind kind);

// The value text a point shows on hover: "2024-05-06: 2.123 m/s", "40 cm: 2.123 m/s".
QString HistoryPointText(HistoryChartKind kind, double x, double y);

} // namespace kivalo

/*
 * Builds the history window's three Qt Charts plots: DJ index over dates, best jump height over
 * dates, and DJ index over box height. MakeHistoryChart makes the chart frame and its font, then
 * adds the kind's series with a matching x axis, and finally a value axis sized from the series' y
 * range. Dated points carry seconds since the epoch. These are scaled to milliseconds for the date
 * axis and back to seconds for hover text. NiceAxis and NiceTimeAxis choose the axis ranges.
 */
#include "ui/history_charts.h"

#include <QCursor>
#include <QDateTime>
#include <QFont>
#include <QPen>
#include <QTimeZone>
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

namespace kivalo {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;
// Line series with more points than this are drawn without point markers.
constexpr int kMarkedPoints = 150;

QDateTime UtcFromSeconds(double seconds) {
    // Fractional milliseconds are truncated toward zero by the cast.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * kMillisecondsPerSecond),
                                          QTimeZone::utc());
}

QString Unit(HistoryChartKind kind) {
    return kind == HistoryChartKind::HeightOverDate ? QStringLiteral("cm") : QStringLiteral("m/s");
}

// Points on the plot's x axis: dates as milliseconds (the date axis's unit), heights as cm.
double AxisX(HistoryChartKind kind, double x) {
    return kind == HistoryChartKind::Profile ? x : x * kMillisecondsPerSecond;
}

// Copies the points into a new series, scaling x for the kind, and adds it to the chart; the
// series must be in the chart before an axis can be attached to it.
template <typename Series>
Series* AddSeries(QChart* chart, const char* objectName, const QString& name,
                  const std::vector<PlotPoint>& points, HistoryChartKind kind) {
    auto* series = new Series;
    series->setObjectName(QString::fromLatin1(objectName));
    series->setName(name);
    QList<QPointF> list;
    list.reserve(static_cast<qsizetype>(points.size()));
    for (const PlotPoint& p : points)
        list.append(QPointF(AxisX(kind, p.X), p.Y));
    series->replace(list);
    chart->addSeries(series);
    return series;
}

// Shows the point's value at the cursor while hovered and hides it on leave; a date x is turned
// back from milliseconds into seconds for HistoryPointText.
void ShowHoverValues(QXYSeries* series, HistoryChartKind kind) {
    QObject::connect(series, &QXYSeries::hovered, series, [kind](const QPointF& point, bool state) {
        if (!state) {
            QToolTip::hideText();
            return;
        }
        const double x =
            kind == HistoryChartKind::Profile ? point.x() : point.x() / kMillisecondsPerSecond;
        QToolTip::showText(QCursor::pos(), HistoryPointText(kind, x, point.y()));
    });
}

// Smallest and largest finite Y over all lists, skipping NaN and infinity; with no finite value,
// low stays +HUGE_VAL and high stays -HUGE_VAL.
void ValueRange(const std::vector<const std::vector<PlotPoint>*>& lists, double& low,
                double& high) {
    low = HUGE_VAL;
    high = -HUGE_VAL;
    for (const auto* list : lists) {
        for (const PlotPoint& p : *list) {
            if (!std::isfinite(p.Y))
                continue;
            low = std::min(low, p.Y);
            high = std::max(high, p.Y);
        }
    }
}

QValueAxis* MakeValueAxis(const AxisScale& scale, const QString& title, const QFont& font) {
    auto* axis = new QValueAxis;
    axis->setRange(scale.Min, scale.Max);
    // At least two ticks; Decimals 2 gives the label format %.2f.
    axis->setTickCount(std::max(2, scale.TickCount));
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(scale.Decimals));
    axis->setTitleText(title);
    axis->setLabelsFont(font);
    QFont titleFont = font;
    // The axis title is made non-bold even when the passed font is bold.
    titleFont.setBold(false);
    axis->setTitleFont(titleFont);
    return axis;
}

// The chart's plotted series, with the range of their values for the y axis.
struct ChartSeries {
    std::vector<QXYSeries*> Series;
    double Low = 0.0;
    double High = 0.0;
};

// An empty chart of the kind: its name, title, fonts, legend and margins. `font` is the
// chart's font at the options' size, for the axes.
QChart* MakeChartFrame(HistoryChartKind kind, const HistoryChartOptions& options, QFont& font) {
    auto* chart = new QChart;
    chart->setObjectName(kind == HistoryChartKind::DjOverDate ? QStringLiteral("djChart")
                         : kind == HistoryChartKind::HeightOverDate
                             ? QStringLiteral("heightChart")
                             : QStringLiteral("profileChart"));
    // font is written back for the caller: the chart's own font at the options' size.
    font = chart->font();
    font.setPointSizeF(options.FontPointSize);
    chart->setTitle(HistoryChartTitle(kind));
    QFont titleFont = font;
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);
    chart->setAnimationOptions(options.Animations ? QChart::SeriesAnimations : QChart::NoAnimation);
    chart->legend()->setFont(font);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

// The profile: best and mean per box height, the dashed parabola, the optimal height and
// the parabola's vertex, over a box-height axis.
ChartSeries AddProfileSeries(QChart* chart, const HistoryPlots& plots, const QFont& font) {
    const HistoryChartKind kind = HistoryChartKind::Profile;
    ChartSeries added;
    auto* best = AddSeries<QLineSeries>(chart, "profileBest", QStringLiteral("最高"),
                                        plots.ProfileBest, kind);
    auto* mean = AddSeries<QLineSeries>(chart, "profileMean", QStringLiteral("平均"),
                                        plots.ProfileMean, kind);
    added.Series = {best, mean};
    // Only these lists set the y range; the optimal point does not, and the vertex is added to it
    // below.
    std::vector<const std::vector<PlotPoint>*> lists = {&plots.ProfileBest, &plots.ProfileMean};
    if (!plots.Parabola.empty()) {
        auto* curve = AddSeries<QLineSeries>(chart, "parabola", QStringLiteral("放物線"),
                                             plots.Parabola, kind);
        QPen pen = curve->pen();
        pen.setStyle(Qt::DashLine);
        curve->setPen(pen);
        added.Series.push_back(curve);
        lists.push_back(&plots.Parabola);
    }
    if (plots.Optimal) {
        auto* optimal = AddSeries<QScatterSeries>(chart, "optimal", QStringLiteral("最適な高さ"),
                                                  {*plots.Optimal}, kind);
        optimal->setMarkerSize(14.0);
        optimal->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        added.Series.push_back(optimal);
    }
    if (plots.Vertex) {
        auto* vertex = AddSeries<QScatterSeries>(chart, "vertex", QStringLiteral("頂点"),
                                                 {*plots.Vertex}, kind);
        vertex->setMarkerSize(10.0);
        added.Series.push_back(vertex);
    }
    ValueRange(lists, added.Low, added.High);
    if (plots.Vertex) {
        added.Low = std::min(added.Low, plots.Vertex->Y);
        added.High = std::max(added.High, plots.Vertex->Y);
    }
    // The x range comes from the best points only; the x values of the other series do not widen
    // it.
    double xLow = HUGE_VAL;
    double xHigh = -HUGE_VAL;
    for (const PlotPoint& p : plots.ProfileBest) {
        xLow = std::min(xLow, p.X);
        xHigh = std::max(xHigh, p.X);
    }
    const AxisScale xScale = NiceAxis(xLow, xHigh, 7);
    auto* xAxis = MakeValueAxis(xScale, QStringLiteral("台の高さ (cm)"), font);
    xAxis->setObjectName(QStringLiteral("xAxis"));
    chart->addAxis(xAxis, Qt::AlignBottom);
    for (QXYSeries* s : added.Series)
        s->attachAxis(xAxis);
    return added;
}

// The date axis over the dated points, or the chosen range where it is set (today when
// there is neither).
QDateTimeAxis* MakeDateAxis(const std::vector<PlotPoint>& dated, const HistoryDateRange& range,
                            const QFont& font) {
    // Takes first and last from the ends of dated, so dated is expected in ascending X; a set
    // range bound replaces the matching end.
    int64_t first = 0;
    int64_t last = 0;
    if (!dated.empty()) {
        first = static_cast<int64_t>(dated.front().X);
        last = static_cast<int64_t>(dated.back().X);
    }
    if (range.From)
        first = *range.From;
    if (range.To)
        last = *range.To;
    // With neither points nor range, both ends are the current time.
    if (dated.empty() && !range.From && !range.To) {
        first = QDateTime::currentSecsSinceEpoch();
        last = first;
    }
    const TimeAxis time = NiceTimeAxis(first, last);
    auto* xAxis = new QDateTimeAxis;
    xAxis->setObjectName(QStringLiteral("xAxis"));
    xAxis->setFormat(QString::fromStdString(time.Format));
    xAxis->setRange(UtcFromSeconds(static_cast<double>(time.Min)),
                    UtcFromSeconds(static_cast<double>(time.Max)));
    xAxis->setTickCount(time.TickCount);
    xAxis->setTitleText(QStringLiteral("日付"));
    xAxis->setLabelsFont(font);
    xAxis->setTitleFont(font);
    xAxis->setLabelsAngle(-30);
    return xAxis;
}

// The courses over dates: best and mean DJ index, or the best jump height (no legend).
ChartSeries AddDatedSeries(QChart* chart, HistoryChartKind kind, const HistoryPlots& plots,
                           const HistoryChartOptions& options, const QFont& font) {
    ChartSeries added;
    std::vector<const std::vector<PlotPoint>*> lists;
    if (kind == HistoryChartKind::DjOverDate) {
        added.Series.push_back(
            AddSeries<QLineSeries>(chart, "bestDj", QStringLiteral("最高"), plots.BestDj, kind));
        added.Series.push_back(
            AddSeries<QLineSeries>(chart, "meanDj", QStringLiteral("平均"), plots.MeanDj, kind));
        lists = {&plots.BestDj, &plots.MeanDj};
    } else {
        added.Series.push_back(AddSeries<QLineSeries>(
            chart, "bestHeight", QStringLiteral("最高跳躍高"), plots.BestHeight, kind));
        lists = {&plots.BestHeight};
        // The height chart has one series, and its legend is hidden.
        chart->legend()->hide();
    }
    ValueRange(lists, added.Low, added.High);
    // The date axis spans BestDj or BestHeight; MeanDj's dates do not widen it.
    const std::vector<PlotPoint>& dated =
        kind == HistoryChartKind::DjOverDate ? plots.BestDj : plots.BestHeight;
    QDateTimeAxis* xAxis = MakeDateAxis(dated, options.Range, font);
    chart->addAxis(xAxis, Qt::AlignBottom);
    for (QXYSeries* s : added.Series)
        s->attachAxis(xAxis);
    return added;
}

// The value axis on the left, attached to every series; marks the points of lines few
// enough to tell apart and shows a point's value on hover when asked.
void AddValueAxis(QChart* chart, HistoryChartKind kind, const ChartSeries& added,
                  const HistoryChartOptions& options, const QFont& font) {
    const bool height = kind == HistoryChartKind::HeightOverDate;
    // Added last, after the x axis, so it attaches to every series of either kind.
    const AxisScale yScale = NiceAxis(added.Low, added.High, 6, height);
    auto* yAxis = MakeValueAxis(
        yScale, height ? QStringLiteral("跳躍高 (cm)") : QStringLiteral("ＤＪ指数 (m/s)"), font);
    yAxis->setObjectName(QStringLiteral("yAxis"));
    chart->addAxis(yAxis, Qt::AlignLeft);
    for (QXYSeries* s : added.Series) {
        s->attachAxis(yAxis);
        // Points are marked while they are few enough to tell apart.
        if (auto* line = qobject_cast<QLineSeries*>(s)) {
            // The dashed parabola never gets markers; other lines get them up to 150 points.
            if (s->objectName() != QStringLiteral("parabola") && line->count() <= kMarkedPoints)
                line->setPointsVisible(true);
        }
        if (options.HoverValues)
            ShowHoverValues(s, kind);
    }
}

} // namespace

QString HistoryChartTitle(HistoryChartKind kind) {
    switch (kind) {
    case HistoryChartKind::DjOverDate:
        return QStringLiteral("ＤＪ指数の推移（最高・平均）");
    case HistoryChartKind::HeightOverDate:
        return QStringLiteral("最高跳躍高の推移");
    case HistoryChartKind::Profile:
        return QStringLiteral("台の高さとＤＪ指数");
    }
    // Reached only for values outside the enumerators.
    return {};
}

QString HistoryPointText(HistoryChartKind kind, double x, double y) {
    const QString value = QStringLiteral("%1 %2").arg(y, 0, 'f', 3).arg(Unit(kind));
    if (kind == HistoryChartKind::Profile)
        return QStringLiteral("%1 cm: %2")
            .arg(x, 0, 'f', std::fmod(x, 1.0) == 0.0 ? 0 : 1)
            .arg(value);
    return QStringLiteral("%1: %2").arg(
        QString::fromStdString(FormatDateTime(static_cast<int64_t>(x))), value);
}

// The chart is created without a parent.
QChart* MakeHistoryChart(HistoryChartKind kind, const HistoryPlots& plots,
                         const HistoryChartOptions& options) {
    QFont font;
    QChart* chart = MakeChartFrame(kind, options, font);
    const ChartSeries added = kind == HistoryChartKind::Profile
                                  ? AddProfileSeries(chart, plots, font)
                                  : AddDatedSeries(chart, kind, plots, options, font);
    AddValueAxis(chart, kind, added, options, font);
    return chart;
}

} // namespace kivalo

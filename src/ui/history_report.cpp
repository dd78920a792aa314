/*
 * Lays out and paints the one-page history report: PaintHistoryReport fills the page white and
 * stacks the header, the row of three charts, the table and the footer inside a 36-point margin,
 * each step starting at the height the previous one returned. All sizes are given in points and
 * turned into device pixels for the painter's resolution, so the same layout serves the PDF writer
 * at 300 dpi and a printer at its own resolution. WriteHistoryReportPdf and PrintHistoryReport
 * only set up the A4 device and its painter and then hand the page to PaintHistoryReport.
 */
#include "ui/history_report.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <QtCharts/QChart>
#include <algorithm>
#include <memory>
#include <vector>

#include "ui/history_charts.h"

namespace kivalo {

namespace {

// Points to device pixels.
double Pt(double points, int dpi) {
    // 72 points make an inch, so at 300 dpi the 36-point margin becomes 150 device pixels.
    return points * dpi / 72.0;
}

// The size is set in pixels of the device and rounded, not in points, so the text comes out the
// same size at any resolution; for example, 11 points at 300 dpi is 45.8, which becomes 46 px. The
// value never goes below 1 px.
QFont ReportFont(double points, int dpi, bool bold = false) {
    QFont font(QString::fromLatin1(kReportFontFace));
    font.setPixelSize(std::max(1, static_cast<int>(Pt(points, dpi) + 0.5)));
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

// The chart lives only as long as this call: the local scene deletes it on return. Example at 300
// dpi with a 710 × 1090 px target: scale 2, so the chart is laid out at 355 × 545 and rendered
// twice as large.
void DrawChart(QPainter& painter, const QRectF& target, HistoryChartKind kind,
               const HistoryPlots& plots, const HistoryDateRange& range, int dpi) {
    // Charts are laid out at 150 dpi and scaled onto the page: room for their labels at
    // a third of the page's width.
    const double scale = dpi / 150.0;
    const QSizeF logical(target.width() / scale, target.height() / scale);
    HistoryChartOptions options;
    options.HoverValues = false;
    options.Range = range;
    options.FontPointSize = 10.0;
    // The scene is only needed to render the chart into the painter; it is never shown in a view.
    QGraphicsScene scene;
    QChart* chart = MakeHistoryChart(kind, plots, options);
    chart->setFont(QFont(QString::fromLatin1(kReportFontFace)));
    chart->setBackgroundRoundness(0);
    chart->setDropShadowEnabled(false);
    scene.addItem(chart); // the scene owns the chart
    // The chart's geometry and the scene rectangle must both be the logical size, so that render()
    // maps exactly the chart onto the target.
    chart->setGeometry(QRectF(QPointF(0, 0), logical));
    scene.setSceneRect(QRectF(QPointF(0, 0), logical));
    // save/restore keeps the antialiasing hint from leaking into the table and text that are drawn
    // after the chart.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, target, scene.sceneRect());
    painter.restore();
}

// An end the range leaves open falls back to the first or last row's start, so Rows is taken to be
// oldest first. If only one end is known and there are no rows, the other side of the ～ stays
// empty.
QString RangeText(const HistoryContent& content) {
    const auto date = [](int64_t s) { return QString::fromStdString(FormatDate(s)); };
    QString from = content.Range.From ? date(*content.Range.From) : QString();
    QString to = content.Range.To ? date(*content.Range.To) : QString();
    if (from.isEmpty() && !content.Rows.empty())
        from = date(content.Rows.front().StartTime);
    if (to.isEmpty() && !content.Rows.empty())
        to = date(content.Rows.back().StartTime);
    if (from.isEmpty() && to.isEmpty())
        return QStringLiteral("記録なし");
    return from + QStringLiteral(" ～ ") + to;
}

// The title, the athlete with the date range, and the profile's optimal height; returns
// the top of what follows.
double PaintReportHeader(QPainter& painter, const QRectF& area, int dpi,
                         const HistoryContent& content) {
    // Each line below advances y by its own height, so the returned y lies just under the last
    // line that was drawn.
    double y = area.top();
    painter.setFont(ReportFont(16, dpi, true));
    const double titleHeight = Pt(22, dpi);
    painter.drawText(QRectF(area.left(), y, area.width(), titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("ドロップジャンプ 記録の履歴"));
    y += titleHeight;
    painter.setFont(ReportFont(11, dpi));
    const double line = Pt(16, dpi);
    const QString athlete = QStringLiteral("被験者 番号：%1  %2")
                                .arg(content.Athlete.SubjectNumber)
                                .arg(QString::fromStdString(content.Athlete.Name));
    // The athlete (left-aligned) and the range (right-aligned) share one line rectangle.
    painter.drawText(QRectF(area.left(), y, area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     athlete);
    painter.drawText(QRectF(area.left(), y, area.width(), line), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("期間：") + RangeText(content));
    y += line;
    QString profileText;
    if (content.Profile.OptimalCm)
        profileText = QStringLiteral("最適な台の高さ：%1 cm").arg(*content.Profile.OptimalCm);
    // The vertex part is added only when both its height and its DJ value are known; the line is
    // drawn only if either the optimal height or the vertex is present.
    if (content.Profile.VertexCm && content.Profile.VertexDj)
        profileText += QStringLiteral("  放物線の頂点：%1 cm (ＤＪ指数 %2)")
                           .arg(*content.Profile.VertexCm, 0, 'f', 1)
                           .arg(*content.Profile.VertexDj, 0, 'f', 3);
    if (!profileText.isEmpty()) {
        painter.drawText(QRectF(area.left(), y, area.width(), line),
                         Qt::AlignLeft | Qt::AlignVCenter, profileText);
        y += line;
    }
    return y + Pt(4, dpi);
}

// The two date plots side by side, the profile beside them, from `top`; returns the top of
// what follows.
double PaintReportCharts(QPainter& painter, const QRectF& area, double top, int dpi,
                         const HistoryContent& content) {
    // Built from the same rows and profile as the window's charts, so the report shows the same
    // plots.
    const HistoryPlots plots = BuildHistoryPlots(content.Rows, content.Profile);
    const double chartHeight = area.height() * 0.34;
    const double gap = Pt(6, dpi);
    // Example on A4 at 300 dpi, where the area is about 2180 px wide and the gap is 25 px: each
    // chart gets (2180 − 50) / 3 = 710 px.
    const double chartWidth = (area.width() - 2 * gap) / 3.0;
    const HistoryChartKind kinds[] = {HistoryChartKind::DjOverDate,
                                      HistoryChartKind::HeightOverDate, HistoryChartKind::Profile};
    for (int i = 0; i < 3; ++i) {
        DrawChart(painter,
                  QRectF(area.left() + i * (chartWidth + gap), top, chartWidth, chartHeight),
                  kinds[i], plots, content.Range, dpi);
    }
    return top + chartHeight + Pt(8, dpi);
}

// Left edges of the table's columns and the right edge of the last, across `area`.
std::vector<double> ReportColumnEdges(const QRectF& area) {
    // These are relative weights that add up to 10.4, so the date column gets 1.9 / 10.4, about 18
    // % of the width. The array must list one weight per column; any weight not listed is zero and
    // its column gets no width.
    static const double widths[kHistoryColumnCount] = {1.9, 0.9, 0.7, 1.2, 1.2, 1.0, 1.2, 1.1, 1.2};
    double sum = 0.0;
    for (double w : widths)
        sum += w;
    // There are kHistoryColumnCount + 1 edges, so column c spans xs[c] to xs[c + 1]. The last edge
    // falls on the area's right edge.
    std::vector<double> xs(kHistoryColumnCount + 1, area.left());
    for (int c = 0; c < kHistoryColumnCount; ++c)
        xs[c + 1] = xs[c] + area.width() * widths[c] / sum;
    return xs;
}

// The table's grey head row at `top`, ruled above and below.
void PaintReportTableHead(QPainter& painter, const QRectF& area, double top, double height,
                          const std::vector<double>& xs, int dpi) {
    painter.setFont(ReportFont(7, dpi, true));
    // This pen is never restored, so the table's rows and its closing rule below are drawn with it
    // as well. Its width is half a point but at least 1 px, which is 2.08 px at 300 dpi.
    painter.setPen(QPen(Qt::black, std::max(1.0, Pt(0.5, dpi))));
    painter.fillRect(QRectF(area.left(), top, area.width(), height), QColor(230, 230, 230));
    for (int c = 0; c < kHistoryColumnCount; ++c) {
        painter.drawText(QRectF(xs[c], top, xs[c + 1] - xs[c], height).adjusted(2, 0, -2, 0),
                         Qt::AlignCenter | Qt::TextWordWrap,
                         QString::fromUtf8(HistoryColumnTitle(c)));
    }
    painter.drawLine(QPointF(area.left(), top), QPointF(area.right(), top));
    painter.drawLine(QPointF(area.left(), top + height), QPointF(area.right(), top + height));
}

// The table from `top`: the latest sets that fit above the footer, in date order, and a
// line that says how many were left out (or that there are none).
void PaintReportTable(QPainter& painter, const QRectF& area, double top, double footer, int dpi,
                      const HistoryContent& content) {
    const double rowHeight = Pt(11.5, dpi);
    const double headHeight = Pt(22, dpi);
    // One row height is held back for the closing note line. Example at 300 dpi: with 1500 px
    // between top and footer, (1500 − 91.7 − 47.9) / 47.9 = 28.4, so 28 rows fit. When nothing
    // fits, fit is 0 and no rows are shown.
    const int fit = std::max(
        0, static_cast<int>((area.bottom() - footer - top - headHeight - rowHeight) / rowHeight));
    const int total = static_cast<int>(content.Rows.size());
    const int shown = std::min(total, fit);
    // Only the last `shown` rows are taken, which are the latest ones because the rows run oldest
    // first.
    const int first = total - shown;
    const std::vector<double> xs = ReportColumnEdges(area);
    PaintReportTableHead(painter, area, top, headHeight, xs, dpi);
    double y = top + headHeight;
    painter.setFont(ReportFont(8, dpi));
    const double pad = Pt(3, dpi);
    for (int r = first; r < total; ++r) {
        const HistorySetRow& row = content.Rows[static_cast<size_t>(r)];
        for (int c = 0; c < kHistoryColumnCount; ++c) {
            painter.drawText(QRectF(xs[c] + pad, y, xs[c + 1] - xs[c] - 2 * pad, rowHeight),
                             (c == kColDate ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                             QString::fromStdString(HistoryCellText(row, c)));
        }
        y += rowHeight;
    }
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    // When there are rows but none of them fit, no rows are drawn, but the line saying how many
    // were left out still appears.
    if (total == 0) {
        painter.drawText(QRectF(area.left(), y, area.width(), rowHeight), Qt::AlignCenter,
                         QStringLiteral("この期間の記録はありません。"));
    } else if (first > 0) {
        painter.drawText(QRectF(area.left(), y, area.width(), rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("全 %1 セットのうち最新の %2 セットを表示しています。")
                             .arg(total)
                             .arg(shown));
    }
}

// The footer of `height` at the bottom of `area`: when and where the report was made.
void PaintReportFooter(QPainter& painter, const QRectF& area, double height, int dpi,
                       const HistoryReportInfo& info) {
    painter.setFont(ReportFont(8, dpi));
    // The footer keeps to the bottom of the area whatever the table drew; the table stops above it
    // because it is given the same height.
    const QRectF foot(area.left(), area.bottom() - height, area.width(), height);
    painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("作成日時：") +
                         info.MadeAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // The station text is drawn right-aligned in the same rectangle as the date.
    painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("ステーション：") + info.Station + QStringLiteral("  Kivalo"));
}

} // namespace

void PaintHistoryReport(QPainter& painter, const QRectF& page, int dpi,
                        const HistoryContent& content, const HistoryReportInfo& info) {
    // The steps must run in this order: each one places itself at the y that the one before
    // returned. The footer height is passed to the table so that its rows stay clear of the
    // footer.
    painter.save();
    painter.fillRect(page, Qt::white);
    painter.setPen(Qt::black);
    const double margin = Pt(36, dpi);
    const QRectF area = page.adjusted(margin, margin, -margin, -margin);
    const double footer = Pt(16, dpi);
    double y = PaintReportHeader(painter, area, dpi, content);
    y = PaintReportCharts(painter, area, y, dpi, content);
    PaintReportTable(painter, area, y, footer, dpi, content);
    PaintReportFooter(painter, area, footer, dpi, info);
    painter.restore();
}

bool WriteHistoryReportPdf(const QString& path, const HistoryContent& content,
                           const HistoryReportInfo& info, QString* error) {
    // QSaveFile writes to a temporary file and replaces `path` only on commit(), so a failed
    // report leaves any earlier file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error != nullptr)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        // With zero margins, writer.width() and height() cover the whole A4 sheet; the report adds
        // its own 36-point margin.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("記録の履歴 %1").arg(content.Athlete.SubjectNumber));
        writer.setCreator(QStringLiteral("Kivalo"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            if (error != nullptr)
                *error = QStringLiteral("%1: the PDF writer did not start").arg(path);
            // Discards the temporary file, so no partial PDF replaces the target.
            file.cancelWriting();
            return false;
        }
        const QRectF page(QPointF(0, 0), QSizeF(writer.width(), writer.height()));
        PaintHistoryReport(painter, page, writer.resolution(), content, info);
        painter.end();
    }
    if (!file.commit()) {
        if (error != nullptr)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool PrintHistoryReport(QPrinter& printer, const HistoryContent& content,
                        const HistoryReportInfo& info, QString* error) {
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error != nullptr)
            *error = QStringLiteral("印刷を開始できません。");
        return false;
    }
    // The printable area leaves out the printer's own margins. The report is painted from the
    // painter's origin at that area's size, with its 36-point margin inside it.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    PaintHistoryReport(painter, QRectF(QPointF(0, 0), page.size()), printer.resolution(), content,
                       info);
    painter.end();
    return true;
}

} // namespace kivalo

// Layout, background, texts and drawing operations of the main view: what LayoutView and
// PaintBackground put on the background surface, the header and panel texts of the
// foreground, DrawJump and the redraws (of every jump, or of the graphs a widening changed).
#include <algorithm>
#include <vector>

#include <QPainter>
#include <QRegion>

#include "document/kivalo_doc.h"
#include "platform/text_cp932.h"
#include "ui/kivalo_view.h"
#include "ui/view_fonts.h"

namespace kivalo {

namespace {

constexpr QRgb kWhite = qRgb(255, 255, 255);

// LayoutRect edges are exclusive while a QRect built from two points includes both, so one is
// taken off each far edge: {0, 0, 10, 5} becomes a 10 by 5 rectangle covering x 0 to 9.
QRect ToQRect(const LayoutRect& r) {
    return QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
}

constexpr int kTextCentred = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;

// Ordered as graphs 1 to 3 and indexed by graph number minus one, the same order as the values
// array in PlotOnGraph.
const char* const kGraphTitles[] = {"滞空時間", "跳躍高", "パワー"};

// The two heading rows of the statistics table, seven columns each; column 0 holds the row's
// label, and an empty entry is skipped when drawn.
const char* const kStatisticsLabels[2][7] = {
    {"項目", "接地時間", "滞空時間", "接地滞空比", "跳躍高", "ＤＪ指数", "パワー"},
    {"単位", "(sec)", "(sec)", "(%)", "(cm)", "", "(W)"},
};
// Column 0 labels for rows 2 onward, read by StatisticsLabel as row - 2; the same rows get their
// values from StatisticsText.
const char* const kStatisticsRowLabels[] = {"平均",     "標準偏差", "最大値",
                                            "最大値回", "最小値",   "最小値回"};

// The positions are whole numbers held in doubles, shown as "%d" of the truncated value.
QString PositionText(double v) {
    return QString::asprintf("%d", SafeTrunc(v));
}

} // namespace

// ---- layout and background ----

void CKivaloVkView::LayoutView() {
    // Without a document nothing is laid out and LaidOut keeps its earlier contents.
    if (Document == nullptr) {
        return;
    }
    const MeasurementSettings& s = Document->Settings;
    const ViewLayout layout = ComputeViewLayout(s, ClientRect());
    // PaintBackground copies this serial into BackgroundSerial, so OnlyRangesChanged can tell a
    // layout whose background has not been painted yet.
    ++LayoutSerial;
    // Cleared before any graph is created, so a LayoutGraph failure below leaves LaidOut invalid
    // and the graphs after it not laid out.
    LaidOut.Valid = false;
    GraphLaidOut.fill(false);
    // The x axis spans the larger of the graph slots and the complete jumps: 10 slots and 12
    // complete jumps give 12.
    const uint32_t xCount = std::max(Document->GraphJumpCount, CompleteJumps());
    for (int i = 0; i < layout.EnabledGraphs; ++i) {
        if (!LayoutGraph(layout.Graphs[i], xCount)) {
            return;
        }
    }
    CurrentValueRect = layout.CurrentValueRect;
    AllHeightsRect = layout.AllHeightsRect;
    StatisticsTop = layout.StatisticsTop;
    LaidOut.Client = ClientRect();
    LaidOut.Layout = layout;
    LaidOut.Settings = s;
    // This snapshot lets OnlyRangesChanged and PlotOnGraph detect later changes of the settings,
    // the size or the slot count.
    LaidOut.SlotCount = Document->GraphJumpCount;
    LaidOut.XCount = xCount;
    LaidOut.Valid = true;
}

// Creates graph place.Graph on the background surface and draws its frame, scale, labels and
// title. It also resets its trace so the next plot of jump 1 from a cursor at the start begins a
// new run.
bool CKivaloVkView::LayoutGraph(const GraphPlacement& place, uint32_t xCount) {
    const MeasurementSettings& s = Document->Settings;
    const int k = place.Graph; // 1 to 3
    CJumpGraph& graph = Graphs[k - 1];
    if (!graph.Create(&BackgroundSurface, place.Left, place.Top, place.Width, place.Height,
                      place.PlotWidth, place.PlotHeight)) {
        ShowMessage("Graph クラスのCreateに失敗しました。");
        return false;
    }
    GraphLaidOut[k - 1] = true;
    Traces[k - 1].Jumps = -1;
    Traces[k - 1].Blank = true;
    // Grid step per graph: 1 for graph 1, 10 for graph 2, 100 for graph 3.
    graph.GridStep = k == 1 ? 1.0f : (k == 2 ? 10.0f : 100.0f);
    if (!graph.SetFgColor(k)) {
        ShowMessage("Graph クラスのSetFgColorに失敗しました。");
        return false;
    }
    const float upper = s.GraphScaleUpper[k - 1];
    const float lower = s.GraphScaleLower[k - 1];
    graph.ZeroLineY = ZeroLineFor(upper, lower, place.PlotHeight, graph.ZeroLineY);
    const LabelRange range = GraphLabelRange(k, s.GraphRangeType[k - 1], upper, lower);
    graph.DrawScale(range.Upper, range.Lower);
    graph.SetYLabels(QString::asprintf("%.3f ", static_cast<double>(range.Lower)),
                     QString::asprintf("%.3f ", static_cast<double>(range.Upper)), QString());
    // Only the placement marked Last gets x labels, running from 0 to xCount.
    if (place.Last) {
        graph.SetXLabels(QStringLiteral("0"),
                         QString::asprintf("%d (回)", static_cast<int32_t>(xCount)), QString());
    }
    graph.SetTitle(QString::fromUtf8(kGraphTitles[k - 1]));
    graph.ClearPlot(place.PlotWidth);
    return true;
}

void CKivaloVkView::PaintBackground() {
    if (Document == nullptr || BackgroundSurface.isNull()) {
        return;
    }
    // The white fill happens here only; RedrawForNewRanges refills just the uncovered part of the
    // area it repaints.
    BackgroundSurface.fill(kWhite);
    QPainter p(&BackgroundSurface);
    PaintBackgroundItems(p, QRect(0, 0, width(), height()));
    // Marks the background as painted for the current layout.
    BackgroundSerial = LayoutSerial;
}

// Used for the full paint with the whole widget as clip, and by RedrawForNewRanges with only the
// redrawn area.
void CKivaloVkView::PaintBackgroundItems(QPainter& p, const QRect& clip) {
    const MeasurementSettings& s = Document->Settings;
    p.setClipRect(clip);
    for (int k = 0; k < MeasurementSettings::kMaxGraphs; ++k) {
        if (GraphLaidOut[k]) {
            Graphs[k].DrawBackground(p);
        }
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // A pen width of 0 is Qt's cosmetic one-pixel pen.
    p.setPen(QPen(Qt::black, 0));
    // The closing fifth point returns to the start; the lines lie on Right and Bottom themselves,
    // one past the rectangle's exclusive edges.
    auto outline = [&p](const LayoutRect& r) {
        const QPoint pts[] = {{r.Left, r.Top},
                              {r.Right, r.Top},
                              {r.Right, r.Bottom},
                              {r.Left, r.Bottom},
                              {r.Left, r.Top}};
        p.drawPolyline(pts, 5);
    };
    if (s.ShowCurrentValue) {
        const LayoutRect& r = CurrentValueRect;
        outline(r);
        // Cell 0 takes the first quarter, cell 1 runs to the middle and cell 2 takes the rest:
        // Left 0 and Right 400 give dividers at 100 and 200.
        const int32_t x1 = r.Left + (r.Right - r.Left) / 4;
        const int32_t x2 = (r.Left + r.Right) / 2;
        p.drawLine(x1, r.Top, x1, r.Bottom);
        p.drawLine(x2, r.Top, x2, r.Bottom);
    }
    if (s.ShowAllHeights) {
        const LayoutRect& r = AllHeightsRect;
        outline(r);
        const uint32_t count = s.JumpCount;
        const int64_t columns = static_cast<int64_t>(r.Right) - r.Left;
        // count cells need count - 1 dividers, drawn only when they fit in the frame's width; 20
        // jumps in a 200-pixel frame give 19 dividers.
        if (count > 1 && static_cast<int64_t>(count) - 1 <= columns) {
            for (uint32_t m = 1; m < count; ++m) {
                const int32_t x = AllHeightsDivider(r, m, count);
                p.drawLine(x, r.Top, x, r.Bottom);
            }
        } else if (count > 1) {
            // More cells than pixel columns (a hand-edited jump count): every column
            // inside the frame holds a divider, drawn once each.
            for (int32_t x = r.Left + 1; x < r.Right; ++x) {
                p.drawLine(x, r.Top, x, r.Bottom);
            }
        }
    }
    if (s.ShowStatistics) {
        const StatisticsTable t = ComputeStatisticsTable(ClientRect(), StatisticsTop);
        // kColumns + 1 vertical lines span 8 rows, and the kRows + 1 horizontal lines below span 7
        // columns.
        for (int q = 0; q <= StatisticsTable::kColumns; ++q) {
            const int32_t x = t.Left + q * t.ColumnWidth;
            p.drawLine(x, t.Top, x, t.Top + 8 * t.RowHeight);
        }
        for (int r = 0; r <= StatisticsTable::kRows; ++r) {
            const int32_t y = t.Top + r * t.RowHeight;
            p.drawLine(t.Left, y, t.Left + 7 * t.ColumnWidth, y);
        }
        // Each label is clipped to its cell: none reaches outside the table (a graph
        // redrawn alone never needs them).
        if (!clip.intersects(ToQRect(LayoutRect{t.Left, t.Top, t.Left + 7 * t.ColumnWidth + 1,
                                                t.Top + 8 * t.RowHeight + 1}))) {
            // The test rectangle is one pixel larger on the far edges so that the closing lines
            // drawn at Left + 7 * ColumnWidth and Top + 8 * RowHeight count as part of the table.
            return;
        }
        p.setFont(MakePixelFont(FontFace(), s.StatisticsFontPt));
        for (int row = 0; row < StatisticsTable::kRows; ++row) {
            for (int col = 0; col < StatisticsTable::kColumns; ++col) {
                const QString text = StatisticsLabel(row, col);
                if (!text.isEmpty()) {
                    p.drawText(ToQRect(t.Cell(row, col)), kTextCentred, text);
                }
            }
        }
    }
}

// Rows 0 and 1 come from the heading table; rows from 2 on have a label only in column 0, and any
// cell outside the table is empty.
QString CKivaloVkView::StatisticsLabel(int row, int column) {
    if (row < 0 || row >= StatisticsTable::kRows || column < 0 ||
        column >= StatisticsTable::kColumns) {
        return QString();
    }
    if (row < 2) {
        return QString::fromUtf8(kStatisticsLabels[row][column]);
    }
    return column == 0 ? QString::fromUtf8(kStatisticsRowLabels[row - 2]) : QString();
}

// ---- foreground texts ----

QString CKivaloVkView::HeaderText() const {
    if (Document == nullptr) {
        return QString();
    }
    const MeasurementSettings& s = Document->Settings;
    // The subject name is held as CP932 bytes, and QString::asprintf reads a %s argument as UTF-8,
    // so it is converted first.
    const std::string name = Cp932ToUtf8(s.SubjectName);
    return QString::asprintf(
        "番号：%d %s (%.2f kg) 試技番号：%d 台の高さ：%d cm", static_cast<int32_t>(s.SubjectNumber),
        name.c_str(), static_cast<double>(s.SubjectWeightKg), static_cast<int32_t>(s.TrialNumber),
        static_cast<int32_t>(s.BoxHeightCm));
}

void CKivaloVkView::DrawHeader(QPainter& fg) {
    if (Document == nullptr) {
        return;
    }
    // save and restore keep the header font and pen from reaching the panels drawn afterwards.
    fg.save();
    fg.setFont(MakePixelFont(FontFace(), kHeaderCharHeight));
    fg.setPen(Qt::black);
    Texts.Draw(fg, QRect(0, 0, width(), kHeaderHeight), CellTextPainter::Align::Centre,
               HeaderText());
    fg.restore();
}

// Cells 0 to 2 of the current-value panel, in the order of its dividers; any other index gives an
// empty text.
QString CKivaloVkView::CurrentValueText(int cell) const {
    switch (cell) {
    case 0:
        return QString::asprintf("%d 回", CurrentJump);
    case 1:
        return QString::asprintf("%.3f 秒", CurrentFlight);
    case 2:
        // The height is held in metres: 0.4523 shows as "45.230 cm ", and the trailing space keeps
        // the right-aligned text off the frame.
        return QString::asprintf("%.3f cm ", CurrentHeight * 100.0);
    default:
        return QString();
    }
}

QString CKivaloVkView::AllHeightsText(uint32_t jump) const {
    // Jumps are numbered from 1, so 0 and numbers past the per-jump arrays give no text.
    if (jump == 0 || jump > static_cast<uint32_t>(kJumpSlots)) {
        return QString();
    }
    return QString::asprintf("%.3f cm", JumpHeights[jump - 1] * 100.0);
}

QString CKivaloVkView::StatisticsText(int row, int column) const {
    if (row < 2 || row >= StatisticsTable::kRows || column < 1 ||
        column >= StatisticsTable::kColumns) {
        return QString();
    }
    // Statistics column c reads metric c - 1 of SetStatistics, which is all zeros while no
    // controller is set.
    const MetricStats& st = SetStatistics()[column - 1];
    // The ratio and the height show percent and centimetres; their deviation stays a
    // fraction and metres, as in the results file.
    const double scale = (column == 3 || column == 4) ? 100.0 : 1.0;
    // Rows 2 to 7 in order are mean, deviation, maximum, its position, minimum and its position;
    // the range check above leaves only row 7 for default.
    switch (row) {
    case 2:
        return QString::asprintf("%.3f", st.Mean * scale);
    case 3:
        return QString::asprintf("%.3f", st.StandardDeviation);
    case 4:
        return QString::asprintf("%.3f", st.Maximum * scale);
    case 5:
        return PositionText(st.MaximumPosition);
    case 6:
        return QString::asprintf("%.3f", st.Minimum * scale);
    default:
        return PositionText(st.MinimumPosition);
    }
}

void CKivaloVkView::DrawPanels(QPainter& fg) {
    if (Document == nullptr) {
        return;
    }
    const MeasurementSettings& s = Document->Settings;
    fg.save();
    fg.setPen(Qt::black);
    const QString face = FontFace();
    if (s.ShowCurrentValue) {
        fg.setFont(MakePixelFont(face, s.CurrentValueFontPt));
        const auto cells = CurrentValueCells(CurrentValueRect);
        Texts.Draw(fg, ToQRect(cells[0]), CellTextPainter::Align::Centre, CurrentValueText(0));
        Texts.Draw(fg, ToQRect(cells[1]), CellTextPainter::Align::Centre, CurrentValueText(1));
        Texts.Draw(fg, ToQRect(cells[2]), CellTextPainter::Align::Right, CurrentValueText(2));
    }
    if (s.ShowAllHeights && s.JumpCount > 0) {
        // Only the jumps the per-jump arrays hold (1 to 20) are shown, and no text leaves
        // the panel's frame (cells of jumps beyond JumpCount would lie right of it).
        fg.setFont(MakePixelFont(face, s.AllHeightsFontPt));
        fg.setClipRect(ToQRect(AllHeightsRect));
        // With 25 complete jumps and a JumpCount of 15, only jumps 1 to 15 are drawn, and never
        // more than 20.
        const uint32_t n = std::min<uint32_t>(CompleteJumps(), kJumpSlots);
        const uint32_t shown = std::min<uint32_t>(n, s.JumpCount);
        for (uint32_t m = 1; m <= shown; ++m) {
            Texts.Draw(fg, ToQRect(AllHeightsCell(AllHeightsRect, m, s.JumpCount)),
                       CellTextPainter::Align::Centre, AllHeightsText(m));
        }
        // Clipping is turned off again so the statistics texts that follow are not cut to this
        // panel.
        fg.setClipping(false);
    }
    if (s.ShowStatistics) {
        fg.setFont(MakePixelFont(face, s.StatisticsFontPt));
        const StatisticsTable t = ComputeStatisticsTable(ClientRect(), StatisticsTop);
        // Only the value cells are drawn here; headings and row labels lie on the background.
        for (int row = 2; row < StatisticsTable::kRows; ++row) {
            for (int col = 1; col < StatisticsTable::kColumns; ++col) {
                Texts.Draw(fg, ToQRect(t.Cell(row, col)), CellTextPainter::Align::Centre,
                           StatisticsText(row, col));
            }
        }
    }
    fg.restore();
}

// ---- drawing operations ----

bool CKivaloVkView::JumpValues(uint32_t jump, JumpMetrics& metrics) const {
    // Only complete jumps, numbered from 1, have values.
    if (Document == nullptr || jump == 0 || jump > CompleteJumps()) {
        return false;
    }
    JumpTimes times;
    if (!GetJumpTimes(Document->Results.CaptureTimes, jump, times)) {
        return false;
    }
    // The weight comes from the results, not from the current settings.
    metrics = ComputeJumpMetrics(times, Document->Results.SubjectWeightKg);
    return true;
}

void CKivaloVkView::PlotOnGraph(int k, uint32_t jump, const JumpMetrics& metrics) {
    const MeasurementSettings& s = Document->Settings;
    // A disabled graph, or one not laid out, is left untouched, its trace included.
    if (!s.GraphEnabled[k - 1] || !GraphLaidOut[k - 1]) {
        return;
    }
    const double values[] = {metrics.FlightTime, metrics.JumpHeight, metrics.Power};
    const PlotBounds b = GraphPlotBounds(k, s.GraphRangeType[k - 1], s.GraphScaleUpper[k - 1],
                                         s.GraphScaleLower[k - 1]);
    Graphs[k - 1].Plot(values[k - 1], b.Upper, b.Lower, Document->GraphJumpCount, Cursors[k - 1]);
    // Plot has used and advanced the cursor; from here on it is no longer the graph's first point.
    Cursors[k - 1].First = false;
    // The trace goes on only while the plot is the laid-out range's, jump after jump.
    PlotTrace& trace = Traces[k - 1];
    // True only while the slot count and this graph's range type and scale match those of the last
    // layout.
    const bool laidOutRange = LaidOut.Valid && Document->GraphJumpCount == LaidOut.SlotCount &&
                              s.GraphRangeType[k - 1] == LaidOut.Settings.GraphRangeType[k - 1] &&
                              s.GraphScaleUpper[k - 1] == LaidOut.Settings.GraphScaleUpper[k - 1] &&
                              s.GraphScaleLower[k - 1] == LaidOut.Settings.GraphScaleLower[k - 1];
    // Traces[k - 1].Jumps counts the jumps plotted one after another since the graph was laid out
    // or cleared. After a layout and a cursor reset, plotting jumps 1, 2 and 3 gives 3; any gap, a
    // start other than jump 1 or a changed range gives -1.
    if (!laidOutRange) {
        trace.Jumps = -1;
    } else if (trace.Blank && trace.CursorAtStart) {
        trace.Jumps = jump == 1 ? 1 : -1;
    } else if (!trace.Blank && !trace.CursorAtStart && trace.Jumps >= 0 &&
               static_cast<int64_t>(jump) == trace.Jumps + 1) {
        trace.Jumps = jump;
    } else {
        trace.Jumps = -1;
    }
    trace.Blank = false;
    trace.CursorAtStart = false;
}

// Nothing is drawn for a jump that is not complete; otherwise each graph plots it, its values
// become the current ones and a repaint is scheduled.
void CKivaloVkView::DrawJump(uint32_t jump) {
    JumpMetrics metrics;
    if (!JumpValues(jump, metrics)) {
        return;
    }
    for (int k = 1; k <= MeasurementSettings::kMaxGraphs; ++k) {
        PlotOnGraph(k, jump, metrics);
    }
    StoreJumpValues(jump, metrics);
    Invalidate(false);
}

void CKivaloVkView::StoreJumpValues(uint32_t jump, const JumpMetrics& metrics) {
    // Callers pass jumps of 1 or more; only jumps 1 to kJumpSlots are stored in the per-jump
    // arrays, while the current values follow every jump.
    if (jump <= static_cast<uint32_t>(kJumpSlots)) {
        JumpNumbers[jump - 1] = static_cast<int32_t>(jump);
        JumpFlights[jump - 1] = metrics.FlightTime;
        JumpHeights[jump - 1] = metrics.JumpHeight;
    }
    CurrentJump = static_cast<int32_t>(jump);
    CurrentFlight = metrics.FlightTime;
    CurrentHeight = metrics.JumpHeight;
}

void CKivaloVkView::RebuildDisplay() {
    // New surfaces are made only when the widget's size changed, and never while the state is
    // armed or jumping.
    if (BackgroundSurface.size() != QSize(std::max(1, width()), std::max(1, height())) &&
        MeasureState() != kStateArmed && MeasureState() != kStateJumping) {
        CreateSurfaces();
    }
    LayoutView();
    PaintBackground();
}

void CKivaloVkView::ResetPlotCursors() {
    // The next plot on each graph starts from the first position, and a trace whose graph is blank
    // can begin again at jump 1.
    Cursors.fill(PlotCursor{});
    for (PlotTrace& trace : Traces) {
        trace.CursorAtStart = true;
    }
}

void CKivaloVkView::ResetDisplayData() {
    JumpNumbers.fill(0);
    JumpFlights.fill(0.0);
    JumpHeights.fill(0.0);
    CurrentJump = 0;
    CurrentFlight = 0.0;
    CurrentHeight = 0.0;
}

void CKivaloVkView::ClearGraph(int graph) {
    // Numbers outside 1 to kGraphObjects are ignored.
    if (graph < 1 || graph > kGraphObjects) {
        return;
    }
    CJumpGraph& g = Graphs[graph - 1];
    g.ClearPlot(g.GetPlotWidth());
    Traces[graph - 1].Jumps = -1;
    // A cleared graph that exists counts as blank, so its trace can restart at jump 1.
    Traces[graph - 1].Blank = g.IsCreated();
}

// The argument is unused; update only schedules a repaint.
void CKivaloVkView::Invalidate(bool) {
    update();
}

void CKivaloVkView::SetStatusPaneText(const std::string& text) {
    if (StatusPaneSink) {
        StatusPaneSink(text);
    }
}

// Lays out and paints everything again, then replays jumps 1 to n from reset cursors; DrawJump
// already schedules a repaint for each jump.
void CKivaloVkView::RedrawAllJumps(bool erase) {
    RebuildDisplay();
    ResetPlotCursors();
    const uint32_t n = CompleteJumps();
    for (uint32_t m = 1; m <= n; ++m) {
        DrawJump(m);
    }
    if (erase) {
        Invalidate(true);
    }
}

// True only when the display was laid out and painted for the current size, slot count and jump
// count, and the settings differ from the laid-out ones at most in the graph scales.
bool CKivaloVkView::OnlyRangesChanged(uint32_t jumps) const {
    if (Document == nullptr || NotReady || !LaidOut.Valid || BackgroundSerial != LayoutSerial ||
        jumps == 0 || jumps != CompleteJumps()) {
        return false;
    }
    // RebuildDisplay would make new surfaces, or lay out for another size.
    if (BackgroundSurface.size() != QSize(std::max(1, width()), std::max(1, height())) ||
        !(ClientRect() == LaidOut.Client)) {
        return false;
    }
    const MeasurementSettings& s = Document->Settings;
    if (Document->GraphJumpCount != LaidOut.SlotCount ||
        std::max(Document->GraphJumpCount, jumps) != LaidOut.XCount) {
        return false;
    }
    // The laid-out scales are copied into a copy of the settings, so the comparison ignores them
    // and checks everything else.
    MeasurementSettings others = s;
    others.GraphScaleUpper = LaidOut.Settings.GraphScaleUpper;
    others.GraphScaleLower = LaidOut.Settings.GraphScaleLower;
    return others == LaidOut.Settings;
}

void CKivaloVkView::RedrawForNewRanges(uint32_t jumps) {
    // Anything beyond a scale change takes the full rebuild and replays every jump.
    if (!OnlyRangesChanged(jumps)) {
        RebuildDisplay();
        ResetPlotCursors();
        for (uint32_t m = 1; m <= jumps; ++m) {
            DrawJump(m);
        }
        return;
    }
    const MeasurementSettings& s = Document->Settings;
    // All metrics are computed before any graph is touched, so a failure returns with the display
    // unchanged.
    std::vector<JumpMetrics> metrics(jumps);
    for (uint32_t m = 1; m <= jumps; ++m) {
        if (!JumpValues(m, metrics[m - 1])) {
            return; // cannot happen for a complete jump
        }
    }
    QRect redrawn;
    for (int i = 0; i < LaidOut.Layout.EnabledGraphs; ++i) {
        const GraphPlacement& place = LaidOut.Layout.Graphs[i];
        const int k = place.Graph;
        const bool sameRange =
            s.GraphScaleUpper[k - 1] == LaidOut.Settings.GraphScaleUpper[k - 1] &&
            s.GraphScaleLower[k - 1] == LaidOut.Settings.GraphScaleLower[k - 1];
        // With an unchanged range and a trace already holding jumps 1 to jumps - 1, only the
        // newest jump is plotted: 5 jumps and a trace of 4 plot jump 5 alone.
        if (sameRange && Traces[k - 1].Jumps == static_cast<int64_t>(jumps) - 1) {
            PlotOnGraph(k, jumps, metrics[jumps - 1]);
            continue;
        }
        // This graph as a whole layout would draw it: its frame and labels for the new
        // range, and every jump from a reset cursor.
        LaidOut.Settings.GraphScaleUpper[k - 1] = s.GraphScaleUpper[k - 1];
        LaidOut.Settings.GraphScaleLower[k - 1] = s.GraphScaleLower[k - 1];
        if (!LayoutGraph(place, LaidOut.XCount)) {
            // The next call then fails OnlyRangesChanged and rebuilds everything.
            LaidOut.Valid = false;
            return;
        }
        Cursors[k - 1] = PlotCursor{};
        Traces[k - 1].CursorAtStart = true;
        for (uint32_t m = 1; m <= jumps; ++m) {
            PlotOnGraph(k, m, metrics[m - 1]);
        }
        const CJumpGraph& graph = Graphs[k - 1];
        // The union of every graph drawn anew is the background area repainted below.
        redrawn |= QRect(graph.GetLeft(), graph.GetTop(), std::max(1, graph.GetWidth()),
                         std::max(1, graph.GetHeight()));
    }
    // The cursors of graphs not laid out go back to their start, as ResetPlotCursors does.
    for (int k = 0; k < kGraphObjects; ++k) {
        // Indexes past kMaxGraphs, and graphs not laid out, are reset as well.
        if (k >= MeasurementSettings::kMaxGraphs || !GraphLaidOut[k]) {
            Cursors[k] = PlotCursor{};
            Traces[k].CursorAtStart = true;
        }
    }
    // The background where the redrawn graphs lie, painted as PaintBackground paints it.
    // The white ground is needed only where no graph layer covers it (each layer is copied
    // over its whole rectangle).
    const QRect area = redrawn & QRect(0, 0, width(), height());
    if (!area.isEmpty()) {
        // The area minus every laid-out graph's rectangle is what only the white fill covers.
        QRegion ground(area);
        for (int k = 0; k < MeasurementSettings::kMaxGraphs; ++k) {
            if (GraphLaidOut[k]) {
                const CJumpGraph& graph = Graphs[k];
                ground -= QRect(graph.GetLeft(), graph.GetTop(), std::max(1, graph.GetWidth()),
                                std::max(1, graph.GetHeight()));
            }
        }
        QPainter p(&BackgroundSurface);
        for (const QRect& r : ground) {
            p.fillRect(r, Qt::white);
        }
        // Redraws the graph backgrounds, frames and table lines clipped to the area, as
        // PaintBackground would.
        PaintBackgroundItems(p, area);
    }
    // Stored in jump order, so the current values end on the last jump, as DrawJump leaves them.
    for (uint32_t m = 1; m <= jumps; ++m) {
        StoreJumpValues(m, metrics[m - 1]);
    }
    Invalidate(false);
}

} // namespace kivalo

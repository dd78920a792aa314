/*
 * Paints one line graph into two white RGB32 layers that the graph object owns. The background
 * layer holds the frame, the zero line, the grid and the text labels; the foreground layer holds
 * the plotted segments. Create must run first: it sizes both layers, resets the per-pen last
 * values and sets Created, which most drawing calls check. DrawScale repaints the background and
 * calls DrawGrid when GridStep is positive, and Plot adds one segment per call. DrawForeground and
 * DrawBackground copy a layer to (Left, Top) of a painter or image.
 */
#include "ui/jump_graph.h"

#include <algorithm>
#include <vector>

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include "ui/view_fonts.h"

namespace kivalo {

namespace {

constexpr QRgb kWhite = qRgb(255, 255, 255);

// A layer never has a zero or negative size, so painting on it is always valid; a graph
// squeezed to nothing simply shows nothing.
// A layer of that size, white: the one there is reused when it has the size already.
void MakeLayer(QImage& layer, int32_t width, int32_t height) {
    const QSize size(std::max(1, width), std::max(1, height));
    // The existing image is kept only when both its size and its format match; anything else
    // allocates a new one.
    if (layer.size() != size || layer.format() != QImage::Format_RGB32) {
        layer = QImage(size, QImage::Format_RGB32);
    }
    // The fill runs on every call, so a reused layer loses whatever it held before.
    layer.fill(kWhite);
}

QPen OnePixelPen(const QColor& color) {
    QPen pen(color);
    pen.setWidth(0); // cosmetic: one pixel whatever the transformation
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::SquareCap);
    return pen;
}

} // namespace

CJumpGraph::CJumpGraph() = default;
CJumpGraph::~CJumpGraph() = default;

// Any number outside 1 to 8 gives the spare blue, and that includes the pen 0 that DrawScale sets
// first.
QColor CJumpGraph::PenColor(int32_t pen) {
    switch (pen) {
    case 1:
        return QColor(0, 0, 0);
    case 2:
        return QColor(225, 0, 0);
    case 3:
        return QColor(0, 255, 255);
    case 4:
        return QColor(225, 225, 0);
    case 5:
        return QColor(225, 0, 225);
    case 6:
        return QColor(0, 0, 225);
    case 7:
        return QColor(0, 225, 0);
    case 8:
        return QColor(227, 227, 227);
    default:
        return QColor(0, 0, 255); // the spare pen
    }
}

bool CJumpGraph::Create(QImage* target, int32_t left, int32_t top, int32_t width, int32_t height,
                        int32_t plotWidth, int32_t plotHeight) {
    // The call is refused only when a layer exists while Created is false; calling Create again on
    // a created graph rebuilds it.
    if (!Created && (!ForegroundLayer.isNull() || !BackgroundLayer.isNull())) {
        return false;
    }
    Left = left;
    Top = top;
    Width = width;
    Height = height;
    PlotWidth = plotWidth;
    PlotHeight = plotHeight;
    PlotLeft = 60;
    PlotTop = 21;
    Target = target;
    // Every pen's last value goes back to 0, so the next Plot of each pen starts from 0.
    LastValue.fill(0.0);
    FontHeight = 11;
    // Integer halving: a plot height of 101 puts the zero line at row 50.
    ZeroLineY = plotHeight / 2;
    FrameOn = true;
    MakeLayer(ForegroundLayer, width, height);
    MakeLayer(BackgroundLayer, width, height);
    ForegroundBlank = true;
    BackgroundBlank = true;
    // The font is built once per object, so later Create calls keep the face and height made the
    // first time.
    if (!FontMade) {
        Font = MakePixelFont(QString::fromUtf8(kGraphLabelFace), FontHeight);
        FontMade = true;
    }
    GridStep = 0.0f;
    Created = true;
    return true;
}

bool CJumpGraph::SetFgColor(int32_t pen) {
    if (pen < 1 || pen > kPenCount) {
        return false;
    }
    PenIndex = pen;
    return true;
}

PlotArea CJumpGraph::Area() const {
    return PlotArea{PlotLeft, PlotTop, PlotWidth, PlotHeight};
}

bool CJumpGraph::DrawScale(float upper, float lower) {
    if (!Created) {
        return false;
    }
    // The whole layer white, the plot area with it (a layer still blank from Create is).
    if (!BackgroundBlank) {
        BackgroundLayer.fill(kWhite);
    }
    BackgroundBlank = false;
    {
        QPainter p(&BackgroundLayer);
        // Without the frame, the zero line keeps this spare-pen colour; with the frame it takes
        // the frame pen.
        p.setPen(OnePixelPen(PenColor(0)));
        if (FrameOn) {
            p.setPen(OnePixelPen(PenColor(kFramePen)));
            // The frame lies one pixel outside the plot on the left and right: with PlotLeft 60
            // and PlotWidth 200, its sides are at x 59 and x 260.
            const QPoint frame[] = {
                {PlotLeft - 1, PlotTop},
                {PlotLeft - 1, PlotTop + PlotHeight},
                {PlotLeft + PlotWidth, PlotTop + PlotHeight},
                {PlotLeft + PlotWidth, PlotTop},
                {PlotLeft - 1, PlotTop},
            };
            p.drawPolyline(frame, 5);
        }
        if (ZeroLineY != kNoZeroLine) {
            p.drawLine(PlotLeft, PlotTop + ZeroLineY, PlotLeft + PlotWidth, PlotTop + ZeroLineY);
        }
    }
    // The labels were painted over; what they covered is white again.
    LabelAreas.fill(QRect());
    if (GridStep > 0.0f) {
        return DrawGrid(upper, lower);
    }
    return true;
}

bool CJumpGraph::DrawGrid(float upper, float lower) {
    std::vector<int32_t> rows;
    // A refusal from GridLineRows is passed straight back to DrawScale's caller.
    if (!GridLineRows(upper, lower, GridStep, PlotTop, PlotHeight, rows)) {
        return false;
    }
    // When there are no rows, the layer is left untouched and its blank flag is not changed.
    if (rows.empty() || BackgroundLayer.isNull()) {
        return true;
    }
    BackgroundBlank = false;
    QPainter p(&BackgroundLayer);
    p.setPen(OnePixelPen(PenColor(kGridPen)));
    for (const int32_t y : rows) {
        p.drawLine(PlotLeft, y, PlotLeft + PlotWidth, y);
    }
    return true;
}

void CJumpGraph::DrawLabel(LabelSlot slot, GraphLabel place, const QString& text) {
    if (text.isEmpty() || !Created) {
        return;
    }
    BackgroundBlank = false;
    QPainter p(&BackgroundLayer);
    p.setFont(Font);
    // The slot's previous area is whitened first, so a shorter new text leaves none of the old one
    // behind.
    if (!LabelAreas[slot].isNull()) {
        p.fillRect(LabelAreas[slot], Qt::white);
    }
    const QByteArray utf8 = text.toUtf8();
    // The Cp932Width count of the UTF-8 bytes decides both where the label goes and the nominal
    // width that is erased next time.
    const int32_t bytes = Cp932Width(std::string_view(utf8.constData(), utf8.size()));
    const LabelPoint at = GraphLabelOrigin(place, bytes, FontHeight, Area());
    const QFontMetrics metrics(Font);
    const QRect drawn(at.X, at.Y, metrics.horizontalAdvance(text) + 1, metrics.height());
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::white);
    p.setPen(Qt::black);
    p.drawText(drawn, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    // The area to erase next time: the nominal width of the text (bytes * FontHeight / 2)
    // and what the face really drew, whichever is larger.
    const QRect nominal(at.X, at.Y, bytes * FontHeight / 2, FontHeight);
    // For example, 6 counted bytes at FontHeight 11 give a nominal rectangle 33 x 11, which is
    // joined to the rectangle the face really drew.
    LabelAreas[slot] = drawn.united(nominal);
    LabelTexts[slot] = text;
}

void CJumpGraph::SetYLabels(const QString& bottom, const QString& top, const QString& middle) {
    DrawLabel(kYBottom, GraphLabel::YBottom, bottom);
    DrawLabel(kYTop, GraphLabel::YTop, top);
    DrawLabel(kYMiddle, GraphLabel::YMiddle, middle);
}

void CJumpGraph::SetXLabels(const QString& left, const QString& right, const QString& centre) {
    DrawLabel(kXLeft, GraphLabel::XLeft, left);
    DrawLabel(kXRight, GraphLabel::XRight, right);
    DrawLabel(kXCentre, GraphLabel::XCentre, centre);
}

QString CJumpGraph::LabelText(GraphLabel label) const {
    switch (label) {
    case GraphLabel::YBottom:
        return LabelTexts[kYBottom];
    case GraphLabel::YTop:
        return LabelTexts[kYTop];
    case GraphLabel::YMiddle:
        return LabelTexts[kYMiddle];
    case GraphLabel::XLeft:
        return LabelTexts[kXLeft];
    case GraphLabel::XRight:
        return LabelTexts[kXRight];
    case GraphLabel::XCentre:
        return LabelTexts[kXCentre];
    case GraphLabel::Title:
        return LabelTexts[kTitle];
    }
    // Reached only for a value outside the listed labels, and then an empty string is returned.
    return QString();
}

void CJumpGraph::SetTitle(const QString& title) {
    DrawLabel(kTitle, GraphLabel::Title, title);
}

bool CJumpGraph::ClearPlot(int32_t width) {
    // The width is checked before Created, so a width over the plot width fails even before
    // Create.
    if (width > PlotWidth) {
        return false;
    }
    if (!Created || width <= 0 || ForegroundBlank) {
        return true; // nothing drawn on a blank layer yet
    }
    QPainter p(&ForegroundLayer);
    // With PlotLeft 60, PlotWidth 200 and width 10, columns 250 to 259 are whitened over the full
    // plot height.
    p.fillRect(PlotLeft + PlotWidth - width, PlotTop, width, std::max(0, PlotHeight), Qt::white);
    return true;
}

bool CJumpGraph::Plot(double value, double upper, double lower, uint32_t slotCount,
                      PlotCursor& cursor) {
    // PenIndex stays within 1 to 8 because SetFgColor rejects other pens, so this index stays in
    // range.
    double& last = LastValue[PenIndex - 1];
    PlotSegment seg;
    if (!ComputePlotSegment(value, upper, lower, slotCount, Area(), cursor, last, seg)) {
        return false;
    }
    // The segment is still computed, and the last value still updated, when nothing is drawn.
    if (seg.Line && Created) {
        ForegroundBlank = false;
        QPainter p(&ForegroundLayer);
        p.setPen(OnePixelPen(PenColor(PenIndex)));
        p.drawLine(seg.X0, seg.Y0, seg.X1, seg.Y1);
    }
    last = seg.NewLastValue;
    return true;
}

void CJumpGraph::DrawLayer(QPainter& destination, const QImage& layer) const {
    if (!Created) {
        return;
    }
    const QPainter::CompositionMode mode = destination.compositionMode();
    // Source mode replaces the destination pixels, white ones included; the caller's mode is
    // restored afterwards.
    destination.setCompositionMode(QPainter::CompositionMode_Source);
    destination.drawImage(QPoint(Left, Top), layer);
    destination.setCompositionMode(mode);
}

void CJumpGraph::DrawForeground(QPainter& destination) const {
    DrawLayer(destination, ForegroundLayer);
}

void CJumpGraph::DrawBackground(QPainter& destination) const {
    DrawLayer(destination, BackgroundLayer);
}

void CJumpGraph::DrawForeground(QImage* destination) const {
    // A null destination falls back to Target; if that is also null or holds a null image, nothing
    // is drawn.
    QImage* dest = destination ? destination : Target;
    if (dest == nullptr || dest->isNull()) {
        return;
    }
    QPainter p(dest);
    DrawForeground(p);
}

void CJumpGraph::DrawBackground(QImage* destination) const {
    QImage* dest = destination ? destination : Target;
    if (dest == nullptr || dest->isNull()) {
        return;
    }
    QPainter p(dest);
    DrawBackground(p);
}

} // namespace kivalo

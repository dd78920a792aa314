#pragma once

// One line graph of the main view (flight time, jump height or power), drawn into two
// off-screen layers of its own: the background layer holds the white plot area, its frame,
// the zero line, the grid, the axis labels and the title; the foreground layer holds only
// the polyline, one segment per jump. The view copies the background layer into its own
// background picture and the foreground layer into its foreground picture, and combines
// the two by bitwise AND, so the white of the foreground leaves the background visible.

#include <array>
#include <cstdint>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include "view_math/graph_math.h"

class QPainter;

namespace kivalo {

class CJumpGraph {
public:
    static constexpr int kPenCount = 8;
    static constexpr int kFramePen = 7; // frame and zero line
    static constexpr int kGridPen = 8;  // grid lines

    CJumpGraph();
    virtual ~CJumpGraph();
    CJumpGraph(const CJumpGraph&) = delete;
    CJumpGraph& operator=(const CJumpGraph&) = delete;

    // (Re)creates both layers at width x height for the graph at (left, top) of `target`;
    // the plot area is plotWidth x plotHeight at (60, 21) inside the layers. Leaves the
    // foreground white, the grid step 0, the zero line at half the plot height.
    bool Create(QImage* target, int32_t left, int32_t top, int32_t width, int32_t height,
                int32_t plotWidth, int32_t plotHeight);
    // Pen of the polyline, 1 to 8; false for any other number.
    bool SetFgColor(int32_t pen);
    // Repaints the whole background layer for the range: fill, plot area, frame, zero line,
    // grid. False when the grid's range is refused.
    bool DrawScale(float upper, float lower);
    // Grid lines of the range with pen 8; false when lower >= upper or GridStep <= 0.
    bool DrawGrid(float upper, float lower);
    // Axis labels and title on the background layer. Each erases its previous text first;
    // an empty text draws nothing and keeps the stored one.
    void SetYLabels(const QString& bottom, const QString& top, const QString& middle);
    void SetXLabels(const QString& left, const QString& right, const QString& centre);
    void SetTitle(const QString& title);
    // Clears the rightmost `width` pixels of the plot area of the foreground layer; false
    // when width exceeds the plot width.
    bool ClearPlot(int32_t width);
    // Draws one segment of the polyline for `value` against (upper, lower) in `slotCount`
    // slots, advancing `cursor` (the caller clears its First flag afterwards). False, with
    // nothing drawn, when lower > upper.
    bool Plot(double value, double upper, double lower, uint32_t slotCount, PlotCursor& cursor);
    // Copy a layer unchanged to (Left, Top) of the destination (the target by default).
    void DrawForeground(QImage* destination = nullptr) const;
    void DrawBackground(QImage* destination = nullptr) const;
    void DrawForeground(QPainter& destination) const;
    void DrawBackground(QPainter& destination) const;

    // Set directly by the view.
    int32_t ZeroLineY = 0; // below PlotTop; kNoZeroLine for none
    float GridStep = 0.0f; // 0 or less: no grid

    bool IsCreated() const { return Created; }
    int32_t GetLeft() const { return Left; }
    int32_t GetTop() const { return Top; }
    int32_t GetWidth() const { return Width; }
    int32_t GetHeight() const { return Height; }
    int32_t GetPlotLeft() const { return PlotLeft; }
    int32_t GetPlotTop() const { return PlotTop; }
    int32_t GetPlotWidth() const { return PlotWidth; }
    int32_t GetPlotHeight() const { return PlotHeight; }
    int32_t GetPenIndex() const { return PenIndex; }
    int32_t GetFontHeight() const { return FontHeight; }
    const QFont& LabelFont() const { return Font; }
    const QImage& Foreground() const { return ForegroundLayer; }
    const QImage& Background() const { return BackgroundLayer; }
    // The stored text of a label (the last non-empty text drawn there).
    QString LabelText(GraphLabel label) const;
    // The colour of pen 1 to 8.
    static QColor PenColor(int32_t pen);

private:
    enum LabelSlot { kXLeft, kXRight, kXCentre, kYBottom, kYTop, kYMiddle, kTitle, kLabelCount };

    void DrawLabel(LabelSlot slot, GraphLabel place, const QString& text);
    PlotArea Area() const;
    void DrawLayer(QPainter& destination, const QImage& layer) const;

    QImage* Target = nullptr;
    QImage ForegroundLayer;
    QImage BackgroundLayer;
    bool Created = false;
    // Nothing drawn on the layer since Create filled it white (its fills can be skipped).
    bool ForegroundBlank = false;
    bool BackgroundBlank = false;
    bool FrameOn = false;
    int32_t FontHeight = 11;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PlotLeft = 60;
    int32_t PlotTop = 21;
    int32_t PlotWidth = 0;
    int32_t PlotHeight = 0;
    std::array<double, kPenCount> LastValue{};
    int32_t PenIndex = 1;
    std::array<QString, kLabelCount> LabelTexts;
    std::array<QRect, kLabelCount> LabelAreas; // where each stored text was drawn
    QFont Font;
    bool FontMade = false;
};

} // namespace kivalo

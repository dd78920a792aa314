#pragma once

// Scale, grid, label and plotting arithmetic of the jump graphs, kept apart from the
// drawing so that every number can be checked without a surface.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kivalo {

// The plotting position of one graph, kept by the view: pixels from the plot's left edge
// to the end of the last segment, the fraction of a pixel carried from one segment's width
// to the next, and whether the next jump is the first of the plot.
struct PlotCursor {
    int32_t X = 0;
    double Carry = 0.0;
    bool First = true;
};

// ZeroLineY value that means "no zero line".
inline constexpr int32_t kNoZeroLine = -999;

// Truncates toward zero like a C cast, but never invokes undefined behaviour: NaN gives
// `fallback`, values beyond the 32-bit range are clamped to it.
int32_t SafeTrunc(double value, int32_t fallback = 0);

// Zero line of a plot of height `plotHeight` for the range (upper, lower): kNoZeroLine
// when the range lies wholly above or below zero; otherwise plotHeight * upper / (upper -
// lower) in floats, truncated, when it lies from 0 to plotHeight; otherwise (or when it is
// not a number) `current` unchanged.
int32_t ZeroLineFor(float upper, float lower, int32_t plotHeight, int32_t current);

struct LabelRange {
    float Upper = 0.0f;
    float Lower = 0.0f;
};

// Range a graph is labelled and gridded with: the jump-height graph (2) shows centimetres,
// so its metre scale is multiplied by 100 unless the range is manual (already in
// centimetres). Equal bounds are spread to upper + 1 and lower - 1.
LabelRange GraphLabelRange(int graph, uint8_t rangeType, float scaleUpper, float scaleLower);

struct PlotBounds {
    double Upper = 0.0;
    double Lower = 0.0;
};

// Bounds a graph plots its values against, in the metric's own unit: the manual
// jump-height scale holds centimetres and is divided by 100; every other scale is used as
// it is.
PlotBounds GraphPlotBounds(int graph, uint8_t rangeType, float scaleUpper, float scaleLower);

// Rows (y, relative to the layer) of the grid lines of the range (upper, lower) with
// `step` between lines: the non-zero multiples of the step strictly inside the range.
// Returns false when lower >= upper or step <= 0 (nothing to draw). The work is bounded:
// when the lines are denser than the plot's pixel rows every row between the first and the
// last line is returned once, and non-finite bounds give no lines.
bool GridLineRows(float upper, float lower, float step, int32_t plotTop, int32_t plotHeight,
                  std::vector<int32_t>& rows);

// One segment of a graph's polyline.
struct PlotSegment {
    bool Line = false; // something is drawn from (X0, Y0) to (X1, Y1)
    int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int32_t Step = 0;        // width of the segment in pixels
    double NewLastValue = 0; // the clipped value, starting point of the next segment
};

struct PlotArea {
    int32_t Left = 60;
    int32_t Top = 21;
    int32_t Width = 0;
    int32_t Height = 0;
};

// Computes the segment for `value` against (upper, lower) in `slotCount` equal slots across the
// plot, advancing `cursor` (its X and Carry; the caller clears First afterwards).
// `lastValue` is the previous vertex's clipped value (replaced by `value` when the cursor is
// at its first point). Returns false, changing nothing, when lower > upper. Values outside
// the range (and NaN, taken as the lower bound) are drawn at the edge of the range. A slot
// count of 0 is taken as 1.
bool ComputePlotSegment(double value, double upper, double lower, uint32_t slotCount,
                        const PlotArea& area, PlotCursor& cursor, double lastValue,
                        PlotSegment& segment);

// Number of bytes the text takes in the CP932 code page (the labels are placed by it):
// one for ASCII and half-width katakana, two for every other character. `utf8` is UTF-8.
int32_t Cp932Width(std::string_view utf8);

enum class GraphLabel { YBottom, YTop, YMiddle, XLeft, XRight, XCentre, Title };

struct LabelPoint {
    int32_t X = 0;
    int32_t Y = 0;
};

// Top-left corner of a label of `bytes` CP932 bytes, with the label font `fontHeight`
// pixels high; a character is taken to be fontHeight / 2 wide. Computed in floats and
// truncated.
LabelPoint GraphLabelOrigin(GraphLabel label, int32_t bytes, int32_t fontHeight,
                            const PlotArea& area);

} // namespace kivalo

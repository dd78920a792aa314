/*
 * Turns a jump graph's scale, grid step, plotted values and label texts into pixel positions
 * without any drawing surface. A graph's scale goes through GraphLabelRange for its labels and
 * grid, and through GraphPlotBounds for the values it plots; for the jump-height graph the two
 * differ by a factor of 100. ComputePlotSegment is called once per value and keeps its horizontal
 * position in a PlotCursor that the caller owns and passes back each time. Pixel coordinates from
 * floating point go through SafeTrunc, so NaN and huge numbers never reach a plain cast.
 */
#include "view_math/graph_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivalo {

int32_t SafeTrunc(double value, int32_t fallback) {
    if (std::isnan(value)) {
        return fallback;
    }
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    // Both limits are exact in a double, so every value strictly between them truncates with a
    // defined cast: 3e9 gives INT32_MAX, and -2.7 gives -2.
    if (value <= kMin) {
        return std::numeric_limits<int32_t>::min();
    }
    if (value >= kMax) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

int32_t ZeroLineFor(float upper, float lower, int32_t plotHeight, int32_t current) {
    // A range that touches zero (lower <= 0 <= upper) gets a line; a range wholly on one side does
    // not.
    if (lower > 0.0f || upper < 0.0f) {
        return kNoZeroLine;
    }
    // Zero's row from the top is the share of the range above zero: upper 2, lower -1 and
    // plotHeight 90 give 90 * 2 / 3 = 60.
    const float z = static_cast<float>(plotHeight) * upper / (upper - lower);
    // Only upper == lower == 0 reaches here as 0 / 0, which is NaN, so the previous line is kept.
    if (!std::isfinite(z)) {
        return current;
    }
    const int32_t y = SafeTrunc(z, current);
    if (y >= 0 && y <= plotHeight) {
        return y;
    }
    return current;
}

LabelRange GraphLabelRange(int graph, uint8_t rangeType, float scaleUpper, float scaleLower) {
    LabelRange r{scaleUpper, scaleLower};
    // Only the automatic jump-height scale is in metres here: 0.6 is labelled 60.
    if (graph == 2 && rangeType != 3) {
        r.Upper = scaleUpper * 100.0f;
        r.Lower = scaleLower * 100.0f;
    }
    // Keeps later divisions by upper - lower away from zero: 50 and 50 become 51 and 49.
    if (r.Upper == r.Lower) {
        r.Upper += 1.0f;
        r.Lower -= 1.0f;
    }
    return r;
}

PlotBounds GraphPlotBounds(int graph, uint8_t rangeType, float scaleUpper, float scaleLower) {
    PlotBounds b{scaleUpper, scaleLower};
    // The manual jump-height scale is typed in centimetres while the values are metres: 60 becomes
    // 0.6.
    if (graph == 2 && rangeType == 3) {
        b.Upper = static_cast<double>(scaleUpper) / 100.0;
        b.Lower = static_cast<double>(scaleLower) / 100.0;
    }
    return b;
}

namespace {

int32_t GridRow(float v, float upper, float lower, int32_t plotTop, int32_t plotHeight) {
    // v == upper gives plotTop and v == lower gives plotTop + plotHeight - 1. With upper 10, lower
    // 0 and plotHeight 101, v = 5 gives plotTop + 50.
    const float f = (1.0f - (v - lower) / (upper - lower)) * static_cast<float>(plotHeight - 1);
    return plotTop + SafeTrunc(f);
}

} // namespace

namespace {

// Range [first, last] of the multiples k (k >= 1) of one side of the grid, widened by a
// little against rounding; the exact test of each k is made by the caller.
struct SideRange {
    double First = 1.0;
    double Last = 0.0; // empty when Last < First
};

} // namespace

bool GridLineRows(float upper, float lower, float step, int32_t plotTop, int32_t plotHeight,
                  std::vector<int32_t>& rows) {
    rows.clear();
    // The tests are written as negations so that a NaN bound or step also returns false.
    if (!(lower < upper) || !(step > 0.0f)) {
        return false;
    }
    // Infinite bounds or step would give unbounded multiples, so they yield an empty list while
    // still returning true.
    if (!std::isfinite(upper) || !std::isfinite(lower) || !std::isfinite(step) || plotHeight < 1) {
        return true;
    }
    const double u = upper;
    const double l = lower;
    const double s = step;
    // Negative side: v = -k * step for k = 1, 2, ... while v > lower, drawn when v <= upper
    // (only upper < 0 can exclude any). Positive side: v = k * step while v < upper, drawn
    // when v >= lower (only lower > 0 can exclude any). Both sides when the range holds 0.
    SideRange neg;
    SideRange pos;
    const bool useNeg = upper < 0.0f || !(lower > 0.0f);
    const bool usePos = lower > 0.0f || !(upper < 0.0f);
    if (useNeg && l < 0.0) {
        // When the range is wholly below zero, k starts at most one before the first line inside
        // it. Upper -2.5, lower -10 and step 1 give k from 1 to 11, and the loop below keeps 3 to
        // 9.
        neg.First = upper < 0.0f ? std::max(1.0, std::floor(-u / s) - 1.0) : 1.0;
        neg.Last = std::ceil(-l / s) + 1.0;
    }
    if (usePos && u > 0.0) {
        pos.First = lower > 0.0f ? std::max(1.0, std::floor(l / s) - 1.0) : 1.0;
        pos.Last = std::ceil(u / s) + 1.0;
    }
    const double count =
        std::max(0.0, neg.Last - neg.First + 1.0) + std::max(0.0, pos.Last - pos.First + 1.0);
    // The +8 allows for the widened ends. For the range -1 to 1 with step 0.001 and plotHeight
    // 100, there are about 2000 candidates, so the 100 rows from GridRow(upper) to GridRow(lower)
    // are returned instead.
    if (count > static_cast<double>(plotHeight) + 8.0) {
        // Denser than the plot's pixel rows: every row between the outermost lines.
        const int32_t first = GridRow(upper, upper, lower, plotTop, plotHeight);
        const int32_t last = GridRow(lower, upper, lower, plotTop, plotHeight);
        for (int32_t y = first; y <= last; ++y) {
            rows.push_back(y);
        }
        return true;
    }
    // Counted loops: far from zero adding 1 to k may no longer change it.
    const auto negCount = static_cast<int64_t>(std::max(0.0, neg.Last - neg.First + 1.0));
    for (int64_t i = 0; i < negCount; ++i) {
        const double k = neg.First + static_cast<double>(i);
        const float v = -static_cast<float>(k) * step;
        // This is the exact test of each widened k, made in float like the bounds: strictly above
        // lower, at most upper when the range is wholly negative, and never the zero line.
        if (v > lower && (!(upper < 0.0f) || v <= upper) && v != 0.0f) {
            rows.push_back(GridRow(v, upper, lower, plotTop, plotHeight));
        }
    }
    const auto posCount = static_cast<int64_t>(std::max(0.0, pos.Last - pos.First + 1.0));
    for (int64_t i = 0; i < posCount; ++i) {
        const double k = pos.First + static_cast<double>(i);
        const float v = static_cast<float>(k) * step;
        if (v < upper && (!(lower > 0.0f) || v >= lower) && v != 0.0f) {
            rows.push_back(GridRow(v, upper, lower, plotTop, plotHeight));
        }
    }
    return true;
}

namespace {

// Offset of a value from the bottom of the plot, 0 to h.
int32_t PlotOffset(double v, double upper, double lower, int32_t h) {
    // NaN and values below the range sit on the bottom edge, and values above it sit on the top
    // edge.
    if (std::isnan(v) || v < lower) {
        return 0;
    }
    if (v > upper) {
        return h;
    }
    // For example, 0.5 in 0 to 1 with h 97 gives 48.5, truncated to 48; the clamp keeps the result
    // within 0 to h.
    const int32_t q = SafeTrunc((v - lower) * h / (upper - lower), 0);
    return q < 0 ? 0 : (q > h ? h : q);
}

} // namespace

bool ComputePlotSegment(double value, double upper, double lower, uint32_t slotCount,
                        const PlotArea& area, PlotCursor& cursor, double lastValue,
                        PlotSegment& segment) {
    segment = PlotSegment{};
    if (lower > upper) {
        return false;
    }
    // Spreads equal bounds so that PlotOffset never divides by zero.
    if (upper == lower) {
        upper += 1.0;
        lower -= 1.0;
    }
    const uint32_t s = slotCount == 0 ? 1 : slotCount;
    const int32_t span = area.Width > 1 ? area.Width - 1 : 0;
    // Each slot is floor(span / slots) pixels wide, and the lost fraction builds up in Carry until
    // it exceeds 1 and adds a pixel. Width 102 with 2 slots gives step 50 and Carry 0.5, 1.0, then
    // 1.5, so the third segment is 51 wide.
    int32_t step = static_cast<int32_t>(static_cast<uint32_t>(span) / s);
    cursor.Carry += static_cast<double>(span) / static_cast<double>(s) - step;
    if (cursor.Carry > 1.0) {
        cursor.Carry -= 1.0;
        step += 1;
    }
    // The segment starts one pixel right of the cursor's position before the cursor is advanced.
    const int32_t x0 = area.Left + cursor.X + 1;
    cursor.X += step;
    // The first point has no predecessor, so its segment starts flat at its own value.
    if (cursor.First) {
        lastValue = value;
    }
    // Offsets count upward from the bottom: with Top 21 and Height 100, offset 0 maps to row 120
    // and offset h (97) maps to row 23.
    const int32_t h = area.Height - 3;
    const int32_t p = PlotOffset(lastValue, upper, lower, h);
    double c;
    // The value is clipped the way PlotOffset places it; NewLastValue carries this clipped value
    // into the next call.
    if (std::isnan(value) || value < lower) {
        c = lower;
    } else {
        c = value < upper ? value : upper;
    }
    const int32_t q = PlotOffset(c, upper, lower, h);
    segment.Step = step;
    segment.X0 = x0;
    segment.Y0 = area.Top + 2 + h - p;
    segment.Y1 = area.Top + 2 + h - q;
    if (step > 0) {
        segment.Line = true;
        segment.X1 = x0 + step;
    } else {
        // A zero-width segment is drawn only as a vertical line, and only when the two rows
        // differ.
        segment.Line = p != q;
        segment.X1 = x0;
    }
    segment.NewLastValue = c;
    return true;
}

int32_t Cp932Width(std::string_view utf8) {
    int32_t bytes = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = b;
        size_t len = 1;
        // The length comes from the lead byte. A lone continuation byte, or a sequence cut short
        // by the end of the text, is taken as one byte of 0x80 or above and counts as two.
        if (b >= 0xF0) {
            len = 4;
        } else if (b >= 0xE0) {
            len = 3;
        } else if (b >= 0xC0) {
            len = 2;
        }
        if (len > 1 && i + len <= utf8.size()) {
            // The mask keeps the lead byte's payload bits (0x1F, 0x0F or 0x07), and each following
            // byte adds 6 bits: C3 A9 gives 0xE9, which counts as 2.
            cp = b & (0x3F >> (len - 1));
            for (size_t k = 1; k < len; ++k) {
                cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            }
        } else {
            len = 1;
        }
        i += len;
        bytes += (cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F)) ? 1 : 2;
    }
    return bytes;
}

LabelPoint GraphLabelOrigin(GraphLabel label, int32_t bytes, int32_t fontHeight,
                            const PlotArea& area) {
    const float n = static_cast<float>(bytes);
    const float fh = static_cast<float>(fontHeight);
    const float left = static_cast<float>(area.Left);
    const float top = static_cast<float>(area.Top);
    const float w = static_cast<float>(area.Width);
    const float h = static_cast<float>(area.Height);
    float x = 0.0f;
    float y = 0.0f;
    switch (label) {
    case GraphLabel::YBottom:
        // Y labels end just left of the plot, with a 5% margin on their width. 4 bytes at font
        // height 12 with Left 60 give 60 - 25.2 = 34.8, truncated to 34.
        x = left - n * fh * 0.5f * 1.05f;
        y = top + h - fh;
        break;
    case GraphLabel::YTop:
        x = left - n * fh * 0.5f * 1.05f;
        y = top;
        break;
    case GraphLabel::YMiddle:
        x = left - n * fh * 0.5f * 1.02f;
        y = top + h * 0.5f - fh * 0.5f;
        break;
    case GraphLabel::XLeft:
        x = left;
        y = top + h + 3.0f;
        break;
    case GraphLabel::XRight:
        x = left + w - n * fh * 0.5f;
        y = top + h + 3.0f;
        break;
    case GraphLabel::XCentre:
        // A label of n bytes is n * fh / 2 wide, so subtracting n * fh / 4 centres it on the plot.
        x = left + w * 0.5f - n * fh * 0.25f;
        y = top + h + 3.0f;
        break;
    case GraphLabel::Title:
        x = left + w * 0.5f - n * fh * 0.25f;
        y = top - fh;
        break;
    }
    // Negative positions truncate toward zero, so -3.7 gives -3.
    return LabelPoint{SafeTrunc(x), SafeTrunc(y)};
}

} // namespace kivalo

#include "view_math/graph_math.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kivalo {
namespace {

TEST(GraphMath, ZeroLine) {
    struct Case {
        float upper, lower;
        int32_t expected;
    };
    const Case cases[] = {
        {0.8f, 0.2f, kNoZeroLine}, // wholly above zero
        {-0.2f, -0.8f, kNoZeroLine},
        {1.0f, -1.0f, 39}, // 79 * 1 / 2 = 39.5
        {450.0f, -250.0f, 50},
        {1.0f, 0.0f, 79}, // zero on the bottom edge
        {0.0f, -1.0f, 0}, // zero on the top edge
        {0.0f, 0.0f, 17}, // 0/0 keeps the current value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upper);
        EXPECT_EQ(ZeroLineFor(c.upper, c.lower, 79, 17), c.expected);
    }
}

TEST(GraphMath, LabelAndPlotRanges) {
    // Auto-scaled height scale in metres is labelled in centimetres.
    LabelRange r = GraphLabelRange(2, 1, 0.35f, 0.25f);
    EXPECT_FLOAT_EQ(r.Upper, 35.0f);
    EXPECT_FLOAT_EQ(r.Lower, 25.0f);
    // A manual height range is already in centimetres, and is plotted in metres.
    r = GraphLabelRange(2, 3, 60.0f, 20.0f);
    EXPECT_FLOAT_EQ(r.Upper, 60.0f);
    EXPECT_FLOAT_EQ(r.Lower, 20.0f);
    PlotBounds b = GraphPlotBounds(2, 3, 60.0f, 20.0f);
    EXPECT_DOUBLE_EQ(b.Upper, 0.6);
    EXPECT_DOUBLE_EQ(b.Lower, 0.2);
    b = GraphPlotBounds(2, 1, 0.35f, 0.25f);
    EXPECT_DOUBLE_EQ(b.Upper, static_cast<double>(0.35f));
    // Equal bounds are spread by one; other graphs keep their unit.
    r = GraphLabelRange(1, 1, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(r.Upper, 1.5f);
    EXPECT_FLOAT_EQ(r.Lower, -0.5f);
    r = GraphLabelRange(3, 1, 900.0f, 700.0f);
    EXPECT_FLOAT_EQ(r.Upper, 900.0f);
    b = GraphPlotBounds(3, 3, 900.0f, 700.0f);
    EXPECT_DOUBLE_EQ(b.Upper, 900.0);
}

std::vector<int32_t> Rows(float upper, float lower, float step, int32_t plotHeight = 79) {
    std::vector<int32_t> rows;
    EXPECT_TRUE(GridLineRows(upper, lower, step, 21, plotHeight, rows));
    return rows;
}

TEST(GraphMath, GridLinesOfTheRange) {
    // Power range -250..450 W: lines at -100, -200, 100, 200, 300, 400, none at 0.
    EXPECT_EQ(Rows(450.0f, -250.0f, 100.0f), (std::vector<int32_t>{82, 93, 60, 48, 37, 26}));
    // No multiple of 1 strictly inside 0.2..0.8 or -1..1.
    EXPECT_TRUE(Rows(0.8f, 0.2f, 1.0f).empty());
    EXPECT_TRUE(Rows(1.0f, -1.0f, 1.0f).empty());
    // Wholly below zero: -1 (the upper bound itself) down to -4, not -5.
    EXPECT_EQ(Rows(-1.0f, -5.0f, 1.0f).size(), 4u);
    EXPECT_EQ(Rows(-1.0f, -5.0f, 1.0f).front(), 21);
    // Wholly above zero: 2 (the lower bound itself) up to 4, not 5.
    EXPECT_EQ(Rows(5.0f, 2.0f, 1.0f).size(), 3u);

    std::vector<int32_t> rows;
    EXPECT_FALSE(GridLineRows(1.0f, 1.0f, 1.0f, 21, 79, rows));
    EXPECT_FALSE(GridLineRows(1.0f, 2.0f, 1.0f, 21, 79, rows));
    EXPECT_FALSE(GridLineRows(1.0f, 0.0f, 0.0f, 21, 79, rows));
    EXPECT_FALSE(GridLineRows(1.0f, 0.0f, std::nanf(""), 21, 79, rows));
}

TEST(GraphMath, GridWorkIsBoundedForHugeRanges) {
    // Far more lines than pixel rows: each row of the plot once.
    std::vector<int32_t> rows = Rows(1e6f, -1e6f, 1.0f);
    ASSERT_EQ(rows.size(), 79u);
    EXPECT_EQ(rows.front(), 21);
    EXPECT_EQ(rows.back(), 99);
    // Steps that no longer change the float value, and ranges at the float limits.
    EXPECT_LE(Rows(1e10f + 4096.0f, 1e10f, 1.0f, 20000).size(), 20000u + 16u);
    EXPECT_EQ(
        Rows(std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1e-30f).size(),
        79u);
    EXPECT_TRUE(Rows(std::numeric_limits<float>::infinity(), 0.0f, 1.0f).empty());
}

TEST(GraphMath, CarryOfEightSlotsOnPlotWidth883) {
    PlotArea area{60, 21, 883, 79};
    PlotCursor cursor;
    std::vector<int32_t> steps;
    std::vector<int32_t> starts;
    for (int jump = 1; jump <= 8; ++jump) {
        PlotSegment seg;
        ASSERT_TRUE(ComputePlotSegment(0.5, 1.0, 0.0, 8, area, cursor, 0.5, seg));
        cursor.First = false;
        steps.push_back(seg.Step);
        starts.push_back(seg.X0);
        if (jump == 4) {
            EXPECT_DOUBLE_EQ(cursor.Carry, 1.0); // exactly 1: no effect yet
        }
    }
    EXPECT_EQ(steps, (std::vector<int32_t>{110, 110, 110, 110, 111, 110, 110, 110}));
    EXPECT_EQ(starts.front(), 61);
    EXPECT_EQ(starts[5], 61 + 551);
    EXPECT_EQ(cursor.X, 881);
}

TEST(GraphMath, SegmentValuesAndClipping) {
    const PlotArea area{60, 21, 881, 79}; // H = 76, bottom row y = 99, top row y = 23
    struct Case {
        double last, value;
        bool first;
        int32_t y0, y1;
        double newLast;
    };
    const Case cases[] = {
        {0.0, 0.5, true, 61, 61, 0.5},    // first jump: flat at its own value
        {0.5, 0.25, false, 61, 80, 0.25}, // from the previous value to this one
        {0.5, 3.0, false, 61, 23, 1.0},   // above the range: top edge, clipped last value
        {1.0, -2.0, false, 23, 99, 0.0},  // below the range: bottom edge
        {0.0, 2.0, true, 23, 23, 1.0},    // first above the range: flat on the top edge
        {0.5, std::nan(""), false, 61, 99, 0.0},
        {0.5, std::numeric_limits<double>::infinity(), false, 61, 23, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        PlotCursor cursor;
        cursor.First = c.first;
        PlotSegment seg;
        ASSERT_TRUE(ComputePlotSegment(c.value, 1.0, 0.0, 10, area, cursor, c.last, seg));
        EXPECT_TRUE(seg.Line);
        EXPECT_EQ(seg.X0, 61);
        EXPECT_EQ(seg.X1, 61 + 88);
        EXPECT_EQ(seg.Y0, c.y0);
        EXPECT_EQ(seg.Y1, c.y1);
        EXPECT_DOUBLE_EQ(seg.NewLastValue, c.newLast);
    }
}

TEST(GraphMath, SegmentRangeRules) {
    const PlotArea area{60, 21, 881, 79};
    PlotCursor cursor;
    PlotSegment seg;
    // Lower above upper: refused, the cursor does not move.
    EXPECT_FALSE(ComputePlotSegment(0.5, 0.0, 1.0, 10, area, cursor, 0.0, seg));
    EXPECT_EQ(cursor.X, 0);
    // Equal bounds are spread by one: the value sits in the middle.
    ASSERT_TRUE(ComputePlotSegment(0.5, 0.5, 0.5, 10, area, cursor, 0.0, seg));
    EXPECT_EQ(seg.Y0, 61);
    EXPECT_EQ(seg.Y1, 61);
    // Zero slots are taken as one; more slots than pixels give vertical steps only.
    cursor = PlotCursor{};
    ASSERT_TRUE(ComputePlotSegment(0.5, 1.0, 0.0, 0, area, cursor, 0.0, seg));
    EXPECT_EQ(seg.Step, 880);
    cursor = PlotCursor{};
    cursor.First = false;
    ASSERT_TRUE(ComputePlotSegment(1.0, 1.0, 0.0, 5000, area, cursor, 0.0, seg));
    EXPECT_EQ(seg.Step, 0);
    EXPECT_TRUE(seg.Line);
    EXPECT_EQ(seg.X0, seg.X1);
    EXPECT_EQ(seg.Y0, 99);
    EXPECT_EQ(seg.Y1, 23);
    ASSERT_TRUE(ComputePlotSegment(1.0, 1.0, 0.0, 5000, area, cursor, 1.0, seg));
    EXPECT_FALSE(seg.Line); // no width and no change: nothing to draw
}

TEST(GraphMath, LabelPlacement) {
    EXPECT_EQ(Cp932Width("20.000 "), 7);
    EXPECT_EQ(Cp932Width("滞空時間"), 8);
    EXPECT_EQ(Cp932Width("10 (回)"), 7);
    EXPECT_EQ(Cp932Width("ｱｲ"), 2);

    const PlotArea area{60, 21, 880, 79};
    struct Case {
        GraphLabel label;
        int32_t bytes, x, y;
    };
    const Case cases[] = {
        {GraphLabel::YBottom, 7, 19, 89}, // 60 - 7 * 11 * 0.5 * 1.05
        {GraphLabel::YTop, 7, 19, 21},
        {GraphLabel::YMiddle, 4, 37, 55}, // 60 - 4 * 5.5 * 1.02; 21 + 39.5 - 5.5
        {GraphLabel::XLeft, 1, 60, 103},
        {GraphLabel::XRight, 7, 901, 103}, // 940 - 38.5
        {GraphLabel::XCentre, 2, 494, 103},
        {GraphLabel::Title, 6, 483, 10}, // 500 - 16.5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.label));
        const LabelPoint p = GraphLabelOrigin(c.label, c.bytes, 11, area);
        EXPECT_EQ(p.X, c.x);
        EXPECT_EQ(p.Y, c.y);
    }
}

TEST(GraphMath, SafeTrunc) {
    EXPECT_EQ(SafeTrunc(2.9), 2);
    EXPECT_EQ(SafeTrunc(-2.9), -2);
    EXPECT_EQ(SafeTrunc(std::nan(""), 7), 7);
    EXPECT_EQ(SafeTrunc(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(SafeTrunc(-1e300), std::numeric_limits<int32_t>::min());
}

} // namespace
} // namespace kivalo

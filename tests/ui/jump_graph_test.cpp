#include "ui/jump_graph.h"

#include <set>

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include "ui/view_fonts.h"

namespace kivalo {
namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kGreen = 0xFF00E100; // pen 7, frame and zero line
constexpr QRgb kGrey = 0xFFE3E3E3;  // pen 8, grid

// A graph like the view's flight-time graph in a 1000 x 700 client: 1000 x 105 layers,
// plot area 880 x 79 at (60, 21).
struct GraphFixture : ::testing::Test {
    QImage target{1000, 700, QImage::Format_RGB32};
    CJumpGraph graph;

    void SetUp() override {
        target.fill(Qt::white);
        ASSERT_TRUE(graph.Create(&target, 0, 30, 1000, 105, 880, 79));
    }

    // Rows of the plot interior (x = 300) that hold `colour` on the background layer.
    std::set<int> RowsWith(QRgb colour, int x = 300) const {
        std::set<int> rows;
        for (int y = 0; y < graph.Background().height(); ++y) {
            if (graph.Background().pixel(x, y) == colour) {
                rows.insert(y);
            }
        }
        return rows;
    }

    static int DarkPixels(const QImage& img, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (qGray(img.pixel(x, y)) < 128) {
                    ++n;
                }
            }
        }
        return n;
    }
};

TEST_F(GraphFixture, CreateGivesWhiteLayersAndDefaults) {
    EXPECT_EQ(graph.Foreground().size(), QSize(1000, 105));
    EXPECT_EQ(graph.Background().size(), QSize(1000, 105));
    EXPECT_EQ(graph.ZeroLineY, 39);
    EXPECT_EQ(graph.GridStep, 0.0f);
    EXPECT_EQ(graph.GetPlotLeft(), 60);
    EXPECT_EQ(graph.GetPlotTop(), 21);
    EXPECT_EQ(graph.Foreground().pixel(500, 50), kWhite);
    // Re-creating replaces the layers at the new size.
    ASSERT_TRUE(graph.Create(&target, 0, 135, 800, 125, 680, 99));
    EXPECT_EQ(graph.Foreground().size(), QSize(800, 125));
    EXPECT_EQ(graph.ZeroLineY, 49);

    EXPECT_FALSE(graph.SetFgColor(0));
    EXPECT_FALSE(graph.SetFgColor(9));
    EXPECT_TRUE(graph.SetFgColor(8));
    EXPECT_EQ(graph.GetPenIndex(), 8);
    EXPECT_EQ(CJumpGraph::PenColor(2), QColor(225, 0, 0));
    EXPECT_EQ(CJumpGraph::PenColor(3), QColor(0, 255, 255));
}

TEST_F(GraphFixture, LabelFontIsAJapaneseGothicWithAnElevenPixelCell) {
    const QFont& font = graph.LabelFont();
    const QFontMetrics m(font);
    EXPECT_EQ(m.ascent() + m.descent(), 11);
    EXPECT_TRUE(m.inFont(QChar(0x6EDE))); // 滞
    EXPECT_TRUE(m.inFont(QChar(0x30D1))); // パ
    EXPECT_EQ(font.weight(), QFont::Normal);
}

TEST_F(GraphFixture, FrameAndZeroLineOfASymmetricRange) {
    graph.ZeroLineY = ZeroLineFor(1.0f, -1.0f, 79, graph.ZeroLineY);
    graph.GridStep = 1.0f;
    ASSERT_TRUE(graph.DrawScale(1.0f, -1.0f));
    // Frame rows 21 and 100, zero line at 21 + 39; no grid line inside -1..1.
    EXPECT_EQ(RowsWith(kGreen), (std::set<int>{21, 60, 100}));
    EXPECT_TRUE(RowsWith(kGrey).empty());
    // Frame columns 59 and 940.
    EXPECT_EQ(graph.Background().pixel(59, 50), kGreen);
    EXPECT_EQ(graph.Background().pixel(940, 50), kGreen);
    EXPECT_EQ(graph.Background().pixel(60, 50), kWhite);
    EXPECT_EQ(graph.Background().pixel(941, 50), kWhite);
}

TEST_F(GraphFixture, NoZeroLineAndNoGridAboveZero) {
    graph.ZeroLineY = ZeroLineFor(0.8f, 0.2f, 79, graph.ZeroLineY);
    graph.GridStep = 1.0f;
    ASSERT_TRUE(graph.DrawScale(0.8f, 0.2f));
    EXPECT_EQ(RowsWith(kGreen), (std::set<int>{21, 100}));
    EXPECT_TRUE(RowsWith(kGrey).empty());
}

TEST_F(GraphFixture, PowerGridEveryHundredWatts) {
    graph.ZeroLineY = ZeroLineFor(450.0f, -250.0f, 79, graph.ZeroLineY);
    graph.GridStep = 100.0f;
    ASSERT_TRUE(graph.DrawScale(450.0f, -250.0f));
    EXPECT_EQ(RowsWith(kGrey), (std::set<int>{26, 37, 48, 60, 82, 93}));
    EXPECT_EQ(RowsWith(kGreen), (std::set<int>{21, 71, 100}));
    // A refused range fails the scale but still paints the frame.
    EXPECT_FALSE(graph.DrawScale(1.0f, 1.0f));
    EXPECT_EQ(RowsWith(kGreen).count(21), 1u);
}

TEST_F(GraphFixture, HugeManualRangeIsDrawnInBoundedTime) {
    graph.GridStep = 1.0f;
    ASSERT_TRUE(graph.DrawScale(3.0e38f, -3.0e38f));
    // Every interior row is grid, except where the zero line and frame stand.
    EXPECT_GE(RowsWith(kGrey).size(), 70u);
}

TEST_F(GraphFixture, EightSlotsOnPlotWidth883CarryIntoTheFifthSegment) {
    ASSERT_TRUE(graph.Create(&target, 0, 30, 1003, 105, 883, 79));
    PlotCursor cursor;
    // 0, 1, 0, 1, ... against 0..1: the vertices alternate between the bottom row
    // (21 + 2 + 76 = 99) and the top row (23).
    for (int jump = 1; jump <= 8; ++jump) {
        ASSERT_TRUE(graph.Plot(jump % 2 == 1 ? 0.0 : 1.0, 1.0, 0.0, 8, cursor));
        cursor.First = false;
    }
    const QImage& fg = graph.Foreground();
    // Vertices at 61 + 110 * k, the fifth segment 111 wide: 501 -> 612.
    const int top[] = {281, 501, 722, 942};
    const int bottom[] = {171, 391, 612, 832};
    for (int x : top) {
        EXPECT_EQ(fg.pixel(x, 23), kBlack) << x;
    }
    for (int x : bottom) {
        EXPECT_EQ(fg.pixel(x, 99), kBlack) << x;
    }
    // The first jump is a flat segment at its own value.
    EXPECT_EQ(fg.pixel(61, 99), kBlack);
    EXPECT_EQ(fg.pixel(120, 99), kBlack);
    // Nothing beyond the last vertex or outside the plot rows.
    for (int x = 943; x < fg.width(); ++x) {
        for (int y = 0; y < fg.height(); ++y) {
            ASSERT_EQ(fg.pixel(x, y), kWhite) << x << "," << y;
        }
    }
    for (int x = 0; x < fg.width(); ++x) {
        ASSERT_EQ(fg.pixel(x, 22), kWhite) << x;
        ASSERT_EQ(fg.pixel(x, 100), kWhite) << x;
    }
}

TEST_F(GraphFixture, ValuesOutsideTheRangeAreDrawnOnItsEdges) {
    ASSERT_TRUE(graph.SetFgColor(2));
    PlotCursor cursor;
    ASSERT_TRUE(graph.Plot(5.0, 1.0, 0.0, 4, cursor)); // above: flat on the top edge
    cursor.First = false;
    ASSERT_TRUE(graph.Plot(5.0, 1.0, 0.0, 4, cursor)); // starts from the clipped value
    cursor.First = false;
    ASSERT_TRUE(graph.Plot(-5.0, 1.0, 0.0, 4, cursor)); // below: down to the bottom edge
    const QImage& fg = graph.Foreground();
    const QRgb red = 0xFFE10000;
    EXPECT_EQ(fg.pixel(61, 23), red);
    EXPECT_EQ(fg.pixel(61 + 219, 23), red);
    // 879 / 4 = 219.75: the carry passes 1 in the second and third segments (220 each).
    EXPECT_EQ(fg.pixel(61 + 219 + 220, 23), red);
    EXPECT_EQ(fg.pixel(61 + 219 + 220 + 220, 99), red);
    for (int x = 0; x < fg.width(); ++x) {
        ASSERT_EQ(fg.pixel(x, 22), kWhite);
        ASSERT_EQ(fg.pixel(x, 100), kWhite);
    }
    // A range whose lower bound exceeds the upper draws nothing.
    const QImage before = graph.Foreground();
    EXPECT_FALSE(graph.Plot(0.5, 0.0, 1.0, 4, cursor));
    EXPECT_EQ(graph.Foreground(), before);

    // ClearPlot blanks the plot area; a width beyond the plot is refused.
    EXPECT_FALSE(graph.ClearPlot(881));
    EXPECT_TRUE(graph.ClearPlot(880));
    EXPECT_EQ(DarkPixels(graph.Foreground(), graph.Foreground().rect()), 0);
    EXPECT_EQ(graph.Foreground().pixel(61, 23), kWhite);
}

TEST_F(GraphFixture, LabelsEraseTheirPreviousText) {
    ASSERT_TRUE(graph.DrawScale(1.0f, -1.0f));
    graph.SetYLabels("-12345.000 ", "60.000 ", "");
    graph.SetTitle("跳躍高");
    graph.SetXLabels("0", "10 (回)", "");
    const QImage& bg = graph.Background();
    // Bottom label of 11 bytes starts 60 - 11 * 5.775 = -3.5 -> x -3, y 21 + 79 - 11.
    EXPECT_GT(DarkPixels(bg, QRect(0, 89, 20, 11)), 5);
    // Title around x 60 + 440 - 16.5, above the plot.
    EXPECT_GT(DarkPixels(bg, QRect(480, 10, 40, 11)), 10);
    EXPECT_GT(DarkPixels(bg, QRect(900, 103, 40, 11)), 5);
    // A shorter text erases the longer one before it is drawn (x 60 - 7 * 5.775 = 19).
    graph.SetYLabels("20.000 ", "", "");
    EXPECT_EQ(DarkPixels(bg, QRect(0, 89, 18, 11)), 0);
    EXPECT_GT(DarkPixels(bg, QRect(19, 89, 40, 11)), 5);
    // An empty text keeps what is there.
    EXPECT_GT(DarkPixels(bg, QRect(19, 21, 40, 11)), 5);
    // Labels never reach into the plot's white interior.
    EXPECT_EQ(DarkPixels(bg, QRect(60, 22, 880, 38)), 0); // above the zero line
}

TEST_F(GraphFixture, LayersAreCopiedUnchangedToTheirPlace) {
    graph.GridStep = 1.0f;
    ASSERT_TRUE(graph.DrawScale(1.0f, -1.0f));
    PlotCursor cursor;
    ASSERT_TRUE(graph.Plot(0.5, 1.0, -1.0, 2, cursor));
    graph.DrawBackground();
    EXPECT_EQ(target.pixel(59, 30 + 50), kGreen);
    EXPECT_EQ(target.copy(0, 30, 1000, 105), graph.Background());
    QImage other(1000, 700, QImage::Format_RGB32);
    other.fill(Qt::red);
    graph.DrawForeground(&other);
    EXPECT_EQ(other.copy(0, 30, 1000, 105), graph.Foreground());
    EXPECT_EQ(other.pixel(0, 29), 0xFFFF0000);
}

} // namespace
} // namespace kivalo

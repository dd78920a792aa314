/*
 * Tests for MeasurementSettings and the graph scale rule. A default-constructed record is all
 * zeros, false and empty texts. NewFileSettings gives the values for a new file. KeyAbsentSettings
 * turns a previous record into one holding the fallback values and keeps some of the previous
 * fields. ApplyGraphScaleRules sets each graph's scale bounds from its range type, for graphs 1 up
 * to GraphCount. ApplyGraphScaleRule does the same for one 1-based graph number.
 */
#include "measure/measurement_settings.h"

#include <gtest/gtest.h>

namespace kivalo {
namespace {

TEST(MeasurementSettingsTest, FreshRecordHoldsZerosFalseAndEmptyTexts) {
    const MeasurementSettings s;
    EXPECT_EQ(s.PortNumber, 0);
    EXPECT_EQ(s.BaudRate, 0u);
    EXPECT_EQ(s.SubjectWeightKg, 0.0f);
    EXPECT_FALSE(s.ShowCurrentValue);
    EXPECT_FALSE(s.ShowAllHeights);
    EXPECT_FALSE(s.ShowStatistics);
    EXPECT_TRUE(s.SubjectName.empty());
    EXPECT_TRUE(s.FontName.empty());
    for (uint8_t e : s.EdgeMode) {
        EXPECT_EQ(e, 0);
    }
}

TEST(MeasurementSettingsTest, NewFileValues) {
    const MeasurementSettings s = NewFileSettings();
    EXPECT_EQ(s.PortNumber, 1);
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_EQ(s.DataBits, 8);
    EXPECT_EQ(s.SubjectNumber, 1u);
    EXPECT_EQ(s.SubjectName, "");
    EXPECT_EQ(s.SubjectWeightKg, 50.0f);
    EXPECT_EQ(s.TrialNumber, 1u);
    EXPECT_EQ(s.CaptureCount, 3);
    for (uint8_t e : s.EdgeMode) {
        EXPECT_EQ(e, 1);
    }
    EXPECT_EQ(s.JumpCount, 10u);
    EXPECT_EQ(s.BoxHeightCm, 10u);
    EXPECT_TRUE(s.AutoReset);
    EXPECT_EQ(s.UnloadCancelMs, 200u);
    EXPECT_EQ(s.GraphCount, 3);
    // kNewFileGraphCount is 6 while NewFileSettings sets GraphCount to 3; the test asserts both
    // values as they stand.
    EXPECT_EQ(kNewFileGraphCount, 6);
    for (size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        EXPECT_TRUE(s.GraphEnabled[g]);
        EXPECT_EQ(s.GraphRangeType[g], 1);
        EXPECT_EQ(s.GraphRangeUpper[g], 10.0f);
        EXPECT_EQ(s.GraphRangeLower[g], -10.0f);
        // Auto-scaled: the scale starts at 1.0 / -1.0.
        EXPECT_EQ(s.GraphScaleUpper[g], 1.0f);
        EXPECT_EQ(s.GraphScaleLower[g], -1.0f);
    }
    EXPECT_TRUE(s.ShowCurrentValue);
    EXPECT_EQ(s.CurrentValueFontPt, 25);
    EXPECT_TRUE(s.ShowAllHeights);
    EXPECT_EQ(s.AllHeightsFontPt, 25);
    EXPECT_TRUE(s.ShowStatistics);
    EXPECT_EQ(s.StatisticsFontPt, 10);
    // "ＭＳ Ｐゴシック" in CP932.
    EXPECT_EQ(s.FontName,
              std::string("\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e"));
}

TEST(MeasurementSettingsTest, KeyAbsentValues) {
    MeasurementSettings previous;
    previous.GraphScaleUpper = {5.0f, 6.0f, 7.0f};
    previous.GraphScaleLower = {-5.0f, -6.0f, -7.0f};
    // The previous record passed in is a default one apart from its scales, so its three display
    // flags are false.
    const MeasurementSettings s = KeyAbsentSettings(previous);
    EXPECT_EQ(s.PortNumber, 255);
    EXPECT_EQ(s.BaudRate, 4294967295u);
    EXPECT_EQ(s.Parity, 255);
    EXPECT_EQ(s.StopBits, 255);
    EXPECT_EQ(s.DataBits, 255);
    EXPECT_EQ(s.SubjectNumber, 4294967295u);
    EXPECT_EQ(s.SubjectName, "");
    EXPECT_EQ(s.SubjectWeightKg, -1.0f);
    EXPECT_EQ(s.TrialNumber, 4294967295u);
    EXPECT_EQ(s.CaptureCount, 255);
    for (uint8_t e : s.EdgeMode) {
        EXPECT_EQ(e, 1);
    }
    EXPECT_EQ(s.JumpCount, 4294967295u);
    // Unlike most other numeric fields here, which fall back to all-ones values, BoxHeightCm and
    // UnloadCancelMs fall back to 1.
    EXPECT_EQ(s.BoxHeightCm, 1u);
    EXPECT_FALSE(s.AutoReset);
    EXPECT_EQ(s.UnloadCancelMs, 1u);
    EXPECT_EQ(s.GraphCount, 3);
    for (size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        EXPECT_FALSE(s.GraphEnabled[g]);
        EXPECT_EQ(s.GraphRangeType[g], 0);
        EXPECT_EQ(s.GraphRangeUpper[g], 1.0f);
        EXPECT_EQ(s.GraphRangeLower[g], -1.0f);
        // Range type 0 keeps the scale the record had.
        EXPECT_EQ(s.GraphScaleUpper[g], previous.GraphScaleUpper[g]);
        EXPECT_EQ(s.GraphScaleLower[g], previous.GraphScaleLower[g]);
    }
    EXPECT_EQ(s.CurrentValueFontPt, -1);
    // AllHeightsFontPt falls back to 25 while the other two font sizes fall back to -1.
    EXPECT_EQ(s.AllHeightsFontPt, 25);
    EXPECT_EQ(s.StatisticsFontPt, -1);
    // The font name is emptied, unlike in a new-file record.
    EXPECT_EQ(s.FontName, "");
    // The three display flags stay as they were: false in a fresh record, true otherwise.
    EXPECT_FALSE(s.ShowCurrentValue);
    EXPECT_FALSE(s.ShowAllHeights);
    EXPECT_FALSE(s.ShowStatistics);
    const MeasurementSettings fromShown = KeyAbsentSettings(NewFileSettings());
    EXPECT_TRUE(fromShown.ShowCurrentValue);
    EXPECT_TRUE(fromShown.ShowAllHeights);
    EXPECT_TRUE(fromShown.ShowStatistics);
}

struct ScaleCase {
    uint8_t rangeType;
    float upper, lower;             // manual bounds
    float expectUpper, expectLower; // scale after the rule
};

class GraphScaleRuleTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(GraphScaleRuleTest, AppliesToEachGraphWithItsOwnIndex) {
    const ScaleCase c = GetParam();
    // Graph numbers are 1-based, so graph n uses array index n − 1.
    for (int graph = 1; graph <= 3; ++graph) {
        SCOPED_TRACE(graph);
        MeasurementSettings s;
        s.GraphCount = 3;
        s.GraphScaleUpper = {42.0f, 42.0f, 42.0f};
        s.GraphScaleLower = {-42.0f, -42.0f, -42.0f};
        const auto i = static_cast<size_t>(graph - 1);
        s.GraphRangeType[i] = c.rangeType;
        s.GraphRangeUpper[i] = c.upper;
        s.GraphRangeLower[i] = c.lower;
        // The other two graphs keep range type 0 from the default record, so only graph i changes.
        s.ApplyGraphScaleRules();
        for (size_t k = 0; k < 3; ++k) {
            if (k == i) {
                EXPECT_EQ(s.GraphScaleUpper[k], c.expectUpper);
                EXPECT_EQ(s.GraphScaleLower[k], c.expectLower);
            } else { // the other graphs have type 0 and keep their scale
                EXPECT_EQ(s.GraphScaleUpper[k], 42.0f);
                EXPECT_EQ(s.GraphScaleLower[k], -42.0f);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, GraphScaleRuleTest,
    ::testing::Values(ScaleCase{1, 0.8f, 0.2f, 1.0f, -1.0f},    // auto-scale
                      ScaleCase{2, 0.8f, 0.2f, 1.0f, 0.0f},     // fixed 0 to 1
                      ScaleCase{3, 0.8f, 0.2f, 0.8f, 0.2f},     // manual flight time
                      ScaleCase{3, 60.0f, 20.0f, 60.0f, 20.0f}, // manual height, cm
                      ScaleCase{0, 0.8f, 0.2f, 42.0f, -42.0f},  // unchanged
                      ScaleCase{4, 0.8f, 0.2f, 42.0f, -42.0f},
                      ScaleCase{255, 1, 1, 42.0f, -42.0f}));

TEST(MeasurementSettingsTest, ScaleRuleOnlyForGraphsUpToGraphCount) {
    MeasurementSettings s;
    s.GraphCount = 1;
    s.GraphRangeType = {3, 3, 3};
    s.GraphRangeUpper = {0.8f, 60.0f, 2000.0f};
    s.GraphRangeLower = {0.2f, 20.0f, 100.0f};
    s.ApplyGraphScaleRules();
    EXPECT_EQ(s.GraphScaleUpper[0], 0.8f);
    // Graphs 2 and 3 lie beyond GraphCount 1, so they keep the 0 scale of the default record even
    // though their type is 3.
    EXPECT_EQ(s.GraphScaleUpper[1], 0.0f);
    EXPECT_EQ(s.GraphScaleUpper[2], 0.0f);
    s.GraphCount = 0;
    s.ApplyGraphScaleRule(0); // out of range: ignored
    s.ApplyGraphScaleRule(4);
    // A single-graph call is checked against graph numbers 1 to 3, not against GraphCount, so
    // graph 3 is updated even though GraphCount is 0.
    s.ApplyGraphScaleRule(3);
    EXPECT_EQ(s.GraphScaleUpper[2], 2000.0f);
    EXPECT_EQ(s.GraphScaleLower[2], 100.0f);
}

} // namespace
} // namespace kivalo

/*
 * Implements the graph scale rule and builds two fixed records: the values a new settings file
 * receives, and the values loading gives when every key is missing. NewFileSettings sets the range
 * types and bounds before it calls ApplyGraphScaleRules, so the derived scale fields follow from
 * them. KeyAbsentSettings starts from a copy of the previous record, so any field it does not
 * assign keeps its earlier value.
 */
#include "measure/measurement_settings.h"

namespace kivalo {

void MeasurementSettings::ApplyGraphScaleRule(int graph) {
    if (graph < 1 || graph > kMaxGraphs) {
        return;
    }
    // graph is 1-based and i is 0-based, so graph 2 (jump height) reads and writes slot 1.
    const auto i = static_cast<size_t>(graph - 1);
    switch (GraphRangeType[i]) {
    case kRangeAuto:
        // The controller widens or resets both from the set afterwards.
        GraphScaleUpper[i] = 1.0f;
        GraphScaleLower[i] = -1.0f;
        break;
    case kRangeZeroToOne:
        GraphScaleUpper[i] = 1.0f;
        GraphScaleLower[i] = 0.0f;
        break;
    case kRangeManual:
        GraphScaleUpper[i] = GraphRangeUpper[i];
        GraphScaleLower[i] = GraphRangeLower[i];
        break;
    default:
        break; // any other type keeps the scale it had
    }
}

void MeasurementSettings::ApplyGraphScaleRules() {
    // A file may carry a GraphCount of 255, so the loop stops at kMaxGraphs. A GraphCount of 0
    // applies nothing.
    const int n = GraphCount < kMaxGraphs ? GraphCount : kMaxGraphs;
    for (int graph = 1; graph <= n; ++graph) {
        ApplyGraphScaleRule(graph);
    }
}

MeasurementSettings NewFileSettings() {
    MeasurementSettings s;
    s.PortNumber = 1;
    s.BaudRate = 9600;
    s.Parity = 0;
    s.StopBits = 0;
    s.DataBits = 8;
    s.SubjectNumber = 1;
    s.SubjectName.clear();
    s.SubjectWeightKg = 50.0f;
    s.TrialNumber = 1;
    s.CaptureCount = 3;
    s.EdgeMode.fill(1);
    s.JumpCount = 10;
    s.BoxHeightCm = 10;
    s.AutoReset = true;
    s.UnloadCancelMs = 200;
    s.GraphCount = MeasurementSettings::kMaxGraphs;
    s.GraphEnabled.fill(true);
    s.GraphRangeType.fill(MeasurementSettings::kRangeAuto);
    s.GraphRangeUpper.fill(10.0f);
    s.GraphRangeLower.fill(-10.0f);
    // This must follow the range fills. With kRangeAuto in every slot, each scale becomes
    // 1.0/-1.0, not the 10/-10 range bounds.
    s.ApplyGraphScaleRules();
    s.ShowCurrentValue = true;
    s.CurrentValueFontPt = 25;
    s.ShowAllHeights = true;
    s.AllHeightsFontPt = 25;
    s.ShowStatistics = true;
    s.StatisticsFontPt = 10;
    s.FontName = kDefaultFontNameCp932;
    return s;
}

MeasurementSettings KeyAbsentSettings(const MeasurementSettings& previous) {
    // The copy is the only source for fields left unassigned below. Every other field is set
    // explicitly.
    MeasurementSettings s = previous;
    s.PortNumber = kAbsentU8;
    s.BaudRate = kAbsentU32;
    s.Parity = kAbsentU8;
    s.StopBits = kAbsentU8;
    s.DataBits = kAbsentU8;
    s.SubjectNumber = kAbsentU32;
    s.SubjectName.clear();
    s.SubjectWeightKg = kAbsentFloat;
    s.TrialNumber = kAbsentU32;
    s.CaptureCount = kAbsentU8;
    s.EdgeMode.fill(1);
    s.JumpCount = kAbsentU32;
    s.BoxHeightCm = 1;
    s.AutoReset = false;
    s.UnloadCancelMs = 1;
    s.GraphCount = MeasurementSettings::kMaxGraphs; // 255 in the file, limited to 3
    s.GraphEnabled.fill(false);
    s.GraphRangeType.fill(0);
    s.GraphRangeUpper.fill(1.0f);
    s.GraphRangeLower.fill(-1.0f);
    s.ApplyGraphScaleRules(); // range type 0: every scale stays as it was
    // ShowCurrentValue, ShowAllHeights and ShowStatistics stay as they were.
    s.CurrentValueFontPt = kAbsentI32;
    s.AllHeightsFontPt = 25;
    s.StatisticsFontPt = kAbsentI32;
    s.FontName.clear();
    return s;
}

} // namespace kivalo

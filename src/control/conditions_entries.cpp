#include "control/conditions_entries.h"

#include <cmath>
#include <cstdio>

#include "platform/c_numbers.h"
#include "platform/text_cp932.h"

namespace kivalo {

namespace {

std::string IntText(long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", value);
    return buffer;
}

// "%d" of an unsigned 32-bit field, as the C library prints it.
std::string PercentD(uint32_t value) {
    return IntText(static_cast<int32_t>(value));
}

// A float entry that is a real number in the float range (atof also takes "nan" and
// "inf", which no weight or bound can be).
bool FiniteFloat(double value) {
    return std::isfinite(value) && std::isfinite(static_cast<float>(value));
}

} // namespace

ConditionsEntries EntriesFromSettings(const MeasurementSettings& s) {
    ConditionsEntries e;
    e.SubjectNumber = PercentD(s.SubjectNumber);
    e.SubjectName = Cp932ToUtf8(s.SubjectName);
    e.SubjectWeight = FormatFixed(s.SubjectWeightKg, 2);
    e.TrialNumber = PercentD(s.TrialNumber);
    e.JumpCount = PercentD(s.JumpCount);
    for (int k = 0; k < MeasurementSettings::kMaxGraphs; ++k) {
        ConditionsGraphRow& row = e.Graphs[k];
        row.Shown = s.GraphCount >= k + 1;
        if (!row.Shown) {
            continue;
        }
        row.Lower = FormatFixed(s.GraphRangeLower[k], 2);
        row.Upper = FormatFixed(s.GraphRangeUpper[k], 2);
        row.Auto = s.GraphRangeType[k] == MeasurementSettings::kRangeAuto;
        row.Manual = !row.Auto;
        row.Checked = s.GraphEnabled[k];
    }
    e.CurrentValueFontPt = IntText(s.CurrentValueFontPt);
    e.ShowCurrentValue = s.ShowCurrentValue;
    e.AllHeightsFontPt = IntText(s.AllHeightsFontPt);
    e.ShowAllHeights = s.ShowAllHeights;
    e.StatisticsFontPt = IntText(s.StatisticsFontPt);
    e.ShowStatistics = s.ShowStatistics;
    e.AutoReset = s.AutoReset;
    e.UnloadCancelMs = PercentD(s.UnloadCancelMs);
    e.BoxHeight = PercentD(s.BoxHeightCm);
    return e;
}

std::optional<std::string> ValidateEntries(const ConditionsEntries& e, MeasurementSettings& copy) {
    namespace t = conditions_text;
    // 1.
    const int subject = CAtoi(e.SubjectNumber);
    if (subject < 1) {
        return t::kSubjectNumber;
    }
    copy.SubjectNumber = static_cast<uint32_t>(subject);
    // 2. The record holds CP932 bytes: a name that code page cannot hold is refused
    // like an empty one.
    if (e.SubjectName.empty()) {
        return t::kSubjectName;
    }
    // A name left as it was keeps its bytes; an edited one keeps the codes its
    // characters had (a character may have two codes in CP932).
    std::optional<std::string> name = Utf8ToCp932Keeping(e.SubjectName, copy.SubjectName);
    if (!name) {
        return t::kSubjectName;
    }
    copy.SubjectName = *name;
    // 3.
    const double weight = CAtof(e.SubjectWeight);
    if (!FiniteFloat(weight) || !(static_cast<float>(weight) > 0.0f)) {
        return t::kSubjectWeight;
    }
    copy.SubjectWeightKg = static_cast<float>(weight);
    // 4.
    const int trial = CAtoi(e.TrialNumber);
    if (trial < 1) {
        return t::kTrialNumber;
    }
    copy.TrialNumber = static_cast<uint32_t>(trial);
    // 5.
    const int jumps = CAtoi(e.JumpCount);
    if (jumps < 1 || jumps > 10) {
        return t::kJumpCount;
    }
    copy.JumpCount = static_cast<uint32_t>(jumps);
    // 6.
    bool anyGraph = false;
    for (int k = 0; k < MeasurementSettings::kMaxGraphs; ++k) {
        const ConditionsGraphRow& row = e.Graphs[k];
        copy.GraphEnabled[k] = false;
        if (copy.GraphCount >= k + 1 && row.Checked) {
            copy.GraphEnabled[k] = true;
            anyGraph = true;
            if (row.Manual) {
                copy.GraphRangeType[k] = MeasurementSettings::kRangeManual;
                const double lower = CAtof(row.Lower);
                const double upper = CAtof(row.Upper);
                if (!(lower < upper) || !FiniteFloat(lower) || !FiniteFloat(upper)) {
                    return t::kGraphRange[k];
                }
                copy.GraphRangeLower[k] = static_cast<float>(lower);
                copy.GraphRangeUpper[k] = static_cast<float>(upper);
            }
            if (row.Auto) {
                copy.GraphRangeType[k] = MeasurementSettings::kRangeAuto;
            }
        }
    }
    // 7.
    copy.ShowCurrentValue = e.ShowCurrentValue;
    if (copy.ShowCurrentValue) {
        const int size = CAtoi(e.CurrentValueFontPt);
        if (size < 1) {
            return t::kCurrentValueFont;
        }
        copy.CurrentValueFontPt = size;
    }
    // 8.
    if (!anyGraph && !copy.ShowCurrentValue) {
        return t::kNothingShown;
    }
    // 9. (The all-heights size is refused with the statistics message.)
    copy.ShowAllHeights = e.ShowAllHeights;
    if (copy.ShowAllHeights) {
        const int size = CAtoi(e.AllHeightsFontPt);
        if (size < 1) {
            return t::kStatisticsFont;
        }
        copy.AllHeightsFontPt = size;
    }
    // 10.
    copy.ShowStatistics = e.ShowStatistics;
    if (copy.ShowStatistics) {
        const int size = CAtoi(e.StatisticsFontPt);
        if (size < 1) {
            return t::kStatisticsFont;
        }
        copy.StatisticsFontPt = size;
    }
    // 11.
    copy.AutoReset = e.AutoReset;
    // 12.
    const int unload = CAtoi(e.UnloadCancelMs);
    if (unload < 1) {
        return t::kUnloadCancel;
    }
    copy.UnloadCancelMs = static_cast<uint32_t>(unload);
    // 13.
    const int box = CAtoi(e.BoxHeight);
    if (box < 0) {
        return t::kBoxHeight;
    }
    copy.BoxHeightCm = static_cast<uint32_t>(box);
    return std::nullopt;
}

} // namespace kivalo

#include "control/conditions_entries.h"

#include <cmath>
#include <cstdio>
#include <limits>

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

namespace {

namespace t = conditions_text;

// What one rule leaves for the rules after it.
struct CheckState {
    bool AnyGraph = false; // some graph is shown
};

// One rule of the dialog's checks: checks its entries, stores them into the copy when they
// pass, and returns the message when they do not (nullptr when they pass).
struct FieldRule {
    const char* Field; // what the rule checks
    const char* (*Check)(const ConditionsEntries& e, MeasurementSettings& copy, CheckState& state);
};

// A whole-number entry ("%d" as atoi reads it) stored when it lies in [lo, hi].
const char* CheckWhole(const std::string& text, int lo, int hi, const char* message,
                       uint32_t& field) {
    const int value = CAtoi(text);
    if (value < lo || value > hi) {
        return message;
    }
    field = static_cast<uint32_t>(value);
    return nullptr;
}

// A panel's check box and its font size: the size is checked and stored only when the
// panel is shown.
const char* CheckPanelFont(bool shown, const std::string& text, const char* message,
                           bool& showField, int32_t& sizeField) {
    showField = shown;
    if (!showField) {
        return nullptr;
    }
    const int size = CAtoi(text);
    if (size < 1) {
        return message;
    }
    sizeField = size;
    return nullptr;
}

// The record holds CP932 bytes: a name that code page cannot hold is refused like an empty
// one. A name left as it was keeps its bytes; an edited one keeps the codes its characters
// had (a character may have two codes in CP932).
const char* CheckSubjectName(const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
    if (e.SubjectName.empty()) {
        return t::kSubjectName;
    }
    std::optional<std::string> name = Utf8ToCp932Keeping(e.SubjectName, copy.SubjectName);
    if (!name) {
        return t::kSubjectName;
    }
    copy.SubjectName = *name;
    return nullptr;
}

const char* CheckSubjectWeight(const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
    const double weight = CAtof(e.SubjectWeight);
    if (!FiniteFloat(weight) || !(static_cast<float>(weight) > 0.0f)) {
        return t::kSubjectWeight;
    }
    copy.SubjectWeightKg = static_cast<float>(weight);
    return nullptr;
}

// Each graph the settings have a row for: shown when checked; a manual range needs a
// lower bound below the upper one.
const char* CheckGraphs(const ConditionsEntries& e, MeasurementSettings& copy, CheckState& state) {
    for (int k = 0; k < MeasurementSettings::kMaxGraphs; ++k) {
        const ConditionsGraphRow& row = e.Graphs[k];
        copy.GraphEnabled[k] = false;
        if (copy.GraphCount < k + 1 || !row.Checked) {
            continue;
        }
        copy.GraphEnabled[k] = true;
        state.AnyGraph = true;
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
    return nullptr;
}

constexpr int kNoLimit = std::numeric_limits<int>::max();

// The checks in their order; the first failing rule ends them.
const FieldRule kFieldRules[] = {
    {"subject number",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckWhole(e.SubjectNumber, 1, kNoLimit, t::kSubjectNumber, copy.SubjectNumber);
     }},
    {"subject name", CheckSubjectName},
    {"subject weight", CheckSubjectWeight},
    {"trial number",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckWhole(e.TrialNumber, 1, kNoLimit, t::kTrialNumber, copy.TrialNumber);
     }},
    {"number of jumps",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckWhole(e.JumpCount, 1, 10, t::kJumpCount, copy.JumpCount);
     }},
    {"graphs", CheckGraphs},
    {"current-value panel",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckPanelFont(e.ShowCurrentValue, e.CurrentValueFontPt, t::kCurrentValueFont,
                               copy.ShowCurrentValue, copy.CurrentValueFontPt);
     }},
    {"something to show",
     [](const ConditionsEntries&, MeasurementSettings& copy, CheckState& state) {
         return !state.AnyGraph && !copy.ShowCurrentValue ? t::kNothingShown : nullptr;
     }},
    // The all-heights size is refused with the statistics message.
    {"all-heights panel",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckPanelFont(e.ShowAllHeights, e.AllHeightsFontPt, t::kStatisticsFont,
                               copy.ShowAllHeights, copy.AllHeightsFontPt);
     }},
    {"statistics panel",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckPanelFont(e.ShowStatistics, e.StatisticsFontPt, t::kStatisticsFont,
                               copy.ShowStatistics, copy.StatisticsFontPt);
     }},
    {"automatic reset",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) -> const char* {
         copy.AutoReset = e.AutoReset;
         return nullptr;
     }},
    {"unload cancel time",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckWhole(e.UnloadCancelMs, 1, kNoLimit, t::kUnloadCancel, copy.UnloadCancelMs);
     }},
    {"box height",
     [](const ConditionsEntries& e, MeasurementSettings& copy, CheckState&) {
         return CheckWhole(e.BoxHeight, 0, kNoLimit, t::kBoxHeight, copy.BoxHeightCm);
     }},
};

} // namespace

std::optional<std::string> ValidateEntries(const ConditionsEntries& e, MeasurementSettings& copy) {
    CheckState state;
    for (const FieldRule& rule : kFieldRules) {
        if (const char* message = rule.Check(e, copy, state)) {
            return message;
        }
    }
    return std::nullopt;
}

} // namespace kivalo

/*
 * Tests the conditions dialog's text entries. EntriesFromSettings formats MeasurementSettings into
 * text, and ValidateEntries checks the text field by field. ValidateEntries writes each accepted
 * value into the settings it is given and returns the message of the first failing field, or
 * nullopt when all are accepted. The table runs every case from the same valid starting point, and
 * the tests that follow cover hidden rows, range types, name encodings and partial writes.
 */
#include "control/conditions_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace kivalo {
namespace {

namespace t = conditions_text;

// The entries a new settings file opens the dialog with, with a subject name typed.
ConditionsEntries ValidEntries() {
    MeasurementSettings s = NewFileSettings();
    // Starts from new-file settings and fills in only the name; the empty-name case shows
    // validation rejects it.
    ConditionsEntries e = EntriesFromSettings(s);
    e.SubjectName = "山田";
    return e;
}

// `edit` gets both the entries and the settings copy, so a case can prepare the settings first, as
// the unload-cancel case does; `check` inspects the copy after validation.
struct Case {
    const char* name;
    std::function<void(ConditionsEntries&, MeasurementSettings&)> edit;
    std::optional<std::string> message; // nullopt: accepted
    std::function<void(const MeasurementSettings&)> check = nullptr;
};

TEST(ConditionsEntries, ValidationTable) {
    const Case cases[] = {
        {"new-file values pass", [](auto&, auto&) {}, std::nullopt},
        {"weight 0", [](auto& e, auto&) { e.SubjectWeight = "0"; }, t::kSubjectWeight},
        {"weight -3", [](auto& e, auto&) { e.SubjectWeight = "-3"; }, t::kSubjectWeight},
        {"weight abc", [](auto& e, auto&) { e.SubjectWeight = "abc"; }, t::kSubjectWeight},
        {"weight nan", [](auto& e, auto&) { e.SubjectWeight = "nan"; }, t::kSubjectWeight},
        {"weight inf", [](auto& e, auto&) { e.SubjectWeight = "inf"; }, t::kSubjectWeight},
        {"weight beyond float", [](auto& e, auto&) { e.SubjectWeight = "1e300"; },
         t::kSubjectWeight},
        {"weight 65.5kg", [](auto& e, auto&) { e.SubjectWeight = "65.5kg"; }, std::nullopt,
         [](const auto& s) { EXPECT_FLOAT_EQ(s.SubjectWeightKg, 65.5f); }},
        {"subject 12abc", [](auto& e, auto&) { e.SubjectNumber = "12abc"; }, std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.SubjectNumber, 12u); }},
        {"subject blank 7", [](auto& e, auto&) { e.SubjectNumber = " 7"; }, std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.SubjectNumber, 7u); }},
        {"subject 0", [](auto& e, auto&) { e.SubjectNumber = "0"; }, t::kSubjectNumber},
        {"empty name", [](auto& e, auto&) { e.SubjectName.clear(); }, t::kSubjectName},
        {"name code page 932 cannot hold", [](auto& e, auto&) { e.SubjectName = "Zoë 😀"; },
         t::kSubjectName},
        {"name stored as CP932", [](auto& e, auto&) { e.SubjectName = "山田"; }, std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.SubjectName, "\x8e\x52\x93\x63"); }},
        {"trial 0", [](auto& e, auto&) { e.TrialNumber = "0"; }, t::kTrialNumber},
        {"jump count 11", [](auto& e, auto&) { e.JumpCount = "11"; }, t::kJumpCount},
        {"jump count 0", [](auto& e, auto&) { e.JumpCount = "0"; }, t::kJumpCount},
        {"jump count 10", [](auto& e, auto&) { e.JumpCount = "10"; }, std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.JumpCount, 10u); }},
        {"manual range equal bounds",
         [](auto& e, auto&) { e.Graphs[1] = {true, true, false, true, "1.00", "1.00"}; },
         t::kGraphRange[1]},
        {"manual range nan bound",
         [](auto& e, auto&) { e.Graphs[0] = {true, true, false, true, "nan", "1"}; },
         t::kGraphRange[0]},
        {"auto row never checks its edits",
         [](auto& e, auto&) { e.Graphs[2] = {true, true, true, false, "5", "1"}; }, std::nullopt,
         [](const auto& s) {
             // Lower "5" above upper "1" would fail on a manual row. Here the row is automatic, so
             // it passes, and the stored range keeps type 1 and upper 10 rather than the typed
             // bounds.
             EXPECT_EQ(s.GraphRangeType[2], 1);
             EXPECT_FLOAT_EQ(s.GraphRangeUpper[2], 10.0f);
         }},
        {"nothing shown though the other panels are on",
         [](auto& e, auto&) {
             // With every graph row unchecked and the current value hidden, validation reports
             // kNothingShown even though the other panels stay on.
             for (auto& row : e.Graphs)
                 row.Checked = false;
             e.ShowCurrentValue = false;
         },
         t::kNothingShown},
        {"current-value size 0", [](auto& e, auto&) { e.CurrentValueFontPt = "0"; },
         t::kCurrentValueFont},
        {"empty all-heights size gives the statistics message",
         [](auto& e, auto&) { e.AllHeightsFontPt = ""; }, t::kStatisticsFont},
        {"all-heights size ignored while hidden",
         [](auto& e, auto&) {
             // Once all-heights is hidden its empty size is accepted, unlike the case above where
             // the same empty size fails with the statistics message.
             e.ShowAllHeights = false;
             e.AllHeightsFontPt = "";
         },
         std::nullopt},
        {"statistics size 0", [](auto& e, auto&) { e.StatisticsFontPt = "0"; }, t::kStatisticsFont},
        {"unload-cancel time 0 from the settings",
         [](auto& e, auto& s) {
             // The zero reaches the entry through EntriesFromSettings rather than typed text, so
             // the formatted value must still be rejected.
             s.UnloadCancelMs = 0;
             e.UnloadCancelMs = EntriesFromSettings(s).UnloadCancelMs;
         },
         t::kUnloadCancel},
        {"box height 0", [](auto& e, auto&) { e.BoxHeight = "0"; }, std::nullopt,
         [](const auto& s) { EXPECT_EQ(s.BoxHeightCm, 0u); }},
        {"box height -1", [](auto& e, auto&) { e.BoxHeight = "-1"; }, t::kBoxHeight},
        {"first failure wins: number before weight",
         [](auto& e, auto&) {
             // Both fields are invalid; the subject number is checked first, so its message is the
             // one returned.
             e.SubjectNumber = "0";
             e.SubjectWeight = "0";
         },
         t::kSubjectNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings and entries for each case keep one case's writes from reaching the next.
        MeasurementSettings copy = NewFileSettings();
        ConditionsEntries e = ValidEntries();
        c.edit(e, copy);
        std::optional<std::string> result = ValidateEntries(e, copy);
        EXPECT_EQ(result, c.message);
        if (c.check) {
            c.check(copy);
        }
    }
}

// With GraphCount 2 the third row is hidden, and a hidden row's check mark is ignored: its graph
// ends disabled while the first stays enabled.
TEST(ConditionsEntries, GraphCountTwoHidesPowerRowAndDisablesIt) {
    MeasurementSettings s = NewFileSettings();
    s.GraphCount = 2;
    ConditionsEntries e = EntriesFromSettings(s);
    EXPECT_FALSE(e.Graphs[2].Shown);
    e.SubjectName = "a";
    e.Graphs[2].Checked = true; // a hidden row cannot count
    ASSERT_EQ(ValidateEntries(e, s), std::nullopt);
    EXPECT_FALSE(s.GraphEnabled[2]);
    EXPECT_TRUE(s.GraphEnabled[0]);
}

// Range type 2 opens as Manual and is stored back as type 3, with its bounds kept.
TEST(ConditionsEntries, RangeTypeTwoOpensManualAndConfirmsAsManual) {
    MeasurementSettings s = NewFileSettings();
    s.GraphRangeType[0] = 2;
    s.GraphRangeLower[0] = 0.25f;
    s.GraphRangeUpper[0] = 0.75f;
    ConditionsEntries e = EntriesFromSettings(s);
    EXPECT_TRUE(e.Graphs[0].Manual);
    EXPECT_FALSE(e.Graphs[0].Auto);
    EXPECT_EQ(e.Graphs[0].Lower, "0.25");
    EXPECT_EQ(e.Graphs[0].Upper, "0.75");
    e.SubjectName = "a";
    ASSERT_EQ(ValidateEntries(e, s), std::nullopt);
    EXPECT_EQ(s.GraphRangeType[0], 3);
    EXPECT_FLOAT_EQ(s.GraphRangeLower[0], 0.25f);
}

// A name confirmed as it was opened keeps its CP932 bytes, also where a character has a
// second code (ED40 and FA5C are both 纊; the converter writes FA5C); an edited name
// keeps the codes its characters had.
TEST(ConditionsEntries, TheNameKeepsTheCodesItCameWith) {
    // `bytes` is the stored name the dialog opens with, `typed` is appended in the dialog, and
    // `stored` is what validation must write. In the edited row the result is the opened bytes
    // twice over, so the typed copy took the codes of the opened text.
    struct Case {
        const char* what;
        std::string bytes;
        std::string typed; // appended to the opened text
        std::string stored;
    } cases[] = {
        {"NEC-selected IBM extension", "\xED\x40", "", "\xED\x40"},
        {"IBM extension", "\xFA\x5C", "", "\xFA\x5C"},
        {"NEC row 13", "\x87\x54\x87\x9A", "", "\x87\x54\x87\x9A"},
        {"IBM extension of a NEC row 13 character", "\xFA\x4A", "", "\xFA\x4A"},
        {"edited", "\xED\x40\xFA\x4A", "纊Ⅰ", "\xED\x40\xFA\x4A\xED\x40\xFA\x4A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeasurementSettings s = NewFileSettings();
        s.SubjectName = c.bytes;
        ConditionsEntries e = EntriesFromSettings(s);
        e.SubjectName += c.typed;
        MeasurementSettings copy = s;
        EXPECT_EQ(ValidateEntries(e, copy), std::nullopt);
        EXPECT_EQ(copy.SubjectName, c.stored);
    }
}

// Weight and graph bounds get two decimals (62.3 becomes "62.30"); counts and sizes are plain
// integers.
TEST(ConditionsEntries, OpeningFillFormatsNumbers) {
    MeasurementSettings s = NewFileSettings();
    s.SubjectWeightKg = 62.3f;
    s.SubjectName = "\x8e\x52\x93\x63";
    ConditionsEntries e = EntriesFromSettings(s);
    EXPECT_EQ(e.SubjectNumber, "1");
    EXPECT_EQ(e.SubjectName, "山田");
    EXPECT_EQ(e.SubjectWeight, "62.30");
    EXPECT_EQ(e.JumpCount, "10");
    EXPECT_EQ(e.BoxHeight, "10");
    EXPECT_EQ(e.UnloadCancelMs, "200");
    EXPECT_EQ(e.CurrentValueFontPt, "25");
    EXPECT_EQ(e.StatisticsFontPt, "10");
    EXPECT_TRUE(e.AutoReset);
    EXPECT_EQ(e.Graphs[0].Lower, "-10.00");
    EXPECT_EQ(e.Graphs[0].Upper, "10.00");
}

// Validation stops at the first failure but keeps what it already wrote: the number 42 is stored,
// while the jump count 99, above the limit of 10, leaves 10.
TEST(ConditionsEntries, FieldsStoredBeforeAFailureKeepTheirNewValues) {
    MeasurementSettings s = NewFileSettings();
    ConditionsEntries e = ValidEntries();
    e.SubjectNumber = "42";
    e.JumpCount = "99";
    EXPECT_EQ(ValidateEntries(e, s), std::string(t::kJumpCount));
    EXPECT_EQ(s.SubjectNumber, 42u);
    EXPECT_EQ(s.JumpCount, 10u);
}

} // namespace
} // namespace kivalo

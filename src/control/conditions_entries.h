// The entries of the conditions dialog as plain text and flags, how they are filled from
// the settings and how they are checked and stored back. The dialog's window only moves
// these values in and out of its controls, so the checks run without a window.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "measure/measurement_settings.h"

namespace kivalo {

struct ConditionsGraphRow {
    bool Shown = true;    // the row exists (graph number <= GraphCount)
    bool Checked = false; // the row's check box
    bool Auto = false;    // "オートスケール"
    bool Manual = false;  // "マニュアル"
    std::string Lower;    // left edit
    std::string Upper;    // right edit
};

// Texts are UTF-8 (what the operator typed).
struct ConditionsEntries {
    std::string SubjectNumber;  // 1001
    std::string SubjectName;    // 1002
    std::string SubjectWeight;  // 1003
    std::string TrialNumber;    // 1004
    std::string JumpCount;      // 1007
    std::string BoxHeight;      // 1013
    std::string UnloadCancelMs; // 1005 (hidden)
    bool AutoReset = false;     // 1068 checked (1067 otherwise; hidden)
    std::array<ConditionsGraphRow, MeasurementSettings::kMaxGraphs> Graphs;
    bool ShowCurrentValue = false;  // 1051
    std::string CurrentValueFontPt; // 1052
    bool ShowAllHeights = false;    // 1054
    std::string AllHeightsFontPt;   // 1055
    bool ShowStatistics = false;    // 1053
    std::string StatisticsFontPt;   // 1020
};

// Messages of the checks.
namespace conditions_text {
inline constexpr const char* kSubjectNumber = "被験者番号が正しくありません。";
inline constexpr const char* kSubjectName = "被験者名が正しくありません。";
inline constexpr const char* kSubjectWeight = "被験者体重(kg)が正しくありません。";
inline constexpr const char* kTrialNumber = "被験者試技番号が正しくありません。";
inline constexpr const char* kJumpCount = "測定回数が正しくありません。(1 <= x <= 10)";
inline constexpr const char* kGraphRange[3] = {"滞空時間のグラフレンジが正しくありません。",
                                               "跳躍高のグラフレンジが正しくありません。",
                                               "パワーのグラフレンジが正しくありません。"};
inline constexpr const char* kCurrentValueFont = "現在値のフォントサイズが正しくありません。";
inline constexpr const char* kNothingShown = "グラフも現在値も表示対象になっていません。";
inline constexpr const char* kStatisticsFont = "統計情報のフォントサイズが正しくありません。";
inline constexpr const char* kUnloadCancel = "抜重キャンセル時間(ms)が正しくありません。";
inline constexpr const char* kBoxHeight = "台の高さ(cm)が正しくありません。";
inline constexpr const char* kNoDevice =
    "装置が未接続です。装置を接続してからＯＫボタンを押してください";
} // namespace conditions_text

// The dialog's opening fill (numbers as "%d" and "%.2f"; the subject name's CP932 bytes
// shown as text).
ConditionsEntries EntriesFromSettings(const MeasurementSettings& settings);

// The checks in their order. Each passing entry is stored into `copy` as it goes; the
// first failure returns its message (the fields stored before it keep their new values).
// nullopt when every entry passed. The subject name keeps the bytes of copy's name when
// the text is the one those bytes show (see Utf8ToCp932Keeping).
std::optional<std::string> ValidateEntries(const ConditionsEntries& entries,
                                           MeasurementSettings& copy);

} // namespace kivalo

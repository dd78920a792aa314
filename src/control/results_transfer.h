// The results load and save commands without their file dialogs: the questions, the
// path rule, reading and writing the results file, and what the set, the settings and
// the display become. The window asks for the path with its file dialog; the tests and
// the tools hand it in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/error_number.h"

namespace kivalo {

class CDropJumpResultIo;
class CMeasurementController;
class IPrompter;

namespace results_text {
inline constexpr const char* kLoadQuestion = "計測結果が保存されていません。上書きしますか？";
inline constexpr const char* kLoadDialogTitle = "読込み計測結果ファイルの指定";
inline constexpr const char* kSaveDialogTitle = "計測結果ファイルの指定";
inline constexpr const char* kFilterCsv = "csvファイル (*.csv)";
inline constexpr const char* kFilterAll = "全てのファイル (*.*)";
inline constexpr const char* kLoadOpenPrefix = "読込みファイル\r\n(";
inline constexpr const char* kLoadOpenSuffix = ")\r\nがオープンできません。";
inline constexpr const char* kLoadReadPrefix = "ファイル\r\n(";
inline constexpr const char* kLoadReadSuffix = ")\r\nの読込みに失敗しました。";
inline constexpr const char* kSaveOpenPrefix = "書き込みファイル\r\n(";
inline constexpr const char* kSaveOpenSuffix = ")\r\nがオープンできません。";
inline constexpr const char* kSaveWritePrefix = "ファイル\r\n(";
inline constexpr const char* kSaveWriteSuffix = ")\r\nの書き込みに失敗しました。";
} // namespace results_text

// A path without any point gets ".csv"; any other path is used unchanged.
std::string ApplyResultsPathRule(const std::string& path);

// "%s%s%s[%d]".
std::string ComposeFileMessage(const std::string& prefix, const std::string& path,
                               const std::string& suffix, ErrorNumber n);

class ResultsCommands {
public:
    // Asks the operator for a path; nullopt when the dialog was not ended with OK.
    using PathAsker = std::function<std::optional<std::string>()>;

    // The controller gives the document's fields, the statistics and the display.
    ResultsCommands(CMeasurementController& controller, IPrompter& prompter)
        : Controller(controller), Prompter(prompter) {}

    // Command 32772. Returns true when a set was loaded.
    bool OnLoadResults(const PathAsker& askPath);
    // Command 32774 (reachable only while the results are unsaved). True when saved.
    bool OnSaveResults(const PathAsker& askPath);
    // Enabled exactly while ResultsSaved is false.
    bool OnUpdateSaveResults() const;

    // The steps after the dialog, with the path as the dialog returned it.
    bool LoadFromPath(const std::string& dialogPath);

    // The load command's question when the current set is unsaved ("計測結果が保存されていま
    // せん。上書きしますか？"). True when the set may be replaced (saved, or Yes).
    bool AskBeforeReplacing();
    // Shows a set read elsewhere (an archived set rebuilt from its capture times) exactly as
    // a loaded results file: statistics, settings, graphs, unsaved. False with the
    // statistics' error number when they cannot be computed (nothing changes then).
    bool TakeOverRecord(CDropJumpResultIo& record, ErrorNumber& error);
    bool SaveToPath(const std::string& dialogPath);
    // The file the last successful save wrote (after the path rule); empty before.
    const std::string& SavedPath() const { return LastSavedPath; }
    // The capture times of that set as the device gave them (the file holds them to the
    // millisecond); the record itself is emptied for the next set.
    const std::vector<uint32_t>& SavedCaptureTimes() const { return LastSavedTimes; }

private:
    void ShowError(const char* prefix, const std::string& path, const char* suffix, ErrorNumber n);

    CMeasurementController& Controller;
    IPrompter& Prompter;
    std::string LastSavedPath;
    std::vector<uint32_t> LastSavedTimes;
};

} // namespace kivalo

// The results commands' file dialogs: the platform's file dialog with the design's titles
// and filters; tests and automation may choose the path instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace kivalo {

// Which dialog is asked for.
enum class ResultsDialogKind { Load, Save };

// The path the operator chose, or nullopt when the dialog did not end with OK.
using ResultsPathChooser = std::function<std::optional<std::string>(ResultsDialogKind)>;

// Replaces the file dialogs (null restores them).
void SetResultsPathChooser(ResultsPathChooser chooser);

// The file dialog: open ("読込み計測結果ファイルの指定") or save ("計測結果ファイルの指定", which
// asks before an existing file is replaced), filters "csvファイル (*.csv)" (selected) and
// "全てのファイル (*.*)", no default name, folder or extension.
std::optional<std::string> AskResultsPath(QWidget* parent, ResultsDialogKind kind);

} // namespace kivalo

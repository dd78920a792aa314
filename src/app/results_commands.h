// The results commands' file dialogs: the platform's file dialog with the design's titles
// and filters, opened in the folder last used for results; tests and automation may choose
// the path instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QString;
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
// "全てのファイル (*.*)", no default name or extension. A name without a point stands for
// the name with ".csv" (the path rule): the open dialog takes it although no file of that
// very name exists, and the save dialog asks before replacing the file with ".csv" added.
// The dialog opens in ResultsFolder(); the folder of the path chosen (by the dialog or the
// chooser) becomes the remembered one.
std::optional<std::string> AskResultsPath(QWidget* parent, ResultsDialogKind kind);

// Where the results dialogs open: the folder last used for results while it exists, else
// the user's documents folder (the home folder when there is none).
QString ResultsFolder();
// Remembers the folder of `path` (after the path rule) for the next dialog, also across
// starts: it is kept with the window placement.
void RememberResultsFolder(const std::string& path);

} // namespace kivalo

// The results commands' file dialogs: the platform's file dialog with the design's titles
// and filters, opened in the folder last used for results; tests and automation may choose
// the path instead.
#pragma once

#include <optional>
#include <string>

#include "document/kivalo_doc.h"

class QString;
class QWidget;

namespace kivalo {

// The file dialog: open ("読込み計測結果ファイルの指定") or save ("計測結果ファイルの指定", which
// asks before an existing file is replaced), filters "csvファイル (*.csv)" (selected) and
// "全てのファイル (*.*)", no default name or extension. A name without a point stands for
// the name with ".csv" (the path rule): the open dialog takes it although no file of that
// very name exists, and the save dialog asks before replacing the file with ".csv" added.
// The dialog opens in ResultsFolder(); the folder of the path chosen (by the dialog or the
// chooser) becomes the remembered one. A `chooser` that is set chooses instead of the dialog.
std::optional<std::string> AskResultsPath(QWidget* parent, ResultsDialogKind kind,
                                          const ResultsPathChooser& chooser = nullptr);

// Where the results dialogs open: the folder last used for results while it exists, else
// the user's documents folder (the home folder when there is none).
QString ResultsFolder();
// Remembers the folder of `path` (after the path rule) for the next dialog, also across
// starts: it is kept with the window placement.
void RememberResultsFolder(const std::string& path);

} // namespace kivalo

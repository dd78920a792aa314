// Command numbers of the menu, the toolbar and the accelerator table, and the status pane.
#pragma once

#include <cstdint>

#include "control/measure_commands.h"

namespace kivalo {

enum CommandId : uint32_t {
    // Document commands (results load and save).
    ID_LOAD_RESULTS = 32772,
    ID_SAVE_RESULTS = 32774,
    // View commands (conditions dialog, next measurement, redo): the controller's numbers.
    ID_CONDITION_DIALOG = kCmdConditionDialog,
    ID_NEXT_MEASURE = kCmdNextMeasure,
    ID_REDO_MEASURE = kCmdRedo,
    // Archive commands (history window, adding files or a folder, lab server). A block of
    // their own, clear of the view's and the document's numbers.
    ID_HISTORY_WINDOW = 32790,
    ID_ARCHIVE_ADD_FILES = 32791,
    ID_ARCHIVE_ADD_FOLDER = 32792,
    ID_ARCHIVE_SERVER = 32793,
    // Standard commands.
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
};

// Identifiers of the bars and of the second status-bar pane.
inline constexpr uint32_t kMenuBarId = 59398;
inline constexpr uint32_t kToolBarId = 59392;
inline constexpr uint32_t kStatusBarId = 59393;
inline constexpr uint32_t kStatusPaneId = 122;
inline constexpr int kStatusPaneWidth = 400;
// The pane of the live comparison with the athlete's archived best.
inline constexpr uint32_t kComparisonPaneId = 123;

// Name of the QAction / QWidget property that carries a command or pane number.
inline constexpr const char* kCommandIdProperty = "kivaloCommandId";

// Texts of the window.
inline constexpr const char* kAppTitle = "KivaloVk";       // caption of every message box
inline constexpr const char* kToolBarTitle = "標準";       // the toolbar's title
inline constexpr const char* kIdleStatusText = "レディ";   // idle text of the first pane
inline constexpr const char* kStatusPaneName = "ペイン 1"; // identifier text of pane 122

} // namespace kivalo

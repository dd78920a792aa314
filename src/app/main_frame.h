// The main window: menu bar, toolbar, status bar with the log pane, and the one view in the
// middle. Application commands (new, open, about) go to the handler the application sets;
// document and view commands go straight to the document and the view.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;

namespace kivalo {

class CKivaloVkDoc;
class CKivaloVkView;

class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit CMainFrame(CKivaloVkDoc& document, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the bars. 0 on success, -1 when a bar cannot be created.
    int OnCreate();

    // Writes `text` (UTF-8) into status pane 122 and repaints the pane at once.
    void SetStatusPaneText(const std::string& text);
    QString StatusPaneText() const;

    // The action of a command number (menu items, toolbar buttons and accelerators share
    // them); null for an unknown number.
    QAction* Action(uint32_t command) const;
    QToolBar* ToolBar() const { return ToolBarWidget; }
    QLabel* StatusPane(uint32_t paneId) const;

    // Puts the view in the middle of the window and routes the view commands to it. A plain
    // widget stands in until the view exists.
    void SetViewWidget(QWidget* view);
    QWidget* ViewWidget() const { return centralWidget(); }

    // Title: the document's title, " - " and "KivaloVk".
    void UpdateTitle();
    // Enables the commands by the document's and the view's state (also runs on a short
    // timer and whenever a menu opens).
    void UpdateCommandUi();
    // The normal (restored) window is given 1024 x 768 pixels at its top-left corner, then
    // shown and brought to the top.
    void ApplyStartSize();

    // Runs a command as its menu item, button or key would.
    void OnCommand(uint32_t command);
    // Receives the application's commands (new, open, about).
    void SetAppCommandHandler(std::function<void(uint32_t)> handler) {
        AppCommandHandler = std::move(handler);
    }
    // Receives the archive commands (history window, adding to the archive, lab server).
    void SetArchiveCommandHandler(std::function<void(uint32_t)> handler) {
        ArchiveCommandHandler = std::move(handler);
    }
    // The live comparison with the athlete's archived best (a pane of its own, hidden while
    // empty).
    void SetComparisonText(const QString& text);
    // Called once the window has been closed with the document's consent (placement saving).
    void SetClosedHandler(std::function<void()> handler) { ClosedHandler = std::move(handler); }
    // Closes the window without any question (the program was told to end): the settings
    // are written and the set's recovery copy is kept.
    void CloseWithoutQuestions();

    static constexpr int kStartWidth = 1024;
    static constexpr int kStartHeight = 768;

    // The measurement keys (Enter, F12, Space, F1) reach the view's measurement whatever
    // widget of this window has the focus (the menu bar after a menu was closed with Escape,
    // a toolbar button), as long as no open menu or dialog holds the keyboard. Watches the
    // application's key events.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* MakeAction(uint32_t command, const QString& text);
    void BuildMenus();
    void BuildAccelerators();
    bool BuildToolBar();
    bool BuildStatusBar();

    CKivaloVkDoc& Document;
    std::map<uint32_t, QAction*> Actions;
    QToolBar* ToolBarWidget = nullptr;
    QLabel* IdlePane = nullptr;
    QLabel* LogPane = nullptr;
    QTimer* UpdateTimer = nullptr;
    std::function<void(uint32_t)> AppCommandHandler;
    std::function<void(uint32_t)> ArchiveCommandHandler;
    QLabel* ComparisonPane = nullptr;
    std::function<void()> ClosedHandler;
    bool NoQuestions = false;
};

} // namespace kivalo

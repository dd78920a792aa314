#include "app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "app/command_ids.h"
#include "document/kivalo_doc.h"
#include "ui/kivalo_view.h"

// The window's icons live in a static library: their resource must be
// registered by hand.
static void InitKivaloResources() {
    Q_INIT_RESOURCE(kivalo);
}

// The log pane's lines, also on standard error when enabled
// (QT_LOGGING_RULES="kivalo.status.info=true"): a record of a session's device replies.
Q_LOGGING_CATEGORY(lcStatusPane, "kivalo.status", QtWarningMsg)

namespace kivalo {

namespace {

constexpr int kCommandUiIntervalMs = 200;

} // namespace

CMainFrame::CMainFrame(CKivaloVkDoc& document, QWidget* parent)
    : QMainWindow(parent), Document(document) {
    InitKivaloResources();
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(QIcon(QStringLiteral(":/kivalo/app_icon.png")));
}

CMainFrame::~CMainFrame() = default;

int CMainFrame::OnCreate() {
    BuildMenus();
    BuildAccelerators();
    if (!BuildToolBar())
        return -1;
    if (!BuildStatusBar())
        return -1;
    // Bars may dock on any side.
    setDockNestingEnabled(true);

    // The measurement keys are taken before any widget of the window sees them.
    qApp->installEventFilter(this);

    UpdateTimer = new QTimer(this);
    UpdateTimer->setInterval(kCommandUiIntervalMs);
    connect(UpdateTimer, &QTimer::timeout, this, &CMainFrame::UpdateCommandUi);
    UpdateTimer->start();
    UpdateTitle();
    UpdateCommandUi();
    return 0;
}

QAction* CMainFrame::MakeAction(uint32_t command, const QString& text) {
    auto* action = new QAction(text, this);
    action->setProperty(kCommandIdProperty, QVariant::fromValue(command));
    action->setData(QVariant::fromValue(command));
    action->setObjectName(QStringLiteral("command%1").arg(command));
    connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    Actions[command] = action;
    return action;
}

void CMainFrame::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar%1").arg(kMenuBarId));

    QMenu* file = bar->addMenu(QStringLiteral("ファイル(&F)"));
    file->addAction(MakeAction(ID_LOAD_RESULTS, QStringLiteral("計測結果の読み込み(&R)...")));
    file->addAction(MakeAction(ID_SAVE_RESULTS, QStringLiteral("計測結果の保存(&S)...")));
    file->addSeparator();
    file->addAction(MakeAction(ID_APP_EXIT, QStringLiteral("アプリケーションの終了(&X)")));

    QMenu* settings = bar->addMenu(QStringLiteral("設定(&S)"));
    settings->addAction(
        MakeAction(ID_CONDITION_DIALOG, QStringLiteral("条件設定ダイアログ...(&C)")));
    settings->addSeparator();
    settings->addAction(MakeAction(ID_NEXT_MEASURE, QStringLiteral("次計測 (Enter/F12)")));
    settings->addAction(MakeAction(ID_REDO_MEASURE, QStringLiteral("やり直し (Space/F1)")));

    QMenu* archive = bar->addMenu(QStringLiteral("記録(&A)"));
    archive->addAction(MakeAction(ID_HISTORY_WINDOW, QStringLiteral("記録の履歴(&H)...")));
    archive->addSeparator();
    archive->addAction(
        MakeAction(ID_ARCHIVE_ADD_FILES, QStringLiteral("計測結果ファイルを記録に追加(&F)...")));
    archive->addAction(
        MakeAction(ID_ARCHIVE_ADD_FOLDER, QStringLiteral("フォルダを記録に追加(&D)...")));
    archive->addSeparator();
    archive->addAction(MakeAction(ID_ARCHIVE_SERVER, QStringLiteral("ラボサーバーの設定(&L)...")));

    QMenu* help = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    help->addAction(MakeAction(ID_APP_ABOUT, QStringLiteral("バージョン情報 KivaloVk(&A)...")));
    QAction* toolbarToggle = MakeAction(ID_VIEW_TOOLBAR, QStringLiteral("ToolBar表示(&T)"));
    toolbarToggle->setCheckable(true);
    toolbarToggle->setChecked(true);
    help->addAction(toolbarToggle);

    for (QMenu* menu : {file, settings, archive, help})
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
}

void CMainFrame::BuildAccelerators() {
    // The accelerator table: commands that have no menu item live on the window
    // itself.
    struct Accelerator {
        uint32_t command;
        QList<QKeySequence> keys;
    };
    const Accelerator table[] = {
        {ID_FILE_NEW, {QKeySequence(Qt::CTRL | Qt::Key_N)}},
        {ID_FILE_OPEN, {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {ID_FILE_SAVE, {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {ID_EDIT_COPY,
         {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}},
        {ID_EDIT_CUT,
         {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}},
        {ID_EDIT_PASTE,
         {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}},
        {ID_EDIT_UNDO,
         {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}},
        {ID_NEXT_PANE, {QKeySequence(Qt::Key_F6)}},
        {ID_PREV_PANE, {QKeySequence(Qt::SHIFT | Qt::Key_F6)}},
    };
    for (const Accelerator& accelerator : table) {
        QAction* action = MakeAction(accelerator.command, QString());
        action->setShortcuts(accelerator.keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
}

bool CMainFrame::BuildToolBar() {
    ToolBarWidget = new QToolBar(QString::fromUtf8(kToolBarTitle), this);
    ToolBarWidget->setObjectName(QStringLiteral("toolBar%1").arg(kToolBarId));
    ToolBarWidget->setIconSize(QSize(16, 16));
    ToolBarWidget->setAllowedAreas(Qt::AllToolBarAreas);
    ToolBarWidget->setContentsMargins(1, 1, 1, 1);
    struct Button {
        uint32_t command;
        const char* icon;
        const char* tip;
    };
    const Button buttons[] = {
        {ID_CONDITION_DIALOG, ":/kivalo/conditions.png", "条件設定ダイアログ"},
        {0, nullptr, nullptr},
        {ID_SAVE_RESULTS, ":/kivalo/save.png", "計測結果の保存"},
        {ID_APP_ABOUT, ":/kivalo/about.png", "バージョン情報"},
    };
    for (const Button& button : buttons) {
        if (button.command == 0) {
            ToolBarWidget->addSeparator();
            continue;
        }
        QAction* action = Actions.at(button.command);
        action->setIcon(QIcon(QString::fromLatin1(button.icon)));
        action->setToolTip(QString::fromUtf8(button.tip));
        ToolBarWidget->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, ToolBarWidget);

    QAction* toggle = Actions.at(ID_VIEW_TOOLBAR);
    // The check mark follows the toolbar, however it was hidden or shown.
    connect(ToolBarWidget, &QToolBar::visibilityChanged, toggle,
            [this, toggle] { toggle->setChecked(!ToolBarWidget->isHidden()); });
    return true;
}

bool CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar%1").arg(kStatusBarId));
    IdlePane = new QLabel(QString::fromUtf8(kIdleStatusText), bar);
    IdlePane->setObjectName(QStringLiteral("pane0"));
    IdlePane->setProperty(kCommandIdProperty, QVariant::fromValue(uint32_t{0}));
    bar->addWidget(IdlePane, 1);
    LogPane = new QLabel(bar);
    LogPane->setObjectName(QStringLiteral("pane%1").arg(kStatusPaneId));
    LogPane->setProperty(kCommandIdProperty, QVariant::fromValue(kStatusPaneId));
    LogPane->setAccessibleName(QString::fromUtf8(kStatusPaneName));
    LogPane->setFixedWidth(kStatusPaneWidth);
    LogPane->setTextFormat(Qt::PlainText);
    // The live comparison sits left of the log pane, hidden while it has nothing to say.
    ComparisonPane = new QLabel(bar);
    ComparisonPane->setObjectName(QStringLiteral("pane%1").arg(kComparisonPaneId));
    ComparisonPane->setProperty(kCommandIdProperty, QVariant::fromValue(kComparisonPaneId));
    ComparisonPane->setTextFormat(Qt::PlainText);
    ComparisonPane->hide();
    bar->addPermanentWidget(ComparisonPane, 0);
    bar->addPermanentWidget(LogPane, 0);
    return true;
}

void CMainFrame::SetComparisonText(const QString& text) {
    if (ComparisonPane == nullptr)
        return;
    ComparisonPane->setText(text);
    ComparisonPane->setVisible(!text.isEmpty());
}

QAction* CMainFrame::Action(uint32_t command) const {
    const auto found = Actions.find(command);
    return found == Actions.end() ? nullptr : found->second;
}

QLabel* CMainFrame::StatusPane(uint32_t paneId) const {
    if (paneId == 0)
        return IdlePane;
    if (paneId == kStatusPaneId)
        return LogPane;
    if (paneId == kComparisonPaneId)
        return ComparisonPane;
    return nullptr;
}

void CMainFrame::SetStatusPaneText(const std::string& text) {
    QLabel* pane = StatusPane(kStatusPaneId);
    if (pane == nullptr)
        return;
    pane->setText(QString::fromStdString(text));
    pane->repaint();
    qCInfo(lcStatusPane).noquote() << pane->text();
}

QString CMainFrame::StatusPaneText() const {
    return LogPane != nullptr ? LogPane->text() : QString();
}

void CMainFrame::SetViewWidget(QWidget* view) {
    setCentralWidget(view);
}

void CMainFrame::UpdateTitle() {
    setWindowTitle(QString::fromStdString(Document.GetTitle()) + QStringLiteral(" - ") +
                   QString::fromUtf8(kAppTitle));
}

void CMainFrame::UpdateCommandUi() {
    if (QAction* save = Action(ID_SAVE_RESULTS))
        save->setEnabled(Document.OnUpdateSaveResults());
    // The view's commands follow its measuring state; without the view they stay enabled.
    if (const CKivaloVkView* view = Document.GetView()) {
        for (const uint32_t command : {ID_CONDITION_DIALOG, ID_NEXT_MEASURE, ID_REDO_MEASURE}) {
            if (QAction* action = Action(command))
                action->setEnabled(view->OnUpdateMeasureCommand(command));
        }
    }
    if (QAction* toggle = Action(ID_VIEW_TOOLBAR); toggle != nullptr && ToolBarWidget != nullptr)
        toggle->setChecked(!ToolBarWidget->isHidden());
}

void CMainFrame::ApplyStartSize() {
    // Keep the restored top-left corner; only the size is fixed.
    if (isMaximized() || isMinimized() || isFullScreen())
        showNormal();
    resize(kStartWidth, kStartHeight);
    show();
    raise();
    activateWindow();
}

void CMainFrame::OnCommand(uint32_t command) {
    switch (command) {
    case ID_LOAD_RESULTS:
        Document.OnLoadResults();
        break;
    case ID_SAVE_RESULTS:
        // Reachable only while the results are unsaved, also from a key or a stale
        // button.
        if (Document.OnUpdateSaveResults())
            Document.OnSaveResults();
        break;
    case ID_APP_EXIT:
        close();
        break;
    case ID_VIEW_TOOLBAR:
        if (ToolBarWidget != nullptr)
            ToolBarWidget->setVisible(ToolBarWidget->isHidden());
        break;
    case ID_CONDITION_DIALOG:
        if (CKivaloVkView* view = Document.GetView())
            view->OnConditionDialog();
        break;
    case ID_NEXT_MEASURE:
    case ID_REDO_MEASURE:
        if (CKivaloVkView* view = Document.GetView())
            view->OnMeasureCommand(command);
        break;
    case ID_HISTORY_WINDOW:
    case ID_ARCHIVE_ADD_FILES:
    case ID_ARCHIVE_ADD_FOLDER:
    case ID_ARCHIVE_SERVER:
        if (ArchiveCommandHandler)
            ArchiveCommandHandler(command);
        break;
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_APP_ABOUT:
        if (AppCommandHandler)
            AppCommandHandler(command);
        break;
    default:
        // Save-document, the edit commands and the pane keys have no handler here:
        // the document keeps its data only through the settings file and the
        // results commands.
        break;
    }
    UpdateCommandUi();
}

void CMainFrame::CloseWithoutQuestions() {
    NoQuestions = true;
    close();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    // Key events reach the window object first and then the focus widget; the widget
    // decides.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this)
        return false;
    // An open menu or a dialog keeps its keys (Enter chooses the item or the button).
    if (QApplication::activePopupWidget() != nullptr ||
        QApplication::activeModalWidget() != nullptr)
        return false;
    CKivaloVkView* view = Document.GetView();
    auto* key = static_cast<QKeyEvent*>(event);
    if (view == nullptr || !CKivaloVkView::IsMeasureKeyEvent(key))
        return false;
    event->accept();
    if (type == QEvent::ShortcutOverride)
        return true; // no shortcut of the window takes a measurement key
    // The view takes the focus back: the menu bar leaves its keyboard mode, so the next
    // Enter does not open a menu either.
    if (widget != view && !view->hasFocus())
        view->setFocus(Qt::OtherFocusReason);
    view->HandleMeasureKeyEvent(key);
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (NoQuestions) {
        // Ended from outside: nothing is asked, the set stays in its recovery copy.
        Document.WriteSettingsFile();
    } else {
        if (!Document.SaveModified()) {
            if (!NoQuestions) {
                event->ignore();
                return;
            }
            // Ended from outside while the question was open (it came back unanswered).
            Document.WriteSettingsFile();
        } else {
            // The operator agreed to give the set up: its recovery copy goes too.
            CKivaloVkView* view = Document.GetView();
            if (view != nullptr && view->Controller() != nullptr &&
                view->Controller()->CompleteJumps() >= 1) {
                view->Controller()->DiscardRecoveryCopy();
            }
        }
    }
    if (ClosedHandler)
        ClosedHandler();
    event->accept();
}

} // namespace kivalo

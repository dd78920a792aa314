// The main window's structure (menus, toolbar, status bar, title), its command routing and
// keys, the about box, closing, and the window placement kept between runs.
#include "app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "app/about_dlg.h"
#include "app/command_ids.h"
#include "app/kivalo_app.h"
#include "document/kivalo_doc.h"
#include "kivalo_version.h"
#include "support/app_test_support.h"
#include "support/fake_prompter.h"

namespace kivalo {
namespace {

using ::testing::ElementsAre;
using testing::FakePrompter;
using testing::FileExists;
using testing::PrivateConfigFolder;
using testing::ReadBytes;

// Reads the command number that the frame stores on each action under kCommandIdProperty.
uint32_t CommandOf(const QAction* action) {
    return action->property(kCommandIdProperty).toUInt();
}

// A started application with a private configuration folder, a recording prompter and a
// counted first update instead of the conditions dialog.
class AppFixture : public ::testing::Test {
protected:
    // Starts the application with the recording prompter and a plain widget as view. It counts
    // every first update, and each one reapplies the start size, which other tests check as 1024
    // by 768.
    void Start() {
        App = std::make_unique<CKivaloVkApp>();
        App->SetPrompter(&Prompter);
        // A plain widget stands in for the main view, whose first update opens the
        // conditions dialog.
        App->SetViewFactory([](CKivaloVkDoc&, QWidget* parent) { return new QWidget(parent); });
        App->SetInitialUpdateHook([this] {
            ++InitialUpdates;
            App->MainFrame()->ApplyStartSize();
        });
        ASSERT_TRUE(App->InitInstance(
            {QStringLiteral("KivaloVk"), QStringLiteral("--instance-name"), InstanceName()}));
        Frame = App->MainFrame();
        ASSERT_NE(Frame, nullptr);
    }

    // The instance name combines suite, test and process id, so tests and parallel runs never
    // share an instance.
    static QString InstanceName() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return QStringLiteral("KivaloVkTest-%1-%2-%3")
            .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()))
            .arg(QCoreApplication::applicationPid());
    }

    // Key clicks reach the frame's shortcuts only once it is the active window.
    void Activate() {
        Frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frame));
    }

    PrivateConfigFolder Config;
    FakePrompter Prompter;
    std::unique_ptr<CKivaloVkApp> App;
    CMainFrame* Frame = nullptr;
    int InitialUpdates = 0;
};

// Text and command number of each item of a menu; separators as ("-", 0).
std::vector<std::pair<QString, uint32_t>> ItemsOf(const QMenu* menu) {
    std::vector<std::pair<QString, uint32_t>> items;
    // Separators are recorded as ("-", 0) so the expected lists can show where menus are divided.
    for (const QAction* action : menu->actions())
        items.emplace_back(action->isSeparator() ? QStringLiteral("-") : action->text(),
                           action->isSeparator() ? 0u : CommandOf(action));
    return items;
}

using Item = std::pair<QString, uint32_t>;

TEST_F(AppFixture, MenusHoldTheItemsWithTheirMnemonicsAndCommandNumbers) {
    Start();
    const QList<QAction*> menus = Frame->menuBar()->actions();
    // The four top-level menus must come in exactly this order, with these texts and mnemonics.
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("ファイル(&F)"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("設定(&S)"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("記録(&A)"));
    EXPECT_EQ(menus[3]->text(), QStringLiteral("ヘルプ(&H)"));
    EXPECT_THAT(ItemsOf(menus[0]->menu()),
                ElementsAre(Item{QStringLiteral("計測結果の読み込み(&R)..."), 32772},
                            Item{QStringLiteral("計測結果の保存(&S)..."), 32774},
                            Item{QStringLiteral("-"), 0},
                            Item{QStringLiteral("アプリケーションの終了(&X)"), 57665}));
    EXPECT_THAT(ItemsOf(menus[1]->menu()),
                ElementsAre(Item{QStringLiteral("条件設定ダイアログ...(&C)"), 32776},
                            Item{QStringLiteral("-"), 0},
                            Item{QStringLiteral("次計測 (Enter/F12)"), 32777},
                            Item{QStringLiteral("やり直し (Space/F1)"), 32778}));
    // The archive's menu: numbers of their own, clear of the existing ones.
    EXPECT_THAT(ItemsOf(menus[2]->menu()),
                ElementsAre(Item{QStringLiteral("記録の履歴(&H)..."), 32790},
                            Item{QStringLiteral("-"), 0},
                            Item{QStringLiteral("計測結果ファイルを記録に追加(&F)..."), 32791},
                            Item{QStringLiteral("フォルダを記録に追加(&D)..."), 32792},
                            Item{QStringLiteral("-"), 0},
                            Item{QStringLiteral("ラボサーバーの設定(&L)..."), 32793}));
    EXPECT_THAT(ItemsOf(menus[3]->menu()),
                ElementsAre(Item{QStringLiteral("バージョン情報 KivaloVk(&A)..."), 57664},
                            Item{QStringLiteral("ToolBar表示(&T)"), 59392}));
    // The toolbar item is checkable so that its check mark can follow the toolbar's visibility.
    EXPECT_TRUE(Frame->Action(ID_VIEW_TOOLBAR)->isCheckable());
}

TEST_F(AppFixture, ToolbarStatusBarAndTitle) {
    Start();
    QToolBar* bar = Frame->ToolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("標準"));
    std::vector<uint32_t> buttons;
    for (const QAction* action : bar->actions()) {
        buttons.push_back(action->isSeparator() ? 0u : CommandOf(action));
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << CommandOf(action);
        }
    }
    // The zero is the separator between the conditions button and the save and about buttons.
    EXPECT_THAT(buttons, ElementsAre(32776u, 0u, 32774u, 57664u));
    EXPECT_EQ(bar->iconSize(), QSize(16, 16));

    QLabel* idle = Frame->StatusPane(0);
    QLabel* log = Frame->StatusPane(kStatusPaneId);
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(idle->text(), QStringLiteral("レディ"));
    EXPECT_EQ(log->width(), 400);
    EXPECT_EQ(log->property(kCommandIdProperty).toUInt(), 122u);
    // The first pane stretches while the log pane is fixed at 400, so the first pane gets all the
    // width that is left.
    EXPECT_GT(idle->width(), 400) << "the first pane takes the remaining width";
    Frame->SetStatusPaneText("Reply[1], User[1], Capture[1], Time[12345]");
    EXPECT_EQ(Frame->StatusPaneText(),
              QStringLiteral("Reply[1], User[1], Capture[1], Time[12345]"));

    EXPECT_EQ(Frame->windowTitle(), QStringLiteral("Kivalo - KivaloVk"));
    // The window starts at 1024 by 768, and exactly one first update ran during start-up.
    EXPECT_EQ(Frame->size(), QSize(1024, 768));
    EXPECT_EQ(InitialUpdates, 1);
    EXPECT_FALSE(Frame->windowIcon().isNull());
}

TEST_F(AppFixture, ToolbarItemHidesAndShowsTheToolbarWithItsCheckMark) {
    Start();
    QAction* toggle = Frame->Action(ID_VIEW_TOOLBAR);
    ASSERT_TRUE(toggle->isChecked());
    toggle->trigger();
    EXPECT_TRUE(Frame->ToolBar()->isHidden());
    EXPECT_FALSE(toggle->isChecked());
    toggle->trigger();
    EXPECT_FALSE(Frame->ToolBar()->isHidden());
    EXPECT_TRUE(toggle->isChecked());
    // Hidden another way (its context menu): the mark follows.
    Frame->ToolBar()->hide();
    Frame->UpdateCommandUi();
    EXPECT_FALSE(toggle->isChecked());
}

TEST_F(AppFixture, SaveCommandIsEnabledExactlyWhileResultsAreUnsaved) {
    Start();
    QAction* save = Frame->Action(ID_SAVE_RESULTS);
    // Right after start-up the results count as saved, so saving is disabled; loading stays
    // enabled either way.
    Frame->UpdateCommandUi();
    EXPECT_FALSE(save->isEnabled());
    App->Document()->ResultsSaved = false;
    Frame->UpdateCommandUi();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(Frame->Action(ID_LOAD_RESULTS)->isEnabled());
    // The button shares the action, and the state follows without a menu being opened.
    App->Document()->ResultsSaved = true;
    // QTRY_VERIFY keeps processing events until the condition holds or it times out, which shows
    // that the enabled state is refreshed on its own.
    QTRY_VERIFY(!save->isEnabled());
}

TEST_F(AppFixture, CtrlNAsksWritesReadsBackAndRunsTheFirstUpdateAgain) {
    Start();
    Activate();
    App->Document()->ResultsSaved = false;
    App->Document()->Settings.TrialNumber = 4;
    App->Document()->SetTitle("changed");
    // Requests are cleared so that only the prompt caused by Ctrl+N is checked.
    Prompter.Requests.clear();

    QTest::keyClick(Frame, Qt::Key_N, Qt::ControlModifier);

    // No answer is queued for this prompt, and the checks after it expect the reset to go ahead:
    // the settings are written and read back, the title is reset and the first update runs again.
    EXPECT_THAT(Prompter.Texts(), ElementsAre("計測結果が保存されていません。終了しますか？"));
    EXPECT_TRUE(FileExists(Config.IniPath()));
    EXPECT_EQ(App->Document()->Settings.TrialNumber, 4u) << "read back from the file";
    EXPECT_TRUE(App->Document()->ResultsSaved);
    EXPECT_EQ(Frame->windowTitle(), QStringLiteral("Kivalo - KivaloVk"));
    EXPECT_EQ(InitialUpdates, 2);

    // Answering No changes nothing.
    App->Document()->ResultsSaved = false;
    Prompter.Requests.clear();
    // Queuing No makes the second Ctrl+N stop after its single prompt, so the flag and the update
    // count stay the same.
    Prompter.Answers.push_back(PromptResult::No);
    QTest::keyClick(Frame, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(Prompter.Requests.size(), 1u);
    EXPECT_FALSE(App->Document()->ResultsSaved);
    EXPECT_EQ(InitialUpdates, 2);
}

TEST_F(AppFixture, CtrlOWritesTheSettingsTakesTheFileNameAsTitleAndReadsNothing) {
    Start();
    Activate();
    // The chooser is replaced so that no file dialog opens. The title takes the chosen file name,
    // but the results are not read and the box height stays 33.
    App->SetOpenFileChooser([](QWidget*) { return QStringLiteral("/somewhere/trial1.csv"); });
    App->Document()->Settings.BoxHeightCm = 33;
    QTest::keyClick(Frame, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(FileExists(Config.IniPath()));
    EXPECT_EQ(Frame->windowTitle(), QStringLiteral("trial1.csv - KivaloVk"));
    EXPECT_EQ(App->Document()->Settings.BoxHeightCm, 33u);
    EXPECT_EQ(InitialUpdates, 2);

    // Cancelled dialog: the settings were written, nothing else happens.
    App->SetOpenFileChooser([](QWidget*) { return QString(); });
    QTest::keyClick(Frame, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(Frame->windowTitle(), QStringLiteral("trial1.csv - KivaloVk"));
    EXPECT_EQ(InitialUpdates, 2);
}

TEST_F(AppFixture, CtrlSAndTheEditKeysChangeNoFile) {
    Start();
    Activate();
    // A settings file is written first, so the byte comparison below has something to compare.
    App->Document()->SaveModified(); // a settings file exists
    const std::string before = ReadBytes(Config.IniPath());
    App->Document()->Settings.TrialNumber = 77;
    Prompter.Requests.clear();
    // The keys are Ctrl+S, the edit accelerators and F6 with and without Shift. None of them may
    // write the file, prompt, close the window or run another first update, even though
    // TrialNumber has changed in memory.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_S, Qt::ControlModifier},    {Qt::Key_C, Qt::ControlModifier},
        {Qt::Key_X, Qt::ControlModifier},    {Qt::Key_V, Qt::ControlModifier},
        {Qt::Key_Z, Qt::ControlModifier},    {Qt::Key_Insert, Qt::ShiftModifier},
        {Qt::Key_Delete, Qt::ShiftModifier}, {Qt::Key_Backspace, Qt::AltModifier},
        {Qt::Key_F6, Qt::NoModifier},        {Qt::Key_F6, Qt::ShiftModifier},
    };
    for (const auto& [key, modifiers] : keys)
        QTest::keyClick(Frame, key, modifiers);
    EXPECT_EQ(ReadBytes(Config.IniPath()), before);
    EXPECT_TRUE(Prompter.Requests.empty());
    EXPECT_TRUE(Frame->isVisible());
    EXPECT_EQ(InitialUpdates, 1);
}

TEST_F(AppFixture, AcceleratorTableCarriesTheCommandNumbers) {
    Start();
    // Each command number must carry exactly these key sequences in this order; the edit commands
    // have two each.
    const std::pair<uint32_t, QList<QKeySequence>> table[] = {
        {57600, {QKeySequence(QStringLiteral("Ctrl+N"))}},
        {57601, {QKeySequence(QStringLiteral("Ctrl+O"))}},
        {57603, {QKeySequence(QStringLiteral("Ctrl+S"))}},
        {57634, {QKeySequence(QStringLiteral("Ctrl+C")), QKeySequence(QStringLiteral("Ctrl+Ins"))}},
        {57635,
         {QKeySequence(QStringLiteral("Ctrl+X")), QKeySequence(QStringLiteral("Shift+Del"))}},
        {57637,
         {QKeySequence(QStringLiteral("Ctrl+V")), QKeySequence(QStringLiteral("Shift+Ins"))}},
        {57643,
         {QKeySequence(QStringLiteral("Ctrl+Z")), QKeySequence(QStringLiteral("Alt+Backspace"))}},
        {57680, {QKeySequence(QStringLiteral("F6"))}},
        {57681, {QKeySequence(QStringLiteral("Shift+F6"))}},
    };
    for (const auto& [command, keys] : table) {
        const QAction* action = Frame->Action(command);
        ASSERT_NE(action, nullptr) << command;
        EXPECT_EQ(action->shortcuts(), keys) << command;
    }
}

TEST_F(AppFixture, ClosingAsksAndNoKeepsTheWindowOpen) {
    Start();
    App->Document()->ResultsSaved = false;
    Prompter.Requests.clear();
    // The queued No keeps the window open, and nothing is written because the exit did not go
    // ahead.
    Prompter.Answers.push_back(PromptResult::No);
    Frame->Action(ID_APP_EXIT)->trigger();
    EXPECT_TRUE(Frame->isVisible());
    EXPECT_FALSE(FileExists(Config.IniPath()));
    EXPECT_EQ(Prompter.Requests.size(), 1u);

    // The queued Yes lets close() succeed, and the settings file is written on the way out.
    Prompter.Answers.push_back(PromptResult::Yes);
    EXPECT_TRUE(Frame->close());
    EXPECT_FALSE(Frame->isVisible());
    EXPECT_TRUE(FileExists(Config.IniPath()));
}

TEST_F(AppFixture, WindowComesBackAtItsLastPositionWith1024By768) {
    Start();
    Frame->move(123, 77);
    Frame->resize(700, 500);
    Frame->ToolBar()->hide();
    ASSERT_TRUE(Frame->close());
    // Destroying the application stores the placement, and the second Start reads it back.
    App.reset();

    Start();
    EXPECT_EQ(Frame->pos(), QPoint(123, 77));
    // The position is restored, but the size comes back as 1024 by 768, not 700 by 500, because
    // the first-update hook reapplies the start size.
    EXPECT_EQ(Frame->size(), QSize(1024, 768));
    EXPECT_TRUE(Frame->ToolBar()->isHidden()) << "the bar layout is kept too";
    EXPECT_FALSE(Frame->Action(ID_VIEW_TOOLBAR)->isChecked());
}

TEST_F(AppFixture, AboutBoxShowsTheVersionAndClosesWithOk) {
    Start();
    QWidget* about = App->ShowAboutModeless();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("バージョン情報 KivaloVk"));
    auto* text = about->findChild<QLabel*>(QStringLiteral("versionText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Kivalo, Version 1.10d"));
    auto* ok = about->findChild<QPushButton*>(QStringLiteral("button1"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    // The guard turns null if the box deletes itself on close, so either a deleted or a hidden box
    // passes.
    QPointer<QWidget> guard(about);
    ok->click();
    QTRY_VERIFY(guard.isNull() || !guard->isVisible());
}

TEST(AppCommandLine, HelpNamesTheOptionsAndHidesTheTestOnes) {
    CKivaloVkApp app;
    QString output;
    EXPECT_EQ(app.ParseCommandLine({QStringLiteral("KivaloVk"), QStringLiteral("--help")}, &output),
              CKivaloVkApp::ParseResult::ExitSuccess);
    EXPECT_TRUE(output.contains(QStringLiteral("--simulate")));
    EXPECT_TRUE(output.contains(QStringLiteral("--port <path>")));
    // Options meant only for tests must not appear in the help text.
    EXPECT_FALSE(output.contains(QStringLiteral("instance-name")));
    EXPECT_FALSE(output.contains(QStringLiteral("first-paint")));

    // A repeated --port collects both paths in their order.
    EXPECT_EQ(app.ParseCommandLine({QStringLiteral("KivaloVk"), QStringLiteral("--simulate"),
                                    QStringLiteral("--port"), QStringLiteral("/dev/ttyUSB0"),
                                    QStringLiteral("--port"), QStringLiteral("/dev/pts/7")},
                                   &output),
              CKivaloVkApp::ParseResult::Run);
    EXPECT_TRUE(app.Options().Simulate);
    EXPECT_EQ(app.Options().PortPaths,
              (QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/pts/7")}));

    // An unknown option, --port without a value and a stray argument each fail with a message.
    for (const QStringList& bad :
         {QStringList{QStringLiteral("KivaloVk"), QStringLiteral("--bogus")},
          QStringList{QStringLiteral("KivaloVk"), QStringLiteral("--port")},
          QStringList{QStringLiteral("KivaloVk"), QStringLiteral("file.csv")}}) {
        output.clear();
        EXPECT_EQ(app.ParseCommandLine(bad, &output), CKivaloVkApp::ParseResult::ExitFailure)
            << bad.join(' ').toStdString();
        EXPECT_FALSE(output.isEmpty());
    }
}

TEST(AppCommandLine, VersionPrintsTheProjectVersion) {
    CKivaloVkApp app;
    QString output;
    EXPECT_EQ(
        app.ParseCommandLine({QStringLiteral("KivaloVk"), QStringLiteral("--version")}, &output),
        CKivaloVkApp::ParseResult::ExitSuccess);
    // The output must be exactly the shared version line for this program name.
    EXPECT_EQ(output.toStdString(), VersionLine("KivaloVk"));
}

// The desktop groups the running window with the menu entry by the window's class (X11:
// StartupWMClass) or its app id (Wayland: the desktop entry's file name).
TEST(AppIdentity, MatchesTheDesktopEntry) {
    QFile entry(QStringLiteral(KIVALO_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << KIVALO_DESKTOP_ENTRY;
    QString wmClass;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("StartupWMClass="))
            wmClass = QString::fromUtf8(line.mid(int(sizeof "StartupWMClass=") - 1));
    }
    // The application-wide names are saved first and restored at the end, so other tests run with
    // the values they had before.
    const QString savedName = QCoreApplication::applicationName();
    const QString savedVersion = QCoreApplication::applicationVersion();
    const QString savedDesktop = QGuiApplication::desktopFileName();
    CKivaloVkApp::SetApplicationIdentity();
    EXPECT_EQ(QCoreApplication::applicationName().toStdString(), wmClass.toStdString());
    EXPECT_EQ((QGuiApplication::desktopFileName() + QStringLiteral(".desktop")).toStdString(),
              QFileInfo(entry.fileName()).fileName().toStdString());
    EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), std::string(kVersion));
    QCoreApplication::setApplicationName(savedName);
    QCoreApplication::setApplicationVersion(savedVersion);
    QGuiApplication::setDesktopFileName(savedDesktop);
}

} // namespace
} // namespace kivalo

namespace kivalo {
namespace {

// With KIVALO_SCREENSHOT_DIR set, saves pictures of the started window with the real view and
// the conditions dialog that its first update opens, and of the about box, for a look by eye.
TEST(AppScreenshot, SavesTheWindowWhenAskedTo) {
    const QString folder = qEnvironmentVariable("KIVALO_SCREENSHOT_DIR");
    // Without the variable the test is skipped, so normal runs save no pictures.
    if (folder.isEmpty())
        GTEST_SKIP() << "KIVALO_SCREENSHOT_DIR is not set";
    PrivateConfigFolder config;
    FakePrompter prompter;
    CKivaloVkApp app;
    app.SetPrompter(&prompter);
    // No view factory is set here, so the real view starts and its first update opens the
    // conditions dialog.
    ASSERT_TRUE(app.InitInstance(
        {QStringLiteral("KivaloVk"), QStringLiteral("--instance-name"),
         QStringLiteral("KivaloVkShot-%1").arg(QCoreApplication::applicationPid())}));
    CMainFrame* frame = app.MainFrame();
    frame->SetStatusPaneText("Reply[1], User[1], Capture[1], Time[12345]");
    // The first update opens the conditions dialog: picture it and the window, then cancel it.
    bool dialogSeen = false;
    std::function<void()> closeDialog;
    // Each call looks for the active modal dialog and skips message boxes. Until the dialog is
    // found it schedules itself again after 50 ms, which is why it is held in a std::function it
    // can refer to.
    closeDialog = [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || qobject_cast<QMessageBox*>(dialog) != nullptr) {
            if (!dialogSeen)
                QTimer::singleShot(50, closeDialog);
            return;
        }
        dialogSeen = true;
        // Both pictures are taken while the dialog is open; rejecting it then lets start-up
        // continue.
        EXPECT_TRUE(frame->grab().save(folder + QStringLiteral("/kivalo_main_window.png")));
        EXPECT_TRUE(dialog->grab().save(folder + QStringLiteral("/kivalo_conditions.png")));
        dialog->reject();
    };
    QTimer::singleShot(100, closeDialog);
    // The test waits up to 10 s for the dialog, then briefly lets the window repaint before it
    // shows the about box.
    QTRY_VERIFY_WITH_TIMEOUT(dialogSeen, 10000);
    QTest::qWait(200);
    QWidget* about = app.ShowAboutModeless();
    QTest::qWait(100);
    EXPECT_TRUE(about->grab().save(folder + QStringLiteral("/kivalo_about.png")));
    about->close();
    // The queued Yes answers any prompt on closing, so the test ends without a dialog waiting for
    // input.
    prompter.Answers.push_back(PromptResult::Yes);
    frame->close();
}

} // namespace
} // namespace kivalo

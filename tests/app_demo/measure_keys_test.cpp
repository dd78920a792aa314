// The measuring keys in the whole window, with real key events through the window system
// (offscreen): Enter/F12 arm and Space/F1 redo whatever widget of the main window has the
// focus, after a menu was opened and closed with Escape and after every menu command; an open
// menu keeps its keys. A held Enter (auto-repeat) arms the device once and keeps the link.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "app/kivalo_app.h"
#include "app/main_frame.h"
#include "document/kivalo_doc.h"
#include "sim/tallux_sim.h"
#include "support/app_test_support.h"
#include "support/fake_prompter.h"
#include "ui/comm_dlg.h"
#include "ui/kivalo_view.h"

namespace kivalo {
namespace {

using testing::FakePrompter;
using testing::PrivateConfigFolder;

struct KeyPress {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
};

class MeasureKeysTest : public ::testing::Test {
protected:
    // Starts the program with the real view. Every dialog that opens is closed as an operator
    // closes it: the conditions dialog with its OK (when `confirmConditions`) or Cancel
    // button, any other with Escape. Message boxes go to the recording prompter.
    void Start(const QStringList& extra, bool confirmConditions) {
        QObject::connect(&DialogCloser, &QTimer::timeout, [this, confirmConditions] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || qobject_cast<QMessageBox*>(dialog) != nullptr ||
                dialog->property("kivaloTestClosing").toBool())
                return;
            dialog->setProperty("kivaloTestClosing", true);
            Dialogs.push_back(dialog->metaObject()->className());
            if (auto* conditions = qobject_cast<CCommDlg*>(dialog)) {
                static_cast<QPushButton*>(conditions->Control(confirmConditions ? 1 : 2))->click();
                // A dialog that stays (no device found) is cancelled; the test then fails on
                // the closed link, with the messages shown.
                QTimer::singleShot(5000, conditions, [conditions] {
                    static_cast<QPushButton*>(conditions->Control(2))->click();
                });
                return;
            }
            QWidget* focus = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
            QTest::keyClick(focus, Qt::Key_Escape);
        });
        DialogCloser.start(30);

        App = std::make_unique<CKivaloVkApp>();
        App->SetPrompter(&Prompter);
        QStringList arguments = {
            QStringLiteral("KivaloVk"), QStringLiteral("--instance-name"),
            QStringLiteral("KivaloVkKeysTest-%1").arg(QCoreApplication::applicationPid())};
        arguments += extra;
        ASSERT_TRUE(App->InitInstance(arguments));
        Frame = App->MainFrame();
        Doc = App->Document();
        View = Doc->GetView();
        ASSERT_NE(View, nullptr);
        // No port of this machine is opened by a cancelled conditions dialog; a confirmed
        // one needs a subject name.
        Doc->Settings.PortNumber = 250;
        Doc->Settings.SubjectName = "keys";
        // The first update's conditions dialog comes and goes.
        QTRY_VERIFY_WITH_TIMEOUT(
            Dialogs.size() == 1 && QApplication::activeModalWidget() == nullptr, 20000);
        Frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frame));
    }

    void TearDown() override {
        DialogCloser.stop();
        if (App) {
            Doc->ResultsSaved = true;
            App.reset();
        }
    }

    // A key as the window system delivers it: to the open menu while there is one, else to
    // the main window (which hands it to its focus widget).
    void Press(KeyPress key) {
        QWidget* popup = QApplication::activePopupWidget();
        QWidget* target = popup != nullptr ? popup : Frame;
        QTest::keyClick(target->window()->windowHandle(), key.Key, key.Modifiers);
    }

    // Two complete jumps, saved, the device prepared.
    void SetUpSet() {
        Doc->Results.CaptureTimes = {0, 200000, 700000, 3000000, 3200000, 3700000};
        Doc->ResultsSaved = true;
        View->Controller()->SetMeasureStateForTesting(3);
    }

    // The key reached the measurement: Enter/F12 armed with the set kept, Space/F1 dropped
    // jump 2 and armed again; no menu opened.
    void ExpectMeasured(Qt::Key key) {
        SetUpSet();
        Press({key});
        const bool redo = key == Qt::Key_Space || key == Qt::Key_F1;
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the key opened a menu";
        EXPECT_EQ(View->MeasureState(), 1) << "the measurement was not armed";
        EXPECT_EQ(Doc->Results.CaptureTimes.size(), redo ? 3u : 6u);
    }

    void ExpectEveryMeasuringKeyWorks() {
        for (Qt::Key key :
             {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F12, Qt::Key_Space, Qt::Key_F1}) {
            SCOPED_TRACE(::testing::Message() << "key " << key);
            ExpectMeasured(key);
        }
    }

    PrivateConfigFolder Config;
    FakePrompter Prompter;
    QTimer DialogCloser;
    std::vector<std::string> Dialogs;
    std::unique_ptr<CKivaloVkApp> App;
    CMainFrame* Frame = nullptr;
    CKivaloVkDoc* Doc = nullptr;
    CKivaloVkView* View = nullptr;
};

TEST_F(MeasureKeysTest, KeysReachTheMeasurementAfterEachMenuIsClosedWithEscape) {
    Start({}, false);
    for (Qt::Key mnemonic : {Qt::Key_F, Qt::Key_S, Qt::Key_H}) {
        SCOPED_TRACE(::testing::Message() << "menu Alt+" << char(mnemonic));
        for (Qt::Key key :
             {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F12, Qt::Key_Space, Qt::Key_F1}) {
            SCOPED_TRACE(::testing::Message() << "key " << key);
            View->Controller()->SetMeasureStateForTesting(3);
            Press({mnemonic, Qt::AltModifier});
            ASSERT_NE(QApplication::activePopupWidget(), nullptr) << "the menu opened";
            Press({Qt::Key_Escape});
            ASSERT_EQ(QApplication::activePopupWidget(), nullptr) << "Escape closed it";
            EXPECT_EQ(QApplication::focusWidget(), Frame->menuBar())
                << "the menu bar keeps the keyboard, as an operator leaves it";
            ExpectMeasured(key);
            EXPECT_EQ(QApplication::focusWidget(), View);
        }
    }
}

TEST_F(MeasureKeysTest, AnOpenMenuKeepsItsKeys) {
    Start({}, false);
    SetUpSet();
    Press({Qt::Key_H, Qt::AltModifier});
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr);
    // Space and F1 go to the menu; nothing is measured.
    Press({Qt::Key_F1});
    Press({Qt::Key_Space});
    EXPECT_EQ(View->MeasureState(), 3);
    EXPECT_EQ(Doc->Results.CaptureTimes.size(), 6u);
    // Enter chooses the menu's item (the about box, closed with Escape), not the measurement.
    Press({Qt::Key_Escape});
    Press({Qt::Key_H, Qt::AltModifier});
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    Press({Qt::Key_Return});
    QTRY_COMPARE(Dialogs.back(), std::string("kivalo::CAboutDlg"));
    EXPECT_EQ(View->MeasureState(), 3);
    ExpectEveryMeasuringKeyWorks();
}

TEST_F(MeasureKeysTest, KeysReachTheMeasurementAfterEveryMenuCommand) {
    Start({}, false);
    struct Command {
        const char* Name;
        std::vector<KeyPress> Keys;
        bool Unsaved = false; // the save item needs unsaved results; the exit item is refused
    };
    const Command commands[] = {
        {"load (file dialog, Escape)", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_R}}},
        {"save (file dialog, Escape)", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_S}}, true},
        {"exit, refused", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_X}}, true},
        {"conditions (dialog, Cancel)", {{Qt::Key_S, Qt::AltModifier}, {Qt::Key_C}}},
        {"next measurement", {{Qt::Key_S, Qt::AltModifier}, {Qt::Key_Down}, {Qt::Key_Return}}},
        {"redo", {{Qt::Key_S, Qt::AltModifier}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Return}}},
        {"about (box, Escape)", {{Qt::Key_H, Qt::AltModifier}, {Qt::Key_A}}},
        {"toolbar off", {{Qt::Key_H, Qt::AltModifier}, {Qt::Key_T}}},
        {"toolbar on", {{Qt::Key_H, Qt::AltModifier}, {Qt::Key_T}}},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(command.Name);
        SetUpSet();
        if (command.Unsaved) {
            Doc->ResultsSaved = false;
            Prompter.Answers.push_back(PromptResult::No); // keeps the window open
        }
        const size_t dialogsBefore = Dialogs.size();
        for (const KeyPress& key : command.Keys)
            Press(key);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        ASSERT_TRUE(Frame->isVisible());
        // The window manager's part: the main window is active again once a dialog closed
        // (the offscreen platform has none).
        Frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Frame));
        Prompter.Answers.clear();
        if (std::string(command.Name).find("Escape") != std::string::npos ||
            std::string(command.Name).find("Cancel") != std::string::npos) {
            EXPECT_EQ(Dialogs.size(), dialogsBefore + 1) << "the command's dialog was shown";
        }
        ExpectEveryMeasuringKeyWorks();
    }
    EXPECT_FALSE(Frame->ToolBar()->isHidden());
}

TEST_F(MeasureKeysTest, KeysReachTheMeasurementFromAFocusedToolbarButton) {
    Start({}, false);
    QList<QWidget*> buttons;
    for (QAction* action : Frame->ToolBar()->actions()) {
        if (QWidget* button = Frame->ToolBar()->widgetForAction(action))
            buttons.push_back(button);
    }
    ASSERT_FALSE(buttons.isEmpty());
    buttons.first()->setFocusPolicy(Qt::StrongFocus);
    buttons.first()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), buttons.first());
    ExpectMeasured(Qt::Key_Space);
    EXPECT_EQ(Dialogs.size(), 1u) << "Space did not press the conditions button";
}

// A held Enter repeats its key-down at the keyboard's rate. Against an acknowledging device
// it arms once; the link stays up and the jump is measured.
TEST_F(MeasureKeysTest, AHeldEnterArmsOnceAndKeepsTheLink) {
    sim::SimOptions options;
    options.Seed = 7;
    sim::TalluxSim device(options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    Start({QStringLiteral("--port"), QString::fromStdString(device.PortPath())}, true);
    QTRY_VERIFY_WITH_TIMEOUT(View->Controller()->PortOpen() && View->MeasureState() == 3, 20000);
    ASSERT_TRUE(View->Controller()->PortOpen()) << ::testing::PrintToString(Prompter.Texts());
    // The acknowledgements of the configuration are taken.
    QTest::qWait(300);
    auto stars = [&] {
        int count = 0;
        for (const sim::ReceivedCommand& command : device.Commands())
            count += command.Text == "STAR" ? 1 : 0;
        return count;
    };
    ASSERT_EQ(stars(), 0);

    for (KeyPress key : {KeyPress{Qt::Key_Return}, KeyPress{Qt::Key_Space}}) {
        SCOPED_TRACE(::testing::Message() << "held key " << key.Key);
        const int starsBefore = stars();
        const uint32_t jumpsBefore = Doc->CompleteJumpCount();
        // The press, then 40 repeats as fast as they come, then the release.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        for (int i = 0; i <= 40; ++i) {
            QKeyEvent press(QEvent::KeyPress, key.Key, Qt::NoModifier, QString(), i > 0);
            QApplication::sendEvent(focus, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, key.Key, Qt::NoModifier);
        QApplication::sendEvent(focus, &release);
        QTest::qWait(300);
        EXPECT_TRUE(View->Controller()->PortOpen())
            << "the link broke: " << ::testing::PrintToString(Prompter.Texts());
        EXPECT_EQ(View->MeasureState(), 1);
        EXPECT_EQ(stars(), starsBefore + 1)
            << "armed once; port " << Doc->Settings.PortNumber << " commands "
            << device.Commands().size() << ::testing::PrintToString(Prompter.Texts());
        // The jump is measured.
        device.Jump(230000, 480000);
        // (Redo dropped the jump before.)
        const uint32_t expected = key.Key == Qt::Key_Space ? jumpsBefore : jumpsBefore + 1;
        QTRY_VERIFY_WITH_TIMEOUT(Doc->CompleteJumpCount() == expected && View->MeasureState() == 3,
                                 10000);
    }
    for (const std::string& text : Prompter.Texts())
        EXPECT_EQ(text.find("通信障害"), std::string::npos) << text;
    EXPECT_TRUE(device.Violations().empty()) << ::testing::PrintToString(device.Violations());
}

} // namespace
} // namespace kivalo

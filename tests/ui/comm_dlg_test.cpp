// The conditions dialog's window: its controls, their enabling, the keys it swallows and
// the two gates of OK.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

#include "control/conditions_entries.h"
#include "platform/prompter.h"
#include "ui/comm_dlg.h"

namespace kivalo {
namespace {

// Stands in for the platform prompter. It keeps each message text in order, checks that every
// prompt is an OK-only box with the application caption, and answers Ok at once so a test never
// waits on a message box.
struct RecordingPrompter : IPrompter {
    std::vector<std::string> Texts;
    PromptResult Prompt(const PromptRequest& request) override {
        Texts.push_back(request.text);
        EXPECT_EQ(request.buttons, PromptButtons::Ok);
        EXPECT_EQ(request.caption, "KivaloVk");
        return PromptResult::Ok;
    }
};

class CommDlgTest : public ::testing::Test {
protected:
    // Each test starts from fresh new-file settings with a fixed encoded subject name, which the
    // dialog shows in field 1002.
    CommDlgTest() : Settings(NewFileSettings()) { Settings.SubjectName = "\x8e\x52\x93\x63"; }
    // Looks a control up by its dialog id and casts it to the expected widget class. A missing id
    // or a wrong class records a failure carrying the id, and the null pointer is still returned.
    template <class W> W* C(CCommDlg& dialog, int id) {
        W* widget = qobject_cast<W*>(dialog.Control(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    MeasurementSettings Settings;
    RecordingPrompter Prompter;
};

TEST(DialogUnits, QuarterWidthAndEighthHeight) {
    const DialogBaseUnits base{6, 13};
    // Dialog units scale x and width by a quarter of the base width and y and height by an eighth
    // of the base height, rounded to nearest. With base 6×13: 219·6/4 = 328.5 → 329, 199·13/8 =
    // 323.375 → 323, 50·6/4 = 75 and 14·13/8 = 22.75 → 23.
    EXPECT_EQ(DialogUnitsToPixels(QRect(219, 199, 50, 14), base), QRect(329, 323, 75, 23));
    EXPECT_EQ(DialogUnitsToPixels(QRect(0, 0, 343, 220), {8, 16}), QRect(0, 0, 686, 440));
}

TEST_F(CommDlgTest, ControlsWithTheirIdsTextsAndPlaces) {
    CCommDlg dialog(Settings, Prompter, nullptr);
    const DialogBaseUnits base = BaseUnitsOf(dialog.font());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("条件設定ダイアログ"));
    // The window size is the 343×220 template converted with the dialog font's own base units, so
    // the check holds for whatever font the platform gives.
    EXPECT_EQ(dialog.size(), DialogUnitsToPixels(QRect(0, 0, 343, 220), base).size());
    auto* ok = C<QPushButton>(dialog, 1);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(ok->geometry(), DialogUnitsToPixels(QRect(219, 199, 50, 14), base));
    EXPECT_EQ(C<QPushButton>(dialog, 2)->text(), QStringLiteral("キャンセル"));
    EXPECT_EQ(C<QCheckBox>(dialog, 1045)->text(), QStringLiteral("滞空時間のグラフレンジ："));
    EXPECT_EQ(C<QRadioButton>(dialog, 1030)->text(), QStringLiteral("マニュアル"));
    EXPECT_EQ(C<QLineEdit>(dialog, 1032)->geometry(),
              DialogUnitsToPixels(QRect(283, 135, 40, 14), base));
    // Visibility only means something once the dialog is shown, so the hidden-control checks come
    // after show().
    dialog.show();
    // Hidden controls exist but are never shown.
    for (int id : {1000, 1005, 1131, 1067, 1068}) {
        ASSERT_NE(dialog.Control(id), nullptr) << id;
        EXPECT_FALSE(dialog.Control(id)->isVisible()) << id;
    }
    EXPECT_TRUE(C<QLineEdit>(dialog, 1001)->isVisible());
    // Filled from the copy.
    EXPECT_EQ(C<QLineEdit>(dialog, 1002)->text(), QStringLiteral("山田"));
    EXPECT_EQ(C<QLineEdit>(dialog, 1003)->text(), "50.00");
    EXPECT_EQ(C<QLineEdit>(dialog, 1005)->text(), "200");
    EXPECT_TRUE(C<QRadioButton>(dialog, 1068)->isChecked());
    EXPECT_TRUE(C<QRadioButton>(dialog, 1021)->isChecked());
    EXPECT_FALSE(C<QLineEdit>(dialog, 1023)->isEnabled()); // auto-scaled: bounds disabled
}

TEST_F(CommDlgTest, GraphRowsAndPanelsEnableTheirControls) {
    // Two graphs leave the power row hidden, including its field 1032.
    Settings.GraphCount = 2;
    CCommDlg dialog(Settings, Prompter, nullptr);
    dialog.show();
    EXPECT_FALSE(dialog.Control(1047)->isVisible()); // power row hidden
    EXPECT_FALSE(dialog.Control(1032)->isVisible());

    // Choosing manual (1022) for the first row enables its two bound fields and clears that row's
    // auto button. The next row's auto button 1025 stays checked, so each row's pair is exclusive
    // on its own.
    QTest::mouseClick(C<QRadioButton>(dialog, 1022), Qt::LeftButton);
    EXPECT_TRUE(C<QLineEdit>(dialog, 1023)->isEnabled());
    EXPECT_TRUE(C<QLineEdit>(dialog, 1024)->isEnabled());
    EXPECT_FALSE(C<QRadioButton>(dialog, 1021)->isChecked()); // the pair is exclusive
    EXPECT_TRUE(C<QRadioButton>(dialog, 1025)->isChecked());  // other rows keep theirs

    // Unchecking the row's checkbox disables the whole row. Checking it again re-enables the
    // bounds from the still-checked manual button.
    QTest::mouseClick(C<QCheckBox>(dialog, 1045), Qt::LeftButton); // uncheck
    EXPECT_FALSE(C<QRadioButton>(dialog, 1021)->isEnabled());
    EXPECT_FALSE(C<QLineEdit>(dialog, 1023)->isEnabled());
    QTest::mouseClick(C<QCheckBox>(dialog, 1045), Qt::LeftButton); // check again
    EXPECT_TRUE(C<QLineEdit>(dialog, 1023)->isEnabled());          // manual still checked

    // Field 1020 starts enabled and is gated by checkbox 1053.
    QTest::mouseClick(C<QCheckBox>(dialog, 1053), Qt::LeftButton);
    EXPECT_FALSE(C<QLineEdit>(dialog, 1020)->isEnabled());
}

TEST_F(CommDlgTest, EnterAndEscapeChangeNothing) {
    int searches = 0;
    // The search callback only counts calls. The comma expression returns true, so a search that
    // did run would also let OK accept.
    CCommDlg dialog(Settings, Prompter, [&](MeasurementSettings&) { return ++searches, true; });
    dialog.show();
    auto* name = C<QLineEdit>(dialog, 1002);
    name->setFocus();
    QTest::keyClick(name, Qt::Key_Return);
    QTest::keyClick(name, Qt::Key_Escape);
    // Even Enter on the OK button itself must not accept, unlike the mouse clicks in the later
    // tests.
    QTest::keyClick(C<QPushButton>(dialog, 1), Qt::Key_Enter);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Result 0 with the window still open shows that neither accept nor reject ran, and that no
    // search and no message happened.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(searches, 0);
    EXPECT_TRUE(Prompter.Texts.empty());
}

TEST_F(CommDlgTest, OkChecksThenSearchesTheDevice) {
    bool found = false;
    int searches = 0;
    MeasurementSettings copy = Settings;
    // The callback gets the dialog's settings. When found is set, it writes a port and a baud rate
    // into them, as a device search would.
    CCommDlg dialog(copy, Prompter, [&](MeasurementSettings& s) {
        ++searches;
        if (found) {
            s.PortNumber = 81;
            s.BaudRate = 256000;
        }
        return found;
    });
    dialog.show();
    // First gate: a weight that does not parse stops OK with the weight message before any search.
    C<QLineEdit>(dialog, 1003)->setText("abc");
    QTest::mouseClick(C<QPushButton>(dialog, 1), Qt::LeftButton);
    EXPECT_EQ(Prompter.Texts, (std::vector<std::string>{conditions_text::kSubjectWeight}));
    EXPECT_EQ(searches, 0);

    // "65.5kg" passes the weight check and is stored as 65.5, so the second gate runs the search.
    // With nothing found, the no-device message shows and the dialog stays open.
    C<QLineEdit>(dialog, 1003)->setText("65.5kg");
    QTest::mouseClick(C<QPushButton>(dialog, 1), Qt::LeftButton);
    EXPECT_EQ(Prompter.Texts.back(), conditions_text::kNoDevice);
    EXPECT_EQ(searches, 1);
    EXPECT_TRUE(dialog.isVisible());

    found = true;
    // With the device found, OK accepts, and the copy holds the parsed weight plus the port and
    // baud rate that the search wrote.
    QTest::mouseClick(C<QPushButton>(dialog, 1), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FLOAT_EQ(copy.SubjectWeightKg, 65.5f);
    EXPECT_EQ(copy.PortNumber, 81);
    EXPECT_EQ(copy.BaudRate, 256000u);
}

// OK without touching the name keeps the record's bytes (ED40, not the FA5C the
// converter would write for the same character).
TEST_F(CommDlgTest, AnUntouchedNameKeepsItsBytes) {
    MeasurementSettings copy = Settings;
    copy.SubjectName = "\xED\x40\x87\x54";
    // The search always succeeds here, so the only thing checked is what OK writes into the name.
    CCommDlg dialog(copy, Prompter, [](MeasurementSettings&) { return true; });
    dialog.show();
    EXPECT_EQ(C<QLineEdit>(dialog, 1002)->text(), QString::fromUtf8("纊Ⅰ"));
    QTest::mouseClick(C<QPushButton>(dialog, 1), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(copy.SubjectName, "\xED\x40\x87\x54");
    EXPECT_TRUE(Prompter.Texts.empty());
}

TEST_F(CommDlgTest, CancelEndsTheDialog) {
    CCommDlg dialog(Settings, Prompter, nullptr);
    dialog.show();
    // Cancel needs no check or search: it rejects and hides the dialog.
    QTest::mouseClick(C<QPushButton>(dialog, 2), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
} // namespace kivalo

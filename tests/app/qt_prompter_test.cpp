// The window's message boxes: caption, buttons, icon and the answer of the button pressed;
// and the font stand-ins for the Windows face names.
#include "app/qt_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "app/font_substitutes.h"

namespace kivalo {
namespace {

struct Seen {
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Shows `request`, and once the box is up records it and presses `press` (NoButton: Escape).
PromptResult ShowAndAnswer(const PromptRequest& request, QMessageBox::StandardButton press,
                           Seen& seen) {
    QtPrompter prompter;
    // The callback is stored in a std::function declared before it is assigned, so the lambda can
    // capture `answer` by reference and re-arm itself with the same timer call when the box is not
    // up yet.
    std::function<void()> answer;
    answer = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // With a 0 ms first shot the callback can run before Prompt has shown its box. It then
            // retries every 10 ms until the active modal widget is a QMessageBox.
            QTimer::singleShot(10, answer);
            return;
        }
        // Everything is copied out of the box before it is pressed, because the box is gone once
        // Prompt returns.
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.buttons = box->standardButtons();
        seen.icon = box->icon();
        // The default button is mapped back to its standard button; it stays NoButton when the box
        // has none.
        seen.defaultButton = box->defaultButton() != nullptr
                                 ? box->standardButton(box->defaultButton())
                                 : QMessageBox::NoButton;
        // Escape closes the box through its escape button. The table below checks that this gives
        // No for Yes/No boxes and Cancel when Cancel is offered.
        if (press == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(press)->click();
    };
    // Prompt runs the box modally and blocks until it closes, so the answer has to come from this
    // timer firing inside that loop.
    QTimer::singleShot(0, answer);
    return prompter.Prompt(request);
}

TEST(QtPrompter, BoxesCarryTheCaptionButtonsAndIconAskedForAndReturnThePressedButton) {
    struct Case {
        PromptButtons buttons;
        PromptIcon icon;
        QMessageBox::StandardButton press;
        QMessageBox::StandardButtons expectedButtons;
        QMessageBox::Icon expectedIcon;
        PromptResult expected;
    };
    // Each row pairs a request with the box expected for it. For example, the Error icon must come
    // up as QMessageBox::Critical, and Ok/Cancel with Cancel pressed must return
    // PromptResult::Cancel.
    const Case cases[] = {
        {PromptButtons::YesNo, PromptIcon::None, QMessageBox::No,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon, PromptResult::No},
        {PromptButtons::YesNo, PromptIcon::None, QMessageBox::Yes,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon, PromptResult::Yes},
        {PromptButtons::Ok, PromptIcon::Error, QMessageBox::Ok, QMessageBox::Ok,
         QMessageBox::Critical, PromptResult::Ok},
        {PromptButtons::OkCancel, PromptIcon::Warning, QMessageBox::Cancel,
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning, PromptResult::Cancel},
        // Escape gives the cancelling answer.
        {PromptButtons::YesNo, PromptIcon::Question, QMessageBox::NoButton,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, PromptResult::No},
        {PromptButtons::YesNoCancel, PromptIcon::Information, QMessageBox::NoButton,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Information,
         PromptResult::Cancel},
    };
    for (const Case& c : cases) {
        PromptRequest request;
        request.text = "計測結果が保存されていません。終了しますか？";
        request.buttons = c.buttons;
        request.icon = c.icon;
        Seen seen;
        EXPECT_EQ(ShowAndAnswer(request, c.press, seen), c.expected);
        // The caption is the same for every case even though the request never sets one.
        EXPECT_EQ(seen.caption, QStringLiteral("KivaloVk"));
        EXPECT_EQ(seen.text, QStringLiteral("計測結果が保存されていません。終了しますか？"));
        EXPECT_EQ(seen.buttons, c.expectedButtons);
        EXPECT_EQ(seen.icon, c.expectedIcon);
    }
}

TEST(QtPrompter, DefaultButtonIsTheOneAskedFor) {
    PromptRequest request;
    request.text = "x";
    request.buttons = PromptButtons::YesNo;
    // defaultButton counts the request's buttons from zero, so 1 with YesNo is expected to make No
    // the default.
    request.defaultButton = 1;
    Seen seen;
    // Pressing Yes checks that the default only marks a button and does not decide the answer.
    EXPECT_EQ(ShowAndAnswer(request, QMessageBox::Yes, seen), PromptResult::Yes);
    EXPECT_EQ(seen.defaultButton, QMessageBox::No);
}

TEST(FontSubstitutes, WindowsFaceNamesDrawWithTheInstalledGothic) {
    InstallFontSubstitutes();
    InstallFontSubstitutes(); // twice is harmless
    // Both the full-width and the ASCII spellings of the faces must be mapped.
    for (const char* face : {"ＭＳ Ｐゴシック", "MS PGothic", "MS UI Gothic", "ＭＳ ゴシック"}) {
        const QStringList substitutes = QFont::substitutes(QString::fromUtf8(face));
        ASSERT_FALSE(substitutes.isEmpty()) << face;
        // Only the start of the first substitute is checked, without case, so any installed IPA
        // family passes.
        EXPECT_TRUE(substitutes.first().startsWith(QStringLiteral("IPA"), Qt::CaseInsensitive))
            << face << " -> " << substitutes.first().toStdString();
    }
    // QFontInfo reports the family actually matched. This checks that the substitution reaches
    // font matching, which needs an IPA font on the machine.
    const QFontInfo info(QFont(QString::fromUtf8("ＭＳ Ｐゴシック")));
    EXPECT_TRUE(info.family().startsWith(QStringLiteral("IPA"))) << info.family().toStdString();
}

} // namespace
} // namespace kivalo

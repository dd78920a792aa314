/*
 * Shows a prompt request as a modal QMessageBox and turns the pressed button back into a
 * PromptResult. ButtonsOf gives the ordered pairs of Qt button and answer for the requested set.
 * Prompt shows those buttons, picks the default by its index in that list, runs the box, and
 * matches the clicked button against the list. Closing without a button falls to EscapeResult.
 */
#include "app/qt_prompter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace kivalo {

namespace {

// PromptIcon::None, and any value not listed, falls through to NoIcon.
QMessageBox::Icon ToQtIcon(PromptIcon icon) {
    switch (icon) {
    case PromptIcon::Information:
        return QMessageBox::Information;
    case PromptIcon::Warning:
        return QMessageBox::Warning;
    case PromptIcon::Error:
        return QMessageBox::Critical;
    case PromptIcon::Question:
        return QMessageBox::Question;
    case PromptIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

struct ButtonChoice {
    QMessageBox::StandardButton button;
    PromptResult result;
};

// The list's order is the order PromptRequest::defaultButton indexes: for YesNoCancel, 2 means
// Cancel. Ok and unlisted values give the single Ok pair, so the list is never empty.
std::vector<ButtonChoice> ButtonsOf(PromptButtons buttons) {
    switch (buttons) {
    case PromptButtons::OkCancel:
        return {{QMessageBox::Ok, PromptResult::Ok}, {QMessageBox::Cancel, PromptResult::Cancel}};
    case PromptButtons::YesNo:
        return {{QMessageBox::Yes, PromptResult::Yes}, {QMessageBox::No, PromptResult::No}};
    case PromptButtons::YesNoCancel:
        return {{QMessageBox::Yes, PromptResult::Yes},
                {QMessageBox::No, PromptResult::No},
                {QMessageBox::Cancel, PromptResult::Cancel}};
    case PromptButtons::Ok:
        break;
    }
    return {{QMessageBox::Ok, PromptResult::Ok}};
}

// What closing the box without a button (Escape, the window's close box) means: the
// cancelling answer of the box.
PromptResult EscapeResult(PromptButtons buttons) {
    switch (buttons) {
    case PromptButtons::OkCancel:
    case PromptButtons::YesNoCancel:
        return PromptResult::Cancel;
    case PromptButtons::YesNo:
        return PromptResult::No;
    case PromptButtons::Ok:
        break;
    }
    return PromptResult::Ok;
}

} // namespace

PromptResult QtPrompter::Prompt(const PromptRequest& request) {
    // Parent is a QPointer, so a parent already deleted yields null and the box opens without a
    // parent.
    QMessageBox box(Parent.data());
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    box.setIcon(ToQtIcon(request.icon));
    const std::vector<ButtonChoice> choices = ButtonsOf(request.buttons);
    QMessageBox::StandardButtons standard;
    for (const ButtonChoice& choice : choices)
        standard |= choice.button;
    box.setStandardButtons(standard);
    // An out-of-range default, such as -1, or 3 with only two buttons, falls back to index 0, the
    // first button.
    const size_t defaultIndex =
        request.defaultButton >= 0 && static_cast<size_t>(request.defaultButton) < choices.size()
            ? static_cast<size_t>(request.defaultButton)
            : 0;
    box.setDefaultButton(choices[defaultIndex].button);
    box.exec();
    // A null clickedButton matches no choice, so the loop ends and the escape answer is returned.
    const QAbstractButton* clicked = box.clickedButton();
    for (const ButtonChoice& choice : choices) {
        if (clicked != nullptr && clicked == box.button(choice.button))
            return choice.result;
    }
    return EscapeResult(request.buttons);
}

} // namespace kivalo

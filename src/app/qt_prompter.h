// Message boxes of the window: the prompter as a QMessageBox, captioned with the request's
// caption ("KivaloVk") and showing exactly the buttons and the icon asked for.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/prompter.h"

namespace kivalo {

class QtPrompter : public IPrompter {
public:
    explicit QtPrompter(QWidget* parent = nullptr) : Parent(parent) {}
    void SetParent(QWidget* parent) { Parent = parent; }
    PromptResult Prompt(const PromptRequest& request) override;

private:
    QPointer<QWidget> Parent;
};

} // namespace kivalo

// Message boxes and questions, seen from the core. The core never opens a window: it
// asks a prompter, which the Qt side (a QMessageBox), the command-line tools (standard
// error) and the tests (a recording fake) implement. Texts are UTF-8.
#pragma once

#include <string>

namespace kivalo {

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptResult { Ok, Cancel, Yes, No };

struct PromptRequest {
    std::string text;
    std::string caption = "KivaloVk";
    PromptButtons buttons = PromptButtons::Ok;
    PromptIcon icon = PromptIcon::None;
    int defaultButton = 0; // 0 = the first button, 1 = the second, 2 = the third
};

class IPrompter {
public:
    virtual ~IPrompter() = default;
    // Shows the message and returns the button the operator chose. Called on the
    // user-interface thread only; it blocks until the message is closed.
    virtual PromptResult Prompt(const PromptRequest& request) = 0;
};

} // namespace kivalo

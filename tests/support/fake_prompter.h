// A prompter that records every message box and answers from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/prompter.h"

namespace kivalo::testing {

class FakePrompter : public IPrompter {
public:
    // Every request is recorded before it is answered. Queued Answers are used first, in order.
    // Once the queue is empty, YesNo and YesNoCancel prompts get Yes and any other buttons get Ok.
    PromptResult Prompt(const PromptRequest& request) override {
        Requests.push_back(request);
        if (!Answers.empty()) {
            const PromptResult answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        switch (request.buttons) {
        case PromptButtons::YesNo:
        case PromptButtons::YesNoCancel:
            return PromptResult::Yes;
        default:
            return PromptResult::Ok;
        }
    }

    // Message texts in the order they were shown.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const PromptRequest& request : Requests)
            texts.push_back(request.text);
        return texts;
    }

    std::vector<PromptRequest> Requests;
    // Answers are consumed front first, one per Prompt call.
    std::deque<PromptResult> Answers;
};

} // namespace kivalo::testing

// Recording stand-ins for what the measurement controller talks to.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "control/conditions_dialog_runner.h"
#include "control/measure_display.h"
#include "control/measure_link.h"
#include "device/device_message_sink.h"
#include "platform/prompter.h"

namespace kivalo::test {

// Each display call is recorded as a short string in call order, so a test can compare the whole
// sequence; status texts go to a separate list.
struct RecordingDisplay : IMeasureDisplay {
    std::vector<std::string> Calls; // "draw 1", "rebuild", "cursors", "reset", "clear 2", ...
    std::vector<std::string> Status;
    void DrawJump(uint32_t jump) override { Calls.push_back("draw " + std::to_string(jump)); }
    void RebuildDisplay() override { Calls.push_back("rebuild"); }
    void ResetPlotCursors() override { Calls.push_back("cursors"); }
    void ResetDisplayData() override { Calls.push_back("reset"); }
    void ClearGraph(int graph) override { Calls.push_back("clear " + std::to_string(graph)); }
    void Invalidate(bool erase) override { Calls.push_back(erase ? "inval erase" : "inval"); }
    void SetStatusPaneText(const std::string& text) override { Status.push_back(text); }
};

// Records every request. A Yes/No question takes the next queued answer, or No when the queue is
// empty; any other button set gets Ok.
struct RecordingPrompter : IPrompter {
    std::vector<PromptRequest> Shown;
    std::deque<PromptResult> Answers; // answers to Yes/No questions, in order
    PromptResult Prompt(const PromptRequest& request) override {
        Shown.push_back(request);
        if (request.buttons == PromptButtons::YesNo) {
            if (Answers.empty()) {
                return PromptResult::No;
            }
            PromptResult answer = Answers.front();
            Answers.pop_front();
            return answer;
        }
        return PromptResult::Ok;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& r : Shown)
            texts.push_back(r.text);
        return texts;
    }
};

// Drops every posted message.
struct NullSink : IDeviceMessageSink {
    void PostDeviceMessage(uint32_t) override {}
};

// The dialog ends with OK (after `edit` changed the copy) or with Cancel.
struct ScriptedDialog : IConditionsDialogRunner {
    bool Ok = true;
    std::function<void(MeasurementSettings&)> Edit;
    int Runs = 0;
    // Edit runs only when the dialog ends with OK, so a cancelled run leaves the settings as they
    // were; Runs counts every call either way.
    bool RunConditionsDialog(MeasurementSettings& settings, CTalluxLib*) override {
        ++Runs;
        if (Ok && Edit) {
            Edit(settings);
        }
        return Ok;
    }
};

// A link that sends nowhere and delivers the replies a test puts in Next.
struct ScriptedLink : IMeasureLink {
    std::vector<std::string> Sent;
    std::vector<std::string> Events; // "open", "close", "start", "stop", "release"
    ErrorNumber OpenResult = 0;
    ErrorNumber SendResult = 0;
    bool StartResult = true;
    bool Running = false;
    ReplyBatch Next;

    ErrorNumber OpenPort(const MeasurementSettings&) override {
        Events.push_back("open");
        return OpenResult;
    }
    ErrorNumber ClosePort() override {
        Events.push_back("close");
        return 0;
    }
    bool StartEventThread(IDeviceMessageSink&) override {
        Events.push_back("start");
        // Running follows StartResult, so after a failed start EventThreadRunning reports false.
        Running = StartResult;
        return StartResult;
    }
    void StopEventThread() override {
        Events.push_back("stop");
        Running = false;
    }
    bool EventThreadRunning() const override { return Running; }
    ErrorNumber SendData(std::string_view command) override {
        Sent.emplace_back(command);
        return SendResult;
    }
    // PREP and STAR go through SendData, so they show up in Sent and return SendResult like any
    // other command.
    ErrorNumber SendPrep() override { return SendData("PREP"); }
    ErrorNumber SendStart() override { return SendData("STAR"); }
    ReplyBatch TakeReplies() override {
        // Next is moved out and reset, so each queued batch is delivered once and a second call
        // gets a default-constructed batch.
        ReplyBatch batch = std::move(Next);
        Next = {};
        return batch;
    }
    void ReleaseReplies() override { Events.push_back("release"); }
    CTalluxLib* Device() override { return nullptr; }
};

} // namespace kivalo::test

// The terminal side of kivalo-measure: lines of standard input read on their own thread,
// messages and questions on the terminal, the reply log as the display, and the conditions
// step answered with the settings prepared from the command line.
#pragma once

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "control/conditions_dialog_runner.h"
#include "control/measure_display.h"
#include "control/measurement_controller.h"
#include "device/device_message_sink.h"
#include "platform/prompter.h"

namespace kivalo {

// A line typed on standard input reaches the loop as this message.
constexpr uint32_t kMsgInputLine = 1;

// Lines of standard input, read on their own thread.
class InputLines {
public:
    explicit InputLines(IDeviceMessageSink& sink) : Sink(sink) {
        std::thread([this] { ReadAll(); }).detach();
    }
    // The next line; nullopt at the end of the input.
    std::optional<std::string> Take() {
        std::unique_lock lock(Mutex);
        Ready.wait(lock, [this] { return !Lines.empty() || Ended; });
        if (Lines.empty()) {
            return std::nullopt;
        }
        std::string line = std::move(Lines.front());
        Lines.pop_front();
        return line;
    }
    bool TryTake(std::optional<std::string>& line) {
        std::lock_guard lock(Mutex);
        if (!Lines.empty()) {
            line = std::move(Lines.front());
            Lines.pop_front();
            return true;
        }
        if (Ended && !EndReported) {
            EndReported = true;
            line.reset();
            return true;
        }
        return false;
    }

private:
    void ReadAll() {
        std::string line;
        while (std::getline(std::cin, line)) {
            {
                std::lock_guard lock(Mutex);
                Lines.push_back(line);
            }
            Ready.notify_all();
            Sink.PostDeviceMessage(kMsgInputLine);
        }
        {
            std::lock_guard lock(Mutex);
            Ended = true;
        }
        Ready.notify_all();
        Sink.PostDeviceMessage(kMsgInputLine);
    }

    IDeviceMessageSink& Sink;
    std::mutex Mutex;
    std::condition_variable Ready;
    std::deque<std::string> Lines;
    bool Ended = false;
    bool EndReported = false;
};

// Messages on standard error; questions answered from standard input (No at its end).
class TerminalPrompter : public IPrompter {
public:
    InputLines* Input = nullptr;
    bool TimeoutShown = false;
    PromptResult Prompt(const PromptRequest& request) override {
        if (request.buttons != PromptButtons::YesNo) {
            std::cerr << request.text << std::endl;
            if (request.text == kTextTimeout) {
                TimeoutShown = true;
            }
            return PromptResult::Ok;
        }
        std::cerr << request.text << " [y/N]" << std::endl;
        std::optional<std::string> answer = Input != nullptr ? Input->Take() : std::nullopt;
        return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y')
                   ? PromptResult::Yes
                   : PromptResult::No;
    }
};

// The display of a terminal: the log lines of the replies.
class TerminalDisplay : public IMeasureDisplay {
public:
    void DrawJump(uint32_t) override {}
    void RebuildDisplay() override {}
    void ResetPlotCursors() override {}
    void ResetDisplayData() override {}
    void ClearGraph(int) override {}
    void Invalidate(bool) override {}
    void SetStatusPaneText(const std::string& text) override { std::cout << text << std::endl; }
};

// The conditions step without a window: the settings prepared from the command line and
// the port already found.
class PreparedConditions : public IConditionsDialogRunner {
public:
    explicit PreparedConditions(const MeasurementSettings& prepared) : Prepared(prepared) {}
    bool RunConditionsDialog(MeasurementSettings& settings, CTalluxLib*) override {
        settings = Prepared;
        return true;
    }

private:
    MeasurementSettings Prepared;
};

} // namespace kivalo

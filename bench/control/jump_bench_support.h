// What the two jump-latency benchmarks share: the stand-ins for the operator and the
// conditions dialog, and the report of the measured latencies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "control/conditions_dialog_runner.h"
#include "measure/measurement_settings.h"
#include "platform/prompter.h"

namespace kivalo::bench {

// Every question is answered Yes (a complete set is overwritten by the next one); any
// other message is counted and printed, and fails the run.
struct YesPrompter : IPrompter {
    int Messages = 0;
    PromptResult Prompt(const PromptRequest& request) override {
        if (request.buttons == PromptButtons::YesNo) {
            return PromptResult::Yes;
        }
        ++Messages;
        std::fprintf(stderr, "message: %s\n", request.text.c_str());
        return PromptResult::Ok;
    }
};

// The conditions dialog confirmed at once with the simulator's port.
struct PortConditions : IConditionsDialogRunner {
    uint8_t Port = 0;
    bool RunConditionsDialog(MeasurementSettings& settings, CTalluxLib*) override {
        settings.PortNumber = Port;
        settings.BaudRate = 256000;
        return true;
    }
};

// Prints median, p99 and max of the latencies (microseconds) against the targets
// (median < 1 ms, p99 < `p99Target` microseconds, 3 ms unless given).
inline void ReportJumpLatencies(std::vector<double> micros, double p99Target = 3000.0) {
    std::sort(micros.begin(), micros.end());
    const double median = micros[micros.size() / 2];
    const double p99 = micros[static_cast<size_t>(micros.size() * 0.99)];
    std::printf("  median %.1f us, p99 %.1f us, max %.1f us (targets: median < 1000 us, p99 < "
                "%.0f us)\n",
                median, p99, micros.back(), p99Target);
    std::printf("  %s\n", median < 1000.0 && p99 < p99Target ? "PASS" : "FAIL");
}

} // namespace kivalo::bench

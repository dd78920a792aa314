// From the simulator writing the re-landing "PUTD" line of a jump to the measurement
// controller holding the set's new statistics with the jump drawn: the whole road through
// the pseudo-terminal, the event thread, kDeviceReadyMessage, the reply walk, the statistics and
// the display call. Prints the median and the 99th percentile over 1,000 jumps.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "control/conditions_dialog_runner.h"
#include "control/measure_display.h"
#include "control/measurement_controller.h"
#include "control/queued_message_sink.h"
#include "control/tallux_measure_link.h"
#include "device/port_discovery.h"
#include "files/drop_jump_result_io.h"
#include "jump_bench_support.h"
#include "platform/port_registry.h"
#include "platform/prompter.h"
#include "sim/tallux_sim.h"

using namespace kivalo;
using kivalo::bench::PortConditions;
using kivalo::bench::YesPrompter;
using Clock = std::chrono::steady_clock;

namespace {

struct CountingDisplay : IMeasureDisplay {
    uint32_t LastDrawn = 0;
    void DrawJump(uint32_t jump) override { LastDrawn = jump; }
    void RebuildDisplay() override {}
    void ResetPlotCursors() override {}
    void ResetDisplayData() override {}
    void ClearGraph(int) override {}
    void Invalidate(bool) override {}
    void SetStatusPaneText(const std::string&) override {}
};

} // namespace

int main() {
    constexpr int kJumps = 1000;
    sim::SimOptions options;
    // The line is written at once: what is measured is the program, not the 0.9 ms that
    // 23 bytes take on a 256000-baud line.
    options.Pacing = false;
    options.RealtimeJumps = false;
    sim::TalluxSim device(options);
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    const auto port = RegisterPortPath(device.PortPath());
    if (!port) {
        std::fprintf(stderr, "no port number for %s\n", device.PortPath().c_str());
        return 1;
    }

    MeasurementSettings settings = NewFileSettings();
    settings.SubjectName = "bench";
    CDropJumpResultIo results;
    uint32_t graphJumpCount = 0;
    bool resultsSaved = true;
    TalluxMeasureLink link;
    CountingDisplay display;
    YesPrompter prompter;
    QueuedMessageSink sink;
    PortConditions conditions;
    conditions.Port = static_cast<uint8_t>(*port);
    CMeasurementController controller({settings, results, graphJumpCount, resultsSaved}, link,
                                      display, prompter, sink, &conditions);
    controller.OnConditionDialog();
    if (!controller.PortOpen()) {
        return 1;
    }
    auto pumpUntil = [&](auto done) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            sink.DispatchOne(controller, std::chrono::milliseconds(5));
        }
        return true;
    };

    // The device's acknowledgements must be taken as they come: at most 5 lines may wait.
    auto pumpFor = [&](std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            sink.DispatchOne(controller, std::chrono::milliseconds(1));
        }
    };
    pumpFor(std::chrono::milliseconds(300));

    std::vector<double> micros;
    micros.reserve(kJumps);
    uint32_t clock = 1000000;
    char line[64];
    for (int i = 0; i < kJumps; ++i) {
        controller.OnMeasureCommand(kCmdNextMeasure);
        if (!device.ExpectCommand("STAR", std::chrono::seconds(2))) {
            std::fprintf(stderr, "no STAR at jump %d\n", i + 1);
            return 1;
        }
        pumpFor(std::chrono::milliseconds(3));
        std::snprintf(line, sizeof line, "PUTD,  1,  1,%u", clock);
        device.SendLine(line);
        std::snprintf(line, sizeof line, "PUTD,  2,  2,%u", clock + 200000);
        device.SendLine(line);
        if (!pumpUntil([&] { return results.CaptureTimes.size() % 3 == 2; })) {
            std::fprintf(stderr, "landing and take-off not taken at jump %d\n", i + 1);
            return 1;
        }
        const uint32_t before = display.LastDrawn;
        std::snprintf(line, sizeof line, "PUTD,  1,  3,%u", clock + 200000 + 450000 + i % 97);
        const auto start = Clock::now();
        device.SendLine(line);
        if (!pumpUntil([&] {
                return display.LastDrawn != before || results.CaptureTimes.size() % 3 == 0;
            })) {
            std::fprintf(stderr, "re-landing not taken at jump %d\n", i + 1);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        clock += 2000000;
    }
    controller.PostNcDestroy();
    device.Stop();

    std::printf("bench_control_jump: %d jumps, re-landing line written -> statistics and jump "
                "drawn\n",
                kJumps);
    bench::ReportJumpLatencies(std::move(micros));
    return prompter.Messages == 0 ? 0 : 1;
}

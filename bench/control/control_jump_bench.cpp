// From the simulator writing the re-landing "PUTD" line of a jump to the measurement
// controller holding the set's new statistics with the jump drawn: the whole road through
// the pseudo-terminal, the event thread, kDeviceReadyMessage, the reply walk, the statistics and
// the display call. Prints the median and the 99th percentile over 1,000 jumps.
//
// As in the window, the set's recovery copy is kept (in a temporary folder) after every
// jump: the jump path pays for handing the set to the copy's writer thread. The write itself
// (results file, sync, rename) is timed on its own afterwards. --no-recovery measures the
// path without the copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/conditions_dialog_runner.h"
#include "control/measure_display.h"
#include "control/measurement_controller.h"
#include "control/queued_message_sink.h"
#include "control/recovery_copy.h"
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

int main(int argc, char** argv) {
    constexpr int kJumps = 1000;
    const bool withRecovery = !(argc > 1 && std::strcmp(argv[1], "--no-recovery") == 0);
    char folderTemplate[] = "/tmp/bench-recovery-XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (folder == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dataFolder = std::string(folder) + "/";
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
    auto recovery = std::make_unique<RecoveryCopy>(dataFolder);
    if (withRecovery) {
        controller.SetRecoveryCopy(recovery.get());
    }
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
    const ErrorNumber recoveryError = recovery->Flush();
    recovery.reset();

    std::printf("bench_control_jump: %d jumps, re-landing line written -> statistics and jump "
                "drawn (%s)\n",
                kJumps, withRecovery ? "recovery copy kept" : "no recovery copy");
    bench::ReportJumpLatencies(std::move(micros));

    // The recovery write itself, on the writer thread: a set of 10 jumps written as a
    // results file, synced and renamed over the previous copy.
    RecoverySet set;
    set.SubjectNumber = 1;
    set.SubjectName = "bench";
    set.SubjectWeightKg = 60.0f;
    set.TrialNumber = 1;
    set.JumpCount = 10;
    for (uint32_t j = 0; j < 10; ++j) {
        set.CaptureTimes.insert(set.CaptureTimes.end(),
                                {j * 2000000, j * 2000000 + 200000, j * 2000000 + 650000});
    }
    std::vector<double> writes;
    const std::string path = dataFolder + "recovery/KivaloVk.csv";
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        if (WriteRecoveryFile(path, set) != 0) {
            std::fprintf(stderr, "recovery write failed\n");
            return 1;
        }
        writes.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(writes.begin(), writes.end());
    std::printf("recovery write (10 jumps, off the jump path): median %.1f us, p99 %.1f us\n",
                writes[writes.size() / 2], writes[writes.size() * 99 / 100]);
    std::filesystem::remove_all(folder);
    return prompter.Messages == 0 && recoveryError == 0 ? 0 : 1;
}

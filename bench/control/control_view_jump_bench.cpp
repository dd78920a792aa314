// From the simulator writing a jump's re-landing "PUTD" line to the window's main view
// holding the set's new statistics with the jump drawn: pseudo-terminal, event thread, the
// device message queued to the user-interface thread (as the view queues it), the reply walk,
// CalcStatistics into the controller the view shows and the view's DrawJump (or, when the jump
// widened a range, the redraw of what it changed). Offscreen; median and p99 over 1,000 jumps, also
// counted from the moment the line was handed to the simulator's thread (which adds that
// thread's wake-up), and the reply walk of the re-landing alone (the user-interface thread's
// own work).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/conditions_dialog_runner.h"
#include "control/measurement_controller.h"
#include "control/tallux_measure_link.h"
#include "document/kivalo_doc.h"
#include "jump_bench_support.h"
#include "platform/port_registry.h"
#include "platform/prompter.h"
#include "sim/tallux_sim.h"
#include "ui/kivalo_view.h"

using namespace kivalo;
using kivalo::bench::PortConditions;
using kivalo::bench::YesPrompter;
using Clock = std::chrono::steady_clock;

namespace {

// The device messages reach the controller as queued calls on the user-interface thread.
// Also times the reply walk in which the view came to hold the jump `Expected`.
struct QueuedCallSink : IDeviceMessageSink {
    CMeasurementController* Controller = nullptr;
    const CKivaloVkView* View = nullptr;
    uint32_t Expected = 0;
    double WalkMicros = 0.0;
    void PostDeviceMessage(uint32_t message) override {
        QMetaObject::invokeMethod(
            qApp,
            [this, message] {
                const auto start = Clock::now();
                const bool before = View->GetCurrentJump() == Expected;
                if (message == kDeviceReadyMessage) {
                    Controller->OnDeviceReply();
                } else {
                    Controller->OnDeviceFailure();
                }
                if (!before && View->GetCurrentJump() == Expected) {
                    WalkMicros =
                        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                }
            },
            Qt::QueuedConnection);
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kJumps = 1000;
    sim::SimOptions options;
    options.Pacing = false; // the program is measured, not the line
    options.RealtimeJumps = false;
    sim::TalluxSim device(options);
    // When the simulator's thread wrote the re-landing line to the pseudo-terminal.
    std::atomic<Clock::rep> relandingWritten{0};
    device.SetWriteObserver([&](Clock::time_point t, std::string_view bytes) {
        if (bytes.substr(0, 13) == "PUTD,  1,  3,") {
            relandingWritten = t.time_since_epoch().count();
        }
    });
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    const auto port = RegisterPortPath(device.PortPath());
    if (!port) {
        return 1;
    }

    YesPrompter prompter;
    CKivaloVkDoc doc(prompter);
    doc.Settings = NewFileSettings();
    doc.Settings.SubjectName = "bench";
    // "--manual": fixed graph ranges, so that no jump widens an auto-scaled range (each
    // widening redraws the whole display, as designed).
    const bool manual = argc > 1 && std::string(argv[1]) == "--manual";
    if (manual) {
        doc.Settings.GraphRangeType = {3, 3, 3};
        doc.Settings.GraphRangeLower = {0.0f, 0.0f, 0.0f};
        doc.Settings.GraphRangeUpper = {1.0f, 60.0f, 3000.0f};
        doc.Settings.ApplyGraphScaleRules();
    }
    doc.ResultsSaved = true;
    CKivaloVkView view(&doc);
    view.resize(1024, 768);
    view.PrepareDisplay();

    TalluxMeasureLink link;
    QueuedCallSink sink;
    PortConditions conditions;
    conditions.Port = static_cast<uint8_t>(*port);
    CMeasurementController controller(
        {doc.Settings, doc.Results, doc.GraphJumpCount, doc.ResultsSaved}, link, view, prompter,
        sink, &conditions);
    // The view shows this controller's state and statistics.
    view.SetController(&controller);
    sink.Controller = &controller;
    sink.View = &view;
    controller.OnConditionDialog();
    if (!controller.PortOpen()) {
        return 1;
    }
    auto spinFor = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    };
    // Waits in the event loop as the window does: asleep until an event comes.
    QTimer tick; // bounds each wait, so that a lost jump ends the run
    tick.start(100);
    auto spinUntil = [&](auto done) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > 5000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    };
    spinFor(300);

    std::vector<double> micros;       // line written -> view holds the jump
    std::vector<double> queuedMicros; // line handed to the simulator -> view holds the jump
    std::vector<double> walkMicros;   // the reply walk of the re-landing
    micros.reserve(kJumps);
    queuedMicros.reserve(kJumps);
    walkMicros.reserve(kJumps);
    uint32_t clock = 1000000;
    char line[64];
    for (int i = 0; i < kJumps; ++i) {
        controller.OnMeasureCommand(kCmdNextMeasure);
        if (!device.ExpectCommand("STAR", std::chrono::seconds(2))) {
            return 1;
        }
        spinFor(3);
        std::snprintf(line, sizeof line, "PUTD,  1,  1,%u", clock);
        device.SendLine(line);
        std::snprintf(line, sizeof line, "PUTD,  2,  2,%u", clock + 200000);
        device.SendLine(line);
        if (!spinUntil([&] { return doc.Results.CaptureTimes.size() % 3 == 2; })) {
            std::fprintf(stderr, "landing and take-off not taken at jump %d\n", i + 1);
            return 1;
        }
        const uint32_t expected = static_cast<uint32_t>(doc.Results.CaptureTimes.size() / 3 + 1);
        std::snprintf(line, sizeof line, "PUTD,  1,  3,%u", clock + 650000 + i % 97);
        sink.Expected = expected;
        relandingWritten = 0;
        const auto start = Clock::now();
        device.SendLine(line);
        if (!spinUntil([&] { return view.GetCurrentJump() == expected; })) {
            std::fprintf(stderr, "re-landing not drawn at jump %d\n", i + 1);
            return 1;
        }
        const auto end = Clock::now();
        // The simulator reports the write after it; the view may have been quicker.
        for (int wait = 0; relandingWritten == 0 && wait < 1000; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Clock::time_point written{Clock::duration{relandingWritten.load()}};
        if (written < start) {
            std::fprintf(stderr, "re-landing write not seen at jump %d\n", i + 1);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - written).count());
        queuedMicros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        walkMicros.push_back(sink.WalkMicros);
        clock += 2000000;
    }
    controller.PostNcDestroy();
    device.Stop();

    std::printf("bench_control_view_jump: %d jumps, re-landing line written -> view holds the "
                "statistics, jump drawn (%s graph ranges)\n",
                kJumps, manual ? "manual" : "auto-scaled");
    bench::ReportJumpLatencies(std::move(micros), 1500.0);
    std::printf("  counted from the line handed to the simulator's thread:\n");
    bench::ReportJumpLatencies(std::move(queuedMicros), 1500.0);
    std::printf("  the reply walk of the re-landing alone (user-interface thread):\n");
    bench::ReportJumpLatencies(std::move(walkMicros), 1500.0);
    return prompter.Messages == 0 ? 0 : 1;
}

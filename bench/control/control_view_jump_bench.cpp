// From the simulator writing a jump's re-landing "PUTD" line to the window's main view
// holding the set's new statistics with the jump drawn: pseudo-terminal, event thread, the
// device message queued to the user-interface thread (as the view queues it), the reply walk,
// CalcStatistics into the view's fields and the view's DrawJump. Offscreen; median and p99
// over 1,000 jumps.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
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
struct QueuedCallSink : IDeviceMessageSink {
    CMeasurementController* Controller = nullptr;
    void PostDeviceMessage(uint32_t message) override {
        QMetaObject::invokeMethod(
            qApp,
            [this, message] {
                if (message == kDeviceReadyMessage) {
                    Controller->OnDeviceReply();
                } else {
                    Controller->OnDeviceFailure();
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
    const MeasureViewFields fields{view.SetStatistics, view.MeasureState, view.PortOpen,
                                   view.InContact};
    CMeasurementController controller(
        {doc.Settings, doc.Results, doc.GraphJumpCount, doc.ResultsSaved}, link, view, prompter,
        sink, &conditions, &fields);
    sink.Controller = &controller;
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

    std::vector<double> micros;
    micros.reserve(kJumps);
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
        const auto start = Clock::now();
        device.SendLine(line);
        if (!spinUntil([&] { return view.GetCurrentJump() == expected; })) {
            std::fprintf(stderr, "re-landing not drawn at jump %d\n", i + 1);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        clock += 2000000;
    }
    controller.PostNcDestroy();
    device.Stop();

    std::printf("bench_control_view_jump: %d jumps, re-landing line written -> view holds the "
                "statistics, jump drawn (%s graph ranges)\n",
                kJumps, manual ? "manual" : "auto-scaled");
    bench::ReportJumpLatencies(std::move(micros));
    return prompter.Messages == 0 ? 0 : 1;
}

// Repaint and DrawJump timings of the main view, run offscreen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "document/kivalo_doc.h"
#include "platform/prompter.h"
#include "platform/text_cp932.h"
#include "ui/kivalo_view.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every prompt with Ok, so nothing the document or view asks ever waits for a user while
// timings run.
class SilentPrompter : public kivalo::IPrompter {
public:
    kivalo::PromptResult Prompt(const kivalo::PromptRequest&) override {
        return kivalo::PromptResult::Ok;
    }
};

// Milliseconds for one measured action: the middle value and the 90th percentile of the sorted run
// times.
struct Figures {
    double Median = 0;
    double P90 = 0;
};

// Times each call of body on the steady clock in milliseconds, then sorts the times. With 300 runs
// the median is element 150 and p90 is element 270 (300 * 9 / 10). Every caller passes at least 10
// runs, so the vector is never empty when indexed.
template <typename F> Figures Measure(int runs, F&& body) {
    std::vector<double> ms;
    ms.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        body();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

// Only the median is checked against the target, so a slow p90 still prints OK.
void Print(const char* name, const Figures& f, double targetMs) {
    std::printf("%-34s median %8.3f ms   p90 %8.3f ms   target < %.1f ms  %s\n", name, f.Median,
                f.P90, targetMs, f.Median < targetMs ? "OK" : "SLOW");
}

} // namespace

int main(int argc, char** argv) {
    // Keeps a platform chosen in the environment; otherwise Qt runs without a display, so the
    // benchmark also runs on a headless machine.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    using namespace kivalo;
    SilentPrompter prompter;
    CKivaloVkDoc doc(prompter);
    doc.Settings = NewFileSettings();
    doc.Settings.SubjectName = Utf8ToCp932("山田 太郎").value_or("");
    doc.GraphJumpCount = 10;
    doc.Results.SubjectWeightKg = 62.3f;
    // Builds ten jumps of three capture times each, with varied spacing. For i = 3: base 9000000,
    // take-off 9000000 + 180000 + 30000 = 9210000, and the third time 9210000 + 450000 + (21 % 5)
    // * 25000 = 9685000.
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t base = i * 3000000u;
        const uint32_t takeOff = base + 180000u + (i % 5) * 10000u;
        doc.Results.CaptureTimes.insert(doc.Results.CaptureTimes.end(),
                                        {base, takeOff, takeOff + 450000u + (i * 7 % 5) * 25000u});
    }

    CKivaloVkView view(&doc);
    view.resize(1024, 768);
    // The view is prepared before statistics are computed into its controller; the error number is
    // not checked.
    view.PrepareDisplay();
    ErrorNumber error = 0;
    doc.Results.CalcStatistics(view.Controller()->SetStatistics(), error);
    // Each graph's scale is set to the minimum and maximum of its metric, so all ten jumps fit.
    // Graph k shows metric[k].
    const int metric[] = {kFlightTime, kJumpHeight, kPower};
    for (int k = 0; k < 3; ++k) {
        doc.Settings.GraphScaleUpper[k] =
            static_cast<float>(view.SetStatistics()[metric[k]].Maximum);
        doc.Settings.GraphScaleLower[k] =
            static_cast<float>(view.SetStatistics()[metric[k]].Minimum);
    }
    // Lays out and draws all ten jumps once, so the timed paints start from a full view.
    view.RedrawAllJumps(false);

    // Painting goes into an image the size of the view.
    QImage window(1024, 768, QImage::Format_RGB32);
    // Warm the glyph caches as the first paints of a session do.
    for (int i = 0; i < 5; ++i) {
        QPainter p(&window);
        view.OnDraw(p);
    }
    // The first argument sets the run count, with a floor of 10; a non-numeric argument makes atoi
    // return 0, which also gives 10.
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const Figures repaint = Measure(runs, [&] {
        QPainter p(&window);
        view.OnDraw(p);
    });
    // The plot cursors are reset before each call, so every run draws jump 10 from the same cursor
    // state.
    const Figures drawJump = Measure(runs, [&] {
        view.ResetPlotCursors();
        view.DrawJump(10);
    });
    // A full relayout costs more than one paint, so it runs a tenth as often, but at least 10
    // times.
    const Figures relayout = Measure(std::max(10, runs / 10), [&] { view.RedrawAllJumps(false); });
    // The tenth jump of a set widens every graph's range, or the flight-time graph's alone:
    // the view holds nine jumps, the tenth arrives and the widened graphs are drawn again.
    auto widening = [&](int graphs) {
        std::vector<double> ms;
        const int n = std::max(10, runs / 10);
        const auto all = doc.Results.CaptureTimes;
        const auto upper = doc.Settings.GraphScaleUpper;
        for (int i = 0; i < n; ++i) {
            // Drops the last three capture times, which are the tenth jump, restores the scales
            // and redraws nine jumps. None of this setup is timed.
            doc.Results.CaptureTimes.assign(all.begin(), all.end() - 3);
            doc.Settings.GraphScaleUpper = upper;
            view.RedrawAllJumps(false);
            // Jump ten comes back, and the upper scale of the first `graphs` graphs grows by 1%.
            // Only the following RedrawForNewRanges call is timed.
            doc.Results.CaptureTimes = all;
            for (int k = 0; k < graphs; ++k) {
                doc.Settings.GraphScaleUpper[k] *= 1.01f;
            }
            const auto t0 = Clock::now();
            view.RedrawForNewRanges(10);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        // Restores the scales so the second widening run starts from the same ranges as the first.
        doc.Settings.GraphScaleUpper = upper;
        std::sort(ms.begin(), ms.end());
        return Figures{ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
    };
    const Figures widenAll = widening(3);
    const Figures widenOne = widening(1);
    std::printf("main view 1024 x 768, 3 graphs, both panels, statistics, 10 jumps, %d runs\n",
                runs);
    // Targets in milliseconds: a full repaint under 4 and one jump under 1.
    Print("OnDraw (full repaint)", repaint, 4.0);
    Print("DrawJump (one jump)", drawJump, 1.0);
    std::printf("%-34s median %8.3f ms   p90 %8.3f ms   (no target)\n",
                "RedrawAllJumps (layout + 10 jumps)", relayout.Median, relayout.P90);
    std::printf("%-34s median %8.3f ms   p90 %8.3f ms   (no target)\n",
                "RedrawForNewRanges (3 widened)", widenAll.Median, widenAll.P90);
    std::printf("%-34s median %8.3f ms   p90 %8.3f ms   (no target)\n",
                "RedrawForNewRanges (1 widened)", widenOne.Median, widenOne.P90);
    return 0;
}

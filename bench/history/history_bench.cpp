// Figures of the history window, offscreen: from the menu command (32790) to the window
// painted with an athlete of 1,000 sets (the archive read on the worker, the table, the three
// plots), and writing the one-page report. Targets: under 300 ms and under 500 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/archive_commands.h"
#include "app/command_ids.h"
#include "app/main_frame.h"
#include "archive/archive.h"
#include "document/kivalo_doc.h"
#include "files/drop_jump_result_io.h"
#include "platform/prompter.h"
#include "ui/history_archive.h"
#include "ui/history_report.h"
#include "ui/history_window.h"

namespace {

using namespace kivalo;

// Answers every prompt with Ok and shows nothing, so no dialog can block the offscreen run.
class SilentPrompter : public IPrompter {
public:
    PromptResult Prompt(const PromptRequest&) override { return PromptResult::Ok; }
};

// Sorts a copy; the vector must not be empty. For an even count, it returns the upper of the two
// middle values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 1,000 sets of subject 12 over about three years, five box heights, 6 jumps each.
bool BuildArchive(const std::string& path, int sets) {
    ArchiveError error;
    std::unique_ptr<Archive> archive = Archive::Open(path, error);
    if (archive == nullptr) {
        std::fprintf(stderr, "%s\n", error.Message.c_str());
        return false;
    }
    std::vector<ArchiveSet> batch;
    for (int i = 0; i < sets; ++i) {
        CDropJumpResultIo record;
        const int day = i;
        // Set i falls on day i. The year is 21 + i/360, the month is 1 + (i/30) % 12 and the day
        // is 1 + i % 28. For i = 400, that gives year 22, month 2, day 9.
        record.StartTime = {static_cast<uint8_t>(21 + day / 360),
                            static_cast<uint8_t>(1 + day / 30 % 12),
                            static_cast<uint8_t>(1 + day % 28),
                            9,
                            0,
                            0};
        record.SubjectNumber = 12;
        record.SubjectName = "Yamada";
        record.SubjectWeightKg = 62.0f;
        // Trial numbers cycle 1 to 3, and box heights cycle 20, 30, 40, 50, 60.
        record.TrialNumber = 1 + i % 3;
        record.BoxHeightCm = 20 + 10 * (i % 5);
        uint32_t t = 1000000;
        for (int j = 0; j < 6; ++j) {
            // Contact is 180000 plus 0 to 59 thousand, and flight is 450000 plus 0 to 89 thousand,
            // both derived from i and j. Jumps start 3000000 apart.
            const uint32_t contact = 180000 + static_cast<uint32_t>((i * 7 + j * 13) % 60) * 1000;
            const uint32_t flight = 450000 + static_cast<uint32_t>((i * 11 + j * 5) % 90) * 1000;
            record.CaptureTimes.insert(record.CaptureTimes.end(),
                                       {t, t + contact, t + contact + flight});
            t += 3000000;
        }
        const std::string bytes = "set " + std::to_string(i); // stands for the file's bytes
        ArchiveSet set = MakeArchiveSet(record, bytes, "/nowhere/set" + std::to_string(i) + ".csv");
        batch.push_back(std::move(set));
    }
    std::vector<RecordOutcome> outcomes;
    // All sets go in through one batch call; the per-set outcomes are not inspected.
    if (!archive->RecordBatch(batch, outcomes, error)) {
        std::fprintf(stderr, "%s\n", error.Message.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Falls back to the offscreen platform only when the caller has not chosen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Points the configuration location at the temporary folder, so the run reads and writes no
    // user settings outside it.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    const std::string archivePath = dir.filePath(QStringLiteral("archive.sqlite3")).toStdString();
    // KIVALO_BENCH_SETS overrides the count; a non-numeric value yields 0 and then expects 0 rows.
    const int sets = qEnvironmentVariableIsEmpty("KIVALO_BENCH_SETS")
                         ? 1000
                         : qEnvironmentVariableIntValue("KIVALO_BENCH_SETS");
    if (!BuildArchive(archivePath, sets))
        return 1;
    std::fprintf(stderr, "archive of %d sets built\n", sets);

    SilentPrompter prompter;
    CKivaloVkDoc doc(prompter);
    // Subject 12 matches the subject the archive was built for.
    doc.Settings.SubjectNumber = 12;
    CMainFrame frame(doc);
    frame.OnCreate();
    frame.show();
    ArchiveCommands commands(doc, frame, prompter);
    commands.SetDataFolder(dir.path().toStdString());
    commands.SetLocalConnection(archivePath);
    frame.SetArchiveCommandHandler([&commands](uint32_t command) { commands.OnCommand(command); });

    std::vector<double> openMs;
    const int runs = 11;
    for (int run = 0; run < runs; ++run) {
        // The window is hidden before each run, so every command has to show it again. The first
        // run also includes creating it, which is why it is reported separately.
        if (commands.Window() != nullptr)
            commands.Window()->hide();
        QEventLoop loop;
        // Connected before the command is issued, so the signal cannot arrive before the loop is
        // waiting for it.
        QObject::connect(&commands, &ArchiveCommands::contentLoaded, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        frame.OnCommand(ID_HISTORY_WINDOW);
        loop.exec();
        HistoryWindow* window = commands.Window();
        // repaint paints synchronously, so the measured time includes the paint and not just a
        // scheduled update.
        window->repaint();
        QCoreApplication::processEvents();
        openMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (window->Model()->rowCount() != sets) {
            std::fprintf(stderr, "expected %d rows, got %d\n", sets, window->Model()->rowCount());
            return 1;
        }
        // Lets the outstanding worker jobs finish before the next run starts.
        commands.WaitForJobs();
    }
    std::printf("history-window sets %d first-open-ms %.1f median-ms %.1f (target < 300)\n", sets,
                openMs.front(), Median(openMs));

    // Where the time goes: the archive's answer (worker) and showing it (window).
    {
        ArchiveError error;
        // A separate archive connection on this thread lets the query time be split from the
        // show-and-paint time. The errors from these calls are not checked.
        std::unique_ptr<Archive> archive = Archive::Open(archivePath, error);
        HistoryContent content;
        std::vector<double> queryMs, showMs;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer clock;
            clock.start();
            LoadHistoryContent(*archive, 12, {}, content, error);
            queryMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            clock.restart();
            commands.Window()->SetContent(content);
            commands.Window()->repaint();
            showMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::printf("history-parts archive-query-median-ms %.1f show-and-paint-median-ms %.1f\n",
                    Median(queryMs), Median(showMs));
    }

    std::vector<double> reportMs;
    // Each of the 7 runs overwrites the same report file; the first run is printed apart from the
    // median.
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (!commands.WriteReport(dir.filePath(QStringLiteral("report.pdf")), &error)) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
        reportMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("history-report first-ms %.1f median-ms %.1f (target < 500)\n", reportMs.front(),
                Median(reportMs));
    return 0;
}

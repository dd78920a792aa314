// KivaloVk started in demo mode inside the test, offscreen: the conditions dialog finds the
// simulated device, Enter arms it, the simulated athlete jumps, the display fills; the set
// is saved and loaded back.
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "app/archive_commands.h"
#include "app/archive_recording.h"
#include "app/command_ids.h"
#include "app/kivalo_app.h"
#include "app/main_frame.h"
#include "app/results_commands.h"
#include "archive/archive.h"
#include "control/measurement_controller.h"
#include "control/recovery_copy.h"
#include "document/kivalo_doc.h"
#include "platform/prompter.h"
#include "ui/comm_dlg.h"
#include "ui/history_window.h"
#include "ui/kivalo_view.h"

namespace kivalo {
namespace {

struct AnsweringPrompter : IPrompter {
    std::vector<std::string> Texts;
    PromptResult Prompt(const PromptRequest& request) override {
        Texts.push_back(request.text);
        return request.buttons == PromptButtons::YesNo ? PromptResult::Yes : PromptResult::Ok;
    }
};

// Waits, spinning the event loop, until `done` holds.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

TEST(DemoMode, MeasureAFullSetSaveItAndLoadItBack) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    // The conditions dialog, once it is up: two jumps for subject "demo", then OK.
    int dialogs = 0;
    QTimer dialogWatcher;
    QObject::connect(&dialogWatcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CCommDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property("handled").toBool()) {
            return;
        }
        dialog->setProperty("handled", true);
        ++dialogs;
        static_cast<QLineEdit*>(dialog->Control(1002))->setText(QStringLiteral("demo"));
        static_cast<QLineEdit*>(dialog->Control(1007))->setText(QStringLiteral("2"));
        static_cast<QPushButton*>(dialog->Control(1))->click();
    });
    dialogWatcher.start(50);

    AnsweringPrompter prompter;
    auto app = std::make_unique<CKivaloVkApp>();
    app->SetPrompter(&prompter);
    const QString instance =
        QStringLiteral("KivaloVkDemoTest-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(app->InitInstance({QStringLiteral("KivaloVk"), QStringLiteral("--simulate"),
                                   QStringLiteral("--instance-name"), instance}));
    CKivaloVkDoc* doc = app->Document();
    ASSERT_NE(doc, nullptr);
    CKivaloVkView* view = doc->GetView();
    ASSERT_NE(view, nullptr);

    // The dialog found the simulated device and the link is open.
    ASSERT_TRUE(
        WaitFor([&] { return view->Controller()->PortOpen() && view->MeasureState() == 3; }, 20000))
        << "dialogs " << dialogs;
    // The device's acknowledgements of the configuration are taken before the operator's
    // first Enter (at most 5 reply lines may wait), as they are at a person's pace.
    QTest::qWait(300);
    EXPECT_EQ(doc->Settings.BaudRate, 256000u);
    EXPECT_EQ(doc->Settings.JumpCount, 2u);

    for (uint32_t jump = 1; jump <= 2; ++jump) {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_EQ(view->MeasureState(), 1);
        ASSERT_TRUE(WaitFor(
            [&] { return doc->CompleteJumpCount() == jump && view->MeasureState() == 3; }, 15000))
            << "jump " << jump << " values " << doc->Results.CaptureTimes.size() << " state "
            << view->MeasureState() << " messages " << ::testing::PrintToString(prompter.Texts);
        EXPECT_EQ(view->GetCurrentJump(), jump);
    }
    EXPECT_FALSE(doc->ResultsSaved);
    EXPECT_TRUE(doc->OnUpdateSaveResults());
    const auto statistics = view->SetStatistics();
    EXPECT_GT(statistics[kFlightTime].Mean, 0.3);

    // Save through the save command; the set is then empty.
    const std::string file = (config.path() + QStringLiteral("/set")).toStdString();
    doc->ChooseResultsPath = [&](ResultsDialogKind) { return std::optional<std::string>(file); };
    doc->OnSaveResults();
    EXPECT_TRUE(std::filesystem::exists(file + ".csv"));
    EXPECT_TRUE(doc->ResultsSaved);
    EXPECT_EQ(doc->CompleteJumpCount(), 0u);

    // The saved set is in the station's archive, with the device's own capture times.
    WaitForArchiveRecording();
    {
        ArchiveError error;
        auto archive = Archive::Open(DefaultArchivePath(ArchiveDataFolder()), error);
        ASSERT_TRUE(archive) << error.Message;
        std::vector<HistoryRow> history;
        ASSERT_TRUE(archive->History(static_cast<int32_t>(doc->Settings.SubjectNumber), {}, 3,
                                     history, error))
            << error.Message;
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].JumpCount, 2);
        EXPECT_NEAR(history[0].MeanDjIndex, statistics[kDjIndex].Mean, 1e-12);
    }

    // Load it back: the same jumps (at millisecond resolution) on screen again.
    doc->ChooseResultsPath = [&](ResultsDialogKind) {
        return std::optional<std::string>(file + ".csv");
    };
    doc->OnLoadResults();
    doc->ChooseResultsPath = nullptr;
    EXPECT_EQ(doc->CompleteJumpCount(), 2u);
    EXPECT_FALSE(doc->ResultsSaved);
    EXPECT_NEAR(view->SetStatistics()[kFlightTime].Mean, statistics[kFlightTime].Mean, 0.001);
    EXPECT_EQ(view->GetCurrentJump(), 2u);

    // Closing asks about the loaded (unsaved) set; the fake answers Yes.
    doc->ResultsSaved = true;
    app.reset();
    if (savedXdg.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", savedXdg);
    }
}

// A set a crash left behind: the start-up offers it after the conditions dialog, the
// restored set is measured on to its planned jumps, and closing with consent removes the
// copy.
TEST(DemoMode, RecoveryCopyIsOfferedMeasuredOnAndRemovedAtClose) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const std::string copy = config.path().toStdString() + "/Varnook/Kivalo/recovery/KivaloVk.csv";
    RecoverySet left;
    left.StartTime = {26, 12, 15, 9, 30, 5};
    left.SubjectNumber = 4;
    left.SubjectName = "left";
    left.SubjectWeightKg = 70.0f;
    left.TrialNumber = 2;
    left.CaptureTimes = {1000000, 1200000, 1700000, 3000000, 3250000, 3750000};
    left.JumpCount = 3;
    left.Open = true;
    ASSERT_EQ(WriteRecoveryFile(copy, left), 0);

    QTimer dialogWatcher;
    QObject::connect(&dialogWatcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CCommDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property("handled").toBool()) {
            return;
        }
        dialog->setProperty("handled", true);
        static_cast<QLineEdit*>(dialog->Control(1002))->setText(QStringLiteral("today"));
        static_cast<QPushButton*>(dialog->Control(1))->click();
    });
    dialogWatcher.start(50);

    AnsweringPrompter prompter;
    auto app = std::make_unique<CKivaloVkApp>();
    app->SetPrompter(&prompter);
    const QString instance =
        QStringLiteral("KivaloVkRecoveryTest-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(app->InitInstance({QStringLiteral("KivaloVk"), QStringLiteral("--simulate"),
                                   QStringLiteral("--instance-name"), instance}));
    CKivaloVkDoc* doc = app->Document();
    CKivaloVkView* view = doc->GetView();
    ASSERT_TRUE(WaitFor(
        [&] { return doc->CompleteJumpCount() == 2 && view->Controller()->PortOpen(); }, 20000))
        << ::testing::PrintToString(prompter.Texts);
    EXPECT_NE(std::find(prompter.Texts.begin(), prompter.Texts.end(), kTextRestoreQuestion),
              prompter.Texts.end());
    EXPECT_FALSE(doc->ResultsSaved);
    EXPECT_EQ(doc->Settings.SubjectName, "left");
    EXPECT_EQ(doc->Settings.JumpCount, 3u);
    EXPECT_EQ(doc->Results.StartTime, left.StartTime);
    QTest::qWait(300);

    // Enter goes on with the restored set.
    const size_t questions = prompter.Texts.size();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(
        WaitFor([&] { return doc->CompleteJumpCount() == 3 && view->MeasureState() == 3; }, 15000))
        << "values " << doc->Results.CaptureTimes.size() << " state " << view->MeasureState()
        << " messages " << ::testing::PrintToString(prompter.Texts);
    EXPECT_EQ(prompter.Texts.size(), questions);
    EXPECT_EQ(doc->Results.StartTime, left.StartTime);
    EXPECT_TRUE(std::filesystem::exists(copy));

    // Closing asks; Yes gives the set up with its copy, and the settings are written.
    app->MainFrame()->close();
    EXPECT_EQ(prompter.Texts.back(), "計測結果が保存されていません。終了しますか？");
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(
        std::filesystem::exists(config.path().toStdString() + "/Varnook/Kivalo/Kivalo.ini"));
    app.reset();
    if (savedXdg.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", savedXdg);
    }
}

// The coach's walk-through in demo mode: two sets of the same athlete at two box heights
// measured and saved (both go into the station's archive); the 記録の履歴 menu item opens
// the history window with both sets, the drop-height profile marks the better height, and
// the report button writes the PDF with the athlete and both sets.
TEST(DemoMode, TwoSetsAtTwoHeightsInTheHistoryWindowAndItsReport) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    // Every conditions dialog: subject 31 "デモ 花子", two jumps, the next box height.
    const std::vector<int> heights = {20, 40};
    size_t dialogs = 0;
    QTimer dialogWatcher;
    QObject::connect(&dialogWatcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CCommDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property("handled").toBool()) {
            return;
        }
        dialog->setProperty("handled", true);
        const int height = heights[std::min(dialogs, heights.size() - 1)];
        ++dialogs;
        static_cast<QLineEdit*>(dialog->Control(1001))->setText(QStringLiteral("31"));
        static_cast<QLineEdit*>(dialog->Control(1002))->setText(QStringLiteral("デモ 花子"));
        static_cast<QLineEdit*>(dialog->Control(1007))->setText(QStringLiteral("2"));
        static_cast<QLineEdit*>(dialog->Control(1013))->setText(QString::number(height));
        static_cast<QPushButton*>(dialog->Control(1))->click();
    });
    dialogWatcher.start(50);

    AnsweringPrompter prompter;
    auto app = std::make_unique<CKivaloVkApp>();
    app->SetPrompter(&prompter);
    const QString instance =
        QStringLiteral("KivaloVkHistoryDemoTest-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(app->InitInstance({QStringLiteral("KivaloVk"), QStringLiteral("--simulate"),
                                   QStringLiteral("--instance-name"), instance}));
    CKivaloVkDoc* doc = app->Document();
    CMainFrame* frame = app->MainFrame();
    ASSERT_NE(doc, nullptr);
    CKivaloVkView* view = doc->GetView();
    ASSERT_NE(view, nullptr);

    for (size_t set = 0; set < heights.size(); ++set) {
        SCOPED_TRACE("set at " + std::to_string(heights[set]) + " cm");
        if (set > 0) {
            // The next height through the conditions dialog, as the coach sets it (the
            // menu brings its items up to date as it opens).
            ASSERT_NE(frame->Action(ID_CONDITION_DIALOG), nullptr);
            frame->UpdateCommandUi();
            ASSERT_TRUE(frame->Action(ID_CONDITION_DIALOG)->isEnabled());
            frame->Action(ID_CONDITION_DIALOG)->trigger();
        }
        ASSERT_TRUE(WaitFor(
            [&] {
                return dialogs == set + 1 && view->Controller()->PortOpen() &&
                       view->MeasureState() == 3;
            },
            20000))
            << "dialogs " << dialogs << " messages " << ::testing::PrintToString(prompter.Texts);
        EXPECT_EQ(doc->Settings.BoxHeightCm, static_cast<uint32_t>(heights[set]));
        QTest::qWait(300);
        for (uint32_t jump = 1; jump <= 2; ++jump) {
            view->setFocus();
            QTest::keyClick(view, Qt::Key_Return);
            ASSERT_TRUE(WaitFor(
                [&] { return doc->CompleteJumpCount() == jump && view->MeasureState() == 3; },
                15000))
                << "jump " << jump << " messages " << ::testing::PrintToString(prompter.Texts);
        }
        const std::string file =
            (config.path() + QStringLiteral("/set%1").arg(set + 1)).toStdString();
        doc->ChooseResultsPath = [&](ResultsDialogKind) {
            return std::optional<std::string>(file);
        };
        doc->OnSaveResults();
        doc->ChooseResultsPath = nullptr;
        ASSERT_TRUE(std::filesystem::exists(file + ".csv"));
        WaitForArchiveRecording();
    }

    // The menu item opens the history window on the athlete of the settings: both sets.
    ASSERT_NE(frame->Action(ID_HISTORY_WINDOW), nullptr);
    frame->UpdateCommandUi();
    frame->Action(ID_HISTORY_WINDOW)->trigger();
    ArchiveCommands* archive = app->Archive();
    ASSERT_NE(archive, nullptr);
    HistoryWindow* window = archive->Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitFor([&] { return window->Model()->rowCount() == 2; }, 10000))
        << window->Model()->rowCount() << " rows; " << window->Notice().toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->ChosenSubject(), 31);
    EXPECT_EQ(window->Content().Athlete.Name, "デモ 花子");
    std::map<int, double> bestByHeight;
    for (int row = 0; row < 2; ++row) {
        const HistorySetRow& set = window->Model()->Row(row);
        EXPECT_EQ(set.Jumps, 2u);
        bestByHeight[set.BoxHeightCm] = set.BestDj;
    }
    ASSERT_EQ(bestByHeight.size(), 2u);
    EXPECT_EQ(bestByHeight.begin()->first, 20);
    // The profile: both heights, the better one marked.
    const int better = bestByHeight[40] > bestByHeight[20] ? 40 : 20;
    const DropProfile& profile = window->Content().Profile;
    ASSERT_EQ(profile.Heights.size(), 2u);
    ASSERT_TRUE(profile.OptimalCm);
    EXPECT_EQ(*profile.OptimalCm, better);
    QList<QPointF> optimal;
    for (QAbstractSeries* series : window->Chart(HistoryChartKind::Profile)->series()) {
        if (series->objectName() == QLatin1String("optimal"))
            optimal = static_cast<QXYSeries*>(series)->points();
    }
    ASSERT_EQ(optimal.size(), 1);
    EXPECT_EQ(optimal[0].x(), better);
    EXPECT_DOUBLE_EQ(optimal[0].y(), bestByHeight[better]);

    // The report button writes the PDF: the athlete, both sets, the better height.
    const QString pdf = config.path() + QStringLiteral("/history-31.pdf");
    archive->ReportPathChooser = [&] { return pdf; };
    auto* report = window->findChild<QPushButton*>(QStringLiteral("reportButton"));
    ASSERT_NE(report, nullptr);
    ASSERT_TRUE(report->isEnabled());
    report->click();
    ASSERT_TRUE(QFileInfo::exists(pdf));
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    QStringList expected = {QStringLiteral("番号：31"), QStringLiteral("デモ 花子"),
                            QStringLiteral("最適な台の高さ：%1 cm").arg(better)};
    for (int row = 0; row < 2; ++row) {
        const HistorySetRow& set = window->Model()->Row(row);
        expected << QString::fromStdString(HistoryCellText(set, kColBestDj))
                 << QString::fromStdString(HistoryCellText(set, kColMeanDj));
    }
    for (const QString& part : expected) {
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
    }

    doc->ResultsSaved = true;
    app.reset();
    if (savedXdg.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", savedXdg);
    }
}

} // namespace
} // namespace kivalo

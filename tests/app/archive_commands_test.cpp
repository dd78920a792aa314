// The archive in the window program against an archive fixture: the menu command opens the
// history window, a double-clicked set opens in the main view with the statistics of its
// file (or of its archived capture times), adding files, the live comparison, and a lab
// server that does not answer.
#include "app/archive_commands.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/command_ids.h"
#include "app/main_frame.h"
#include "document/kivalo_doc.h"
#include "measure/measurement_settings.h"
#include "support/app_test_support.h"
#include "support/fake_prompter.h"
#include "support/history_fixture.h"
#include "ui/history_window.h"
#include "ui/kivalo_view.h"

namespace kivalo {
namespace {

using test::HistoryFixture;
using testing::FakePrompter;
using testing::PrivateConfigFolder;

// Each test builds a document, a created main frame and a 1000 by 700 view, and wires
// ArchiveCommands to the fixture's data folder and local archive file. The frame's archive menu
// commands are routed back into ArchiveCommands through the handler, so menu ids reach it as they
// would in the program.
class ArchiveCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Doc.Settings = NewFileSettings();
        Doc.ResultsSaved = true;
        // The frame must exist before the view, which takes it as parent and is installed as its
        // central widget.
        ASSERT_EQ(Frame.OnCreate(), 0);
        View = new CKivaloVkView(&Doc, &Frame);
        Doc.SetView(View);
        Frame.SetViewWidget(View);
        View->resize(1000, 700);
        View->PrepareDisplay();
        Commands = std::make_unique<ArchiveCommands>(Doc, Frame, Prompter);
        Commands->SetDataFolder(Fixture.Folder.string());
        Commands->SetLocalConnection(Fixture.ArchivePath);
        // Import summaries are collected here instead of being shown, so a test can read their
        // text.
        Commands->SummarySink = [this](const QString& text) { Summaries << text; };
        Frame.SetArchiveCommandHandler([this](uint32_t c) { Commands->OnCommand(c); });
    }
    // Background archive jobs are waited for before the fixture members they use are destroyed.
    void TearDown() override { Commands->WaitForJobs(); }

    // Pumps events in 50 ms waits until the spy has count signals or ms milliseconds have passed.
    // It returns whether enough signals arrived, so a signal that never comes fails the test
    // instead of hanging it.
    bool Wait(QSignalSpy& spy, int count = 1, int ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (spy.size() < count && clock.elapsed() < ms)
            spy.wait(50);
        return spy.size() >= count;
    }

    // Sets the subject, then issues the history menu command through the frame and waits for
    // contentLoaded, so the returned window already holds that subject's sets.
    HistoryWindow* OpenWindowFor(int32_t subject) {
        QSignalSpy loaded(Commands.get(), &ArchiveCommands::contentLoaded);
        Doc.Settings.SubjectNumber = static_cast<uint32_t>(subject);
        Frame.OnCommand(ID_HISTORY_WINDOW);
        EXPECT_TRUE(Wait(loaded));
        return Commands->Window();
    }

    PrivateConfigFolder Config;
    HistoryFixture Fixture;
    FakePrompter Prompter;
    CKivaloVkDoc Doc{Prompter};
    CMainFrame Frame{Doc};
    CKivaloVkView* View = nullptr;
    std::unique_ptr<ArchiveCommands> Commands;
    QStringList Summaries;
};

TEST_F(ArchiveCommandsTest, MenuCommandOpensTheWindowWithTheAthletes) {
    QSignalSpy athletes(Commands.get(), &ArchiveCommands::athletesLoaded);
    HistoryWindow* window = OpenWindowFor(12);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Wait(athletes));
    EXPECT_EQ(window->AthleteList()->count(), 2);
    EXPECT_EQ(window->ChosenSubject(), 12);
    EXPECT_EQ(window->Model()->rowCount(), 5);
    EXPECT_TRUE(window->Notice().isEmpty());
    // Non-modal: the main window still takes commands.
    EXPECT_FALSE(window->isModal());
    // Its place and size are kept for the next time.
    window->resize(900, 650);
    window->close();
    // A fresh window restores the size stored when the first one closed.
    HistoryWindow again;
    again.ShowRestored();
    EXPECT_EQ(again.size(), QSize(900, 650));
}

TEST_F(ArchiveCommandsTest, OpeningASetGivesTheStatisticsOfItsFile) {
    HistoryWindow* window = OpenWindowFor(12);
    ASSERT_NE(window, nullptr);
    // Row of the 40 cm set of three jumps (fixture file 1).
    int row = -1;
    // Picks the last row whose set has three jumps.
    for (int r = 0; r < window->Model()->rowCount(); ++r) {
        if (window->Model()->Row(r).Jumps == 3)
            row = r;
    }
    ASSERT_GE(row, 0);
    const qint64 setId = window->Model()->Row(row).SetId;
    CDropJumpResultIo file;
    ErrorNumber error = 0;
    // The file's own statistics are the expected values for both ways of opening the set.
    ASSERT_TRUE(file.Open(Fixture.Files[1], true, error) && file.ReadHeader(error) &&
                file.Read(error));
    file.Close();
    std::array<MetricStats, kMetricCount> expected{};
    ASSERT_TRUE(file.CalcStatistics(expected, error));

    struct Case {
        const char* what;
        bool removeFile;
    };
    // The first pass opens the set from its results file. The second deletes that file first, so
    // the same statistics must be rebuilt from the archive alone.
    for (const Case& c : {Case{"from its results file", false},
                          Case{"rebuilt from the archived capture times", true}}) {
        SCOPED_TRACE(c.what);
        if (c.removeFile)
            std::filesystem::remove(Fixture.Files[1]);
        Doc.ResultsSaved = true;
        // Statistics and the saved flag are reset on each pass, so the checks below can only pass
        // if the open filled them in again.
        View->Controller()->SetStatistics() = {};
        QSignalSpy opened(Commands.get(), &ArchiveCommands::setOpened);
        emit window->setOpenRequested(setId);
        ASSERT_TRUE(Wait(opened));
        // The first signal argument reports whether the set was opened.
        EXPECT_TRUE(opened.front().front().toBool());
        for (int m = 0; m < kMetricCount; ++m) {
            EXPECT_DOUBLE_EQ(View->SetStatistics()[m].Mean, expected[m].Mean) << m;
            EXPECT_DOUBLE_EQ(View->SetStatistics()[m].Maximum, expected[m].Maximum) << m;
            EXPECT_DOUBLE_EQ(View->SetStatistics()[m].StandardDeviation,
                             expected[m].StandardDeviation)
                << m;
        }
        EXPECT_EQ(Doc.Results.JumpCount(), 3u);
        EXPECT_EQ(Doc.Settings.BoxHeightCm, 40u);
        EXPECT_EQ(Doc.Results.SubjectName, file.SubjectName); // the CP932 bytes
        EXPECT_FALSE(Doc.ResultsSaved);                       // unsaved, like a loaded file
    }

    // An unsaved set asks first; No keeps it.
    Doc.ResultsSaved = false;
    // The previous capture times are kept to show that answering No leaves the document untouched.
    const auto before = Doc.Results.CaptureTimes;
    Prompter.Answers.push_back(PromptResult::No);
    QSignalSpy opened(Commands.get(), &ArchiveCommands::setOpened);
    emit window->setOpenRequested(window->Model()->Row(0).SetId);
    ASSERT_TRUE(Wait(opened));
    EXPECT_FALSE(opened.front().front().toBool());
    EXPECT_EQ(Prompter.Texts().back(), "計測結果が保存されていません。上書きしますか？");
    EXPECT_EQ(Doc.Results.CaptureTimes, before);
}

TEST_F(ArchiveCommandsTest, AddingFilesReportsAddedKnownAndRefused) {
    const std::string bad = (Fixture.Folder / "files" / "broken.csv").string();
    // A file that is not a results file is placed among the fixture files, so the import refuses
    // exactly one.
    std::ofstream(bad) << "not a results file\r\n";
    QSignalSpy finished(Commands.get(), &ArchiveCommands::importFinished);
    Commands->ImportPaths({QString::fromStdString((Fixture.Folder / "files").string())});
    ASSERT_TRUE(Wait(finished));
    // The three signal arguments, in order, are the added, already known and refused counts:
    // nothing is new, the fixture's six files are already archived, and broken.csv is refused.
    EXPECT_EQ(finished[0][0].toLongLong(), 0);
    EXPECT_EQ(finished[0][1].toLongLong(), 6);
    EXPECT_EQ(finished[0][2].toLongLong(), 1);
    ASSERT_EQ(Summaries.size(), 1);
    EXPECT_TRUE(Summaries[0].contains(QStringLiteral("登録済み: 6 件")))
        << Summaries[0].toStdString();
    EXPECT_TRUE(Summaries[0].contains(QStringLiteral("broken.csv"))) << Summaries[0].toStdString();
    EXPECT_TRUE(Summaries[0].contains(QStringLiteral("Error No. ["))) << Summaries[0].toStdString();
}

TEST_F(ArchiveCommandsTest, LiveComparisonWithTheBestAtTheSameBoxHeight) {
    Doc.Settings.SubjectNumber = 12;
    Doc.Settings.BoxHeightCm = 40;
    QSignalSpy changed(Commands.get(), &ArchiveCommands::comparisonChanged);
    Commands->RefreshComparison();
    ASSERT_TRUE(Wait(changed));
    // Best at 40 cm: contact 0.18 s, flight 0.54 s.
    const double best = 0.54 * 1.22625 * 0.54 / 0.18;
    EXPECT_TRUE(Commands->ComparisonText().contains(QString::number(best, 'f', 3)))
        << Commands->ComparisonText().toStdString();
    EXPECT_EQ(Frame.StatusPane(kComparisonPaneId)->text(), Commands->ComparisonText());
    // A jump of the set on screen that beats it says so.
    Doc.Results.SubjectWeightKg = 60.0f;
    // These capture times make a jump of the set on screen that beats the archived best, and the
    // text changes without a wait.
    Doc.Results.CaptureTimes = {0, 150000, 700000};
    Commands->RefreshComparison();
    EXPECT_TRUE(Commands->ComparisonText().contains(QStringLiteral("更新")));
    // No archived set at that height: nothing to compare with.
    Doc.Settings.BoxHeightCm = 90;
    Commands->RefreshComparison();
    // Earlier signals are already counted, so the wait is for one more than the spy holds.
    ASSERT_TRUE(Wait(changed, changed.size() + 1));
    EXPECT_TRUE(Commands->ComparisonText().isEmpty());
}

// A lab server that takes the connection and never answers.
class SilentServer {
public:
    // Binding to port 0 lets the system choose a free loopback port, which getsockname then reads
    // back. The socket listens, so connections are queued, but nothing ever accepts or answers
    // them.
    SilentServer() {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(Fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(Fd); }
    int Port = 0;

private:
    int Fd = -1;
};

TEST_F(ArchiveCommandsTest, ServerDownShowsTheLocalArchiveWithoutFreezing) {
    SilentServer server;
    ArchiveConfig config;
    config.ServerUri =
        "postgresql://kivalo@127.0.0.1:" + std::to_string(server.Port) + "/kivalo?sslmode=disable";
    ArchiveError error;
    ASSERT_TRUE(SaveArchiveConfig(Fixture.Folder.string() + "/", config, error)) << error.Message;
    // With a 1000 ms server timeout the failure notice is expected well inside the 3000 ms checked
    // below.
    Commands->SetServerTimeoutMs(1000);

    // The user-interface thread keeps turning while the server is waited for.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    clock.start();
    // Every 10 ms the ticker records the longest pause between its ticks; a pause under 250 ms
    // shows the event loop kept running while the server was awaited.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(10);
    HistoryWindow* window = OpenWindowFor(12);
    ASSERT_NE(window, nullptr);
    // The local archive rows appear before the server attempt ends, and they remain after it
    // fails.
    EXPECT_EQ(window->Model()->rowCount(), 5); // the local archive at once
    QElapsedTimer wait;
    wait.start();
    while (!window->Notice().contains(QStringLiteral("ラボサーバーに接続できません")) &&
           wait.elapsed() < 5000)
        QTest::qWait(20);
    EXPECT_TRUE(window->Notice().contains(QStringLiteral("ラボサーバーに接続できません")))
        << window->Notice().toStdString();
    EXPECT_LT(wait.elapsed(), 3000);
    EXPECT_LT(longestGap, 250);
    EXPECT_EQ(window->Model()->rowCount(), 5);
}

} // namespace
} // namespace kivalo

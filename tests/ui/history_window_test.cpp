// The history window and its report against an archive fixture: the athlete chooser, the
// table's rows and sorting, the plots' series, the PDF's text and page size.
#include "ui/history_window.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>
#include <gtest/gtest.h>

#include "support/history_fixture.h"
#include "ui/history_archive.h"
#include "ui/history_report.h"

namespace kivalo {
namespace {

using test::HistoryFixture;

// Finds a chart's series by object name and returns its points, assuming the named series is an XY
// series. With no match it records a failure and returns an empty list, so the size checks that
// follow fail as well.
QList<QPointF> SeriesPoints(QChart* chart, const char* name) {
    for (QAbstractSeries* series : chart->series()) {
        if (series->objectName() == QLatin1String(name))
            return static_cast<QXYSeries*>(series)->points();
    }
    ADD_FAILURE() << "no series " << name;
    return {};
}

// Opens a fresh archive from the fixture on each call and loads one subject's content, optionally
// limited to a date range. A failed load records the archive's message and still returns whatever
// content was filled.
HistoryContent LoadContent(const HistoryFixture& fixture, int32_t subject,
                           HistoryDateRange range = {}) {
    std::unique_ptr<Archive> archive = fixture.Open();
    HistoryContent content;
    ArchiveError error;
    EXPECT_TRUE(LoadHistoryContent(*archive, subject, range, content, error)) << error.Message;
    return content;
}

// Runs an external command, waits up to 30 seconds and returns its standard output decoded as
// UTF-8. A tool that does not finish records a failure, and the output may then be empty.
QString RunTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(HistoryWindow, ChooserFiltersTheAthletesByNumberOrName) {
    HistoryFixture fixture;
    std::unique_ptr<Archive> archive = fixture.Open();
    std::vector<AthleteEntry> athletes;
    ArchiveError error;
    ASSERT_TRUE(LoadAthletes(*archive, athletes, error)) << error.Message;
    HistoryWindow window;
    window.SetAthletes(athletes);
    ASSERT_EQ(window.AthleteList()->count(), 2);
    // Each entry reads number, name and, in parentheses, the subject's set count: subject 7 has
    // one set and subject 12 has five, as the later tests load.
    EXPECT_EQ(window.AthleteList()->item(0)->text(), QStringLiteral("7 Anna Smith (1)"));
    EXPECT_EQ(window.AthleteList()->item(1)->text(), QStringLiteral("12 山田 太郎 (5)"));
    struct Case {
        const char* typed;
        int count;
    };
    // Filtering is by number or name, ignoring case. "1" keeps only 12 even though "(1)" appears
    // in Anna Smith's line, "smith" finds Anna Smith, and an empty text shows both again.
    for (const Case& c :
         {Case{"1", 1}, Case{"山田", 1}, Case{"smith", 1}, Case{"x", 0}, Case{"", 2}}) {
        window.ChooserEdit()->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(window.AthleteList()->count(), c.count) << c.typed;
    }
    // Enter chooses the one athlete left.
    QSignalSpy chosen(&window, &HistoryWindow::athleteChosen);
    window.ChooserEdit()->setText(QStringLiteral("山田"));
    // Return with a single match left emits athleteChosen with that athlete's number and also
    // keeps it as the chosen subject.
    emit window.ChooserEdit()->returnPressed();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.front().front().toInt(), 12);
    EXPECT_EQ(window.ChosenSubject(), 12);

    // An empty archive says so.
    window.SetAthletes({});
    // Clearing re-runs the filter over the now empty list, which shows one disabled placeholder
    // item rather than nothing.
    window.ChooserEdit()->clear();
    ASSERT_EQ(window.AthleteList()->count(), 1);
    EXPECT_FALSE(window.AthleteList()->item(0)->flags() & Qt::ItemIsEnabled);
}

TEST(HistoryWindow, TableRowsSortAndTheSetWithoutJumps) {
    HistoryFixture fixture;
    HistoryWindow window;
    window.SetContent(LoadContent(fixture, 12));
    HistoryTableModel* model = window.Model();
    ASSERT_EQ(model->rowCount(), 5);
    const auto cell = [&](int row, int column) {
        return model->data(model->index(row, column)).toString();
    };
    // Oldest first; the first set: 2 jumps from 20 cm.
    EXPECT_EQ(cell(0, kColDate), QStringLiteral("2024-05-06 09:00"));
    EXPECT_EQ(cell(0, kColBox), QStringLiteral("20"));
    EXPECT_EQ(cell(0, kColJumps), QStringLiteral("2"));
    // Contact 0.2 s, flight 0.48 s: height 0.282528 m, DJ index 1.41264.
    EXPECT_EQ(cell(0, kColBestDj), QStringLiteral("1.413"));
    // The fifth set has no jumps, so its best DJ index shows as "-".
    EXPECT_EQ(cell(4, kColJumps), QStringLiteral("0"));
    EXPECT_EQ(cell(4, kColBestDj), QStringLiteral("-"));

    // Sorting by the best DJ index, highest first: the set without jumps goes last.
    window.Table()->sortByColumn(kColBestDj, Qt::DescendingOrder);
    // In descending order the first four values must never increase; 1e9 is only a starting bound
    // above any index.
    double previous = 1e9;
    for (int row = 0; row < 4; ++row) {
        const double value = cell(row, kColBestDj).toDouble();
        EXPECT_LE(value, previous);
        previous = value;
    }
    // The set with no jumps sorts after every numeric value.
    EXPECT_EQ(cell(4, kColBestDj), QStringLiteral("-"));
    window.Table()->sortByColumn(kColBox, Qt::AscendingOrder);
    EXPECT_EQ(cell(0, kColBox), QStringLiteral("20"));
    EXPECT_EQ(cell(4, kColBox), QStringLiteral("60"));
    // A double click asks for the set of its row.
    QSignalSpy open(&window, &HistoryWindow::setOpenRequested);
    // The signal carries the set id of the model row, so the test compares it with Row(4).SetId
    // rather than a fixed id.
    emit window.Table()->doubleClicked(model->index(4, kColDate));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.front().front().toLongLong(), model->Row(4).SetId);
}

TEST(HistoryWindow, PlotsShowTheSetsAndTheProfile) {
    HistoryFixture fixture;
    HistoryWindow window;
    const HistoryContent content = LoadContent(fixture, 12);
    window.SetContent(content);
    // Four sets with jumps over the date (x in milliseconds).
    const QList<QPointF> best = SeriesPoints(window.Chart(HistoryChartKind::DjOverDate), "bestDj");
    ASSERT_EQ(best.size(), 4);
    EXPECT_DOUBLE_EQ(best[0].x(), 1000.0 * SecondsFromCivil(2024, 5, 6, 9));
    // Height from flight time t is g·t²/8 with g = 9.81, that is 1.22625·t². A flight of 0.48 s
    // gives 0.282528 m, and dividing by the 0.2 s contact gives the DJ index 1.41264.
    EXPECT_NEAR(best[0].y(), 0.48 * 1.22625 * 0.48 / 0.2, 1e-9);
    const QList<QPointF> height =
        SeriesPoints(window.Chart(HistoryChartKind::HeightOverDate), "bestHeight");
    ASSERT_EQ(height.size(), 4);
    // The same height plotted in centimetres: 28.2528.
    EXPECT_NEAR(height[0].y(), 100.0 * 0.48 * 1.22625 * 0.48, 1e-9); // cm
    // Profile: 20, 40 and 60 cm; the parabola and the optimal height.
    QChart* profile = window.Chart(HistoryChartKind::Profile);
    // One best point per box height, so three points for 20, 40 and 60 cm.
    const QList<QPointF> heights = SeriesPoints(profile, "profileBest");
    ASSERT_EQ(heights.size(), 3);
    EXPECT_EQ(heights[0].x(), 20.0);
    EXPECT_EQ(heights[2].x(), 60.0);
    // The profile's optimal height of 40 cm is marked by a single point, next to a fitted
    // parabola.
    ASSERT_TRUE(content.Profile.OptimalCm);
    EXPECT_EQ(*content.Profile.OptimalCm, 40);
    const QList<QPointF> optimal = SeriesPoints(profile, "optimal");
    ASSERT_EQ(optimal.size(), 1);
    EXPECT_EQ(optimal[0].x(), 40.0);
    EXPECT_FALSE(SeriesPoints(profile, "parabola").isEmpty());

    // The date range narrows the table and the plots.
    HistoryDateRange range;
    // From 20 May onward three sets remain, one of them without jumps, so the DJ plot keeps two
    // points.
    range.From = SecondsFromCivil(2024, 5, 20);
    window.SetContent(LoadContent(fixture, 12, range));
    EXPECT_EQ(window.Model()->rowCount(), 3);
    EXPECT_EQ(SeriesPoints(window.Chart(HistoryChartKind::DjOverDate), "bestDj").size(), 2);
}

// With KIVALO_HISTORY_SCREENSHOT=PATH the window with the fixture's athlete is saved as a
// picture (README's docs/history-window.png).
TEST(HistoryWindow, Picture) {
    // Skipped unless an output path is given in the environment.
    const QString path = qEnvironmentVariable("KIVALO_HISTORY_SCREENSHOT");
    if (path.isEmpty())
        GTEST_SKIP() << "KIVALO_HISTORY_SCREENSHOT not set";
    HistoryFixture fixture;
    std::unique_ptr<Archive> archive = fixture.Open();
    std::vector<AthleteEntry> athletes;
    ArchiveError error;
    ASSERT_TRUE(LoadAthletes(*archive, athletes, error));
    HistoryWindow window;
    window.SetAthletes(athletes);
    window.SetContent(LoadContent(fixture, 12));
    // Row 1 is subject 12, selected to match the loaded content.
    window.AthleteList()->setCurrentRow(1);
    window.resize(1200, 760);
    window.show();
    // Pending events run so that layout and painting happen before the window is grabbed.
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.grab().save(path));
}

TEST(HistoryWindow, OneSetAndRangeControls) {
    HistoryFixture fixture;
    HistoryWindow window;
    // Subject 7 has a single set, so its profile holds one point.
    window.SetContent(LoadContent(fixture, 7));
    EXPECT_EQ(window.Model()->rowCount(), 1);
    EXPECT_EQ(SeriesPoints(window.Chart(HistoryChartKind::Profile), "profileBest").size(), 1);
    // The From edit starts at the date of the subject's set even while the range is off.
    EXPECT_EQ(window.FromEdit()->date(), QDate(2024, 4, 1));
    QSignalSpy changed(&window, &HistoryWindow::rangeChanged);
    EXPECT_FALSE(window.Range().From);
    // Checking the range box emits rangeChanged once and turns the edits into a range. From is the
    // start of the chosen day, and To ends one second before the next day begins, so the whole day
    // is covered.
    window.RangeCheck()->setChecked(true);
    EXPECT_EQ(changed.size(), 1);
    ASSERT_TRUE(window.Range().From);
    EXPECT_EQ(*window.Range().From, SecondsFromCivil(2024, 4, 1));
    EXPECT_EQ(*window.Range().To, SecondsFromCivil(2024, 4, 2) - 1);
}

TEST(HistoryReport, OnePageA4WithTheAthleteAndTheTable) {
    HistoryFixture fixture;
    const HistoryContent content = LoadContent(fixture, 12);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    // The station name and print time are given explicitly so they can be found verbatim in the
    // extracted text.
    HistoryReportInfo info{QStringLiteral("station-7"),
                           QDateTime(QDate(2024, 7, 1), QTime(12, 34))};
    QString error;
    ASSERT_TRUE(WriteHistoryReportPdf(path, content, info, &error)) << error.toStdString();
    // pdfinfo must report exactly one page of A4 paper.
    const QString pdfInfo = RunTool(QStringLiteral("pdfinfo"), {path});
    EXPECT_TRUE(pdfInfo.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))))
        << pdfInfo.toStdString();
    EXPECT_TRUE(pdfInfo.contains(QStringLiteral("(A4)"))) << pdfInfo.toStdString();
    // The Japanese text needs the IPAPGothic font, which pdffonts must list.
    const QString fonts = RunTool(QStringLiteral("pdffonts"), {path});
    EXPECT_TRUE(fonts.contains(QStringLiteral("IPAPGothic"))) << fonts.toStdString();
    // -layout keeps the table's columns together, and "-" sends the text to standard output.
    const QString text = RunTool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-layout"), path, QStringLiteral("-")});
    for (const char* expected : {"山田 太郎", "番号：12", "1.413", "2024-05-06 09:00",
                                 "最適な台の高さ：40 cm", "station-7", "2024-07-01 12:34"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                << text.toStdString();
    }
    // A file that cannot be written is an error, not a success.
    EXPECT_FALSE(WriteHistoryReportPdf(dir.filePath(QStringLiteral("missing/r.pdf")), content, info,
                                       &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace kivalo

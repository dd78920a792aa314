/*
 * Handles the history and archive menu commands and keeps a live comparison with the archived best
 * jump. Every archive access runs as an ArchiveWorker job: the job opens the archive from a
 * connection string captured by value and returns an answer struct, and a second callback applies
 * that answer, first checking that the history window still exists. Content loads are numbered
 * through ContentRequest, so answers from an older load, local or server, are dropped. A timer
 * drives RefreshComparison, which fetches again when the subject or box changes or after a save,
 * then rebuilds the comparison text.
 */
#include "app/archive_commands.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QSysInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include "app/archive_worker.h"
#include "app/command_ids.h"
#include "app/main_frame.h"
#include "archive/archive.h"
#include "control/results_transfer.h"
#include "document/kivalo_doc.h"
#include "files/drop_jump_result_io.h"
#include "measure/jump_metrics.h"
#include "platform/prompter.h"
#include "ui/history_archive.h"
#include "ui/history_report.h"
#include "ui/history_window.h"
#include "ui/kivalo_view.h"

namespace kivalo {

namespace {

// Interval of the comparison timer: the comparison text is refreshed twice a second.
constexpr int kComparisonIntervalMs = 500;

// Each answer struct passes by value from the job to its callback. Error holds the archive's
// message when Ok is false.
struct AthletesAnswer {
    bool Ok = false;
    std::vector<AthleteEntry> Athletes;
    std::string Error;
};

// NotFound tells an unknown subject or missing archive apart from a failure, so the callback can
// show an empty history without an error notice.
struct ContentAnswer {
    bool Ok = false;
    bool NotFound = false;
    HistoryContent Content;
    std::string Error;
};

struct SetAnswer {
    bool Ok = false;
    ArchiveSet Set;
    bool FileUnchanged = false; // the results file is there with the archived bytes
    std::string Error;
};

// Returns nullopt for an empty path, a path that is not a regular file (its filesystem error is
// ignored) or a file that will not open; otherwise returns the file's raw bytes.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The results record of an archived set, rebuilt from its capture times. The name keeps
// its original CP932 bytes, so nothing CP932 cannot hold reaches a results file.
void RecordFromArchiveSet(const ArchiveSet& set, CDropJumpResultIo& record) {
    record.Reset();
    // These defaults remain wherever sscanf stops early: a start time with only a date keeps hour,
    // minute and second at 0. Years are stored as an offset from 2000 clamped to 0..99, so 1999
    // becomes 0.
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::sscanf(set.StartTime.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                &second);
    record.StartTime = {static_cast<uint8_t>(std::clamp(year - 2000, 0, 99)),
                        static_cast<uint8_t>(std::clamp(month, 1, 12)),
                        static_cast<uint8_t>(std::clamp(day, 1, 31)),
                        static_cast<uint8_t>(std::clamp(hour, 0, 23)),
                        static_cast<uint8_t>(std::clamp(minute, 0, 59)),
                        static_cast<uint8_t>(std::clamp(second, 0, 59))};
    record.SubjectNumber = set.SubjectNumber;
    record.SubjectName = set.SubjectNameCp932;
    record.SubjectWeightKg = set.SubjectWeightKg;
    record.TrialNumber = set.TrialNumber;
    record.BoxHeightCm = set.BoxHeightCm;
    // A sorted copy puts the capture times in jump-number order, whatever order the archive
    // returned the jumps in.
    std::vector<ArchiveJump> jumps = set.Jumps;
    std::sort(jumps.begin(), jumps.end(),
              [](const ArchiveJump& a, const ArchiveJump& b) { return a.Number < b.Number; });
    record.CaptureTimes.clear();
    for (const ArchiveJump& jump : jumps) {
        record.CaptureTimes.push_back(jump.Times.Landing);
        record.CaptureTimes.push_back(jump.Times.TakeOff);
        record.CaptureTimes.push_back(jump.Times.ReLanding);
    }
    // The expected count matches the times just written: ten jumps give 30.
    record.ExpectedValueCount = static_cast<uint32_t>(record.CaptureTimes.size());
}

} // namespace

ArchiveCommands::ArchiveCommands(CKivaloVkDoc& document, CMainFrame& frame, IPrompter& prompter,
                                 QObject* parent)
    : QObject(parent), Document(document), Frame(frame), Prompter(prompter) {
    // Worker and timer are children of this object, so Qt deletes them with it.
    Worker = new ArchiveWorker(this);
    Folder = ArchiveDataFolder();
    ComparisonTimer = new QTimer(this);
    ComparisonTimer->setInterval(kComparisonIntervalMs);
    connect(ComparisonTimer, &QTimer::timeout, this, &ArchiveCommands::RefreshComparison);
    // The timer starts at construction, so the comparison runs without any command being chosen.
    ComparisonTimer->start();
}

ArchiveCommands::~ArchiveCommands() {
    // The history window's parent is the frame, not this object, so it is deleted here; the
    // guarded pointer reads null once the window is gone.
    delete History.data();
}

// Adds a trailing slash so paths built from the folder join correctly; an empty folder stays
// empty.
void ArchiveCommands::SetDataFolder(const std::string& folder) {
    Folder = folder;
    if (!Folder.empty() && Folder.back() != '/')
        Folder += '/';
}

// A set LocalConnection overrides the default archive path inside the data folder.
std::string ArchiveCommands::LocalArchive() const {
    return LocalConnection.empty() ? DefaultArchivePath(Folder) : LocalConnection;
}

// Empty when the configuration cannot be loaded; callers treat an empty URI as "no server".
std::string ArchiveCommands::ServerUri() const {
    ArchiveConfig config;
    ArchiveError error;
    if (!LoadArchiveConfig(Folder, config, error))
        return {};
    return config.ServerUri;
}

QString ArchiveCommands::StationName() const {
    return QSysInfo::machineHostName();
}

int ArchiveCommands::RunningJobs() const {
    return Worker->RunningJobs();
}

// After the jobs finish, the worker's posted events are delivered and the event loop is run once,
// so the callbacks of finished jobs have run by the time this returns.
void ArchiveCommands::WaitForJobs() {
    Worker->WaitForDone();
    QCoreApplication::sendPostedEvents(Worker);
    QCoreApplication::processEvents();
}

// These are exactly the four commands that OnCommand dispatches.
bool ArchiveCommands::Handles(uint32_t command) {
    return command == ID_HISTORY_WINDOW || command == ID_ARCHIVE_ADD_FILES ||
           command == ID_ARCHIVE_ADD_FOLDER || command == ID_ARCHIVE_SERVER;
}

void ArchiveCommands::OnCommand(uint32_t command) {
    switch (command) {
    case ID_HISTORY_WINDOW:
        OnHistoryWindow();
        break;
    case ID_ARCHIVE_ADD_FILES:
        ChooseImport(false);
        break;
    case ID_ARCHIVE_ADD_FOLDER:
        ChooseImport(true);
        break;
    case ID_ARCHIVE_SERVER:
        OnServerSetting();
        break;
    default:
        break;
    }
}

// ---- history window --------------------------------------------------------------------

void ArchiveCommands::EnsureWindow() {
    // The window is created once and reused; the signal connections are made only then.
    if (History)
        return;
    History = new HistoryWindow(&Frame);
    connect(History, &HistoryWindow::athleteChosen, this, [this] { LoadContent(); });
    // A range change reloads content only when an athlete is chosen; 0 means none.
    connect(History, &HistoryWindow::rangeChanged, this, [this] {
        if (History->ChosenSubject() != 0)
            LoadContent();
    });
    connect(History, &HistoryWindow::setOpenRequested, this, &ArchiveCommands::OpenSet);
    connect(History, &HistoryWindow::reportRequested, this, &ArchiveCommands::OnReport);
    connect(History, &HistoryWindow::printRequested, this, &ArchiveCommands::OnPrint);
}

void ArchiveCommands::OnHistoryWindow() {
    EnsureWindow();
    History->ShowRestored();
    // Athletes load asynchronously, so the window shows before the list arrives.
    LoadAthletes();
    // A subject of the current settings that is in the archive is chosen at once.
    if (History->ChosenSubject() == 0 && Document.Settings.SubjectNumber != 0)
        History->ChooseAthlete(static_cast<int32_t>(Document.Settings.SubjectNumber));
    else if (History->ChosenSubject() != 0)
        LoadContent();
}

// The job receives only the path by value and never touches this object.
void ArchiveCommands::LoadAthletes() {
    const std::string local = LocalArchive();
    Worker->Run<AthletesAnswer>(
        [local] {
            AthletesAnswer answer;
            ArchiveError error;
            std::unique_ptr<Archive> archive = Archive::Open(local, error);
            if (archive == nullptr || !kivalo::LoadAthletes(*archive, answer.Athletes, error)) {
                answer.Error = error.Message;
                return answer;
            }
            answer.Ok = true;
            return answer;
        },
        [this](AthletesAnswer answer) {
            // The window may have been closed and deleted before the answer arrives.
            if (!History)
                return;
            if (!answer.Ok)
                History->SetNotice(QString::fromUtf8(archive_text::kArchiveError)
                                       .arg(QString::fromStdString(answer.Error)));
            // On failure an empty list is still set, alongside the error notice.
            History->SetAthletes(std::move(answer.Athletes));
            emit athletesLoaded();
        });
}

void ArchiveCommands::LoadContent() {
    if (!History)
        return;
    const int32_t subject = History->ChosenSubject();
    const HistoryDateRange range = History->Range();
    const std::string local = LocalArchive();
    // Each load takes a new number; a callback whose number no longer matches belongs to an older
    // load and does nothing.
    const uint64_t request = ++ContentRequest;
    Worker->Run<ContentAnswer>(
        [local, subject, range] {
            ContentAnswer answer;
            ArchiveError error;
            std::unique_ptr<Archive> archive = Archive::Open(local, error);
            if (archive != nullptr &&
                LoadHistoryContent(*archive, subject, range, answer.Content, error)) {
                answer.Ok = true;
                return answer;
            }
            answer.NotFound = error.Kind == ArchiveErrorKind::NotFound;
            answer.Error = error.Message;
            return answer;
        },
        [this, request, subject, range](ContentAnswer answer) {
            if (!History || request != ContentRequest)
                return;
            if (!answer.Ok) {
                // An unknown subject (or an empty archive) shows an empty history.
                answer.Content = HistoryContent{};
                // The chosen subject and range are kept, so the window shows them with no rows.
                answer.Content.Athlete.SubjectNumber = subject;
                answer.Content.Range = range;
                History->SetNotice(answer.NotFound
                                       ? QString()
                                       : QString::fromUtf8(archive_text::kArchiveError)
                                             .arg(QString::fromStdString(answer.Error)));
            } else {
                History->SetNotice(QString());
            }
            // Local content is on screen, so OpenSet will read from the local archive.
            ShownFromServer = false;
            History->SetContent(answer.Content);
            emit contentLoaded();
            const std::string server = ServerUri();
            // With a server configured, every local load is followed by a server load, whose
            // answer replaces the local content.
            if (!server.empty())
                TryServer(subject, range);
        });
}

// Reuses the current ContentRequest without incrementing it, so a later LoadContent cancels both
// the local and the server answer.
void ArchiveCommands::TryServer(int32_t subject, HistoryDateRange range) {
    const std::string server = ServerUri();
    const uint64_t request = ContentRequest;
    const int timeoutMs = ServerTimeoutMs;
    const auto away = [this, request](const QString& why) {
        if (History && request == ContentRequest)
            History->SetNotice(QString::fromUtf8(archive_text::kServerAway).arg(why));
    };
    Worker->Run<ContentAnswer>(
        [server, subject, range, timeoutMs] {
            ContentAnswer answer;
            ArchiveError error;
            ArchiveOpenOptions options;
            // An archive that does not exist is not created on the server.
            options.Create = false;
            // Converts milliseconds to whole seconds with a floor of 1: 2500 gives 2 and 800 gives
            // 1.
            options.ConnectTimeoutSeconds = std::max(1, timeoutMs / 1000);
            std::unique_ptr<Archive> archive = Archive::Open(server, error, options);
            if (archive != nullptr &&
                LoadHistoryContent(*archive, subject, range, answer.Content, error)) {
                answer.Ok = true;
                return answer;
            }
            answer.NotFound = error.Kind == ArchiveErrorKind::NotFound;
            answer.Error = error.Message;
            return answer;
        },
        [this, request, away](ContentAnswer answer) {
            if (!History || request != ContentRequest)
                return;
            if (answer.Ok) {
                ShownFromServer = true;
                History->SetContent(answer.Content);
                History->SetNotice(QString::fromUtf8(archive_text::kServerShown));
                emit contentLoaded();
            } else if (!answer.NotFound) {
                away(QString::fromStdString(answer.Error));
            }
        },
        timeoutMs,
        [away, timeoutMs] {
            // Shows the timeout in seconds: 2500 ms prints as 2.5.
            away(QString::fromUtf8(archive_text::kTimedOut).arg(timeoutMs / 1000.0, 0, 'g', 3));
        });
}

void ArchiveCommands::OpenSet(qint64 setId) {
    CKivaloVkView* view = Document.GetView();
    if (view == nullptr || view->Controller() == nullptr) {
        emit setOpened(false);
        return;
    }
    {
        // Asks before the shown results are replaced. The scope ends this ResultsCommands before
        // the job starts; the callback makes a new one.
        ResultsCommands commands(*view->Controller(), Prompter);
        if (!commands.AskBeforeReplacing()) {
            emit setOpened(false);
            return;
        }
    }
    // The set is read from the same archive the shown content came from. A local read gets no
    // timeout (0).
    const std::string connection = ShownFromServer ? ServerUri() : LocalArchive();
    const int timeoutMs = ShownFromServer ? ServerTimeoutMs : 0;
    Worker->Run<SetAnswer>(
        [connection, setId, timeoutMs] {
            SetAnswer answer;
            ArchiveError error;
            ArchiveOpenOptions options;
            options.Create = false;
            if (timeoutMs > 0)
                options.ConnectTimeoutSeconds = std::max(1, timeoutMs / 1000);
            std::unique_ptr<Archive> archive = Archive::Open(connection, error, options);
            if (archive == nullptr || !archive->FindSetById(setId, answer.Set, error)) {
                answer.Error = error.Message;
                return answer;
            }
            // FileUnchanged is true only when the source file still exists and its SHA-256 hex
            // equals the archived hash.
            if (std::optional<std::string> bytes = ReadWholeFile(answer.Set.SourcePath))
                answer.FileUnchanged = Sha256Hex(*bytes) == answer.Set.ContentHash;
            answer.Ok = true;
            return answer;
        },
        [this](SetAnswer answer) {
            // The view is looked up again, because it may have gone while the job ran.
            CKivaloVkView* view = Document.GetView();
            if (!answer.Ok || view == nullptr || view->Controller() == nullptr) {
                if (!answer.Ok)
                    ShowSummary(QString::fromUtf8(archive_text::kArchiveError)
                                    .arg(QString::fromStdString(answer.Error)),
                                true);
                emit setOpened(false);
                return;
            }
            ResultsCommands commands(*view->Controller(), Prompter);
            bool ok = false;
            QString status;
            // An unchanged file is loaded from its path; otherwise the record is rebuilt from the
            // archived capture times.
            if (answer.FileUnchanged) {
                ok = commands.LoadFromPath(answer.Set.SourcePath);
                status = QStringLiteral("記録から表示: %1")
                             .arg(QString::fromStdString(answer.Set.SourcePath));
            } else {
                CDropJumpResultIo record;
                RecordFromArchiveSet(answer.Set, record);
                ErrorNumber error = 0;
                ok = commands.TakeOverRecord(record, error);
                status = ok ? QStringLiteral("記録の計測時刻から表示しました（%1）")
                                  .arg(QString::fromStdString(answer.Set.StartTime))
                            : QStringLiteral("記録を表示できません [%1]").arg(error);
            }
            Frame.SetStatusPaneText(status.toStdString());
            // Command states are refreshed because the loaded results change what is enabled.
            Frame.UpdateCommandUi();
            if (ok) {
                Frame.raise();
                Frame.activateWindow();
            }
            emit setOpened(ok);
        },
        timeoutMs,
        [this] {
            ShowSummary(QString::fromUtf8(archive_text::kServerAway)
                            .arg(QString::fromUtf8(archive_text::kTimedOut)
                                     .arg(ServerTimeoutMs / 1000.0, 0, 'g', 3)),
                        true);
            emit setOpened(false);
        });
}

// ---- report ---------------------------------------------------------------------------

bool ArchiveCommands::WriteReport(const QString& path, QString* error) {
    // Without a window this returns false and leaves error untouched.
    if (!History)
        return false;
    HistoryReportInfo info;
    info.Station = StationName();
    info.MadeAt = QDateTime::currentDateTime();
    return WriteHistoryReportPdf(path, History->Content(), info, error);
}

void ArchiveCommands::OnReport() {
    if (!History)
        return;
    QString path;
    // A set ReportPathChooser replaces the save dialog.
    if (ReportPathChooser) {
        path = ReportPathChooser();
    } else {
        const QString suggested =
            QStringLiteral("history-%1.pdf").arg(History->Content().Athlete.SubjectNumber);
        path = QFileDialog::getSaveFileName(History, QStringLiteral("レポートの保存"), suggested,
                                            QStringLiteral("PDFファイル (*.pdf)"));
    }
    if (path.isEmpty())
        return;
    // .pdf is added only when the name has no suffix at all, so "report.txt" stays as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    QString error;
    if (!WriteReport(path, &error))
        ShowSummary(QStringLiteral("レポートを書き込めません。\n%1").arg(error), true);
}

void ArchiveCommands::OnPrint() {
    if (!History)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    QPrintDialog dialog(&printer, History);
    dialog.setWindowTitle(QStringLiteral("印刷"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    HistoryReportInfo info;
    info.Station = StationName();
    info.MadeAt = QDateTime::currentDateTime();
    QString error;
    if (!PrintHistoryReport(printer, History->Content(), info, &error))
        ShowSummary(error, true);
}

// A set SummarySink receives the text in place of a prompt.
void ArchiveCommands::ShowSummary(const QString& text, bool error) {
    if (SummarySink) {
        SummarySink(text);
        return;
    }
    PromptRequest request;
    request.text = text.toStdString();
    request.icon = error ? PromptIcon::Error : PromptIcon::Information;
    Prompter.Prompt(request);
}

// ---- live comparison --------------------------------------------------------------------

void ArchiveCommands::RefreshComparison() {
    const int32_t subject = static_cast<int32_t>(Document.Settings.SubjectNumber);
    const int32_t box = static_cast<int32_t>(Document.Settings.BoxHeightCm);
    // A saved set may have changed the archive: fetch again after each save.
    const bool saved = Document.ResultsSaved;
    // Fetches when the subject or box changed, or when ResultsSaved went from false to true since
    // the last tick. While a fetch is pending, no second fetch starts.
    if ((subject != ComparedSubject || box != ComparedBox || (saved && !ComparedSaved)) &&
        !ComparisonPending) {
        // Stored before the fetch, so later ticks see no change and do not start the same fetch
        // again.
        ComparedSubject = subject;
        ComparedBox = box;
        ComparisonPending = true;
        const std::string local = LocalArchive();
        Worker->Run<std::optional<double>>(
            [local, subject, box]() -> std::optional<double> {
                ArchiveError error;
                ArchiveOpenOptions options;
                options.Create = false;
                std::unique_ptr<Archive> archive = Archive::Open(local, error, options);
                DropHeightProfile profile;
                // An empty range is passed to Profile; the first row with this box height and at
                // least one jump supplies the best index.
                if (archive == nullptr || !archive->Profile(subject, {}, profile, error))
                    return std::nullopt;
                for (const ProfileRow& row : profile.Rows) {
                    if (row.BoxHeightCm == box && row.JumpCount > 0)
                        return row.BestDjIndex;
                }
                return std::nullopt;
            },
            [this](std::optional<double> best) {
                // Clears the pending flag and refreshes at once. If the subject or box changed
                // during the fetch, this call starts the next fetch.
                ComparisonPending = false;
                ArchiveBest = best;
                RefreshComparison();
            });
    }
    // Updated on every tick, so a save triggers only one fetch until ResultsSaved goes false and
    // true again.
    ComparedSaved = saved;

    QString text;
    if (ArchiveBest) {
        text =
            QStringLiteral("記録の最高ＤＪ指数 (%1 cm)：%2").arg(box).arg(*ArchiveBest, 0, 'f', 3);
        // The best jump of the set on screen.
        const std::vector<uint32_t>& times = Document.Results.CaptureTimes;
        std::optional<double> current;
        // Steps through complete triples; an incomplete trailing triple is skipped, so 31 times
        // give 10 jumps.
        for (size_t i = 0; i + 2 < times.size(); i += 3) {
            const JumpMetrics m = ComputeJumpMetrics({times[i], times[i + 1], times[i + 2]},
                                                     Document.Results.SubjectWeightKg);
            // Jumps with a non-finite DJ index are ignored.
            if (std::isfinite(m.DjIndex) && (!current || m.DjIndex > *current))
                current = m.DjIndex;
        }
        if (current) {
            text += QStringLiteral("  今回：%1").arg(*current, 0, 'f', 3);
            // Only a strictly higher current index is marked as a new best.
            if (*current > *ArchiveBest)
                text += QStringLiteral(" 更新！");
        }
    }
    // The frame and listeners are told only when the text changes, not on every tick.
    if (text != Comparison) {
        Comparison = text;
        Frame.SetComparisonText(text);
        emit comparisonChanged(text);
    }
}

} // namespace kivalo

// The archive in the window program: the history window, adding results files or a folder
// to the archive, the lab-server setting, and the live comparison with the athlete's best
// DJ index at the same box height. Every archive call runs on the archive worker; those
// that may wait on the lab server have a time-out, so the window never freezes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ui/history_window.h"
#include "view_math/history_math.h"

class QTimer;

namespace kivalo {

class ArchiveWorker;
class CKivaloVkDoc;
class CMainFrame;
class IPrompter;

namespace archive_text {
inline constexpr const char* kServerAway =
    "ラボサーバーに接続できません（%1）。この端末の記録を表示しています。";
inline constexpr const char* kServerShown = "ラボサーバーの記録を表示しています。";
inline constexpr const char* kArchiveError = "記録を読み込めません: %1";
inline constexpr const char* kTimedOut = "応答がありません（%1 秒）";
} // namespace archive_text

class ArchiveCommands : public QObject {
    Q_OBJECT

public:
    ArchiveCommands(CKivaloVkDoc& document, CMainFrame& frame, IPrompter& prompter,
                    QObject* parent = nullptr);
    ~ArchiveCommands() override;

    // Where the station's archive and its config live (default: the data folder and
    // archive.sqlite3 in it). Tests point them at a fixture.
    void SetDataFolder(const std::string& folder);
    void SetLocalConnection(const std::string& connection) { LocalConnection = connection; }
    // Time-out of every call that may wait on the lab server.
    void SetServerTimeoutMs(int milliseconds) { ServerTimeoutMs = milliseconds; }

    // True for the commands handled here; runs one.
    static bool Handles(uint32_t command);
    void OnCommand(uint32_t command);

    // The history window (created on first use); shows it and loads the athletes.
    void OnHistoryWindow();
    HistoryWindow* Window() const { return History; }
    // Adds files and folders to the archive with a progress dialog that can be cancelled,
    // then shows what was added, already there, and refused (with each file's error).
    void ImportPaths(const QStringList& paths);
    // The lab-server setting with a connection test.
    void OnServerSetting();
    // Opens an archived set in the main view (the results file when it is still the same,
    // else rebuilt from the archived capture times), after the unsaved-set question.
    void OpenSet(qint64 setId);
    // Writes the report of the window's athlete and range.
    bool WriteReport(const QString& path, QString* error);

    // The live comparison line ("" while there is nothing to compare with).
    QString ComparisonText() const { return Comparison; }
    void RefreshComparison();

    // Jobs whose answers have not come back yet.
    int RunningJobs() const;
    void WaitForJobs();

    // ---- replacing the dialogs (tests, automation) ----
    std::function<QStringList(bool folder)> ImportChooser;
    std::function<std::optional<QString>(const QString& current)> ServerAsker;
    std::function<QString()> ReportPathChooser;
    // Import's summary and the server test's result, instead of a message box.
    std::function<void(const QString&)> SummarySink;

signals:
    void athletesLoaded();
    void contentLoaded();
    void setOpened(bool ok);
    void importFinished(qint64 added, qint64 alreadyThere, qint64 refused);
    void serverTested(bool ok, const QString& message);
    void comparisonChanged(const QString& text);

private:
    void EnsureWindow();
    void LoadAthletes();
    void LoadContent();
    void TryServer(int32_t subject, HistoryDateRange range);
    void ChooseImport(bool folder);
    // The server URI from the asker or the input dialog; nothing when cancelled.
    std::optional<QString> AskServerUri(const QString& current);
    // The saved server's connection test, reported through the summary and serverTested.
    void TestServerInBackground(const std::string& uri, bool changed);
    void OnReport();
    void OnPrint();
    void ShowSummary(const QString& text, bool error);
    std::string LocalArchive() const;
    std::string ServerUri() const;
    QString StationName() const;

    CKivaloVkDoc& Document;
    CMainFrame& Frame;
    IPrompter& Prompter;
    ArchiveWorker* Worker = nullptr;
    QPointer<HistoryWindow> History;
    std::string Folder;
    std::string LocalConnection;
    int ServerTimeoutMs = 8000;
    // Which backend the shown content came from, so that a double click finds the set.
    bool ShownFromServer = false;
    uint64_t ContentRequest = 0;
    // Live comparison.
    QTimer* ComparisonTimer = nullptr;
    int32_t ComparedSubject = -1;
    int32_t ComparedBox = -1;
    bool ComparedSaved = false;
    std::optional<double> ArchiveBest;
    bool ComparisonPending = false;
    QString Comparison;
};

} // namespace kivalo

// Adding results files to the local archive: choosing the files or a folder, the import
// off the user-interface thread with its progress dialog, and the summary at the end.

#include <QFileDialog>
#include <QPointer>
#include <QProgressDialog>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/archive_commands.h"
#include "app/archive_worker.h"
#include "app/command_ids.h"
#include "app/main_frame.h"
#include "archive/archive.h"
#include "ui/history_window.h"

namespace kivalo {

namespace {

constexpr int kSummaryFileLines = 20;

struct ImportAnswer {
    bool Ok = true;
    bool Cancelled = false;
    ImportReport Report;
    std::vector<std::string> RefusedLines;
    std::string Error;
};

// Set from the dialog's cancel button, read by the import between files.
struct ImportProgress {
    std::atomic<bool> Cancel{false};
};

bool IsCsvName(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".csv";
}

// Every results file named by the paths: files as they are, folders searched recursively
// for ".csv" files (any case), in name order.
std::vector<std::string> CollectFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::string> found;
            auto it = std::filesystem::recursive_directory_iterator(
                path, std::filesystem::directory_options::skip_permission_denied, ec);
            for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                std::error_code typeError;
                if (it->is_regular_file(typeError) && IsCsvName(it->path()))
                    found.push_back(it->path().string());
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(path);
        }
    }
    return files;
}

// The window-modal progress dialog of an import; its cancel button sets the flag.
QProgressDialog* MakeImportDialog(QWidget* frame, std::shared_ptr<ImportProgress> progress) {
    auto* dialog = new QProgressDialog(QStringLiteral("計測結果ファイルを記録に追加しています..."),
                                       QStringLiteral("キャンセル"), 0, 0, frame);
    dialog->setObjectName(QStringLiteral("importProgress"));
    dialog->setWindowTitle(QString::fromUtf8(kAppTitle));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(300);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    QObject::connect(dialog, &QProgressDialog::canceled, dialog,
                     [progress] { progress->Cancel = true; });
    return dialog;
}

// Runs on the worker thread: adds the files to the archive at `local` one by one, moving
// the dialog (through the context's thread) and stopping soon after a cancel.
ImportAnswer ImportFiles(QObject* context, const std::vector<std::string>& list,
                         const std::string& local, const ImportProgress& progress,
                         const QPointer<QProgressDialog>& guard) {
    ImportAnswer answer;
    const std::vector<std::string> files = CollectFiles(list);
    const int total = static_cast<int>(files.size());
    QMetaObject::invokeMethod(context, [guard, total] {
        if (guard)
            guard->setMaximum(total);
    });
    ArchiveError error;
    std::unique_ptr<Archive> archive = Archive::Open(local, error);
    if (archive == nullptr) {
        answer.Ok = false;
        answer.Error = error.Message;
        return answer;
    }
    int done = 0;
    for (const std::string& file : files) {
        if (progress.Cancel) {
            answer.Cancelled = true;
            break;
        }
        // One file at a time, so that the dialog moves and a cancel stops soon.
        ImportReport one;
        const bool ok =
            ImportResultsPaths(*archive, {file}, one, error,
                               [&answer](const std::string&, const ArchiveError& refused) {
                                   // The message names the file and the reader's error.
                                   answer.RefusedLines.push_back(refused.Message);
                               });
        answer.Report.Added += one.Added;
        answer.Report.AlreadyThere += one.AlreadyThere;
        answer.Report.Refused += one.Refused;
        if (!ok) {
            answer.Ok = false;
            answer.Error = error.Message;
            break;
        }
        ++done;
        QMetaObject::invokeMethod(context, [guard, done] {
            if (guard)
                guard->setValue(done);
        });
    }
    return answer;
}

// The summary shown at the end of an import: the counts, a cancel, an archive error and
// the first refused files.
QString ImportSummaryText(const ImportAnswer& answer) {
    QString text = QStringLiteral("追加: %1 件\n登録済み: %2 件\n読み込めないファイル: %3 件")
                       .arg(answer.Report.Added)
                       .arg(answer.Report.AlreadyThere)
                       .arg(answer.Report.Refused);
    if (answer.Cancelled)
        text.prepend(QStringLiteral("キャンセルしました。\n"));
    if (!answer.Ok)
        text += QStringLiteral("\n\n") + QString::fromUtf8(archive_text::kArchiveError)
                                             .arg(QString::fromStdString(answer.Error));
    const int lines =
        std::min<int>(kSummaryFileLines, static_cast<int>(answer.RefusedLines.size()));
    if (lines > 0)
        text += QStringLiteral("\n");
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("\n") + QString::fromStdString(answer.RefusedLines[i]);
    if (static_cast<int>(answer.RefusedLines.size()) > lines)
        text += QStringLiteral("\n… ほか %1 件")
                    .arg(answer.RefusedLines.size() - static_cast<size_t>(lines));
    return text;
}

} // namespace

void ArchiveCommands::ChooseImport(bool folder) {
    QStringList paths;
    if (ImportChooser) {
        paths = ImportChooser(folder);
    } else if (folder) {
        const QString dir =
            QFileDialog::getExistingDirectory(&Frame, QStringLiteral("記録に追加するフォルダ"));
        if (!dir.isEmpty())
            paths << dir;
    } else {
        paths = QFileDialog::getOpenFileNames(
            &Frame, QStringLiteral("記録に追加する計測結果ファイル"), QString(),
            QStringLiteral("csvファイル (*.csv);;全てのファイル (*.*)"));
    }
    if (!paths.isEmpty())
        ImportPaths(paths);
}

void ArchiveCommands::ImportPaths(const QStringList& paths) {
    std::vector<std::string> list;
    for (const QString& path : paths)
        list.push_back(path.toStdString());
    auto progress = std::make_shared<ImportProgress>();
    QProgressDialog* dialog = MakeImportDialog(&Frame, progress);
    QPointer<QProgressDialog> guard(dialog);
    const std::string local = LocalArchive();
    Worker->Run<ImportAnswer>(
        [this, list, local, progress, guard] {
            return ImportFiles(this, list, local, *progress, guard);
        },
        [this, dialog](ImportAnswer answer) {
            dialog->close();
            dialog->deleteLater();
            ShowSummary(ImportSummaryText(answer), !answer.Ok || answer.Report.Refused > 0);
            emit importFinished(answer.Report.Added, answer.Report.AlreadyThere,
                                answer.Report.Refused);
            if (History && History->isVisible()) {
                LoadAthletes();
                if (History->ChosenSubject() != 0)
                    LoadContent();
            }
            ComparedSubject = -1; // the comparison is fetched again
        });
    dialog->show();
}

} // namespace kivalo

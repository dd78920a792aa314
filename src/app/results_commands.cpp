// Results load and save commands of the document: the file dialog here, everything after
// it in ResultsCommands (control/results_transfer.h), on the view's controller.
#include "app/results_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <memory>

#include "app/archive_recording.h"
#include "app/kivalo_app.h"
#include "control/results_transfer.h"
#include "document/kivalo_doc.h"
#include "ui/kivalo_view.h"

namespace kivalo {

namespace {

const char* const kResultsFolderKey = "Results/Folder";

// The path the results command will really read or write for `typed`.
QString FinalPath(const QString& typed) {
    return QString::fromStdString(ApplyResultsPathRule(typed.toStdString()));
}

// The platform's file dialog, told about the path rule: the name the operator types may not
// be the file the command uses ("ex" stands for "ex.csv").
class ResultsFileDialog : public QFileDialog {
public:
    ResultsFileDialog(QWidget* parent, bool save)
        : QFileDialog(parent, QString::fromUtf8(save ? results_text::kSaveDialogTitle
                                                     : results_text::kLoadDialogTitle)),
          Save(save) {
        // The dialog's own widgets, so that the path rule below is applied whatever desktop
        // the program runs on (a desktop's own dialog would refuse or replace on its own).
        setOption(QFileDialog::DontUseNativeDialog, true);
        setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        const QStringList filters = {QString::fromUtf8(results_text::kFilterCsv),
                                     QString::fromUtf8(results_text::kFilterAll)};
        setNameFilters(filters);
        selectNameFilter(filters.first());
        setDefaultSuffix(QString());
        setOption(QFileDialog::DontConfirmOverwrite, false);
        setDirectory(ResultsFolder());
    }

    QString Chosen;

    void accept() override {
        const QStringList files = selectedFiles();
        if (files.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        const QString typed = files.first();
        const QString final = FinalPath(typed);
        if (final == typed || QFileInfo(typed).isDir()) {
            // The dialog's own checks hold for the file itself (a folder is entered).
            Chosen = typed;
            QFileDialog::accept();
            return;
        }
        // The command uses `final`: an open is not refused for want of `typed` (a missing
        // `final` gets the command's own open error), and a save asks about `final`, with
        // the dialog's own question, before it would be replaced.
        if (Save && QFileInfo::exists(final)) {
            const QString question =
                QCoreApplication::translate("QFileDialog",
                                            "%1 already exists.\nDo you want to replace it?")
                    .arg(QFileInfo(final).fileName());
            if (QMessageBox::warning(this, windowTitle(), question,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) != QMessageBox::Yes) {
                return;
            }
        }
        Chosen = typed;
        QDialog::accept();
    }

private:
    bool Save;
};

} // namespace

QString ResultsFolder() {
    const std::unique_ptr<QSettings> settings = CKivaloVkApp::OpenPlacementSettings();
    const QString remembered = settings->value(QString::fromLatin1(kResultsFolderKey)).toString();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) {
        return remembered;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) {
        return documents;
    }
    return QDir::homePath();
}

void RememberResultsFolder(const std::string& path) {
    const QString folder = QFileInfo(FinalPath(QString::fromStdString(path))).absolutePath();
    const std::unique_ptr<QSettings> settings = CKivaloVkApp::OpenPlacementSettings();
    settings->setValue(QString::fromLatin1(kResultsFolderKey), folder);
    settings->sync();
}

std::optional<std::string> AskResultsPath(QWidget* parent, ResultsDialogKind kind,
                                          const ResultsPathChooser& chooser) {
    std::optional<std::string> path;
    if (chooser) {
        path = chooser(kind);
    } else {
        ResultsFileDialog dialog(parent, kind == ResultsDialogKind::Save);
        if (dialog.exec() == QDialog::Accepted && !dialog.Chosen.isEmpty()) {
            path = dialog.Chosen.toStdString();
        }
    }
    if (path && !path->empty()) {
        RememberResultsFolder(*path);
    }
    return path;
}

void CKivaloVkDoc::OnLoadResults() {
    CKivaloVkView* view = GetView();
    if (view == nullptr || view->Controller() == nullptr) {
        return;
    }
    ResultsCommands commands(*view->Controller(), Prompter());
    commands.OnLoadResults(
        [this, view] { return AskResultsPath(view, ResultsDialogKind::Load, ChooseResultsPath); });
}

void CKivaloVkDoc::OnSaveResults() {
    CKivaloVkView* view = GetView();
    if (view == nullptr || view->Controller() == nullptr || ResultsSaved) {
        return;
    }
    ResultsCommands commands(*view->Controller(), Prompter());
    if (commands.OnSaveResults([this, view] {
            return AskResultsPath(view, ResultsDialogKind::Save, ChooseResultsPath);
        })) {
        RecordSavedResults(commands.SavedPath(), commands.SavedCaptureTimes());
    }
}

bool CKivaloVkDoc::OnUpdateSaveResults() const {
    return !ResultsSaved;
}

} // namespace kivalo

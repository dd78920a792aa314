// Results load and save commands of the document: the file dialog here, everything after
// it in CResultsCommands (control/results_transfer.h), on the view's controller.
#include "app/results_commands.h"

#include <QFileDialog>
#include <QStringList>

#include "app/archive_recording.h"
#include "control/results_transfer.h"
#include "document/kivalo_doc.h"
#include "ui/kivalo_view.h"

namespace kivalo {

namespace {

ResultsPathChooser& Chooser() {
    static ResultsPathChooser chooser;
    return chooser;
}

} // namespace

void SetResultsPathChooser(ResultsPathChooser chooser) {
    Chooser() = std::move(chooser);
}

std::optional<std::string> AskResultsPath(QWidget* parent, ResultsDialogKind kind) {
    if (Chooser()) {
        return Chooser()(kind);
    }
    const bool save = kind == ResultsDialogKind::Save;
    QFileDialog dialog(parent, QString::fromUtf8(save ? results_text::kSaveDialogTitle
                                                      : results_text::kLoadDialogTitle));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = {QString::fromUtf8(results_text::kFilterCsv),
                                 QString::fromUtf8(results_text::kFilterAll)};
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
    dialog.setDefaultSuffix(QString());
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first().toStdString();
}

void CKivaloVkDoc::OnLoadResults() {
    CKivaloVkView* view = GetView();
    if (view == nullptr || view->Controller() == nullptr) {
        return;
    }
    CResultsCommands commands(*view->Controller(), Prompter());
    commands.OnLoadResults([view] { return AskResultsPath(view, ResultsDialogKind::Load); });
}

void CKivaloVkDoc::OnSaveResults() {
    CKivaloVkView* view = GetView();
    if (view == nullptr || view->Controller() == nullptr || ResultsSaved) {
        return;
    }
    CResultsCommands commands(*view->Controller(), Prompter());
    if (commands.OnSaveResults([view] { return AskResultsPath(view, ResultsDialogKind::Save); })) {
        RecordSavedResults(commands.SavedPath(), commands.SavedCaptureTimes());
    }
}

bool CKivaloVkDoc::OnUpdateSaveResults() const {
    return !ResultsSaved;
}

} // namespace kivalo

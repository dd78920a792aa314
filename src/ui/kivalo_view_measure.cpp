// Measurement commands of the main view: the conditions command, next measurement and
// redo, their enabled state, the device's two messages and the link's shutdown. The
// measuring logic itself lives in the measurement controller; these are the entry points
// that the main window, the keys and the event thread's messages reach.

#include "control/measurement_controller.h"
#include "control/tallux_measure_link.h"
#include "document/kivalo_doc.h"
#include "ui/comm_dlg.h"
#include "ui/kivalo_view.h"

namespace kivalo {

void CKivaloVkView::CreateController() {
    if (Document == nullptr || MeasureController) {
        return;
    }
    MeasureLink = std::make_unique<TalluxMeasureLink>();
    ConditionsRunner = std::make_unique<QtConditionsDialogRunner>(this, Document->Prompter());
    MeasureController = std::make_unique<CMeasurementController>(
        MeasureDocumentRefs{Document->Settings, Document->Results, Document->GraphJumpCount,
                            Document->ResultsSaved},
        *MeasureLink, *this, Document->Prompter(), *this, ConditionsRunner.get());
    ActiveController = MeasureController.get();
    // The set is kept in the data folder's recovery folder while it is measured.
    if (!Document->DataFolder.empty()) {
        Recovery = std::make_unique<RecoveryCopy>(Document->DataFolder);
        ActiveController->SetRecoveryCopy(Recovery.get());
    }
}

void CKivaloVkView::OnConditionDialog() {
    if (ActiveController != nullptr) {
        ActiveController->OnConditionDialog();
    }
}

void CKivaloVkView::OnMeasureCommand(unsigned id) {
    if (ActiveController != nullptr) {
        ActiveController->OnMeasureCommand(id);
    }
}

void CKivaloVkView::SetController(CMeasurementController* controller) {
    ActiveController = controller;
}

int32_t CKivaloVkView::MeasureState() const {
    return ActiveController != nullptr ? ActiveController->MeasureState() : kStateLinkClosed;
}

const std::array<MetricStats, kMetricCount>& CKivaloVkView::SetStatistics() const {
    static const std::array<MetricStats, kMetricCount> kNone{};
    return ActiveController != nullptr ? ActiveController->SetStatistics() : kNone;
}

bool CKivaloVkView::OnUpdateMeasureCommand(unsigned id) const {
    const MeasureCommandState state = CMeasurementController::CommandStateFor(MeasureState());
    switch (id) {
    case kCmdConditionDialog:
        return state.ConditionDialog;
    case kCmdNextMeasure:
        return state.NextMeasure;
    case kCmdRedo:
        return state.Redo;
    default:
        return false;
    }
}

void CKivaloVkView::OnDeviceReady() {
    if (ActiveController != nullptr) {
        ActiveController->OnDeviceReply();
    }
}

void CKivaloVkView::OnDeviceFailure() {
    if (ActiveController != nullptr) {
        ActiveController->OnDeviceFailure();
    }
}

void CKivaloVkView::BeginInitialSet() {
    if (ActiveController != nullptr) {
        ActiveController->BeginSetRecord();
    }
}

void CKivaloVkView::ShutdownLink() {
    // A controller handed over is stopped by its owner.
    if (MeasureController) {
        MeasureController->PostNcDestroy();
    }
}

} // namespace kivalo

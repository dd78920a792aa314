// Measurement commands of the main view: the conditions command, next measurement and
// redo, their enabled state, the device's two messages and the link's shutdown. The
// measuring logic itself lives in the measurement controller; these are the entry points
// that the main window, the keys and the event thread's messages reach.

#include "control/measurement_controller.h"
#include "document/kivalo_doc.h"
#include "ui/kivalo_view.h"
#include "ui/view_measuring.h"

namespace kivalo {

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
    if (OwnMeasuring) {
        OwnMeasuring->Controller().PostNcDestroy();
    }
}

} // namespace kivalo

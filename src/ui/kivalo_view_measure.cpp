// Measurement commands of the main view: the conditions command, next measurement and
// redo, their enabled state, the device's two messages and the link's shutdown. The
// measuring logic itself lives in the measurement controller; these are the entry points
// that the main window, the keys and the event thread's messages reach.

#include "ui/kivalo_view.h"

namespace kivalo {

void CKivaloVkView::OnConditionDialog() {}

void CKivaloVkView::OnMeasureCommand(unsigned id) {
    (void)id;
}

bool CKivaloVkView::OnUpdateMeasureCommand(unsigned id) const {
    // Enabled by MeasureState: 0 only the conditions dialog; 1 and 3 all three; 2 all but
    // the conditions dialog; any other value none.
    const bool conditions = MeasureState == 0 || MeasureState == 1 || MeasureState == 3;
    const bool measuring = MeasureState >= 1 && MeasureState <= 3;
    switch (id) {
    case 32776:
        return conditions;
    case 32777:
    case 32778:
        return measuring;
    default:
        return false;
    }
}

void CKivaloVkView::OnDeviceReady() {}

void CKivaloVkView::OnDeviceFailure() {}

void CKivaloVkView::BeginInitialSet() {}

void CKivaloVkView::ShutdownLink() {}

} // namespace kivalo

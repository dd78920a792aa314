// The measuring side of the main window: the device link (which owns its event thread), the
// conditions dialog runner, the set's recovery copy and the measurement controller, with the
// main view as the controller's display and as the sink of the event thread's messages. The
// application builds it for its view; a view built on its own (tests, tools) builds its own.
#pragma once

#include <memory>

#include "control/measurement_controller.h"
#include "control/recovery_copy.h"
#include "control/tallux_measure_link.h"
#include "ui/comm_dlg.h"

namespace kivalo {

class CKivaloVkDoc;
class CKivaloVkView;

class ViewMeasuring {
public:
    // Builds the parts over `doc` and hands the controller to `view`. Both must outlive it.
    ViewMeasuring(CKivaloVkDoc& doc, CKivaloVkView& view);
    // Stops the link (the event thread first), then takes the controller back from the view.
    ~ViewMeasuring();
    ViewMeasuring(const ViewMeasuring&) = delete;
    ViewMeasuring& operator=(const ViewMeasuring&) = delete;

    CMeasurementController& Controller() { return *MeasureController; }

private:
    CKivaloVkView& View;
    TalluxMeasureLink Link;
    QtConditionsDialogRunner ConditionsRunner;
    std::unique_ptr<RecoveryCopy> Recovery; // none without a data folder
    std::unique_ptr<CMeasurementController> MeasureController;
};

} // namespace kivalo

/*
 * Builds the measurement controller over the document's settings, results and prompter, with the
 * view as its display. It adds a recovery copy when a data folder is set, and lends the controller
 * to the view.
 */
#include "ui/view_measuring.h"

#include "document/kivalo_doc.h"
#include "ui/kivalo_view.h"

namespace kivalo {

ViewMeasuring::ViewMeasuring(CKivaloVkDoc& doc, CKivaloVkView& view)
    : View(view), ConditionsRunner(&view, doc.Prompter()) {
    MeasureController = std::make_unique<CMeasurementController>(
        MeasureDocumentRefs{doc.Settings, doc.Results, doc.GraphJumpCount, doc.ResultsSaved}, Link,
        view, doc.Prompter(), view, &ConditionsRunner);
    // The set is kept in the data folder's recovery folder while it is measured.
    if (!doc.DataFolder.empty()) {
        Recovery = std::make_unique<RecoveryCopy>(doc.DataFolder);
        MeasureController->SetRecoveryCopy(Recovery.get());
    }
    view.SetController(MeasureController.get());
}

ViewMeasuring::~ViewMeasuring() {
    MeasureController->PostNcDestroy();
    // Clears the view's controller only if it still points at this one.
    if (View.Controller() == MeasureController.get()) {
        View.SetController(nullptr);
    }
}

} // namespace kivalo

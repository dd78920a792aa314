// The conditions dialog as the controller sees it: shown modally over a copy of the
// settings. The window shows the real dialog; kivalo-measure and the tests answer
// without one.
#pragma once

#include "measure/measurement_settings.h"

namespace kivalo {

class CTalluxLib;

class IConditionsDialogRunner {
public:
    virtual ~IConditionsDialogRunner() = default;
    // Shows the dialog over `settings` (a copy the caller owns) with `device` for the port
    // search (may be null). True when it ended with OK; `settings` then holds the edited
    // values, including the port number and baud rate the search found.
    virtual bool RunConditionsDialog(MeasurementSettings& settings, CTalluxLib* device) = 0;
};

} // namespace kivalo

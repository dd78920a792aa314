/*
 * Shows the conditions dialog modally over the parent, searching the given device's port, and
 * reports whether it closed through OK.
 */
#include "device/port_discovery.h"
#include "ui/comm_dlg.h"

namespace kivalo {

bool QtConditionsDialogRunner::RunConditionsDialog(MeasurementSettings& settings,
                                                   CTalluxLib* device) {
    CCommDlg dialog(
        settings, PrompterRef,
        [device](MeasurementSettings& copy) { return FindDevicePort(copy, device); }, Parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace kivalo

// kivalo-device: what the commands share (exit statuses, messages) and the monitor command.
#pragma once

#include <string>

#include "device/tallux_lib.h"
#include "errors/error_number.h"
#include "measure/measurement_settings.h"

namespace kivalo::device_tool {

constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLinkFailure = 3;
constexpr int kExitOpenFailed = 4;

// "Error No. [n] : text" of a device-link error number, with the system's words for an
// operating-system code.
std::string ErrorMessage(ErrorNumber n);
// One line on standard output, flushed at once.
void PrintLine(const std::string& text);

// monitor: opens the link with `settings`, sends the edge, measure and prepare commands,
// arms the device on every Enter (or by itself with `arm`) and prints one line per reply.
// `wakeFd` is an eventfd that wakes the loop. Returns the exit status.
int RunMonitor(CTalluxLib& device, const MeasurementSettings& settings, bool arm, int wakeFd);

} // namespace kivalo::device_tool

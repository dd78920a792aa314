// Command numbers of the measurement commands: the only definition, used by the controller,
// the view and the main window's menu, toolbar and accelerators.
#pragma once

#include <cstdint>

namespace kivalo {

inline constexpr uint32_t kCmdConditionDialog = 32776; // conditions dialog, then the link
inline constexpr uint32_t kCmdNextMeasure = 32777;     // next measurement (Enter, F12)
inline constexpr uint32_t kCmdRedo = 32778;            // redo (Space, F1)

} // namespace kivalo

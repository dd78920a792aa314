#pragma once

namespace kivalo::results_tool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // a file could not be read or written
inline constexpr int kExitUsage = 2;  // bad arguments; nothing written

int RunResultsTool(int argc, char** argv);

} // namespace kivalo::results_tool

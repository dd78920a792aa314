// `kivalo-archive report SUBJECT -o FILE.pdf`: the history report draws with Qt, so it lives
// in its own program next to this one (kivalo-archive-report); kivalo-archive stays free of
// Qt and hands the command line over.
#pragma once

namespace kivalo::archive_tool {

// True when the command word of the arguments is "report" (options may come first).
bool IsReportCommand(int argc, char** argv);
// Runs kivalo-archive-report from this program's folder with the same arguments, the
// word "report" left out. Returns only when that fails (with the exit code to use).
int RunReportCommand(int argc, char** argv);

} // namespace kivalo::archive_tool

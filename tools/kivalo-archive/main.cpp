#include <iostream>

#include "archive_cli.h"
#include "platform/text_cp932.h"
#include "report_command.h"

int main(int argc, char** argv) {
    // Without the code page 932 converter no results file could be read right.
    if (!kivalo::RequireCp932("kivalo-archive")) {
        return kivalo::archive_tool::kExitFailed;
    }
    if (kivalo::archive_tool::IsReportCommand(argc, argv)) {
        return kivalo::archive_tool::RunReportCommand(argc, argv);
    }
    return kivalo::archive_tool::RunArchiveTool(argc, argv, std::cout, std::cerr);
}

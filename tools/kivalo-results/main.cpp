#include "platform/text_cp932.h"
#include "results_cli.h"

int main(int argc, char** argv) {
    // Without the code page 932 converter no file could be read or written right.
    if (!kivalo::RequireCp932("kivalo-results"))
        return kivalo::results_tool::kExitFailed;
    return kivalo::results_tool::RunResultsTool(argc, argv);
}

#include "results_cli.h"

int main(int argc, char** argv) {
    return kivalo::results_tool::RunResultsTool(argc, argv);
}

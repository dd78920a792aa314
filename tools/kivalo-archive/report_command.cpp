/*
 * Finds the command word among the arguments by skipping options and the values of options that
 * take one. For "report", it replaces this process with kivalo-archive-report from the folder of
 * the running executable. CommandIndex runs twice: once to decide whether the word is "report",
 * and again to drop that word from the forwarded arguments, so both uses see the same index. execv
 * replaces the process image, so RunReportCommand returns only when the exec fails.
 */
#include "report_command.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "archive_cli.h"

namespace kivalo::archive_tool {

namespace {

// Options that take a value, so that the value is not taken for the command word.
bool TakesValue(const std::string& option) {
    return option == "--db" || option == "--from" || option == "--to" || option == "--best" ||
           option == "--format" || option == "-o" || option == "--output";
}

int CommandIndex(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (TakesValue(arg)) {
            // The option's value is skipped too, so in "--db report list" the word "report" is the
            // value and "list" is the command; a value-taking option given last just ends the
            // loop.
            ++i;
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            continue;
        return i;
    }
    return -1;
}

} // namespace

bool IsReportCommand(int argc, char** argv) {
    const int index = CommandIndex(argc, argv);
    return index > 0 && std::strcmp(argv[index], "report") == 0;
}

int RunReportCommand(int argc, char** argv) {
    // The program next to this one, never one found on PATH.
    char self[PATH_MAX];
    // readlink does not add a terminating zero, so the buffer keeps room and the length is used
    // explicitly; 0 or -1 counts as failure.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "kivalo-archive report: cannot find this program's folder: %s\n",
                     std::strerror(errno));
        return kExitFailed;
    }
    std::string program(self, static_cast<size_t>(length));
    // Keeps everything up to and including the last slash: /opt/k/bin/kivalo-archive becomes
    // /opt/k/bin/kivalo-archive-report.
    program = program.substr(0, program.rfind('/') + 1) + "kivalo-archive-report";
    const int index = CommandIndex(argc, argv);
    std::vector<char*> args;
    args.push_back(program.data());
    for (int i = 1; i < argc; ++i) {
        if (i != index)
            args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    std::fprintf(stderr,
                 "kivalo-archive report: %s: %s (the report is built with the window program; "
                 "configure with KIVALO_BUILD_GUI=ON)\n",
                 program.c_str(), std::strerror(errno));
    return kExitFailed;
}

} // namespace kivalo::archive_tool

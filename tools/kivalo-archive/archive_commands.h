// The commands of kivalo-archive and what they share: the parsed options, the error
// answers, opening the archive and reading a subject number.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_output.h"

namespace kivalo::archive_tool {

struct Options {
    std::string Db;
    DateRange Range;
    int BestOf = kDefaultBestOf;
    Format OutputFormat = Format::Table;
    std::vector<std::string> Words; // command and its arguments
    bool ServerOff = false;
};

// Prints the archive's error and returns its exit code.
int Report(std::ostream& err, const ArchiveError& error);
// Prints a usage error and returns kExitUsage.
int Usage(std::ostream& err, const std::string& message);
// The station's data folder, or empty without a home folder.
std::string DataFolderOrEmpty();
std::unique_ptr<Archive> OpenArchive(const Options& options, bool create, ArchiveError& error);
// A subject number: decimal digits with an optional '-', within 32 bits.
bool ParseSubject(const std::string& text, int32_t& subject);

// Storing and the lab server (station_commands.cpp).
int CommandImport(const Options& options, std::ostream& out, std::ostream& err);
int CommandServer(const Options& options, std::ostream& out, std::ostream& err);
int CommandSync(const Options& options, std::ostream& out, std::ostream& err);
// Queries (query_commands.cpp).
int CommandAthletes(const Options& options, std::ostream& out, std::ostream& err);
int CommandHistory(const Options& options, std::ostream& out, std::ostream& err);
int CommandProfile(const Options& options, std::ostream& out, std::ostream& err);

} // namespace kivalo::archive_tool

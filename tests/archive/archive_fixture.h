// Sets, results files and folders for the archive tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace kivalo::test {

// A new empty folder under /tmp.
std::string TempFolder();

// A set of `contacts.size()` jumps, each with that contact time (microseconds) and a flight
// of 0.4 s, as if read from a file whose bytes are `bytes`.
ArchiveSet FixtureSet(int32_t subject, const std::string& nameCp932, float weightKg, int32_t trial,
                      int32_t boxCm, std::array<uint8_t, 6> start,
                      const std::vector<uint32_t>& contacts, const std::string& bytes);

// Subject 7 ("Aino", later "Aino K"): four sets at 20, 30, 40 and 50 cm; subject 9 ("山田"):
// one set at 30 cm.
std::vector<ArchiveSet> HandWorkedFixture();

// Writes a results file with the program's writer (flight 0.4 s per jump).
void WriteResultsFile(const std::string& path, int32_t subject, int32_t boxCm,
                      const std::vector<uint32_t>& contacts, int32_t trial = 1);

// Runs SQL on a SQLite file directly.
bool SqliteExec(const std::string& path, const std::string& sql, std::string& why);

} // namespace kivalo::test

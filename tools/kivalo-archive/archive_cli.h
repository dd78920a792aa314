// kivalo-archive: the command line over the results archive.
#pragma once

#include <ostream>

namespace kivalo::archive_tool {

// Exit codes (also in the usage text and README).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // a file or database failure not listed below
inline constexpr int kExitUsage = 2;          // unknown command or option, bad date or number
inline constexpr int kExitBadConnection = 3;  // a connection string that is not one
inline constexpr int kExitUnreachable = 4;    // the server does not answer
inline constexpr int kExitAuthentication = 5; // the server refused the login
inline constexpr int kExitCorrupted = 6;      // the SQLite file is damaged or not an archive
inline constexpr int kExitLocked = 7;         // the SQLite file is locked by another process
inline constexpr int kExitSchemaTooNew = 8;   // the archive was written by a newer program
inline constexpr int kExitFilesRefused = 9;   // import done, but some files were refused
inline constexpr int kExitNotFound = 10;      // no archive there, or no sets of that subject

int RunArchiveTool(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace kivalo::archive_tool

// Per-user folders: where the program keeps its data folder.
#pragma once

#include <string>

namespace kivalo {

// The user's application-data folder, without a trailing separator: $XDG_CONFIG_HOME when it
// is set to an absolute path, otherwise the home folder followed by "/.config". Empty when no
// home folder can be found.
std::string UserAppDataFolder();

// Creates every missing folder of `path` up to its last separator ("a/b/c/" creates a, a/b and
// a/b/c; "a/b/file" creates a and a/b). New folders get mode 0700. True when every folder
// exists afterwards.
bool MakeSureDirectoryPathExists(const std::string& path);

} // namespace kivalo

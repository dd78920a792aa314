#include "platform/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kivalo {

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    // No usable HOME: ask the password database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

void StripTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

} // namespace

std::string UserAppDataFolder() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && config[0] == '/') {
        std::string folder = config;
        StripTrailingSlashes(folder);
        return folder;
    }
    std::string home = HomeFolder();
    if (home.empty())
        return {};
    StripTrailingSlashes(home);
    if (home == "/")
        home.clear();
    return home + "/.config";
}

bool MakeSureDirectoryPathExists(const std::string& path) {
    const size_t last = path.rfind('/');
    if (last == std::string::npos)
        return true; // a bare file name: nothing to create
    for (size_t pos = path.find('/', 1); pos != std::string::npos && pos <= last;
         pos = path.find('/', pos + 1)) {
        const std::string folder = path.substr(0, pos);
        if (folder.empty() || folder.back() == '/')
            continue; // a doubled separator
        // A failure here is judged by the check below: a folder that cannot be created
        // may still exist (visible, but not writable to us).
        (void)::mkdir(folder.c_str(), 0700);
    }
    struct stat info {};
    const std::string full = path.substr(0, last == 0 ? 1 : last);
    return ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace kivalo

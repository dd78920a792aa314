// The user's application-data folder and the recursive folder creation.
#include "platform/user_folders.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kivalo {
namespace {

// True only when stat succeeds and the path is a directory, so a missing path and a regular file
// both give false.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(UserFolders, AppDataFolderFollowsXdgConfigHomeOrTheHomeFolder) {
    // Both variables are saved here and put back after the loop, because the cases overwrite them
    // for the rest of the process.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    struct Case {
        const char* xdg; // null: unset
        const char* home;
        std::string expected;
    };
    // A trailing slash is trimmed from XDG_CONFIG_HOME or HOME, and an empty or relative
    // XDG_CONFIG_HOME falls back to HOME plus "/.config".
    const Case cases[] = {
        {"/cfg/place", "/home/u", "/cfg/place"},
        {"/cfg/place//", "/home/u", "/cfg/place"},
        {"relative/cfg", "/home/u", "/home/u/.config"}, // a relative path is ignored
        {"", "/home/u", "/home/u/.config"},
        {nullptr, "/home/u/", "/home/u/.config"},
    };
    for (const Case& c : cases) {
        if (c.xdg != nullptr)
            qputenv("XDG_CONFIG_HOME", c.xdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", c.home);
        EXPECT_EQ(UserAppDataFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << c.home;
    }
    qputenv("XDG_CONFIG_HOME", savedXdg);
    qputenv("HOME", savedHome);
}

TEST(UserFolders, MakeSureDirectoryPathExistsCreatesEveryFolderUpToTheLastSeparator) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // The doubled and trailing separators still give three nested folders under the root.
    EXPECT_TRUE(MakeSureDirectoryPathExists(root + "/a/b//c/"));
    EXPECT_TRUE(IsFolder(root + "/a/b/c"));
    struct stat info {};
    ASSERT_EQ(::stat((root + "/a/b/c").c_str(), &info), 0);
    // Only the permission bits are compared; the new folder must be private to the user.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Text after the last separator counts as a file name, so only "x" and "y" are created.
    EXPECT_TRUE(MakeSureDirectoryPathExists(root + "/x/y/file.ini"));
    EXPECT_TRUE(IsFolder(root + "/x/y"));
    EXPECT_FALSE(IsFolder(root + "/x/y/file.ini"));
    EXPECT_TRUE(MakeSureDirectoryPathExists(root + "/a/b/c/")) << "existing folders are fine";

    // A file in the way: the folders cannot exist.
    std::ofstream(root + "/blocker") << "x";
    // A regular file where a folder should be makes the call fail instead of replacing it.
    EXPECT_FALSE(MakeSureDirectoryPathExists(root + "/blocker/inner/"));
}

} // namespace
} // namespace kivalo

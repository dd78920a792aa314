#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kivalo {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kivalo-atomic-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    size_t EntryCount() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    std::string dir_;
};

// Fakes: the first kBudget bytes are written, then the disk is "full"; writes are cut
// short to three bytes to show that short writes are continued.
size_t g_budget = 0;
ssize_t ShortThenFullWrite(int fd, const void* data, size_t size) {
    if (g_budget == 0) {
        errno = ENOSPC;
        return -1;
    }
    size_t n = size < 3 ? size : 3;
    if (n > g_budget)
        n = g_budget;
    g_budget -= n;
    return ::write(fd, data, n);
}
int FailingFsync(int) {
    errno = EIO;
    return -1;
}
int FailingRename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
ssize_t RealWrite(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}
int RealFsync(int fd) {
    return ::fsync(fd);
}
int RealRename(const char* a, const char* b) {
    return ::rename(a, b);
}

TEST_F(AtomicFileTest, WritesAndReplaces) {
    const std::string target = Path("a.csv");
    EXPECT_EQ(WriteFileAtomically(target, "first\r\n"), 0);
    EXPECT_EQ(Slurp(target), "first\r\n");
    chmod(target.c_str(), 0640);
    EXPECT_EQ(WriteFileAtomically(target, "second"), 0);
    EXPECT_EQ(Slurp(target), "second");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(EntryCount(), 1u); // no temporary file left behind
}

TEST_F(AtomicFileTest, ShortWritesAreContinued) {
    g_budget = 1000;
    const FileOps ops{&ShortThenFullWrite, &RealFsync, &RealRename};
    EXPECT_EQ(WriteFileAtomically(Path("b"), "0123456789", &ops), 0);
    EXPECT_EQ(Slurp(Path("b")), "0123456789");
}

TEST_F(AtomicFileTest, AnyFailureKeepsThePreviousFile) {
    struct Case {
        const char* what;
        FileOps ops;
        int error;
    } cases[] = {
        {"disk full", {&ShortThenFullWrite, &RealFsync, &RealRename}, ENOSPC},
        {"sync fails", {&RealWrite, &FailingFsync, &RealRename}, EIO},
        {"rename fails", {&RealWrite, &RealFsync, &FailingRename}, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = Path("keep.ini");
        Put(target, "old contents\r\n");
        g_budget = 4;
        EXPECT_EQ(WriteFileAtomically(target, "new contents that do not fit", &c.ops), c.error);
        EXPECT_EQ(Slurp(target), "old contents\r\n");
        EXPECT_EQ(EntryCount(), 1u);
    }
}

TEST_F(AtomicFileTest, TempFileLivesNextToTheTargetUntilCommit) {
    AtomicFile file;
    ASSERT_EQ(file.Create(Path("c.csv")), 0);
    EXPECT_EQ(fs::path(file.TempPath()).parent_path(), fs::path(dir_));
    EXPECT_EQ(file.WriteAll("x"), 0);
    EXPECT_FALSE(fs::exists(Path("c.csv")));
    EXPECT_EQ(file.Commit(), 0);
    EXPECT_EQ(Slurp(Path("c.csv")), "x");
    EXPECT_EQ(file.WriteAll("y"), EBADF);

    AtomicFile dropped;
    ASSERT_EQ(dropped.Create(Path("d.csv")), 0);
    dropped.Discard();
    EXPECT_FALSE(fs::exists(Path("d.csv")));
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(AtomicFileTest, RefusesUnusableTargets) {
    AtomicFile file;
    EXPECT_EQ(file.Create(dir_), EISDIR);
    EXPECT_EQ(file.Create(Path("missing/x.csv")), ENOENT);
    EXPECT_EQ(file.Create(""), ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Commit(), EBADF);
}

} // namespace
} // namespace kivalo

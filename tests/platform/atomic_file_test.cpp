/*
 * Exercises WriteFileAtomically and AtomicFile in a fresh folder per test. New content goes into a
 * temporary file beside the target and replaces the target only on commit, so every failure path
 * leaves the previous bytes and no stray entry. FileOps tables swap write, fsync, rename, the
 * writability check and the liveness query for fakes that fail or cut writes short; the fake write
 * and the tests that arm it share the global byte budget. Further cases cover writing through
 * symbolic links, refusing targets that are not writable regular files, the temporary-name format
 * parsed by TempFileOwner, and removal of leftovers whose owning process has ended.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kivalo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, which is removed with everything in it afterwards; EntryCount
// lets tests prove that no temporary file stayed behind.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // rather than a pointer to a literal.
        char tmpl[] = "/tmp/kivalo-atomic-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file in binary mode so \r\n pairs come back unchanged; a missing file
        // gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Put(const std::string& path, const std::string& text) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete when Put returns.
        std::ofstream(path, std::ios::binary) << text;
    }
    // Counts every entry in the test folder, dot-named ones included, which is where a leftover
    // temporary file would show up.
    size_t EntryCount() const {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    std::string dir_;
};

// Fakes: the first kBudget bytes are written, then the disk is "full"; writes are cut
// short to three bytes to show that short writes are continued.
size_t g_budget = 0;
// Each call writes at most three bytes and takes them from g_budget, then fails with ENOSPC once
// the budget is spent. With a budget of 1000, a ten-byte text needs four calls (3+3+3+1), so the
// writer must loop on short writes. With a budget of 4, the second call writes one byte and the
// third fails.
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
// Both failing fakes set the errno that the matching case expects back unchanged as the result.
int FailingFsync(int) {
    errno = EIO;
    return -1;
}
int FailingRename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
// Pass-through versions, so a FileOps table can fake one call and keep the rest real.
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
    // A mode other than the usual default, so the second write must carry over the mode of the
    // file it replaces.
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
    // Members are listed in the order write, fsync, rename; the members not listed keep their
    // defaults.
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
        // Reset on every round because the disk-full fake spends the budget; 4 bytes is less than
        // the new text, so that case runs out mid-write, while the other two cases never touch the
        // budget.
        g_budget = 4;
        // The errno of the step that failed comes back as the result: ENOSPC, EIO or EXDEV.
        EXPECT_EQ(WriteFileAtomically(target, "new contents that do not fit", &c.ops), c.error);
        EXPECT_EQ(Slurp(target), "old contents\r\n");
        // Only the target remains, so the temporary file was removed on each failure path.
        EXPECT_EQ(EntryCount(), 1u);
    }
}

TEST_F(AtomicFileTest, TempFileLivesNextToTheTargetUntilCommit) {
    AtomicFile file;
    ASSERT_EQ(file.Create(Path("c.csv")), 0);
    // The temporary file sits in the target's own folder, since rename replaces only within one
    // file system.
    EXPECT_EQ(fs::path(file.TempPath()).parent_path(), fs::path(dir_));
    EXPECT_EQ(file.WriteAll("x"), 0);
    // Until Commit only the temporary file exists; the target is not yet created.
    EXPECT_FALSE(fs::exists(Path("c.csv")));
    EXPECT_EQ(file.Commit(), 0);
    EXPECT_EQ(Slurp(Path("c.csv")), "x");
    // After Commit the object holds no open file, so further writes report EBADF.
    EXPECT_EQ(file.WriteAll("y"), EBADF);

    AtomicFile dropped;
    ASSERT_EQ(dropped.Create(Path("d.csv")), 0);
    // Discard removes the temporary file and never creates the target; the single remaining entry
    // is c.csv, committed above.
    dropped.Discard();
    EXPECT_FALSE(fs::exists(Path("d.csv")));
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(AtomicFileTest, RefusesUnusableTargets) {
    AtomicFile file;
    // A folder, a path whose parent folder is missing and an empty path are each refused, and the
    // object stays closed, so Commit has nothing to commit.
    EXPECT_EQ(file.Create(dir_), EISDIR);
    EXPECT_EQ(file.Create(Path("missing/x.csv")), ENOENT);
    EXPECT_EQ(file.Create(""), ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Commit(), EBADF);
}

// The target the user set up stays what it was: a link stays a link and its file gets
// the new bytes, the mode stays, and what may not be written or is not a regular file
// is refused without touching it.
TEST_F(AtomicFileTest, SymbolicLinksAreWrittenThrough) {
    fs::create_directory(Path("real"));
    const std::string file = Path("real/data.csv");
    Put(file, "old");
    chmod(file.c_str(), 0604);
    struct Case {
        const char* what;
        std::string link;
        std::string leadsTo;
    } cases[] = {
        {"relative link", Path("rel.csv"), "real/data.csv"},
        {"absolute link", Path("abs.csv"), file},
        {"link to a link", Path("twice.csv"), "rel.csv"},
    };
    for (const Case& c : cases)
        fs::create_symlink(c.leadsTo, c.link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A different text in each case proves that this round's write reached the real file, not
        // an earlier one.
        const std::string text = std::string("new through ") + c.what;
        EXPECT_EQ(WriteFileAtomically(c.link, text), 0);
        EXPECT_TRUE(fs::is_symlink(c.link));
        // The link is neither replaced by a regular file nor pointed elsewhere.
        EXPECT_EQ(fs::read_symlink(c.link), fs::path(c.leadsTo));
        EXPECT_EQ(Slurp(file), text);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // 0604 differs from usual default modes, so a match shows the real file's mode was carried
        // over.
        EXPECT_EQ(st.st_mode & 0777, 0604u);
        EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(Path("real")),
                                                    fs::directory_iterator())),
                  1u); // the temporary file lived next to the real file and is gone
    }

    // A link to a file not yet there creates the file where the link leads.
    fs::create_symlink("real/later.csv", Path("later.csv"));
    EXPECT_EQ(WriteFileAtomically(Path("later.csv"), "made"), 0);
    EXPECT_TRUE(fs::is_symlink(Path("later.csv")));
    // The missing file is created where the link leads, and the link itself stays a link.
    EXPECT_EQ(Slurp(Path("real/later.csv")), "made");

    fs::create_symlink("loop2", Path("loop1"));
    fs::create_symlink("loop1", Path("loop2"));
    // Two links pointing at each other can never be resolved, so the save ends with ELOOP and
    // writes neither.
    EXPECT_EQ(WriteFileAtomically(Path("loop1"), "x"), ELOOP);
}

// Refuses in place of the writability check, so the EACCES path runs even for root, which real
// permissions would not stop.
int DenyWrite(const char*, int) {
    errno = EACCES;
    return -1;
}

TEST_F(AtomicFileTest, RefusesWhatMayNotBeReplaced) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    fs::create_directory(Path("folder"));
    fs::create_symlink(Path("folder"), Path("link-to-folder"));
    Put(Path("locked.csv"), "kept");
    const FileOps denyWrite{&RealWrite, &RealFsync, &RealRename, &DenyWrite};
    struct Case {
        const char* what;
        std::string target;
        const FileOps* ops;
        int error;
    } cases[] = {
        {"FIFO", Path("fifo"), nullptr, EINVAL},
        {"device node", "/dev/null", nullptr, EINVAL},
        {"folder", Path("folder"), nullptr, EISDIR},
        {"link to a folder", Path("link-to-folder"), nullptr, EISDIR},
        {"file the user may not write", Path("locked.csv"), &denyWrite, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The plain cases pass a null table and rely on the real system calls to recognise the
        // FIFO, the device and the folder.
        AtomicFile file(c.ops);
        EXPECT_EQ(file.Create(c.target), c.error);
        EXPECT_FALSE(file.IsOpen());
    }
    // The refused file keeps its bytes.
    EXPECT_EQ(Slurp(Path("locked.csv")), "kept");
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The four entries are the FIFO, the folder, the link to it and locked.csv.
    EXPECT_EQ(EntryCount(), 4u); // nothing added, nothing replaced
}

TEST_F(AtomicFileTest, ReadOnlyFileIsRefused) {
    // Root can open files whatever their mode bits say, so the real EACCES cannot be produced
    // there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file; the seam case above covers the refusal";
    const std::string target = Path("ro.csv");
    Put(target, "kept");
    chmod(target.c_str(), 0444);
    EXPECT_EQ(WriteFileAtomically(target, "new"), EACCES);
    EXPECT_EQ(Slurp(target), "kept");
}

// Builds a name in the temporary-file format: a leading dot, the target's base name, .tmp-, the
// owner pid, a further number field and an eight-digit lowercase hex salt.
std::string TempName(const std::string& base, long pid) {
    return "." + base + ".tmp-" + std::to_string(pid) + "-3-0badf00d";
}

TEST_F(AtomicFileTest, TempFileNamesCarryTheirOwner) {
    AtomicFile file;
    ASSERT_EQ(file.Create(Path("e.csv")), 0);
    // A temporary file made by this process must parse back to this process's id.
    EXPECT_EQ(TempFileOwner(fs::path(file.TempPath()).filename().string()), getpid());
    struct Case {
        const char* name;
        long owner;
    } cases[] = {
        {".a.csv.tmp-123-0-0000abcd", 123},    {".a.tmp-x.tmp-77-12-ffffffff", 77},
        {".a.csv.tmp-123-0-0000abc", -1},   // short salt
        {".a.csv.tmp-123-0-0000abcde", -1}, // long salt
        {".a.csv.tmp-123-0-0000ABCD", -1},  // not the writer's hex digits
        {".a.csv.tmp--0-0000abcd", -1},        {".a.csv.tmp-0-0-0000abcd", -1},
        {"a.csv.tmp-123-0-0000abcd", -1}, // not hidden
        {"..tmp-123-0-0000abcd", -1},     // no name before the mark
        {".a.csv.tmp-123-0-0000abcd.bak", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names that break the format anywhere, including an empty or zero pid, give -1.
        EXPECT_EQ(TempFileOwner(c.name), c.owner);
    }
}

// A process killed while saving left its temporary file; the next save in that folder
// removes it, and never the temporary file of a process that still runs.
TEST_F(AtomicFileTest, LeftoversOfEndedProcessesAreRemoved) {
    // This child exits at once and is reaped, so its pid belongs to an ended process.
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    // This child blocks in pause() until killed, standing for another process still in the middle
    // of a save.
    const pid_t sleeper = fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        pause();
        _exit(0);
    }

    const std::string deadTemp = TempName("a.csv", ended);
    const std::string otherDeadTemp = TempName("other.ini", ended);
    const std::string sleeperTemp = TempName("a.csv", sleeper);
    const std::string ownTemp = TempName("b.csv", getpid());
    // Shares the prefix of a dead owner's temporary file but does not follow the full format, so
    // it must be left alone.
    const std::string notATemp = ".a.csv.tmp-" + std::to_string(ended) + "-notmine";
    for (const std::string& name : {deadTemp, otherDeadTemp, sleeperTemp, ownTemp, notATemp})
        Put(Path(name), "partial");
    fs::create_directory(Path(TempName("dir", ended))); // only files are removed

    // Its temporary file carries this process's own pid and must survive the sweep.
    AtomicFile concurrent; // an unfinished save of this very process
    ASSERT_EQ(concurrent.Create(Path("c.csv")), 0);
    // This save in the same folder is what sweeps out the leftovers.
    EXPECT_EQ(WriteFileAtomically(Path("a.csv"), "saved"), 0);

    EXPECT_FALSE(fs::exists(Path(deadTemp)));
    // Leftovers of other targets are swept too, not only those of the file being saved.
    EXPECT_FALSE(fs::exists(Path(otherDeadTemp)));
    EXPECT_TRUE(fs::exists(Path(sleeperTemp)));
    EXPECT_TRUE(fs::exists(Path(ownTemp)));
    EXPECT_TRUE(fs::exists(Path(notATemp)));
    EXPECT_TRUE(fs::exists(Path(TempName("dir", ended))));
    EXPECT_TRUE(fs::exists(concurrent.TempPath()));
    // The concurrent save still completes, since its temporary file was not touched.
    EXPECT_EQ(concurrent.WriteAll("still mine"), 0);
    EXPECT_EQ(concurrent.Commit(), 0);
    EXPECT_EQ(Slurp(Path("c.csv")), "still mine");

    kill(sleeper, SIGKILL);
    // Reaping the killed sleeper makes its pid that of an ended process for the next sweep.
    waitpid(sleeper, nullptr, 0);
    // The same folder reached through a link to a file in it.
    fs::create_symlink("a.csv", Path("link.csv"));
    // A save through a link still sweeps the folder, this time removing the killed sleeper's file.
    EXPECT_EQ(WriteFileAtomically(Path("link.csv"), "again"), 0);
    EXPECT_FALSE(fs::exists(Path(sleeperTemp)));
    EXPECT_TRUE(fs::exists(Path(ownTemp)));
}

// Liveness fake that reports every pid as ended.
bool NothingRuns(long) {
    return false;
}

TEST_F(AtomicFileTest, LivenessComesThroughTheSeam) {
    const std::string temp = TempName("a.csv", getpid());
    Put(Path(temp), "partial");
    // With every process reported as ended, even this process's own leftover is removed, so the
    // sweep decides liveness through the seam alone.
    const FileOps ops{&RealWrite, &RealFsync, &RealRename, nullptr, &NothingRuns};
    EXPECT_EQ(WriteFileAtomically(Path("a.csv"), "x", &ops), 0);
    EXPECT_FALSE(fs::exists(Path(temp)));
}

} // namespace
} // namespace kivalo

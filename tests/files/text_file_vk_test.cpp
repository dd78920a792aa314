/*
 * Tests for CTextFileVk, a line-based text file whose first line is a "#V" version line. Written
 * lines end in CR LF, and on reading, lines starting with "!" and empty lines are skipped. The
 * fixture gives each test a fresh temporary folder and a path inside it; OpenWith fills that path
 * and opens it in mode 1 for reading, while mode 0 writes. Replaceable FileOps hooks let the
 * failure tests make write, sync or open fail, then check that the old file and a single folder
 * entry remain. Refused calls set negative error numbers, while failed writes set the OS errno
 * value.
 */
#include "files/text_file_vk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_test_support.h"

namespace kivalo {
namespace {

using testing_files::Put;
using testing_files::RecordingPrompter;
using testing_files::RecordingSink;
using testing_files::Slurp;
using testing_files::TempDir;

class TextFileVkTest : public ::testing::Test {
protected:
    // Writes `bytes` to a file and opens it for reading.
    void OpenWith(CTextFileVk& file, std::string_view bytes) {
        Put(path_, bytes);
        ErrorNumber error = 0;
        ASSERT_TRUE(file.Open(path_, 1, error)) << error;
    }
    TempDir dir_;
    // Depends on dir_ being declared first: members are initialised in declaration order, so the
    // temporary folder exists before its path is built.
    std::string path_ = dir_.Path("t.txt");
};

TEST_F(TextFileVkTest, WritesTheVersionLineAndLinesInCrLf) {
    CTextFileVk file;
    ErrorNumber error = 0;
    ASSERT_TRUE(file.Open(path_, 0, error));
    // The default version is 1.00.01; minor and revision are written with two digits, so 1, 0, 1
    // becomes "#V1.00.01".
    ASSERT_TRUE(file.WriteVersion(error));
    ASSERT_TRUE(file.Write("abc", error));
    // An empty string still produces a line end, which is why the expected text ends in two CR LF
    // pairs.
    ASSERT_TRUE(file.Write("", error));
    file.Close();
    EXPECT_EQ(Slurp(path_), "#V1.00.01\r\nabc\r\n\r\n");

    // SetVersion works on a closed file; the next WriteVersion uses it, and 12, 3, 4 is printed as
    // "#V12.03.04".
    ASSERT_TRUE(file.SetVersion(12, 3, 4, error));
    ASSERT_TRUE(file.Open(path_, 0, error));
    ASSERT_TRUE(file.WriteVersion(error));
    file.Close();
    EXPECT_EQ(Slurp(path_), "#V12.03.04\r\n"); // the old contents are gone
    // The error number was never changed by any of the successful calls above.
    EXPECT_EQ(error, 0);
}

TEST_F(TextFileVkTest, SetVersionRefusesZeroMajorOrRevision) {
    struct Case {
        uint32_t major, minor, revision;
        bool ok;
    } cases[] = {{0, 5, 1, false}, {1, 5, 0, false}, {1, 0, 1, true}};
    for (const Case& c : cases) {
        CTextFileVk file;
        ErrorNumber error = 0;
        EXPECT_EQ(file.SetVersion(c.major, c.minor, c.revision, error), c.ok);
        EXPECT_EQ(error, c.ok ? 0 : -1001);
        // A refused call leaves the earlier version in place, which for a fresh object is major 1
        // and revision 1.
        EXPECT_EQ(file.VersionMajor(), c.ok ? c.major : 1u);
        EXPECT_EQ(file.VersionRevision(), c.ok ? c.revision : 1u);
    }
}

// Only the first line of the file may hold the version. It must start with "#V" and hold three
// dot-separated numbers; text after the third number is ignored. A 7-byte line is refused even
// when well formed, while "#V2.5.7abc" at 10 bytes is accepted. Format faults give -1010; a zero
// major or revision gives -1001.
TEST_F(TextFileVkTest, ReadVersionCases) {
    struct Case {
        std::string text;
        ErrorNumber error; // 0: accepted with the version below
        uint32_t major, minor, revision;
    } cases[] = {
        {"#V1.00.01\r\n", 0, 1, 0, 1},
        {"#V2.5.7abc\r\n", 0, 2, 5, 7},
        {"#V1.00.01 more text\r\n", 0, 1, 0, 1},
        {"#V3.04.05\n", 0, 3, 4, 5},        // bare LF
        {"#V3.04.05", 0, 3, 4, 5},          // no line end at all
        {"#V1.0.1\r\n", -1010, 0, 0, 0},    // 7 bytes
        {"#V1000000\r\n", -1010, 0, 0, 0},  // no point
        {"#V1.000000\r\n", -1010, 0, 0, 0}, // one point only
        {"#X1.00.01\r\n", -1010, 0, 0, 0},
        {"!comment\r\n#V1.00.01\r\n", -1010, 0, 0, 0},
        {"", -1010, 0, 0, 0},
        {"#V0.00.01\r\n", -1001, 0, 0, 0},
        {"#V1.00.00\r\n", -1001, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CTextFileVk file;
        OpenWith(file, c.text);
        ErrorNumber error = 0;
        EXPECT_EQ(file.ReadVersion(error), c.error == 0);
        EXPECT_EQ(error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(file.VersionMajor(), c.major);
            EXPECT_EQ(file.VersionMinor(), c.minor);
            EXPECT_EQ(file.VersionRevision(), c.revision);
        } else {
            // On any refusal the object keeps its default major of 1 rather than a partly parsed
            // value.
            EXPECT_EQ(file.VersionMajor(), 1u);
        }
    }
}

TEST_F(TextFileVkTest, ReadSkipsCommentsAndEmptyLinesAndRereadsLineOne) {
    CTextFileVk file;
    // The comment "!x" ends in a bare LF and the last line has no line end; both must still be
    // read as lines.
    OpenWith(file, "#V1.00.01\r\n!note\r\n\r\ndata 1\r\n!x\ndata 2\nlast");
    ErrorNumber error = 0;
    std::string line;
    ASSERT_TRUE(file.ReadVersion(error));
    ASSERT_TRUE(file.Read(line, error));
    EXPECT_EQ(line, "data 1");
    ASSERT_TRUE(file.Read(line, error));
    EXPECT_EQ(line, "data 2");
    // Changes the in-memory version so the following check proves ReadVersion parsed the file
    // again rather than keeping the old value.
    ASSERT_TRUE(file.SetVersion(9, 9, 9, error));
    // ReadVersion goes back to the start of the file, so the next Read returns "data 1" again, not
    // the line after "data 2".
    ASSERT_TRUE(file.ReadVersion(error)); // from the middle: line 1 again
    EXPECT_EQ(file.VersionMajor(), 1u);
    ASSERT_TRUE(file.Read(line, error));
    EXPECT_EQ(line, "data 1");
    ASSERT_TRUE(file.Read(line, error));
    // This call returns "data 2" a second time; only the call after it reaches "last".
    ASSERT_TRUE(file.Read(line, error));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(file.Read(line, error));
    // Running out of lines is reported as -1012, the same number used when the comment run limit
    // is exceeded.
    EXPECT_EQ(error, -1012);
}

TEST_F(TextFileVkTest, LineEnds) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"CR LF", "#V1.00.01\r\na\r\nb\r\n"},
        {"LF", "#V1.00.01\na\nb\n"},
        {"CR", "#V1.00.01\ra\rb\r"},
        {"mixed", "#V1.00.01\r\ra\n\r\nb"},
        {"CR CR LF", "#V1.00.01\r\r\na\r\r\nb\r"}, // an empty line between
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTextFileVk file;
        OpenWith(file, c.bytes);
        ErrorNumber error = 0;
        std::string line;
        ASSERT_TRUE(file.ReadVersion(error));
        EXPECT_EQ(file.VersionRevision(), 1u);
        ASSERT_TRUE(file.Read(line, error));
        EXPECT_EQ(line, "a");
        ASSERT_TRUE(file.Read(line, error));
        EXPECT_EQ(line, "b");
        EXPECT_FALSE(file.Read(line, error));
    }

    // CR LF split between two reads of the file is one line end, not two: with no empty
    // line allowed between content lines, the second line is still found.
    for (size_t crAt : {size_t{65535}, size_t{65536}, size_t{65534}}) {
        SCOPED_TRACE(crAt);
        const std::string head = "#V1.00.01\r\n";
        const std::string longLine(crAt - head.size(), 'x');
        CTextFileVk file;
        OpenWith(file, head + longLine + "\r\ny\r\nz");
        // A limit of 0 turns any extra empty line into a failure, so a CR LF miscounted as two
        // line ends would make the read of "y" fail.
        file.SetMaxCommentRun(0);
        ErrorNumber error = 0;
        std::string line;
        ASSERT_TRUE(file.ReadVersion(error));
        ASSERT_TRUE(file.Read(line, error));
        EXPECT_EQ(line, longLine);
        ASSERT_TRUE(file.Read(line, error)) << error;
        EXPECT_EQ(line, "y");
        ASSERT_TRUE(file.Read(line, error)) << error;
        EXPECT_EQ(line, "z");
    }
}

TEST_F(TextFileVkTest, CommentRunLimit) {
    std::string fifty = "#V1.00.01\r\n";
    // Alternates "!c" comment lines with empty lines: exactly 50 skipped lines in a row, all
    // counting toward the run limit.
    for (int i = 0; i < 50; ++i)
        fifty += (i % 2 != 0) ? "\r\n" : "!c\r\n";
    {
        CTextFileVk file;
        // Fifty skipped lines are within the default limit, so the content line after them is
        // returned.
        OpenWith(file, fifty + "x\r\n");
        ErrorNumber error = 0;
        std::string line;
        ASSERT_TRUE(file.ReadVersion(error));
        ASSERT_TRUE(file.Read(line, error));
        EXPECT_EQ(line, "x");
    }
    {
        CTextFileVk file;
        // The 51st skipped line exceeds the limit. The read fails with -1012, leaves the caller's
        // string unchanged, and still consumes the next content line.
        OpenWith(file, fifty + "!51\r\nx\r\ny\r\n");
        ErrorNumber error = 0;
        std::string line = "before";
        ASSERT_TRUE(file.ReadVersion(error));
        EXPECT_FALSE(file.Read(line, error));
        EXPECT_EQ(error, -1012);
        EXPECT_EQ(line, "before");
        ASSERT_TRUE(file.Read(line, error)); // x was read and discarded
        EXPECT_EQ(line, "y");
    }
    {
        CTextFileVk file;
        OpenWith(file, "#V1.00.01\r\n");
        ErrorNumber error = 0;
        std::string line;
        ASSERT_TRUE(file.ReadVersion(error));
        // A file holding only the version line has nothing to return, so the read fails at the end
        // of the file.
        EXPECT_FALSE(file.Read(line, error));
        EXPECT_EQ(error, -1012);
        // Without a limit the end of the file still ends the reading (no endless loop).
        file.SetMaxCommentRun(-1);
        error = 0;
        EXPECT_FALSE(file.Read(line, error));
        EXPECT_EQ(error, -1012);
    }
}

TEST_F(TextFileVkTest, ALongLineIsReadWhole) {
    // A 300000-byte line is longer than the offsets used in the split test, so the line is put
    // together from several reads of the file.
    const std::string longLine(300000, 'L');
    CTextFileVk file;
    OpenWith(file, "#V1.00.01\r\n" + longLine + "\r\nshort\r\n");
    ErrorNumber error = 0;
    std::string line;
    ASSERT_TRUE(file.Read(line, error)); // reading before ReadVersion returns line 1 as content
    EXPECT_EQ(line, "#V1.00.01");
    ASSERT_TRUE(file.Read(line, error));
    EXPECT_EQ(line, longLine);
    ASSERT_TRUE(file.Read(line, error));
    EXPECT_EQ(line, "short");
}

TEST_F(TextFileVkTest, RefusedCalls) {
    CTextFileVk file;
    ErrorNumber error = 0;
    std::string line;
    EXPECT_FALSE(file.Open("", 1, error));
    EXPECT_EQ(error, -1003);
    EXPECT_FALSE(file.Open(dir_.Path("missing"), 1, error));
    EXPECT_EQ(error, -1005);
    EXPECT_EQ(file.LastOsError(), ENOENT);
    // Opening a folder for reading fails with the same -1005 as a missing file.
    EXPECT_FALSE(file.Open(dir_.dir(), 1, error)); // a folder is not a file
    EXPECT_EQ(error, -1005);
    EXPECT_FALSE(file.Open(dir_.Path("no/such/folder.csv"), 0, error));
    EXPECT_EQ(error, -1006);
    // OpenMode reports 0 after a failed open, and also after Close.
    EXPECT_EQ(file.OpenMode(), 0);
    // Not a regular file, or not writable by this user: the open for writing fails.
    ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
    // The unary plus turns the captureless lambda into a plain function pointer for the fourth
    // FileOps entry. This entry fails every call with EACCES while write, fsync and rename stay
    // real.
    const FileOps denyWrite{&::write, &::fsync, &::rename, +[](const char*, int) {
                                errno = EACCES;
                                return -1;
                            }};
    struct WriteCase {
        const char* what;
        std::string path;
        const FileOps* ops;
        int osError;
    } writeCases[] = {{"FIFO", dir_.Path("fifo"), nullptr, EINVAL},
                      {"folder", dir_.dir(), nullptr, EISDIR},
                      {"not writable", path_, &denyWrite, EACCES}};
    // The file's contents are checked after the loop to prove that none of the refused opens for
    // writing touched it.
    Put(path_, "kept");
    for (const WriteCase& c : writeCases) {
        SCOPED_TRACE(c.what);
        file.SetFileOps(c.ops);
        error = 0;
        EXPECT_FALSE(file.Open(c.path, 0, error));
        EXPECT_EQ(error, -1006);
        EXPECT_EQ(file.LastOsError(), c.osError);
        EXPECT_FALSE(file.IsOpen());
    }
    file.SetFileOps(nullptr);
    EXPECT_EQ(Slurp(path_), "kept");

    // Every call that needs an open file is refused with -1007 on a closed object.
    for (auto call : {+[](CTextFileVk&f, ErrorNumber&e) { return f.AccessHandle(e); },
                      +[](CTextFileVk&f, ErrorNumber&e) { return f.ReadVersion(e); },
                      +[](CTextFileVk&f, ErrorNumber&e) { return f.WriteVersion(e); },
                      +[](CTextFileVk&f, ErrorNumber&e) { return f.Write("x", e); },
                      +[](CTextFileVk&f, ErrorNumber&e) {
                          std::string l;
                          return f.Read(l, e);
                      }}) {
        error = 0;
        EXPECT_FALSE(call(file, error));
        EXPECT_EQ(error, -1007);
    }

    OpenWith(file, "#V1.00.01\r\n");
    // Opening again while a file is open is refused with -1004, and the open file stays usable.
    EXPECT_FALSE(file.Open(path_, 1, error));
    EXPECT_EQ(error, -1004);
    // Writing to a file opened for reading is refused with -1011, for content lines and for the
    // version line alike.
    EXPECT_FALSE(file.Write("abc", error));
    EXPECT_EQ(error, -1011);
    error = 0;
    EXPECT_FALSE(file.WriteVersion(error));
    EXPECT_EQ(error, -1011);
    file.Close();
    EXPECT_EQ(Slurp(path_), "#V1.00.01\r\n");
    EXPECT_EQ(file.OpenMode(), 0);
}

TEST_F(TextFileVkTest, FailuresAreTracedOnlyWithASink) {
    CTextFileVk file;
    RecordingSink sink;
    ErrorNumber error = 0;
    // Trace returns whether a sink took the line; without a sink it returns false and a failing
    // Open records nothing.
    EXPECT_FALSE(file.Trace("A", "B", "C"));
    EXPECT_FALSE(file.Open("", 1, error));
    file.SetTraceSink(&sink);
    EXPECT_TRUE(file.Trace("A", "B", "C"));
    EXPECT_FALSE(file.Open("", 1, error));
    ASSERT_EQ(sink.lines.size(), 2u);
    // Trace joins its three texts as first[second], then a full-width colon and the third, ending
    // with a newline.
    EXPECT_EQ(sink.lines[0], "A[B]：C\n");
    // A failed Open traces the class name, the method name in brackets, and the error number -1003
    // followed by its message.
    EXPECT_EQ(sink.lines[1],
              "CTextFileVk[Open]：Error No. [-1003] : ファイル名が指定されていません。\n");
}

// The disk fills up after the first bytes: the write fails with the OS code, the operator
// sees the cause, and the previous file stays as it was.
size_t g_writeBudget = 0;
// Refuses the whole write with ENOSPC as soon as a call asks for more than the remaining budget,
// so nothing is written in part; otherwise it spends the budget and writes for real.
ssize_t BudgetWrite(int fd, const void* data, size_t size) {
    if (size > g_writeBudget) {
        errno = ENOSPC;
        return -1;
    }
    g_writeBudget -= size;
    return ::write(fd, data, size);
}
int RealFsync(int fd) {
    return ::fsync(fd);
}
// Fails every call with EIO, so the sync step before the file is replaced at close always fails.
int FailingFsync(int) {
    errno = EIO;
    return -1;
}
int RealRename(const char* a, const char* b) {
    return ::rename(a, b);
}

TEST_F(TextFileVkTest, AFailedWriteFailsWithTheOsCodeAndKeepsTheOldFile) {
    Put(path_, "#V1.00.01\r\nold\r\n");
    const FileOps full{&BudgetWrite, &RealFsync, &RealRename};
    // 11 bytes is exactly the length of "#V1.00.01\r\n". The 10 bytes of "new line\r\n" then
    // exceed the remaining budget of 0.
    g_writeBudget = 11; // the version line fits, the next line does not
    RecordingPrompter prompter;
    CTextFileVk file;
    file.SetFileOps(&full);
    file.SetPrompter(&prompter);
    ErrorNumber error = 0;
    ASSERT_TRUE(file.Open(path_, 0, error));
    ASSERT_TRUE(file.WriteVersion(error));
    EXPECT_FALSE(file.Write("new line", error));
    // The error holds the positive OS code ENOSPC, not one of the class's negative numbers.
    EXPECT_EQ(error, ENOSPC);
    ASSERT_EQ(prompter.requests.size(), 1u);
    // The prompter is shown the cause text for the errno, with "KivaloVk" as the caption.
    EXPECT_EQ(prompter.requests[0].text, "Disk full.");
    EXPECT_EQ(prompter.requests[0].caption, "KivaloVk");
    error = 0;
    // Close reports the earlier write failure again and returns false instead of replacing the
    // file.
    EXPECT_FALSE(file.Close(error));
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(Slurp(path_), "#V1.00.01\r\nold\r\n");
    // Only the original file is left in the folder, with no extra working file.
    EXPECT_EQ(dir_.EntryCount(), 1u);
}

TEST_F(TextFileVkTest, AFailedReplaceIsReportedAtClose) {
    Put(path_, "#V1.00.01\r\nold\r\n");
    const FileOps noSync{&BudgetWrite, &FailingFsync, &RealRename};
    g_writeBudget = 1000;
    RecordingPrompter prompter;
    CTextFileVk file;
    file.SetFileOps(&noSync);
    file.SetPrompter(&prompter);
    ErrorNumber error = 0;
    ASSERT_TRUE(file.Open(path_, 0, error));
    ASSERT_TRUE(file.WriteVersion(error));
    ASSERT_TRUE(file.Write("new", error));
    // Every write succeeded, so the sync failure shows up only at Close, which returns EIO and
    // keeps the old file.
    EXPECT_FALSE(file.Close(error));
    EXPECT_EQ(error, EIO);
    ASSERT_EQ(prompter.requests.size(), 1u);
    EXPECT_EQ(prompter.requests[0].text, "Hardware error.");
    EXPECT_EQ(Slurp(path_), "#V1.00.01\r\nold\r\n");
    EXPECT_EQ(dir_.EntryCount(), 1u);
}

TEST_F(TextFileVkTest, CauseTexts) {
    EXPECT_STREQ(CTextFileVk::FileErrorCauseText(ENOENT), "File not found.");
    EXPECT_STREQ(CTextFileVk::FileErrorCauseText(EACCES), "Access denied.");
    EXPECT_STREQ(CTextFileVk::FileErrorCauseText(ENOSPC), "Disk full.");
    EXPECT_STREQ(CTextFileVk::FileErrorCauseText(EIO), "Hardware error.");
    // Any errno without its own text maps to the generic unknown-error text.
    EXPECT_STREQ(CTextFileVk::FileErrorCauseText(12345), "Unknown File Error.");
}

TEST_F(TextFileVkTest, AFileOpenedForWritingCanBeReadBack) {
    CTextFileVk file;
    ErrorNumber error = 0;
    ASSERT_TRUE(file.Open(path_, 0, error));
    ASSERT_TRUE(file.WriteVersion(error));
    ASSERT_TRUE(file.Write("one", error));
    ASSERT_TRUE(file.ReadVersion(error));
    std::string line;
    ASSERT_TRUE(file.Read(line, error));
    EXPECT_EQ(line, "one");
    // Writing after reading still appends at the end, after "one", as the final contents show.
    ASSERT_TRUE(file.Write("two", error));
    file.Close();
    EXPECT_EQ(Slurp(path_), "#V1.00.01\r\none\r\ntwo\r\n");
}

} // namespace
} // namespace kivalo

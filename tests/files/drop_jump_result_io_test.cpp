/*
 * Checks CDropJumpResultIo against a worked example of two drop jumps. The record is written and
 * compared byte for byte with a data file, and that file, or a copy with one line changed, is read
 * back. WorkedExampleLines holds the same file as UTF-8 text, and Join turns it into CP932 with CR
 * LF ends, so a variant differs from the data file only in the lines a test replaces. The
 * fixture's Save runs Open for writing, WriteHeader, Write and Close, and Load runs Open for
 * reading, ReadHeader and Read, each on one file in a fresh temporary folder. The last test swaps
 * in a write that runs out of room, to see that a failed save leaves the earlier file in place.
 */
#include "files/drop_jump_result_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <vector>

#include "file_test_support.h"

namespace kivalo {
namespace {

using testing_files::GermanLocale;
using testing_files::Put;
using testing_files::RecordingSink;
using testing_files::Sj;
using testing_files::Slurp;
using testing_files::TempDir;

// KIVALO_TEST_DATA_DIR comes from the build. The first test checks that this file equals
// Join(WorkedExampleLines()).
const std::string kWorkedExamplePath =
    std::string(KIVALO_TEST_DATA_DIR) + "/files/worked_example.csv";

// The set of the worked example: two jumps, 60 kg, 6 May 2024 07:08:09.
void FillWorkedExample(CDropJumpResultIo& r) {
    // Two-digit year, month, day, hour, minute and second, matching 24/05/06 07:08:09 in the file.
    r.StartTime = {24, 5, 6, 7, 8, 9};
    r.SubjectNumber = 12;
    r.SetSubjectName("Sample");
    r.SubjectWeightKg = 60.0f;
    r.TrialNumber = 3;
    r.BoxHeightCm = 40;
    // These are microseconds, three per jump, and they appear as the first three time columns of a
    // data line. 0, 200000 and 700000 become 0.000, 0.200 and 0.700. The next two columns are
    // their differences, 0.200 and 0.500, and 0.200 / 0.500 gives the 40.000 that follows.
    r.CaptureTimes = {0, 200000, 700000, 2000000, 2250000, 2750000};
}

// The worked example as UTF-8 lines, for building variants.
std::vector<std::string> WorkedExampleLines() {
    // The tests rely on these indexes: 0 is the version, 1 the start time, 2 to 6 the subject and
    // box fields, 17 the data count, and 20 and 21 the two data lines.
    return {
        "#V1.00.01",
        "計測開始時刻,24/05/06 07:08:09,",
        "被験者番号,12",
        "被験者名,Sample",
        "被験者体重(kg),60.000",
        "被験者試技番号,3",
        "台の高さ(cm),40",
        "",
        "名称,,,,接地時間,滞空時間,接地滞空比,跳躍高,ＤＪ指数,パワー,",
        ",,,,(sec),(sec),(%),(cm),,(W),",
        "平均,,,,0.225,0.500,45.000,30.656,1.380,811.992,",
        "標準偏差,,,,0.025,0.000,0.050,0.000,0.153,90.221,",
        "最大値,,,,0.250,0.500,50.000,30.656,1.533,902.213,",
        "最大値位置,,,,2,2,2,2,1,1,",
        "最小値,,,,0.200,0.500,40.000,30.656,1.226,721.771,",
        "最小値位置,,,,1,2,1,2,2,2,",
        "",
        "データ数,2,",
        "No.,着地時間,離地時間,再着地時間,接地時間,滞空時間,接地滞空比,跳躍高,ＤＪ指数,パワー,",
        ",(sec),(sec),(sec),(sec),(sec),(%),(cm),,(W),",
        "1,0.000,0.200,0.700,0.200,0.500,40.000,30.656,1.533,902.213,",
        "2,2.000,2.250,2.750,0.250,0.500,50.000,30.656,1.226,721.771,",
    };
}

// Every line, the last included, ends in CR LF. Sj fails the test if a line cannot be converted.
std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += Sj(l) + "\r\n";
    return out;
}

class ResultIoTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT lets every step run and report. The string returned is what ended
    // up on disk.
    std::string Save(CDropJumpResultIo& r) {
        ErrorNumber error = 0;
        EXPECT_TRUE(r.Open(path_, false, error)) << error;
        EXPECT_TRUE(r.WriteHeader(error)) << error;
        EXPECT_TRUE(r.Write(error)) << error;
        EXPECT_TRUE(r.Close(error)) << error;
        return Slurp(path_);
    }
    // Loads `bytes`; returns 0 or the number of the failing step.
    ErrorNumber Load(CDropJumpResultIo& r, const std::string& bytes) {
        Put(path_, bytes);
        ErrorNumber error = 0;
        // Open's failure number is returned as it is, and no read is tried.
        if (!r.Open(path_, true, error))
            return error;
        // The && stops at the first failing read and leaves its number in error. Success clears
        // whatever Open left there.
        if (r.ReadHeader(error) && r.Read(error))
            error = 0;
        // This closes through the CTextFileVk base rather than Close(error), so the return value
        // depends only on Open and the reads.
        r.CTextFileVk::Close();
        return error;
    }
    TempDir dir_;
    // Members are initialised in declaration order, so dir_ exists before the path is built from
    // it.
    std::string path_ = dir_.Path("set.csv");
};

TEST_F(ResultIoTest, WritesTheWorkedExampleByteForByte) {
    const std::string expected = Slurp(kWorkedExamplePath);
    // An empty string here would mean the data file is missing. Without this check, the
    // comparisons below would then pass on two empty strings.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, Join(WorkedExampleLines())); // the data file and the lines agree
    CDropJumpResultIo r;
    FillWorkedExample(r);
    EXPECT_EQ(Save(r), expected);
    EXPECT_EQ(r.CaptureTimes.size(), 6u); // writing leaves the record unchanged
}

TEST_F(ResultIoTest, WritesTheSameBytesUnderAGermanLocale) {
    // The test is skipped, not passed, when Active reports that no German locale is in force.
    GermanLocale german;
    if (!GermanLocale::Active())
        GTEST_SKIP() << "no German locale could be set up";
    CDropJumpResultIo r;
    FillWorkedExample(r);
    // The bytes must match the file under this locale too, with 60.000 and the times written using
    // a point. Reading gives back exactly 60 and the same times.
    EXPECT_EQ(Save(r), Slurp(kWorkedExamplePath));
    CDropJumpResultIo back;
    ASSERT_EQ(Load(back, Slurp(kWorkedExamplePath)), 0);
    EXPECT_EQ(back.SubjectWeightKg, 60.0f);
    EXPECT_EQ(back.CaptureTimes,
              (std::vector<uint32_t>{0, 200000, 700000, 2000000, 2250000, 2750000}));
}

TEST_F(ResultIoTest, ReadsTheWorkedExampleBack) {
    CDropJumpResultIo r;
    // 99 differs from the file's 40, so the check below shows that reading overwrites it.
    r.BoxHeightCm = 99;
    ASSERT_EQ(Load(r, Slurp(kWorkedExamplePath)), 0);
    EXPECT_EQ(r.StartTime, (std::array<uint8_t, 6>{24, 5, 6, 7, 8, 9}));
    EXPECT_EQ(r.SubjectNumber, 12);
    EXPECT_EQ(r.SubjectName, "Sample");
    EXPECT_EQ(r.SubjectWeightKg, 60.0f);
    EXPECT_EQ(r.TrialNumber, 3);
    EXPECT_EQ(r.BoxHeightCm, 40);
    // Three values per jump times the data count of 2.
    EXPECT_EQ(r.ExpectedValueCount, 6u);
    EXPECT_EQ(r.CaptureTimes,
              (std::vector<uint32_t>{0, 200000, 700000, 2000000, 2250000, 2750000}));
    // This comes from the version line #V1.00.01.
    EXPECT_EQ(r.VersionMajor(), 1u);
}

TEST_F(ResultIoTest, CountsOnlyCompleteJumps) {
    CDropJumpResultIo r;
    FillWorkedExample(r);
    // Two extra values form a third, incomplete jump. The output still lists two jumps and equals
    // the data file.
    r.CaptureTimes.push_back(3000000);
    r.CaptureTimes.push_back(3100000);
    EXPECT_EQ(Save(r), Slurp(kWorkedExamplePath));

    // A record with no capture times is written with count 0, every statistic 0.000 and every
    // position 0. The file ends on the data units line.
    CDropJumpResultIo empty;
    empty.StartTime = {24, 5, 6, 7, 8, 9};
    const std::string text = Save(empty);
    EXPECT_NE(text.find(Sj("データ数,0,\r\n")), std::string::npos);
    EXPECT_NE(text.find(Sj("平均,,,,0.000,0.000,0.000,0.000,0.000,0.000,\r\n")), std::string::npos);
    EXPECT_NE(text.find(Sj("最大値位置,,,,0,0,0,0,0,0,\r\n")), std::string::npos);
    EXPECT_TRUE(text.ends_with(",(sec),(sec),(sec),(sec),(sec),(%),(cm),,(W),\r\n"))
        << "no data line";
}

TEST_F(ResultIoTest, GetDataLineRefusesJumpNumbersOutOfRange) {
    CDropJumpResultIo r;
    FillWorkedExample(r);
    std::string line = "untouched";
    // Jump numbers run from 1 to the number of complete jumps, here 2, so 0 and 3 are both refused
    // with -2111.
    for (uint32_t n : {0u, 3u}) {
        ErrorNumber error = 0;
        EXPECT_FALSE(r.GetDataLine(n, line, error));
        EXPECT_EQ(error, -2111);
    }
    // A refused call leaves the output string as it was.
    EXPECT_EQ(line, "untouched");
    ErrorNumber error = 0;
    ASSERT_TRUE(r.GetDataLine(2, line, error));
    // Jump 2 is built from the values at indexes 3 to 5: 2000000, 2250000 and 2750000.
    EXPECT_EQ(line, "2,2.000,2.250,2.750,0.250,0.500,50.000,30.656,1.226,721.771,");
}

TEST_F(ResultIoTest, ReaderRefusals) {
    struct Case {
        size_t line; // index into the worked example's lines
        std::string text;
        ErrorNumber error;
    } cases[] = {
        {0, "#V1.0.1", -1010},
        {0, "#V0.00.01", -1001},
        {1, "計測開始時刻,24/13/06 07:08:09,", -2102},
        {1, "計測開始時刻,24/05/00 07:08:09,", -2102},
        {1, "計測開始時刻,24/05/06 24:08:09,", -2102},
        {1, "計測開始時刻,24/05/06 07:60:09,", -2102},
        {1, "計測開始時刻,24/05/06 07:08:60,", -2102},
        {1, "計測開始時刻,24/05/06 07:08,", -2112},
        {1, "計測開始時刻 24/05/06 07:08:09", -2112},
        {2, "被験者番号 12", -2113},
        {2, "被験者番号,0", -2103},
        {2, "被験者番号,x", -2103},
        {3, "被験者名 Sample", -2114},
        {4, "被験者体重(kg) 60", -2115},
        {4, "被験者体重(kg),0", -2105},
        {4, "被験者体重(kg),-1", -2105},
        {4, "被験者体重(kg),abc", -2105},
        {4, "被験者体重(kg),nan", -2105},
        {4, "被験者体重(kg),inf", -2105},
        {4, "被験者体重(kg),1e39", -2105},
        {5, "被験者試技番号 3", -2116},
        {5, "被験者試技番号,0", -2106},
        {6, "台の高さ(cm) 40", -2119},
        {17, "データ数 2", -2117},
        {20, "1,0.000,0.200,0.700", -2118},
        {21, "2;2.000", -2118},
    };
    // Each row replaces one line and expects Load to return its number. A version with one-digit
    // fields gives -1010, and major 0 gives -1001. A start-time field out of its calendar or clock
    // range gives -2102, and a missing field or comma gives -2112. A field line without its comma
    // gets that field's number from -2113 to -2119. Weights that are zero, negative, not a number,
    // infinite or beyond a float are refused. Data lines that are short or use another separator
    // give -2118.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines = WorkedExampleLines();
        // Each case starts from a fresh copy, so no case sees another's change.
        lines[c.line] = c.text;
        CDropJumpResultIo r;
        EXPECT_EQ(Load(r, Join(lines)), c.error);
    }
}

// The separators inside the start time are not checked, and a negative subject number and box
// height pass. The name is everything after the first comma, so it may hold commas or be empty.
TEST_F(ResultIoTest, ReaderAcceptsWhatTheFormatAllows) {
    struct Case {
        size_t line;
        std::string text;
    } cases[] = {
        {1, "計測開始時刻,99/12/31 23:59:59,"},
        {1, "計測開始時刻,24-05-06T07-08-09"}, // the separators are not checked
        {2, "被験者番号,-5"},
        {3, "被験者名,Smith, Anna"},
        {3, "被験者名,"},
        {6, "台の高さ(cm),-3"},
    };
    // Each variant must load completely and still yield all six capture times.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines = WorkedExampleLines();
        lines[c.line] = c.text;
        CDropJumpResultIo r;
        EXPECT_EQ(Load(r, Join(lines)), 0);
        EXPECT_EQ(r.CaptureTimes.size(), 6u);
    }
    // This second load checks the stored values, not only success: -5 and the name with its comma
    // are kept as written.
    std::vector<std::string> lines = WorkedExampleLines();
    lines[2] = "被験者番号,-5";
    lines[3] = "被験者名,Smith, Anna";
    CDropJumpResultIo r;
    ASSERT_EQ(Load(r, Join(lines)), 0);
    EXPECT_EQ(r.SubjectNumber, -5);
    EXPECT_EQ(r.SubjectName, "Smith, Anna");
}

// Fields read before the refused weight keep their values, and SubjectWeightKg is left at 0 after
// the refusal.
TEST_F(ResultIoTest, HeaderFieldsReadBeforeARefusalKeepTheirValues) {
    std::vector<std::string> lines = WorkedExampleLines();
    lines[4] = "被験者体重(kg),0";
    CDropJumpResultIo r;
    EXPECT_EQ(Load(r, Join(lines)), -2105);
    EXPECT_EQ(r.StartTime[0], 24);
    EXPECT_EQ(r.SubjectNumber, 12);
    EXPECT_EQ(r.SubjectWeightKg, 0.0f);
}

TEST_F(ResultIoTest, CommentsAndBlankLinesInTheHeaderAreSkipped) {
    std::vector<std::string> lines = WorkedExampleLines();
    // Inserting at 3 first puts this comment between the subject number and name lines. The two
    // inserts at 1 then go between the version and start-time lines.
    lines.insert(lines.begin() + 3, "!edited by hand");
    lines.insert(lines.begin() + 1, "");
    // A comment line may contain commas.
    lines.insert(lines.begin() + 1, "!another note, with a comma");
    CDropJumpResultIo r;
    ASSERT_EQ(Load(r, Join(lines)), 0);
    EXPECT_EQ(r.SubjectName, "Sample");
    EXPECT_EQ(r.CaptureTimes.size(), 6u);
}

TEST_F(ResultIoTest, AFileEndingAfterTheStatisticsFailsWith1012) {
    std::vector<std::string> lines = WorkedExampleLines();
    lines.resize(16);
    CDropJumpResultIo r;
    EXPECT_EQ(Load(r, Join(lines)), -1012);
}

// Files edited on other systems: bare LF and lone CR line ends read as CR LF do.
TEST_F(ResultIoTest, BareLineFeedsAndLoneCarriageReturnsAreRead) {
    const std::string crLf = Slurp(kWorkedExamplePath);
    std::string lf = crLf;
    // Removing every CR leaves LF line ends, and removing every LF leaves lone CRs.
    std::erase(lf, '\r');
    std::string cr = crLf;
    std::erase(cr, '\n');
    for (const std::string& bytes : {lf, cr}) {
        SCOPED_TRACE(bytes == cr ? "CR" : "LF");
        CDropJumpResultIo r;
        ASSERT_EQ(Load(r, bytes), 0);
        EXPECT_EQ(r.SubjectNumber, 12);
        EXPECT_EQ(r.SubjectName, "Sample");
        EXPECT_EQ(r.TrialNumber, 3);
        EXPECT_EQ(r.BoxHeightCm, 40);
        EXPECT_EQ(r.CaptureTimes,
                  (std::vector<uint32_t>{0, 200000, 700000, 2000000, 2250000, 2750000}));
        // Whatever line ends were read, saving writes CR LF, so the result equals the data file.
        EXPECT_EQ(Save(r), crLf);
    }
}

// The data count does not limit reading. Each data line up to the end of the file appends the
// three values from its first three time columns.
TEST_F(ResultIoTest, DataCountOnlyReservesRoom) {
    {
        std::vector<std::string> lines = WorkedExampleLines();
        // Count 2, three data lines (empty fields convert to 0): three jumps.
        lines.push_back("3,3.000,3.300,3.800,,,,,,,");
        CDropJumpResultIo r;
        ASSERT_EQ(Load(r, Join(lines)), 0);
        ASSERT_EQ(r.CaptureTimes.size(), 9u);
        EXPECT_EQ(r.CaptureTimes[8], 3800000u);
    }
    {
        std::vector<std::string> lines = WorkedExampleLines();
        lines.push_back("3,3.000,3.300,3.800,0,0,0,0,0,0,");
        // The jump number column and the six derived columns are not checked, so 9 and x pass.
        lines.push_back("9,1.001,1.250,1.750,x,x,x,x,x,x,");
        CDropJumpResultIo r;
        ASSERT_EQ(Load(r, Join(lines)), 0);
        // Seconds are multiplied by 1000000 and truncated. 1.001 is held as a double just below
        // 1.001, so the product is just under 1001000 and gives 1000999.
        ASSERT_EQ(r.CaptureTimes.size(), 12u);
        EXPECT_EQ(r.CaptureTimes[9], 1000999u); // 1.001 x 1000000 truncated
        EXPECT_EQ(r.CaptureTimes[10], 1250000u);
        EXPECT_EQ(r.CaptureTimes[11], 1750000u);
    }
    {
        // Count 0 keeps the times held before the load and appends to them.
        std::vector<std::string> lines = WorkedExampleLines();
        lines[17] = "データ数,0,";
        CDropJumpResultIo r;
        r.CaptureTimes = {1, 2, 3};
        ASSERT_EQ(Load(r, Join(lines)), 0);
        // Three values held before the load plus six read.
        EXPECT_EQ(r.CaptureTimes.size(), 9u);
        EXPECT_EQ(r.CaptureTimes[0], 1u);
    }
    {
        // A failing data line keeps the lines before it appended.
        std::vector<std::string> lines = WorkedExampleLines();
        lines.push_back("3,1,2,3");
        CDropJumpResultIo r;
        // The line with four fields fails after the two valid lines have appended their six
        // values.
        EXPECT_EQ(Load(r, Join(lines)), -2118);
        EXPECT_EQ(r.CaptureTimes.size(), 6u);
    }
}

TEST_F(ResultIoTest, AnAbsurdDataCountReservesBoundedRoom) {
    for (const char* count :
         {"データ数,2000000000,", "データ数,2147483647,", "データ数,99999999999999,"}) {
        // 2000000000 × 3 = 6000000000 is above 4294967295, and so are the products for the other
        // two counts.
        SCOPED_TRACE(count);
        std::vector<std::string> lines = WorkedExampleLines();
        lines[17] = count;
        CDropJumpResultIo r;
        ASSERT_EQ(Load(r, Join(lines)), 0);
        EXPECT_EQ(r.CaptureTimes.size(), 6u);
        // Only the six values read are held, and reserved room stays within
        // kMaxReservedCaptureValues whatever the count says.
        EXPECT_LE(r.CaptureTimes.capacity(), size_t{CDropJumpResultIo::kMaxReservedCaptureValues});
        EXPECT_EQ(r.ExpectedValueCount, 4294967295u); // 3 x n saturates
    }
    // PrepareFromSettings derives the same two values from JumpCount, with the same bound and
    // saturation.
    MeasurementSettings s;
    s.JumpCount = 4294967295u;
    CDropJumpResultIo r;
    r.PrepareFromSettings(s);
    EXPECT_LE(r.CaptureTimes.capacity(), size_t{CDropJumpResultIo::kMaxReservedCaptureValues});
    EXPECT_EQ(r.ExpectedValueCount, 4294967295u);
}

TEST_F(ResultIoTest, CapturesOutsideTheClockRangeWrapWithoutFailing) {
    std::vector<std::string> lines = WorkedExampleLines();
    // -0.001 s is -1000 microseconds and 5000 s is 5000000000, both outside uint32_t. They are
    // kept reduced modulo 2^32 instead of failing. 1e300 is accepted, but its stored value is not
    // checked.
    lines.push_back("3,-0.001,5000,1e300,0,0,0,0,0,0,");
    CDropJumpResultIo r;
    ASSERT_EQ(Load(r, Join(lines)), 0);
    ASSERT_EQ(r.CaptureTimes.size(), 9u);
    EXPECT_EQ(r.CaptureTimes[6], 4294966296u); // -1000 modulo 2^32
    // 5000000000 − 4294967296 = 705032704.
    EXPECT_EQ(r.CaptureTimes[7], uint32_t(5000000000ull % 4294967296ull));
}

TEST_F(ResultIoTest, OpenResetAndTraces) {
    CDropJumpResultIo r;
    RecordingSink sink;
    r.SetTraceSink(&sink);
    // Starting at 7 shows that a failing Open overwrites the number.
    ErrorNumber error = 7;
    EXPECT_FALSE(r.Open(dir_.Path("missing.csv"), true, error));
    EXPECT_EQ(error, -1005);
    ASSERT_TRUE(r.SetVersion(3, 3, 3, error));
    ASSERT_TRUE(r.Open(path_, false, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(r.VersionMajor(), 1u); // writing always sets 1.00.01
    // Mode 0 is reported after opening for writing.
    EXPECT_EQ(r.OpenMode(), 0);
    FillWorkedExample(r);
    // Reset closes the file and clears the capture times and the subject number.
    r.Reset();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_TRUE(r.CaptureTimes.empty());
    EXPECT_EQ(r.SubjectNumber, 0);
    EXPECT_EQ(r.BoxHeightCm, 40); // kept by Reset
    ASSERT_FALSE(sink.lines.empty());
    // The last trace line is the successful write open. The failing read open left a line with its
    // number and text.
    EXPECT_EQ(sink.lines.back(), "CDropJumpResultIo[Open]：成功\n");
    EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(),
                        "CDropJumpResultIo[Open]：Error No. [-1005] : "
                        "読み込みファイルのオープンに失敗しました。\n"),
              sink.lines.end());

    std::string text;
    EXPECT_TRUE(CDropJumpResultIo::GetErrorText(-2118, text));
    EXPECT_EQ(text, "Error No. [-2118] : 計測データ行の書式が不正です。");
    // A positive number gets the GetLastError label, while a negative number without an entry
    // gives false.
    EXPECT_TRUE(CDropJumpResultIo::GetErrorText(28, text));
    EXPECT_EQ(text, "Error No. [28] : GetLastError");
    EXPECT_FALSE(CDropJumpResultIo::GetErrorText(-2021, text));
}

} // namespace
} // namespace kivalo

namespace kivalo {
namespace {

// This is the number of bytes later writes may still use. Each loop pass sets it before saving.
size_t g_budget = 0;
// A write that would exceed the budget fails whole with ENOSPC. Any other write goes through and
// is deducted, so the first write that does not fit is the one that fails.
ssize_t BudgetWrite(int fd, const void* data, size_t size) {
    if (size > g_budget) {
        errno = ENOSPC;
        return -1;
    }
    g_budget -= size;
    return ::write(fd, data, size);
}
// These pass straight to the system calls, so only writing is limited.
int RealFsync(int fd) {
    return ::fsync(fd);
}
int RealRename(const char* a, const char* b) {
    return ::rename(a, b);
}

// Each budget makes the save fail at the step named in the comment. Afterwards the file must still
// hold "previous" and nothing else may be in the folder.
TEST_F(ResultIoTest, AFailedSaveKeepsThePreviousFile) {
    const FileOps full{&BudgetWrite, &RealFsync, &RealRename};
    for (size_t budget : {size_t{0}, size_t{100}, size_t{700}}) { // version, header, data lines
        SCOPED_TRACE(budget);
        Put(path_, "previous");
        g_budget = budget;
        CDropJumpResultIo r;
        r.SetFileOps(&full);
        FillWorkedExample(r);
        ErrorNumber error = 0;
        ASSERT_TRUE(r.Open(path_, false, error));
        const bool written = r.WriteHeader(error) && r.Write(error);
        EXPECT_FALSE(written);
        // The failed write reports errno, ENOSPC, as its number.
        EXPECT_EQ(error, ENOSPC);
        error = 0;
        // Close after the failed write also fails with ENOSPC and does not replace the file.
        EXPECT_FALSE(r.Close(error));
        EXPECT_EQ(error, ENOSPC);
        EXPECT_EQ(Slurp(path_), "previous");
        // Only set.csv is left in the folder.
        EXPECT_EQ(dir_.EntryCount(), 1u);
        std::string text;
        ASSERT_TRUE(CDropJumpResultIo::GetErrorText(ENOSPC, text));
        // ENOSPC is 28 here and is shown with the GetLastError label.
        EXPECT_EQ(text, "Error No. [28] : GetLastError");
    }
}

} // namespace
} // namespace kivalo

// Runs kivalo-results from the build's bin folder on temporary files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text_cp932.h"

// posix_spawn and posix_spawnp take the environment explicitly; the tool gets this process's
// variables.
extern char** environ;

namespace kivalo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// status is the exit status, or 128 plus the signal number when the tool was killed; out and err
// hold the whole captured output.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps the CP932 bytes and CRLF line ends exactly as the tool wrote them.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode writes the bytes exactly, so crafted files reach the reader unchanged.
void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class KivaloResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array. Each test
        // gets its own new folder.
        char pattern[] = "/tmp/kivalo-results-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    RunResult Run(const std::vector<std::string>& args) {
        const std::string bin = std::string(KIVALO_BIN_DIR) + "/kivalo-results";
        // The names start with a dot so that BadArgumentsExitTwoAndWriteNothing leaves these
        // capture files out of its count of entries.
        const fs::path outPath = dir_ / ".stdout";
        const fs::path errPath = dir_ / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's descriptors 1 and 2 are opened on these files and truncated, so each run
        // sees only its own output.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv;
        // Wrapper words come first, so the tool and its arguments become arguments of the wrapper.
        for (const std::string& w : wrapper_)
            argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(const_cast<char*>(bin.c_str()));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        RunResult r;
        pid_t pid = 0;
        // Without a wrapper the tool is started by its absolute path. With one, posix_spawnp
        // searches PATH for the wrapper's first word, such as unshare.
        const int rc = wrapper_.empty()
                           ? posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ)
                           : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << bin;
            return r;
        }
        int wstatus = 0;
        // Waits with no time limit. The files are read only after the exit, so they hold all the
        // output.
        waitpid(pid, &wstatus, 0);
        // Signal deaths map to 128 plus the signal number, so they never look like the tool's own
        // exit statuses 0 to 2.
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = ReadFile(outPath);
        r.err = ReadFile(errPath);
        return r;
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // The worked two-jump set: 0/0.2/0.7 s and 2/2.25/2.75 s, 60 kg.
    RunResult WriteExample(const std::string& file, const std::string& name = "Sample") {
        // The times are microsecond captures taken three per jump: landing, take-off, re-landing.
        // Jump 1: contact 200000 − 0 = 0.200 s, flight 700000 − 200000 = 0.500 s. Jump 2: contact
        // 0.250 s, flight 0.500 s.
        return Run({"write", "-o", file, "--weight", "60", "--times",
                    "0,200000,700000,2000000,2250000,2750000", "--subject", "12", "--name", name,
                    "--trial", "3", "--box", "40", "--start", "24/05/06 07:08:09"});
    }

    fs::path dir_;
    std::vector<std::string> wrapper_; // a program (and its arguments) that starts the tool
};

// Turns a UTF-8 literal into the CP932 bytes expected in the results file; value() throws if the
// conversion gives no result.
std::string Cp932(const std::string& utf8) {
    return Utf8ToCp932(utf8).value();
}

TEST_F(KivaloResultsTest, WriteProducesTheResultsFileByteForByte) {
    const std::string file = Path("set.csv");
    const RunResult r = WriteExample(file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    // The expected numbers fit: ratio 0.200 / 0.500 = 40 %, height 9.81 × 0.5² / 8 = 0.30656 m, DJ
    // index 0.30656 / 0.200 = 1.533 and 0.30656 / 0.250 = 1.226. The deviation divides by n:
    // contacts 0.200 and 0.250 give 0.025. On equal values (flight, height), both position rows
    // name jump 2.
    const std::string expected = Cp932(
        "#V1.00.01\r\n"
        "計測開始時刻,24/05/06 07:08:09,\r\n"
        "被験者番号,12\r\n"
        "被験者名,Sample\r\n"
        "被験者体重(kg),60.000\r\n"
        "被験者試技番号,3\r\n"
        "台の高さ(cm),40\r\n"
        "\r\n"
        "名称,,,,接地時間,滞空時間,接地滞空比,跳躍高,ＤＪ指数,パワー,\r\n"
        ",,,,(sec),(sec),(%),(cm),,(W),\r\n"
        "平均,,,,0.225,0.500,45.000,30.656,1.380,811.992,\r\n"
        "標準偏差,,,,0.025,0.000,0.050,0.000,0.153,90.221,\r\n"
        "最大値,,,,0.250,0.500,50.000,30.656,1.533,902.213,\r\n"
        "最大値位置,,,,2,2,2,2,1,1,\r\n"
        "最小値,,,,0.200,0.500,40.000,30.656,1.226,721.771,\r\n"
        "最小値位置,,,,1,2,1,2,2,2,\r\n"
        "\r\n"
        "データ数,2,\r\n"
        "No.,着地時間,離地時間,再着地時間,接地時間,滞空時間,接地滞空比,跳躍高,ＤＪ指数,パワー,\r\n"
        ",(sec),(sec),(sec),(sec),(sec),(%),(cm),,(W),\r\n"
        "1,0.000,0.200,0.700,0.200,0.500,40.000,30.656,1.533,902.213,\r\n"
        "2,2.000,2.250,2.750,0.250,0.500,50.000,30.656,1.226,721.771,\r\n");
    // A byte-for-byte compare, so CRLF line ends, trailing commas and the CP932 encoding all
    // count.
    EXPECT_EQ(ReadFile(file), expected);
}

TEST_F(KivaloResultsTest, ShowPrintsHeaderJumpRowsAndStatistics) {
    const std::string file = Path("set.csv");
    // The name has kanji and a space, to check both the CP932 round trip and that the space
    // survives.
    ASSERT_EQ(WriteExample(file, "山田 太郎").status, 0);
    // The name is CP932 in the file ...
    EXPECT_THAT(ReadFile(file), HasSubstr(Cp932("被験者名,山田 太郎\r\n")));

    const RunResult r = Run({"show", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // ... and UTF-8 on the screen.
    EXPECT_THAT(r.out, HasSubstr("山田 太郎"));
    EXPECT_THAT(r.out, HasSubstr("24/05/06 07:08:09"));
    EXPECT_THAT(r.out, HasSubstr("60.000"));
    EXPECT_THAT(r.out, HasSubstr("Jumps:            2"));
    // Jump rows carry the nine values of their data lines, in order.
    EXPECT_THAT(r.out, testing::ContainsRegex(
                           "\n1 +0\\.000 +0\\.200 +0\\.700 +0\\.200 +0\\.500 +40\\.000 +30\\.656 "
                           "+1\\.533 +902\\.213\n"));
    EXPECT_THAT(r.out, testing::ContainsRegex(
                           "\n2 +2\\.000 +2\\.250 +2\\.750 +0\\.250 +0\\.500 +50\\.000 +30\\.656 "
                           "+1\\.226 +721\\.771\n"));
    // Six statistics rows; the deviations are in the column units (5.000 %).
    EXPECT_THAT(r.out, testing::ContainsRegex(
                           "\nMean +0\\.225 +0\\.500 +45\\.000 +30\\.656 +1\\.380 +811\\.992\n"));
    EXPECT_THAT(r.out,
                testing::ContainsRegex(
                    "\nStd\\. dev\\. +0\\.025 +0\\.000 +5\\.000 +0\\.000 +0\\.153 +90\\.221\n"));
    // Ties in flight time and height put both the maximum and the minimum position at jump 2, as
    // in the file.
    EXPECT_THAT(r.out, testing::ContainsRegex("\nMax\\. at +2 +2 +2 +2 +1 +1\n"));
    EXPECT_THAT(r.out, testing::ContainsRegex("\nMin\\. at +1 +2 +1 +2 +2 +2\n"));
    EXPECT_THAT(r.out, testing::ContainsRegex("\nMaximum +0\\.250 "));
    EXPECT_THAT(r.out, testing::ContainsRegex("\nMinimum +0\\.200 "));
}

TEST_F(KivaloResultsTest, WriteDefaultsAndCurrentTime) {
    const std::string file = Path("defaults.csv");
    // The --option=value form, and a single jump from three times. Unset header fields take the
    // defaults checked below: subject 1, empty name, trial 1, box 0.
    const RunResult r = Run({"write", "-o", file, "--weight=72.5", "--times=10,20,30"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = ReadFile(file);
    EXPECT_THAT(bytes, HasSubstr(Cp932("被験者番号,1\r\n被験者名,\r\n被験者体重(kg),72.500\r\n"
                                       "被験者試技番号,1\r\n台の高さ(cm),0\r\n")));
    // The start time defaults to the current time, so only its YY/MM/DD hh:mm:ss shape can be
    // checked.
    EXPECT_THAT(bytes, testing::ContainsRegex(
                           "\r\n[^,]*,[0-9][0-9]/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5]["
                           "0-9],\r\n"));
}

TEST_F(KivaloResultsTest, BadArgumentsExitTwoAndWriteNothing) {
    const std::string target = Path("keep.csv");
    const std::string missing = Path("never.csv");
    const std::vector<std::string> base = {"--weight", "60", "--times", "1,2,3"};
    struct Case {
        std::vector<std::string> args;
        std::string message; // part of the error text
    };
    // Each case must exit 2 with the given text on standard error, print nothing on standard
    // output, leave keep.csv untouched and create no other file.
    const std::vector<Case> cases = {
        {{}, "missing command"},
        {{"frobnicate"}, "unknown command"},
        {{"write", "--weight", "60", "--times", "1,2,3"}, "-o FILE is required"},
        {{"write", "-o", target, "--times", "1,2,3"}, "--weight"},
        {{"write", "-o", target, "--weight", "60"}, "--times"},
        {{"write", "-o", target, "--weight", "0", "--times", "1,2,3"}, "--weight"},
        {{"write", "-o", target, "--weight", "-3", "--times", "1,2,3"}, "--weight"},
        {{"write", "-o", target, "--weight", "abc", "--times", "1,2,3"}, "--weight"},
        {{"write", "-o", target, "--weight", "0.0001", "--times", "1,2,3"}, "--weight"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2"}, "three"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,x"}, "'x'"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,-2,3"}, "'-2'"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,4294967296"}, "4294967296"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,,3"}, "capture time"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--subject", "0"},
         "--subject"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--trial", "1x"}, "--trial"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--box", "-1"}, "--box"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--start",
          "24/13/06 07:08:09"},
         "--start"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--start", "24/05/06 07:08"},
         "--start"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--name", "😀"}, "CP932"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--name", "a\nb"},
         "line break"},
        {{"write", "-o", target, "--weight", "60", "--times", "1,2,3", "--colour", "red"},
         "--colour"},
        {{"write", "-o", target, "--weight", "60", "--weight", "61", "--times", "1,2,3"},
         "more than once"},
        {{"write", "-o", target, "--weight", "60", "--times"}, "needs a value"},
        {{"write", "-o", missing, "--weight", "60", "--times", "1,2"}, "three"},
        {{"show"}, "exactly one FILE"},
        {{"show", target, target}, "exactly one FILE"},
        {{"export"}, "at least one FILE"},
        {{"export", "--format", "xml", target}, "csv or json"},
        {{"export", "--bogus", target}, "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Rewritten before every case, so each case is checked against the same contents.
        WriteFile(target, "keep me");
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.out, IsEmpty());
        EXPECT_EQ(ReadFile(target), "keep me");
        // The case that names never.csv fails only on its times, so this checks that -o does not
        // create the file before the arguments are validated.
        EXPECT_FALSE(fs::exists(missing));
        // No temporary file is left behind either.
        size_t entries = 0;
        // Only dot names (.stdout, .stderr) are skipped. keep.csv must be the sole other entry, so
        // any output or temporary file the tool left behind fails the case.
        for (const auto& e : fs::directory_iterator(dir_)) {
            entries += e.path().filename().string()[0] == '.' ? 0 : 1;
        }
        EXPECT_EQ(entries, 1u);
    }
}

// Without the C library's code page 932 converter the tool stops before it reads or
// writes a file. The converter's modules are hidden in a private mount namespace, which
// only root may make.
TEST_F(KivaloResultsTest, StopsWithoutTheCp932Converter) {
    const std::string empty = Path("no-gconv");
    fs::create_directory(empty);
    // In the script, $0 is the second sh and $1 the empty folder. Each existing gconv folder is
    // covered by a bind mount of the empty folder, and the script exits 99 if a mount fails. It
    // then prints the marker, shift drops $1, and exec runs the tool with its arguments.
    const std::vector<std::string> hideConverter = {
        "unshare",
        "-m",
        "sh",
        "-c",
        "for d in /usr/lib/*/gconv /usr/lib/gconv /usr/lib64/gconv; do "
        "[ -d \"$d\" ] && { mount --bind \"$1\" \"$d\" || exit 99; }; done; "
        "echo 'gconv hidden' >&2; shift; exec \"$@\"",
        "sh",
        empty};
    wrapper_ = hideConverter;
    const RunResult written = WriteExample(Path("set.csv"));
    // The marker is printed only after unshare and every mount succeeded. Without it the converter
    // could not be hidden, so the test is skipped.
    if (written.err.find("gconv hidden") == std::string::npos)
        GTEST_SKIP() << "no private mount namespace here: " << written.err;
    EXPECT_EQ(written.status, 1);
    EXPECT_THAT(written.err, HasSubstr("kivalo-results: the C library cannot convert code "
                                       "page 932 (iconv \"CP932\"): its gconv module CP932.so"));
    EXPECT_FALSE(fs::exists(Path("set.csv")));

    // The file is written with the converter available and then hidden again, so show fails on the
    // conversion and not on a missing file.
    wrapper_.clear();
    ASSERT_EQ(WriteExample(Path("set.csv")).status, 0);
    wrapper_ = hideConverter;
    const RunResult shown = Run({"show", Path("set.csv")});
    EXPECT_EQ(shown.status, 1);
    EXPECT_THAT(shown.out, IsEmpty());
    EXPECT_THAT(shown.err, HasSubstr("CP932.so"));
}

TEST_F(KivaloResultsTest, HelpDescribesEveryCommand) {
    for (const char* arg : {"--help", "-h", "help"}) {
        const RunResult r = Run({arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, HasSubstr("kivalo-results show FILE"));
        EXPECT_THAT(r.out, HasSubstr("kivalo-results write -o FILE"));
        EXPECT_THAT(r.out, HasSubstr("kivalo-results export [--format csv|json] FILE..."));
    }
    EXPECT_EQ(Run({"write", "--help"}).status, 0);
}

TEST_F(KivaloResultsTest, RefusedFileExitsOneWithTheReadersMessage) {
    const std::string good = Path("good.csv");
    ASSERT_EQ(WriteExample(good).status, 0);
    const std::string original = ReadFile(good);

    struct Case {
        std::string name;
        std::string bytes; // empty: the file does not exist
        std::string message;
    };
    // Replaces the CP932 form of from within the good file's bytes. EXPECT_NE names the text if
    // the example file lacks it.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = original;
        const std::string f = Cp932(from);
        const size_t at = s.find(f);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, f.size(), Cp932(to));
    };
    // Each case breaks one thing in the good file. data.csv adds a third data row with only four
    // fields after the two jumps.
    const std::vector<Case> cases = {
        {"missing.csv", "", "Error No. [-1005] : 読み込みファイルのオープンに失敗しました。"},
        {"weight.csv", replace("被験者体重(kg),60.000", "被験者体重(kg),0"),
         "Error No. [-2105] : 被験者体重(kg)が不正です。"},
        {"month.csv", replace("24/05/06 07:08:09", "24/13/06 07:08:09"),
         "Error No. [-2102] : 計測開始時刻が不正です。"},
        {"version.csv", replace("#V1.00.01", "#V1.0.1"),
         "Error No. [-1010] : バージョン情報の書式が不正です。"},
        {"data.csv", original + "3,0.000,0.200,0.700\r\n",
         "Error No. [-2118] : 計測データ行の書式が不正です。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(c.name);
        // missing.csv is never written, so show meets a file that does not exist.
        if (!c.bytes.empty()) {
            WriteFile(file, c.bytes);
        }
        const RunResult r = Run({"show", file});
        EXPECT_EQ(r.status, 1);
        // An exact match: the reader's message plus a newline, with nothing else on standard
        // error.
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_THAT(r.out, IsEmpty());
    }
}

TEST_F(KivaloResultsTest, ExportCsvQuotesAndSkipsUnreadableFiles) {
    const std::string a = Path("a.csv");
    // A file name with a comma and quotes, so the file column must be quoted in the CSV export.
    const std::string b = Path("b, \"quoted\".csv");
    const std::string bad = Path("bad.csv");
    ASSERT_EQ(WriteExample(a, "Smith, \"Al\"").status, 0);
    ASSERT_EQ(
        Run({"write", "-o", b, "--weight", "62.3", "--times", "4294967291,5,500005", "--subject",
             "7", "--name", "山田", "--trial", "2", "--box", "30", "--start", "99/12/31 23:59:59"})
            .status,
        0);
    // The first line is not a version line, so the reader refuses the file with error -1010.
    WriteFile(bad, "not a results file\r\n");

    const RunResult r = Run({"export", a, bad, b});
    // One unreadable file makes the export exit 1. The rows of the other files are still printed,
    // in argument order.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bad + ": Error No. [-1010] : バージョン情報の書式が不正です。\n");
    const std::string header = "file,start_time,subject_number,subject_name,weight_kg,trial,"
                               "box_height_cm,jump,contact_time_s,flight_time_s,"
                               "contact_flight_ratio,jump_height_m,dj_index,power_w\r\n";
    // Quotes inside fields are doubled. The ratio is a fraction here (0.400000) where the results
    // file has 40.000 %, and the height is in metres (0.306563).
    const std::string expected =
        header + a +
        ",2024-05-06T07:08:09,12,\"Smith, \"\"Al\"\"\",60.000,3,40,1,0.200000,0.500000,0.400000,"
        "0.306563,1.532812,902.213\r\n" +
        a +
        ",2024-05-06T07:08:09,12,\"Smith, \"\"Al\"\"\",60.000,3,40,2,0.250000,0.500000,0.500000,"
        "0.306563,1.226250,721.771\r\n" +
        // The file keeps milliseconds: 4294.967291 s is written 4294.967 and reads back
        // as 4294966999 us (truncated), the take-off 5 us as 0; the contact interval then
        // wraps modulo 2^32 to 297 us.
        "\"" + Path("b, \"\"quoted\"\".csv") +
        "\",2099-12-31T23:59:59,7,山田,62.300,2,30,1,0.000297,0.500000,0.000594,0.306563,"
        "1032.196970,630840.589\r\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(KivaloResultsTest, ExportJsonIsAnArrayOfObjects) {
    const std::string a = Path("a.csv");
    // The name holds a tab, quotes and a backslash, which the JSON must escape as \t, \" and \\.
    ASSERT_EQ(Run({"write", "-o", a, "--weight", "60", "--times", "1000000,1200000,1700000",
                   "--name", "Tab\there \"q\" back\\slash", "--start", "24/05/06 07:08:09"})
                  .status,
              0);
    const RunResult r = Run({"export", "--format", "json", a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[\n  {\"file\": \"" + a +
                         "\", \"start_time\": \"2024-05-06T07:08:09\", \"subject_number\": 1, "
                         "\"subject_name\": \"Tab\\there \\\"q\\\" back\\\\slash\", "
                         "\"weight_kg\": 60.000, \"trial\": 1, \"box_height_cm\": 0, \"jump\": 1, "
                         "\"contact_time_s\": 0.200000, \"flight_time_s\": 0.500000, "
                         "\"contact_flight_ratio\": 0.400000, \"jump_height_m\": 0.306563, "
                         "\"dj_index\": 1.532812, \"power_w\": 902.213}\n]\n");

    // A zero flight time has no JSON number: null. Nothing readable gives [].
    const std::string z = Path("zero.csv");
    // Take-off and re-landing both at 200000 give a flight of 0 s, so contact divided by flight
    // has no finite value.
    ASSERT_EQ(Run({"write", "-o", z, "--weight", "60", "--times", "0,200000,200000"}).status, 0);
    const RunResult rz = Run({"export", "--format=json", z});
    EXPECT_EQ(rz.status, 0);
    EXPECT_THAT(rz.out, HasSubstr("\"contact_flight_ratio\": null"));
    // When no file is readable the export prints an empty array and exits 1.
    const RunResult none = Run({"export", "--format", "json", Path("missing.csv")});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "[]\n");
}

TEST_F(KivaloResultsTest, ExportOfManyFilesKeepsTheirOrder) {
    // Enough files for the export to read them in parallel slices.
    const std::string first = Path("f000.csv");
    ASSERT_EQ(Run({"write", "-o", first, "--weight", "60", "--times",
                   "0,200000,700000,2000000,2250000,2750000"})
                  .status,
              0);
    const std::string bytes = ReadFile(first);
    std::vector<std::string> args = {"export"};
    std::vector<std::string> good;
    // 700 files. Those at 70, 333 and 699 hold only the version line, which the reader refuses
    // with error -1012.
    for (int i = 0; i < 700; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.csv", i);
        const std::string path = Path(name);
        const bool bad = i == 70 || i == 333 || i == 699;
        WriteFile(path, bad ? std::string("#V1.00.01\r\n") : bytes);
        if (!bad) {
            good.push_back(path);
        }
        args.push_back(path);
    }

    const RunResult csv = Run(args);
    EXPECT_EQ(csv.status, 1);
    // The errors come in argument order even though the files are read in slices.
    EXPECT_EQ(
        csv.err,
        Path("f070.csv") + ": Error No. [-1012] : 連続コメント行の上限値を超えました。\n" +
            Path("f333.csv") + ": Error No. [-1012] : 連続コメント行の上限値を超えました。\n" +
            Path("f699.csv") + ": Error No. [-1012] : 連続コメント行の上限値を超えました。\n");
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line); // header
    size_t record = 0;
    while (std::getline(lines, line)) {
        // Each good file gives two rows, so record / 2 indexes good. getline strips only the \n,
        // so each line keeps its \r and the last 8 characters are "902.213\r" or "721.771\r".
        ASSERT_LT(record / 2, good.size());
        EXPECT_EQ(line.substr(0, line.find(',')), good[record / 2]) << record;
        EXPECT_EQ(line.substr(line.size() - 8), record % 2 == 0 ? "902.213\r" : "721.771\r");
        ++record;
    }
    EXPECT_EQ(record, 2 * good.size());

    // The option goes right after export, before the files.
    args.insert(args.begin() + 1, "--format=json");
    const RunResult json = Run(args);
    EXPECT_EQ(json.status, 1);
    ASSERT_GT(json.out.size(), 10u);
    EXPECT_EQ(json.out.substr(0, 5), "[\n  {");
    EXPECT_EQ(json.out.substr(json.out.size() - 4), "}\n]\n");
    size_t objects = 0, separators = 0;
    // Each jump row is one object starting on its own line. The separators must number one fewer,
    // and no ",," or "[," may appear, so the skipped files leave no empty elements.
    for (size_t at = 0; (at = json.out.find("\n  {\"file\": ", at)) != std::string::npos; ++at) {
        ++objects;
    }
    for (size_t at = 0; (at = json.out.find("},\n  {", at)) != std::string::npos; ++at) {
        ++separators;
    }
    EXPECT_EQ(objects, 2 * good.size());
    EXPECT_EQ(separators, objects - 1);
    EXPECT_EQ(json.out.find(",,"), std::string::npos);
    EXPECT_EQ(json.out.find("[,"), std::string::npos);
}

} // namespace
} // namespace kivalo

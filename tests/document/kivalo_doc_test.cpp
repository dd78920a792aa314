// The document's start (settings file read, or new-file values), and its closing step (the
// question about unsaved results, the settings written back).
#include "document/kivalo_doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/text_cp932.h"
#include "support/app_test_support.h"
#include "support/fake_prompter.h"

namespace kivalo {
namespace {

using ::testing::ElementsAre;
using testing::FakePrompter;
using testing::FileExists;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PrivateConfigFolder;
using testing::ReadBytes;
using testing::WriteBytes;

// CP932 bytes of a UTF-8 text.
std::string Cp(const std::string& utf8) {
    // value() throws if the text has no CP932 form, so a bad literal stops the test instead of
    // yielding empty bytes.
    return Utf8ToCp932(utf8).value();
}

// A settings file from UTF-8 lines: version line first, CR LF line ends, CP932 bytes.
std::string IniBytes(std::initializer_list<std::string> lines) {
    // Only the line text is converted; the CR LF is appended as plain bytes. For example
    // {"#V1.00.01", "グラフ数:3"} gives "#V1.00.01\r\n" followed by the CP932 bytes of the second line
    // and "\r\n".
    std::string bytes;
    for (const std::string& line : lines)
        bytes += Cp(line) + "\r\n";
    return bytes;
}

// mkdir creates one level at a time, so the "Varnook" parent comes first; return values are
// ignored, so folders that already exist are accepted.
void MakeDataFolder(const PrivateConfigFolder& config) {
    ::mkdir((config.Path() + "/Varnook").c_str(), 0700);
    ::mkdir(config.DataFolder().c_str(), 0700);
}

// The C++ "\\" is one backslash, so the box shows the file as .\Kivalo.ini with number -1005.
const std::string kOpenFailedText =
    "読込みファイル\r\n(.\\Kivalo.ini)\r\nがオープンできません。[-1005]";
const std::string kUnsavedQuestion = "計測結果が保存されていません。終了しますか？";

// Starts in an empty private configuration folder, where the settings file cannot be opened.
TEST(KivaloDocStart, FirstStartShowsOneOpenErrorTakesNewFileValuesAndWritesOnlyAtClose) {
    PrivateConfigFolder config;
    FakePrompter prompter;
    CKivaloVkDoc doc(prompter);

    ASSERT_TRUE(doc.OnNewDocument());

    ASSERT_EQ(prompter.Requests.size(), 1u);
    EXPECT_EQ(prompter.Requests[0].text, kOpenFailedText);
    EXPECT_EQ(prompter.Requests[0].caption, "KivaloVk");
    EXPECT_EQ(prompter.Requests[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(prompter.Requests[0].icon, PromptIcon::Error);

    EXPECT_EQ(doc.GetTitle(), "Kivalo");
    EXPECT_EQ(doc.DataFolder, config.DataFolder());
    // stat returns 0 only when the path exists, and S_ISDIR then shows that it was made as a
    // folder.
    struct stat info {};
    ASSERT_EQ(::stat(config.DataFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_FALSE(FileExists(config.IniPath())) << "the settings file is created only at close";

    EXPECT_TRUE(doc.ResultsSaved);
    EXPECT_EQ(doc.Settings, NewFileSettings());

    // Closing right after start-up asks nothing and writes the file.
    ASSERT_TRUE(doc.SaveModified());
    // The count is still 1, so the close asked no question.
    EXPECT_EQ(prompter.Requests.size(), 1u);
    const std::string written = ReadBytes(config.IniPath());
    // rfind at position 0 returns 0 only when the file begins with the version line; a new file
    // gets #V1.00.01.
    EXPECT_EQ(written.rfind("#V1.00.01\r\n", 0), 0u);
    // Both lines in one substring prove that the baud rate is written directly after the port
    // number.
    EXPECT_THAT(written, HasSubstr(Cp("ポート番号:1\r\nボーレート:9600\r\n")));
    EXPECT_THAT(written, HasSubstr(Cp("グラフ数:3\r\n")));
    EXPECT_THAT(written, HasSubstr(Cp("グラフレンジ下6:-10\r\n")));
    EXPECT_THAT(written, HasSubstr(Cp("フォント名称:ＭＳ Ｐゴシック\r\n")));
    EXPECT_THAT(written, HasSubstr(Cp("フロー制御:0\r\n")));
}

// The subject name contains a colon, so reading it back unchanged shows that a value may hold the
// key separator.
TEST(KivaloDocStart, SecondStartReadsWhatTheFirstWrote) {
    PrivateConfigFolder config;
    {
        FakePrompter prompter;
        CKivaloVkDoc doc(prompter);
        ASSERT_TRUE(doc.OnNewDocument());
        doc.Settings.SubjectName = Cp("山田:太郎");
        doc.Settings.SubjectWeightKg = 62.5f;
        doc.Settings.JumpCount = 3;
        doc.Settings.GraphEnabled[1] = false;
        ASSERT_TRUE(doc.SaveModified());
    }
    FakePrompter prompter;
    CKivaloVkDoc doc(prompter);
    ASSERT_TRUE(doc.OnNewDocument());
    // The file now exists and reads cleanly, so the second start shows no box.
    EXPECT_TRUE(prompter.Requests.empty());
    MeasurementSettings expected = NewFileSettings();
    expected.SubjectName = Cp("山田:太郎");
    expected.SubjectWeightKg = 62.5f;
    expected.JumpCount = 3;
    expected.GraphEnabled[1] = false;
    EXPECT_EQ(doc.Settings, expected);
}

// The file carries a later version line, a "!" comment, a malformed port value, an unknown key,
// six graphs and several flags spelled in different ways.
TEST(KivaloDocStart, ReadsGraphsAndKeepsUnreadKeysOfAHandWrittenFile) {
    PrivateConfigFolder config;
    MakeDataFolder(config);
    WriteBytes(config.IniPath(),
               IniBytes({"#V1.00.07", "! a comment", "ポート番号:12abc", "未知のキー:そのまま",
                         "グラフ数:6", "グラフフラグ1:true", "グラフレンジタイプ1:1",
                         "グラフレンジ上1:0.8", "グラフレンジ下1:0.2", "グラフフラグ2:TRUE",
                         "グラフレンジタイプ2:3", "グラフレンジ上2:60", "グラフレンジ下2:20",
                         "グラフフラグ5:true", "自動リセットフラグ:1", "現在値表示フラグ:true"}));
    FakePrompter prompter;
    CKivaloVkDoc doc(prompter);
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_TRUE(prompter.Requests.empty());

    const MeasurementSettings& s = doc.Settings;
    // "12abc" is read as 12, taking only its leading digits.
    EXPECT_EQ(s.PortNumber, 12);
    // The file has no baud-rate key, so the field holds the absent marker.
    EXPECT_EQ(s.BaudRate, kAbsentU32);
    EXPECT_EQ(s.GraphCount, 3);
    EXPECT_TRUE(s.GraphEnabled[0]);
    EXPECT_FALSE(s.GraphEnabled[1]) << "only the bytes true count as true";
    EXPECT_FALSE(s.GraphEnabled[2]);
    // Graph 1 has range type 1, and its scale is ±1 even though the file gives 0.8 and 0.2; graph
    // 2 has type 3 and takes 60 and 20 as written.
    EXPECT_FLOAT_EQ(s.GraphScaleUpper[0], 1.0f); // auto-scaled
    EXPECT_FLOAT_EQ(s.GraphScaleLower[0], -1.0f);
    EXPECT_FLOAT_EQ(s.GraphScaleUpper[1], 60.0f); // manual
    EXPECT_FLOAT_EQ(s.GraphScaleLower[1], 20.0f);
    // Graph 3 has no keys in the file, so it keeps type 0 and a ±1 range.
    EXPECT_EQ(s.GraphRangeType[2], 0);
    EXPECT_FLOAT_EQ(s.GraphRangeUpper[2], 1.0f);
    EXPECT_FLOAT_EQ(s.GraphRangeLower[2], -1.0f);
    // The value "1" does not count as true, in line with the rule for graph flags.
    EXPECT_FALSE(s.AutoReset);
    EXPECT_TRUE(s.ShowCurrentValue);
    EXPECT_FALSE(s.ShowAllHeights) << "an absent display flag stays as it was";
    // None of these keys appear in the file, so the fields keep their absent marker or their
    // starting values.
    EXPECT_EQ(s.CaptureCount, kAbsentU8);
    EXPECT_EQ(s.EdgeMode[11], 1);
    EXPECT_EQ(s.AllHeightsFontPt, 25);
    EXPECT_EQ(s.CurrentValueFontPt, -1);
    EXPECT_TRUE(s.FontName.empty());

    // Saving: the refused settings (absent markers) keep the file's value and show one box
    // each; graphs 4 to 6 and the unknown key stay, the count becomes 3, the version stays.
    doc.Settings.PortNumber = 7;
    // Only the port number changes before the save.
    ASSERT_TRUE(doc.SaveModified());
    EXPECT_FALSE(prompter.Requests.empty());
    for (const PromptRequest& request : prompter.Requests) {
        EXPECT_EQ(request.icon, PromptIcon::Error);
        // Every box raised while saving is an error whose text starts with '['.
        EXPECT_EQ(request.text.rfind('[', 0), 0u) << request.text;
    }
    const std::string written = ReadBytes(config.IniPath());
    EXPECT_EQ(written.rfind("#V1.00.07\r\n", 0), 0u);
    // The new port value is written in its old place, the unknown key stays directly after it, and
    // the count line follows.
    EXPECT_THAT(written, HasSubstr(Cp("ポート番号:7\r\n未知のキー:そのまま\r\nグラフ数:3\r\n")));
    EXPECT_THAT(written, HasSubstr(Cp("グラフフラグ5:true\r\n")));
    // Comment lines are not carried over into the written file.
    EXPECT_THAT(written, Not(HasSubstr(Cp("a comment"))));
}

// A version line in another form, "#V1.0.1", makes the start fail.
TEST(KivaloDocStart, RefusedVersionLineEndsTheStartWithTheReadMessage) {
    PrivateConfigFolder config;
    MakeDataFolder(config);
    const std::string broken = IniBytes({"#V1.0.1", "ポート番号:3"});
    WriteBytes(config.IniPath(), broken);
    FakePrompter prompter;
    CKivaloVkDoc doc(prompter);

    EXPECT_FALSE(doc.OnNewDocument());
    ASSERT_EQ(prompter.Requests.size(), 1u);
    EXPECT_EQ(prompter.Requests[0].text,
              "ファイル\r\n(.\\Kivalo.ini)\r\nの読込みに失敗しました。[-1010]");
    EXPECT_EQ(prompter.Requests[0].icon, PromptIcon::Error);
    EXPECT_EQ(ReadBytes(config.IniPath()), broken) << "a refused file is left alone";
}

// With XDG_CONFIG_HOME unset and HOME pointed at the temporary folder, the data folder falls back
// to HOME/.config; HOME is restored before the checks run.
TEST(KivaloDocStart, WithoutAnyConfigurationFolderTheDataFolderHangsFromTheUserHome) {
    PrivateConfigFolder config;
    const QByteArray home = qgetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(config.Path()));
    FakePrompter prompter;
    CKivaloVkDoc doc(prompter);
    EXPECT_TRUE(doc.OnNewDocument());
    qputenv("HOME", home);
    EXPECT_EQ(doc.DataFolder, config.Path() + "/.config/Varnook/Kivalo/");
    // The path keeps the "./" between the folder and the file name, with no normalising.
    EXPECT_EQ(doc.IniFilePath(), config.Path() + "/.config/Varnook/Kivalo/./Kivalo.ini");
}

// The closing question in its cases: (ResultsSaved, capture times) -> asked?
struct CloseCase {
    const char* name;
    bool resultsSaved;
    size_t captureTimes;
    bool asks;
};

// gtest calls PrintTo to show a failing case, so the case is shown by its name.
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class KivaloDocClose : public ::testing::TestWithParam<CloseCase> {};

// Each case runs twice, answering No and then Yes, each time on a fresh folder and a fresh
// document.
TEST_P(KivaloDocClose, AsksExactlyWhenResultsWouldBeLostAndNoKeepsEverything) {
    const CloseCase& c = GetParam();
    for (const PromptResult answer : {PromptResult::No, PromptResult::Yes}) {
        PrivateConfigFolder config;
        FakePrompter prompter;
        CKivaloVkDoc doc(prompter);
        ASSERT_TRUE(doc.OnNewDocument());
        // The open error box from the first start is cleared, so only boxes from the close are
        // counted.
        prompter.Requests.clear();
        doc.ResultsSaved = c.resultsSaved;
        // Sets the requested number of capture times, each 1000.
        doc.Results.CaptureTimes.assign(c.captureTimes, 1000u);
        prompter.Answers.push_back(answer);

        const bool closes = doc.SaveModified();
        if (!c.asks) {
            EXPECT_TRUE(closes);
            EXPECT_TRUE(prompter.Requests.empty());
            EXPECT_TRUE(FileExists(config.IniPath()));
            // No question is asked here, so the Yes pass would only repeat the No pass.
            break; // the answer plays no part
        }
        ASSERT_EQ(prompter.Requests.size(), 1u);
        EXPECT_EQ(prompter.Requests[0].text, kUnsavedQuestion);
        EXPECT_EQ(prompter.Requests[0].buttons, PromptButtons::YesNo);
        EXPECT_EQ(prompter.Requests[0].icon, PromptIcon::None);
        // No keeps the document open and writes no settings file; Yes closes it and writes the
        // file.
        EXPECT_EQ(closes, answer == PromptResult::Yes);
        EXPECT_EQ(FileExists(config.IniPath()), answer == PromptResult::Yes);
        // The captured results are left untouched, whichever answer is given.
        EXPECT_EQ(doc.Results.CaptureTimes.size(), c.captureTimes);
    }
}

// Cases: saved with 0 or 2 times asks nothing; saved with 3 times asks; unsaved asks whether it
// has 30 times or none.
INSTANTIATE_TEST_SUITE_P(Cases, KivaloDocClose,
                         ::testing::Values(CloseCase{"RightAfterStart", true, 0, false},
                                           CloseCase{"SetInProgress", true, 3, true},
                                           CloseCase{"CompleteUnsavedSet", false, 30, true},
                                           CloseCase{"UnsavedTimeoutNoJump", false, 0, true},
                                           CloseCase{"UnfinishedFirstJump", true, 2, false}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             // gtest uses the returned name as the test suffix, so each name must
                             // contain only letters and digits.
                             return info.param.name;
                         });

// The first document writes the default file; the second sets a current-value font size of 3,
// which is refused when saving.
TEST(KivaloDocSave, RefusedFontSizeShowsOneBoxAndTheFileKeepsThePreviousSize) {
    PrivateConfigFolder config;
    FakePrompter prompter;
    {
        CKivaloVkDoc doc(prompter);
        ASSERT_TRUE(doc.OnNewDocument());
        ASSERT_TRUE(doc.SaveModified());
    }
    prompter.Requests.clear();
    CKivaloVkDoc doc(prompter);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.Settings.CurrentValueFontPt = 3;
    ASSERT_TRUE(doc.SaveModified());
    ASSERT_EQ(prompter.Requests.size(), 1u);
    EXPECT_EQ(prompter.Requests[0].text,
              "[-2042] - Error No. [-2042] : 現在値表示フォントポイントの書式が不正です。");
    EXPECT_EQ(prompter.Requests[0].icon, PromptIcon::Error);
    // The refused value is not written, so the file keeps the 25 it already held.
    EXPECT_THAT(ReadBytes(config.IniPath()), HasSubstr(Cp("現在値表示フォントポイント:25\r\n")));

    CKivaloVkDoc next(prompter);
    ASSERT_TRUE(next.OnNewDocument());
    EXPECT_EQ(next.Settings.CurrentValueFontPt, 25);
}

// A folder at the settings path makes both the read at start and the write at close fail.
TEST(KivaloDocSave, SettingsFileThatCannotBeWrittenIsReportedAndTheDocumentStillCloses) {
    PrivateConfigFolder config;
    MakeDataFolder(config);
    // A folder where the file should be: it can be neither read nor replaced.
    ASSERT_EQ(::mkdir(config.IniPath().c_str(), 0700), 0);
    FakePrompter prompter;
    CKivaloVkDoc doc(prompter);
    // Start still succeeds after the open error, going on with new-file values.
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_THAT(prompter.Texts(), ElementsAre(kOpenFailedText));
    prompter.Requests.clear();

    // The close still goes ahead after the write error, with one error box.
    EXPECT_TRUE(doc.SaveModified());
    ASSERT_EQ(prompter.Requests.size(), 1u);
    EXPECT_THAT(prompter.Requests[0].text, HasSubstr(".\\Kivalo.ini)\r\n"));
    // Either the open fails with -1006 or the write fails, so either message is accepted.
    EXPECT_THAT(prompter.Requests[0].text,
                ::testing::AnyOf(HasSubstr("がオープンできません。[-1006]"),
                                 HasSubstr("の書込みに失敗しました。[")));
    EXPECT_EQ(prompter.Requests[0].icon, PromptIcon::Error);
}

// Closes unsaved results with no capture times, then starts again in the same document object.
TEST(KivaloDocNew, NewDocumentAfterSaveReadsTheSettingsBackAndSetsTheTitleAgain) {
    PrivateConfigFolder config;
    FakePrompter prompter;
    CKivaloVkDoc doc(prompter);
    ASSERT_TRUE(doc.OnNewDocument());
    doc.Settings.TrialNumber = 9;
    doc.SetTitle("other.csv");
    doc.ResultsSaved = false;
    prompter.Requests.clear();

    ASSERT_TRUE(doc.SaveModified()); // Yes
    ASSERT_TRUE(doc.OnNewDocument());
    // The only box is the close question; the restart reads the file written at close without any
    // error.
    EXPECT_THAT(prompter.Texts(), ElementsAre(kUnsavedQuestion));
    EXPECT_EQ(doc.GetTitle(), "Kivalo");
    // The restart keeps the trial number written at close, resets the title to "Kivalo" and sets
    // ResultsSaved back to true.
    EXPECT_EQ(doc.Settings.TrialNumber, 9u);
    EXPECT_TRUE(doc.ResultsSaved);
}

} // namespace
} // namespace kivalo

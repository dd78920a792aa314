// Loading and saving results files through the commands, with the path as the file
// dialog would return it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "control/measurement_controller.h"
#include "control/results_transfer.h"
#include "control_fakes.h"
#include "files/drop_jump_result_io.h"

namespace kivalo::test {
namespace {

namespace fs = std::filesystem;
namespace t = results_text;

// Wires a controller over the scripted link, recording display and prompter, and a ResultsCommands
// over that controller and prompter, so the tests see exactly the document state the commands
// change: Settings, Results, GraphJumpCount and ResultsSaved. The members are declared before
// Controller because it holds references to them, and Commands comes last because it is built on
// Controller.
class ResultsCommands : public ::testing::Test {
protected:
    ResultsCommands()
        : Settings(NewFileSettings()), Controller({Settings, Results, GraphJumpCount, ResultsSaved},
                                                  Link, Display, Prompter, Sink, nullptr),
          Commands(Controller, Prompter) {
        // Each test gets its own folder, named from the process id and the test name, so separate
        // runs never share files; remove_all first clears whatever an earlier aborted run left
        // behind.
        Dir = fs::temp_directory_path() /
              ("kivalo-results-cmd-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Settings.SubjectName = "\x8e\x52\x93\x63"; // 山田
        Settings.SubjectWeightKg = 62.3f;
        Settings.JumpCount = 2;
        Controller.SetSleepFunction([](int) {});
        // Every test starts from the controller's prepared empty set, so the saved file's subject
        // number and the statistics begin from the same state.
        Controller.PrepareNewSet(false);
    }
    ~ResultsCommands() override { fs::remove_all(Dir); }

    // A measured, unsaved two-jump set.
    void MeasureTwoJumps() {
        // Capture times finer than a millisecond, so the round trip shows the rounding: 1000123 is
        // stored as 1000000 and 1700789 as 1701000. The statistics are computed into the
        // controller as a measurement would leave them, and ResultsSaved false makes saving
        // possible and makes a load ask first.
        Results.StartTime = {26, 12, 15, 10, 11, 12};
        Results.CaptureTimes = {1000123, 1200456, 1700789, 2000000, 2250000, 2750000};
        ErrorNumber error = 0;
        ASSERT_TRUE(CalcStatistics(Results.CaptureTimes, Results.SubjectWeightKg,
                                   Controller.SetStatistics(), error));
        ResultsSaved = false;
    }
    // Reads in binary so the CRLF line ends stay intact for the byte edits in the failing-load
    // cases.
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path Dir;
    MeasurementSettings Settings;
    CDropJumpResultIo Results;
    uint32_t GraphJumpCount = 0;
    bool ResultsSaved = true;
    ScriptedLink Link;
    RecordingDisplay Display;
    RecordingPrompter Prompter;
    NullSink Sink;
    CMeasurementController Controller;
    kivalo::ResultsCommands Commands; // the fixture has the class's name
};

// A ".csv" is added only when the path has no point anywhere, so a point in a folder name keeps
// the path as given, and an empty path becomes just ".csv". A file message is the prefix, the path
// in parentheses, the suffix and the error number in brackets, joined by CRLF.
TEST(ResultsPathRule, PointAnywhereKeepsThePath) {
    EXPECT_EQ(ApplyResultsPathRule("/data/trial1"), "/data/trial1.csv");
    EXPECT_EQ(ApplyResultsPathRule("/my.folder/trial1"), "/my.folder/trial1");
    EXPECT_EQ(ApplyResultsPathRule("/data/trial1.txt"), "/data/trial1.txt");
    EXPECT_EQ(ApplyResultsPathRule(""), ".csv");
    EXPECT_EQ(ComposeFileMessage(t::kLoadOpenPrefix, "/x", t::kLoadOpenSuffix, -1005),
              "読込みファイル\r\n(/x)\r\nがオープンできません。[-1005]");
}

TEST_F(ResultsCommands, SaveThenLoadGivesTheSameSetAtMillisecondResolution) {
    MeasureTwoJumps();
    EXPECT_TRUE(Commands.OnUpdateSaveResults());
    // The lambda stands in for the file dialog and returns the path without an extension, so the
    // path rule adds ".csv".
    ASSERT_TRUE(Commands.OnSaveResults([&] { return (Dir / "trial1").string(); }));
    EXPECT_TRUE(fs::exists(Dir / "trial1.csv"));
    EXPECT_TRUE(Prompter.Shown.empty());
    // After the save: an empty set, graphs cleared, nothing unsaved.
    EXPECT_TRUE(ResultsSaved);
    EXPECT_FALSE(Commands.OnUpdateSaveResults());
    EXPECT_TRUE(Results.CaptureTimes.empty());
    EXPECT_EQ(Controller.SetStatistics()[kFlightTime].Mean, 0.0);
    EXPECT_EQ(Display.Calls.back(), "inval");

    // Settings changed before loading: the load replaces the jump count and the subject number
    // with the file's values. The graph range types differ for graph 1, and the checks below show
    // that graph 1 keeps its upper scale.
    Settings.JumpCount = 10;
    Settings.SubjectNumber = 9;
    Settings.GraphRangeType = {1, 3, 1};
    Settings.GraphScaleUpper[1] = 60.0f;
    const float manualUpper = Settings.GraphScaleUpper[1];
    Display.Calls.clear();
    ASSERT_TRUE(Commands.OnLoadResults([&] { return (Dir / "trial1.csv").string(); }));
    EXPECT_TRUE(Prompter.Shown.empty()); // nothing unsaved: no question
    EXPECT_FALSE(ResultsSaved);
    EXPECT_EQ(Settings.JumpCount, 2u);
    EXPECT_EQ(GraphJumpCount, 2u);
    EXPECT_EQ(Settings.SubjectNumber, 1u);
    EXPECT_EQ(Settings.SubjectName, "\x8e\x52\x93\x63");
    EXPECT_FLOAT_EQ(Settings.SubjectWeightKg, 62.3f);
    EXPECT_EQ(Results.StartTime, (std::array<uint8_t, 6>{26, 12, 15, 10, 11, 12}));
    // Millisecond resolution in the file.
    EXPECT_EQ(Results.CaptureTimes,
              (std::vector<uint32_t>{1000000, 1200000, 1701000, 2000000, 2250000, 2750000}));
    std::array<MetricStats, kMetricCount> expected{};
    ErrorNumber error = 0;
    ASSERT_TRUE(CalcStatistics(Results.CaptureTimes, 62.3f, expected, error));
    EXPECT_EQ(Controller.SetStatistics(), expected);
    // Auto-scaled graphs take the set's range; the manual one keeps its scale.
    EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[0], 0.501f);
    EXPECT_FLOAT_EQ(Settings.GraphScaleLower[0], 0.5f);
    EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[2], static_cast<float>(expected[kPower].Maximum));
    EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[1], manualUpper);
    EXPECT_EQ(Display.Calls,
              (std::vector<std::string>{"rebuild", "cursors", "draw 1", "draw 2", "inval erase"}));
}

TEST_F(ResultsCommands, PathWithAPointInAFolderIsWrittenWithoutExtension) {
    fs::create_directories(Dir / "my.folder");
    MeasureTwoJumps();
    ASSERT_TRUE(Commands.SaveToPath((Dir / "my.folder" / "trial1").string()));
    EXPECT_TRUE(fs::exists(Dir / "my.folder" / "trial1"));
    EXPECT_FALSE(fs::exists(Dir / "my.folder" / "trial1.csv"));
}

// A cancelled save dialog (nullopt) keeps the set unsaved. With an unsaved set, a load asks first,
// and a No returns before the dialog lambda runs, which is why asked stays 0.
TEST_F(ResultsCommands, CancelledDialogsAndDeclinedQuestionChangeNothing) {
    MeasureTwoJumps();
    EXPECT_FALSE(Commands.OnSaveResults([] { return std::nullopt; }));
    EXPECT_FALSE(ResultsSaved);
    int asked = 0;
    Prompter.Answers = {PromptResult::No};
    EXPECT_FALSE(Commands.OnLoadResults([&] {
        ++asked;
        return std::optional<std::string>("/nonexistent");
    }));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{t::kLoadQuestion}));
    EXPECT_EQ(Prompter.Shown[0].buttons, PromptButtons::YesNo);
    EXPECT_EQ(Prompter.Shown[0].icon, PromptIcon::None);
    // Yes, then the dialog is cancelled: nothing changes either.
    Prompter.Answers = {PromptResult::Yes};
    EXPECT_FALSE(Commands.OnLoadResults([] { return std::nullopt; }));
    EXPECT_EQ(Results.CaptureTimes.size(), 6u);
    EXPECT_FALSE(ResultsSaved);
}

// The folder does not exist, so opening for writing fails. The message shows the path after the
// rule (with ".csv") and the open error the test expects, and the measured set stays unsaved.
TEST_F(ResultsCommands, SaveOpenFailureKeepsTheSetUnsaved) {
    MeasureTwoJumps();
    const std::string path = (Dir / "missing" / "trial1").string();
    EXPECT_FALSE(Commands.SaveToPath(path));
    ASSERT_EQ(Prompter.Shown.size(), 1u);
    EXPECT_EQ(Prompter.Shown[0].text,
              ComposeFileMessage(t::kSaveOpenPrefix, path + ".csv", t::kSaveOpenSuffix, -1006));
    EXPECT_EQ(Prompter.Shown[0].icon, PromptIcon::Error);
    EXPECT_FALSE(ResultsSaved);
    EXPECT_EQ(Results.CaptureTimes.size(), 6u);
}

// A load that fails part-way leaves the record, the settings, the statistics and the
// display exactly as they were.
TEST_F(ResultsCommands, FailingLoadsLeaveEverythingAsItWas) {
    MeasureTwoJumps();
    ASSERT_TRUE(Commands.SaveToPath((Dir / "good.csv").string()));
    const std::string good = Slurp(Dir / "good.csv");

    // A case with no edit writes no file, so it tests the open failure (opens false). The other
    // cases write an edited copy of the good file and fail while reading.
    struct Case {
        const char* name;
        std::function<std::string(std::string)> edit; // of the good file's text
        ErrorNumber expected;
        bool opens = true;
    };
    auto replaceLine = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string weightLabel =
        "\x94\xed\x8c\xb1\x8e\xd2\x91\xcc\x8f\x64(kg),"; // 被験者体重(kg),
    const Case cases[] = {
        {"weight 0",
         [&](std::string s) { return replaceLine(s, weightLabel + "62.300", weightLabel + "0"); },
         err::kResBadWeight},
        {"bad version line",
         [](std::string s) { return "garbage\r\n" + s.substr(s.find('\n') + 1); },
         err::kBadVersionFormat},
        {"ends early", [](std::string s) { return s.substr(0, s.size() / 2); }, 0},
        {"missing file", nullptr, err::kOpenReadFailed, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A measured set on screen, unsaved.
        MeasureTwoJumps();
        Settings.JumpCount = 7;
        Settings.SubjectNumber = 5;
        GraphJumpCount = 7;
        const MeasurementSettings settingsBefore = Settings;
        const auto timesBefore = Results.CaptureTimes;
        const auto startBefore = Results.StartTime;
        const auto statsBefore = Controller.SetStatistics();
        Display.Calls.clear();
        Prompter.Shown.clear();
        // The Yes answers the unsaved-set question so the dialog lambda runs. The two boxes
        // expected below are that question and then the error box.
        Prompter.Answers = {PromptResult::Yes};

        const fs::path file = Dir / ("bad" + std::to_string(n++) + ".csv");
        if (c.edit) {
            std::ofstream(file, std::ios::binary) << c.edit(good);
        }
        EXPECT_FALSE(Commands.OnLoadResults([&] { return file.string(); }));
        ASSERT_EQ(Prompter.Shown.size(), 2u);
        const std::string& box = Prompter.Shown[1].text;
        // Only the prefix tells an open failure from a read failure. The "ends early" case expects
        // 0, so no error number is checked for it.
        EXPECT_EQ(box.rfind(c.opens ? t::kLoadReadPrefix : t::kLoadOpenPrefix, 0), 0u) << box;
        if (c.expected != 0) {
            EXPECT_NE(box.find("[" + std::to_string(c.expected) + "]"), std::string::npos) << box;
        }
        EXPECT_EQ(Settings, settingsBefore);
        EXPECT_EQ(Results.CaptureTimes, timesBefore);
        EXPECT_EQ(Results.StartTime, startBefore);
        EXPECT_EQ(Results.SubjectNumber, 1);
        EXPECT_EQ(Controller.SetStatistics(), statsBefore);
        EXPECT_EQ(GraphJumpCount, 7u);
        EXPECT_FALSE(ResultsSaved);
        EXPECT_TRUE(Display.Calls.empty());
    }
}

} // namespace
} // namespace kivalo::test

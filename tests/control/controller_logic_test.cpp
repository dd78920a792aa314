// The controller's rules, with a scripted link: which replies are taken, what is sent,
// what the operator sees.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "control/measurement_controller.h"
#include "control_fakes.h"
#include "files/drop_jump_result_io.h"

namespace kivalo::test {
namespace {

LinkReply Capture(uint8_t user, uint32_t time) {
    return {3, 0, user, user, time};
}

class ControllerLogic : public ::testing::Test {
protected:
    ControllerLogic()
        : Settings(NewFileSettings()), Controller({Settings, Results, GraphJumpCount, ResultsSaved},
                                                  Link, Display, Prompter, Sink, &Dialog) {
        Settings.SubjectName = "a";
        Settings.SubjectWeightKg = 60.0f;
        Controller.SetSleepFunction([](int) {});
        Controller.SetClockFunction([this] { return Now; });
        Now.tm_year = 126;
        Now.tm_mon = 11;
        Now.tm_mday = 15;
        Now.tm_hour = 9;
        Now.tm_min = 30;
        Now.tm_sec = 5;
    }

    // Conditions dialog with OK, link opened, device configured.
    void Open() {
        Controller.OnConditionDialog();
        Link.Sent.clear();
        Display.Calls.clear();
        Display.Status.clear();
    }
    void Deliver(std::vector<LinkReply> replies, ErrorNumber parseError = 0) {
        Link.Next.Replies = std::move(replies);
        Link.Next.ParseError = parseError;
        Controller.OnDeviceReply();
    }
    void Jump(uint32_t landing, uint32_t takeOff, uint32_t reLanding) {
        Deliver({Capture(1, landing), Capture(2, takeOff), Capture(1, reLanding)});
    }

    MeasurementSettings Settings;
    CDropJumpResultIo Results;
    uint32_t GraphJumpCount = 0;
    bool ResultsSaved = true;
    ScriptedLink Link;
    RecordingDisplay Display;
    RecordingPrompter Prompter;
    NullSink Sink;
    ScriptedDialog Dialog;
    std::tm Now{};
    CMeasurementController Controller;
};

TEST_F(ControllerLogic, ConditionsDialogOpensAndConfiguresTheLink) {
    Dialog.Edit = [](MeasurementSettings& s) {
        s.JumpCount = 2;
        s.CaptureCount = 5; // not a dialog field: must not come back
        s.PortNumber = 81;
        s.BaudRate = 256000;
    };
    Controller.OnConditionDialog();
    EXPECT_EQ(Settings.JumpCount, 2u);
    EXPECT_EQ(Settings.CaptureCount, 3);
    EXPECT_EQ(Settings.PortNumber, 81);
    EXPECT_EQ(Link.Events, (std::vector<std::string>{"open", "start"}));
    EXPECT_EQ(Link.Sent, (std::vector<std::string>{"EDGE,  1,  1", "EDGE,  2,  1", "EDGE,  3,  1",
                                                   "MEAS,  2", "PREP"}));
    EXPECT_TRUE(Controller.PortOpen());
    EXPECT_EQ(Controller.MeasureState(), kStatePrepared);
    EXPECT_EQ(GraphJumpCount, 2u);
    EXPECT_TRUE(ResultsSaved);

    // Reopening first stops the thread and closes the port.
    Link.Events.clear();
    Dialog.Ok = false;
    Controller.OnConditionDialog();
    EXPECT_EQ(Link.Events, (std::vector<std::string>{"stop", "close", "open", "start"}));
}

TEST_F(ControllerLogic, ConditionsDialogFailuresAreReported) {
    Link.OpenResult = err::kPortNotOpen;
    Controller.OnConditionDialog();
    EXPECT_FALSE(Controller.PortOpen());
    EXPECT_EQ(Controller.MeasureState(), kStateLinkClosed);
    EXPECT_TRUE(Link.Sent.empty());
    ASSERT_EQ(Prompter.Shown.size(), 1u);
    EXPECT_EQ(Prompter.Shown[0].text, ControllerErrorMessage(err::kPortNotOpen));
    EXPECT_EQ(Prompter.Shown[0].caption, "KivaloVk");

    Prompter.Shown.clear();
    Link.OpenResult = 0;
    Link.StartResult = false;
    Controller.OnConditionDialog();
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextThreadStartFailed}));
    EXPECT_EQ(Link.Sent.size(), 5u); // the commands are still sent
    EXPECT_EQ(Controller.MeasureState(), kStatePrepared);
}

TEST_F(ControllerLogic, TwoJumpSetToCompletionThenOverwriteQuestion) {
    Settings.JumpCount = 2;
    Open();
    EXPECT_EQ(GraphJumpCount, 2u);

    EXPECT_TRUE(Controller.OnKeyDown(kKeyEnter));
    EXPECT_EQ(Link.Sent, (std::vector<std::string>{"PREP", "STAR"}));
    EXPECT_EQ(Controller.MeasureState(), kStateArmed);
    EXPECT_EQ(Results.StartTime, (std::array<uint8_t, 6>{26, 12, 15, 9, 30, 5}));

    Jump(1000000, 1200000, 1700000);
    EXPECT_EQ(Controller.MeasureState(), kStatePrepared);
    EXPECT_EQ(Link.Sent.back(), "PREP");
    EXPECT_EQ(Display.Status.back(), "Reply[3], User[1], Capture[1], Time[1700000]");
    EXPECT_TRUE(ResultsSaved);
    EXPECT_DOUBLE_EQ(Controller.SetStatistics()[kFlightTime].Mean, 0.5);

    Controller.OnKeyDown(kKeyF12);
    Jump(2000000, 2250000, 2750000);
    EXPECT_EQ(Results.CaptureTimes.size(), 6u);
    EXPECT_FALSE(ResultsSaved);
    EXPECT_DOUBLE_EQ(Controller.SetStatistics()[kContactTime].Mean, 0.225);
    EXPECT_DOUBLE_EQ(Controller.SetStatistics()[kContactTime].StandardDeviation, 0.025);
    EXPECT_TRUE(Prompter.Shown.empty());

    // Enter asks; No changes nothing.
    Link.Sent.clear();
    Prompter.Answers = {PromptResult::No};
    Controller.OnKeyDown(kKeyEnter);
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextOverwriteQuestion}));
    EXPECT_EQ(Prompter.Shown[0].buttons, PromptButtons::YesNo);
    EXPECT_TRUE(Link.Sent.empty());
    EXPECT_EQ(Results.CaptureTimes.size(), 6u);

    // Yes begins an empty set with a new start time, graphs cleared.
    Now.tm_min = 45;
    Prompter.Answers = {PromptResult::Yes};
    Display.Calls.clear();
    Controller.OnKeyDown(kKeyEnter);
    EXPECT_TRUE(ResultsSaved);
    EXPECT_TRUE(Results.CaptureTimes.empty());
    EXPECT_EQ(Results.StartTime[4], 45);
    EXPECT_EQ(Controller.SetStatistics()[kFlightTime].Mean, 0.0);
    EXPECT_EQ(Display.Calls, (std::vector<std::string>{"reset", "clear 1", "clear 2", "clear 3",
                                                       "cursors", "inval"}));
    EXPECT_EQ(Controller.MeasureState(), kStateArmed);
}

TEST_F(ControllerLogic, IgnoredCapturesAreNotAppendedNorLogged) {
    Open();
    // Prepared (no Enter yet): every capture is ignored.
    Deliver({Capture(1, 10), Capture(2, 20)});
    EXPECT_TRUE(Results.CaptureTimes.empty());
    EXPECT_TRUE(Display.Status.empty());

    Controller.OnMeasureCommand(kCmdNextMeasure);
    // Take-off without a landing, then a landing, then a second landing in a row.
    Deliver({Capture(2, 5), Capture(1, 100), Capture(1, 150)});
    EXPECT_EQ(Results.CaptureTimes, (std::vector<uint32_t>{100}));
    EXPECT_EQ(Display.Status,
              (std::vector<std::string>{"Reply[3], User[1], Capture[1], Time[100]"}));
    EXPECT_TRUE(Controller.InContact());
    EXPECT_EQ(Controller.MeasureState(), kStateJumping);

    // After the jump completes, the rest of the batch is ignored (prepared again).
    Deliver({Capture(2, 200), Capture(1, 300), Capture(1, 400), Capture(2, 500)});
    EXPECT_EQ(Results.CaptureTimes, (std::vector<uint32_t>{100, 200, 300}));
    EXPECT_EQ(Display.Status.size(), 3u);

    // Another edge kind is logged and appends nothing.
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Deliver({Capture(7, 900)});
    EXPECT_EQ(Results.CaptureTimes.size(), 3u);
    EXPECT_EQ(Display.Status.back(), "Reply[3], User[7], Capture[7], Time[900]");
}

TEST_F(ControllerLogic, CompletedSetIgnoresFurtherCapturesOfTheSameBatch) {
    Settings.JumpCount = 1;
    Open();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Deliver({Capture(1, 1), Capture(2, 2), Capture(1, 3)});
    EXPECT_FALSE(ResultsSaved);
    EXPECT_EQ(Results.CaptureTimes.size(), 3u);
}

TEST_F(ControllerLogic, EnterDuringAJumpDropsItsValuesAndArmsAgain) {
    Open();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Jump(0, 200000, 700000);
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Deliver({Capture(1, 1000000), Capture(2, 1200000)});
    ASSERT_EQ(Results.CaptureTimes.size(), 5u);
    const auto start = Results.StartTime;
    Link.Sent.clear();
    Now.tm_sec = 40;
    Controller.OnKeyDown(kKeyEnter);
    EXPECT_EQ(Results.CaptureTimes.size(), 3u);
    EXPECT_EQ(Results.StartTime, start); // not empty: no new stamp
    EXPECT_EQ(Link.Sent, (std::vector<std::string>{"PREP", "STAR"}));
    EXPECT_EQ(Controller.MeasureState(), kStateArmed);
    EXPECT_FALSE(Controller.InContact());
}

TEST_F(ControllerLogic, RedoRemovesTheUnfinishedOrTheLastJump) {
    Open();
    for (uint32_t j = 0; j < 3; ++j) {
        Controller.OnMeasureCommand(kCmdNextMeasure);
        Jump(j * 1000000, j * 1000000 + 200000, j * 1000000 + 700000);
    }
    const auto stats = Controller.SetStatistics();
    Display.Calls.clear();
    EXPECT_TRUE(Controller.OnKeyDown(kKeySpace));
    EXPECT_EQ(Results.CaptureTimes.size(), 6u);
    // No recomputation, no redraw.
    EXPECT_EQ(Controller.SetStatistics(), stats);
    EXPECT_EQ(Display.Calls, (std::vector<std::string>{"inval"}));

    Deliver({Capture(1, 5000000)});
    Controller.OnKeyDown(kKeyF1);
    EXPECT_EQ(Results.CaptureTimes.size(), 6u);
    EXPECT_EQ(Controller.MeasureState(), kStateArmed);

    // Redo with nothing recorded only arms.
    Results.CaptureTimes.clear();
    Controller.OnMeasureCommand(kCmdRedo);
    EXPECT_TRUE(Results.CaptureTimes.empty());
    EXPECT_FALSE(Controller.OnKeyDown('A'));
}

TEST_F(ControllerLogic, TimeoutsBelowTheCaptureCountOnly) {
    Open();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Deliver({Capture(1, 100)});
    Link.Sent.clear();
    // "TOUT,  3" with three captures: ignored without a log line.
    Deliver({{6, 0, 3, 0, 0}});
    EXPECT_TRUE(Prompter.Shown.empty());
    EXPECT_EQ(Display.Status.size(), 1u);
    EXPECT_EQ(Controller.MeasureState(), kStateJumping);
    // "TOUT,  2": a time-out; the unfinished jump stays.
    Deliver({{6, 0, 2, 0, 0}});
    EXPECT_EQ(Display.Status.back(), "Reply[6], Timeout[2]");
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextTimeout}));
    EXPECT_EQ(Link.Sent, (std::vector<std::string>{"PREP"}));
    EXPECT_EQ(Controller.MeasureState(), kStatePrepared);
    EXPECT_FALSE(ResultsSaved);
    EXPECT_EQ(Results.CaptureTimes.size(), 1u);
    // Plain "TOUT".
    Deliver({{5, 0, 0, 0, 0}});
    EXPECT_EQ(Display.Status.back(), "Reply[5], Timeout");
    EXPECT_EQ(Prompter.Shown.size(), 2u);
}

TEST_F(ControllerLogic, LogLinesOfEveryKind) {
    Open();
    Deliver({{1, 1, 0, 0, 0},
             {1, 0, 0, 0, 0},
             {2, 0, 1, 2, 0},
             {4, 0, 0, 0, 0},
             {0, 0, 0, 0, 0},
             {7, 0, 9, 0, 0}});
    EXPECT_EQ(Display.Status, (std::vector<std::string>{
                                  "Reply[1], OK", "Reply[1], NG", "Reply[2], User[1], Capture[2]",
                                  "Reply[4], OverFlow", "Reply[0]", "Reply[7]"}));
    // A line that does not parse ends the batch with its error text; an empty list has its own.
    Deliver({{1, 1, 0, 0, 0}}, err::kWrongReplyFormat);
    EXPECT_EQ(Display.Status.back(), "Error No. [200001] : Wrong reply format.");
    Link.Next.Empty = true;
    Controller.OnDeviceReply();
    EXPECT_EQ(Display.Status.back(), kTextEmptyReplyList);
    EXPECT_EQ(std::count(Link.Events.begin(), Link.Events.end(), "release"), 3);
}

// A ready message whose replies were already taken (during a pause of the opening, or
// between armings) finds the event thread reading again: the controller walks nothing,
// logs nothing and releases nothing, so it never touches the list the thread fills.
TEST_F(ControllerLogic, AReadyMessageForRepliesAlreadyTakenIsIgnored) {
    Open();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Link.Events.clear();
    Link.Next.Stale = true;
    Link.Next.Replies = {Capture(1, 100)}; // what the thread is appending meanwhile
    Controller.OnDeviceReply();
    EXPECT_TRUE(Link.Events.empty()); // not released
    EXPECT_TRUE(Display.Status.empty());
    EXPECT_TRUE(Results.CaptureTimes.empty());
    EXPECT_EQ(Controller.MeasureState(), kStateArmed);
    // The next real batch is handled as usual.
    Deliver({Capture(1, 100)});
    EXPECT_EQ(Link.Events, std::vector<std::string>{"release"});
    EXPECT_EQ(Results.CaptureTimes, std::vector<uint32_t>{100});
}

TEST_F(ControllerLogic, LinkFailureClosesAndNeverReopens) {
    Open();
    Link.Events.clear();
    Controller.OnDeviceFailure();
    EXPECT_EQ(Link.Events, (std::vector<std::string>{"stop", "close"}));
    EXPECT_FALSE(Controller.PortOpen());
    EXPECT_EQ(Controller.MeasureState(), kStateLinkClosed);
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextLinkFailure}));
    EXPECT_TRUE(ResultsSaved); // no jump to keep
    // Shutdown has nothing left to close.
    Link.Events.clear();
    Controller.PostNcDestroy();
    EXPECT_TRUE(Link.Events.empty());
}

// A set holding jumps when the link fails is kept, unsaved (savable, asked about), and
// once the link is open again the next arming goes on with it.
TEST_F(ControllerLogic, LinkFailureKeepsMeasuredJumpsUnsavedAndResumable) {
    Settings.JumpCount = 3;
    Open();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Jump(0, 200000, 700000);
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Deliver({Capture(1, 1000000)}); // an unfinished second jump
    ASSERT_TRUE(ResultsSaved);
    Controller.OnDeviceFailure();
    EXPECT_FALSE(ResultsSaved);
    EXPECT_TRUE(Controller.SetResumable());
    EXPECT_EQ(Results.CaptureTimes.size(), 4u);

    // The link reopened: the conditions OK asks; No keeps the set.
    Prompter.Shown.clear();
    Prompter.Answers = {PromptResult::No};
    Controller.OnConditionDialog();
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextOverwriteQuestion}));
    EXPECT_EQ(Results.CaptureTimes.size(), 4u);
    // Enter goes on with the set (no question): the unfinished jump is dropped.
    Prompter.Shown.clear();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    EXPECT_TRUE(Prompter.Shown.empty());
    EXPECT_EQ(Controller.MeasureState(), kStateArmed);
    Jump(2000000, 2250000, 2750000);
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Jump(4000000, 4250000, 4750000);
    EXPECT_EQ(Results.CaptureTimes.size(), 9u);
    EXPECT_FALSE(Controller.SetResumable());
    // The complete set: Enter asks as designed.
    Controller.OnMeasureCommand(kCmdNextMeasure);
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextOverwriteQuestion}));

    // A failure with no complete jump leaves the flag alone.
    Prompter.Answers = {PromptResult::Yes};
    Controller.OnMeasureCommand(kCmdNextMeasure);
    ASSERT_TRUE(ResultsSaved);
    Deliver({Capture(1, 9000000)});
    Controller.OnDeviceFailure();
    EXPECT_TRUE(ResultsSaved);
    EXPECT_FALSE(Controller.SetResumable());
}

// A complete set whose link fails stays as it was: unsaved, and Enter asks.
TEST_F(ControllerLogic, LinkFailureAfterACompleteSetKeepsItsQuestion) {
    Settings.JumpCount = 1;
    Open();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Jump(0, 200000, 700000);
    ASSERT_FALSE(ResultsSaved);
    Controller.OnDeviceFailure();
    EXPECT_FALSE(ResultsSaved);
    EXPECT_FALSE(Controller.SetResumable());
}

// The conditions dialog against every kind of set: OK asks before a set with jumps is
// overwritten; No keeps it with the changes that need no new set; Cancel changes nothing.
TEST_F(ControllerLogic, ConditionsDialogNeverDiscardsASetWithoutAsking) {
    enum class Held { Nothing, CompleteUnsaved, InProgress, EmptyUnsaved };
    struct Row {
        Held held;
        bool ok;
        PromptResult answer;
        bool asks;
        bool keepsSet;
        bool savedAfter;
    };
    const Row rows[] = {
        {Held::Nothing, true, PromptResult::Yes, false, false, true},
        {Held::Nothing, false, PromptResult::Yes, false, true, true},
        {Held::CompleteUnsaved, true, PromptResult::Yes, true, false, true},
        {Held::CompleteUnsaved, true, PromptResult::No, true, true, false},
        {Held::CompleteUnsaved, false, PromptResult::Yes, false, true, false},
        {Held::CompleteUnsaved, false, PromptResult::No, false, true, false},
        {Held::InProgress, true, PromptResult::Yes, true, false, true},
        {Held::InProgress, true, PromptResult::No, true, true, true},
        {Held::InProgress, false, PromptResult::No, false, true, true},
        // A time-out before the first jump: nothing to keep; the new set is not unsaved,
        // so the save command cannot write an empty set.
        {Held::EmptyUnsaved, true, PromptResult::Yes, false, false, true},
        {Held::EmptyUnsaved, false, PromptResult::Yes, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "held " << static_cast<int>(row.held) << " ok " << row.ok << " yes "
                     << (row.answer == PromptResult::Yes));
        Settings = NewFileSettings();
        Settings.SubjectName = "a";
        Settings.SubjectWeightKg = 60.0f;
        Settings.JumpCount = 2;
        Dialog.Ok = true;
        Dialog.Edit = nullptr;
        Open();
        Results.CaptureTimes.clear();
        ResultsSaved = true;
        if (row.held != Held::Nothing) {
            Controller.OnMeasureCommand(kCmdNextMeasure);
        }
        if (row.held == Held::CompleteUnsaved || row.held == Held::InProgress) {
            Jump(0, 200000, 700000);
        }
        if (row.held == Held::CompleteUnsaved) {
            Controller.OnMeasureCommand(kCmdNextMeasure);
            Jump(1000000, 1250000, 1750000);
        }
        if (row.held == Held::EmptyUnsaved) {
            Deliver({{5, 0, 0, 0, 0}});
        }
        const std::vector<uint32_t> before = Results.CaptureTimes;
        const bool savedBefore = ResultsSaved;
        const uint8_t portBefore = Settings.PortNumber;
        Prompter.Shown.clear();

        Dialog.Ok = row.ok;
        Dialog.Edit = [](MeasurementSettings& s) {
            s.SubjectName = "b";
            s.SubjectWeightKg = 70.0f;
            s.JumpCount = 5;
            s.GraphEnabled[1] = false;
            s.ShowStatistics = false;
            s.PortNumber = 82;
        };
        Prompter.Answers = {row.answer};
        Controller.OnConditionDialog();

        EXPECT_EQ(Prompter.Texts(), row.asks ? std::vector<std::string>{kTextOverwriteQuestion}
                                             : std::vector<std::string>{});
        if (row.keepsSet) {
            EXPECT_EQ(Results.CaptureTimes, before);
        } else {
            EXPECT_TRUE(Results.CaptureTimes.empty());
        }
        EXPECT_EQ(ResultsSaved, row.keepsSet ? savedBefore : true);
        EXPECT_EQ(ResultsSaved, row.savedAfter);
        // The set's own fields change only with a new set; the others with every OK.
        const bool newSet = row.ok && !row.keepsSet;
        EXPECT_EQ(Settings.SubjectName, newSet ? "b" : "a");
        EXPECT_EQ(Settings.SubjectWeightKg, newSet ? 70.0f : 60.0f);
        EXPECT_EQ(Settings.JumpCount, newSet ? 5u : 2u);
        EXPECT_EQ(Results.SubjectName, newSet ? "b" : "a");
        EXPECT_EQ(Settings.GraphEnabled[1], !row.ok);
        EXPECT_EQ(Settings.ShowStatistics, !row.ok);
        EXPECT_EQ(Settings.PortNumber, row.ok ? 82 : portBefore);
        EXPECT_TRUE(Controller.PortOpen());
    }
}

// Every field the dialog edits comes back from its copy; the others never do.
TEST(CopyDialogFields, EveryDialogFieldAndNothingElse) {
    MeasurementSettings from;
    from.PortNumber = 17;
    from.BaudRate = 256000;
    from.Parity = 1;
    from.StopBits = 2;
    from.DataBits = 7;
    from.SubjectNumber = 12;
    from.SubjectName = "\xed\x40";
    from.SubjectWeightKg = 61.5f;
    from.TrialNumber = 3;
    from.JumpCount = 4;
    from.BoxHeightCm = 40;
    from.AutoReset = true;
    from.UnloadCancelMs = 250;
    from.GraphCount = 2;
    from.GraphEnabled = {true, false, true};
    from.GraphRangeType = {1, 3, 2};
    from.GraphRangeUpper = {2.0f, 60.0f, 900.0f};
    from.GraphRangeLower = {0.1f, 20.0f, 100.0f};
    from.ShowCurrentValue = true;
    from.CurrentValueFontPt = 30;
    from.ShowAllHeights = true;
    from.AllHeightsFontPt = 25;
    from.ShowStatistics = true;
    from.StatisticsFontPt = 14;
    // Not the dialog's: these stay as they are in the settings.
    from.CaptureCount = 9;
    from.EdgeMode.fill(2);
    from.GraphScaleUpper = {5.0f, 5.0f, 5.0f};
    from.GraphScaleLower = {-5.0f, -5.0f, -5.0f};
    from.FontName = "x";

    MeasurementSettings to = NewFileSettings();
    const MeasurementSettings original = to;
    CopyDialogFields(from, to);
    MeasurementSettings expected = from;
    expected.CaptureCount = original.CaptureCount;
    expected.EdgeMode = original.EdgeMode;
    expected.GraphScaleUpper = original.GraphScaleUpper;
    expected.GraphScaleLower = original.GraphScaleLower;
    expected.FontName = original.FontName;
    EXPECT_EQ(to, expected);

    // Keeping the set: its six fields stay too.
    MeasurementSettings kept = original;
    CopyDialogFieldsKeepingSet(from, kept);
    expected.SubjectNumber = original.SubjectNumber;
    expected.SubjectName = original.SubjectName;
    expected.SubjectWeightKg = original.SubjectWeightKg;
    expected.TrialNumber = original.TrialNumber;
    expected.JumpCount = original.JumpCount;
    expected.BoxHeightCm = original.BoxHeightCm;
    EXPECT_EQ(kept, expected);
}

// The graph scales after the dialog, OK or Cancel, by range type; an auto-scaled graph of a
// set with jumps is fitted exactly to its values (forced), not only widened.
TEST_F(ControllerLogic, GraphScalesAfterTheConditionsDialog) {
    struct Row {
        bool ok;
        bool withJumps;
    };
    for (const Row row : {Row{true, false}, Row{false, false}, Row{true, true}, Row{false, true}}) {
        SCOPED_TRACE(::testing::Message() << "ok " << row.ok << " jumps " << row.withJumps);
        Settings = NewFileSettings();
        Settings.SubjectName = "a";
        Settings.SubjectWeightKg = 60.0f;
        Settings.GraphCount = 3;
        Settings.GraphRangeType = {1, 3, 2};
        Settings.GraphRangeUpper = {2.0f, 60.0f, 900.0f};
        Settings.GraphRangeLower = {0.25f, 20.0f, 100.0f};
        Dialog.Ok = true;
        Dialog.Edit = nullptr;
        Open();
        Results.CaptureTimes.clear();
        ResultsSaved = true;
        if (row.withJumps) {
            Controller.OnMeasureCommand(kCmdNextMeasure);
            Jump(0, 200000, 700000); // flight 0.5 s
            Controller.OnMeasureCommand(kCmdNextMeasure);
            Jump(1000000, 1200000, 1650000); // flight 0.45 s
        }
        // Scales far off, as a widened range or another set would leave them.
        Settings.GraphScaleUpper = {9.0f, 9.0f, 9.0f};
        Settings.GraphScaleLower = {-9.0f, -9.0f, -9.0f};
        Dialog.Ok = row.ok;
        Dialog.Edit = [](MeasurementSettings& s) {
            s.GraphRangeUpper[1] = 70.0f; // the manual height range, edited
        };
        Prompter.Answers = {PromptResult::No}; // keep a set with jumps
        Controller.OnConditionDialog();

        if (row.withJumps) {
            EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[0], 0.5f);
            EXPECT_FLOAT_EQ(Settings.GraphScaleLower[0], 0.45f);
        } else {
            EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[0], 1.0f);
            EXPECT_FLOAT_EQ(Settings.GraphScaleLower[0], -1.0f);
        }
        EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[1], row.ok ? 70.0f : 60.0f);
        EXPECT_FLOAT_EQ(Settings.GraphScaleLower[1], 20.0f);
        EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[2], 1.0f);
        EXPECT_FLOAT_EQ(Settings.GraphScaleLower[2], 0.0f);
    }
    // A range type outside 1 to 3 leaves its scale; graphs beyond GraphCount are untouched.
    Settings.GraphCount = 2;
    Settings.GraphRangeType = {0, 4, 1};
    Settings.GraphScaleUpper = {9.0f, 8.0f, 7.0f};
    Settings.GraphScaleLower = {-9.0f, -8.0f, -7.0f};
    Dialog.Ok = false;
    Controller.OnConditionDialog();
    EXPECT_EQ(Settings.GraphScaleUpper, (std::array<float, 3>{9.0f, 8.0f, 7.0f}));
    EXPECT_EQ(Settings.GraphScaleLower, (std::array<float, 3>{-9.0f, -8.0f, -7.0f}));
}

TEST_F(ControllerLogic, EnterWithTheLinkClosedReportsTheFailedWrites) {
    Link.SendResult = err::kPortNotOpen;
    Controller.OnKeyDown(kKeyEnter);
    const std::string message = ControllerErrorMessage(err::kPortNotOpen);
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{message, message}));
    EXPECT_EQ(Link.Sent, (std::vector<std::string>{"PREP", "STAR"}));
}

TEST_F(ControllerLogic, AutoScaledFlightGraphWidensAndNeverShrinks) {
    Settings.GraphRangeType = {1, 3, 3};
    Open();
    Controller.OnMeasureCommand(kCmdNextMeasure);
    Jump(0, 200000, 700000); // flight 0.5 s
    EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[0], 0.5f);
    EXPECT_FLOAT_EQ(Settings.GraphScaleLower[0], 0.5f);
    // Exact set: a redraw of every jump.
    EXPECT_NE(std::find(Display.Calls.begin(), Display.Calls.end(), "rebuild"),
              Display.Calls.end());

    Controller.OnMeasureCommand(kCmdNextMeasure);
    Jump(1000000, 1200000, 1650000); // flight 0.45 s
    EXPECT_FLOAT_EQ(Settings.GraphScaleUpper[0], 0.5f);
    EXPECT_FLOAT_EQ(Settings.GraphScaleLower[0], 0.45f);

    Controller.OnMeasureCommand(kCmdRedo);
    Display.Calls.clear();
    Jump(2000000, 2200000, 2680000); // flight 0.48 s: inside the range, only drawn
    EXPECT_FLOAT_EQ(Settings.GraphScaleLower[0], 0.45f);
    EXPECT_EQ(std::count(Display.Calls.begin(), Display.Calls.end(), "draw 2"), 1);
    EXPECT_EQ(std::count(Display.Calls.begin(), Display.Calls.end(), "rebuild"), 0);
}

TEST_F(ControllerLogic, MoreJumpsThanPlannedRaiseTheGraphJumpCount) {
    Settings.GraphRangeType = {3, 3, 3};
    GraphJumpCount = 1;
    Results.CaptureTimes = {0, 1, 2, 10, 11, 12, 20};
    EXPECT_TRUE(Controller.UpdateGraphRanges(false));
    EXPECT_EQ(GraphJumpCount, 2u);
    EXPECT_FALSE(Controller.UpdateGraphRanges(false));
}

TEST_F(ControllerLogic, MenuEnablingTable) {
    struct Row {
        int32_t state;
        MeasureCommandState expected;
    };
    const Row rows[] = {{0, {true, false, false}},  {1, {true, true, true}},
                        {2, {false, true, true}},   {3, {true, true, true}},
                        {4, {false, false, false}}, {-1, {false, false, false}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(CMeasurementController::CommandStateFor(row.state), row.expected);
    }
    EXPECT_EQ(Controller.OnUpdateMeasureCommand(), (MeasureCommandState{true, false, false}));
}

TEST_F(ControllerLogic, NewSetReportsInvalidSettingsAndGoesOn) {
    Settings.SubjectNumber = 0;
    Settings.SubjectWeightKg = -1.0f;
    Settings.TrialNumber = 0;
    Settings.JumpCount = 0;
    Settings.BoxHeightCm = 33;
    Controller.PrepareNewSet(false);
    EXPECT_EQ(Prompter.Texts(),
              (std::vector<std::string>{ControllerErrorMessage(err::kResBadSubjectNumber),
                                        ControllerErrorMessage(err::kResBadWeight),
                                        ControllerErrorMessage(err::kResBadTrialNumber),
                                        ControllerErrorMessage(err::kResReserveFailed)}));
    EXPECT_EQ(Results.BoxHeightCm, 33);
    EXPECT_EQ(Prompter.Shown[0].text, "Error No. [-2103] : 被験者番号が不正です。");

    // A jump count of 4294967295 (settings file without the key) neither ends nor hangs.
    Prompter.Shown.clear();
    Settings = NewFileSettings();
    Settings.JumpCount = 4294967295u;
    Controller.PrepareNewSet(false);
    EXPECT_EQ(GraphJumpCount, 4294967295u);
}

TEST_F(ControllerLogic, StartTimeKeptWhenTheClockGivesAnImpossibleDate) {
    Results.StartTime = {1, 2, 3, 4, 5, 6};
    Now.tm_mon = 12; // month 13
    Controller.StampStartTime();
    EXPECT_EQ(Results.StartTime, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
}

} // namespace
} // namespace kivalo::test

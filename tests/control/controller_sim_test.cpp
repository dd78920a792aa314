// The controller over a real pseudo-terminal, played by the device simulator: the link
// opened after the conditions step, the event thread's messages pumped through a queue.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/measurement_controller.h"
#include "control/queued_message_sink.h"
#include "control/tallux_measure_link.h"
#include "control_fakes.h"
#include "device/port_discovery.h"
#include "files/drop_jump_result_io.h"
#include "platform/port_list.h"
#include "sim/tallux_sim.h"

namespace kivalo::test {
namespace {

using namespace std::chrono_literals;

class ControllerOverSim : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimOptions options;
        options.Pacing = false;
        options.RealtimeJumps = false;
        Sim = std::make_unique<sim::TalluxSim>(options);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Settings = NewFileSettings();
        Settings.SubjectName = "a";
        Settings.JumpCount = 2;
        // The conditions dialog finds the simulated device like a connected one.
        Ports.AddSimulatedDevicePort(Sim->PortPath());
        Dialog.Edit = [this](MeasurementSettings& copy) {
            ASSERT_TRUE(FindDevicePort(copy, Link.Device(), Ports, DiscoveryTiming{20ms}));
        };
        Controller = std::make_unique<CMeasurementController>(
            MeasureDocumentRefs{Settings, Results, GraphJumpCount, ResultsSaved}, Link, Display,
            Prompter, Sink, &Dialog);
    }
    void TearDown() override {
        Controller.reset();
        Sim->Stop();
    }

    // Hands the queued messages to the controller until `done` holds (or 5 s passed).
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Sink.DispatchOne(*Controller, 20ms);
        }
        return true;
    }
    // Everything the simulator sent has been read and handled. The event thread reads
    // only after the controller has taken the replies before, so both go on together.
    void Settle() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!(Sim->Drain(30ms) && Sink.Pending() == 0)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the simulator never drained";
            Sink.DispatchOne(*Controller, 10ms);
        }
        // The last lines read may still be on their way through the event thread.
        while (Sink.DispatchOne(*Controller, 150ms)) {
        }
    }
    // The question the conditions dialog asks before it discards a set that holds jumps.
    void DropOverwriteQuestions() {
        std::erase_if(Prompter.Shown,
                      [](const PromptRequest& r) { return r.text == kTextOverwriteQuestion; });
    }
    void OpenLink() {
        Controller->OnConditionDialog();
        ASSERT_TRUE(Controller->PortOpen());
        ASSERT_TRUE(Sim->ExpectCommand("PREP", 2s));
        Settle();
    }
    // The device is plugged in again: a new simulator on a new port, listed in place of the
    // old one. The controller, its link and the set stay.
    void ReplugDevice(sim::AckMode ack) {
        const std::string oldPath = Sim->PortPath();
        Sim->Stop();
        sim::SimOptions options;
        options.Pacing = false;
        options.RealtimeJumps = false;
        options.Ack = ack;
        Sim = std::make_unique<sim::TalluxSim>(options);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Ports.RemoveExplicitPort(oldPath);
        Ports.AddSimulatedDevicePort(Sim->PortPath());
    }
    std::vector<std::string> CommandTexts() const {
        std::vector<std::string> texts;
        for (const auto& c : Sim->Commands())
            texts.push_back(c.Text);
        return texts;
    }

    std::unique_ptr<sim::TalluxSim> Sim;
    PortList Ports{"/nonexistent-sysfs"};
    MeasurementSettings Settings;
    CDropJumpResultIo Results;
    uint32_t GraphJumpCount = 0;
    bool ResultsSaved = true;
    TalluxMeasureLink Link;
    RecordingDisplay Display;
    RecordingPrompter Prompter;
    QueuedMessageSink Sink;
    ScriptedDialog Dialog;
    std::unique_ptr<CMeasurementController> Controller;
};

TEST_F(ControllerOverSim, TwoJumpSetToCompletion) {
    OpenLink();
    EXPECT_EQ(Settings.BaudRate, 256000u);
    EXPECT_EQ(Controller->MeasureState(), kStatePrepared);

    Controller->OnKeyDown(kKeyEnter);
    ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
    Sim->Jump(220000, 480000);
    ASSERT_TRUE(PumpUntil([&] { return Controller->CompleteJumps() == 1; }));
    EXPECT_EQ(Controller->MeasureState(), kStatePrepared);
    EXPECT_NEAR(Controller->SetStatistics()[kFlightTime].Mean, 0.48, 1e-9);
    EXPECT_NEAR(Controller->SetStatistics()[kContactTime].Mean, 0.22, 1e-9);
    EXPECT_TRUE(ResultsSaved);

    Controller->OnKeyDown(kKeyF12);
    ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
    Sim->Jump(250000, 500000);
    ASSERT_TRUE(PumpUntil([&] { return !ResultsSaved; }));
    Settle();
    EXPECT_EQ(Controller->CompleteJumps(), 2u);
    EXPECT_NEAR(Controller->SetStatistics()[kContactTime].Mean, 0.235, 1e-9);
    EXPECT_TRUE(Prompter.Shown.empty());
    EXPECT_EQ(std::count(Display.Calls.begin(), Display.Calls.end(), "draw 2"), 1);

    // What the device was told, in order (after the identify handshake).
    std::vector<std::string> commands = CommandTexts();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "VKID");
    commands.erase(commands.begin());
    EXPECT_EQ(commands,
              (std::vector<std::string>{"EDGE,  1,  1", "EDGE,  2,  1", "EDGE,  3,  1", "MEAS,  2",
                                        "PREP", "PREP", "STAR", "PREP", "PREP", "STAR", "PREP"}));
    EXPECT_TRUE(Sim->Violations().empty());
}

// The device acknowledges every command: twelve edge commands, MEAS and PREP give
// fourteen "OK" lines while the opening sequence runs on this thread. They are taken
// during its pauses, so no more than the reply limit ever wait and the link stays up,
// even when Enter follows at once.
TEST_F(ControllerOverSim, AcknowledgedOpeningSequenceKeepsTheLink) {
    Settings.CaptureCount = 12;
    for (auto& mode : Settings.EdgeMode)
        mode = 1;
    Controller->OnConditionDialog();
    ASSERT_TRUE(Controller->PortOpen());
    Controller->OnKeyDown(kKeyEnter);
    ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
    Sim->Jump(220000, 480000);
    ASSERT_TRUE(PumpUntil([&] { return Controller->CompleteJumps() == 1; }));
    Settle();
    EXPECT_TRUE(Controller->PortOpen());
    EXPECT_TRUE(Prompter.Shown.empty());
    EXPECT_EQ(std::count(Display.Calls.begin(), Display.Calls.end(), "draw 1"), 1);
}

TEST_F(ControllerOverSim, CapturesThatDoNotFitAreIgnored) {
    OpenLink();
    // Prepared: ignored.
    Sim->SendLine("PUTD,  1,  1,10");
    Settle();
    Controller->OnMeasureCommand(kCmdNextMeasure);
    ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
    Settle();
    const size_t logged = Display.Status.size();
    Sim->SendLine("PUTD,  2,  2,5");   // take-off without a landing
    Sim->SendLine("PUTD,  1,  1,100"); // landing
    Sim->SendLine("PUTD,  1,  3,150"); // second landing in a row
    Settle();
    EXPECT_EQ(Results.CaptureTimes, (std::vector<uint32_t>{100}));
    ASSERT_EQ(Display.Status.size(), logged + 1);
    EXPECT_EQ(Display.Status.back(), "Reply[3], User[1], Capture[1], Time[100]");

    // Enter during the jump drops its values and arms again.
    Sim->SendLine("PUTD,  2,  2,200");
    Settle();
    EXPECT_EQ(Results.CaptureTimes.size(), 2u);
    Controller->OnKeyDown(kKeyEnter);
    EXPECT_TRUE(Results.CaptureTimes.empty());
    EXPECT_EQ(Controller->MeasureState(), kStateArmed);
}

TEST_F(ControllerOverSim, TimeoutsAndMalformedLines) {
    OpenLink();
    Controller->OnMeasureCommand(kCmdNextMeasure);
    Sim->SendLine("PUTD,  1,  1,100");
    Sim->SendLine("TOUT,  3"); // equal to the capture count: ignored
    Settle();
    EXPECT_TRUE(Prompter.Shown.empty());
    EXPECT_EQ(Controller->MeasureState(), kStateJumping);

    Sim->SendLine("TOUT,  2");
    Settle();
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextTimeout}));
    EXPECT_EQ(Controller->MeasureState(), kStatePrepared);
    EXPECT_FALSE(ResultsSaved);
    EXPECT_EQ(Results.CaptureTimes, (std::vector<uint32_t>{100})); // the set is kept
    EXPECT_TRUE(Sim->ExpectCommand("PREP", 2s));

    Sim->SendLine("PUTD,1,1,5"); // fields not three characters wide
    Settle();
    EXPECT_EQ(Display.Status.back(), "Error No. [200001] : Wrong reply format.");
    // The link stays up.
    Sim->SendLine("TOUT");
    Settle();
    EXPECT_EQ(Prompter.Shown.size(), 2u);
    EXPECT_TRUE(Controller->PortOpen());
}

// A landing report whose time was hit by line noise is refused as a format error; it is
// never taken as time 0, so the jump measured next has its own contact time.
TEST_F(ControllerOverSim, AGarbledTimeIsNotATime) {
    OpenLink();
    Controller->OnKeyDown(kKeyEnter);
    ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
    Settle();
    for (const char* garbled : {"PUTD,  1,  1,abc", "PUTD,  1,  1,12a4", "PUTD, 1x,  1,5"}) {
        SCOPED_TRACE(garbled);
        Sim->SendLine(garbled);
        Settle();
        EXPECT_EQ(Display.Status.back(), "Error No. [200001] : Wrong reply format.");
        EXPECT_TRUE(Results.CaptureTimes.empty());
        EXPECT_EQ(Controller->MeasureState(), kStateArmed);
    }
    Sim->Jump(230000, 480000);
    ASSERT_TRUE(PumpUntil([&] { return Controller->CompleteJumps() == 1; }));
    EXPECT_NEAR(Controller->SetStatistics()[kContactTime].Mean, 0.23, 1e-9);
    EXPECT_NEAR(Controller->SetStatistics()[kFlightTime].Mean, 0.48, 1e-9);
    EXPECT_TRUE(Prompter.Shown.empty());
    EXPECT_TRUE(Controller->PortOpen());
}

// The replies are taken as soon as the event thread hands them over (as the opening
// pauses and kivalo-measure's armings do); the ready message that the thread posted for
// them comes later, when the thread reads again and owns the list. It is ignored: nothing
// is walked ("LinkedListReply_First() error" would say an empty list was), nothing logged.
TEST_F(ControllerOverSim, AReadyMessageForRepliesAlreadyTakenIsIgnored) {
    OpenLink();
    Controller->OnKeyDown(kKeyEnter);
    ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
    Settle();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const size_t logged = Display.Status.size();
        const size_t queued = Sink.Pending();
        Sim->SendLine("STAT,  1");
        while (!Link.RepliesHandedOver()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(1ms);
        }
        Controller->OnDeviceReply(); // taken before its ready message
        ASSERT_EQ(Display.Status.size(), logged + 1);
        EXPECT_EQ(Display.Status.back(), "Reply[7]");
        // The thread reads again; the ready message of those replies is still queued.
        while (Sink.Pending() == queued) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(1ms);
        }
        while (Link.RepliesHandedOver()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(1ms);
        }
        while (Sink.DispatchOne(*Controller, 0ms)) {
        }
        EXPECT_EQ(Display.Status.size(), logged + 1) << Display.Status.back();
    }
    // The link goes on as usual.
    Sim->Jump(220000, 480000);
    ASSERT_TRUE(PumpUntil([&] { return Controller->CompleteJumps() == 1; }));
    Settle();
    EXPECT_TRUE(Controller->PortOpen());
    EXPECT_TRUE(Prompter.Shown.empty());
    EXPECT_EQ(std::count(Display.Status.begin(), Display.Status.end(), kTextEmptyReplyList), 0);
}

TEST_F(ControllerOverSim, HangUpIsALinkFailure) {
    OpenLink();
    Controller->OnMeasureCommand(kCmdNextMeasure);
    Sim->Hangup();
    ASSERT_TRUE(PumpUntil([&] { return Controller->MeasureState() == kStateLinkClosed; }));
    EXPECT_FALSE(Controller->PortOpen());
    ASSERT_FALSE(Prompter.Shown.empty());
    EXPECT_EQ(Prompter.Shown.back().text, kTextLinkFailure);
    EXPECT_EQ(Controller->OnUpdateMeasureCommand(), (MeasureCommandState{true, false, false}));
    // Nothing more comes.
    EXPECT_FALSE(Sink.Wait(200ms).has_value());
}

// The device is unplugged in the middle of a line, plugged in again and found by the
// conditions step (on a new port, as a replugged adapter may be). The half line it left
// behind must not be glued to the first line of the new session: a device that does not
// acknowledge its commands would otherwise give the first landing the time 123.
TEST_F(ControllerOverSim, ReopenedAfterUnplugMidLineStartsClean) {
    for (const sim::AckMode ack : {sim::AckMode::None, sim::AckMode::Ok}) {
        SCOPED_TRACE(ack == sim::AckMode::None ? "no acknowledgements" : "acknowledged");
        OpenLink();
        Controller->OnKeyDown(kKeyEnter);
        ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
        Settle();
        Sim->SendRaw("PUTD,  1,  1,123"); // no CR LF: the plug is pulled
        Sim->Hangup();
        ASSERT_TRUE(PumpUntil([&] { return Controller->MeasureState() == kStateLinkClosed; }));
        ASSERT_FALSE(Prompter.Shown.empty());
        EXPECT_EQ(Prompter.Shown.back().text, kTextLinkFailure);
        Prompter.Shown.clear();
        Display.Status.clear();

        ReplugDevice(ack);
        OpenLink();
        DropOverwriteQuestions();
        Controller->OnKeyDown(kKeyEnter);
        ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
        Sim->Jump(220000, 480000);
        ASSERT_TRUE(PumpUntil([&] { return Controller->CompleteJumps() == 1; }));
        ASSERT_EQ(Results.CaptureTimes.size(), 3u);
        EXPECT_EQ(Results.CaptureTimes[1] - Results.CaptureTimes[0], 220000u);
        EXPECT_EQ(Results.CaptureTimes[2] - Results.CaptureTimes[1], 480000u);
        EXPECT_NEAR(Controller->SetStatistics()[kContactTime].Mean, 0.22, 1e-9);
        EXPECT_NEAR(Controller->SetStatistics()[kFlightTime].Mean, 0.48, 1e-9);
        Settle();
        EXPECT_TRUE(Controller->PortOpen());
        EXPECT_TRUE(Prompter.Shown.empty());
        for (const std::string& status : Display.Status) {
            EXPECT_EQ(status.find("Error No."), std::string::npos) << status;
        }
        Display.Status.clear();
        // The next opening discards this set on purpose (the conditions dialog asks first).
        Prompter.Answers.push_back(PromptResult::Yes);
    }
}

// More than five replies waiting end the link ("NG(2-2)" or "NG(3-2)"); the next opening
// starts with no reply waiting, so it neither fails at once nor hands the old lines on.
TEST_F(ControllerOverSim, ReopenedAfterReplyOverflowStartsClean) {
    OpenLink();
    Controller->OnKeyDown(kKeyEnter);
    ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
    Settle();
    Sim->SendBurst("OK", 6); // six lines in one read
    ASSERT_TRUE(PumpUntil([&] { return Controller->MeasureState() == kStateLinkClosed; }));
    const std::vector<std::string> failure = Prompter.Texts();
    ASSERT_EQ(failure.size(), 2u);
    EXPECT_TRUE(failure[0] == "NG(2-2)" || failure[0] == "NG(3-2)") << failure[0];
    EXPECT_EQ(failure[1], kTextLinkFailure);
    Prompter.Shown.clear();

    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        OpenLink();
        DropOverwriteQuestions();
        EXPECT_TRUE(Controller->PortOpen());
        EXPECT_EQ(Controller->MeasureState(), kStatePrepared);
        Controller->OnKeyDown(kKeyEnter);
        ASSERT_TRUE(Sim->ExpectCommand("STAR", 2s));
        Sim->Jump(250000, 500000);
        ASSERT_TRUE(PumpUntil([&] { return Controller->CompleteJumps() == 1; }));
        Settle();
        EXPECT_TRUE(Controller->PortOpen());
        EXPECT_TRUE(Prompter.Shown.empty()) << Prompter.Shown.front().text;
        ASSERT_EQ(Results.CaptureTimes.size(), 3u);
        EXPECT_EQ(Results.CaptureTimes[1] - Results.CaptureTimes[0], 250000u);
        EXPECT_NEAR(Controller->SetStatistics()[kFlightTime].Mean, 0.5, 1e-9);
        // The next opening discards this set on purpose (the conditions dialog asks first).
        Prompter.Answers.push_back(PromptResult::Yes);
    }
}

} // namespace
} // namespace kivalo::test

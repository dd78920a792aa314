// The crash-recovery copy: its file form, when the controller writes and removes it, and a
// set measured over the simulator, killed with SIGKILL after two jumps, restored and
// finished, saved byte for byte as an uninterrupted run saves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "control/measurement_controller.h"
#include "control/queued_message_sink.h"
#include "control/recovery_copy.h"
#include "control/results_transfer.h"
#include "control/tallux_measure_link.h"
#include "control_fakes.h"
#include "device/port_discovery.h"
#include "files/drop_jump_result_io.h"
#include "platform/port_list.h"
#include "sim/tallux_sim.h"

namespace kivalo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class TempFolder {
public:
    TempFolder() {
        Path = fs::temp_directory_path() /
               ("kivalo-recovery-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TempFolder() { fs::remove_all(Path); }
    // The data folder, ending in a separator.
    std::string Data() const { return Path.string() + "/"; }
    fs::path Path;
};

RecoverySet SampleSet() {
    RecoverySet set;
    set.StartTime = {26, 12, 15, 9, 30, 5};
    set.SubjectNumber = 12;
    set.SubjectName = "\x8e\x52\x93\x63"; // 山田 in CP932
    set.SubjectWeightKg = 60.1234f;
    set.TrialNumber = 3;
    set.BoxHeightCm = 40;
    set.CaptureTimes = {1000123, 1220456, 1700789, 3000001, 3250999, 3751234, 4000000};
    set.JumpCount = 5;
    set.Open = true;
    return set;
}

TEST(RecoveryFile, KeepsEveryValueExactlyAndIsAResultsFile) {
    TempFolder folder;
    const std::string path = folder.Data() + "recovery/KivaloVk.csv";
    const RecoverySet set = SampleSet();
    ASSERT_EQ(WriteRecoveryFile(path, set), 0);
    EXPECT_EQ(fs::status(folder.Path / "recovery").permissions() & fs::perms::all,
              fs::perms::owner_all);
    RecoverySet read;
    ErrorNumber error = 0;
    ASSERT_TRUE(ReadRecoveryFile(path, read, error)) << error;
    EXPECT_EQ(read, set);

    // The results reader sees an ordinary results file of two jumps (milliseconds).
    CDropJumpResultIo record;
    ASSERT_TRUE(record.Open(path, true, error));
    ASSERT_TRUE(record.ReadHeader(error) && record.Read(error)) << error;
    EXPECT_EQ(record.CaptureTimes,
              (std::vector<uint32_t>{1000000, 1220000, 1701000, 3000000, 3251000, 3751000}));
    EXPECT_EQ(record.SubjectName, set.SubjectName);
    record.Close();

    // A results file without the recovery lines: its data lines, its jumps, not open.
    const std::string plain = folder.Data() + "plain.csv";
    record.Reset();
    ASSERT_TRUE(record.Open(plain, false, error));
    record.SubjectNumber = 1;
    record.SubjectWeightKg = 50.0f;
    record.TrialNumber = 1;
    record.StartTime = {24, 5, 6, 7, 8, 9};
    record.CaptureTimes = {0, 200000, 700000};
    ASSERT_TRUE(record.WriteHeader(error) && record.Write(error) && record.Close(error));
    ASSERT_TRUE(ReadRecoveryFile(plain, read, error));
    EXPECT_EQ(read.CaptureTimes, record.CaptureTimes);
    EXPECT_EQ(read.JumpCount, 1u);
    EXPECT_FALSE(read.Open);

    // Recovery lines that disagree with the data lines (edited by hand) are not used.
    std::string bytes = ReadBytes(path);
    const size_t times = bytes.find("!recovery,times,");
    ASSERT_NE(times, std::string::npos);
    bytes.replace(times, 16, "!recovery,times,5,5,5,");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_TRUE(ReadRecoveryFile(path, read, error));
    EXPECT_EQ(read.CaptureTimes[0], 1000000u);
    EXPECT_FALSE(read.Open);

    // A missing file is the reader's open error.
    EXPECT_FALSE(ReadRecoveryFile(folder.Data() + "none.csv", read, error));
    EXPECT_EQ(error, err::kOpenReadFailed);
}

TEST(RecoveryFile, TheWriterThreadWritesTheNewestSetAndRemoveWins) {
    TempFolder folder;
    RecoverySet set = SampleSet();
    {
        RecoveryCopy copy(folder.Data());
        EXPECT_EQ(copy.Path(), folder.Data() + "recovery/KivaloVk.csv");
        EXPECT_FALSE(copy.Exists());
        for (uint32_t i = 0; i < 50; ++i) {
            set.CaptureTimes.push_back(i);
            copy.Save(set);
        }
        EXPECT_EQ(copy.Flush(), 0);
        RecoverySet read;
        ErrorNumber error = 0;
        ASSERT_TRUE(ReadRecoveryFile(copy.Path(), read, error));
        EXPECT_EQ(read.CaptureTimes, set.CaptureTimes);

        copy.Save(set);
        copy.Remove();
        EXPECT_FALSE(copy.Exists());
        // The set handed over last is written before the writer ends: the copy stays.
        copy.Save(set);
    }
    EXPECT_TRUE(fs::exists(folder.Path / "recovery" / "KivaloVk.csv"));

    // A folder that cannot be made: the failure is kept, nothing else happens.
    RecoveryCopy broken(folder.Data() + "recovery/KivaloVk.csv/");
    broken.Save(set);
    EXPECT_NE(broken.Flush(), 0);
    EXPECT_NE(broken.LastError(), 0);
}

// The controller writes the copy after every completed jump, redo and time-out, and removes
// it when the set is saved or deliberately discarded.
class ControllerRecovery : public ::testing::Test {
protected:
    ControllerRecovery()
        : Settings(NewFileSettings()), Copy(Folder.Data()),
          Controller({Settings, Results, GraphJumpCount, ResultsSaved}, Link, Display, Prompter,
                     Sink, &Dialog) {
        Settings.SubjectName = "a";
        Settings.SubjectWeightKg = 60.0f;
        Settings.JumpCount = 3;
        Controller.SetSleepFunction([](int) {});
        Controller.SetRecoveryCopy(&Copy);
        Controller.OnConditionDialog();
    }
    void Jump(uint32_t base) {
        Controller.OnMeasureCommand(kCmdNextMeasure);
        Link.Next.Replies = {
            {3, 0, 1, 1, base}, {3, 0, 2, 2, base + 200000}, {3, 0, 1, 1, base + 700000}};
        Controller.OnDeviceReply();
    }
    // The copy's set after the writes handed over so far, or nullopt when there is none.
    std::optional<RecoverySet> OnDisk() {
        Copy.Flush();
        RecoverySet set;
        ErrorNumber error = 0;
        if (!ReadRecoveryFile(Copy.Path(), set, error)) {
            return std::nullopt;
        }
        return set;
    }

    TempFolder Folder;
    MeasurementSettings Settings;
    CDropJumpResultIo Results;
    uint32_t GraphJumpCount = 0;
    bool ResultsSaved = true;
    ScriptedLink Link;
    RecordingDisplay Display;
    RecordingPrompter Prompter;
    NullSink Sink;
    ScriptedDialog Dialog;
    RecoveryCopy Copy;
    CMeasurementController Controller;
};

TEST_F(ControllerRecovery, WrittenAfterJumpsRedoAndTimeoutRemovedWhenSaved) {
    EXPECT_FALSE(OnDisk());
    Jump(1000000);
    ASSERT_TRUE(OnDisk());
    EXPECT_EQ(OnDisk()->CaptureTimes.size(), 3u);
    EXPECT_TRUE(OnDisk()->Open);
    EXPECT_EQ(OnDisk()->JumpCount, 3u);
    Jump(2000000);
    EXPECT_EQ(OnDisk()->CaptureTimes.size(), 6u);
    // Redo of jump 2, then of jump 1: the copy follows, and goes with the last jump.
    Controller.OnMeasureCommand(kCmdRedo);
    EXPECT_EQ(OnDisk()->CaptureTimes.size(), 3u);
    Controller.OnMeasureCommand(kCmdRedo);
    EXPECT_FALSE(OnDisk());
    // A time-out ends the set as it is: unsaved, no longer open.
    Jump(3000000);
    Link.Next.Replies = {{5, 0, 0, 0, 0}};
    Controller.OnDeviceReply();
    ASSERT_TRUE(OnDisk());
    EXPECT_FALSE(OnDisk()->Open);

    // Saved: the copy goes.
    ResultsCommands commands(Controller, Prompter);
    ASSERT_TRUE(commands.SaveToPath(Folder.Data() + "saved.csv"));
    EXPECT_FALSE(OnDisk());
}

TEST_F(ControllerRecovery, RemovedWhenTheSetIsDeliberatelyDiscarded) {
    // Overwritten at the next arming (Yes).
    for (uint32_t j = 0; j < 3; ++j)
        Jump(j * 1000000);
    ASSERT_TRUE(OnDisk());
    EXPECT_FALSE(OnDisk()->Open);
    Prompter.Answers = {PromptResult::No};
    Controller.OnMeasureCommand(kCmdNextMeasure);
    EXPECT_TRUE(OnDisk());
    Prompter.Answers = {PromptResult::Yes};
    Controller.OnMeasureCommand(kCmdNextMeasure);
    EXPECT_FALSE(OnDisk());

    // Overwritten by the conditions dialog (Yes); kept on No.
    Jump(5000000);
    Prompter.Answers = {PromptResult::No};
    Controller.OnConditionDialog();
    EXPECT_TRUE(OnDisk());
    Prompter.Answers = {PromptResult::Yes};
    Controller.OnConditionDialog();
    EXPECT_FALSE(OnDisk());

    // Replaced by a loaded set.
    Jump(6000000);
    ResultsCommands commands(Controller, Prompter);
    ASSERT_TRUE(OnDisk());
    const std::string file = Folder.Data() + "other.csv";
    ASSERT_EQ(WriteRecoveryFile(file, SampleSet()), 0);
    ASSERT_TRUE(commands.LoadFromPath(file));
    EXPECT_FALSE(OnDisk());

    // A link failure keeps the set and its copy, now unsaved but still open.
    Prompter.Answers = {PromptResult::Yes};
    Controller.OnConditionDialog();
    ASSERT_TRUE(ResultsSaved);
    Jump(7000000);
    Controller.OnDeviceFailure();
    ASSERT_TRUE(OnDisk());
    EXPECT_TRUE(OnDisk()->Open);
    EXPECT_FALSE(ResultsSaved);
}

TEST_F(ControllerRecovery, OfferedOnlyForAnEmptySetAndRemovedWhenDeclined) {
    ASSERT_EQ(WriteRecoveryFile(Copy.Path(), SampleSet()), 0);
    Prompter.Answers = {PromptResult::No};
    EXPECT_FALSE(Controller.OfferRecoveryCopy());
    EXPECT_EQ(Prompter.Texts(), (std::vector<std::string>{kTextRestoreQuestion}));
    EXPECT_FALSE(Copy.Exists());

    // An unreadable copy: the read box, the copy stays.
    std::ofstream(Copy.Path(), std::ios::binary) << "#V1.00.01\r\nbroken\r\n";
    Prompter.Shown.clear();
    Prompter.Answers = {PromptResult::Yes};
    EXPECT_FALSE(Controller.OfferRecoveryCopy());
    ASSERT_EQ(Prompter.Shown.size(), 2u);
    EXPECT_EQ(Prompter.Shown[1].text.rfind(
                  "ファイル\r\n(" + Copy.Path() + ")\r\nの読込みに失敗しました。[", 0),
              0u)
        << Prompter.Shown[1].text;
    EXPECT_TRUE(Copy.Exists());
    EXPECT_TRUE(Results.CaptureTimes.empty());

    // Restored: unsaved, with its start time, subject and planned jumps; it goes on.
    ASSERT_EQ(WriteRecoveryFile(Copy.Path(), SampleSet()), 0);
    Prompter.Answers = {PromptResult::Yes};
    ASSERT_TRUE(Controller.OfferRecoveryCopy());
    EXPECT_FALSE(ResultsSaved);
    EXPECT_EQ(Results.CaptureTimes, SampleSet().CaptureTimes);
    EXPECT_EQ(Results.StartTime, SampleSet().StartTime);
    EXPECT_EQ(Settings.SubjectName, SampleSet().SubjectName);
    EXPECT_EQ(Settings.SubjectWeightKg, 60.1234f);
    EXPECT_EQ(Settings.JumpCount, 5u);
    EXPECT_EQ(GraphJumpCount, 5u);
    EXPECT_TRUE(Controller.SetResumable());
    EXPECT_NEAR(Controller.SetStatistics()[kFlightTime].Mean, (0.480333 + 0.500235) / 2, 1e-6);
    // A set with jumps is never replaced by an offer.
    Prompter.Shown.clear();
    EXPECT_FALSE(Controller.OfferRecoveryCopy());
    EXPECT_TRUE(Prompter.Shown.empty());
}

// ---- killed with SIGKILL after two jumps, restored, finished ----

// One measuring session: the controller over the simulator, found by the device search.
struct SimSession {
    explicit SimSession(const std::string& dataFolder, MeasurementSettings settings)
        : Settings(std::move(settings)), Copy(dataFolder) {
        sim::SimOptions options;
        options.Pacing = false;
        options.RealtimeJumps = false;
        Sim = std::make_unique<sim::TalluxSim>(options);
        Started = Sim->Start();
        Ports.AddSimulatedDevicePort(Sim->PortPath());
        Dialog.Edit = [this](MeasurementSettings& copy) {
            Found = FindDevicePort(copy, Link.Device(), Ports, DiscoveryTiming{20ms});
        };
        Controller = std::make_unique<CMeasurementController>(
            MeasureDocumentRefs{Settings, Results, GraphJumpCount, ResultsSaved}, Link, Display,
            Prompter, Sink, &Dialog);
        Controller->SetRecoveryCopy(&Copy);
        Controller->SetClockFunction([] {
            std::tm now{};
            now.tm_year = 126;
            now.tm_mon = 11;
            now.tm_mday = 15;
            now.tm_hour = 9;
            now.tm_min = 30;
            now.tm_sec = 5;
            return now;
        });
    }
    ~SimSession() {
        Controller.reset();
        Sim->Stop();
    }
    bool Open() {
        Controller->OnConditionDialog();
        return Started && Found && Controller->PortOpen();
    }
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Sink.DispatchOne(*Controller, 10ms);
        }
        return true;
    }
    // The acknowledgements ("OK") the controller took and logged.
    size_t AcksTaken() const {
        return static_cast<size_t>(
            std::count(Display.Status.begin(), Display.Status.end(), "Reply[1], OK"));
    }
    // Arms and reports the three capture times of one jump; true once it is complete.
    // The captures are sent once the controller took the acknowledgement of every command
    // up to the arming (the device answers each with "OK", VKID with its identity), as with
    // a real athlete, who lands well after the device acknowledged. Sent at once with the
    // acknowledgements still waiting, the lines would pass the device link's limit of
    // waiting replies and fail the link.
    bool Jump(uint32_t landing, uint32_t takeOff, uint32_t reLanding) {
        const uint32_t jumps = Controller->CompleteJumps();
        Controller->OnMeasureCommand(kCmdNextMeasure);
        if (!Sim->ExpectCommand("STAR", 5s))
            return false;
        const auto commands = Sim->Commands();
        const auto acks = static_cast<size_t>(
            std::count_if(commands.begin(), commands.end(),
                          [](const sim::ReceivedCommand& c) { return c.Text != "VKID"; }));
        if (!PumpUntil([&] { return AcksTaken() >= acks; }))
            return false;
        for (const uint32_t t : {landing, takeOff, reLanding}) {
            Sim->SendLine("PUTD,  " + std::string(t == takeOff ? "2,  2," : "1,  1,") +
                          std::to_string(t));
        }
        return PumpUntil([&] { return Controller->CompleteJumps() == jumps + 1; });
    }

    std::unique_ptr<sim::TalluxSim> Sim;
    bool Started = false;
    bool Found = false;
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
    RecoveryCopy Copy;
    std::unique_ptr<CMeasurementController> Controller;
};

constexpr uint32_t kTimes[3][3] = {
    {1000123, 1220456, 1700789}, {3000001, 3250999, 3751234}, {5000500, 5230250, 5740125}};

MeasurementSettings SetSettings() {
    MeasurementSettings settings = NewFileSettings();
    settings.SubjectNumber = 7;
    settings.SubjectName = "\x8e\x52\x93\x63";
    settings.SubjectWeightKg = 60.1234f;
    settings.TrialNumber = 2;
    settings.BoxHeightCm = 30;
    settings.JumpCount = 3;
    return settings;
}

TEST(KilledSet, RestoredAndFinishedSavesTheSameBytesAsAnUninterruptedRun) {
    TempFolder folder;
    const std::string interrupted = folder.Data() + "interrupted/";
    const fs::path copyPath = fs::path(interrupted) / "recovery" / "KivaloVk.csv";

    // Measured in a child process, which is killed once its copy holds two jumps. Nothing
    // runs on another thread here yet, so the child may do everything a process does.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        {
            SimSession session(interrupted, SetSettings());
            if (!session.Open() || !session.Jump(kTimes[0][0], kTimes[0][1], kTimes[0][2]) ||
                !session.Jump(kTimes[1][0], kTimes[1][1], kTimes[1][2])) {
                status = 2;
            } else {
                for (;;) // measuring on, until the kill
                    session.Sink.DispatchOne(*session.Controller, 100ms);
            }
        }
        ::_exit(status);
    }
    RecoverySet onDisk;
    bool twoJumps = false;
    for (int i = 0; i < 1000 && !twoJumps; ++i) {
        ErrorNumber error = 0;
        twoJumps =
            ReadRecoveryFile(copyPath.string(), onDisk, error) && onDisk.CaptureTimes.size() == 6;
        int status = 0;
        if (!twoJumps && ::waitpid(child, &status, WNOHANG) == child) {
            FAIL() << "the measuring process ended early with " << status;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(twoJumps);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The next start: other settings (the settings file was never written), the copy
    // restored after the conditions dialog, the last jump measured, the set saved.
    const std::string restoredFile = folder.Data() + "restored.csv";
    {
        MeasurementSettings other = NewFileSettings();
        other.SubjectName = "b";
        other.SubjectWeightKg = 80.0f;
        other.JumpCount = 10;
        SimSession session(interrupted, other);
        session.Controller->SetClockFunction([] {
            std::tm later{};
            later.tm_year = 126;
            later.tm_mon = 11;
            later.tm_mday = 16;
            later.tm_hour = 11;
            return later;
        });
        ASSERT_TRUE(session.Open());
        session.Prompter.Answers = {PromptResult::Yes};
        ASSERT_TRUE(session.Controller->OfferRecoveryCopy());
        EXPECT_FALSE(session.ResultsSaved);
        EXPECT_EQ(session.Settings.JumpCount, 3u);
        session.Prompter.Shown.clear();
        ASSERT_TRUE(session.Jump(kTimes[2][0], kTimes[2][1], kTimes[2][2]));
        EXPECT_TRUE(session.Prompter.Shown.empty()) << session.Prompter.Texts()[0];
        EXPECT_FALSE(session.ResultsSaved);
        ResultsCommands commands(*session.Controller, session.Prompter);
        ASSERT_TRUE(commands.SaveToPath(restoredFile));
        session.Copy.Flush();
        EXPECT_FALSE(fs::exists(copyPath));
    }

    // The same set measured without a break.
    const std::string uninterruptedFile = folder.Data() + "uninterrupted.csv";
    {
        SimSession session(folder.Data() + "whole/", SetSettings());
        ASSERT_TRUE(session.Open());
        for (const auto& jump : kTimes) {
            ASSERT_TRUE(session.Jump(jump[0], jump[1], jump[2]));
        }
        ResultsCommands commands(*session.Controller, session.Prompter);
        ASSERT_TRUE(commands.SaveToPath(uninterruptedFile));
    }
    const std::string expected = ReadBytes(uninterruptedFile);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ReadBytes(restoredFile), expected);
}

} // namespace
} // namespace kivalo::test
